// The client: its dispatch of the server's notifications to the caller's callbacks, and the public
// Client functions, which run each request on the client's implementation. The request kinds, each
// with its task and the function that starts it, are in objectrequests.cpp (the session, objects and
// their dynamic attributes), eventrequests.cpp, valuerequests.cpp (sensors and actuators) and
// streamrequests.cpp.
#include "clientimpl.h"

#include "conversions.h"
#include "errortable.h"
#include "eventqueryimpl.h"
#include "handlertask.h"

#include <dravik/es/connection.h>
#include <dravik/es/eventquery.h>

#include "common.pb.h"
#include "userapi/event.pb.h"
#include "userapi/object.pb.h"
#include "userapi/sensor.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

namespace {

// An event as the push messages carry it.
Event makePushedEvent(pc::EventIn const& in)
{
    // Id, class name, time and fields come from the inner event data, while the source comes from
    // the outer message; the numeric wire fields are cast to long long to fit the Event setters.
    pc::EventData const& data = in.data();
    Event event;
    event.setId(static_cast<long long>(data.id()));
    event.setClassName(data.cls());
    event.setTimestamp(static_cast<long long>(data.time()));
    event.setSource(static_cast<long long>(in.src()));
    // Fields are copied in the order the message lists them, each converted through makeValue.
    for (pc::NameVal const& field : data.field())
        event.setValue(field.name(), makeValue(field.val()).value());
    return event;
}

// The promise of a request whose result callback takes T...
template <typename... T>
HandlerPromise<std::decay_t<T>...> promiseOf(std::function<void(T...)> const&);

// Runs the request on the client's implementation; on an empty client the request fails on the
// calling thread, as any request that cannot start.
template <typename ResultCallback, typename Call>
auto call(std::shared_ptr<ClientImpl> const& client, ResultCallback& onResult, ClientImpl::ErrorCallback& onError,
          Call const& run)
{
    // When the implementation exists, run starts the request and is the only place that moves
    // onResult and onError. Because the lambdas capture by reference and are called only in this
    // branch, the callbacks are still intact for the fallback below.
    if (client)
        return run(*client);
    // promiseOf is only declared and is used here without being evaluated, just to name the
    // promise type. The callback's decayed argument types become its parameters: a callback of
    // type std::function<void(long long const&)> gives HandlerPromise<long long>.
    decltype(promiseOf(onResult)) promise(std::move(onResult), std::move(onError));
    auto future = promise.getFuture();
    // The failure is set before the future is returned, so a caller on an empty Client gets a
    // future that already carries kConnectionNotInitialized instead of one that never completes.
    promise.setError(makeError<HandlerError>(errors::kConnectionNotInitialized));
    return future;
}

} // namespace

// ClientImpl

ClientImpl::ClientImpl(ClientCallbacks const& callbacks, std::shared_ptr<ConnectionImpl> const& connection)
    : HandlerImpl(connection), callbacks_(callbacks)
{
    // Each handler ties a message type number to a lambda that takes the already parsed message of
    // that type. The lambdas capture this, so they call straight into this object's notification
    // methods.
    setHandler<pu::ObjChgMsg>(pc::USER_OBJ_CHG, [this](pu::ObjChgMsg const& m) { objectChanged(m); });
    setHandler<pu::SensValChgMsg>(pc::USER_SENS_VAL_CHG, [this](pu::SensValChgMsg const& m) { sensorChanged(m); });
    setHandler<pu::ActrValChgMsg>(pc::USER_ACTR_VAL_CHG,
                                  [this](pu::ActrValChgMsg const& m) { actuatorChanged(m); });
    setHandler<pu::SigEventRecvMsg>(pc::USER_SIG_EVENT_RECV,
                                    [this](pu::SigEventRecvMsg const& m) { signalEventReceived(m); });
    setHandler<pu::CtrlEventRecvMsg>(pc::USER_CTRL_EVENT_RECV,
                                     [this](pu::CtrlEventRecvMsg const& m) { controlEventReceived(m); });
}

// Defined here rather than in the header, where the members' full types may not be visible.
ClientImpl::~ClientImpl() = default;

// The message content is not read. The callback takes no arguments, so a receiver that needs the
// changed objects must fetch them again.
void ClientImpl::objectChanged(pu::ObjChgMsg const&) const
{
    if (callbacks_.objectsChanged)
        callbacks_.objectsChanged();
}

// Returning before the loop means a missing callback also skips every value conversion. Otherwise
// the callback runs once per id-value entry, in message order; a message with three entries calls
// it three times.
void ClientImpl::sensorChanged(pu::SensValChgMsg const& message) const
{
    if (!callbacks_.sensorValueChanged)
        return;
    for (pc::IdVal const& entry : message.val())
        callbacks_.sensorValueChanged(static_cast<long long>(entry.id()), makeValue(entry.val()));
}

