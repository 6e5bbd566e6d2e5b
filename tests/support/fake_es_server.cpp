/*
 * Implements a scripted event server over an in-memory Site. The Site holds objects, users,
 * values, value logs, events, event classes, bindings, attributes and stream chunks, and it is
 * built from a line-based text format by `Site::parse`. Each request the peer hands to `handle()`
 * first gets any reply scripted for its type, then any failure set for its type or for kAllTypes,
 * and otherwise goes to `answer()`. `answer()` decodes the request and reads or changes the site
 * under `mutex_`. Rejection happens in the peer's acknowledgement, so `fail()` and
 * `clearFailures()` refresh ack statuses after changing the tables. Pushes to clients go through
 * `pushRaw`, always after the lock is released.
 */
#include "fake_es_server.h"

#include "userapi/system.pb.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fakes {

namespace {

// This ack status is given to each message type whose applicable failure is Reject. All other
// types get 0.
constexpr std::uint32_t kAckRejected = 100;

std::uint64_t now()
{
    // Milliseconds since the Unix epoch. This fills log entries, control events and pushed events
    // whenever no time is given.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string trim(const std::string& text)
{
    // Strips blanks, tabs and carriage returns from both ends, so site files with CRLF line
    // endings parse too. A blank line yields an empty string.
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Reads the next white-space separated word of the line.
std::string word(std::istringstream& in, const char* what)
{
    std::string w;
    // Names the missing part, for example `missing id`. `Site::parse` then prefixes the line
    // number.
    if (!(in >> w)) throw std::runtime_error(std::string("missing ") + what);
    return w;
}

// The rest of the line, trimmed.
std::string rest(std::istringstream& in)
{
    std::string text;
    // Reads from the current position, leading blank included, and trims the result. Names,
    // passwords and values may therefore contain inner spaces.
    std::getline(in, text);
    return trim(text);
}

std::uint64_t number(const std::string& text, const char* what)
{
    try {
        std::size_t used = 0;
        // Base 0 accepts hexadecimal and octal, so `0x1F` gives 31 and `010` gives 8. The whole
        // word must be used, so `12a` fails with `invalid ...`.
        unsigned long long n = std::stoull(text, &used, 0);
        if (used == text.size()) return n;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(std::string("invalid ") + what + " \"" + text + "\"");
}

pc::Val::Type fieldType(const std::string& name)
{
    // Serves both value parsing and the declared field types of `eventfield` lines.
    static const std::map<std::string, pc::Val::Type> types = {
        {"none", pc::Val::NONE}, {"bool", pc::Val::BOOL}, {"int", pc::Val::INT},   {"float", pc::Val::FLOAT},
        {"string", pc::Val::STR}, {"date", pc::Val::DATE}, {"time", pc::Val::PTIME}, {"id", pc::Val::ID},
        {"data", pc::Val::DATA},
    };
    auto it = types.find(name);
    if (it == types.end()) throw std::runtime_error("unknown value type \"" + name + "\"");
    return it->second;
}

// Returns false when the keyword is not an object kind, so `parse` goes on to its other keywords.
// A location line is `ID PARENT CLASS NAME...`, and every other kind has a SERIAL word after
// CLASS. For example, `sensor 12 3 temp S1 Hall probe` gives id 12, parent 3, class `temp`, serial
// `S1` and name `Hall probe`. A parent of 0 means none.
bool addObject(Site& site, const std::string& kind, std::istringstream& in)
{
    static const std::map<std::string, pu::Obj::Type> kinds = {
        {"location", pu::Obj::LOC}, {"gateway", pu::Obj::DEV},    {"stream", pu::Obj::STRM},
        {"sensor", pu::Obj::SENS},  {"actuator", pu::Obj::ACTR},
    };
    auto it = kinds.find(kind);
    if (it == kinds.end()) return false;
    pu::Obj object;
    object.set_type(it->second);
    object.set_id(number(word(in, "id"), "id"));
    std::uint64_t parent = number(word(in, "parent"), "parent");
    if (parent != 0) object.set_parent(parent);
    object.set_cls(word(in, "class"));
    std::string serial;
    if (it->second != pu::Obj::LOC) serial = word(in, "serial");
    object.set_name(rest(in));
    // Creates the sub-message that matches the type. A location gets an empty `loc_obj` so that it
    // is present.
    switch (it->second) {
    case pu::Obj::LOC: object.mutable_loc_obj(); break;
    case pu::Obj::DEV: object.mutable_dev_obj()->set_serial_num(serial); break;
    case pu::Obj::STRM: object.mutable_strm_obj()->set_serial_num(serial); break;
    case pu::Obj::SENS: object.mutable_sens_obj()->set_serial_num(serial); break;
    case pu::Obj::ACTR: object.mutable_actr_obj()->set_serial_num(serial); break;
    default: break;
    }
    if (site.object(object.id())) throw std::runtime_error("duplicate object id");
    // A parent must appear on an earlier line. Its child list gains this id, so the order of lines
    // in a site file matters.
    if (parent != 0) {
        pu::Obj* up = site.object(parent);
        if (!up) throw std::runtime_error("the parent must come before its children");
        up->add_child(object.id());
    }
    // `up` is not used after this point, because `push_back` may move the stored objects and
    // invalidate pointers into them.
    site.objects.push_back(object);
    return true;
}

// A sensor or actuator value change (both messages have the same layout).
std::string valueChange(std::uint64_t id, const pc::Val& value)
{
    // One entry per message. Sensor and actuator changes share this encoding and differ only in
    // the message type they are pushed with.
    pu::SensValChgMsg change;
    pc::IdVal* entry = change.add_val();
    entry->set_id(id);
    *entry->mutable_val() = value;
    return change.SerializeAsString();
}

template <typename Message>
void reply(fakes::EsServer::Reply& out, int msgType, const Message& message)
{
    // A result of 0 marks success. The serialized bytes are copied into the reply body.
    out.msgType = msgType;
    out.result = 0;
    std::string bytes = message.SerializeAsString();
    out.data.assign(bytes.begin(), bytes.end());
}

void errorReply(fakes::EsServer::Reply& out, const std::string& text)
{
    pc::ErrorMsg error;
    error.set_msg(text);
    reply(out, pc::ERROR_MSG, error);
    // Overrides the 0 that `reply` set, so an error reply carries both the ERROR_MSG type and the
    // ERROR result.
    out.result = pc::ERROR;
}

}  // namespace

std::string serialize(const google::protobuf::MessageLite& message)
{
    return message.SerializeAsString();
}

pc::Val parseValue(const std::string& type, const std::string& text)
{
    pc::Val value;
    // The type is set first, and an unknown type word throws from `fieldType` with its own
    // message. Inside the switch, any failure, including the empty `runtime_error`s, is replaced
    // by a single message naming the text and the type.
    value.set_type(fieldType(type));
    try {
        switch (value.type()) {
        case pc::Val::NONE: break;
        case pc::Val::BOOL:
            // Only `true`, `1`, `false` and `0` are accepted.
            if (text == "true" || text == "1") value.set_bool_val(true);
            else if (text == "false" || text == "0") value.set_bool_val(false);
            else throw std::runtime_error("");
            break;
        case pc::Val::INT: {
            std::size_t used = 0;
            // Base 0, so `0x10` gives 16. `1.5` stops at the dot and is refused by the length
            // check.
            value.set_int_val(std::stoll(text, &used, 0));
            if (used != text.size()) throw std::runtime_error("");
            break;
        }
        case pc::Val::FLOAT: {
            std::size_t used = 0;
            value.set_float_val(std::stod(text, &used));
            if (used != text.size()) throw std::runtime_error("");
            break;
        }
        case pc::Val::STR: value.set_str_val(text); break;
        // Times and ids go through `number`, so they are unsigned and also accept hexadecimal.
        case pc::Val::PTIME: value.set_ptime_val(number(text, "time")); break;
        case pc::Val::ID: value.set_id_val(number(text, "id")); break;
        // The text is stored as is, as raw bytes.
        case pc::Val::DATA: value.mutable_data_val()->set_data(text); break;
        default: throw std::runtime_error("");
        }
    } catch (const std::exception&) {
        throw std::runtime_error("\"" + text + "\" is no " + type + " value");
    }
    return value;
}

void addEventField(pc::EventData& event, const std::string& text)
{
    auto eq = text.find('=');
    // The colon is searched from the `=` onward, so only the first colon after `=` splits the
    // word. For example, `t=string:a:b` gives name `t`, type `string` and value `a:b`. The check
    // comes before `add_field`, so a malformed word adds nothing.
    auto colon = text.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos)
        throw std::runtime_error("event field \"" + text + "\" is not NAME=TYPE:VALUE");
    pc::NameVal* field = event.add_field();
    field->set_name(text.substr(0, eq));
    *field->mutable_val() = parseValue(text.substr(eq + 1, colon - eq - 1), text.substr(colon + 1));
}

std::string valueText(const pc::Val& value)
{
    // Formats a value as `TYPE VALUE`. Floats go through `to_string`, so 21.5 prints as `float
    // 21.500000`. NONE and any type without a case print `none`.
    switch (value.type()) {
    case pc::Val::BOOL: return std::string("bool ") + (value.bool_val() ? "true" : "false");
    case pc::Val::INT: return "int " + std::to_string(value.int_val());
    case pc::Val::FLOAT: return "float " + std::to_string(value.float_val());
    case pc::Val::STR: return "string " + value.str_val();
    case pc::Val::PTIME: return "time " + std::to_string(value.ptime_val());
    case pc::Val::ID: return "id " + std::to_string(value.id_val());
    case pc::Val::DATA: return "data " + value.data_val().data();
    default: return "none";
    }
}

// Site

pu::Obj* Site::object(std::uint64_t id)
{
    // A linear search that returns the first match. The pointer stays valid only until `objects`
    // changes size.
    for (auto& object : objects)
        if (object.id() == id) return &object;
    return nullptr;
}

bool Site::isSensor(std::uint64_t id) const
{
    // Gives false for an unknown id as well as for an object of another kind.
    for (auto& object : objects)
        if (object.id() == id) return object.type() == pu::Obj::SENS;
    return false;
}

bool Site::isActuator(std::uint64_t id) const
{
    for (auto& object : objects)
        if (object.id() == id) return object.type() == pu::Obj::ACTR;
    return false;
}

Site Site::parse(std::istream& input)
{
    Site site;
    std::string line;
    int number_ = 0;
    // Counts every line read, comments and blank lines included, so error messages match line
    // numbers in the file.
    while (std::getline(input, line)) {
        ++number_;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string keyword;
        in >> keyword;
        try {
            // Object lines are tried first. Every other keyword is handled below, and unknown ones
            // throw.
            if (addObject(site, keyword, in)) continue;
            if (keyword == "user") {
                User user;
                user.id = number(word(in, "id"), "id");
                user.name = word(in, "name");
                // The user name is one word. The password is the rest of the line and may contain
                // spaces.
                user.password = rest(in);
                site.users.push_back(user);
            } else if (keyword == "setting") {
                pu::Obj* object = site.object(number(word(in, "object id"), "object id"));
                if (!object) throw std::runtime_error("setting of an unknown object");
                // Settings are stored as string-typed conf entries. `USER_STRM_GET` reads a
                // device's `host` and `port` settings from here.
                pc::NameVal* conf = object->add_conf();
                conf->set_name(word(in, "key"));
                conf->mutable_val()->set_type(pc::Val::STR);
                conf->mutable_val()->set_str_val(rest(in));
            } else if (keyword == "value") {
                std::uint64_t id = number(word(in, "object id"), "object id");
                // The object must already be declared as a sensor or an actuator on an earlier
                // line.
                if (!site.isSensor(id) && !site.isActuator(id))
                    throw std::runtime_error("value of an object that is no sensor or actuator");
                std::string type = word(in, "type");
                site.values[id] = parseValue(type, rest(in));
            } else if (keyword == "log") {
                std::uint64_t id = number(word(in, "sensor id"), "sensor id");
                if (!site.isSensor(id)) throw std::runtime_error("log of an object that is no sensor");
                pu::SensValQueryResp::Data entry;
                entry.set_time(number(word(in, "time"), "time"));
                std::string type = word(in, "type");
                *entry.mutable_val() = parseValue(type, rest(in));
                // Entries keep file order, and `USER_SENS_VAL_QUERY` returns them in that order.
                site.log[id].push_back(entry);
            } else if (keyword == "event") {
                pu::EventData event;
                event.set_id(number(word(in, "id"), "id"));
                event.set_time(number(word(in, "time"), "time"));
                event.set_src(number(word(in, "source"), "source"));
                event.set_cls(word(in, "class"));
                // Fields are parsed into a temporary `pc::EventData` so that `addEventField` can
                // be reused, and then copied into the stored event.
                pc::EventData fields;
                std::string field;
                while (in >> field) addEventField(fields, field);
                *event.mutable_field() = fields.field();
                site.events.push_back(event);
            } else if (keyword == "eventclass") {
                pu::EventInfoResp::Info info;
                info.set_cls(word(in, "class"));
                info.set_name(rest(in));
                site.eventClasses.push_back(info);
            } else if (keyword == "eventfield") {
                std::string cls = word(in, "class");
                // An `eventfield` line must follow the `eventclass` line of its class. The first
                // class with that name receives the field.
                auto info = std::find_if(site.eventClasses.begin(), site.eventClasses.end(),
                                         [&](const pu::EventInfoResp::Info& i) { return i.cls() == cls; });
                if (info == site.eventClasses.end()) throw std::runtime_error("field of an unknown event class");
                auto* field = info->add_fields();
                field->set_id(word(in, "field id"));
                field->set_type(fieldType(word(in, "type")));
                field->set_name(rest(in));
            } else if (keyword == "chunk") {
                pu::StreamChunk chunk;
                chunk.set_strm_id(number(word(in, "stream id"), "stream id"));
                chunk.set_service_id(number(word(in, "service id"), "service id"));
                chunk.set_start_time(number(word(in, "start"), "start"));
                chunk.set_end_time(number(word(in, "end"), "end"));
                chunk.set_size(number(word(in, "size"), "size"));
                site.chunks.push_back(chunk);
            } else {
                throw std::runtime_error("unknown keyword \"" + keyword + "\"");
            }
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("line " + std::to_string(number_) + ": " + error.what());
        }
    }
    return site;
}

Site Site::load(const std::string& path)
{
    std::ifstream in(path);
    // A file that cannot be opened fails here, before `parse` runs.
    if (!in) throw std::runtime_error("cannot read " + path);
    try {
        return parse(in);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

// FakeEsServer

FakeEsServer::FakeEsServer(Site site, std::uint16_t port)
    : site_(std::move(site)), peer_(fakes::Hello(), port)
{
    // New control events get ids above every id in the site. For example, events with ids 3 and 9
    // make the next id at least 10.
    for (const auto& event : site_.events) nextEventId_ = std::max(nextEventId_, event.id() + 1);
    // The handler captures `this`. The destructor clears it, so the peer no longer holds a pointer
    // to a destroyed server.
    peer_.setHandler([this](const fakes::EsServer::Request& request, fakes::EsServer::Reply& reply) {
        return handle(request, reply);
    });
}

FakeEsServer::~FakeEsServer()
{
    peer_.setHandler(nullptr);
}

void FakeEsServer::fail(int msgType, Failure failure, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces any earlier failure for the same type. The kAllTypes entry serves as the
        // fallback in `failureFor`.
        failures_[msgType] = {failure, text};
    }
    // Called after the lock is released, because `updateAckStatuses` and `failureFor` take
    // `mutex_` themselves and `std::mutex` is not recursive.
    updateAckStatuses();
}

void FakeEsServer::script(int msgType, int replyType, const std::string& payload, std::int32_t result)
{
    fakes::EsServer::Reply reply;
    reply.msgType = replyType;
    reply.result = result;
    reply.data.assign(payload.begin(), payload.end());
    std::lock_guard<std::mutex> lock(mutex_);
    // A scripted reply takes precedence over any failure in `handle`. It is cleared only by
    // `clearFailures`.
    scripted_[msgType] = std::move(reply);
}

void FakeEsServer::clearFailures()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.clear();
        scripted_.clear();
    }
    updateAckStatuses();
}

void FakeEsServer::updateAckStatuses()
{
    // Rejection happens in the acknowledgement, which the peer gives by message type: every
    // type of the schema, and any other type a failure was set for, gets the status of the
    // failure that applies to it.
    std::set<int> types;
    const google::protobuf::EnumDescriptor* schema = pc::MsgType_descriptor();
    // Takes every value of the MsgType enum. `ackTypes_` adds every type that has ever had a
    // failure and only grows, so a type whose failure was cleared is set back to 0 instead of
    // staying rejected.
    for (int i = 0; i < schema->value_count(); ++i) types.insert(schema->value(i)->number());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : failures_) ackTypes_.insert(entry.first);
        types.insert(ackTypes_.begin(), ackTypes_.end());
    }
    // kAllTypes is not a real message type. A Reject set for `all` reaches each type through the
    // fallback in `failureFor`.
    types.erase(kAllTypes);
    for (int type : types) {
        std::string text;
        // The peer is called without `mutex_` held. `failureFor` locks once per type.
        peer_.setAckStatus(type, failureFor(type, text) == Failure::Reject ? kAckRejected : 0);
    }
}

