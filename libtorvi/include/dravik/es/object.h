/*
 * Declares the handle-and-record pair for objects of the server's tree. An Object holds only a
 * shared_ptr to an ObjectImpl, so copying a handle shares the record instead of copying it.
 * ObjectImpl carries the fields common to all kinds, and one ObjectImpl subclass per kind adds
 * that kind's fields. Each typed view derives from Object and adds no data members, so turning a
 * view into a plain Object loses nothing. A view reaches its kind-specific record through its own
 * impl(), and toObject() goes back to the plain handle.
 */
#pragma once

// Objects of the event server's tree. An Object is a light, copyable, read-only handle on one
// shared record; the typed views (SensorObject, StreamObject ...) are Objects too and add the
// getters of their kind. Records are filled once when they are received and never change
// afterwards, so handles may be copied, passed between threads and read concurrently.

#include <dravik/es/export.h>
#include <dravik/es/value.h>

#include <memory>
#include <string>
#include <vector>

namespace dravik {
namespace es {

// These forward declarations are needed because Object declares conversion functions that return
// the views by value. The views derive from Object, so they can only be defined after it.
class ObjectImpl;
class UserObject;
class DeviceObject;
class ServiceObject;
class GroupObject;
class ScriptObject;
class PolicyObject;
class LocationObject;
class SensorObject;
class ActuatorObject;
class StreamObject;

// The destructor is virtual because the views derive from Object. The class has no state besides
// impl_, so a copy or an assignment just makes the two handles share one record.
class TORVI_EXPORT Object {
public:
    // The kind of an object; the wire code is ten times the number.
    enum Type : int {
        None = 0,
        User = 1,
        Device = 2,
        Service = 3,
        Group = 4,
        Script = 5,
        Policy = 6,
        Location = 7,
        Sensor = 8,
        Actuator = 9,
        Stream = 10,
    };

    // An empty object.
    Object();
    // This constructor is explicit, so a bare shared_ptr never converts into an Object by
    // accident.
    explicit Object(std::shared_ptr<ObjectImpl> const& impl);
    Object(Object const& other);
    Object& operator=(Object const& other);
    virtual ~Object();

    // Returns a copy of the shared pointer, so the caller shares ownership of the record. Each
    // view declares its own impl() with a derived return type, and that declaration hides this one
    // rather than overriding it.
    std::shared_ptr<ObjectImpl> impl() const { return impl_; }
    // None for an empty object.
    Type type() const;
    // Validity is decided by the kind reported by type(), not by testing the pointer directly.
    bool isValid() const { return type() != None; }
    // Each test compares type() with one kind, so an empty handle answers false to all of them.
    bool isUser() const { return type() == User; }
    bool isDevice() const { return type() == Device; }
    bool isService() const { return type() == Service; }
    bool isGroup() const { return type() == Group; }
    bool isScript() const { return type() == Script; }
    bool isPolicy() const { return type() == Policy; }
    bool isLocation() const { return type() == Location; }
    bool isSensor() const { return type() == Sensor; }
    bool isActuator() const { return type() == Actuator; }

    // Getters of the record. On an empty object (a caller error) they give zeros and empty
    // texts, lists and maps.
    long long id() const;
    // For a valid handle these results come from the record, which has no setter for its kind and
    // is shared by every copy of the handle.
    long long parent() const;
    long long owner() const;
    std::string const& name() const;
    std::string const& className() const;
    std::vector<long long> const& children() const;
    std::vector<long long> const& policies() const;
    NameValueMap const& settings() const;
    NameValueMap const& attributes() const;

