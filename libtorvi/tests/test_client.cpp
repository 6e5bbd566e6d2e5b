// The client against the fake event server on loopback: every request kind with the fields the
// server receives and the typed result, the notifications, the failures and one whole session.

#include "clientimpl.h"
#include "core_support.h"
#include "fake_es_server.h"

#include <dravik/es/client.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/eventquery.h>

#include "userapi/system.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;
using coretest::kWait;
using coretest::LogLines;
using coretest::loggerOf;
using coretest::Recorder;
using coretest::stateName;
using fakes::FakeEsServer;
namespace pc = dravik::proto::common;
namespace pu = dravik::proto::userapi;

namespace {

constexpr long long kT0 = 1700000000000LL;  // time of the first logged value of the sample site

// Blocks for at most kWait and throws a runtime_error when nothing arrived, so a request that
// never completes fails the test instead of hanging it. On a failed future, get() rethrows the
// stored exception, so a HandlerError reaches the caller unchanged.
template <typename T>
T await(std::future<T>& future)
{
    if (future.wait_for(kWait) != std::future_status::ready)
        throw std::runtime_error("no answer in time");
    return future.get();
}

// The error a failed future holds; code -1 when it did not fail.
template <typename T>
HandlerError failureOf(std::future<T>& future)
{
    // A wait that runs out also gives code -1, but with its own text, so only what() tells it
    // apart from a request that succeeded.
    if (future.wait_for(kWait) != std::future_status::ready)
        return HandlerError(-1, "no answer in time", nullptr);
    // Only HandlerError is caught here: any other exception stored in the future propagates out of
    // the helper and fails the test.
    try {
        future.get();
    } catch (HandlerError const& error) {
        return error;
    }
    return HandlerError(-1, "no failure", nullptr);
}

// Each test gets a new server loaded from the sample site, so changes one test makes to the site's
// values, attributes or bindings never reach another test.
class ClientTest : public testing::Test {
protected:
    ClientTest()
        : server(fakes::Site::load(FAKE_ES_SAMPLE_SITE))
    {
    }

    // Members are destroyed in reverse order of declaration, which would destroy pushes before
    // client and connection. Resetting both here first means no recording callback can outlive the
    // recorder.
    ~ClientTest() override
    {
        // The connection goes before its context; the client's callbacks refer to the recorder.
        client = Client();
        connection = Connection();
    }

    // A fresh settings object is built on each call, so a test can chain another setter onto it,
    // as UnansweredRequestTimesOut does with setRequestTimeout(300), without changing the defaults
    // of other tests.
    ConnectionSettings settings() { return ConnectionSettings().setControlTimeout(5000).setRequestTimeout(20000); }

    ClientCallbacks recordingCallbacks()
    {
        // Every notification becomes one line in pushes. The tests compare these exact strings,
        // for example "sensor 20 true" or "actuator 30 false", and read the thread each line was
        // added on.
        return ClientCallbacks()
            .onObjectsChanged([this] { pushes.add("objects"); })
            .onSignalEvent([this](Event const& event) { pushes.add("signal " + eventText(event)); })
            .onControlEvent([this](Event const& event) { pushes.add("control " + eventText(event)); })
            .onSensorChanged([this](long long id, ValuePtr value) {
                // A none value prints as empty text, so an unknown reading for id 20 records
                // "sensor 20 " with a trailing space.
                pushes.add("sensor " + std::to_string(id) + " " + value->toString());
            })
            .onActuatorChanged([this](long long id, ValuePtr value) {
                pushes.add("actuator " + std::to_string(id) + " " + value->toString());
            });
    }

    static std::string eventText(Event const& event)
    {
        // The id, source and time that an event does not carry print as 0. A pushed door.request
        // without them therefore reads "control door.request id 0 src 10 time 0".
        std::string text = event.className() + " id " + std::to_string(event.id()) + " src " +
                           std::to_string(event.source()) + " time " + std::to_string(event.timestamp());
        // Fields are appended in the order fieldNames() returns them, each as name=value, for
        // example " forced=true".
        for (auto const& name : event.fieldNames())
            text += " " + name + "=" + event.value(name).toString();
        return text;
    }

    // Opens the connection with a client that records the notifications.
    void open(ConnectionSettings const& connectionSettings)
    {
        // The client is built from the connection, and a Client on an empty Connection throws (see
        // RequestsThatCannotStartFailOnTheCallingThread), so the connection must be assigned
        // first.
        connection = Connection(connectionSettings, ConnectionCallbacks(), context);
        client = Client(recordingCallbacks(), connection);
        // The host is fixed to loopback. The port comes from the fake server, which chose it when
        // the fixture built it.
        auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
        await(opened);
    }

    void openAndSignIn(ConnectionSettings const& connectionSettings)
    {
        open(connectionSettings);
        // The sample site answers this sign-in with the id 2.
        auto signedIn = client.signIn("operator", "operator-secret", nullptr, nullptr);
        // As a gtest ASSERT inside a helper, a failure here returns only from this helper. The
        // calling test keeps running on a connection that is not signed in.
        ASSERT_EQ(await(signedIn), 2);
    }
    void openAndSignIn() { openAndSignIn(settings()); }

    // The fake server keeps the last request of each type. When none was received, the failure is
    // recorded and a default message is returned, whose fields all read as unset or zero.
    template <typename Message>
    Message lastRequest(int type)
    {
        Message message;
        EXPECT_TRUE(server.lastRequest(type, message)) << "no request of type " << type;
        return message;
    }

