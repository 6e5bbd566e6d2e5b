// Conversions between the wire messages and the library's values, events and objects, the
// object list decoder, and the codes of failed transport calls.

#include "conversions.h"
#include "errortable.h"

#include "userapi/sensor.pb.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace dravik::es;
namespace common = dravik::proto::common;
namespace userapi = dravik::proto::userapi;

namespace {

// Writes each byte as two lowercase hex digits, with one space between bytes, so wire bytes
// compare as text; an empty input gives an empty text. For byte 0xab the high nibble selects 'a'
// and the low one 'b'.
std::string hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Encodes a value with fillValue and returns its serialized bytes as hex text.
std::string encoded(Value const& value)
{
    common::Val message;
    fillValue(&message, value);
    return hex(message.SerializeAsString());
}

// The fields of a value that a round trip must keep, as text.
std::string contents(Value const& value)
{
    std::string text = std::to_string(value.type()) + ":";
    // Kinds whose toString alone would not show every kept field add them: data adds its bytes and
    // data type, time and date-time add the milliseconds, timestamps and floats print their
    // number; every other kind relies on toString.
    switch (value.type()) {
    case Value::Data: {
        // The static_casts rely on type() matching the value's real class.
        auto const& data = static_cast<DataValue const&>(value);
        return text + hex(std::string(data.data(), data.size())) + "|" + data.dataType();
    }
    case Value::Time: {
        auto const& time = static_cast<TimeValue const&>(value);
        // The text hides milliseconds of 0 and below.
        return text + time.toString() + "|" + std::to_string(time.milliseconds());
    }
    case Value::DateTime: {
        auto const& dateTime = static_cast<DateTimeValue const&>(value);
        return text + dateTime.toString() + "|" + std::to_string(dateTime.time().milliseconds());
    }
    case Value::Timestamp:
        return text + std::to_string(static_cast<TimestampValue const&>(value).get());
    case Value::Float:
        return text + std::to_string(static_cast<FloatValue const&>(value).get());
    default:
        return text + value.toString();
    }
}

// A value whose kind number (11) this version does not know, as a newer server would send it.
void setUnknownKind(common::Val* value)
{
    value->Clear();
    value->mutable_unknown_fields()->AddVarint(common::Val::kTypeFieldNumber, 11);
}

template <typename Message>
bool parse(std::string const& wire, Message* message)
{
    return parseMessage(wire.data(), wire.size(), message);
}

userapi::Obj objectMessage(userapi::Obj::Type type, std::uint64_t id, std::string const& name)
{
    userapi::Obj object;
    object.set_type(type);
    object.set_id(id);
    object.set_cls("Cls" + name);
    object.set_name(name);
    return object;
}

} // namespace

TEST(Conversions, EveryValueKindSurvivesFillAndMake)
{
    // Covers each value kind with edge values: 64-bit integer extremes, a string with an embedded
    // NUL and UTF-8 bytes, a date and a time outside normal ranges, negative milliseconds, and
    // empty data.
    std::vector<std::shared_ptr<Value>> const values = {
        std::make_shared<NoneValue>(),
        std::make_shared<IdValue>(42),
        std::make_shared<IdValue>(-1),
        std::make_shared<IdValue>(LLONG_MIN),
        std::make_shared<BoolValue>(true),
        std::make_shared<BoolValue>(false),
        std::make_shared<IntValue>(LLONG_MIN),
        std::make_shared<IntValue>(-1),
        std::make_shared<FloatValue>(-2.5e-300),
        std::make_shared<StringValue>(std::string("a\0b\xc3\xa9", 5)),
        std::make_shared<DateValue>(2021, 3, 7),
        std::make_shared<DateValue>(-1, 0, 99),
        std::make_shared<TimeValue>(9, 5, 0, 0),
        std::make_shared<TimeValue>(23, 59, 59, -1),
        std::make_shared<DateTimeValue>(DateValue(2021, 3, 7), TimeValue(9, 5, 0, 250)),
        std::make_shared<TimestampValue>(1615107900250LL),
        std::make_shared<TimestampValue>(LLONG_MAX),
        std::make_shared<TimestampValue>(-1),
        std::make_shared<DataValue>(std::string("\x00\xff", 2), "bin"),
        std::make_shared<DataValue>("", ""),
    };
    for (auto const& value : values) {
        // Labels any failure in this round with the value being checked.
        SCOPED_TRACE(contents(*value));
        common::Val message;
        fillValue(&message, *value);
        // IsInitialized shows fillValue set every required field of the message.
        ASSERT_TRUE(message.IsInitialized());
        // Through the wire as well.
        common::Val received;
        ASSERT_TRUE(received.ParseFromString(message.SerializeAsString()));
        ValuePtr const back = makeValue(received);
        ASSERT_FALSE(back.isNull());
        // Equal contents texts show the kind and fields survived fill, serialize, parse and
        // makeValue.
        EXPECT_EQ(contents(*back), contents(*value));
    }
}