    // The view of a kind, sharing the record; an empty view when the object is of another kind.
    UserObject toUser() const;
    DeviceObject toDevice() const;
    ServiceObject toService() const;
    GroupObject toGroup() const;
    ScriptObject toScript() const;
    PolicyObject toPolicy() const;
    LocationObject toLocation() const;
    SensorObject toSensor() const;
    ActuatorObject toActuator() const;
    StreamObject toStream() const;

private:
    // Null for an empty object. It is the only member, so it alone decides what the handle shows.
    std::shared_ptr<ObjectImpl> impl_;
};

// The record behind an Object, filled when the object is received.
class TORVI_EXPORT ObjectImpl {
public:
    // The kind is given here and cannot change later, because ObjectImpl has no setter for type_.
    explicit ObjectImpl(Object::Type type);
    // Virtual, so a kind-specific record is fully destroyed even when it is deleted through an
    // ObjectImpl pointer.
    virtual ~ObjectImpl();

    // Setters replace the field with a copy of the argument and take no lock. Fill a record
    // completely before any other thread can read it.
    void setSettings(NameValueMap const& settings) { settings_ = settings; }
    // The getters return references into the record. A reference stays valid until the same field
    // is set again or the record is destroyed.
    NameValueMap const& settings() const { return settings_; }
    // Never filled by the library.
    NameValueMap const& attributes() const { return attributes_; }
    void setChildren(std::vector<long long> const& children) { children_ = children; }
    std::vector<long long> const& children() const { return children_; }
    void setPolicies(std::vector<long long> const& policies) { policies_ = policies; }
    std::vector<long long> const& policies() const { return policies_; }
    void setName(std::string const& name) { name_ = name; }
    std::string const& name() const { return name_; }
    void setClassName(std::string const& className) { className_ = className; }
    std::string const& className() const { return className_; }
    // Reads the kind fixed by the constructor. Object::type() reports None for an empty handle.
    Object::Type type() const { return type_; }
    void setId(long long id) { id_ = id; }
    long long id() const { return id_; }
    void setParent(long long parent) { parent_ = parent; }
    long long parent() const { return parent_; }
    void setOwner(long long owner) { owner_ = owner; }
    long long owner() const { return owner_; }

private:
    // Both maps start empty. In this class only settings_ can be assigned.
    NameValueMap settings_;
    NameValueMap attributes_;
    std::vector<long long> children_;
    std::vector<long long> policies_;
    std::string name_;
    std::string className_;
    Object::Type type_;
    // The three ids read 0 until they are set. type_ has no default here and takes its value only
    // from the constructor argument.
    long long id_ = 0;
    long long parent_ = 0;
    long long owner_ = 0;
};

// Adds three separate name texts. Each one starts empty and is set independently of the others.
class TORVI_EXPORT UserObjectImpl : public ObjectImpl {
public:
    UserObjectImpl();
    ~UserObjectImpl() override;

    void setFirstName(std::string const& name) { firstName_ = name; }
    std::string const& firstName() const { return firstName_; }
    void setLastName(std::string const& name) { lastName_ = name; }
    std::string const& lastName() const { return lastName_; }
    void setUserName(std::string const& name) { userName_ = name; }
    std::string const& userName() const { return userName_; }

private:
    std::string firstName_;
    std::string lastName_;
    std::string userName_;
};

// Stores its serial number as free text. Nothing here checks the text or compares it with other
// records.
class TORVI_EXPORT DeviceObjectImpl : public ObjectImpl {
public:
    DeviceObjectImpl();
    ~DeviceObjectImpl() override;

    void setSerialNumber(std::string const& serial) { serialNumber_ = serial; }
    std::string const& serialNumber() const { return serialNumber_; }

private:
    std::string serialNumber_;
};

// The key is kept as received; nothing in this class reads or parses it.
class TORVI_EXPORT ServiceObjectImpl : public ObjectImpl {
public:
    ServiceObjectImpl();
    ~ServiceObjectImpl() override;

    void setServiceKey(std::string const& key) { serviceKey_ = key; }
    std::string const& serviceKey() const { return serviceKey_; }

private:
    std::string serviceKey_;
};

// The member ids are plain numbers. Nothing here checks them against existing objects or against
// children().
class TORVI_EXPORT GroupObjectImpl : public ObjectImpl {
public:
    GroupObjectImpl();
    ~GroupObjectImpl() override;

