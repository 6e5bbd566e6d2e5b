// Records: defaults, setters and copies.

#include <dravik/es/records.h>

#include <gtest/gtest.h>

#include <utility>

using namespace dravik::es;

TEST(Event, DefaultsAndClassName)
{
    Event const event;
    EXPECT_EQ(event.className(), "");
    EXPECT_TRUE(event.fieldNames().empty());
    EXPECT_TRUE(event.values().isEmpty());
    EXPECT_EQ(event.id(), 0);
    EXPECT_EQ(event.source(), 0);
    EXPECT_EQ(event.destination(), 0);
    EXPECT_EQ(event.timestamp(), 0);
    EXPECT_FALSE(event.hasTimestamp());
    // Looking up a missing field returns a reference to the one shared none value, not a new empty
    // value.
    EXPECT_EQ(&event.value("anything"), &noneValue());

    // The class-name constructor sets only the class; the id and the fields stay at their
    // defaults.
    Event const named("DoorOpened");
    EXPECT_EQ(named.className(), "DoorOpened");
    EXPECT_EQ(named.id(), 0);
    EXPECT_TRUE(named.fieldNames().empty());
}

TEST(Event, TimestampIsSetOnlyAboveZero)
{
    Event event;
    // hasTimestamp is false for -5 and true for 1, and a default event has 0 and no timestamp, so
    // only positive values count as set.
    event.setTimestamp(-5);
    EXPECT_FALSE(event.hasTimestamp());
    event.setTimestamp(1);
    EXPECT_TRUE(event.hasTimestamp());
}

TEST(Event, FieldsAndCopies)
{
    Event event("Alarm");
    event.setId(11);
    event.setSource(12);
    event.setDestination(13);
    event.setTimestamp(14);
    // Setting b twice keeps one entry holding the later value. fieldNames lists the names sorted,
    // not in insertion order, so a comes before b although b was set first.
    event.setValue("b", IntValue(1));
    event.setValue("a", StringValue("x"));
    event.setValue("b", IntValue(2));
    EXPECT_EQ(event.fieldNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(event.value("b").toInt(), 2);

    Event const copy(event);
    EXPECT_EQ(copy.className(), "Alarm");
    EXPECT_EQ(copy.id(), 11);
    EXPECT_EQ(copy.source(), 12);
    EXPECT_EQ(copy.destination(), 13);
    EXPECT_EQ(copy.timestamp(), 14);
    // Distinct addresses show that the copy holds its own field values, unlike the SensorValue
    // copies below.
    EXPECT_NE(&copy.value("a"), &event.value("a"));
    EXPECT_EQ(copy.value("a").toString(), "x");

    Event moved(std::move(event));
    EXPECT_EQ(moved.className(), "Alarm");
    EXPECT_EQ(moved.value("b").toInt(), 2);
    EXPECT_EQ(moved.timestamp(), 14);
}

TEST(Records, Defaults)
{
    SensorValue const reading;
    EXPECT_EQ(reading.value().type(), Value::None);
    EXPECT_EQ(reading.id(), 0);
    EXPECT_EQ(reading.timestamp(), 0);

    BindingPair const binding;
    // The default binding type is pinned at 4, not 0.
    EXPECT_EQ(binding.bindingType(), 4);
    EXPECT_EQ(binding.deviceId(), 0);

    EventFieldInfo const field;
    EXPECT_EQ(field.type(), Value::None);
    EXPECT_EQ(field.name(), "");

    EventInfo const info;
    EXPECT_TRUE(info.fields().empty());
    EXPECT_EQ(info.className(), "");

    StreamInfo const stream;
    EXPECT_EQ(stream.deviceId(), 0);
    EXPECT_EQ(stream.peerAddr(), "");

    StreamChunk const chunk;
    EXPECT_EQ(chunk.startTime(), 0);
    EXPECT_EQ(chunk.size(), 0);
}

TEST(Records, SensorValueCopiesShareTheValue)
{
    SensorValue reading;
    FloatValue const level(21.5);
    // setValue stores its own clone of the given value. Copying the SensorValue then shares that
    // clone, so both copies return the same address.
    reading.setValue(level);
    reading.setId(-3);
    reading.setTimestamp(99);
    EXPECT_NE(&reading.value(), static_cast<Value const*>(&level));

    SensorValue const copy(reading);
    EXPECT_EQ(&copy.value(), &reading.value());
    EXPECT_EQ(copy.value().toDouble(), 21.5);
    EXPECT_EQ(copy.id(), -3);
    EXPECT_EQ(copy.timestamp(), 99);
}

TEST(Records, EventInfoHoldsItsFields)
{
    EventFieldInfo field;
    field.setName("door");
    field.setDisplayName("Door");
    field.setType(Value::Id);
    EventInfo info;
    info.setClassName("DoorOpened");
    info.setDisplayName("Door opened");
    // setFields keeps the list as given, in order, with the same field twice.
    info.setFields({field, field});
    ASSERT_EQ(info.fields().size(), 2u);
    EXPECT_EQ(info.fields()[1].type(), Value::Id);
    EXPECT_EQ(info.fields()[0].displayName(), "Door");
    EXPECT_EQ(info.displayName(), "Door opened");
}