TEST(Conversions, EncodedBytes)
{
    // Each expectation pins the exact serialized bytes, so any change in how fillValue writes a
    // kind shows up here.
    EXPECT_EQ(encoded(noneValue()), "08 00");
    EXPECT_EQ(encoded(BoolValue(true)), "08 01 10 01");
    // Integers are zigzag encoded.
    EXPECT_EQ(encoded(IntValue(-1)), "08 02 18 01");
    EXPECT_EQ(encoded(IntValue(1)), "08 02 18 02");
    EXPECT_EQ(encoded(IdValue(42)), "08 09 51 2a 00 00 00 00 00 00 00");
    EXPECT_EQ(encoded(IdValue(-1)), "08 09 51 ff ff ff ff ff ff ff ff");
    EXPECT_EQ(encoded(StringValue("hi")), "08 04 2a 02 68 69");
    EXPECT_EQ(encoded(FloatValue(1.0)), "08 03 21 00 00 00 00 00 00 f0 3f");
    // Milliseconds are always written.
    EXPECT_EQ(encoded(TimeValue(9, 5, 0, 0)), "08 06 3a 08 08 09 10 05 18 00 20 00");
    EXPECT_EQ(encoded(DateValue(2021, 3, 7)), "08 05 32 07 08 e5 0f 10 03 18 07");
    // An empty data type is not written.
    EXPECT_EQ(encoded(DataValue("ab", "")), "08 0a 5a 04 0a 02 61 62");
    EXPECT_EQ(encoded(DataValue("ab", "t")), "08 0a 5a 07 0a 02 61 62 12 01 74");
    EXPECT_EQ(encoded(TimestampValue(1)), "08 08 49 01 00 00 00 00 00 00 00");
}

TEST(Conversions, ValuesOfKindsNotReadGiveTheNoneValue)
{
    // LIST and MAP messages are written fine, but makeValue reads both as a None value rather than
    // a null pointer.
    common::Val list;
    list.set_type(common::Val::LIST);
    fillValue(list.add_list_val(), IntValue(1));
    ValuePtr const fromList = makeValue(list);
    ASSERT_FALSE(fromList.isNull());
    EXPECT_EQ(fromList->type(), Value::None);

    common::Val map;
    map.set_type(common::Val::MAP);
    fillValue(map.add_map_val()->mutable_key(), StringValue("k"));
    fillValue(map.mutable_map_val(0)->mutable_val(), IntValue(2));
    ASSERT_TRUE(map.IsInitialized());
    EXPECT_EQ(makeValue(map)->type(), Value::None);

    // A kind number this version does not know (11) is kept aside by the decoder.
    common::Val unknown;
    ASSERT_TRUE(unknown.ParsePartialFromString(std::string("\x08\x0b", 2)));
    EXPECT_EQ(makeValue(unknown)->type(), Value::None);
}

TEST(Conversions, AbsentOptionalPayloadFieldsReadAsDefaults)
{
    // Only hour, minute and second are set; the missing milliseconds read as 0 and the text leaves
    // them out.
    common::Val time;
    time.set_type(common::Val::TIME);
    time.mutable_time_val()->set_hour(9);
    time.mutable_time_val()->set_min(5);
    time.mutable_time_val()->set_sec(1);
    ValuePtr const timeValue = makeValue(time);
    ASSERT_EQ(timeValue->type(), Value::Time);
    EXPECT_EQ(static_cast<TimeValue const&>(*timeValue).milliseconds(), 0);
    EXPECT_EQ(timeValue->toString(), "09:05:01");

    common::Val data;
    data.set_type(common::Val::DATA);
    // Data without a data type reads an empty data type.
    data.mutable_data_val()->set_data("xyz");
    ValuePtr const dataValue = makeValue(data);
    ASSERT_EQ(dataValue->type(), Value::Data);
    EXPECT_EQ(static_cast<DataValue const&>(*dataValue).dataType(), "");

    // A kind without its payload reads the payload's default.
    common::Val bare;
    bare.set_type(common::Val::STR);
    EXPECT_EQ(makeValue(bare)->toString(), "");
}

