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
#include "userapi/stream.pb.h"
#include "userapi/system.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

// Task support

namespace detail {

HandlerError currentRequestError()
{
    try {
        throw;
    } catch (HandlerError const& error) {
        return error;
    } catch (ConnectionError const& error) {
        return makeError<HandlerError>(errors::kConnectionError, std::make_exception_ptr(error));
    } catch (ContextError const& error) {
        return makeError<HandlerError>(errors::kContextError, std::make_exception_ptr(error));
    } catch (std::exception const& error) {
        // Only the std::exception part is kept.
        return makeError<HandlerError>(errors::kSystemError, std::make_exception_ptr(std::exception(error)));
    }
}

HandlerError unableToParse()
{
    return makeError<HandlerError>(errors::kUnableToParse);
}

bool parseReply(google::protobuf::MessageLite& message, void const* data, int size)
{
    // Lenient about kinds a newer server may send (objects and values of unknown kinds), strict
    // about everything else: an empty reply counts only where the message has no required field.
    return size >= 0 && parseMessage(data, static_cast<std::size_t>(size), &message) && message.IsInitialized();
}

} // namespace detail

namespace {

using IdList = std::vector<long long>;

// An event as the push messages carry it.
Event makePushedEvent(pc::EventIn const& in)
{
    pc::EventData const& data = in.data();
    Event event;
    event.setId(static_cast<long long>(data.id()));
    event.setClassName(data.cls());
    event.setTimestamp(static_cast<long long>(data.time()));
    event.setSource(static_cast<long long>(in.src()));
    for (pc::NameVal const& field : data.field())
        event.setValue(field.name(), makeValue(field.val()).value());
    return event;
}

void fillNameValue(pc::NameVal* message, std::string const& name, Value const& value)
{
    message->set_name(name);
    fillValue(message->mutable_val(), value);
}

std::vector<SensorValue> makeSensorValues(google::protobuf::RepeatedPtrField<pc::IdVal> const& values)
{
    std::vector<SensorValue> result;
    result.reserve(static_cast<std::size_t>(values.size()));
    for (pc::IdVal const& entry : values) {
        SensorValue value;
        value.setId(static_cast<long long>(entry.id()));
        value.setValue(makeValue(entry.val()).value());
        result.push_back(std::move(value));
    }
    return result;
}

template <typename EventList>
std::vector<Event> makeEvents(EventList const& events)
{
    std::vector<Event> result;
    result.reserve(static_cast<std::size_t>(events.size()));
    for (pu::EventData const& event : events)
        result.push_back(makeEvent(event));
    return result;
}

std::vector<Object> makeObjects(pu::ObjGetResp const& response)
{
    std::vector<Object> result;
    result.reserve(static_cast<std::size_t>(response.obj_size()));
    for (pu::Obj const& object : response.obj()) {
        if (std::shared_ptr<ObjectImpl> impl = makeObject(object))
            result.emplace_back(impl);
    }
    return result;
}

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

// The request kinds. Each builds its request from its arguments and turns the reply into the
// result.

class SignInTask
    : public SimpleHandlerTask<pc::USER_SIGN_IN, pu::SignInResp, HandlerPromise<long long>,
                               std::tuple<std::string, std::string>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SignInReq request;
        request.set_method(pu::SignInReq::PLAIN);
        request.set_user(std::get<0>(data()));
        request.set_passwd(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::SignInResp const& response) override
    {
        promise().setResult(static_cast<long long>(response.id()));
    }
};

class SignOutTask : public SimpleHandlerTask<pc::USER_SIGN_OUT, pu::SignOutResp, HandlerPromise<>, void> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override { sendRequest(); }
    void handleResponse(int, pu::SignOutResp const&) override { promise().setResult(); }
};

class GetObjectTask
    : public SimpleHandlerTask<pc::USER_OBJ_GET, pu::ObjGetResp, HandlerPromise<Object>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjGetReq request;
        request.add_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjGetResp const& response) override
    {
        if (response.obj_size() == 0)
            throw makeError<HandlerError>(errors::kObjectNotFound);
        promise().setResult(Object(makeObject(response.obj(0))));
    }
};

