/*
 * Converts between the event server's protobuf messages and the library's values, events and
 * objects, and parses received payloads leniently. Values go both ways through makeValue and
 * fillValue. Events and objects only come in, through makeEvent and makeObject, which use
 * makeValue for their named fields. parseMessage first parses without the required-field check.
 * Only when the result is incomplete does it walk the tree with reflection (relaxUnknownKinds),
 * turning unknown value kinds into NONE and dropping list objects of unknown kind, then check
 * completeness again. hasUnknownKind is the shared test: a required enum field left unset while a
 * varint with the same field number sits among the unknown fields.
 */
#include "conversions.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace dravik {
namespace es {

namespace common = proto::common;
namespace userapi = proto::userapi;

namespace {

// Copies the three numbers unchanged; no range check is made here.
DateValue makeDate(common::Date const& date)
{
    return DateValue(date.year(), date.month(), date.day());
}

TimeValue makeTime(common::Time const& time)
{
    return TimeValue(time.hour(), time.min(), time.sec(), time.msec());
}

// Mirror of makeDate, so a date read and written back keeps the same year, month and day.
void fillDate(common::Date* message, DateValue const& date)
{
    message->set_year(date.year());
    message->set_month(date.month());
    message->set_day(date.day());
}

void fillTime(common::Time* message, TimeValue const& time)
{
    message->set_hour(time.hours());
    message->set_min(time.minutes());
    message->set_sec(time.seconds());
    message->set_msec(time.milliseconds());
}

// makeValue's result is dereferenced directly, which relies on it never being null. Entries are
// set in wire order, so for a repeated name the outcome is whatever setValue does with a second
// value.
NameValueMap makeNameValueMap(google::protobuf::RepeatedPtrField<common::NameVal> const& entries)
{
    NameValueMap map;
    for (common::NameVal const& entry : entries) {
        map.setValue(entry.name(), *makeValue(entry.val()));
    }
    return map;
}

// Whether the required kind field with the given number was sent with a number this library does
// not know: the decoder keeps such a value of a closed enumeration among the unknown fields and
// leaves the field unset.
bool hasUnknownKind(google::protobuf::Message const& message,
                    google::protobuf::FieldDescriptor const* field)
{
    google::protobuf::Reflection const* reflection = message.GetReflection();
    // A set field holds a known enumerator, so only an unset field can hide an unknown one.
    if (reflection->HasField(message, field)) {
        return false;
    }
    google::protobuf::UnknownFieldSet const& unknown = reflection->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i) {
        google::protobuf::UnknownField const& entry = unknown.field(i);
        // Enums travel as varints, so an unknown entry with the same number but another wire type
        // is not counted.
        if (entry.number() == field->number()
            && entry.type() == google::protobuf::UnknownField::TYPE_VARINT) {
            return true;
        }
    }
    return false;
}

bool hasUnknownKind(userapi::Obj const& object)
{
    // The Obj kind field is looked up by number, so the check follows the schema's field number
    // rather than its name.
    return hasUnknownKind(object, userapi::Obj::descriptor()->FindFieldByNumber(
                                      userapi::Obj::kTypeFieldNumber));
}

// After a partial parse: value kinds this library does not know become NONE, and objects of a
// kind it does not know leave their lists, throughout the message tree. The parser's recursion
// limit bounds the depth.
void relaxUnknownKinds(google::protobuf::Message* message)
{
    using google::protobuf::FieldDescriptor;
    google::protobuf::Descriptor const* descriptor = message->GetDescriptor();
    google::protobuf::Reflection const* reflection = message->GetReflection();
    // First pass: only required fields of the value-kind enum are repaired in place. Object kinds
    // are not, because those objects are removed from their lists below. Setting NONE makes the
    // field present, so it no longer blocks IsInitialized.
    for (int i = 0; i < descriptor->field_count(); ++i) {
        FieldDescriptor const* field = descriptor->field(i);
        if (field->is_required() && field->enum_type() == common::Val::Type_descriptor()
            && hasUnknownKind(*message, field)) {
            reflection->SetEnumValue(message, field, common::Val::NONE);
        }
    }
    std::vector<FieldDescriptor const*> fields;
    // ListFields returns only set singular fields and non-empty repeated ones. MutableMessage is
    // therefore never called on an absent submessage, so the walk creates no new fields.
    reflection->ListFields(*message, &fields);
    for (FieldDescriptor const* field : fields) {
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
            continue;
        }
        if (!field->is_repeated()) {
            // A singular Obj of unknown kind is not dropped. Its kind stays unset, so the final
            // IsInitialized in parseMessage fails the whole message.
            relaxUnknownKinds(reflection->MutableMessage(message, field));
            continue;
        }
        bool const isObjectList = field->message_type() == userapi::Obj::descriptor();
        int const count = reflection->FieldSize(*message, field);
        // In-place compaction that keeps order. With 4 elements and element 1 of unknown kind,
        // element 0 stays and kept becomes 1. Element 1 is skipped. Element 2 swaps into slot 1
        // and element 3 into slot 2, so kept ends at 3. The skipped element has then moved to slot
        // 3, which the single RemoveLast drops.
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            google::protobuf::Message* element = reflection->MutableRepeatedMessage(message, field, i);
            if (isObjectList && hasUnknownKind(static_cast<userapi::Obj const&>(*element))) {
                continue;
            }
            // Surviving elements are repaired before the swap, so nested values and lists inside
            // them are relaxed too.
            relaxUnknownKinds(element);
            if (kept != i) {
                reflection->SwapElements(message, field, kept, i);
            }
            ++kept;
        }
        for (int i = kept; i < count; ++i) {
            reflection->RemoveLast(message, field);
        }
    }
}

} // namespace