FakeEsServer::Failure FakeEsServer::failureFor(int msgType, std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failures_.find(msgType);
    // An exact type wins over the kAllTypes entry. For example, after `fail all reject` and `fail
    // USER_SIGN_IN none`, sign-in is answered normally. `text` is set only when a failure is
    // found.
    if (it == failures_.end()) it = failures_.find(kAllTypes);
    if (it == failures_.end()) return Failure::None;
    text = it->second.second;
    return it->second.first;
}

bool FakeEsServer::handle(const fakes::EsServer::Request& request, fakes::EsServer::Reply& out)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The scripted reply is copied out under the lock. The scope ends before `failureFor`
        // locks again.
        auto scripted = scripted_.find(request.msgType);
        if (scripted != scripted_.end()) {
            out = scripted->second;
            return true;
        }
    }
    std::string text;
    // Returns true with `out` filled when something is to be sent. Returns false for silence, drop
    // and bye, which give no reply.
    switch (failureFor(request.msgType, text)) {
    case Failure::None:
    case Failure::Reject:  // refused in the acknowledgement, never reaches here
        return answer(request, out);
    case Failure::ErrorReply:
        errorReply(out, text);
        return true;
    case Failure::Silence:
        return false;
    case Failure::Drop:
        peer_.dropConnections();
        return false;
    case Failure::Bye:
        peer_.sayBye(0);
        return false;
    case Failure::Garbage:
        out.msgType = request.msgType;
        out.result = 0;
        // Four 0xff bytes under the request's own type, as a body that does not match the expected
        // reply.
        out.data = {0xff, 0xff, 0xff, 0xff};
        return true;
    case Failure::WrongType:
        out.msgType = pc::INVALID_MSG;
        out.result = 0;
        out.data.clear();
        return true;
    case Failure::EmptyError:
        out.msgType = pc::ERROR_MSG;
        out.result = pc::ERROR;
        out.data.clear();
        return true;
    case Failure::Empty:
        out.msgType = request.msgType;
        out.result = 0;
        out.data.clear();
        return true;
    }
    // Reached only for a Failure value that has no case above.
    return false;
}