class GetObjectsTask : public SimpleHandlerTask<pc::USER_OBJ_GET, pu::ObjGetResp,
                                                HandlerPromise<std::vector<Object>>, std::tuple<IdList>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjGetReq request;
        fillRepeated(request.mutable_id(), std::get<0>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjGetResp const& response) override { promise().setResult(makeObjects(response)); }
};

class GetAllObjectsTask : public SimpleHandlerTask<pc::USER_OBJ_GET, pu::ObjGetResp,
                                                   HandlerPromise<std::vector<Object>, long long>, void> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override { sendRequest(pu::ObjGetReq()); }
    void handleResponse(int, pu::ObjGetResp const& response) override
    {
        std::vector<Object> objects = makeObjects(response);
        long long first = 0;
        for (Object const& object : objects) {
            if (object.id() != 0) {
                first = object.id();
                break;
            }
        }
        promise().setResult(std::move(objects), first);
    }
};

class CreateDynamicAttributeTask
    : public SimpleHandlerTask<pc::USER_OBJ_DA_CREATE, pu::ObjDaCreateResp, HandlerPromise<>,
                               std::tuple<long long, std::string, ValuePtr>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjDaCreateReq request;
        request.set_obj_id(static_cast<std::uint64_t>(std::get<0>(data())));
        fillNameValue(request.mutable_dyn_attr()->mutable_attr(), std::get<1>(data()), std::get<2>(data()).value());
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaCreateResp const&) override { promise().setResult(); }
};

class GetDynamicAttributeTask : public SimpleHandlerTask<pc::USER_OBJ_DA_GET, pu::ObjDaGetResp,
                                                         HandlerPromise<NameValueMap>,
                                                         std::tuple<long long, std::string>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjDaGetReq request;
        request.set_obj_id(static_cast<std::uint64_t>(std::get<0>(data())));
        if (!std::get<1>(data()).empty())
            request.set_attr_name(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaGetResp const& response) override
    {
        NameValueMap attributes;
        for (pu::ObjDa const& attribute : response.dyn_attr())
            attributes.setValue(attribute.attr().name(), makeValue(attribute.attr().val()).value());
        promise().setResult(attributes);
    }
};

class SetDynamicAttributeTask
    : public SimpleHandlerTask<pc::USER_OBJ_DA_SET, pu::ObjDaSetResp, HandlerPromise<>,
                               std::tuple<long long, std::string, ValuePtr>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjDaSetReq request;
        request.set_obj_id(static_cast<std::uint64_t>(std::get<0>(data())));
        fillNameValue(request.mutable_dyn_attr()->mutable_attr(), std::get<1>(data()), std::get<2>(data()).value());
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaSetResp const&) override { promise().setResult(); }
};

class RemoveDynamicAttributeTask
    : public SimpleHandlerTask<pc::USER_OBJ_DA_RM, pu::ObjDaRemoveResp, HandlerPromise<>,
                               std::tuple<long long, std::string>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjDaRemoveReq request;
        request.set_obj_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_name(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaRemoveResp const&) override { promise().setResult(); }
};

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
        if (event.hasTimestamp())
            eventData->set_time(static_cast<std::uint64_t>(event.timestamp()));
        for (std::string const& name : event.fieldNames())
            fillNameValue(eventData->add_field(), name, event.value(name));
        sendRequest(request);
    }
    void handleResponse(int, pu::CtrlEventSendResp const& response) override
    {
        promise().setResult(static_cast<long long>(response.id()));
    }
};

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
        if (response.event_size() == 0)
            throw makeError<HandlerError>(errors::kEventNotFound);
        promise().setResult(makeEvent(response.event(0)));
    }
};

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
        promise().setResult(makeEvents(response.event()));
    }
};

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
        for (pu::EventInfoResp::Info const& entry : response.info()) {
            EventInfo info;
            info.setClassName(entry.cls());
            info.setDisplayName(entry.name());
            std::vector<EventFieldInfo> fields;
            fields.reserve(static_cast<std::size_t>(entry.fields_size()));
            for (pu::EventInfoResp::Info::Field const& field : entry.fields()) {
                EventFieldInfo fieldInfo;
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

class GetSensorValueTask : public SimpleHandlerTask<pc::USER_SENS_VAL_GET, pu::SensValGetResp,
                                                    HandlerPromise<ValuePtr>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SensValGetReq request;
        request.add_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::SensValGetResp const& response) override
    {
        if (response.val_size() == 0)
            throw makeError<HandlerError>(errors::kSensorNotFound);
        promise().setResult(makeValue(response.val(0).val()));
    }
};