    FakeEsServer server;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    Context context{loggerOf(log)};
    Connection connection;
    Client client;
    Recorder pushes;
};

// One row per request kind: the call with its checks of the result, then the checks of the
// request the server received. Rows run in order on one session (later rows see what earlier
// ones changed).
struct KindCase {
    // name labels the row in SCOPED_TRACE, and type is the message type the server must see. call
    // runs the request and checks its typed result. request then checks the payload of the single
    // request the server received, and gets the server so it can inspect the site state the
    // request changed.
    char const* name;
    int type;
    std::function<void(Client&)> call;
    std::function<void(FakeEsServer&, fakes::Bytes const& payload)> request;
};

// payload.size() is narrowed to int because ParseFromArray takes an int length. A parse failure is
// only recorded, and the partly filled message is still returned.
template <typename Message>
Message parsed(fakes::Bytes const& payload)
{
    Message message;
    EXPECT_TRUE(message.ParseFromArray(payload.data(), static_cast<int>(payload.size())));
    return message;
}

TEST_F(ClientTest, EveryRequestKindSendsItsFieldsAndYieldsItsResult)
{
    // The session is signed in before the table runs, so the signIn row repeats a sign-in on a
    // live session and still expects the id 2.
    openAndSignIn();
    // The order of the rows matters. The event sent in the sendEvent row is the 502 that getEvents
    // by ids reads back. setDynamicAttribute writes the 7 that getDynamicAttribute finds.
    // bindStream creates the binding that getBindingStream lists and unbindStream removes.
    std::vector<KindCase> const cases = {
        {"signIn", pc::USER_SIGN_IN,
         [](Client& c) {
             auto f = c.signIn("operator", "operator-secret", nullptr, nullptr);
             EXPECT_EQ(await(f), 2);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::SignInReq>(p);
             EXPECT_EQ(m.method(), pu::SignInReq::PLAIN);
             EXPECT_EQ(m.user(), "operator");
             EXPECT_EQ(m.passwd(), "operator-secret");
         }},
        {"getObject", pc::USER_OBJ_GET,
         [](Client& c) {
             // Object 20 in the sample site is the sensor "Front door", a child of the gateway 10.
             auto f = c.getObject(20, nullptr, nullptr);
             Object object = await(f);
             EXPECT_EQ(object.id(), 20);
             EXPECT_EQ(object.type(), Object::Sensor);
             EXPECT_EQ(object.name(), "Front door");
             EXPECT_EQ(object.parent(), 10);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjGetReq>(p);
             ASSERT_EQ(m.id_size(), 1);
             EXPECT_EQ(m.id(0), 20u);
             EXPECT_FALSE(m.has_flags());
         }},
        {"getObjects by ids", pc::USER_OBJ_GET,
         [](Client& c) {
             // The id 999 is in no object, so two objects come back, in the order the ids were
             // asked for: 30 before 11.
             auto f = c.getObjects(std::vector<long long>{30, 11, 999}, nullptr, nullptr);
             auto objects = await(f);
             ASSERT_EQ(objects.size(), 2u);
             EXPECT_EQ(objects[0].id(), 30);
             EXPECT_EQ(objects[0].type(), Object::Actuator);
             EXPECT_EQ(objects[1].toStream().serialNumber(), "CAM-0011");
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjGetReq>(p);
             ASSERT_EQ(m.id_size(), 3);
             EXPECT_EQ(m.id(0), 30u);
             EXPECT_EQ(m.id(1), 11u);
             EXPECT_EQ(m.id(2), 999u);
         }},
        {"getObjects of all", pc::USER_OBJ_GET,
         [](Client& c) {
             std::vector<Object> seen;
             long long seenFirst = -1;
             // The result callback receives the same list and first id as the future. Both are
             // checked, so the callback and the future are shown to agree.
             auto f = c.getObjects(
                 [&](std::vector<Object> const& objects, long long first) {
                     seen = objects;
                     seenFirst = first;
                 },
                 nullptr);
             auto result = await(f);
             // The site is loaded a second time from the same file, so the count of all objects
             // stays correct whenever the file changes.
             const size_t all = fakes::Site::load(FAKE_ES_SAMPLE_SITE).objects.size();
             EXPECT_EQ(std::get<0>(result).size(), all);
             EXPECT_EQ(std::get<1>(result), 1);
             EXPECT_EQ(seen.size(), all);
             EXPECT_EQ(seenFirst, 1);
             // Entry 1 of the full list is the gateway 10. Its settings hold the port 18080, which
             // also appears in the stream peer address checked in the getStreamInfo row.
             EXPECT_EQ(std::get<0>(result)[1].toDevice().serialNumber(), "GW-0010");
             EXPECT_EQ(std::get<0>(result)[1].settings().value("port").toInt(), 18080);
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_TRUE(p.empty()); }},
        {"sendEvent", pc::USER_CTRL_EVENT_SEND,
         [](Client& c) {
             // Only the class, the destination and the fields are expected on the wire. The source
             // and the id set below must not appear in the request.
             Event event("door.request");
             event.setDestination(10);
             event.setSource(77);  // not sent
             event.setId(88);      // not sent
             event.setValue("reader", StringValue("R1"));
             event.setValue("door", IdValue(20));
             auto f = c.sendEvent(event, nullptr, nullptr);
             // 502 is the id the server gives the stored event, and the getEvents by ids row finds
             // it again.
             EXPECT_EQ(await(f), 502);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::CtrlEventSendReq>(p);
             EXPECT_EQ(m.dest(), 10u);
             EXPECT_EQ(m.event().data().cls(), "door.request");
             EXPECT_FALSE(m.event().data().has_time());
             EXPECT_FALSE(m.event().data().has_id());
             EXPECT_EQ(m.event().cause_size(), 0);
             // The fields go out sorted by name: "door" comes before "reader", although "reader"
             // was set first. RequestFieldsAtTheEdges checks the same with "a" and "b".
             ASSERT_EQ(m.event().data().field_size(), 2);
             EXPECT_EQ(m.event().data().field(0).name(), "door");
             EXPECT_EQ(m.event().data().field(0).val().id_val(), 20u);
             EXPECT_EQ(m.event().data().field(1).name(), "reader");
             EXPECT_EQ(m.event().data().field(1).val().str_val(), "R1");
         }},
        {"getEvent", pc::USER_EVENT_GET,
         [](Client& c) {
             auto f = c.getEvent(500, nullptr, nullptr);
             Event event = await(f);
             EXPECT_EQ(event.id(), 500);
             EXPECT_EQ(event.className(), "door.open");
             EXPECT_EQ(event.source(), 20);
             // Event 500 was logged one minute (60000) after kT0.
             EXPECT_EQ(event.timestamp(), kT0 + 60000);
             EXPECT_EQ(event.value("forced").type(), Value::Bool);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::EventGetReq>(p);
             ASSERT_EQ(m.id_size(), 1);
             EXPECT_EQ(m.id(0), 500u);
         }},
        {"getEvents by ids", pc::USER_EVENT_GET,
         [](Client& c) {
             // Event 502 is the door.request that the sendEvent row stored with destination 10.
             auto f = c.getEvents({501, 502}, nullptr, nullptr);
             auto events = await(f);
             ASSERT_EQ(events.size(), 2u);
             EXPECT_EQ(events[0].id(), 501);
             EXPECT_EQ(events[1].className(), "door.request");
             EXPECT_EQ(events[1].destination(), 10);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::EventGetReq>(p);
             ASSERT_EQ(m.id_size(), 2);
             EXPECT_EQ(m.id(1), 502u);
         }},
        {"getEvents by query", pc::USER_EVENT_QUERY,
         [](Client& c) {
             // The parameter @door is bound to 20 before the call, so the filter can be built into
             // an expression.
             EventQuery query("cls = 'door.open' and src = @door");
             query.setValue("door", IdValue(20));
             auto f = c.getEvents(query, kT0, kT0 + 100000, nullptr, nullptr);
             auto events = await(f);
             ASSERT_EQ(events.size(), 1u);
             EXPECT_EQ(events[0].id(), 500);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::EventQueryReq>(p);
             EXPECT_TRUE(m.has_expr());
             EXPECT_EQ(m.expr().type(), pu::EventQueryReq::Expr::OP);
             EXPECT_EQ(m.from(), static_cast<std::uint64_t>(kT0));
             EXPECT_EQ(m.to(), static_cast<std::uint64_t>(kT0 + 100000));
             // The filter travels only as the expression tree. The class, source and destination
             // lists of the request stay empty.
             EXPECT_EQ(m.cls_size() + m.src_size() + m.dest_size(), 0);
         }},
        {"getEventInfo", pc::USER_EVENT_INFO,
         [](Client& c) {
             auto f = c.getEventInfo(nullptr, nullptr);
             auto infos = await(f);
             ASSERT_EQ(infos.size(), 2u);
             EXPECT_EQ(infos[0].className(), "door.open");
             EXPECT_EQ(infos[0].displayName(), "Door opened");
             ASSERT_EQ(infos[0].fields().size(), 2u);
             EXPECT_EQ(infos[0].fields()[0].name(), "door");
             EXPECT_EQ(infos[0].fields()[0].type(), Value::Id);
             EXPECT_EQ(infos[0].fields()[1].displayName(), "Forced open");
             EXPECT_EQ(infos[0].fields()[1].type(), Value::Bool);
             // The second event class's second field is a string, unlike door.open's bool
             // "forced".
             EXPECT_EQ(infos[1].fields()[1].type(), Value::String);
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_TRUE(p.empty()); }},
        {"getSensorValue", pc::USER_SENS_VAL_GET,
         [](Client& c) {
             auto f = c.getSensorValue(20, nullptr, nullptr);
             // Sensor 20 is currently false in the sample site, while its logged values (checked
             // below) include true.
             ValuePtr value = await(f);
             EXPECT_EQ(value->type(), Value::Bool);
             EXPECT_FALSE(value->toBool());
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::SensValGetReq>(p);
             ASSERT_EQ(m.id_size(), 1);
             EXPECT_EQ(m.id(0), 20u);
         }},
        {"getSensorValues by ids", pc::USER_SENS_VAL_GET,
         [](Client& c) {
             auto f = c.getSensorValues(std::vector<long long>{20}, nullptr, nullptr);
             auto values = await(f);
             ASSERT_EQ(values.size(), 1u);
             EXPECT_EQ(values[0].id(), 20);
             EXPECT_EQ(values[0].value().type(), Value::Bool);
             // A current value read by id has timestamp 0, unlike a value from the log, which
             // keeps the time it was logged.
             EXPECT_EQ(values[0].timestamp(), 0);
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_EQ(parsed<pu::SensValGetReq>(p).id_size(), 1); }},
        {"getSensorValues of the log", pc::USER_SENS_VAL_QUERY,
         [](Client& c) {
             // The log holds kT0, kT0 + 60000 and kT0 + 120000: only the last two are inside.
             auto f = c.getSensorValues(20, kT0 + 60000, kT0 + 120000, nullptr, nullptr);
             // The window applies to the answer, not to the request.
             auto values = await(f);
             ASSERT_EQ(values.size(), 2u);
             EXPECT_EQ(values[0].id(), 20);
             EXPECT_EQ(values[0].timestamp(), kT0 + 60000);
             EXPECT_TRUE(values[0].value().toBool());
             EXPECT_EQ(values[1].timestamp(), kT0 + 120000);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::SensValQueryReq>(p);
             EXPECT_EQ(m.id(), 20u);
             // The request carries the sensor id and nothing else: neither end of the window is
             // sent.
             EXPECT_EQ(p.size(), 9u);  // the id alone
         }},
        {"getActuatorValue", pc::USER_ACTR_VAL_GET,
         [](Client& c) {
             auto f = c.getActuatorValue(30, nullptr, nullptr);
             // Actuator 30 starts as true in the sample site; the next rows turn it off.
             EXPECT_TRUE(await(f)->toBool());
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_EQ(parsed<pu::ActrValGetReq>(p).id(0), 30u); }},
        {"getActuatorValues", pc::USER_ACTR_VAL_GET,
         [](Client& c) {
             auto f = c.getActuatorValues({30, 20}, nullptr, nullptr);
             auto values = await(f);
             ASSERT_EQ(values.size(), 1u);  // 20 is a sensor
             EXPECT_EQ(values[0].id(), 30);
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_EQ(parsed<pu::ActrValGetReq>(p).id_size(), 2); }},
        {"setActuatorValue", pc::USER_ACTR_VAL_SET,
         [](Client& c) {
             // The set call yields no value. The check below reads the fake site itself to show
             // the new value was stored.
             auto f = c.setActuatorValue(30, BoolValue(false), nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer& s, fakes::Bytes const& p) {
             auto m = parsed<pu::ActrValSetReq>(p);
             EXPECT_EQ(m.id(), 30u);
             EXPECT_EQ(m.val().type(), pc::Val::BOOL);
             EXPECT_FALSE(m.val().bool_val());
             EXPECT_FALSE(s.site().values.at(30).bool_val());
         }},
        {"createDynamicAttribute", pc::USER_OBJ_DA_CREATE,
         [](Client& c) {
             // Neither an owner nor a validity period is given, so owner_id, date_from and date_to
             // must all stay unset in the request.
             auto f = c.createDynamicAttribute(11, "note", StringValue("first"), nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjDaCreateReq>(p);
             EXPECT_EQ(m.obj_id(), 11u);
             EXPECT_FALSE(m.has_owner_id());
             EXPECT_EQ(m.dyn_attr().attr().name(), "note");
             EXPECT_EQ(m.dyn_attr().attr().val().str_val(), "first");
             EXPECT_FALSE(m.dyn_attr().has_date_from());
             EXPECT_FALSE(m.dyn_attr().has_date_to());
         }},
        {"setDynamicAttribute", pc::USER_OBJ_DA_SET,
         [](Client& c) {
             // This overwrites the "note" created by the row above with an int.
             // getDynamicAttribute below reads the 7 back.
             auto f = c.setDynamicAttribute(11, "note", IntValue(7), nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjDaSetReq>(p);
             EXPECT_EQ(m.obj_id(), 11u);
             EXPECT_EQ(m.dyn_attr().attr().val().int_val(), 7);
             EXPECT_FALSE(m.dyn_attr().has_date_from());
         }},
        {"getDynamicAttribute", pc::USER_OBJ_DA_GET,
         [](Client& c) {
             // An empty name leaves attr_name unset, which asks for all of the object's
             // attributes. Only "note" exists at this point.
             auto f = c.getDynamicAttribute(11, "", nullptr, nullptr);
             NameValueMap attributes = await(f);
             EXPECT_EQ(attributes.names(), std::vector<std::string>{"note"});
             EXPECT_EQ(attributes.value("note").toInt(), 7);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjDaGetReq>(p);
             EXPECT_EQ(m.obj_id(), 11u);
             EXPECT_FALSE(m.has_attr_name());
         }},
        {"removeDynamicAttribute", pc::USER_OBJ_DA_RM,
         [](Client& c) {
             auto f = c.removeDynamicAttribute(11, "note", nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer& s, fakes::Bytes const& p) {
             auto m = parsed<pu::ObjDaRemoveReq>(p);
             EXPECT_EQ(m.name(), "note");
             EXPECT_FALSE(m.has_date_from() || m.has_date_to());
             // After the removal the site keeps no attribute for object 11, so this row has to
             // stay after the get row.
             EXPECT_TRUE(s.site().attributes[11].empty());
         }},
        {"bindStream", pc::USER_STRM_BIND,
         [](Client& c) {
             BindingPair pair;
             pair.setDeviceId(12);
             // The binding type is converted from the int 3 and goes on the wire as an INT value.
             pair.setBindingType(static_cast<BindingType>(3));
             auto f = c.bindStream(11, {pair}, nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::StreamBindReq>(p);
             EXPECT_EQ(m.strm_id(), 11u);
             ASSERT_EQ(m.binding_size(), 1);
             EXPECT_EQ(m.binding(0).id(), 12u);
             EXPECT_EQ(m.binding(0).val().type(), pc::Val::INT);
             EXPECT_EQ(m.binding(0).val().int_val(), 3);
         }},
        {"getBindingStream", pc::USER_STRM_GET_BINDINGS,
         [](Client& c) {
             // The binding listed here is the one the bindStream row just created.
             auto f = c.getBindingStream(11, nullptr, nullptr);
             auto bindings = await(f);
             ASSERT_EQ(bindings.size(), 1u);
             EXPECT_EQ(bindings[0].deviceId(), 12);
             EXPECT_EQ(bindings[0].bindingType(), 3);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             EXPECT_EQ(parsed<pu::StreamGetBindingsReq>(p).strm_id(), 11u);
         }},
        {"unbindStream", pc::USER_STRM_UNBIND,
         [](Client& c) {
             auto f = c.unbindStream(11, 12, nullptr, nullptr);
             await(f);
         },
         [](FakeEsServer& s, fakes::Bytes const& p) {
             auto m = parsed<pu::StreamUnbindReq>(p);
             EXPECT_EQ(m.strm_id(), 11u);
             EXPECT_EQ(m.obj_id(), 12u);
             // The unbind takes the stream and the device id and removes the site's only binding
             // of stream 11.
             EXPECT_TRUE(s.site().bindings[11].empty());
         }},
        {"getStreamInfo", pc::USER_STRM_GET,
         [](Client& c) {
             auto f = c.getStreamInfo(10, 11, nullptr, nullptr);
             StreamInfo info = await(f);
             EXPECT_EQ(info.deviceId(), 10);
             EXPECT_EQ(info.streamId(), 11);
             EXPECT_EQ(info.token(), "token-11");
             EXPECT_EQ(info.peerAddr(), "127.0.0.1:18080");
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::StreamGetReq>(p);
             EXPECT_EQ(m.dev_id(), 10u);
             EXPECT_EQ(m.strm_id(), 11u);
         }},
        {"searchChunks", pc::USER_STRM_CHUNK_GET,
         [](Client& c) {
             // The second argument selects the search order. 1 sends END with the end time and
             // leaves the start time 0 unset. RequestFieldsAtTheEdges sends 0 for START, and
             // RequestsThatCannotStartFailOnTheCallingThread shows that 2 fails before sending.
             auto f = c.searchChunks(11, 1, 0, kT0 + 300000, nullptr, nullptr);
             auto chunks = await(f);
             ASSERT_EQ(chunks.size(), 1u);
             EXPECT_EQ(chunks[0].deviceId(), 10);  // the chunk's service
             EXPECT_EQ(chunks[0].streamId(), 11);
             EXPECT_EQ(chunks[0].startTime(), kT0);
             EXPECT_EQ(chunks[0].endTime(), kT0 + 300000);
             EXPECT_EQ(chunks[0].size(), 1048576);
         },
         [](FakeEsServer&, fakes::Bytes const& p) {
             auto m = parsed<pu::StreamChunkGetReq>(p);
             EXPECT_EQ(m.strm_id(), 11u);
             EXPECT_TRUE(m.has_search_by());
             EXPECT_EQ(m.search_by(), pu::StreamChunkGetReq::END);
             EXPECT_FALSE(m.has_start_time());
             EXPECT_EQ(m.end_time(), static_cast<std::uint64_t>(kT0 + 300000));
         }},
        {"signOut", pc::USER_SIGN_OUT,
         [](Client& c) {
             bool called = false;
             // signOut's result callback takes no arguments. called shows that it ran before the
             // future became ready.
             auto f = c.signOut([&] { called = true; }, nullptr);
             await(f);
             EXPECT_TRUE(called);
         },
         [](FakeEsServer&, fakes::Bytes const& p) { EXPECT_TRUE(p.empty()); }},
    };
    // Counting the requests before and after each call proves that every kind sends exactly one
    // message. ASSERT_NO_THROW stops the test at the first call that times out, because later rows
    // depend on it.
    for (auto const& kind : cases) {
        SCOPED_TRACE(kind.name);
        std::size_t const before = server.requests().size();
        ASSERT_NO_THROW(kind.call(client));
        // requests() is copied after the call, so back() is the request this row just made.
        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().msgType, kind.type);
        kind.request(server, requests.back().data);
    }
}

// Replies the sample site never gives, scripted byte for byte: how each kind reads them.
TEST_F(ClientTest, RepliesConvertToTheirResults)
{
    openAndSignIn();
    // An id of 0 leaves the wire id unset, which the first-id case below relies on. Every object
    // gets the same class.
    auto object = [](pu::Obj::Type type, std::uint64_t id, char const* name) {
        pu::Obj obj;
        obj.set_type(type);
        if (id != 0)
            obj.set_id(id);
        obj.set_cls("site.location");
        obj.set_name(name);
        return obj;
    };
    // The value comes from the fake server's parser, which takes a type name and the value as
    // text, as the site file writes them.
    auto idVal = [](std::uint64_t id, char const* type, char const* text) {
        pc::IdVal entry;
        entry.set_id(id);
        *entry.mutable_val() = fakes::parseValue(type, text);
        return entry;
    };

    {
        SCOPED_TRACE("getObject yields the first of two objects");
        pu::ObjGetResp reply;
        *reply.add_obj() = object(pu::Obj::LOC, 7, "first");
        *reply.add_obj() = object(pu::Obj::LOC, 9, "second");
        // The next USER_OBJ_GET is answered with this payload instead of the site's data.
        server.script(pc::USER_OBJ_GET, pc::USER_OBJ_GET, reply.SerializeAsString());
        auto f = client.getObject(9, nullptr, nullptr);
        // Asked for 9, the client still yields the first object of the reply, "first" with id 7.
        // The id in the reply is not matched against the one requested.
        EXPECT_EQ(await(f).name(), "first");
    }
    {
        SCOPED_TRACE("all objects: the first id is the first that is not 0");
        pu::ObjGetResp reply;
        *reply.add_obj() = object(pu::Obj::LOC, 0, "no id");
        *reply.add_obj() = object(pu::Obj::LOC, 7, "seven");
        *reply.add_obj() = object(pu::Obj::LOC, 9, "nine");
        server.script(pc::USER_OBJ_GET, pc::USER_OBJ_GET, reply.SerializeAsString());
        auto f = client.getObjects(nullptr, nullptr);
        auto result = await(f);
        EXPECT_EQ(std::get<0>(result).size(), 3u);
        // With the entries 0, 7 and 9, the first id skips the entry without an id and gives 7. An
        // empty reply gives no objects and a first id of 0.
        EXPECT_EQ(std::get<1>(result), 7);
        server.script(pc::USER_OBJ_GET, pc::USER_OBJ_GET, std::string());
        auto none = client.getObjects(nullptr, nullptr);
        result = await(none);
        EXPECT_TRUE(std::get<0>(result).empty());
        EXPECT_EQ(std::get<1>(result), 0);
    }
    {
        SCOPED_TRACE("signIn reads the id alone");
        pu::SignInResp reply;
        reply.set_id(0xfedcba9876543210ULL);  // the 64-bit pattern passes unchanged
        reply.set_locale("pt");
        server.script(pc::USER_SIGN_IN, pc::USER_SIGN_IN, reply.SerializeAsString());
        auto f = client.signIn("operator", "operator-secret", nullptr, nullptr);
        // The id goes out as a long long with the same bits, so its top bit makes it negative. No
        // range check rejects it.
        EXPECT_EQ(await(f), static_cast<long long>(0xfedcba9876543210ULL));
    }
    {
        SCOPED_TRACE("getSensorValue takes the first entry, whatever its id");
        pu::SensValGetResp reply;
        *reply.add_val() = idVal(99, "int", "4");
        *reply.add_val() = idVal(20, "int", "5");
        server.script(pc::USER_SENS_VAL_GET, pc::USER_SENS_VAL_GET, reply.SerializeAsString());
        auto f = client.getSensorValue(20, nullptr, nullptr);
        // The entry for 99 comes first, so its 4 is taken, even though sensor 20 was asked for.
        EXPECT_EQ(await(f)->toInt(), 4);
    }
    {
        SCOPED_TRACE("getActuatorValues keeps the reply's order");
        pu::ActrValGetResp reply;
        *reply.add_val() = idVal(31, "int", "1");
        *reply.add_val() = idVal(30, "string", "on");
        server.script(pc::USER_ACTR_VAL_GET, pc::USER_ACTR_VAL_GET, reply.SerializeAsString());
        auto f = client.getActuatorValues({30, 31}, nullptr, nullptr);
        auto values = await(f);
        ASSERT_EQ(values.size(), 2u);
        // The ids were asked for as 30, 31, but the values keep the reply's order, 31 then 30. The
        // string value and timestamp 0 show that no log time is attached.
        EXPECT_EQ(values[0].id(), 31);
        EXPECT_EQ(values[1].id(), 30);
        EXPECT_EQ(values[1].value().toString(), "on");
        EXPECT_EQ(values[1].timestamp(), 0);
    }
    {
        SCOPED_TRACE("getBindingStream leaves out bindings that are no int");
        pu::StreamGetBindingsResp reply;
        reply.set_strm_id(77);
        *reply.add_binding() = idVal(12, "int", "3");
        *reply.add_binding() = idVal(13, "string", "3");
        *reply.add_binding() = idVal(14, "int", "4");
        server.script(pc::USER_STRM_GET_BINDINGS, pc::USER_STRM_GET_BINDINGS, reply.SerializeAsString());
        auto f = client.getBindingStream(11, nullptr, nullptr);
        auto bindings = await(f);
        // The entry for 13 holds a string and is dropped, so only two of the three entries remain.
        ASSERT_EQ(bindings.size(), 2u);
        EXPECT_EQ(bindings[0].deviceId(), 12);
        EXPECT_EQ(bindings[0].bindingType(), 3);
        EXPECT_EQ(bindings[1].deviceId(), 14);
        // The int 4 of device 14 is expected to read back as DefaultBinding, while 3 keeps its
        // number.
        EXPECT_EQ(bindings[1].bindingType(), DefaultBinding);
    }
    {
        SCOPED_TRACE("getDynamicAttribute: a later entry of a name replaces an earlier one");
        pu::ObjDaGetResp reply;
        // Both entries carry the same name and date_from. The client is expected to keep one value
        // per name, the later one, 2.
        for (char const* text : {"1", "2"}) {
            auto* attribute = reply.add_dyn_attr();
            attribute->mutable_attr()->set_name("note");
            *attribute->mutable_attr()->mutable_val() = fakes::parseValue("int", text);
            attribute->set_date_from(5);
        }
        server.script(pc::USER_OBJ_DA_GET, pc::USER_OBJ_DA_GET, reply.SerializeAsString());
        auto f = client.getDynamicAttribute(11, "note", nullptr, nullptr);
        NameValueMap attributes = await(f);
        EXPECT_EQ(attributes.names(), std::vector<std::string>{"note"});
        EXPECT_EQ(attributes.value("note").toInt(), 2);
    }
    {
        SCOPED_TRACE("getEventInfo maps every wire field type");
        struct Mapping {
            pc::Val::Type wire;
            Value::Type type;
        };
        // Each known wire type has its own value type. LIST and MAP fall back to None, just like
        // NONE.
        Mapping const mappings[] = {
            {pc::Val::BOOL, Value::Bool},       {pc::Val::INT, Value::Int},     {pc::Val::FLOAT, Value::Float},
            {pc::Val::STR, Value::String},      {pc::Val::DATE, Value::Date},   {pc::Val::TIME, Value::Time},
            {pc::Val::DATE_TIME, Value::DateTime}, {pc::Val::PTIME, Value::Timestamp}, {pc::Val::ID, Value::Id},
            {pc::Val::DATA, Value::Data},       {pc::Val::NONE, Value::None},   {pc::Val::LIST, Value::None},
            {pc::Val::MAP, Value::None},
        };
        pu::EventInfoResp reply;
        auto* info = reply.add_info();
        info->set_cls("all.kinds");
        info->set_name("All kinds");
        for (auto const& mapping : mappings) {
            auto* field = info->add_fields();
            // The field's wire id is "f" followed by the type number, while every display name is
            // the same "Field". The check below shows that name() reads the wire id.
            field->set_id("f" + std::to_string(mapping.wire));
            field->set_name("Field");
            field->set_type(mapping.wire);
        }
        server.script(pc::USER_EVENT_INFO, pc::USER_EVENT_INFO, reply.SerializeAsString());
        auto f = client.getEventInfo(nullptr, nullptr);
        auto infos = await(f);
        ASSERT_EQ(infos.size(), 1u);
        ASSERT_EQ(infos[0].fields().size(), std::size(mappings));
        for (std::size_t i = 0; i < std::size(mappings); ++i) {
            EXPECT_EQ(infos[0].fields()[i].name(), "f" + std::to_string(mappings[i].wire));
            EXPECT_EQ(infos[0].fields()[i].type(), mappings[i].type) << "wire type " << mappings[i].wire;
        }
    }
    {
        SCOPED_TRACE("the sensor log: the id asked for and each entry's time");
        pu::SensValQueryResp reply;
        // The entries have no sensor id of their own. Their values are 1, 2 and 3, derived from
        // the times 100, 200 and 300.
        for (std::uint64_t time : {100u, 200u, 300u}) {
            auto* entry = reply.add_data();
            entry->set_time(time);
            *entry->mutable_val() = fakes::parseValue("int", std::to_string(time / 100));
        }
        server.script(pc::USER_SENS_VAL_QUERY, pc::USER_SENS_VAL_QUERY, reply.SerializeAsString());
        auto f = client.getSensorValues(5, 100, 200, nullptr, nullptr);
        auto values = await(f);
        // The window 100..200 keeps the entries at 100 and 200 and drops 300. Each keeps the id 5
        // from the request.
        ASSERT_EQ(values.size(), 2u);  // both ends included
        EXPECT_EQ(values[0].id(), 5);
        EXPECT_EQ(values[0].timestamp(), 100);
        EXPECT_EQ(values[1].value().toInt(), 2);
        EXPECT_EQ(lastRequest<pu::SensValQueryReq>(pc::USER_SENS_VAL_QUERY).id(), 5u);
    }
    {
        SCOPED_TRACE("error replies: any result word gives code 0, a payload without text does not parse");
        pc::ErrorMsg error;
        error.set_msg("Not yours");
        // The reply carries the result word NOT_ALLOWED, yet the client reports code 0 with the
        // server's text.
        server.script(pc::USER_STRM_GET, pc::ERROR_MSG, error.SerializeAsString(), pc::NOT_ALLOWED);
        auto denied = client.getStreamInfo(10, 11, nullptr, nullptr);
        HandlerError failure = failureOf(denied);
        EXPECT_EQ(failure.code(), 0);
        EXPECT_STREQ(failure.what(), "Not yours");
        // This error payload has no message text, so it fails to parse and the client reports code
        // 1.
        server.script(pc::USER_STRM_GET, pc::ERROR_MSG, std::string("\x10\x01", 2));  // no msg
        auto unreadable = client.getStreamInfo(10, 11, nullptr, nullptr);
        failure = failureOf(unreadable);
        EXPECT_EQ(failure.code(), 1);
        EXPECT_STREQ(failure.what(), "Unable to parse protocol message");
    }
    // Clearing restores the site's normal replies for the rest of the test.
    server.clearFailures();
}

// Requests at the edges of their arguments: what is set, left unset or sent without payload.
TEST_F(ClientTest, RequestFieldsAtTheEdges)
{
    openAndSignIn();

    Event past("door.request");
    // A negative time is left out of the request instead of being sent.
    past.setTimestamp(-5);
    past.setValue("b", IntValue(2));
    past.setValue("a", IntValue(1));
    auto sent = client.sendEvent(past, nullptr, nullptr);
    await(sent);
    auto event = lastRequest<pu::CtrlEventSendReq>(pc::USER_CTRL_EVENT_SEND);
    EXPECT_FALSE(event.event().data().has_time());
    // Without a destination the request carries 0.
    EXPECT_EQ(event.dest(), 0u);
    ASSERT_EQ(event.event().data().field_size(), 2);
    // "b" was set before "a", but the fields go out in name order.
    EXPECT_EQ(event.event().data().field(0).name(), "a");

    Event timed("door.request");
    timed.setTimestamp(kT0);
    auto sentTimed = client.sendEvent(timed, nullptr, nullptr);
    await(sentTimed);
    EXPECT_EQ(lastRequest<pu::CtrlEventSendReq>(pc::USER_CTRL_EVENT_SEND).event().data().time(),
              static_cast<std::uint64_t>(kT0));

    // The attribute must exist for the fake server to remove it; an empty name is still sent.
    auto created = client.createDynamicAttribute(11, "", StringValue("x"), nullptr, nullptr);
    // The empty name is created first, because the fake server only removes an attribute it holds.
    await(created);
    auto removed = client.removeDynamicAttribute(11, "", nullptr, nullptr);
    await(removed);
    auto remove = lastRequest<pu::ObjDaRemoveReq>(pc::USER_OBJ_DA_RM);
    // An empty name is still sent as a set field here, unlike getDynamicAttribute, where an empty
    // name leaves attr_name unset.
    EXPECT_TRUE(remove.has_name());
    EXPECT_EQ(remove.name(), "");

    auto byStart = client.searchChunks(11, 0, kT0, 0, nullptr, nullptr);
    // Searching by START from kT0 finds two chunks of stream 11, while the END search up to kT0 +
    // 300000 in the table found one.
    EXPECT_EQ(await(byStart).size(), 2u);
    auto search = lastRequest<pu::StreamChunkGetReq>(pc::USER_STRM_CHUNK_GET);
    EXPECT_TRUE(search.has_search_by());
    EXPECT_EQ(search.search_by(), pu::StreamChunkGetReq::START);
    EXPECT_EQ(search.start_time(), static_cast<std::uint64_t>(kT0));
    EXPECT_FALSE(search.has_end_time());

    // Empty lists go out as they are: without payload.
    auto noObjects = client.getObjects(std::vector<long long>{}, nullptr, nullptr);
    // With no payload, an empty id list is read the same way as a request for all objects, and
    // every object of the site comes back.
    EXPECT_EQ(await(noObjects).size(), fakes::Site::load(FAKE_ES_SAMPLE_SITE).objects.size());  // as for all objects
    EXPECT_TRUE(server.requests().back().data.empty());
    auto noValues = client.getSensorValues(std::vector<long long>{}, nullptr, nullptr);
    // An empty sensor list yields no values, even though the request has the same empty payload.
    EXPECT_TRUE(await(noValues).empty());
    EXPECT_EQ(server.requests().back().msgType, pc::USER_SENS_VAL_GET);
    EXPECT_TRUE(server.requests().back().data.empty());
    auto noBindings = client.bindStream(12, {}, nullptr, nullptr);
    await(noBindings);
    auto bind = lastRequest<pu::StreamBindReq>(pc::USER_STRM_BIND);
    // An empty binding list still sends the stream id, with no bindings.
    EXPECT_EQ(bind.strm_id(), 12u);
    EXPECT_EQ(bind.binding_size(), 0);

    // Ids keep their 64-bit pattern on the wire.
    auto negative = client.getEvents({-1}, nullptr, nullptr);
    await(negative);
    // -1 goes out as all 64 bits set, not as an error.
    EXPECT_EQ(lastRequest<pu::EventGetReq>(pc::USER_EVENT_GET).id(0), 0xffffffffffffffffULL);
}

TEST_F(ClientTest, OverloadsFillInTheWindowLocaleAndQuery)
{
    openAndSignIn();

    // A braced id list asks for that event, never for a period.
    auto byId = client.getEvents({500}, nullptr, nullptr);
    // The braced list must select the id-list overload. A single integer without braces, as on the
    // next request, asks for a period.
    ASSERT_EQ(await(byId).size(), 1u);
    EXPECT_EQ(server.requests().back().msgType, pc::USER_EVENT_GET);

    // Taking the current time before and after the call brackets the end of the window the client
    // fills in, since the end is read from the clock during the call.
    long long const before = TimestampValue::current();
    auto recent = client.getEvents(3600000, nullptr, nullptr);
    await(recent);
    long long const after = TimestampValue::current();
    auto query = lastRequest<pu::EventQueryReq>(pc::USER_EVENT_QUERY);
    EXPECT_FALSE(query.has_expr());
    EXPECT_GE(static_cast<long long>(query.to()), before);
    EXPECT_LE(static_cast<long long>(query.to()), after);
    // The start of the window is the end minus the asked length: 3600000 before the end, one hour.
    EXPECT_EQ(static_cast<long long>(query.to() - query.from()), 3600000);

    auto window = client.getEvents(kT0, 0, nullptr, nullptr);
    await(window);
    query = lastRequest<pu::EventQueryReq>(pc::USER_EVENT_QUERY);
    // An end of 0 given explicitly is still sent as a set field with value 0.
    EXPECT_TRUE(query.has_to());
    EXPECT_EQ(query.to(), 0u);

    EventQuery filter("cls = 'door.open'");
    auto filtered = client.getEvents(filter, 60000LL, nullptr, nullptr);
    await(filtered);
    query = lastRequest<pu::EventQueryReq>(pc::USER_EVENT_QUERY);
    EXPECT_TRUE(query.has_expr());
    // The overload with a query and a length sends both the expression and a window 60000 long.
    EXPECT_EQ(query.to() - query.from(), 60000u);

    auto localized = client.getEventInfo("pt", nullptr, nullptr);
    await(localized);
    EXPECT_EQ(lastRequest<pu::EventInfoReq>(pc::USER_EVENT_INFO).locale(), "pt");

    // The sensor log is asked for by id alone; the window applies to the answer: the last hour
    // holds none of the sample site's logged values.
    auto lastHour = client.getSensorValues(20, 3600000LL, nullptr, nullptr);
    EXPECT_TRUE(await(lastHour).empty());
    // The sensor-log request is the same nine bytes as the one in the table, so the window is
    // never sent.
    EXPECT_EQ(server.requests().back().data.size(), 9u);
    auto everything = client.getSensorValues(20, 0, TimestampValue::current(), nullptr, nullptr);
    // The window from 0 to now holds all three logged values of sensor 20.
    EXPECT_EQ(await(everything).size(), 3u);
}

TEST_F(ClientTest, ResultCallbackRunsOnTheIoThreadBeforeTheFuture)
{
    openAndSignIn();
    // Each callback waits until the test holds the request's future, then looks at it: still
    // pending while the callback runs, both for a result and for an error.
    for (bool const fails : {false, true}) {
        SCOPED_TRACE(fails ? "error" : "result");
        if (fails)
            server.fail(pc::USER_SENS_VAL_GET, FakeEsServer::Failure::ErrorReply);
        Recorder calls;
        // The callbacks may run before getSensorValue returns. They block on this promise until
        // the test has published the future, and only then check whether it is still pending.
        std::promise<std::shared_future<ValuePtr>> held;
        auto heldFuture = held.get_future().share();
        auto look = [&](char const* what) {
            auto const future = heldFuture.get();
            // A wait of zero seconds only polls the future's state. It never blocks the I/O
            // thread.
            bool const pending = future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
            calls.add(std::string(what) + (pending ? " before the future" : " after the future"));
        };
        auto future = client.getSensorValue(
            20, [&](ValuePtr) { look("result"); }, [&](HandlerError const&) { look("error"); });
        auto shared = future.share();
        held.set_value(shared);
        ASSERT_EQ(shared.wait_for(kWait), std::future_status::ready);
        std::string const expected = fails ? "error before the future" : "result before the future";
        EXPECT_EQ(calls.names(), std::vector<std::string>{expected});
        // The callback ran on a thread other than the test's own.
        EXPECT_NE(calls.threadOf(expected), std::this_thread::get_id());
        // The error failure is cleared after each pass, so it never outlives the pass that set it.
        server.clearFailures();
    }
}

TEST_F(ClientTest, NotificationsReachTheirCallbacksInOrderOnTheIoThread)
{
    openAndSignIn();
    // The sign-out reply's callback runs on the I/O thread. Its thread id is the reference that
    // every notification below is compared against.
    Recorder io;
    auto probe = client.signOut([&] { io.add("reply"); }, nullptr);
    await(probe);

    pc::EventData opened;
    opened.set_id(900);
    opened.set_cls("door.open");
    opened.set_time(kT0);
    auto* field = opened.add_field();
    field->set_name("forced");
    *field->mutable_val() = fakes::parseValue("bool", "true");
    pc::EventData request;  // no id and no time
    request.set_cls("door.request");

    // Three ids are pushed but produce a single "objects" line, because the callback receives no
    // ids.
    server.pushObjectsChanged({1, 2, 3});
    pu::SensValChgMsg three;
    // One message with three entries for sensor 20 must give three calls, in the order of the
    // entries.
    for (int i = 0; i < 3; ++i) {
        auto* entry = three.add_val();
        entry->set_id(20);
        *entry->mutable_val() = fakes::parseValue("int", std::to_string(i));
    }
    server.pushRaw(pc::USER_SENS_VAL_CHG, three.SerializeAsString());
    server.pushRaw(pc::USER_SENS_VAL_CHG, pu::SensValChgMsg().SerializeAsString());  // no entries: no call
    // Changing the value on the server causes an actuator push.
    server.setActuatorValue(30, fakes::parseValue("bool", "false"));
    server.pushSignalEvent(opened, 20);
    // The expected line shows 10 as the source and the unset id and time as 0.
    server.pushControlEvent(request, 10, 4242);

    // Notifications arrive in order, so once the last pushed one is recorded, all earlier ones are
    // recorded too.
    ASSERT_TRUE(pushes.waitFor("control door.request id 0 src 10 time 0"));
    EXPECT_EQ(pushes.names(), (std::vector<std::string>{
                                  "objects",
                                  "sensor 20 0",
                                  "sensor 20 1",
                                  "sensor 20 2",
                                  "actuator 30 false",
                                  "signal door.open id 900 src 20 time 1700000000000 forced=true",
                                  "control door.request id 0 src 10 time 0",
                              }));
    for (auto const& push : pushes.events())
        EXPECT_EQ(push.thread, io.threadOf("reply")) << push.what;

    // The control event is not acknowledged: a later round trip finds no acknowledgement.
    auto after = client.getActuatorValue(30, nullptr, nullptr);
    await(after);
    EXPECT_EQ(server.requestCount(pc::USER_CTRL_EVENT_ACK), 0u);
    // The round trip before these checks gives any acknowledgement time to reach the server first.
    EXPECT_TRUE(server.peer().posts().empty());
}

TEST_F(ClientTest, MalformedPushIsLoggedAndSkipped)
{
    openAndSignIn();
    // The payload cannot be parsed. It must produce no call and a log line.
    server.pushRaw(pc::USER_SENS_VAL_CHG, std::string("\xff\xff\xff", 3));
    pu::SensValChgMsg missing;  // an entry without its required value
    missing.add_val()->set_id(20);
    // The partial serializer is needed because the entry lacks its required value. The normal
    // serializer would refuse it.
    server.pushRaw(pc::USER_SENS_VAL_CHG, missing.SerializePartialAsString());
    server.setSensorValue(20, fakes::parseValue("bool", "true"));
    // The valid push comes last. Waiting for it shows that the two bad pushes before it were
    // dropped and that the session kept working.
    ASSERT_TRUE(pushes.waitFor("sensor 20 true"));
    EXPECT_EQ(pushes.names(), std::vector<std::string>{"sensor 20 true"});
    EXPECT_TRUE(log->waitFor("Unable to parse protocol message"));
}

TEST_F(ClientTest, PushedValueOfAnUnknownKindArrivesAsNone)
{
    openAndSignIn();
    // A newer server may send a value kind this version does not know (11 here): the reading
    // still arrives, as the none value, and the readings beside it are untouched.
    pu::SensValChgMsg readings;
    auto* unknown = readings.add_val();
    unknown->set_id(20);
    // The value type is written only as an unknown field, so the client sees a value kind it has
    // no case for.
    unknown->mutable_val()->mutable_unknown_fields()->AddVarint(pc::Val::kTypeFieldNumber, 11);
    auto* known = readings.add_val();
    known->set_id(21);
    *known->mutable_val() = fakes::parseValue("int", "7");
    // Partial serialization is needed because the value has no known fields set.
    server.pushRaw(pc::USER_SENS_VAL_CHG, readings.SerializePartialAsString());
    ASSERT_TRUE(pushes.waitFor("sensor 21 7"));
    EXPECT_EQ(pushes.names(), (std::vector<std::string>{"sensor 20 ", "sensor 21 7"}));
}

TEST_F(ClientTest, ClientWithoutCallbacksTakesEveryPush)
{
    // The connection is opened without signing in. The pushes below still reach the client.
    connection = Connection(settings(), ConnectionCallbacks(), context);
    ClientCallbacks onlySensors;
    onlySensors.onSensorChanged([this](long long id, ValuePtr) { pushes.add("sensor " + std::to_string(id)); });
    // A client without callbacks shares the connection with one that records only sensor changes.
    // Neither may fail on the pushes it has no callback for.
    Client quiet(connection);
    client = Client(onlySensors, connection);
    auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
    await(opened);
    server.pushObjectsChanged({1});
    server.setActuatorValue(30, fakes::parseValue("bool", "true"));
    pc::EventData event;
    event.set_cls("door.open");
    server.pushSignalEvent(event, 1);
    server.setSensorValue(20, fakes::parseValue("bool", "true"));
    // The sensor push comes last, so once it is recorded, the objects, actuator and signal pushes
    // before it have gone through without a call.
    ASSERT_TRUE(pushes.waitFor("sensor 20"));
    EXPECT_EQ(pushes.names(), std::vector<std::string>{"sensor 20"});
}

TEST_F(ClientTest, ServerErrorsAndUnreadableRepliesFailTheRequest)
{
    openAndSignIn();
    struct Case {
        char const* name;
        FakeEsServer::Failure failure;
        int code;
        char const* text;
    };
    // Codes by cause: 0 for the server's error reply, even without text; 1 for a reply that does
    // not parse, including a reply of another type; 7 for a rejection.
    Case const cases[] = {
        {"error reply", FakeEsServer::Failure::ErrorReply, 0, "Door is busy"},
        {"error reply without text", FakeEsServer::Failure::EmptyError, 0, ""},
        {"garbage", FakeEsServer::Failure::Garbage, 1, "Unable to parse protocol message"},
        {"reply of another type", FakeEsServer::Failure::WrongType, 1, "Unable to parse protocol message"},
        {"rejected", FakeEsServer::Failure::Reject, 7, "Request has been rejected by the server"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass replaces the failure for this type, and the text is used by the error reply.
        server.fail(pc::USER_SENS_VAL_GET, c.failure, "Door is busy");
        Recorder calls;
        auto future = client.getSensorValue(
            20, [&](ValuePtr) { calls.add("result"); },
            [&](HandlerError const& error) { calls.add("error " + std::to_string(error.code()) + " " + error.what()); });
        HandlerError const error = failureOf(future);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(calls.names(), std::vector<std::string>{"error " + std::to_string(c.code) + " " + c.text});
        // The error callback runs once, with the same code and text as the future, on the I/O
        // thread.
        EXPECT_NE(calls.threadOf(calls.names().front()), std::this_thread::get_id());
    }
    server.clearFailures();

    // Rejection of every type, lifted for one.
    server.fail(FakeEsServer::kAllTypes, FakeEsServer::Failure::Reject);
    // A failure set for one type takes precedence over the one set for all types, so only the
    // actuator read succeeds.
    server.fail(pc::USER_ACTR_VAL_GET, FakeEsServer::Failure::None);
    auto rejected = client.getSensorValue(20, nullptr, nullptr);
    EXPECT_EQ(failureOf(rejected).code(), 7);
    auto allowed = client.getActuatorValue(30, nullptr, nullptr);
    EXPECT_NO_THROW(await(allowed));
    server.clearFailures();

    // An empty reply: a single get means "not found", a reply without required fields does not
    // parse, a request without result succeeds.
    server.fail(FakeEsServer::kAllTypes, FakeEsServer::Failure::Empty);
    // A single get on an empty reply gives code 9 with a text naming the kind that was not found.
    auto object = client.getObject(20, nullptr, nullptr);
    HandlerError error = failureOf(object);
    EXPECT_EQ(error.code(), 9);
    EXPECT_STREQ(error.what(), "Requested object is not found");
    auto event = client.getEvent(500, nullptr, nullptr);
    EXPECT_STREQ(failureOf(event).what(), "Requested event is not found");
    auto sensor = client.getSensorValue(20, nullptr, nullptr);
    EXPECT_STREQ(failureOf(sensor).what(), "Requested sensor is not found");
    auto actuator = client.getActuatorValue(30, nullptr, nullptr);
    EXPECT_STREQ(failureOf(actuator).what(), "Requested actuator is not found");
    auto signIn = client.signIn("operator", "operator-secret", nullptr, nullptr);
    error = failureOf(signIn);
    // An empty sign-in or stream reply lacks required fields and fails to parse, unlike the single
    // gets above.
    EXPECT_EQ(error.code(), 1);
    EXPECT_STREQ(error.what(), "Unable to parse protocol message");
    auto info = client.getStreamInfo(10, 11, nullptr, nullptr);
    EXPECT_EQ(failureOf(info).code(), 1);
    auto set = client.setActuatorValue(30, BoolValue(true), nullptr, nullptr);
    // A request without a result succeeds on an empty reply, and a list request by ids yields an
    // empty list.
    EXPECT_NO_THROW(await(set));
    auto events = client.getEvents({1, 2}, nullptr, nullptr);
    EXPECT_TRUE(await(events).empty());
    server.clearFailures();

    // A wrong password is the server's error reply.
    auto wrong = client.signIn("operator", "guess", nullptr, nullptr);
    // No failure is scripted: the site itself answers a wrong password with an error reply.
    error = failureOf(wrong);
    EXPECT_EQ(error.code(), 0);
    EXPECT_STREQ(error.what(), "Invalid user name or password");
}

TEST_F(ClientTest, UnansweredRequestTimesOut)
{
    // Nothing else is asked on this connection, so the short time-out cannot hit another request.
    open(settings().setRequestTimeout(300));
    // Silence leaves the request unanswered, so only the 300 set on the connection can end it.
    server.fail(pc::USER_OBJ_GET, FakeEsServer::Failure::Silence);
    auto future = client.getObject(20, nullptr, nullptr);
    HandlerError const error = failureOf(future);
    // A timed-out request fails with code 2.
    EXPECT_EQ(error.code(), 2);
    EXPECT_STREQ(error.what(), "Operation has timed out");
}

TEST_F(ClientTest, LostConnectionAbortsTheRequest)
{
    for (auto failure : {FakeEsServer::Failure::Drop, FakeEsServer::Failure::Bye}) {
        SCOPED_TRACE(failure == FakeEsServer::Failure::Drop ? "dropped socket" : "BYE");
        // Each pass opens and signs in again. The new connection and client replace the previous
        // ones, which were closed at the end of the last pass.
        openAndSignIn();
        server.fail(pc::USER_OBJ_GET, failure);
        Recorder calls;
        auto future = client.getObjects(
            [&](std::vector<Object> const&, long long) { calls.add("result"); },
            [&](HandlerError const& error) { calls.add("error " + std::to_string(error.code())); });
        HandlerError const error = failureOf(future);
        // Whether the socket drops or the server says BYE, the pending request fails with code 6,
        // and its error callback runs exactly once.
        EXPECT_EQ(error.code(), 6);
        EXPECT_STREQ(error.what(), "Operation has been aborted");
        EXPECT_EQ(calls.names(), std::vector<std::string>{"error 6"});
        server.clearFailures();
        // The connection is closed before the next pass replaces it.
        auto closed = connection.close(nullptr);
        await(closed);
    }
}

TEST_F(ClientTest, RequestsThatCannotStartFailOnTheCallingThread)
{
    struct Outcome {
        std::thread::id thread;
        int code = -1;
        std::string text;
        std::exception_ptr cause;
    };
    // start receives the error callback and returns the future. If the callback never ran,
    // outcome.thread stays default and the first check fails.
    auto run = [](auto&& start) {
        Outcome outcome;
        auto future = start([&](HandlerError const& error) {
            outcome.thread = std::this_thread::get_id();
            outcome.code = error.code();
            outcome.text = error.what();
            outcome.cause = error.cause();
        });
        // Reported before the call returned, and the future is already failed.
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
        // The future is already failed when the call returns, so a zero wait finds it ready.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(failureOf(future).code(), outcome.code);
        return outcome;
    };

    // A client cannot be built on an empty connection.
    try {
        // Building the client on an empty connection throws at once, instead of returning a client
        // with failing requests.
        Client{Connection()};
        ADD_FAILURE() << "a client on an empty connection";
    } catch (HandlerError const& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Connection is not initialized");
    }

    // An empty client.
    Outcome outcome = run([](auto onError) { return Client().getObject(20, nullptr, onError); });
    // A default-built client fails every request with code 4, on the calling thread.
    EXPECT_EQ(outcome.code, 4);
    EXPECT_EQ(outcome.text, "Connection is not initialized");

    // A connection that is not open: the transport refuses the request.
    connection = Connection(settings(), ConnectionCallbacks(), context);
    // The connection exists but was never opened, so the transport refuses to send.
    client = Client(recordingCallbacks(), connection);
    outcome = run([this](auto onError) { return client.signOut(nullptr, onError); });
    EXPECT_EQ(outcome.code, 10);
    EXPECT_EQ(outcome.text, "Connection error");
    // The failure keeps the transport's ConnectionError as its cause, which is rethrown below to
    // read its text.
    ASSERT_TRUE(outcome.cause);
    try {
        std::rethrow_exception(outcome.cause);
    } catch (ConnectionError const& cause) {
        EXPECT_STREQ(cause.what(), "Unable to send request message");
    } catch (...) {
        ADD_FAILURE() << "the cause is no ConnectionError";
    }

    auto opened = connection.open("127.0.0.1", server.port(), nullptr, nullptr);
    await(opened);

    // A search order the request message cannot carry.
    outcome = run([this](auto onError) { return client.searchChunks(11, 2, 0, 0, nullptr, onError); });
    // Order 2 fits no search mode of the request message. It fails with code 3, and nothing is
    // sent.
    EXPECT_EQ(outcome.code, 3);
    // A query parameter without value.
    EventQuery unbound("src = @door");
    outcome = run([&](auto onError) { return client.getEvents(unbound, 0, 1, nullptr, onError); });
    // An unbound parameter fails while the query is built, as a System error with code 1.
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.text, "System error");
    // None of the refused requests reached the server, including the earlier sign-out.
    EXPECT_EQ(server.requests().size(), 0u);

    // The connection is gone while the client lives on (a transport callback running at that
    // moment may hold it a little longer).
    std::weak_ptr<ConnectionImpl> gone = connection.impl();
    connection = Connection();
    auto const deadline = std::chrono::steady_clock::now() + kWait;
    while (!gone.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gone.expired());
    outcome = run([this](auto onError) { return client.getObject(20, nullptr, onError); });
    // A client whose connection is gone fails like a client that never had one, with code 4.
    EXPECT_EQ(outcome.code, 4);
    EXPECT_EQ(outcome.text, "Connection is not initialized");
}

TEST_F(ClientTest, ResultCallbackThatThrowsFailsTheRequest)
{
    openAndSignIn();
    Recorder calls;
    auto onError = [&](HandlerError const& error) { calls.add(std::to_string(error.code()) + " " + error.what()); };

    // An exception of any other type from the result callback becomes a System error with code 1.
    auto plain = client.getSensorValue(20, [](ValuePtr) { throw std::runtime_error("broken receiver"); }, onError);
    HandlerError error = failureOf(plain);
    EXPECT_EQ(error.code(), 1);
    EXPECT_STREQ(error.what(), "System error");

    auto own = client.getSensorValue(20, [](ValuePtr) { throw HandlerError(42, "Receiver says no", nullptr); },
                                     onError);
    error = failureOf(own);
    // A HandlerError thrown by the callback passes through with its own code and text. The error
    // callback also receives each failure.
    EXPECT_EQ(error.code(), 42);
    EXPECT_EQ(calls.names(), (std::vector<std::string>{"1 System error", "42 Receiver says no"}));

    // The session goes on.
    auto next = client.getSensorValue(20, nullptr, nullptr);
    // A throwing callback does not break the connection.
    EXPECT_NO_THROW(await(next));
}

TEST_F(ClientTest, WholeSession)
{
    Recorder session;
    // Only the new state is recorded; the previous one is ignored.
    connection = Connection(settings(),
                            ConnectionCallbacks().onStateChanged([&](Connection::State now, Connection::State) {
                                session.add(std::string("state ") + stateName(now));
                            }),
                            context);
    client = Client(recordingCallbacks(), connection);
    auto opened = connection.open("127.0.0.1", server.port(), [&] { session.add("opened"); }, nullptr);
    await(opened);

    auto signedIn = client.signIn("operator", "operator-secret", [&](long long id) {
        session.add("signed in " + std::to_string(id));
    }, nullptr);
    await(signedIn);

    // The object tree, then the values of its sensors and actuators.
    auto tree = client.getObjects(nullptr, nullptr);
    // Only the object list is used here; the first id is discarded.
    auto objects = std::get<0>(await(tree));
    std::vector<long long> sensors, actuators;
    for (auto const& object : objects) {
        if (object.isSensor())
            sensors.push_back(object.id());
        if (object.isActuator())
            actuators.push_back(object.id());
    }
    // The ids appear in the tree's order, as getObjects returns them.
    ASSERT_EQ(sensors, (std::vector<long long>{20, 71, 72, 82}));
    ASSERT_EQ(actuators, (std::vector<long long>{30, 73, 83}));
    auto sensorValues = client.getSensorValues(sensors, nullptr, nullptr);
    // Entry 0 is sensor 20, false, and actuator 30, true, matching the first id of each list.
    EXPECT_FALSE(await(sensorValues)[0].value().toBool());
    auto actuatorValues = client.getActuatorValues(actuators, nullptr, nullptr);
    EXPECT_TRUE(await(actuatorValues)[0].value().toBool());

    // Open the door: a control event to the gateway and the lock switched off.
    Event open("door.open");
    open.setDestination(10);
    open.setValue("door", IdValue(20));
    auto sent = client.sendEvent(open, nullptr, nullptr);
    // The id given to the sent event is used to read the stored event back, which kept the
    // destination 10.
    long long const eventId = await(sent);
    auto unlock = client.setActuatorValue(30, BoolValue(false), nullptr, nullptr);
    await(unlock);
    auto stored = client.getEvent(eventId, nullptr, nullptr);
    EXPECT_EQ(await(stored).destination(), 10);

    // The server reports the door opening.
    server.setSensorValue(20, fakes::parseValue("bool", "true"));
    // The pushed event carries the sent event's id, without a time, so it prints as time 0.
    pc::EventData opening;
    opening.set_id(static_cast<std::uint64_t>(eventId));
    opening.set_cls("door.open");
    server.pushSignalEvent(opening, 20);
    // Pushes arrive in order, so once the signal is recorded, the actuator and sensor pushes sent
    // before it are recorded too. Each must appear exactly once.
    ASSERT_TRUE(pushes.waitFor("signal door.open id " + std::to_string(eventId) + " src 20 time 0"));
    EXPECT_EQ(pushes.count("actuator 30 false"), 1);
    EXPECT_EQ(pushes.count("sensor 20 true"), 1);

    auto signedOut = client.signOut([&] { session.add("signed out"); }, nullptr);
    await(signedOut);
    auto closed = connection.close([&] { session.add("closed"); });
    await(closed);
    // The open callback runs after the state reaches Open. The close callback runs after the state
    // reaches Closed.
    EXPECT_EQ(session.names(), (std::vector<std::string>{"state Opening", "state Open", "opened", "signed in 2",
                                                         "signed out", "state Closing", "state Closed", "closed"}));
}

} // namespace

// The fake event server's site file, which program tests and people edit by hand.
namespace {

TEST(FakeEventServerSite, SampleSiteHoldsTheTreeAndItsValues)
{
    fakes::Site site = fakes::Site::load(FAKE_ES_SAMPLE_SITE);
    // The sample site holds 41 objects, with the gateway 10 having four children and its first
    // setting named "host".
    ASSERT_EQ(site.objects.size(), 41u);
    pu::Obj const* gateway = site.object(10);
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->type(), pu::Obj::DEV);
    EXPECT_EQ(gateway->child_size(), 4);
    EXPECT_EQ(gateway->conf(0).name(), "host");
    EXPECT_TRUE(site.isSensor(20));
    EXPECT_TRUE(site.isActuator(30));
    EXPECT_EQ(fakes::valueText(site.values.at(30)), "bool true");
    // Sensor 20 has three logged values, which the log queries above rely on.
    EXPECT_EQ(site.log.at(20).size(), 3u);
    EXPECT_EQ(site.eventClasses.size(), 2u);
    EXPECT_EQ(site.events.at(0).field_size(), 2);
    // The warehouse gateway carries more cameras than a gateway may show at once.
    pu::Obj const* warehouse = site.object(50);
    ASSERT_NE(warehouse, nullptr);
    // Gateway 50 has 24 children, the cameras, with "front cam 1" as object 51.
    EXPECT_EQ(warehouse->child_size(), 24);
    EXPECT_EQ(site.object(51)->name(), "front cam 1");
}

TEST(FakeEventServerSite, FaultyLinesAreNamed)
{
    // Each text is a whole site file. The error must name the line of the fault and the fault
    // itself.
    struct Case {
        char const* text;
        char const* error;
    };
    Case const cases[] = {
        {"bogus 1", "line 1: unknown keyword \"bogus\""},
        {"sensor 20 10 door.sensor DS Front door", "line 1: the parent must come before its children"},
        {"location 1 0 site A\nlocation 1 0 site B", "line 2: duplicate object id"},
        {"location x 0 site A", "line 1: invalid id \"x\""},
        {"location 1 0 site A\nvalue 1 bool true", "line 2: value of an object that is no sensor or actuator"},
        {"location 1 0 site A\nsensor 2 1 s S Door\nvalue 2 bool maybe", "line 3: \"maybe\" is no bool value"},
        {"event 1 2 3 door.open door", "line 1: event field \"door\" is not NAME=TYPE:VALUE"},
        {"chunk 11 10 5", "line 1: missing end"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing reads the site text from a stream, so each case can be given as an in-memory
        // string.
        std::istringstream in(c.text);
        try {
            fakes::Site::parse(in);
            // Only a runtime_error is caught. A parse that throws another type fails the test
            // through gtest.
            ADD_FAILURE() << "accepted";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

} // namespace
