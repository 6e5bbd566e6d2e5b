#pragma once

// Records of the event server's answers and notifications: events, event class descriptions,
// sensor and actuator readings, stream access, recorded stream chunks and stream bindings.
// Ids are object or event ids of the server; times are milliseconds since 1970-01-01 UTC.

#include <dravik/es/value.h>

#include <string>
#include <utility>
#include <vector>

namespace dravik {
namespace es {

// One event with its named field values.
class Event {
public:
    Event() = default;
    explicit Event(std::string const& className) : className_(className) {}
    Event(Event const& other) = default;
    // The class name moves; the fields are copied (with their values cloned).
    Event(Event&& other)
        : values_(other.values_),
          className_(std::move(other.className_)),
          id_(other.id_),
          source_(other.source_),
          destination_(other.destination_),
          timestamp_(other.timestamp_)
    {
    }
    Event& operator=(Event const& other) = default;

    // Stores a clone of the value under the name, replacing an earlier one.
    void setValue(std::string const& name, Value const& value) { values_.setValue(name, value); }
    NameValueMap const& values() const { return values_; }
    // The field's value, or the none value when the event has no such field.
    Value const& value(std::string const& name) const { return values_.value(name); }
    std::vector<std::string> fieldNames() const { return values_.names(); }

    void setClassName(std::string const& className) { className_ = className; }
    std::string const& className() const { return className_; }
    void setId(long long id) { id_ = id; }
    long long id() const { return id_; }
    void setSource(long long source) { source_ = source; }
    long long source() const { return source_; }
    void setDestination(long long destination) { destination_ = destination; }
    long long destination() const { return destination_; }
    void setTimestamp(long long timestamp) { timestamp_ = timestamp; }
    long long timestamp() const { return timestamp_; }
    bool hasTimestamp() const { return timestamp_ > 0; }

private:
    NameValueMap values_;
    std::string className_;
    long long id_ = 0;
    long long source_ = 0;
    long long destination_ = 0;
    long long timestamp_ = 0;
};

// One field of an event class.
class EventFieldInfo {
public:
    EventFieldInfo() = default;
    EventFieldInfo(EventFieldInfo const& other) = default;
    EventFieldInfo(EventFieldInfo&& other) = default;
    EventFieldInfo& operator=(EventFieldInfo const& other) = default;

    void setName(std::string const& name) { name_ = name; }
    std::string const& name() const { return name_; }
    void setDisplayName(std::string const& displayName) { displayName_ = displayName; }
    std::string const& displayName() const { return displayName_; }
    void setType(Value::Type type) { type_ = type; }
    Value::Type type() const { return type_; }

private:
    std::string name_;
    std::string displayName_;
    Value::Type type_ = Value::None;
};

// One event class the server knows.
class EventInfo {
public:
    EventInfo() = default;
    EventInfo(EventInfo const& other) = default;
    EventInfo(EventInfo&& other) = default;
    EventInfo& operator=(EventInfo const& other) = default;

    void setFields(std::vector<EventFieldInfo> const& fields) { fields_ = fields; }
    std::vector<EventFieldInfo> const& fields() const { return fields_; }
    void setClassName(std::string const& className) { className_ = className; }
    std::string const& className() const { return className_; }
    void setDisplayName(std::string const& displayName) { displayName_ = displayName; }
    std::string const& displayName() const { return displayName_; }

private:
    std::vector<EventFieldInfo> fields_;
    std::string className_;
    std::string displayName_;
};

// A sensor or actuator reading.
class SensorValue {
public:
    SensorValue() = default;
    SensorValue(SensorValue const& other) = default;
    SensorValue(SensorValue&& other) = default;
    SensorValue& operator=(SensorValue const& other) = default;

    // Stores a clone of the value.
    void setValue(Value const& value) { value_ = ValuePtr(value); }
    // The value, or the none value when there is none.
    Value const& value() const { return value_.value(); }
    void setId(long long id) { id_ = id; }
    long long id() const { return id_; }
    void setTimestamp(long long timestamp) { timestamp_ = timestamp; }
    long long timestamp() const { return timestamp_; }

private:
    ValuePtr value_;
    long long id_ = 0;
    long long timestamp_ = 0;
};

// How to reach a media stream.
class StreamInfo {
public:
    StreamInfo() = default;
    StreamInfo(StreamInfo const& other) = default;
    StreamInfo& operator=(StreamInfo const& other) = default;

    void setDeviceId(long long id) { deviceId_ = id; }
    long long deviceId() const { return deviceId_; }
    void setStreamId(long long id) { streamId_ = id; }
    long long streamId() const { return streamId_; }
    // Access token the server issues for the stream; carried, never interpreted.
    void setToken(std::string const& token) { token_ = token; }
    std::string const& token() const { return token_; }
    // Where the stream is served.
    void setPeerAddr(std::string const& address) { peerAddr_ = address; }
    std::string const& peerAddr() const { return peerAddr_; }

private:
    long long deviceId_ = 0;
    long long streamId_ = 0;
    std::string token_;
    std::string peerAddr_;
};

// One recorded piece of a stream.
class StreamChunk {
public:
    void setDeviceId(long long id) { deviceId_ = id; }
    long long deviceId() const { return deviceId_; }
    void setStreamId(long long id) { streamId_ = id; }
    long long streamId() const { return streamId_; }
    void setStartTime(long long time) { startTime_ = time; }
    long long startTime() const { return startTime_; }
    void setEndTime(long long time) { endTime_ = time; }
    long long endTime() const { return endTime_; }
    void setSize(long long size) { size_ = size; }
    long long size() const { return size_; }

private:
    long long deviceId_ = 0;
    long long streamId_ = 0;
    long long startTime_ = 0;
    long long endTime_ = 0;
    long long size_ = 0;
};

// Kind of a stream's binding to a device. It travels as its bare number, which the server
// gives its meaning; 4 is what a new binding holds.
enum BindingType : int {
    DefaultBinding = 4,
};

// One binding of a stream to a device.
class BindingPair {
public:
    void setDeviceId(long long id) { deviceId_ = id; }
    long long deviceId() const { return deviceId_; }
    void setBindingType(BindingType type) { bindingType_ = type; }
    BindingType bindingType() const { return bindingType_; }

private:
    long long deviceId_ = 0;
    BindingType bindingType_ = DefaultBinding;
};

} // namespace es
} // namespace dravik
