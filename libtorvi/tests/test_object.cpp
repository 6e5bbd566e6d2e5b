// Objects and their typed views: shared records, kind tests and empty handles.

#include <dravik/es/object.h>

#include <gtest/gtest.h>

#include <memory>

using namespace dravik::es;

TEST(Object, EmptyObjectAndItsViews)
{
    // A default Object holds no record: it reports kind None, is invalid and has a null impl.
    Object const empty;
    EXPECT_EQ(empty.type(), Object::None);
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.impl());
    EXPECT_FALSE(empty.isUser() || empty.isDevice() || empty.isService() || empty.isGroup() ||
                 empty.isScript() || empty.isPolicy() || empty.isLocation() || empty.isSensor() ||
                 empty.isActuator());
    // Each conversion to a kind-specific view yields an empty view rather than failing. Some views
    // are checked through isValid and others through a null impl.
    EXPECT_FALSE(empty.toUser().isValid());
    EXPECT_FALSE(empty.toDevice().isValid());
    EXPECT_FALSE(empty.toService().isValid());
    EXPECT_FALSE(empty.toGroup().isValid());
    EXPECT_FALSE(empty.toScript().isValid());
    EXPECT_FALSE(empty.toPolicy().isValid());
    EXPECT_FALSE(empty.toLocation().isValid());
    EXPECT_FALSE(empty.toSensor().impl());
    EXPECT_FALSE(empty.toActuator().impl());
    EXPECT_FALSE(empty.toStream().impl());
    EXPECT_FALSE(empty.toStream().toObject().isValid());

    // Getters of empty handles are a caller error; they give empty results.
    EXPECT_EQ(empty.id(), 0);
    EXPECT_EQ(empty.name(), "");
    EXPECT_TRUE(empty.children().empty());
    EXPECT_TRUE(empty.settings().isEmpty());
    EXPECT_EQ(empty.toSensor().serialNumber(), "");
    EXPECT_TRUE(empty.toPolicy().allowedEvents().empty());
}

TEST(Object, ViewsShareTheRecord)
{
    // One sensor record is filled through its setters and then shared by every handle below. The
    // Object reports Sensor for it with no kind passed in.
    auto record = std::make_shared<SensorObjectImpl>();
    record->setId(77);
    record->setParent(5);
    record->setOwner(6);
    record->setName("Front door");
    record->setClassName("DoorSensor");
    record->setChildren({1, 2});
    record->setPolicies({3});
    record->setSerialNumber("SN-1");
    NameValueMap settings;
    settings.setValue("port", IntValue(554));
    record->setSettings(settings);

    Object const object(record);
    EXPECT_EQ(object.type(), Object::Sensor);
    EXPECT_TRUE(object.isValid());
    EXPECT_TRUE(object.isSensor());
    EXPECT_FALSE(object.isActuator());
    EXPECT_EQ(object.parent(), 5);
    EXPECT_EQ(object.owner(), 6);
    EXPECT_EQ(object.className(), "DoorSensor");
    EXPECT_EQ(object.policies(), (std::vector<long long>{3}));
    EXPECT_EQ(object.settings().value("port").toInt(), 554);
    // Attributes were never set, so they read back empty, while the settings hold the port.
    EXPECT_TRUE(object.attributes().isEmpty());

    SensorObject view = object.toSensor();
    EXPECT_TRUE(view.isValid());
    EXPECT_EQ(view.impl(), record);
    EXPECT_EQ(view.id(), object.id());
    EXPECT_EQ(view.type(), Object::Sensor);
    // Equal addresses show that the view and the object read the same stored strings, not copies
    // of them.
    EXPECT_EQ(&view.name(), &object.name());
    EXPECT_EQ(&view.children(), &object.children());
    EXPECT_EQ(view.serialNumber(), "SN-1");
    EXPECT_EQ(view.toObject().impl(), object.impl());

    // Another kind's view of it is empty although the object is valid.
    EXPECT_FALSE(object.toUser().isValid());
    EXPECT_FALSE(object.toActuator().isValid());
    // A stream view of a sensor object is invalid too, although both views carry a serial number.
    EXPECT_FALSE(object.toStream().isValid());

    // A copy shares the record; a view keeps it alive after the object is gone.
    std::string const* name = nullptr;
    {
        Object const copy = object;
        EXPECT_EQ(&copy.name(), &object.name());
        // The pointer stays valid after the copy is destroyed, because the record owns the string
        // and other handles still own the record.
        name = &copy.name();
    }
    // From here every other owner is dropped: the temporary object, the local record pointer and
    // the earlier view. That leaves survivor as the only holder of the record.
    Object* temporary = new Object(record);
    SensorObject const survivor = temporary->toSensor();
    delete temporary;
    record.reset();
    view = SensorObject();
    EXPECT_FALSE(view.isValid());
    // The name is still at the address taken earlier, so survivor kept the record alive and the
    // record was never copied.
    EXPECT_EQ(&survivor.name(), name);
    EXPECT_EQ(survivor.serialNumber(), "SN-1");
}

