// The requests of events: sending one, reading them by id or by query, and the event classes' info;
// each kind's task and the client's function that starts it.
#include "clientimpl.h"

#include "conversions.h"
#include "errortable.h"
#include "handlertask.h"
#include "eventqueryimpl.h"

#include "common.pb.h"
#include "userapi/event.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

namespace {

// Converts a repeated field of event data into events in the same order. It reserves the whole
// size up front; the cast is needed because protobuf reports the size as a signed int.
template <typename EventList>
std::vector<Event> makeEvents(EventList const& events)
{
    std::vector<Event> result;
    result.reserve(static_cast<std::size_t>(events.size()));
    for (pu::EventData const& event : events)
        result.push_back(makeEvent(event));
    return result;
}

// Translates a field type from the wire into the client's value type; any wire type not listed,
// NONE included, becomes None.
Value::Type makeFieldType(pc::Val::Type type)
{
    switch (type) {
    case pc::Val::BOOL:
        return Value::Bool;
    case pc::Val::INT:
        return Value::Int;
    case pc::Val::FLOAT:
        return Value::Float;
    case pc::Val::STR:
        return Value::String;
    case pc::Val::DATE:
        return Value::Date;
    case pc::Val::TIME:
        return Value::Time;
    case pc::Val::DATE_TIME:
        return Value::DateTime;
    case pc::Val::PTIME:
        return Value::Timestamp;
    case pc::Val::ID:
        return Value::Id;
    case pc::Val::DATA:
        return Value::Data;
    default:
        return Value::None;
    }
}

// Sends one event. The task's data holds the event, and the promise receives the id carried in the
// response.
class SendEventTask : public SimpleHandlerTask<pc::USER_CTRL_EVENT_SEND, pu::CtrlEventSendResp,
                                               HandlerPromise<long long>, std::tuple<Event>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        Event const& event = std::get<0>(data());
        pu::CtrlEventSendReq request;
        request.set_dest(static_cast<std::uint64_t>(event.destination()));
        pc::EventData* eventData = request.mutable_event()->mutable_data();
        eventData->set_cls(event.className());
        // The time field is left absent when the event has no timestamp, rather than being sent as
        // zero.
        if (event.hasTimestamp())
            eventData->set_time(static_cast<std::uint64_t>(event.timestamp()));
        // Writes one name-value entry per field, in the order fieldNames returns them.
        for (std::string const& name : event.fieldNames())
            fillNameValue(eventData->add_field(), name, event.value(name));
        sendRequest(request);
    }
    void handleResponse(int, pu::CtrlEventSendResp const& response) override
    {
        // The response's unsigned id is converted back to the signed long long the promise
        // carries.
        promise().setResult(static_cast<long long>(response.id()));
    }
};

// Reads a single event by sending an id list with one element.
class GetEventTask
    : public SimpleHandlerTask<pc::USER_EVENT_GET, pu::EventGetResp, HandlerPromise<Event>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::EventGetReq request;
        request.add_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::EventGetResp const& response) override
    {
        // An empty list means the id was not found, which is reported as a HandlerError instead of
        // a result; when the list is not empty, only the first event is used.
        if (response.event_size() == 0)
            throw makeError<HandlerError>(errors::kEventNotFound);
        promise().setResult(makeEvent(response.event(0)));
    }
};

// Reads several events in one request, with every id from the data tuple copied into the repeated
// id field.
class GetEventsTask : public SimpleHandlerTask<pc::USER_EVENT_GET, pu::EventGetResp,
                                               HandlerPromise<std::vector<Event>>, std::tuple<IdList>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::EventGetReq request;
        fillRepeated(request.mutable_id(), std::get<0>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::EventGetResp const& response) override
    {
        // Unlike GetEventTask, nothing here compares the number of events returned with the number
        // of ids asked for.
        promise().setResult(makeEvents(response.event()));
    }
};