class GetSensorValuesTask : public SimpleHandlerTask<pc::USER_SENS_VAL_GET, pu::SensValGetResp,
                                                     HandlerPromise<std::vector<SensorValue>>, std::tuple<IdList>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SensValGetReq request;
        fillRepeated(request.mutable_id(), std::get<0>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::SensValGetResp const& response) override
    {
        promise().setResult(makeSensorValues(response.val()));
    }
};

// The request has no field for the time window: the server sends the sensor's whole log and
// only the values inside [from, to] are kept.
class GetSensorLogTask
    : public SimpleHandlerTask<pc::USER_SENS_VAL_QUERY, pu::SensValQueryResp,
                               HandlerPromise<std::vector<SensorValue>>, std::tuple<long long, long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SensValQueryReq request;
        request.set_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::SensValQueryResp const& response) override
    {
        long long const id = std::get<0>(data());
        long long const from = std::get<1>(data());
        long long const to = std::get<2>(data());
        std::vector<SensorValue> result;
        result.reserve(static_cast<std::size_t>(response.data_size()));
        for (pu::SensValQueryResp::Data const& entry : response.data()) {
            long long const time = static_cast<long long>(entry.time());
            if (time < from || time > to)
                continue;
            SensorValue value;
            value.setId(id);
            value.setValue(makeValue(entry.val()).value());
            value.setTimestamp(time);
            result.push_back(std::move(value));
        }
        promise().setResult(std::move(result));
    }
};

class SetActuatorValueTask : public SimpleHandlerTask<pc::USER_ACTR_VAL_SET, pu::ActrValSetResp, HandlerPromise<>,
                                                      std::tuple<long long, ValuePtr>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ActrValSetReq request;
        request.set_id(static_cast<std::uint64_t>(std::get<0>(data())));
        fillValue(request.mutable_val(), std::get<1>(data()).value());
        sendRequest(request);
    }
    void handleResponse(int, pu::ActrValSetResp const&) override { promise().setResult(); }
};

class GetActuatorValueTask : public SimpleHandlerTask<pc::USER_ACTR_VAL_GET, pu::ActrValGetResp,
                                                      HandlerPromise<ValuePtr>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ActrValGetReq request;
        request.add_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::ActrValGetResp const& response) override
    {
        if (response.val_size() == 0)
            throw makeError<HandlerError>(errors::kActuatorNotFound);
        promise().setResult(makeValue(response.val(0).val()));
    }
};

class GetActuatorValuesTask
    : public SimpleHandlerTask<pc::USER_ACTR_VAL_GET, pu::ActrValGetResp, HandlerPromise<std::vector<SensorValue>>,
                               std::tuple<IdList>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ActrValGetReq request;
        fillRepeated(request.mutable_id(), std::get<0>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ActrValGetResp const& response) override
    {
        promise().setResult(makeSensorValues(response.val()));
    }
};

class GetStreamInfoTask : public SimpleHandlerTask<pc::USER_STRM_GET, pu::StreamGetResp, HandlerPromise<StreamInfo>,
                                                   std::tuple<long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamGetReq request;
        request.set_dev_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_strm_id(static_cast<std::uint64_t>(std::get<1>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamGetResp const& response) override
    {
        StreamInfo info;
        info.setDeviceId(static_cast<long long>(response.dev_id()));
        info.setStreamId(static_cast<long long>(response.strm_id()));
        info.setToken(response.token());
        info.setPeerAddr(response.peer_addr());
        promise().setResult(info);
    }
};