// Follows the same per-entry dispatch as sensorChanged, but for the actuator message and callback.
void ClientImpl::actuatorChanged(pu::ActrValChgMsg const& message) const
{
    if (!callbacks_.actuatorValueChanged)
        return;
    for (pc::IdVal const& entry : message.val())
        callbacks_.actuatorValueChanged(static_cast<long long>(entry.id()), makeValue(entry.val()));
}

// The event is built only when a callback is set, through the same conversion that control events
// use.
void ClientImpl::signalEventReceived(pu::SigEventRecvMsg const& message) const
{
    if (callbacks_.signalEvent)
        callbacks_.signalEvent(makePushedEvent(message.event()));
}

void ClientImpl::controlEventReceived(pu::CtrlEventRecvMsg const& message) const
{
    // No acknowledgement goes back to the server.
    if (callbacks_.controlEvent)
        callbacks_.controlEvent(makePushedEvent(message.event()));
}

// Client

Client::Client() = default;

// Delegates with default-constructed callbacks, so each notification handler's check finds nothing
// to call.
Client::Client(Connection const& connection)
    : Client(ClientCallbacks(), connection)
{
}

// The implementation is first built and stored in the Handler base, and registration only comes
// afterwards. By then the handlers set in the ClientImpl constructor are already in place.
Client::Client(ClientCallbacks const& callbacks, Connection const& connection)
    : Handler(std::make_shared<ClientImpl>(callbacks, connection.impl()))
{
    Handler::impl()->registerHandler();
}

// Copy and assignment are defaulted, so they copy only the Handler base.
Client::Client(Client const& other) = default;
Client& Client::operator=(Client const& other) = default;
Client::~Client() = default;

// The cast is empty for a default-constructed Client or for a base holding some other handler
// kind. call() turns that empty result into the kConnectionNotInitialized failure.
std::shared_ptr<ClientImpl> Client::impl() const
{
    return std::dynamic_pointer_cast<ClientImpl>(Handler::impl());
}

// Every public request follows this pattern: the arguments are read by reference only while the
// request starts, and the callbacks are moved into it.
std::future<long long> Client::signIn(std::string const& user, std::string const& password, IdCallback onResult,
                                      ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.signIn(user, password, std::move(onResult), std::move(onError));
    });
}

// Has no result value, so the future is void and onResult signals completion.
std::future<void> Client::signOut(DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.signOut(std::move(onResult), std::move(onError));
    });
}

// Fetches one object by id through the client implementation.
std::future<Object> Client::getObject(long long id, ObjectCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObject(id, std::move(onResult), std::move(onError));
    });
}

// Passes the id list unchanged, and the result is a vector of objects.
std::future<std::vector<Object>> Client::getObjects(std::vector<long long> const& ids, ObjectsCallback onResult,
                                                    ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObjects(ids, std::move(onResult), std::move(onError));
    });
}

// Has no id list. Besides the objects, the result tuple carries a long long whose meaning is set
// by ClientImpl.
std::future<std::tuple<std::vector<Object>, long long>> Client::getObjects(AllObjectsCallback onResult,
                                                                           ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObjects(std::move(onResult), std::move(onError));
    });
}

// The event is passed by reference to ClientImpl, which starts the request before this function
// returns.
std::future<long long> Client::sendEvent(Event const& event, IdCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.sendEvent(event, std::move(onResult), std::move(onError));
    });
}

// Fetches a single event by id.
std::future<Event> Client::getEvent(long long id, EventCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvent(id, std::move(onResult), std::move(onError));
    });
}

// Fetches several events, one per id in ids.
std::future<std::vector<Event>> Client::getEvents(std::vector<long long> const& ids, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(ids, std::move(onResult), std::move(onError));
    });
}

// Passes a default-constructed EventQueryImpl, so the range request and the query overload below
// share one path in ClientImpl.
std::future<std::vector<Event>> Client::getEvents(long long from, long long to, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(EventQueryImpl(), from, to, std::move(onResult), std::move(onError));
    });
}

// The range ends at the current time in milliseconds. For example, with now at 1,000,000 and
// period at 60,000, the range runs from 940,000 to 1,000,000. A negative period gives a start
// later than the end.
std::future<std::vector<Event>> Client::getRecentEvents(long long period, EventsCallback onResult,
                                                        ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getEvents(now - period, now, std::move(onResult), std::move(onError));
}

// The query's implementation object is passed by reference to ClientImpl.
std::future<std::vector<Event>> Client::getEvents(EventQuery const& query, long long from, long long to,
                                                  EventsCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(*query.impl(), from, to, std::move(onResult), std::move(onError));
    });
}

