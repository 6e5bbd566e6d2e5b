/*
 * Declares the request layer that a client runs on top of a ConnectionImpl. Each public operation
 * takes its arguments, a typed result callback and an ErrorCallback, and returns a std::future of
 * the matching result type. Because it is a HandlerImpl, the object can be entered in
 * ConnectionImpl's pending-request table and push registry. Through those, responses, request
 * failures and pushes reach it as processResponse, processError and processMessage calls. The
 * callbacks given to the constructor are kept in callbacks_, and the private notification methods
 * only read them.
 */
#pragma once

#include "handlerimpl.h"

#include <dravik/es/client.h>
#include <dravik/es/object.h>
#include <dravik/es/records.h>
#include <dravik/es/value.h>

#include "userapi/event.pb.h"
#include "userapi/object.pb.h"
#include "userapi/sensor.pb.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace dravik {
namespace es {

// A declaration is enough here, since the query-based getEvents takes EventQueryImpl only by const
// reference.
class EventQueryImpl;

// The client's dispatcher: starts one request task per request and turns the server's five
// notifications into calls of the program's callbacks. Always owned by a std::shared_ptr.
class ClientImpl : public HandlerImpl {
public:
    using ErrorCallback = Client::ErrorCallback;

    // The callbacks are taken by const reference and stored in the const value member callbacks_,
    // so later changes to the caller's ClientCallbacks object do not reach this client.
    ClientImpl(ClientCallbacks const& callbacks, std::shared_ptr<ConnectionImpl> const& connection);
    ~ClientImpl() override;

    // The future carries a long long, and onResult is an IdCallback, the same callback type that
    // sendEvent uses for its result.
    std::future<long long> signIn(std::string const& user, std::string const& password,
                                  Client::IdCallback onResult, ErrorCallback onError);
    // Has no result value, so both the future and Client::DoneCallback carry only completion.
    std::future<void> signOut(Client::DoneCallback onResult, ErrorCallback onError);

    std::future<Object> getObject(long long id, Client::ObjectCallback onResult, ErrorCallback onError);
    // Selects objects by an explicit list of ids; the overload below takes no selection at all.
    std::future<std::vector<Object>> getObjects(std::vector<long long> const& ids, Client::ObjectsCallback onResult,
                                                ErrorCallback onError);
    // Its future pairs the object list with a separate long long, and its callback is
    // Client::AllObjectsCallback rather than ObjectsCallback.
    std::future<std::tuple<std::vector<Object>, long long>> getObjects(Client::AllObjectsCallback onResult,
                                                                       ErrorCallback onError);

    std::future<long long> sendEvent(Event const& event, Client::IdCallback onResult, ErrorCallback onError);
    std::future<Event> getEvent(long long id, Client::EventCallback onResult, ErrorCallback onError);
    std::future<std::vector<Event>> getEvents(std::vector<long long> const& ids, Client::EventsCallback onResult,
                                              ErrorCallback onError);
    // Selects events by a query plus the from and to bounds, instead of by ids, and reports
    // through the same EventsCallback as the id-based overload.
    std::future<std::vector<Event>> getEvents(EventQueryImpl const& query, long long from, long long to,
                                              Client::EventsCallback onResult, ErrorCallback onError);
    // The locale string is the only input, and the result is a list of EventInfo rather than
    // Event.
    std::future<std::vector<EventInfo>> getEventInfo(std::string const& locale, Client::EventInfoCallback onResult,
                                                     ErrorCallback onError);

    // Returns a ValuePtr, while the list-based overloads return SensorValue entries.
    std::future<ValuePtr> getSensorValue(long long id, Client::ValueCallback onResult, ErrorCallback onError);
    std::future<std::vector<SensorValue>> getSensorValues(std::vector<long long> const& ids,
                                                          Client::SensorValuesCallback onResult,
                                                          ErrorCallback onError);
    // Reads the values of a single id between from and to, rather than the current values of
    // several ids.
    std::future<std::vector<SensorValue>> getSensorValues(long long id, long long from, long long to,
                                                          Client::SensorValuesCallback onResult,
                                                          ErrorCallback onError);
    // Actuators reuse the sensor result types: ValuePtr for one value and SensorValue lists for
    // several.
    std::future<ValuePtr> getActuatorValue(long long id, Client::ValueCallback onResult, ErrorCallback onError);
    std::future<std::vector<SensorValue>> getActuatorValues(std::vector<long long> const& ids,
                                                            Client::SensorValuesCallback onResult,
                                                            ErrorCallback onError);
    // Takes the new value by const reference and reports only completion.
    std::future<void> setActuatorValue(long long id, Value const& value, Client::DoneCallback onResult,
                                       ErrorCallback onError);

    std::future<void> createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                             Client::DoneCallback onResult, ErrorCallback onError);
    // Names a single attribute but returns a whole NameValueMap through an AttributesCallback.
    std::future<NameValueMap> getDynamicAttribute(long long objectId, std::string const& name,
                                                  Client::AttributesCallback onResult, ErrorCallback onError);
    std::future<void> setDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                          Client::DoneCallback onResult, ErrorCallback onError);
    std::future<void> removeDynamicAttribute(long long objectId, std::string const& name,
                                             Client::DoneCallback onResult, ErrorCallback onError);

    // Binds a whole list of BindingPair entries to one stream, while unbindStream removes a single
    // object from the stream.
    std::future<void> bindStream(long long streamId, std::vector<BindingPair> const& bindings,
                                 Client::DoneCallback onResult, ErrorCallback onError);
    std::future<void> unbindStream(long long streamId, long long objectId, Client::DoneCallback onResult,
                                   ErrorCallback onError);
    std::future<std::vector<BindingPair>> getBindingStream(long long streamId, Client::BindingsCallback onResult,
                                                           ErrorCallback onError);
    std::future<StreamInfo> getStreamInfo(long long deviceId, long long streamId,
                                          Client::StreamInfoCallback onResult, ErrorCallback onError);
    // searchBy is a plain int, and startTime and endTime bound the search.
    std::future<std::vector<StreamChunk>> searchChunks(long long streamId, int searchBy, long long startTime,
                                                       long long endTime, Client::ChunksCallback onResult,
                                                       ErrorCallback onError);

private:
    // The notifications; each does nothing when its callback is empty.
    void objectChanged(proto::userapi::ObjChgMsg const& message) const;
    void sensorChanged(proto::userapi::SensValChgMsg const& message) const;
    void actuatorChanged(proto::userapi::ActrValChgMsg const& message) const;
    void signalEventReceived(proto::userapi::SigEventRecvMsg const& message) const;
    void controlEventReceived(proto::userapi::CtrlEventRecvMsg const& message) const;

    // Written by the constructor only.
    ClientCallbacks const callbacks_;
};

} // namespace es
} // namespace dravik