class BindStream : public SimpleHandlerTask<pc::USER_STRM_BIND, pu::StreamBindResp, HandlerPromise<>,
                                            std::tuple<long long, std::vector<BindingPair>>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamBindReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        for (BindingPair const& pair : std::get<1>(data())) {
            pc::IdVal* binding = request.add_binding();
            binding->set_id(static_cast<std::uint64_t>(pair.deviceId()));
            fillValue(binding->mutable_val(), IntValue(static_cast<long long>(pair.bindingType())));
        }
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamBindResp const&) override { promise().setResult(); }
};

class UnBindStream : public SimpleHandlerTask<pc::USER_STRM_UNBIND, pu::StreamUnbindResp, HandlerPromise<>,
                                              std::tuple<long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamUnbindReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_obj_id(static_cast<std::uint64_t>(std::get<1>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamUnbindResp const&) override { promise().setResult(); }
};

class GetBindingStream
    : public SimpleHandlerTask<pc::USER_STRM_GET_BINDINGS, pu::StreamGetBindingsResp,
                               HandlerPromise<std::vector<BindingPair>>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamGetBindingsReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamGetBindingsResp const& response) override
    {
        std::vector<BindingPair> result;
        for (pc::IdVal const& entry : response.binding()) {
            ValuePtr const value = makeValue(entry.val());
            if (value.value().type() != Value::Int)
                continue;
            BindingPair pair;
            pair.setDeviceId(static_cast<long long>(entry.id()));
            pair.setBindingType(static_cast<BindingType>(value.value().toInt()));
            result.push_back(pair);
        }
        promise().setResult(std::move(result));
    }
};

class SearchStreamChunk
    : public SimpleHandlerTask<pc::USER_STRM_CHUNK_GET, pu::StreamChunkGetResp,
                               HandlerPromise<std::vector<StreamChunk>>,
                               std::tuple<long long, int, long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        int const searchBy = std::get<1>(data());
        if (!pu::StreamChunkGetReq::SearchBy_IsValid(searchBy))
            throw makeError<HandlerError>(errors::kInvalidSearchBy);
        pu::StreamChunkGetReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_search_by(static_cast<pu::StreamChunkGetReq::SearchBy>(searchBy));
        if (std::get<2>(data()) != 0)
            request.set_start_time(static_cast<std::uint64_t>(std::get<2>(data())));
        if (std::get<3>(data()) != 0)
            request.set_end_time(static_cast<std::uint64_t>(std::get<3>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamChunkGetResp const& response) override
    {
        std::vector<StreamChunk> result;
        result.reserve(static_cast<std::size_t>(response.chunk_size()));
        for (pu::StreamChunk const& entry : response.chunk()) {
            StreamChunk chunk;
            chunk.setDeviceId(static_cast<long long>(entry.service_id()));
            chunk.setStreamId(static_cast<long long>(entry.strm_id()));
            chunk.setStartTime(static_cast<long long>(entry.start_time()));
            chunk.setEndTime(static_cast<long long>(entry.end_time()));
            chunk.setSize(static_cast<long long>(entry.size()));
            result.push_back(chunk);
        }
        promise().setResult(std::move(result));
    }
};

// Starts a task of kind T with the promise made from the callbacks.
template <typename T, typename ResultCallback, typename... Args>
auto start(std::shared_ptr<HandlerImpl> handler, ResultCallback onResult, ClientImpl::ErrorCallback onError,
           Args&&... args)
{
    typename T::PromiseType promise(std::move(onResult), std::move(onError));
    if constexpr (sizeof...(Args) == 0)
        return std::make_shared<T>(std::move(handler), promise)->exec();
    else
        return std::make_shared<T>(std::move(handler), promise, std::make_tuple(std::forward<Args>(args)...))
            ->exec();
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
    if (client)
        return run(*client);
    decltype(promiseOf(onResult)) promise(std::move(onResult), std::move(onError));
    auto future = promise.getFuture();
    promise.setError(makeError<HandlerError>(errors::kConnectionNotInitialized));
    return future;
}

} // namespace

// ClientImpl