    // Member object ids.
    void setMembers(std::vector<long long> const& members) { members_ = members; }
    std::vector<long long> const& members() const { return members_; }

private:
    std::vector<long long> members_;
};

// Holds the script text as one string, with no parsing at this level.
class TORVI_EXPORT ScriptObjectImpl : public ObjectImpl {
public:
    ScriptObjectImpl();
    ~ScriptObjectImpl() override;

    // The script's text.
    void setSource(std::string const& source) { source_ = source; }
    std::string const& source() const { return source_; }

private:
    std::string source_;
};

// The allow and deny lists hold texts, while members and scripts hold numeric ids. Each setter
// replaces one list with a copy, and no code here checks or reconciles the lists against each
// other.
class TORVI_EXPORT PolicyObjectImpl : public ObjectImpl {
public:
    PolicyObjectImpl();
    ~PolicyObjectImpl() override;

    void setAllowedObjects(std::vector<std::string> const& v) { allowedObjects_ = v; }
    std::vector<std::string> const& allowedObjects() const { return allowedObjects_; }
    void setDeniedObjects(std::vector<std::string> const& v) { deniedObjects_ = v; }
    std::vector<std::string> const& deniedObjects() const { return deniedObjects_; }
    void setAllowedEvents(std::vector<std::string> const& v) { allowedEvents_ = v; }
    std::vector<std::string> const& allowedEvents() const { return allowedEvents_; }
    void setDeniedEvents(std::vector<std::string> const& v) { deniedEvents_ = v; }
    std::vector<std::string> const& deniedEvents() const { return deniedEvents_; }
    void setMembers(std::vector<long long> const& v) { members_ = v; }
    std::vector<long long> const& members() const { return members_; }
    void setScripts(std::vector<long long> const& v) { scripts_ = v; }
    std::vector<long long> const& scripts() const { return scripts_; }

private:
    std::vector<std::string> allowedObjects_;
    std::vector<std::string> deniedObjects_;
    std::vector<std::string> allowedEvents_;
    std::vector<std::string> deniedEvents_;
    std::vector<long long> members_;
    std::vector<long long> scripts_;
};

// Adds no fields of its own. It exists so that the Location kind has its own record class and
// view.
class TORVI_EXPORT LocationObjectImpl : public ObjectImpl {
public:
    LocationObjectImpl();
    ~LocationObjectImpl() override;
};

// Declares its own serial number field instead of sharing one with the device, actuator or stream
// records. The only base these classes share is ObjectImpl.
class TORVI_EXPORT SensorObjectImpl : public ObjectImpl {
public:
    SensorObjectImpl();
    ~SensorObjectImpl() override;

    void setSerialNumber(std::string const& serial) { serialNumber_ = serial; }
    std::string const& serialNumber() const { return serialNumber_; }

private:
    std::string serialNumber_;
};

class TORVI_EXPORT ActuatorObjectImpl : public ObjectImpl {
public:
    ActuatorObjectImpl();
    ~ActuatorObjectImpl() override;

    void setSerialNumber(std::string const& serial) { serialNumber_ = serial; }
    std::string const& serialNumber() const { return serialNumber_; }

private:
    std::string serialNumber_;
};

class TORVI_EXPORT StreamObjectImpl : public ObjectImpl {
public:
    StreamObjectImpl();
    ~StreamObjectImpl() override;

    void setSerialNumber(std::string const& serial) { serialNumber_ = serial; }
    std::string const& serialNumber() const { return serialNumber_; }

private:
    std::string serialNumber_;
};

// Typed views. Each shares the record of an object of its kind, or is empty. Their typed
// getters on an empty view (a caller error) give empty texts and lists.

class TORVI_EXPORT UserObject : public Object {
public:
    // The default constructor makes an empty view, the same state that toUser() returns for an
    // object of another kind.
    UserObject();
    explicit UserObject(std::shared_ptr<UserObjectImpl> const& impl);
    ~UserObject() override;
    // Gives the record as UserObjectImpl, which hides the ObjectImpl pointer returned by
    // Object::impl().
    std::shared_ptr<UserObjectImpl> impl() const;
    // Gives a plain Object that shares the same record, so both handles read the same fields.
    Object toObject() const;