bool FakeEsServer::answer(const fakes::EsServer::Request& request, fakes::EsServer::Reply& out)
{
    const int type = request.msgType;
    const void* data = request.data.data();
    const int size = static_cast<int>(request.data.size());
    // On a decode failure this writes the error reply and returns false. The case then just
    // breaks, leaving that reply in `out`.
    auto parse = [&](google::protobuf::MessageLite& message) {
        if (!message.ParseFromArray(data, size)) {
            errorReply(out, "Malformed request");
            return false;
        }
        return true;
    };
    // Pushes are queued here so that `pushRaw` never runs while `mutex_` is held.
    std::vector<std::pair<int, std::string>> pushes;  // sent after the site's lock is released
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Site& site = site_;
        // As the real server: a connection asks nothing but to sign in until a user has signed in.
        if (type != pc::USER_SIGN_IN && signedIn_.count(request.connection) == 0) {
            errorReply(out, "Not signed in");
            return true;
        }
        switch (type) {
        case pc::USER_SIGN_IN: {
            pu::SignInReq req;
            if (!parse(req)) break;
            // Both the name and the password must match. The first matching user is used.
            auto user = std::find_if(site.users.begin(), site.users.end(), [&](const Site::User& u) {
                return u.name == req.user() && u.password == req.passwd();
            });
            if (user == site.users.end()) {
                errorReply(out, "Invalid user name or password");
                break;
            }
            // Sign-in is tracked per connection. Nothing here removes an entry from `signedIn_`.
            signedIn_.insert(request.connection);
            pu::SignInResp resp;
            resp.set_id(user->id);
            resp.set_locale("en");
            reply(out, type, resp);
            break;
        }
        case pc::USER_SIGN_OUT:
            // Answered only: the connection keeps its user, so that tests may use it as a round trip.
            reply(out, type, pu::SignOutResp());
            break;
        case pc::USER_OBJ_GET: {
            pu::ObjGetReq req;
            if (!parse(req)) break;
            pu::ObjGetResp resp;
            // An empty id list returns every object. Unknown ids are skipped without an error.
            if (req.id_size() == 0) {
                for (const auto& object : site.objects) *resp.add_obj() = object;
            } else {
                for (std::uint64_t id : req.id())
                    if (const pu::Obj* object = site.object(id)) *resp.add_obj() = *object;
            }
            reply(out, type, resp);
            break;
        }
        case pc::USER_OBJ_DA_CREATE:
        case pc::USER_OBJ_DA_SET: {
            pu::ObjDaCreateReq create;
            pu::ObjDaSetReq set;
            std::uint64_t id = 0;
            // Points into whichever of the two requests was parsed. Both are locals of this case,
            // so the pointer is used only before the break.
            const pu::ObjDa* attribute = nullptr;
            if (type == pc::USER_OBJ_DA_CREATE) {
                if (!parse(create)) break;
                id = create.obj_id();
                attribute = &create.dyn_attr();
            } else {
                if (!parse(set)) break;
                id = set.obj_id();
                attribute = &set.dyn_attr();
            }
            if (!site.object(id)) {
                errorReply(out, "Object not found");
                break;
            }
            // `operator[]` creates an empty attribute map for a known object. Attributes are keyed
            // by name.
            auto& attributes = site.attributes[id];
            bool exists = attributes.count(attribute->attr().name()) != 0;
            if (type == pc::USER_OBJ_DA_CREATE && exists) {
                errorReply(out, "Attribute already exists");
                break;
            }
            if (type == pc::USER_OBJ_DA_SET && !exists) {
                errorReply(out, "Attribute not found");
                break;
            }
            // Create refuses an existing name and set refuses a missing one. Both then store the
            // whole ObjDa.
            attributes[attribute->attr().name()] = *attribute;
            if (type == pc::USER_OBJ_DA_CREATE)
                reply(out, type, pu::ObjDaCreateResp());
            else
                reply(out, type, pu::ObjDaSetResp());
            break;
        }
        case pc::USER_OBJ_DA_GET: {
            pu::ObjDaGetReq req;
            if (!parse(req)) break;
            pu::ObjDaGetResp resp;
            // Does not check that the object exists. An unknown id creates an empty entry and
            // returns no attributes. Without `attr_name`, every attribute is returned.
            for (const auto& entry : site.attributes[req.obj_id()])
                if (!req.has_attr_name() || entry.first == req.attr_name()) *resp.add_dyn_attr() = entry.second;
            reply(out, type, resp);
            break;
        }
        case pc::USER_OBJ_DA_RM: {
            pu::ObjDaRemoveReq req;
            if (!parse(req)) break;
            // Removing from an unknown object or a missing name both end in `Attribute not found`.
            if (site.attributes[req.obj_id()].erase(req.name()) == 0) {
                errorReply(out, "Attribute not found");
                break;
            }
            reply(out, type, pu::ObjDaRemoveResp());
            break;
        }
        case pc::USER_CTRL_EVENT_SEND: {
            pu::CtrlEventSendReq req;
            if (!parse(req)) break;
            pu::EventData event;
            event.set_id(nextEventId_++);
            event.set_cls(req.event().data().cls());
            // Uses the request's time if present and the current time otherwise.
            event.set_time(req.event().data().has_time() ? req.event().data().time() : now());
            // The source is the first user in the site, or 0 if there are none, whichever
            // connection sent the event.
            event.set_src(site.users.empty() ? 0 : site.users.front().id);
            event.set_dest(req.dest());
            *event.mutable_field() = req.event().data().field();
            // The event is stored, so `USER_EVENT_GET` and `USER_EVENT_QUERY` return it. It is not
            // pushed to clients.
            site.events.push_back(event);
            pu::CtrlEventSendResp resp;
            resp.set_id(event.id());
            reply(out, type, resp);
            break;
        }
        case pc::USER_EVENT_GET: {
            pu::EventGetReq req;
            if (!parse(req)) break;
            pu::EventGetResp resp;
            // Results follow the order of the requested ids. Repeated ids repeat events, and
            // unknown ids add nothing.
            for (std::uint64_t id : req.id())
                for (const auto& event : site.events)
                    if (event.id() == id) *resp.add_event() = event;
            reply(out, type, resp);
            break;
        }
        case pc::USER_EVENT_QUERY: {
            // The window only; a filter expression is accepted and not evaluated.
            pu::EventQueryReq req;
            if (!parse(req)) break;
            pu::EventQueryResp resp;
            for (const auto& event : site.events)
                if (event.time() >= req.from() && (!req.has_to() || event.time() <= req.to()))
                    *resp.add_event() = event;
            reply(out, type, resp);
            break;
        }
        case pc::USER_EVENT_INFO: {
            pu::EventInfoReq req;
            if (!parse(req)) break;
            pu::EventInfoResp resp;
            for (const auto& info : site.eventClasses) *resp.add_info() = info;
            reply(out, type, resp);
            break;
        }
        case pc::USER_SENS_VAL_GET:
        case pc::USER_ACTR_VAL_GET: {
            pu::SensValGetReq req;  // the same layout as ActrValGetReq
            if (!parse(req)) break;
            pu::SensValGetResp resp;  // the same layout as ActrValGetResp
            bool sensors = type == pc::USER_SENS_VAL_GET;
            for (std::uint64_t id : req.id()) {
                auto value = site.values.find(id);
                // Ids without a stored value, or of the other kind, are left out. For example, a
                // sensor id in `USER_ACTR_VAL_GET` is skipped.
                if (value == site.values.end() || (sensors ? !site.isSensor(id) : !site.isActuator(id))) continue;
                pc::IdVal* entry = resp.add_val();
                entry->set_id(id);
                *entry->mutable_val() = value->second;
            }
            reply(out, type, resp);
            break;
        }
        case pc::USER_SENS_VAL_QUERY: {
            pu::SensValQueryReq req;
            if (!parse(req)) break;
            pu::SensValQueryResp resp;
            // An unknown id yields an empty log and creates an empty entry for it.
            for (const auto& entry : site.log[req.id()]) *resp.add_data() = entry;
            reply(out, type, resp);
            break;
        }
        case pc::USER_ACTR_VAL_SET: {
            pu::ActrValSetReq req;
            if (!parse(req)) break;
            // Only declared actuators may be set. The new value is stored and its change is queued
            // for pushing to clients.
            if (!site.isActuator(req.id())) {
                errorReply(out, "Actuator not found");
                break;
            }
            site.values[req.id()] = req.val();
            pushes.emplace_back(pc::USER_ACTR_VAL_CHG, valueChange(req.id(), req.val()));
            reply(out, type, pu::ActrValSetResp());
            break;
        }
        case pc::USER_STRM_GET: {
            pu::StreamGetReq req;
            if (!parse(req)) break;
            const pu::Obj* stream = site.object(req.strm_id());
            const pu::Obj* device = site.object(req.dev_id());
            // The stream id must name a stream object, while the device id only has to exist.
            if (!stream || stream->type() != pu::Obj::STRM || !device) {
                errorReply(out, "Stream not found");
                break;
            }
            std::string host = "127.0.0.1", port = "0";
            for (const auto& conf : device->conf()) {
                if (conf.name() == "host") host = conf.val().str_val();
                if (conf.name() == "port") port = conf.val().str_val();
            }
            pu::StreamGetResp resp;
            resp.set_dev_id(req.dev_id());
            resp.set_strm_id(req.strm_id());
            // The token is derived from the stream id alone, for example `token-7`.
            resp.set_token("token-" + std::to_string(req.strm_id()));
            resp.set_peer_addr(host + ":" + port);
            reply(out, type, resp);
            break;
        }
        case pc::USER_STRM_BIND: {
            pu::StreamBindReq req;
            if (!parse(req)) break;
            auto& bindings = site.bindings[req.strm_id()];
            for (const auto& binding : req.binding()) {
                // A new binding for an object replaces its earlier one and moves to the end of the
                // list.
                bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                              [&](const pc::IdVal& b) { return b.id() == binding.id(); }),
                               bindings.end());
                bindings.push_back(binding);
            }
            reply(out, type, pu::StreamBindResp());
            break;
        }
        case pc::USER_STRM_UNBIND: {
            pu::StreamUnbindReq req;
            if (!parse(req)) break;
            auto& bindings = site.bindings[req.strm_id()];
            // Removes every binding of that object from the stream. An unknown binding is not an
            // error.
            bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                          [&](const pc::IdVal& b) { return b.id() == req.obj_id(); }),
                           bindings.end());
            reply(out, type, pu::StreamUnbindResp());
            break;
        }
        case pc::USER_STRM_GET_BINDINGS: {
            pu::StreamGetBindingsReq req;
            if (!parse(req)) break;
            pu::StreamGetBindingsResp resp;
            resp.set_strm_id(req.strm_id());
            for (const auto& binding : site.bindings[req.strm_id()]) *resp.add_binding() = binding;
            reply(out, type, resp);
            break;
        }
        case pc::USER_STRM_CHUNK_GET: {
            pu::StreamChunkGetReq req;
            if (!parse(req)) break;
            pu::StreamChunkGetResp resp;
            for (const auto& chunk : site.chunks) {
                if (chunk.strm_id() != req.strm_id()) continue;
                // END compares end times and anything else compares start times. Both bounds are
                // optional and inclusive. For example, a chunk from 100 to 160 with start_time 150
                // is skipped when searching by start and kept when searching by end.
                std::uint64_t t = req.search_by() == pu::StreamChunkGetReq::END ? chunk.end_time() : chunk.start_time();
                if (req.has_start_time() && t < req.start_time()) continue;
                if (req.has_end_time() && t > req.end_time()) continue;
                *resp.add_chunk() = chunk;
            }
            reply(out, type, resp);
            break;
        }
        default:
            // Message types without a case get an error reply rather than no reply.
            errorReply(out, "Unsupported request " + std::to_string(type));
            break;
        }
    }
    // Pushes are sent only after the lock scope above has ended.
    for (const auto& push : pushes) pushRaw(push.first, push.second);
    return true;
}