TEST(Conversions, FillClearsWhatTheMessageHeld)
{
    // fillValue clears the message first: after filling an int, the old string and the list entry
    // are gone.
    common::Val message;
    fillValue(&message, StringValue("old"));
    message.add_list_val()->set_type(common::Val::NONE);
    fillValue(&message, IntValue(3));
    EXPECT_EQ(message.type(), common::Val::INT);
    EXPECT_FALSE(message.has_str_val());
    EXPECT_EQ(message.list_val_size(), 0);
    EXPECT_EQ(message.int_val(), 3);

    // A None value still writes its kind, so has_type stays true while no payload is set.
    fillValue(&message, noneValue());
    EXPECT_EQ(message.type(), common::Val::NONE);
    EXPECT_TRUE(message.has_type());
    EXPECT_FALSE(message.has_int_val());
}

TEST(Conversions, IdsKeepTheirBitPattern)
{
    common::Val message;
    message.set_type(common::Val::ID);
    // An id with the top bit set maps to a negative long long with the same bits, and back to the
    // same unsigned id.
    message.set_id_val(0x8000000000000001ULL);
    ValuePtr const id = makeValue(message);
    EXPECT_EQ(static_cast<IdValue const&>(*id).get(), static_cast<long long>(0x8000000000000001ULL));
    EXPECT_LT(static_cast<IdValue const&>(*id).get(), 0);
    common::Val back;
    fillValue(&back, *id);
    EXPECT_EQ(back.id_val(), 0x8000000000000001ULL);

    google::protobuf::RepeatedField<std::uint64_t> ids;
    ids.Add(1);
    ids.Add(UINT64_MAX);
    // makeVector casts each element, so UINT64_MAX becomes -1.
    std::vector<long long> const converted = makeVector<long long>(ids);
    EXPECT_EQ(converted, (std::vector<long long>{1, -1}));

    // Appended after what the field held.
    fillRepeated(&ids, std::vector<long long>{-2, 7});
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(ids.Get(0), 1u);
    EXPECT_EQ(ids.Get(1), UINT64_MAX);
    // -2 is stored as UINT64_MAX - 1, since the cast back to unsigned keeps the bits.
    EXPECT_EQ(ids.Get(2), UINT64_MAX - 1);
    EXPECT_EQ(ids.Get(3), 7u);

    google::protobuf::RepeatedPtrField<std::string> texts;
    *texts.Add() = "a";
    *texts.Add() = "b";
    EXPECT_EQ(makeVector<std::string>(texts), (std::vector<std::string>{"a", "b"}));
}

TEST(Conversions, Events)
{
    userapi::EventData message;
    message.set_id(5);
    message.set_cls("DoorOpened");
    message.set_time(1615107900250ULL);
    message.set_src(UINT64_MAX);
    // Two fields share the name "door": the later value wins, and fieldNames gives each name once,
    // as {"by", "door"}, not in the order the fields were added.
    auto* first = message.add_field();
    first->set_name("door");
    fillValue(first->mutable_val(), IdValue(9));
    auto* second = message.add_field();
    second->set_name("door");
    fillValue(second->mutable_val(), StringValue("later"));
    auto* third = message.add_field();
    third->set_name("by");
    fillValue(third->mutable_val(), StringValue("ana"));

    Event const event = makeEvent(message);
    EXPECT_EQ(event.id(), 5);
    EXPECT_EQ(event.className(), "DoorOpened");
    EXPECT_EQ(event.timestamp(), 1615107900250LL);
    // A src of UINT64_MAX reads as -1, and an unset dest reads as 0.
    EXPECT_EQ(event.source(), -1);
    EXPECT_EQ(event.destination(), 0);
    EXPECT_EQ(event.fieldNames(), (std::vector<std::string>{"by", "door"}));
    EXPECT_EQ(event.value("door").toString(), "later");

    message.set_dest(77);
    EXPECT_EQ(makeEvent(message).destination(), 77);
}