ValuePtr makeValue(common::Val const& message)
{
    // Unsigned 64-bit fields become long long with the same bit pattern, so an id above the signed
    // maximum reads as negative.
    switch (message.type()) {
    case common::Val::BOOL:
        return BoolValue(message.bool_val());
    case common::Val::INT:
        return IntValue(message.int_val());
    case common::Val::FLOAT:
        return FloatValue(message.float_val());
    case common::Val::STR:
        return StringValue(message.str_val());
    case common::Val::DATE:
        return makeDate(message.date_val());
    case common::Val::TIME:
        return makeTime(message.time_val());
    case common::Val::DATE_TIME:
        return DateTimeValue(makeDate(message.date_time_val().date()),
                             makeTime(message.date_time_val().time()));
    case common::Val::PTIME:
        return TimestampValue(static_cast<long long>(message.ptime_val()));
    case common::Val::ID:
        return IdValue(static_cast<long long>(message.id_val()));
    case common::Val::DATA:
        return DataValue(message.data_val().data(), message.data_val().type());
    default:
        // NONE, and lists and maps, which this library does not read.
        return noneValue();
    }
}

void fillValue(common::Val* message, Value const& value)
{
    // Clearing first means a reused message keeps nothing from an earlier value, such as another
    // kind's payload field.
    message->Clear();
    // Stays NONE for any value kind not handled below. The kind is written last, once the matching
    // payload is filled.
    common::Val::Type type = common::Val::NONE;
    switch (value.type()) {
    case Value::Id:
        message->set_id_val(static_cast<std::uint64_t>(static_cast<IdValue const&>(value).get()));
        type = common::Val::ID;
        break;
    case Value::Bool:
        message->set_bool_val(static_cast<BoolValue const&>(value).get());
        type = common::Val::BOOL;
        break;
    case Value::Int:
        message->set_int_val(static_cast<IntValue const&>(value).get());
        type = common::Val::INT;
        break;
    case Value::Float:
        message->set_float_val(static_cast<FloatValue const&>(value).get());
        type = common::Val::FLOAT;
        break;
    case Value::String:
        message->set_str_val(static_cast<StringValue const&>(value).get());
        type = common::Val::STR;
        break;
    case Value::Date:
        fillDate(message->mutable_date_val(), static_cast<DateValue const&>(value));
        type = common::Val::DATE;
        break;
    case Value::Time:
        fillTime(message->mutable_time_val(), static_cast<TimeValue const&>(value));
        type = common::Val::TIME;
        break;
    case Value::DateTime: {
        auto const& dateTime = static_cast<DateTimeValue const&>(value);
        fillDate(message->mutable_date_time_val()->mutable_date(), dateTime.date());
        fillTime(message->mutable_date_time_val()->mutable_time(), dateTime.time());
        type = common::Val::DATE_TIME;
        break;
    }
    case Value::Timestamp:
        message->set_ptime_val(
            static_cast<std::uint64_t>(static_cast<TimestampValue const&>(value).get()));
        type = common::Val::PTIME;
        break;
    case Value::Data: {
        auto const& data = static_cast<DataValue const&>(value);
        message->mutable_data_val()->set_data(data.data(), data.size());
        // An empty data type leaves the type field unset rather than setting it to an empty
        // string.
        if (!data.dataType().empty()) {
            message->mutable_data_val()->set_type(data.dataType());
        }
        type = common::Val::DATA;
        break;
    }
    default:
        break;
    }
    message->set_type(type);
}

Event makeEvent(userapi::EventData const& message)
{
    Event event;
    event.setId(static_cast<long long>(message.id()));
    event.setClassName(message.cls());
    event.setTimestamp(static_cast<long long>(message.time()));
    event.setSource(static_cast<long long>(message.src()));
    // The destination is optional on the wire; without it the Event keeps whatever destination it
    // starts with.
    if (message.has_dest()) {
        event.setDestination(static_cast<long long>(message.dest()));
    }
    // Fields are set in wire order through makeValue, so unknown kinds already relaxed by
    // parseMessage arrive here as the none value.
    for (common::NameVal const& field : message.field()) {
        event.setValue(field.name(), *makeValue(field.val()));
    }
    return event;
}

