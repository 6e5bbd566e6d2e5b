// The requests of sensor and actuator values: current values, a sensor's log, setting an actuator;
// each kind's task and the client's function that starts it.
#include "clientimpl.h"

#include "conversions.h"
#include "errortable.h"
#include "handlertask.h"

#include "common.pb.h"
#include "userapi/sensor.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

namespace {

// Turns each id–value pair of a reply into a SensorValue, in the reply's order, with no timestamp
// set. The sensor list task and the actuator list task both use it, since their replies carry the
// same pair type. An empty field gives an empty vector.
std::vector<SensorValue> makeSensorValues(google::protobuf::RepeatedPtrField<pc::IdVal> const& values)
{
    std::vector<SensorValue> result;
    result.reserve(static_cast<std::size_t>(values.size()));
    for (pc::IdVal const& entry : values) {
        SensorValue value;
        // Protocol ids are unsigned 64-bit and the client's ids are long long, hence the casts
        // here and in every request below.
        value.setId(static_cast<long long>(entry.id()));
        value.setValue(makeValue(entry.val()).value());
        result.push_back(std::move(value));
    }
    return result;
}

// Reads one sensor's current value: the data tuple holds the single id and the promise takes a
// ValuePtr. The request is a list of ids with just this one in it.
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
        // An empty reply gives no result; a HandlerError carrying kSensorNotFound is thrown in its
        // place.
        if (response.val_size() == 0)
            throw makeError<HandlerError>(errors::kSensorNotFound);
        // Only the first entry is read, and any further entries are ignored.
        promise().setResult(makeValue(response.val(0).val()));
    }
};

// Reads the current values of many sensors in one request. Ids the server leaves out are simply
// absent from the result; unlike the single-id task, no error is raised for them.
class GetSensorValuesTask : public SimpleHandlerTask<pc::USER_SENS_VAL_GET, pu::SensValGetResp,
                                                     HandlerPromise<std::vector<SensorValue>>, std::tuple<IdList>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SensValGetReq request;
        // fillRepeated copies the ids into the request's repeated field; an empty list still sends
        // a request.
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
        // Log entries carry no id, so every value gets the id that was asked for, taken from the
        // task's data.
        long long const id = std::get<0>(data());
        long long const from = std::get<1>(data());
        long long const to = std::get<2>(data());
        std::vector<SensorValue> result;
        // Reserves room for the whole log, even though the window may keep fewer entries.
        result.reserve(static_cast<std::size_t>(response.data_size()));
        for (pu::SensValQueryResp::Data const& entry : response.data()) {
            long long const time = static_cast<long long>(entry.time());
            // Both ends of the window are inclusive: with from 100 and to 200, times 100 and 200
            // are kept and 99 and 201 are dropped. A window with from above to keeps nothing and
            // gives an empty vector.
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

// Sets one actuator: the data tuple holds the id and the value to send, and the promise carries no
// result.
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
    // The reply's content is not read; its arrival alone completes the task.
    void handleResponse(int, pu::ActrValSetResp const&) override { promise().setResult(); }
};

// Works like GetSensorValueTask, but for an actuator: one id goes in the request, the first reply
// entry is the result, and kActuatorNotFound is thrown when the reply is empty.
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

// Lists actuator values as SensorValue entries, because makeSensorValues converts the reply's
// id–value pairs the same way it does for sensors.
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

} // namespace

std::future<ValuePtr> ClientImpl::getSensorValue(long long id, Client::ValueCallback onResult, ErrorCallback onError)
{
    // Each client function hands start the task type, this client through shared_from_this, the
    // two callbacks and the task's data in tuple order, and returns start's future.
    // shared_from_this requires this client to be owned by a std::shared_ptr.
    return start<GetSensorValueTask>(shared_from_this(), std::move(onResult), std::move(onError), id);
}

std::future<std::vector<SensorValue>> ClientImpl::getSensorValues(std::vector<long long> const& ids,
                                                                  Client::SensorValuesCallback onResult,
                                                                  ErrorCallback onError)
{
    return start<GetSensorValuesTask>(shared_from_this(), std::move(onResult), std::move(onError), ids);
}

// This overload takes a time window and reads the sensor's log instead of its current value. from
// and to are passed unchanged to GetSensorLogTask's filter.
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
    // The task's data tuple holds a ValuePtr, so the Value is wrapped here, and request() reads it
    // back through value().
    return start<SetActuatorValueTask>(shared_from_this(), std::move(onResult), std::move(onError), id,
                                       ValuePtr(value));
}

} // namespace es
} // namespace dravik
