/*
 * Object is a handle that shares one record, and each record carries its kind. Each view
 * (UserObject, DeviceObject, and so on) is an Object whose record is of the matching record class.
 * An Object turns into a view by a dynamic cast, so a record of another kind, or no record at all,
 * gives an empty view. Every getter reads through recordOf, which replaces a missing record with a
 * static empty one. That way getters on an empty handle or view return zeros and empty containers
 * instead of failing.
 */
#include <dravik/es/object.h>

namespace dravik {
namespace es {

namespace {

// The record a getter reads: the handle's, or an empty one of the same class for an empty
// handle, so that a getter called on an empty handle gives zeros and empty texts.
template <typename Impl>
Impl const& recordOf(std::shared_ptr<Impl> const& impl)
{
    // There is one static empty record per record class, built on first use. References handed out
    // for empty handles point into it and stay valid for the whole program.
    static Impl const empty;
    return impl ? *impl : empty;
}

// This overload for the base record is the exact match for an ObjectImpl handle. It builds its
// empty record with kind None, the same kind that type() reports for an empty handle.
ObjectImpl const& recordOf(std::shared_ptr<ObjectImpl> const& impl)
{
    static ObjectImpl const empty(Object::None);
    return impl ? *impl : empty;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Records

ObjectImpl::ObjectImpl(Object::Type type) : type_(type) {}
ObjectImpl::~ObjectImpl() = default;

// Each record class gets a default constructor that tags the record with its own kind, so a
// record's kind always matches its class.
#define TORVI_OBJECT_RECORD(Impl, kind)           \
    Impl::Impl() : ObjectImpl(Object::kind) {}    \
    Impl::~Impl() = default;

// One line per record class; a new kind needs a line here and in the view list below.
TORVI_OBJECT_RECORD(UserObjectImpl, User)
TORVI_OBJECT_RECORD(DeviceObjectImpl, Device)
TORVI_OBJECT_RECORD(ServiceObjectImpl, Service)
TORVI_OBJECT_RECORD(GroupObjectImpl, Group)
TORVI_OBJECT_RECORD(ScriptObjectImpl, Script)
TORVI_OBJECT_RECORD(PolicyObjectImpl, Policy)
TORVI_OBJECT_RECORD(LocationObjectImpl, Location)
TORVI_OBJECT_RECORD(SensorObjectImpl, Sensor)
TORVI_OBJECT_RECORD(ActuatorObjectImpl, Actuator)
TORVI_OBJECT_RECORD(StreamObjectImpl, Stream)

#undef TORVI_OBJECT_RECORD

// -------------------------------------------------------------------------------------------------
// Object

Object::Object() = default;
Object::Object(std::shared_ptr<ObjectImpl> const& impl) : impl_(impl) {}
Object::Object(Object const& other) = default;
Object& Object::operator=(Object const& other) = default;
Object::~Object() = default;

Object::Type Object::type() const
{
    // An empty handle has no record to ask, so it reports None directly.
    return impl_ ? impl_->type() : None;
}

long long Object::id() const { return recordOf(impl_).id(); }
long long Object::parent() const { return recordOf(impl_).parent(); }
long long Object::owner() const { return recordOf(impl_).owner(); }
std::string const& Object::name() const { return recordOf(impl_).name(); }
std::string const& Object::className() const { return recordOf(impl_).className(); }
std::vector<long long> const& Object::children() const { return recordOf(impl_).children(); }
std::vector<long long> const& Object::policies() const { return recordOf(impl_).policies(); }
NameValueMap const& Object::settings() const { return recordOf(impl_).settings(); }
NameValueMap const& Object::attributes() const { return recordOf(impl_).attributes(); }

// -------------------------------------------------------------------------------------------------
// Views: the conversion from an Object and the members every view has.

#define TORVI_OBJECT_VIEW(View, Impl, conversion)                                                  \
    View Object::conversion() const { return View(std::dynamic_pointer_cast<Impl>(impl_)); }     \
    View::View() = default;                                                                        \
    View::View(std::shared_ptr<Impl> const& impl) : Object(std::shared_ptr<ObjectImpl>(impl)) {}   \
    View::~View() = default;                                                                       \
    std::shared_ptr<Impl> View::impl() const                                                       \
    {                                                                                              \
        return std::dynamic_pointer_cast<Impl>(Object::impl());                                    \
    }                                                                                              \
    Object View::toObject() const { return Object(Object::impl()); }

// A conversion such as toUser gives a view holding the same record only when that record really is
// of the view's class; otherwise the view is empty. impl() casts again on every call, so a view
// built from a record of another class also reads as empty.
TORVI_OBJECT_VIEW(UserObject, UserObjectImpl, toUser)
TORVI_OBJECT_VIEW(DeviceObject, DeviceObjectImpl, toDevice)
TORVI_OBJECT_VIEW(ServiceObject, ServiceObjectImpl, toService)
TORVI_OBJECT_VIEW(GroupObject, GroupObjectImpl, toGroup)
TORVI_OBJECT_VIEW(ScriptObject, ScriptObjectImpl, toScript)
TORVI_OBJECT_VIEW(PolicyObject, PolicyObjectImpl, toPolicy)
TORVI_OBJECT_VIEW(LocationObject, LocationObjectImpl, toLocation)
TORVI_OBJECT_VIEW(SensorObject, SensorObjectImpl, toSensor)
TORVI_OBJECT_VIEW(ActuatorObject, ActuatorObjectImpl, toActuator)
TORVI_OBJECT_VIEW(StreamObject, StreamObjectImpl, toStream)

#undef TORVI_OBJECT_VIEW

std::string const& UserObject::firstName() const { return recordOf(impl()).firstName(); }
// Like every view getter, this falls back to the static empty record when impl() gives nothing.
std::string const& UserObject::lastName() const { return recordOf(impl()).lastName(); }
std::string const& UserObject::userName() const { return recordOf(impl()).userName(); }
// Device, sensor, actuator and stream views each read serialNumber from their own record class,
// never from a shared one.
std::string const& DeviceObject::serialNumber() const { return recordOf(impl()).serialNumber(); }
std::string const& ServiceObject::serviceKey() const { return recordOf(impl()).serviceKey(); }
std::vector<long long> const& GroupObject::members() const { return recordOf(impl()).members(); }
std::string const& ScriptObject::source() const { return recordOf(impl()).source(); }

// The four name lists of a policy are read straight from its record, each as a reference into it.
std::vector<std::string> const& PolicyObject::allowedObjects() const
{
    return recordOf(impl()).allowedObjects();
}
std::vector<std::string> const& PolicyObject::deniedObjects() const
{
    return recordOf(impl()).deniedObjects();
}
std::vector<std::string> const& PolicyObject::allowedEvents() const
{
    return recordOf(impl()).allowedEvents();
}
std::vector<std::string> const& PolicyObject::deniedEvents() const
{
    return recordOf(impl()).deniedEvents();
}
std::vector<long long> const& PolicyObject::members() const { return recordOf(impl()).members(); }
std::vector<long long> const& PolicyObject::scripts() const { return recordOf(impl()).scripts(); }

std::string const& SensorObject::serialNumber() const { return recordOf(impl()).serialNumber(); }
std::string const& ActuatorObject::serialNumber() const { return recordOf(impl()).serialNumber(); }
std::string const& StreamObject::serialNumber() const { return recordOf(impl()).serialNumber(); }

} // namespace es
} // namespace dravik