    std::string const& firstName() const;
    std::string const& lastName() const;
    std::string const& userName() const;
};

class TORVI_EXPORT DeviceObject : public Object {
public:
    DeviceObject();
    explicit DeviceObject(std::shared_ptr<DeviceObjectImpl> const& impl);
    ~DeviceObject() override;
    std::shared_ptr<DeviceObjectImpl> impl() const;
    Object toObject() const;

    std::string const& serialNumber() const;
};

class TORVI_EXPORT ServiceObject : public Object {
public:
    ServiceObject();
    explicit ServiceObject(std::shared_ptr<ServiceObjectImpl> const& impl);
    ~ServiceObject() override;
    std::shared_ptr<ServiceObjectImpl> impl() const;
    Object toObject() const;

    std::string const& serviceKey() const;
};

class TORVI_EXPORT GroupObject : public Object {
public:
    GroupObject();
    explicit GroupObject(std::shared_ptr<GroupObjectImpl> const& impl);
    ~GroupObject() override;
    std::shared_ptr<GroupObjectImpl> impl() const;
    Object toObject() const;

    std::vector<long long> const& members() const;
};

class TORVI_EXPORT ScriptObject : public Object {
public:
    ScriptObject();
    explicit ScriptObject(std::shared_ptr<ScriptObjectImpl> const& impl);
    ~ScriptObject() override;
    std::shared_ptr<ScriptObjectImpl> impl() const;
    Object toObject() const;

    std::string const& source() const;
};

class TORVI_EXPORT PolicyObject : public Object {
public:
    PolicyObject();
    explicit PolicyObject(std::shared_ptr<PolicyObjectImpl> const& impl);
    ~PolicyObject() override;
    std::shared_ptr<PolicyObjectImpl> impl() const;
    Object toObject() const;

    std::vector<std::string> const& allowedObjects() const;
    std::vector<std::string> const& deniedObjects() const;
    std::vector<std::string> const& allowedEvents() const;
    std::vector<std::string> const& deniedEvents() const;
    std::vector<long long> const& members() const;
    std::vector<long long> const& scripts() const;
};

// Adds no getters, because LocationObjectImpl has no fields beyond the common ones.
class TORVI_EXPORT LocationObject : public Object {
public:
    LocationObject();
    explicit LocationObject(std::shared_ptr<LocationObjectImpl> const& impl);
    ~LocationObject() override;
    std::shared_ptr<LocationObjectImpl> impl() const;
    Object toObject() const;
};

class TORVI_EXPORT SensorObject : public Object {
public:
    SensorObject();
    explicit SensorObject(std::shared_ptr<SensorObjectImpl> const& impl);
    ~SensorObject() override;
    std::shared_ptr<SensorObjectImpl> impl() const;
    Object toObject() const;

    std::string const& serialNumber() const;
};

class TORVI_EXPORT ActuatorObject : public Object {
public:
    ActuatorObject();
    explicit ActuatorObject(std::shared_ptr<ActuatorObjectImpl> const& impl);
    ~ActuatorObject() override;
    std::shared_ptr<ActuatorObjectImpl> impl() const;
    Object toObject() const;

    std::string const& serialNumber() const;
};

// Has the same shape as the sensor and actuator views: a serial number on top of the common
// getters.
class TORVI_EXPORT StreamObject : public Object {
public:
    StreamObject();
    explicit StreamObject(std::shared_ptr<StreamObjectImpl> const& impl);
    ~StreamObject() override;
    std::shared_ptr<StreamObjectImpl> impl() const;
    Object toObject() const;

    // Like the other typed getters, this returns a reference. It stays valid only while the record
    // it comes from exists.
    std::string const& serialNumber() const;
};

} // namespace es
} // namespace dravik