TEST(Conversions, ObjectsOfEveryKind)
{
    userapi::Obj device = objectMessage(userapi::Obj::DEV, 10, "gateway");
    device.set_owner(2);
    device.set_parent(1);
    device.add_policy(3);
    device.add_child(11);
    device.add_child(12);
    // "port" comes twice among the settings: names lists it once and the later 8080 is kept.
    auto* host = device.add_conf();
    host->set_name("host");
    fillValue(host->mutable_val(), StringValue("10.0.0.1"));
    auto* port = device.add_conf();
    port->set_name("port");
    fillValue(port->mutable_val(), IntValue(1));
    auto* portAgain = device.add_conf();
    portAgain->set_name("port");
    fillValue(portAgain->mutable_val(), IntValue(8080));
    device.mutable_dev_obj()->set_serial_num("GW-1");
    device.set_area("ignored");
    // Another kind's part is not read.
    device.mutable_sens_obj()->set_serial_num("wrong");

    Object const object(makeObject(device));
    EXPECT_EQ(object.type(), Object::Device);
    EXPECT_EQ(object.id(), 10);
    EXPECT_EQ(object.className(), "Clsgateway");
    EXPECT_EQ(object.name(), "gateway");
    EXPECT_EQ(object.owner(), 2);
    EXPECT_EQ(object.parent(), 1);
    EXPECT_EQ(object.policies(), (std::vector<long long>{3}));
    EXPECT_EQ(object.children(), (std::vector<long long>{11, 12}));
    EXPECT_EQ(object.settings().names(), (std::vector<std::string>{"host", "port"}));
    EXPECT_EQ(object.settings().value("port").toInt(), 8080);
    EXPECT_TRUE(object.attributes().isEmpty());
    EXPECT_EQ(object.toDevice().serialNumber(), "GW-1");

    // A device whose own part is missing has an empty serial number.
    userapi::Obj bare = objectMessage(userapi::Obj::DEV, 13, "bare");
    bare.mutable_user_obj()->set_first_name("x");
    EXPECT_EQ(Object(makeObject(bare)).toDevice().serialNumber(), "");

    userapi::Obj user = objectMessage(userapi::Obj::USER, 20, "user");
    user.mutable_user_obj()->set_first_name("Ana");
    user.mutable_user_obj()->set_last_name("Lima");
    UserObject const userView = Object(makeObject(user)).toUser();
    EXPECT_EQ(userView.firstName(), "Ana");
    EXPECT_EQ(userView.lastName(), "Lima");
    // An unset user name reads as empty.
    EXPECT_EQ(userView.userName(), "");

    userapi::Obj service = objectMessage(userapi::Obj::SERV, 21, "service");
    service.mutable_serv_obj()->set_service_key("key");
    EXPECT_EQ(Object(makeObject(service)).toService().serviceKey(), "key");

    userapi::Obj group = objectMessage(userapi::Obj::GROUP, 22, "group");
    group.mutable_group_obj()->add_member(UINT64_MAX);
    // Group members go through the same unsigned-to-signed cast: UINT64_MAX reads as -1.
    EXPECT_EQ(Object(makeObject(group)).toGroup().members(), (std::vector<long long>{-1}));

    userapi::Obj script = objectMessage(userapi::Obj::SCRIPT, 23, "script");
    script.mutable_script_obj()->set_src("return 1");
    EXPECT_EQ(Object(makeObject(script)).toScript().source(), "return 1");

    userapi::Obj policy = objectMessage(userapi::Obj::POLICY, 24, "policy");
    policy.mutable_policy_obj()->add_obj_allow("oa");
    policy.mutable_policy_obj()->add_obj_deny("od");
    policy.mutable_policy_obj()->add_event_allow("ea");
    policy.mutable_policy_obj()->add_event_deny("ed");
    policy.mutable_policy_obj()->add_member(5);
    policy.mutable_policy_obj()->add_script(6);
    PolicyObject const policyView = Object(makeObject(policy)).toPolicy();
    EXPECT_EQ(policyView.allowedObjects(), (std::vector<std::string>{"oa"}));
    EXPECT_EQ(policyView.deniedObjects(), (std::vector<std::string>{"od"}));
    EXPECT_EQ(policyView.allowedEvents(), (std::vector<std::string>{"ea"}));
    EXPECT_EQ(policyView.deniedEvents(), (std::vector<std::string>{"ed"}));
    EXPECT_EQ(policyView.members(), (std::vector<long long>{5}));
    EXPECT_EQ(policyView.scripts(), (std::vector<long long>{6}));

    userapi::Obj location = objectMessage(userapi::Obj::LOC, 25, "hall");
    location.mutable_loc_obj()->set_plan("plan bytes");
    Object const locationObject(makeObject(location));
    EXPECT_TRUE(locationObject.isLocation());
    EXPECT_TRUE(locationObject.toLocation().isValid());

    userapi::Obj sensor = objectMessage(userapi::Obj::SENS, 26, "sensor");
    sensor.mutable_sens_obj()->set_serial_num("S-1");
    EXPECT_EQ(Object(makeObject(sensor)).toSensor().serialNumber(), "S-1");

    userapi::Obj actuator = objectMessage(userapi::Obj::ACTR, 27, "actuator");
    actuator.mutable_actr_obj()->set_serial_num("A-1");
    EXPECT_EQ(Object(makeObject(actuator)).toActuator().serialNumber(), "A-1");

    userapi::Obj stream = objectMessage(userapi::Obj::STRM, 28, "stream");
    stream.mutable_strm_obj()->set_serial_num("CAM-1");
    Object const streamObject(makeObject(stream));
    EXPECT_EQ(streamObject.type(), Object::Stream);
    EXPECT_EQ(streamObject.toStream().serialNumber(), "CAM-1");

    // A kind that was sent but is unknown gives no record; an unset kind reads as the first
    // enumerator (a message from the wire always carries one).
    userapi::Obj unknown = objectMessage(userapi::Obj::DEV, 29, "unknown");
    // Clearing the known type and adding 110 as an unknown field gives a kind this code cannot
    // read; makeObject returns null for it.
    unknown.clear_type();
    unknown.mutable_unknown_fields()->AddVarint(userapi::Obj::kTypeFieldNumber, 110);
    EXPECT_EQ(makeObject(unknown), nullptr);
    userapi::Obj kindless;
    kindless.set_cls("c");
    kindless.set_name("n");
    // With no kind set, the default first enumerator is read, which maps to Object::User.
    EXPECT_EQ(Object(makeObject(kindless)).type(), Object::User);
}

