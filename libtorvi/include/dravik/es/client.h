#pragma once

// The client of the event server over one connection: asynchronous requests and the
// notifications the server pushes.
//
// Every request takes a result callback and an error callback (either may be empty) and returns
// a future of the same result. The callbacks run first, then the future is completed. Answers
// and failures reported by the connection arrive on the transport's I/O thread; a request that
// cannot be started (the connection is gone or not open, the arguments are invalid) reports its
// error on the calling thread before the method returns. Never wait on a request's future
// inside a callback of the same connection: the answer can only arrive on that thread.

#include <dravik/es/error.h>
#include <dravik/es/export.h>
#include <dravik/es/handler.h>
#include <dravik/es/object.h>
#include <dravik/es/records.h>
#include <dravik/es/value.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace dravik {
namespace es {

class ClientImpl;
class Connection;
class EventQuery;

// The program's receivers of the server's notifications; an empty member is not called.
// They run on the transport's I/O thread and must stay valid as long as the connection lives.
struct TORVI_EXPORT ClientCallbacks {
    // The server's objects changed; fetch what is needed again.
    std::function<void()> objectsChanged;
    std::function<void(Event const&)> signalEvent;
    std::function<void(Event const&)> controlEvent;
    // One call per changed value, in the order the server sent them.
    std::function<void(long long, ValuePtr)> sensorValueChanged;
    std::function<void(long long, ValuePtr)> actuatorValueChanged;

    ClientCallbacks& onObjectsChanged(std::function<void()> const& callback)
    {
        objectsChanged = callback;
        return *this;
    }
    ClientCallbacks& onSignalEvent(std::function<void(Event const&)> const& callback)
    {
        signalEvent = callback;
        return *this;
    }
    ClientCallbacks& onControlEvent(std::function<void(Event const&)> const& callback)
    {
        controlEvent = callback;
        return *this;
    }
    ClientCallbacks& onSensorChanged(std::function<void(long long, ValuePtr)> const& callback)
    {
        sensorValueChanged = callback;
        return *this;
    }
    ClientCallbacks& onActuatorChanged(std::function<void(long long, ValuePtr)> const& callback)
    {
        actuatorValueChanged = callback;
        return *this;
    }
};

class TORVI_EXPORT Client : public Handler {
public:
    using ErrorCallback = std::function<void(HandlerError const&)>;
    using DoneCallback = std::function<void()>;
    using IdCallback = std::function<void(long long)>;
    using ObjectCallback = std::function<void(Object const&)>;
    using ObjectsCallback = std::function<void(std::vector<Object> const&)>;
    // All objects and the id of the first of them whose id is not 0 (the root of the tree).
    using AllObjectsCallback = std::function<void(std::vector<Object> const&, long long)>;
    using EventCallback = std::function<void(Event const&)>;
    using EventsCallback = std::function<void(std::vector<Event> const&)>;
    using EventInfoCallback = std::function<void(std::vector<EventInfo> const&)>;
    using ValueCallback = std::function<void(ValuePtr)>;
    using SensorValuesCallback = std::function<void(std::vector<SensorValue> const&)>;
    using AttributesCallback = std::function<void(NameValueMap const&)>;
    using BindingsCallback = std::function<void(std::vector<BindingPair> const&)>;
    using StreamInfoCallback = std::function<void(StreamInfo const&)>;
    using ChunksCallback = std::function<void(std::vector<StreamChunk> const&)>;

    // An empty handle; requests on it fail with HandlerError 4 "Connection is not initialized".
    Client();
    // A client that receives the notifications and drops them.
    explicit Client(Connection const& connection);
    // Registers the client for the server's notifications on the connection, open or not.
    // Throws HandlerError 4 when the connection has no implementation.
    Client(ClientCallbacks const& callbacks, Connection const& connection);
    Client(Client const& other);
    Client& operator=(Client const& other);
    ~Client() override;

    std::shared_ptr<ClientImpl> impl() const;

    std::future<long long> signIn(std::string const& user, std::string const& password, IdCallback onResult,
                                  ErrorCallback onError);
    std::future<void> signOut(DoneCallback onResult, ErrorCallback onError);

    // A single object; fails with code 9 when the server has none of that id.
    std::future<Object> getObject(long long id, ObjectCallback onResult, ErrorCallback onError);
    std::future<std::vector<Object>> getObjects(std::vector<long long> const& ids, ObjectsCallback onResult,
                                                ErrorCallback onError);
    std::future<std::tuple<std::vector<Object>, long long>> getObjects(AllObjectsCallback onResult,
                                                                       ErrorCallback onError);

