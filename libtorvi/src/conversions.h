#pragma once

// Conversions between the event server's messages and the library's own types: values both
// ways, events and objects from the wire, and helpers for repeated id fields. Ids travel as
// unsigned fixed64 and are long long here, with the same 64-bit pattern.

#include <dravik/es/object.h>
#include <dravik/es/records.h>
#include <dravik/es/value.h>

#include "common.pb.h"
#include "userapi/event.pb.h"
#include "userapi/object.pb.h"

#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string>
#include <vector>

namespace dravik {
namespace es {

// The value a message holds; the none value for a kind this library does not know. Never null.
ValuePtr makeValue(proto::common::Val const& message);

// Replaces everything the message held with the value.
void fillValue(proto::common::Val* message, Value const& value);
// A named value: the name and the value as fillValue writes it.
void fillNameValue(proto::common::NameVal* message, std::string const& name, Value const& value);

Event makeEvent(proto::userapi::EventData const& message);

// The typed record of the object's kind, or null for a kind this library does not know.
std::shared_ptr<ObjectImpl> makeObject(proto::userapi::Obj const& message);

// Parses a message received from the server; an empty payload gives the message with no field
// set. A value of a kind this library does not know reads as the none value (and such a field
// kind in an event description as None), and an object of a kind it does not know is left out of
// an object list, instead of failing the whole message; anything else that does not parse
// (including a missing required field) fails.
bool parseMessage(void const* data, std::size_t size, google::protobuf::MessageLite* message);


// The elements of a repeated field, each converted to R.
template <typename R, typename S>
std::vector<R> makeVector(google::protobuf::RepeatedField<S> const& field)
{
    std::vector<R> result;
    result.reserve(static_cast<std::size_t>(field.size()));
    for (S const& element : field) {
        result.push_back(static_cast<R>(element));
    }
    return result;
}

template <typename R, typename S>
std::vector<R> makeVector(google::protobuf::RepeatedPtrField<S> const& field)
{
    std::vector<R> result;
    result.reserve(static_cast<std::size_t>(field.size()));
    for (S const& element : field) {
        result.push_back(R(element));
    }
    return result;
}

// Appends the elements of the vector to the field, after what it already holds.
template <typename F, typename T>
void fillRepeated(google::protobuf::RepeatedField<F>* field, std::vector<T> const& values)
{
    for (T const& value : values) {
        field->Add(static_cast<F>(value));
    }
}

} // namespace es
} // namespace dravik