ClientImpl::ClientImpl(ClientCallbacks const& callbacks, std::shared_ptr<ConnectionImpl> const& connection)
    : HandlerImpl(connection), callbacks_(callbacks)
{
    setHandler<pu::ObjChgMsg>(pc::USER_OBJ_CHG, [this](pu::ObjChgMsg const& m) { objectChanged(m); });
    setHandler<pu::SensValChgMsg>(pc::USER_SENS_VAL_CHG, [this](pu::SensValChgMsg const& m) { sensorChanged(m); });
    setHandler<pu::ActrValChgMsg>(pc::USER_ACTR_VAL_CHG,
                                  [this](pu::ActrValChgMsg const& m) { actuatorChanged(m); });
    setHandler<pu::SigEventRecvMsg>(pc::USER_SIG_EVENT_RECV,
                                    [this](pu::SigEventRecvMsg const& m) { signalEventReceived(m); });
    setHandler<pu::CtrlEventRecvMsg>(pc::USER_CTRL_EVENT_RECV,
                                     [this](pu::CtrlEventRecvMsg const& m) { controlEventReceived(m); });
}

ClientImpl::~ClientImpl() = default;

void ClientImpl::objectChanged(pu::ObjChgMsg const&) const
{
    if (callbacks_.objectsChanged)
        callbacks_.objectsChanged();
}

void ClientImpl::sensorChanged(pu::SensValChgMsg const& message) const
{
    if (!callbacks_.sensorValueChanged)
        return;
    for (pc::IdVal const& entry : message.val())
        callbacks_.sensorValueChanged(static_cast<long long>(entry.id()), makeValue(entry.val()));
}

void ClientImpl::actuatorChanged(pu::ActrValChgMsg const& message) const
{
    if (!callbacks_.actuatorValueChanged)
        return;
    for (pc::IdVal const& entry : message.val())
        callbacks_.actuatorValueChanged(static_cast<long long>(entry.id()), makeValue(entry.val()));
}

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

std::future<long long> ClientImpl::signIn(std::string const& user, std::string const& password,
                                          Client::IdCallback onResult, ErrorCallback onError)
{
    return start<SignInTask>(shared_from_this(), std::move(onResult), std::move(onError), user, password);
}

std::future<void> ClientImpl::signOut(Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<SignOutTask>(shared_from_this(), std::move(onResult), std::move(onError));
}

std::future<Object> ClientImpl::getObject(long long id, Client::ObjectCallback onResult, ErrorCallback onError)
{
    return start<GetObjectTask>(shared_from_this(), std::move(onResult), std::move(onError), id);
}

std::future<std::vector<Object>> ClientImpl::getObjects(std::vector<long long> const& ids,
                                                        Client::ObjectsCallback onResult, ErrorCallback onError)
{
    return start<GetObjectsTask>(shared_from_this(), std::move(onResult), std::move(onError), ids);
}

std::future<std::tuple<std::vector<Object>, long long>> ClientImpl::getObjects(Client::AllObjectsCallback onResult,
                                                                               ErrorCallback onError)
{
    return start<GetAllObjectsTask>(shared_from_this(), std::move(onResult), std::move(onError));
}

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
    return start<QueryEventTask>(shared_from_this(), std::move(onResult), std::move(onError), query, from, to);
}

std::future<std::vector<EventInfo>> ClientImpl::getEventInfo(std::string const& locale,
                                                             Client::EventInfoCallback onResult,
                                                             ErrorCallback onError)
{
    return start<GetEventInfoTask>(shared_from_this(), std::move(onResult), std::move(onError), locale);
}

std::future<ValuePtr> ClientImpl::getSensorValue(long long id, Client::ValueCallback onResult, ErrorCallback onError)
{
    return start<GetSensorValueTask>(shared_from_this(), std::move(onResult), std::move(onError), id);
}

std::future<std::vector<SensorValue>> ClientImpl::getSensorValues(std::vector<long long> const& ids,
                                                                  Client::SensorValuesCallback onResult,
                                                                  ErrorCallback onError)
{
    return start<GetSensorValuesTask>(shared_from_this(), std::move(onResult), std::move(onError), ids);
}

std::future<std::vector<SensorValue>> ClientImpl::getSensorValues(long long id, long long from, long long to,
                                                                  Client::SensorValuesCallback onResult,
                                                                  ErrorCallback onError)
{
    return start<GetSensorLogTask>(shared_from_this(), std::move(onResult), std::move(onError), id, from, to);
}