TEST(Conversions, ObjectListsSkipUnknownKinds)
{
    userapi::ObjGetResp before;
    *before.add_obj() = objectMessage(userapi::Obj::DEV, 1, "first");
    userapi::ObjGetResp after;
    *after.add_obj() = objectMessage(userapi::Obj::STRM, 3, "last");
    // An object of kind 110, class "x", name "y", inside an object list.
    std::string const unknownKind("\x0a\x08\x08\x6e\x1a\x01\x78\x22\x01\x79", 10);
    // Repeated fields of concatenated messages append.
    std::string const wire =
        before.SerializeAsString() + unknownKind + unknownKind + after.SerializeAsString();

    // The plain decoder refuses the whole list.
    userapi::ObjGetResp strict;
    EXPECT_FALSE(strict.ParseFromString(wire));

    userapi::ObjGetResp list;
    // parseMessage drops the objects of unknown kind and keeps the rest, so two objects remain.
    ASSERT_TRUE(parseMessage(wire.data(), wire.size(), &list));
    ASSERT_EQ(list.obj_size(), 2);
    EXPECT_EQ(list.obj(0).name(), "first");
    EXPECT_EQ(list.obj(1).name(), "last");
    EXPECT_EQ(Object(makeObject(list.obj(1))).toStream().isValid(), true);

    // Other missing required fields still fail the list.
    userapi::ObjGetResp broken = before;
    // A sensor object with only a kind lacks the other required fields; SerializePartialAsString
    // lets the incomplete list be written at all.
    broken.add_obj()->set_type(userapi::Obj::SENS);
    std::string const brokenWire = broken.SerializePartialAsString();
    EXPECT_FALSE(parseMessage(brokenWire.data(), brokenWire.size(), &list));

    // So does an object without any kind.
    std::string const kindless("\x0a\x06\x1a\x01\x78\x22\x01\x79", 8);
    EXPECT_FALSE(parseMessage(kindless.data(), kindless.size(), &list));

    // Bytes that do not form a valid message are refused as well.
    std::string const garbage("\x0a\x7f\x01", 3);
    EXPECT_FALSE(parseMessage(garbage.data(), garbage.size(), &list));

    // An empty answer is an empty list.
    EXPECT_TRUE(parseMessage("", 0, &list));
    // The empty answer also cleared what the list held from the earlier parse.
    EXPECT_EQ(list.obj_size(), 0);
}

