// A fake event server for tests and for trying the program by hand: the scripted event-server
// peer (es_peer) answering every request of the user interface from a small site held in
// memory, pushing value changes and events on command, and playing failures.
//
// The site is read from a text file (see sample-site.txt for the format). No Qt.
//
// In-process use links the generated message classes statically: link it only into programs
// that use libtorvi's objects (torvi_objects), never beside the shared libtorvi, or run the
// fake-event-server program instead.
#ifndef SELVANO_TESTS_SUPPORT_FAKE_ES_SERVER_H
#define SELVANO_TESTS_SUPPORT_FAKE_ES_SERVER_H

#include "es_peer.h"

#include "common.pb.h"
#include "userapi/event.pb.h"
#include "userapi/object.pb.h"
#include "userapi/sensor.pb.h"
#include "userapi/stream.pb.h"

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

namespace pc = dravik::proto::common;
namespace pu = dravik::proto::userapi;

// What the server knows: users, objects, current and logged values, stored events, event
// classes, recorded stream chunks, bindings and dynamic attributes.
struct Site {
    struct User {
        std::uint64_t id = 0;
        std::string name;
        std::string password;
    };
    std::vector<User> users;
    std::vector<pu::Obj> objects;                                        // in file order
    std::map<std::uint64_t, pc::Val> values;                             // sensors and actuators
    std::map<std::uint64_t, std::vector<pu::SensValQueryResp::Data>> log;  // sensor logs
    std::vector<pu::EventData> events;
    std::vector<pu::EventInfoResp::Info> eventClasses;
    std::vector<pu::StreamChunk> chunks;
    std::map<std::uint64_t, std::vector<pc::IdVal>> bindings;            // by stream id
    std::map<std::uint64_t, std::map<std::string, pu::ObjDa>> attributes;  // by object id, then name

    // Reads the text format; throws std::runtime_error naming the line of the first fault.
    static Site parse(std::istream& in);
    static Site load(const std::string& path);

    pu::Obj* object(std::uint64_t id);
    bool isSensor(std::uint64_t id) const;
    bool isActuator(std::uint64_t id) const;
};

// A value from its type name (bool, int, float, string, id, time) and text; throws
// std::runtime_error when the text is no value of that type.
pc::Val parseValue(const std::string& type, const std::string& text);
// "time" for a timestamp; the reverse of parseValue.
std::string valueText(const pc::Val& value);
// Adds a field given as NAME=TYPE:VALUE; throws std::runtime_error for any other text.
void addEventField(pc::EventData& event, const std::string& text);

class FakeEsServer {
public:
    // How requests of a type are answered instead of normally.
    enum class Failure {
        None,        // answered from the site
        ErrorReply,  // ERROR_MSG with the failure's text
        Reject,      // the message is refused in its acknowledgement
        Silence,     // acknowledged, never answered
        Drop,        // the connection is closed instead of answering
        Bye,         // the server says BYE instead of answering
        Garbage,     // a reply of the request's type whose payload does not parse
        WrongType,   // a reply of another message type
        Empty,       // a reply of the request's type without payload
        EmptyError,  // ERROR_MSG without payload
    };
    static constexpr int kAllTypes = 0;

    // Listens on 127.0.0.1, on an ephemeral port when port is 0.
    explicit FakeEsServer(Site site = Site(), std::uint16_t port = 0);
    ~FakeEsServer();
    FakeEsServer(const FakeEsServer&) = delete;
    FakeEsServer& operator=(const FakeEsServer&) = delete;

    std::uint16_t port() const { return peer_.port(); }
    fakes::EsServer& peer() { return peer_; }

    // Failures for requests of a message type, or of every type (kAllTypes).
    void fail(int msgType, Failure failure, const std::string& text = "Scripted failure");
    // Answers requests of a type with exactly this reply (type, result word and payload) instead
    // of the site's answer; ahead of any failure of that type.
    void script(int msgType, int replyType, const std::string& payload, std::int32_t result = 0);
    // Ends the failures and the scripted replies.
    void clearFailures();

    // Changes a value and pushes the change (a sensor change is also logged at `time`, or now).
    void setSensorValue(std::uint64_t id, const pc::Val& value, std::uint64_t time = 0);
    void setActuatorValue(std::uint64_t id, const pc::Val& value);
    // Pushes a signal or control event from `src`.
    void pushSignalEvent(const pc::EventData& event, std::uint64_t src);
    void pushControlEvent(const pc::EventData& event, std::uint64_t src, std::uint32_t token);
    void pushObjectsChanged(const std::vector<std::uint64_t>& ids);
    // Pushes any payload under any message type (for malformed pushes).
    void pushRaw(int msgType, const std::string& payload);
    void bye(std::uint32_t reason = 0);
    void dropConnections();

    // What the clients sent to the site, one line per control event or actuator setting, in
    // order: "event DEST CLASS NAME=TYPE:VALUE ..." (fields in wire order) and
    // "actuator ID TYPE VALUE"; ids as signed numbers.
    std::vector<std::string> sent() const;

    // The requests received so far, in order.
    std::vector<fakes::EsServer::Request> requests() const { return peer_.requests(); }
    bool waitRequests(std::size_t n, int timeoutMs = 20000) { return peer_.waitRequests(n, timeoutMs); }
    // The payload of the last request of the type parsed into `message`; false when there is
    // none or it does not parse.
    bool lastRequest(int msgType, google::protobuf::MessageLite& message) const;
    // How many requests of the type arrived.
    std::size_t requestCount(int msgType) const;

    // A copy of the site as it is now.
    Site site() const;

private:
    bool handle(const fakes::EsServer::Request& request, fakes::EsServer::Reply& reply);
    bool answer(const fakes::EsServer::Request& request, fakes::EsServer::Reply& reply);
    Failure failureFor(int msgType, std::string& text) const;
    void updateAckStatuses();

    mutable std::mutex mutex_;
    Site site_;
    std::map<int, std::pair<Failure, std::string>> failures_;
    std::map<int, fakes::EsServer::Reply> scripted_;
    std::set<int> ackTypes_;  // types other than the schema's that a failure was set for
    std::set<std::uint64_t> signedIn_;  // connections (by the peer's number) with a signed-in user
    std::uint64_t nextEventId_ = 1;
    fakes::EsServer peer_;
};

std::string serialize(const google::protobuf::MessageLite& message);

}  // namespace fakes

#endif  // SELVANO_TESTS_SUPPORT_FAKE_ES_SERVER_H