void FakeEsServer::setSensorValue(std::uint64_t id, const pc::Val& value, std::uint64_t time)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The id is not checked against the site. The value is stored and also logged, so
        // `USER_SENS_VAL_QUERY` sees the history. A time of 0 means now.
        site_.values[id] = value;
        pu::SensValQueryResp::Data entry;
        entry.set_time(time != 0 ? time : now());
        *entry.mutable_val() = value;
        site_.log[id].push_back(entry);
    }
    pushRaw(pc::USER_SENS_VAL_CHG, valueChange(id, value));
}

void FakeEsServer::setActuatorValue(std::uint64_t id, const pc::Val& value)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike sensor values, actuator values are stored without a log entry.
        site_.values[id] = value;
    }
    pushRaw(pc::USER_ACTR_VAL_CHG, valueChange(id, value));
}

void FakeEsServer::pushSignalEvent(const pc::EventData& event, std::uint64_t src)
{
    pu::SigEventRecvMsg message;
    *message.mutable_event()->mutable_data() = event;
    // The source and server time are set here, overriding whatever the given event data holds.
    message.mutable_event()->set_src(src);
    message.mutable_event()->set_serv_time(now());
    pushRaw(pc::USER_SIG_EVENT_RECV, message.SerializeAsString());
}

void FakeEsServer::pushControlEvent(const pc::EventData& event, std::uint64_t src, std::uint32_t token)
{
    pu::CtrlEventRecvMsg message;
    *message.mutable_event()->mutable_data() = event;
    message.mutable_event()->set_src(src);
    message.mutable_event()->set_serv_time(now());
    // The token travels in the message next to the event, not inside the event data.
    message.set_token_id(token);
    pushRaw(pc::USER_CTRL_EVENT_RECV, message.SerializeAsString());
}