std::future<ValuePtr> ClientImpl::getActuatorValue(long long id, Client::ValueCallback onResult,
                                                   ErrorCallback onError)
{
    return start<GetActuatorValueTask>(shared_from_this(), std::move(onResult), std::move(onError), id);
}

std::future<std::vector<SensorValue>> ClientImpl::getActuatorValues(std::vector<long long> const& ids,
                                                                    Client::SensorValuesCallback onResult,
                                                                    ErrorCallback onError)
{
    return start<GetActuatorValuesTask>(shared_from_this(), std::move(onResult), std::move(onError), ids);
}

std::future<void> ClientImpl::setActuatorValue(long long id, Value const& value, Client::DoneCallback onResult,
                                               ErrorCallback onError)
{
    return start<SetActuatorValueTask>(shared_from_this(), std::move(onResult), std::move(onError), id,
                                       ValuePtr(value));
}

std::future<void> ClientImpl::createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                                     Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<CreateDynamicAttributeTask>(shared_from_this(), std::move(onResult), std::move(onError), objectId,
                                             name, ValuePtr(value));
}

std::future<NameValueMap> ClientImpl::getDynamicAttribute(long long objectId, std::string const& name,
                                                          Client::AttributesCallback onResult, ErrorCallback onError)
{
    return start<GetDynamicAttributeTask>(shared_from_this(), std::move(onResult), std::move(onError), objectId,
                                          name);
}

std::future<void> ClientImpl::setDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                                  Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<SetDynamicAttributeTask>(shared_from_this(), std::move(onResult), std::move(onError), objectId,
                                          name, ValuePtr(value));
}

std::future<void> ClientImpl::removeDynamicAttribute(long long objectId, std::string const& name,
                                                     Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<RemoveDynamicAttributeTask>(shared_from_this(), std::move(onResult), std::move(onError), objectId,
                                             name);
}

std::future<void> ClientImpl::bindStream(long long streamId, std::vector<BindingPair> const& bindings,
                                         Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<BindStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId, bindings);
}

std::future<void> ClientImpl::unbindStream(long long streamId, long long objectId, Client::DoneCallback onResult,
                                           ErrorCallback onError)
{
    return start<UnBindStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId, objectId);
}

std::future<std::vector<BindingPair>> ClientImpl::getBindingStream(long long streamId,
                                                                   Client::BindingsCallback onResult,
                                                                   ErrorCallback onError)
{
    return start<GetBindingStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId);
}

std::future<StreamInfo> ClientImpl::getStreamInfo(long long deviceId, long long streamId,
                                                  Client::StreamInfoCallback onResult, ErrorCallback onError)
{
    return start<GetStreamInfoTask>(shared_from_this(), std::move(onResult), std::move(onError), deviceId,
                                    streamId);
}

std::future<std::vector<StreamChunk>> ClientImpl::searchChunks(long long streamId, int searchBy, long long startTime,
                                                               long long endTime, Client::ChunksCallback onResult,
                                                               ErrorCallback onError)
{
    return start<SearchStreamChunk>(shared_from_this(), std::move(onResult), std::move(onError), streamId, searchBy,
                                    startTime, endTime);
}

// Client

Client::Client() = default;

Client::Client(Connection const& connection)
    : Client(ClientCallbacks(), connection)
{
}

Client::Client(ClientCallbacks const& callbacks, Connection const& connection)
    : Handler(std::make_shared<ClientImpl>(callbacks, connection.impl()))
{
    Handler::impl()->registerHandler();
}

Client::Client(Client const& other) = default;
Client& Client::operator=(Client const& other) = default;
Client::~Client() = default;

std::shared_ptr<ClientImpl> Client::impl() const
{
    return std::dynamic_pointer_cast<ClientImpl>(Handler::impl());
}

std::future<long long> Client::signIn(std::string const& user, std::string const& password, IdCallback onResult,
                                      ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.signIn(user, password, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::signOut(DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.signOut(std::move(onResult), std::move(onError));
    });
}