TEST(Conversions, UnknownValueKindsReadAsTheNoneValue)
{
    // In an object's settings, inside an object list.
    userapi::ObjGetResp objects;
    userapi::Obj* sensor = objects.add_obj();
    *sensor = objectMessage(userapi::Obj::SENS, 7, "probe");
    auto* known = sensor->add_conf();
    known->set_name("a");
    fillValue(known->mutable_val(), IntValue(1));
    auto* future = sensor->add_conf();
    future->set_name("b");
    setUnknownKind(future->mutable_val());
    std::string wire = objects.SerializePartialAsString();
    userapi::ObjGetResp strictObjects;
    // Strict parsing refuses the list because setting "b" has an unknown value kind; parseMessage
    // accepts it, keeps both settings and reads "b" as None.
    EXPECT_FALSE(strictObjects.ParseFromString(wire));
    userapi::ObjGetResp lenientObjects;
    ASSERT_TRUE(parseMessage(wire.data(), wire.size(), &lenientObjects));
    ASSERT_EQ(lenientObjects.obj_size(), 1);
    Object const object(makeObject(lenientObjects.obj(0)));
    EXPECT_EQ(object.name(), "probe");
    EXPECT_EQ(object.settings().value("a").toInt(), 1);
    ASSERT_TRUE(object.settings().contains("b"));
    EXPECT_EQ(object.settings().value("b").type(), Value::None);

    // In an event's fields, and in a list value nested in one.
    userapi::EventGetResp events;
    userapi::EventData* data = events.add_event();
    data->set_id(1);
    data->set_cls("c");
    data->set_time(2);
    data->set_src(3);
    auto* field = data->add_field();
    field->set_name("f");
    setUnknownKind(field->mutable_val());
    auto* list = data->add_field();
    list->set_name("l");
    list->mutable_val()->set_type(common::Val::LIST);
    // The unknown kind nested inside a list value is accepted too.
    setUnknownKind(list->mutable_val()->add_list_val());
    wire = events.SerializePartialAsString();
    userapi::EventGetResp lenientEvents;
    ASSERT_TRUE(parse(wire, &lenientEvents));
    Event const event = makeEvent(lenientEvents.event(0));
    EXPECT_EQ(event.fieldNames(), (std::vector<std::string>{"f", "l"}));
    EXPECT_EQ(event.value("f").type(), Value::None);
    EXPECT_EQ(event.source(), 3);

    // In a notification of sensor readings, and as the field kind of an event description.
    userapi::SensValChgMsg readings;
    common::IdVal* reading = readings.add_val();
    reading->set_id(4);
    setUnknownKind(reading->mutable_val());
    common::IdVal* other = readings.add_val();
    other->set_id(5);
    fillValue(other->mutable_val(), FloatValue(1.5));
    userapi::SensValChgMsg lenientReadings;
    ASSERT_TRUE(parse(readings.SerializePartialAsString(), &lenientReadings));
    ASSERT_EQ(lenientReadings.val_size(), 2);
    EXPECT_EQ(makeValue(lenientReadings.val(0).val())->type(), Value::None);
    // The known reading next to the unknown one keeps its value.
    EXPECT_EQ(makeValue(lenientReadings.val(1).val())->toDouble(), 1.5);

    userapi::EventInfoResp info;
    auto* infoField = info.add_info()->add_fields();
    infoField->set_id("f");
    infoField->set_name("F");
    // Field kind 12 is not one this code knows; the lenient parse reads it as NONE.
    infoField->mutable_unknown_fields()->AddVarint(
        userapi::EventInfoResp::Info::Field::kTypeFieldNumber, 12);
    info.mutable_info(0)->set_cls("c");
    info.mutable_info(0)->set_name("C");
    userapi::EventInfoResp lenientInfo;
    ASSERT_TRUE(parse(info.SerializePartialAsString(), &lenientInfo));
    EXPECT_EQ(lenientInfo.info(0).fields(0).type(), common::Val::NONE);
}