std::shared_ptr<ObjectImpl> makeObject(userapi::Obj const& message)
{
    // A kind that was sent but is not one this library knows leaves the field unset (after a
    // partial parse); an unset kind would read as the first enumerator.
    if (hasUnknownKind(message)) {
        return nullptr;
    }
    std::shared_ptr<ObjectImpl> record;
    // Each kind reads its own submessage. If that submessage is absent, protobuf returns its
    // default instance, so the setters get empty strings and empty lists.
    switch (message.type()) {
    case userapi::Obj::USER: {
        auto user = std::make_shared<UserObjectImpl>();
        user->setFirstName(message.user_obj().first_name());
        user->setLastName(message.user_obj().last_name());
        user->setUserName(message.user_obj().user_name());
        record = user;
        break;
    }
    case userapi::Obj::DEV: {
        auto device = std::make_shared<DeviceObjectImpl>();
        device->setSerialNumber(message.dev_obj().serial_num());
        record = device;
        break;
    }
    case userapi::Obj::SERV: {
        auto service = std::make_shared<ServiceObjectImpl>();
        service->setServiceKey(message.serv_obj().service_key());
        record = service;
        break;
    }
    case userapi::Obj::GROUP: {
        auto group = std::make_shared<GroupObjectImpl>();
        group->setMembers(makeVector<long long>(message.group_obj().member()));
        record = group;
        break;
    }
    case userapi::Obj::SCRIPT: {
        auto script = std::make_shared<ScriptObjectImpl>();
        script->setSource(message.script_obj().src());
        record = script;
        break;
    }
    case userapi::Obj::POLICY: {
        auto policy = std::make_shared<PolicyObjectImpl>();
        userapi::Obj::Policy const& source = message.policy_obj();
        policy->setAllowedObjects(makeVector<std::string>(source.obj_allow()));
        policy->setDeniedObjects(makeVector<std::string>(source.obj_deny()));
        policy->setAllowedEvents(makeVector<std::string>(source.event_allow()));
        policy->setDeniedEvents(makeVector<std::string>(source.event_deny()));
        policy->setMembers(makeVector<long long>(source.member()));
        policy->setScripts(makeVector<long long>(source.script()));
        record = policy;
        break;
    }
    // A location carries no fields beyond the common ones set below.
    case userapi::Obj::LOC:
        record = std::make_shared<LocationObjectImpl>();
        break;
    case userapi::Obj::SENS: {
        auto sensor = std::make_shared<SensorObjectImpl>();
        sensor->setSerialNumber(message.sens_obj().serial_num());
        record = sensor;
        break;
    }
    case userapi::Obj::ACTR: {
        auto actuator = std::make_shared<ActuatorObjectImpl>();
        actuator->setSerialNumber(message.actr_obj().serial_num());
        record = actuator;
        break;
    }
    case userapi::Obj::STRM: {
        auto stream = std::make_shared<StreamObjectImpl>();
        stream->setSerialNumber(message.strm_obj().serial_num());
        record = stream;
        break;
    }
    default:
        // An enumerator the generated enum knows but this switch does not handle also gives null,
        // and the common fields are skipped.
        return nullptr;
    }
    // Common fields are shared by every kind, so they are filled once after the kind-specific
    // part.
    record->setId(static_cast<long long>(message.id()));
    record->setClassName(message.cls());
    record->setName(message.name());
    record->setOwner(static_cast<long long>(message.owner()));
    record->setPolicies(makeVector<long long>(message.policy()));
    record->setParent(static_cast<long long>(message.parent()));
    record->setChildren(makeVector<long long>(message.child()));
    record->setSettings(makeNameValueMap(message.conf()));
    return record;
}

bool parseMessage(void const* data, std::size_t size, google::protobuf::MessageLite* message)
{
    // Returns early because parsing an empty buffer would still fail the required-field checks. An
    // empty payload counts as success, with no field set.
    if (size == 0) {
        message->Clear();
        return true;
    }
    // The parser takes an int length, so a larger payload cannot be passed without truncation.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    // The partial parse accepts missing required fields, so an unknown kind, which leaves such a
    // field unset, can still be repaired below.
    if (!message->ParsePartialFromArray(data, static_cast<int>(size))) {
        return false;
    }
    // A kind this library does not know always leaves a required field unset, so a complete
    // message (the usual case) holds none.
    if (message->IsInitialized()) {
        return true;
    }
    // Every generated message of the schema has reflection, which the repair needs.
    auto* const full = dynamic_cast<google::protobuf::Message*>(message);
    if (full == nullptr) {
        return false;
    }
    relaxUnknownKinds(full);
    // The repair only fills or drops what unknown kinds caused, so a required field that was truly
    // absent still fails here.
    return full->IsInitialized();
}

void fillNameValue(proto::common::NameVal* message, std::string const& name, Value const& value)
{
    message->set_name(name);
    // The name is set before the value, and fillValue clears the value submessage itself, so a
    // reused entry keeps no old value.
    fillValue(message->mutable_val(), value);
}

} // namespace es
} // namespace dravik