// Computes the window the same way as getRecentEvents, but applies the given query.
std::future<std::vector<Event>> Client::getEvents(EventQuery const& query, long long period, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getEvents(query, now - period, now, std::move(onResult), std::move(onError));
}

// Forwards an empty locale string to the overload below.
std::future<std::vector<EventInfo>> Client::getEventInfo(EventInfoCallback onResult, ErrorCallback onError)
{
    return getEventInfo(std::string(), std::move(onResult), std::move(onError));
}

// The locale text is passed to ClientImpl as given.
std::future<std::vector<EventInfo>> Client::getEventInfo(std::string const& locale, EventInfoCallback onResult,
                                                         ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEventInfo(locale, std::move(onResult), std::move(onError));
    });
}

// The result is a ValuePtr, which may be null; its value() then yields the none value.
std::future<ValuePtr> Client::getSensorValue(long long id, ValueCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValue(id, std::move(onResult), std::move(onError));
    });
}

// Takes the current values for a list of sensor ids.
std::future<std::vector<SensorValue>> Client::getSensorValues(std::vector<long long> const& ids,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValues(ids, std::move(onResult), std::move(onError));
    });
}

// Takes the history of one sensor between from and to.
std::future<std::vector<SensorValue>> Client::getSensorValues(long long id, long long from, long long to,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValues(id, from, to, std::move(onResult), std::move(onError));
    });
}

// Uses the same now-minus-period window as getRecentEvents, with from set to now minus period.
std::future<std::vector<SensorValue>> Client::getSensorValues(long long id, long long period,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getSensorValues(id, now - period, now, std::move(onResult), std::move(onError));
}

// Mirrors getSensorValue, but for an actuator.
std::future<ValuePtr> Client::getActuatorValue(long long id, ValueCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getActuatorValue(id, std::move(onResult), std::move(onError));
    });
}

// Reuses the sensor value types and callback for actuator readings.
std::future<std::vector<SensorValue>> Client::getActuatorValues(std::vector<long long> const& ids,
                                                                SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getActuatorValues(ids, std::move(onResult), std::move(onError));
    });
}

// The value is passed by reference to ClientImpl while the request starts.
std::future<void> Client::setActuatorValue(long long id, Value const& value, DoneCallback onResult,
                                           ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.setActuatorValue(id, value, std::move(onResult), std::move(onError));
    });
}

// objectId, name and value are all forwarded to ClientImpl, which starts the creation request.
std::future<void> Client::createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                                 DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.createDynamicAttribute(objectId, name, value, std::move(onResult), std::move(onError));
    });
}

// The result arrives as a NameValueMap rather than a single value.
std::future<NameValueMap> Client::getDynamicAttribute(long long objectId, std::string const& name,
                                                      AttributesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getDynamicAttribute(objectId, name, std::move(onResult), std::move(onError));
    });
}

// Forwards the same arguments as createDynamicAttribute, but to the set request.
std::future<void> Client::setDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                              DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.setDynamicAttribute(objectId, name, value, std::move(onResult), std::move(onError));
    });
}

// Needs only the object id and the attribute name.
std::future<void> Client::removeDynamicAttribute(long long objectId, std::string const& name, DoneCallback onResult,
                                                 ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.removeDynamicAttribute(objectId, name, std::move(onResult), std::move(onError));
    });
}

// The binding pairs are forwarded unchanged.
std::future<void> Client::bindStream(long long streamId, std::vector<BindingPair> const& bindings,
                                     DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.bindStream(streamId, bindings, std::move(onResult), std::move(onError));
    });
}

// Removes the binding between one stream and one object.
std::future<void> Client::unbindStream(long long streamId, long long objectId, DoneCallback onResult,
                                       ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.unbindStream(streamId, objectId, std::move(onResult), std::move(onError));
    });
}

// Returns the stream's bindings as pairs.
std::future<std::vector<BindingPair>> Client::getBindingStream(long long streamId, BindingsCallback onResult,
                                                               ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getBindingStream(streamId, std::move(onResult), std::move(onError));
    });
}

// Both the device id and the stream id are passed on to ClientImpl.
std::future<StreamInfo> Client::getStreamInfo(long long deviceId, long long streamId, StreamInfoCallback onResult,
                                              ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getStreamInfo(deviceId, streamId, std::move(onResult), std::move(onError));
    });
}

// searchBy, startTime and endTime are passed on unchecked; their meaning and ranges are left to
// ClientImpl and the server.
std::future<std::vector<StreamChunk>> Client::searchChunks(long long streamId, int searchBy, long long startTime,
                                                           long long endTime, ChunksCallback onResult,
                                                           ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.searchChunks(streamId, searchBy, startTime, endTime, std::move(onResult), std::move(onError));
    });
}

} // namespace es
} // namespace dravik