TEST(Conversions, LenientParsingStillRefusesBrokenMessages)
{
    // A value without any kind.
    userapi::SensValChgMsg readings;
    common::IdVal* reading = readings.add_val();
    reading->set_id(4);
    // A value with a payload but no kind at all is still refused.
    reading->mutable_val()->set_str_val("no kind");
    userapi::SensValChgMsg parsed;
    EXPECT_FALSE(parse(readings.SerializePartialAsString(), &parsed));

    // A kind that is not a number on the wire.
    reading->mutable_val()->mutable_unknown_fields()->AddLengthDelimited(
        common::Val::kTypeFieldNumber, "x");
    EXPECT_FALSE(parse(readings.SerializePartialAsString(), &parsed));

    // An unknown value kind does not excuse another missing required field.
    userapi::SensValChgMsg missingId;
    setUnknownKind(missingId.add_val()->mutable_val());
    EXPECT_FALSE(parse(missingId.SerializePartialAsString(), &parsed));

    EXPECT_FALSE(parse(std::string("\x0a\x7f\x01", 3), &parsed));

    // An empty payload is the message with no field set, even where fields are required.
    common::ErrorMsg error;
    error.set_msg("old");
    // parse clears what the message held before: the old msg is gone.
    EXPECT_TRUE(parse(std::string(), &error));
    EXPECT_FALSE(error.has_msg());

    // The usual case passes through unchanged.
    common::ErrorMsg plain;
    plain.set_msg("boom");
    EXPECT_TRUE(parse(plain.SerializeAsString(), &error));
    EXPECT_EQ(error.msg(), "boom");
}

TEST(ErrorTable, CodesOfFailedTransportCalls)
{
    struct Case {
        int result;
        int code;
    };
    // Each transport result number maps to a library code; 600 and -1, outside the listed results,
    // give 0.
    for (Case const c : {Case{100, 0}, Case{200, 4}, Case{300, 2}, Case{400, 3}, Case{500, 1},
                         Case{600, 0}, Case{-1, 0}}) {
        EXPECT_EQ(errorCodeFromResult(static_cast<mc_result>(c.result)), c.code) << c.result;
    }
    // The code comes from the result, 3 for the invalid-argument result, and the text from the
    // chosen error entry.
    ConnectionError const open =
        makeCallError<ConnectionError>(MC_RESULT_INVALID_ARG, errors::kUnableToOpenConnection);
    EXPECT_EQ(open.code(), 3);
    EXPECT_STREQ(open.what(), "Unable to open connection");

    HandlerError const timeout = makeError<HandlerError>(errors::kTimedOut);
    // message() is the text followed by the code on its own line; an error made without a cause
    // has an empty cause().
    EXPECT_EQ(timeout.message(), "Operation has timed out\nCode: 2");
    EXPECT_FALSE(timeout.cause());
}

// Every connection failure and every request failure the transport reports, by its number, with
// the code and text the caller sees; numbers the transport does not define give the unspecified
// error.
TEST(ErrorTable, TransportConnectionAndMessageErrors)
{
    struct Case {
        int error;
        int code;
        char const* text;
    };
    for (Case const c :
         {Case{100, 0, "Unspecified error"}, Case{200, 2, "Connection timeout"},
          Case{300, 7, "Host address not found"}, Case{400, 8, "Connection refused"},
          Case{500, 9, "Connection rejected"}, Case{600, 12, "Connection closed unexpectedly"},
          Case{700, 11, "Connection aborted"}, Case{800, 6, "Protocol error"}, Case{900, 5, "Network error"},
          Case{0, 0, "Unspecified error"}, Case{1000, 0, "Unspecified error"}}) {
        // Each mapped error is built with no cause attached, checked just below.
        ConnectionError const e = mapConnectionError(static_cast<mc_conn_error>(c.error));
        EXPECT_EQ(e.code(), c.code) << c.error;
        EXPECT_STREQ(e.what(), c.text) << c.error;
        EXPECT_FALSE(e.cause()) << c.error;
    }
    for (Case const c :
         {Case{100, 2, "Operation has timed out"}, Case{200, 5, "Operation has been cancelled"},
          Case{300, 6, "Operation has been aborted"}, Case{400, 7, "Request has been rejected by the server"},
          Case{0, 0, "Unspecified error"}, Case{500, 0, "Unspecified error"}}) {
        HandlerError const e = mapMessageError(static_cast<mc_msg_error>(c.error));
        EXPECT_EQ(e.code(), c.code) << c.error;
        EXPECT_STREQ(e.what(), c.text) << c.error;
        EXPECT_FALSE(e.cause()) << c.error;
    }
}