TEST(Object, EveryKindHasItsView)
{
    // Each block makes a record of one kind, sets a field particular to that kind and reads it
    // back through the matching view. It also checks the kind test.
    auto user = std::make_shared<UserObjectImpl>();
    user->setFirstName("Ana");
    user->setLastName("Lima");
    user->setUserName("ana");
    EXPECT_EQ(Object(user).toUser().lastName(), "Lima");
    EXPECT_TRUE(Object(user).isUser());

    auto device = std::make_shared<DeviceObjectImpl>();
    device->setSerialNumber("GW-9");
    EXPECT_EQ(Object(device).toDevice().serialNumber(), "GW-9");
    EXPECT_TRUE(Object(device).isDevice());

    auto service = std::make_shared<ServiceObjectImpl>();
    service->setServiceKey("key");
    EXPECT_EQ(Object(service).toService().serviceKey(), "key");
    EXPECT_TRUE(Object(service).isService());

    auto group = std::make_shared<GroupObjectImpl>();
    group->setMembers({4, 5});
    EXPECT_EQ(Object(group).toGroup().members(), (std::vector<long long>{4, 5}));
    EXPECT_TRUE(Object(group).isGroup());

    auto script = std::make_shared<ScriptObjectImpl>();
    script->setSource("return 1");
    EXPECT_EQ(Object(script).toScript().source(), "return 1");
    EXPECT_TRUE(Object(script).isScript());

    auto policy = std::make_shared<PolicyObjectImpl>();
    policy->setAllowedObjects({"a"});
    policy->setDeniedObjects({"b"});
    policy->setAllowedEvents({"c"});
    policy->setDeniedEvents({"d"});
    policy->setMembers({1});
    policy->setScripts({2});
    PolicyObject const policyView = Object(policy).toPolicy();
    EXPECT_EQ(policyView.allowedObjects().at(0), "a");
    EXPECT_EQ(policyView.deniedObjects().at(0), "b");
    EXPECT_EQ(policyView.allowedEvents().at(0), "c");
    EXPECT_EQ(policyView.deniedEvents().at(0), "d");
    EXPECT_EQ(policyView.members().at(0), 1);
    EXPECT_EQ(policyView.scripts().at(0), 2);
    EXPECT_TRUE(Object(policy).isPolicy());

    auto location = std::make_shared<LocationObjectImpl>();
    location->setName("Hall");
    EXPECT_EQ(Object(location).toLocation().name(), "Hall");
    EXPECT_TRUE(Object(location).isLocation());

    auto actuator = std::make_shared<ActuatorObjectImpl>();
    actuator->setSerialNumber("A-1");
    EXPECT_EQ(Object(actuator).toActuator().serialNumber(), "A-1");
    EXPECT_TRUE(Object(actuator).isActuator());

    auto stream = std::make_shared<StreamObjectImpl>();
    stream->setSerialNumber("CAM-1");
    // Stream is checked through type() and through a view built straight from the record, whose
    // toObject() shares that record.
    Object const streamObject(stream);
    EXPECT_EQ(streamObject.type(), Object::Stream);
    EXPECT_EQ(streamObject.toStream().serialNumber(), "CAM-1");
    EXPECT_EQ(StreamObject(stream).toObject().impl(), streamObject.impl());
}