std::future<Object> Client::getObject(long long id, ObjectCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObject(id, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<Object>> Client::getObjects(std::vector<long long> const& ids, ObjectsCallback onResult,
                                                    ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObjects(ids, std::move(onResult), std::move(onError));
    });
}

std::future<std::tuple<std::vector<Object>, long long>> Client::getObjects(AllObjectsCallback onResult,
                                                                           ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getObjects(std::move(onResult), std::move(onError));
    });
}

std::future<long long> Client::sendEvent(Event const& event, IdCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.sendEvent(event, std::move(onResult), std::move(onError));
    });
}

std::future<Event> Client::getEvent(long long id, EventCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvent(id, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<Event>> Client::getEvents(std::vector<long long> const& ids, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(ids, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<Event>> Client::getEvents(long long from, long long to, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(EventQueryImpl(), from, to, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<Event>> Client::getRecentEvents(long long period, EventsCallback onResult,
                                                        ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getEvents(now - period, now, std::move(onResult), std::move(onError));
}

std::future<std::vector<Event>> Client::getEvents(EventQuery const& query, long long from, long long to,
                                                  EventsCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEvents(*query.impl(), from, to, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<Event>> Client::getEvents(EventQuery const& query, long long period, EventsCallback onResult,
                                                  ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getEvents(query, now - period, now, std::move(onResult), std::move(onError));
}

std::future<std::vector<EventInfo>> Client::getEventInfo(EventInfoCallback onResult, ErrorCallback onError)
{
    return getEventInfo(std::string(), std::move(onResult), std::move(onError));
}

std::future<std::vector<EventInfo>> Client::getEventInfo(std::string const& locale, EventInfoCallback onResult,
                                                         ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getEventInfo(locale, std::move(onResult), std::move(onError));
    });
}

std::future<ValuePtr> Client::getSensorValue(long long id, ValueCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValue(id, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<SensorValue>> Client::getSensorValues(std::vector<long long> const& ids,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValues(ids, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<SensorValue>> Client::getSensorValues(long long id, long long from, long long to,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getSensorValues(id, from, to, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<SensorValue>> Client::getSensorValues(long long id, long long period,
                                                              SensorValuesCallback onResult, ErrorCallback onError)
{
    long long const now = TimestampValue::current();
    return getSensorValues(id, now - period, now, std::move(onResult), std::move(onError));
}

std::future<ValuePtr> Client::getActuatorValue(long long id, ValueCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getActuatorValue(id, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<SensorValue>> Client::getActuatorValues(std::vector<long long> const& ids,
                                                                SensorValuesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getActuatorValues(ids, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::setActuatorValue(long long id, Value const& value, DoneCallback onResult,
                                           ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.setActuatorValue(id, value, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                                 DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.createDynamicAttribute(objectId, name, value, std::move(onResult), std::move(onError));
    });
}

std::future<NameValueMap> Client::getDynamicAttribute(long long objectId, std::string const& name,
                                                      AttributesCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getDynamicAttribute(objectId, name, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::setDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                              DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.setDynamicAttribute(objectId, name, value, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::removeDynamicAttribute(long long objectId, std::string const& name, DoneCallback onResult,
                                                 ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.removeDynamicAttribute(objectId, name, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::bindStream(long long streamId, std::vector<BindingPair> const& bindings,
                                     DoneCallback onResult, ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.bindStream(streamId, bindings, std::move(onResult), std::move(onError));
    });
}

std::future<void> Client::unbindStream(long long streamId, long long objectId, DoneCallback onResult,
                                       ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.unbindStream(streamId, objectId, std::move(onResult), std::move(onError));
    });
}

std::future<std::vector<BindingPair>> Client::getBindingStream(long long streamId, BindingsCallback onResult,
                                                               ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getBindingStream(streamId, std::move(onResult), std::move(onError));
    });
}

std::future<StreamInfo> Client::getStreamInfo(long long deviceId, long long streamId, StreamInfoCallback onResult,
                                              ErrorCallback onError)
{
    return call(impl(), onResult, onError, [&](ClientImpl& client) {
        return client.getStreamInfo(deviceId, streamId, std::move(onResult), std::move(onError));
    });
}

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