void FakeEsServer::pushObjectsChanged(const std::vector<std::uint64_t>& ids)
{
    pu::ObjChgMsg message;
    for (std::uint64_t id : ids) message.add_id(id);
    pushRaw(pc::USER_OBJ_CHG, message.SerializeAsString());
}

void FakeEsServer::pushRaw(int msgType, const std::string& payload)
{
    // Copies the serialized payload into the peer's byte type.
    peer_.push(msgType, fakes::Bytes(payload.begin(), payload.end()));
}

void FakeEsServer::bye(std::uint32_t reason)
{
    peer_.sayBye(reason);
}

void FakeEsServer::dropConnections()
{
    peer_.dropConnections();
}

bool FakeEsServer::lastRequest(int msgType, google::protobuf::MessageLite& message) const
{
    // Searches a copy of the recorded requests, newest first. It returns false when no request of
    // that type exists. If the newest one does not parse, it also returns false without trying
    // older ones.
    auto requests = peer_.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->msgType == msgType) return message.ParseFromArray(it->data.data(), static_cast<int>(it->data.size()));
    return false;
}

std::vector<std::string> FakeEsServer::sent() const
{
    // Ids are printed as signed 64-bit numbers, so 2^64-1 shows as `-1`.
    auto signedText = [](std::uint64_t id) { return std::to_string(static_cast<std::int64_t>(id)); };
    auto fieldText = [](const pc::NameVal& field) {
        std::string value = valueText(field.val());
        const auto space = value.find(' ');
        // Turns `float 2.500000` into `float:2.500000`, giving `NAME=TYPE:VALUE` lines. A `none`
        // value has no space and stays `name=none`.
        if (space != std::string::npos) value[space] = ':';
        return field.name() + "=" + value;
    };
    std::vector<std::string> lines;
    // Walks all recorded requests in arrival order. It lists only control event sends and actuator
    // sets, and skips any that do not parse.
    for (const auto& request : peer_.requests()) {
        const int size = static_cast<int>(request.data.size());
        if (request.msgType == pc::USER_CTRL_EVENT_SEND) {
            pu::CtrlEventSendReq req;
            if (!req.ParseFromArray(request.data.data(), size)) continue;
            std::string line = "event " + signedText(req.dest()) + " " + req.event().data().cls();
            for (const auto& field : req.event().data().field()) line += " " + fieldText(field);
            lines.push_back(line);
        } else if (request.msgType == pc::USER_ACTR_VAL_SET) {
            pu::ActrValSetReq req;
            if (!req.ParseFromArray(request.data.data(), size)) continue;
            lines.push_back("actuator " + signedText(req.id()) + " " + valueText(req.val()));
        }
    }
    return lines;
}

std::size_t FakeEsServer::requestCount(int msgType) const
{
    // Counts over a copy of the peer's recorded requests.
    auto requests = peer_.requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [&](const fakes::EsServer::Request& r) { return r.msgType == msgType; }));
}

Site FakeEsServer::site() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so callers read it without holding `mutex_`.
    return site_;
}

}  // namespace fakes