    // Sends a control event to its destination; the result is the id the server stored it under.
    std::future<long long> sendEvent(Event const& event, IdCallback onResult, ErrorCallback onError);
    std::future<Event> getEvent(long long id, EventCallback onResult, ErrorCallback onError);
    std::future<std::vector<Event>> getEvents(std::vector<long long> const& ids, EventsCallback onResult,
                                              ErrorCallback onError);
    // Events from `from` to `to` (milliseconds since 1970 UTC).
    std::future<std::vector<Event>> getEvents(long long from, long long to, EventsCallback onResult,
                                              ErrorCallback onError);
    // Events of the last `period` milliseconds. Only a plain integer selects this form, so a
    // braced id list such as getEvents({5}, ...) asks for the event of id 5.
    template <typename Period,
              typename = std::enable_if_t<std::is_integral<Period>::value && !std::is_same<Period, bool>::value>>
    std::future<std::vector<Event>> getEvents(Period period, EventsCallback onResult, ErrorCallback onError)
    {
        return getRecentEvents(static_cast<long long>(period), std::move(onResult), std::move(onError));
    }
    std::future<std::vector<Event>> getEvents(EventQuery const& query, long long from, long long to,
                                              EventsCallback onResult, ErrorCallback onError);
    std::future<std::vector<Event>> getEvents(EventQuery const& query, long long period, EventsCallback onResult,
                                              ErrorCallback onError);

    // Descriptions of the event classes, in the server's default language or in `locale`.
    std::future<std::vector<EventInfo>> getEventInfo(EventInfoCallback onResult, ErrorCallback onError);
    std::future<std::vector<EventInfo>> getEventInfo(std::string const& locale, EventInfoCallback onResult,
                                                     ErrorCallback onError);

    std::future<ValuePtr> getSensorValue(long long id, ValueCallback onResult, ErrorCallback onError);
    std::future<std::vector<SensorValue>> getSensorValues(std::vector<long long> const& ids,
                                                          SensorValuesCallback onResult, ErrorCallback onError);
    // The sensor's logged values from `from` to `to`, both included, with their times.
    std::future<std::vector<SensorValue>> getSensorValues(long long id, long long from, long long to,
                                                          SensorValuesCallback onResult, ErrorCallback onError);
    // The sensor's logged values of the last `period` milliseconds.
    std::future<std::vector<SensorValue>> getSensorValues(long long id, long long period,
                                                          SensorValuesCallback onResult, ErrorCallback onError);

    std::future<ValuePtr> getActuatorValue(long long id, ValueCallback onResult, ErrorCallback onError);
    std::future<std::vector<SensorValue>> getActuatorValues(std::vector<long long> const& ids,
                                                            SensorValuesCallback onResult, ErrorCallback onError);
    std::future<void> setActuatorValue(long long id, Value const& value, DoneCallback onResult,
                                       ErrorCallback onError);

    std::future<void> createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                             DoneCallback onResult, ErrorCallback onError);
    // The object's dynamic attributes of that name, or all of them for an empty name.
    std::future<NameValueMap> getDynamicAttribute(long long objectId, std::string const& name,
                                                  AttributesCallback onResult, ErrorCallback onError);
    std::future<void> setDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                          DoneCallback onResult, ErrorCallback onError);
    std::future<void> removeDynamicAttribute(long long objectId, std::string const& name, DoneCallback onResult,
                                             ErrorCallback onError);

    std::future<void> bindStream(long long streamId, std::vector<BindingPair> const& bindings, DoneCallback onResult,
                                 ErrorCallback onError);
    std::future<void> unbindStream(long long streamId, long long objectId, DoneCallback onResult,
                                   ErrorCallback onError);
    std::future<std::vector<BindingPair>> getBindingStream(long long streamId, BindingsCallback onResult,
                                                           ErrorCallback onError);
    std::future<StreamInfo> getStreamInfo(long long deviceId, long long streamId, StreamInfoCallback onResult,
                                          ErrorCallback onError);
    // Recorded chunks of a stream. searchBy 0 compares the chunks' start times with the window,
    // 1 their end times; any other value fails with code 3. A time of 0 leaves that side open.
    std::future<std::vector<StreamChunk>> searchChunks(long long streamId, int searchBy, long long startTime,
                                                       long long endTime, ChunksCallback onResult,
                                                       ErrorCallback onError);

private:
    std::future<std::vector<Event>> getRecentEvents(long long period, EventsCallback onResult,
                                                    ErrorCallback onError);
};

} // namespace es
} // namespace dravik