// Queries events between from and to with a filter. The data tuple holds its own EventQueryImpl, a
// copy that shares the parsed statement with the caller's query.
class QueryEventTask
    : public SimpleHandlerTask<pc::USER_EVENT_QUERY, pu::EventQueryResp, HandlerPromise<std::vector<Event>>,
                               std::tuple<EventQueryImpl, long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        EventQueryImpl const& query = std::get<0>(data());
        pu::EventQueryReq request;
        // With the empty statement no expression is set, so the request carries only the range.
        // serialize throws EventQueryError when a parameter has no value, so an unbound parameter
        // surfaces here, while the request is built.
        if (!query.isEmpty()) {
            if (std::unique_ptr<pu::EventQueryReq_Expr> expression = query.serialize())
                request.set_allocated_expr(expression.release());
        }
        request.set_from(static_cast<std::uint64_t>(std::get<1>(data())));
        request.set_to(static_cast<std::uint64_t>(std::get<2>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::EventQueryResp const& response) override
    {
        promise().setResult(makeEvents(response.event()));
    }
};

// Fetches the descriptions of the event classes. The locale is sent only when it is not empty; an
// empty string leaves the field unset.
class GetEventInfoTask : public SimpleHandlerTask<pc::USER_EVENT_INFO, pu::EventInfoResp,
                                                  HandlerPromise<std::vector<EventInfo>>, std::tuple<std::string>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::EventInfoReq request;
        if (!std::get<0>(data()).empty())
            request.set_locale(std::get<0>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::EventInfoResp const& response) override
    {
        std::vector<EventInfo> result;
        result.reserve(static_cast<std::size_t>(response.info_size()));
        // Each entry becomes an EventInfo with its class name, its display name and one
        // EventFieldInfo per field, whose type goes through makeFieldType.
        for (pu::EventInfoResp::Info const& entry : response.info()) {
            EventInfo info;
            info.setClassName(entry.cls());
            info.setDisplayName(entry.name());
            std::vector<EventFieldInfo> fields;
            fields.reserve(static_cast<std::size_t>(entry.fields_size()));
            for (pu::EventInfoResp::Info::Field const& field : entry.fields()) {
                EventFieldInfo fieldInfo;
                // The wire field's id becomes the field's name, and its name becomes the display
                // name.
                fieldInfo.setName(field.id());
                fieldInfo.setDisplayName(field.name());
                fieldInfo.setType(makeFieldType(field.type()));
                fields.push_back(std::move(fieldInfo));
            }
            info.setFields(fields);
            result.push_back(std::move(info));
        }
        promise().setResult(std::move(result));
    }
};

} // namespace

// Each of these functions starts its task with a shared pointer to this client, the two callbacks
// and the arguments that fill the task's data tuple, and returns the future that start gives back.
std::future<long long> ClientImpl::sendEvent(Event const& event, Client::IdCallback onResult, ErrorCallback onError)
{
    return start<SendEventTask>(shared_from_this(), std::move(onResult), std::move(onError), event);
}

std::future<Event> ClientImpl::getEvent(long long id, Client::EventCallback onResult, ErrorCallback onError)
{
    return start<GetEventTask>(shared_from_this(), std::move(onResult), std::move(onError), id);
}

std::future<std::vector<Event>> ClientImpl::getEvents(std::vector<long long> const& ids,
                                                      Client::EventsCallback onResult, ErrorCallback onError)
{
    return start<GetEventsTask>(shared_from_this(), std::move(onResult), std::move(onError), ids);
}

std::future<std::vector<Event>> ClientImpl::getEvents(EventQueryImpl const& query, long long from, long long to,
                                                      Client::EventsCallback onResult, ErrorCallback onError)
{
    // The data tuple holds an EventQueryImpl by value, so a later reset or setValue on the
    // caller's query does not reach this task.
    return start<QueryEventTask>(shared_from_this(), std::move(onResult), std::move(onError), query, from, to);
}

std::future<std::vector<EventInfo>> ClientImpl::getEventInfo(std::string const& locale,
                                                             Client::EventInfoCallback onResult,
                                                             ErrorCallback onError)
{
    return start<GetEventInfoTask>(shared_from_this(), std::move(onResult), std::move(onError), locale);
}

} // namespace es
} // namespace dravik
