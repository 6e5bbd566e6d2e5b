// The requests of the session, the objects and their dynamic attributes: each kind's task (its request
// built from the arguments, its reply turned into the result) and the client's function that starts it.
#include "clientimpl.h"

#include "conversions.h"
#include "errortable.h"
#include "handlertask.h"

#include "common.pb.h"
#include "userapi/object.pb.h"
#include "userapi/system.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

namespace {

// Records for which makeObject returns null are left out. The result can therefore be shorter than
// the reply, and positions need not match the ids asked for.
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

// The argument tuple holds the user name first and the password second.
class SignInTask
    : public SimpleHandlerTask<pc::USER_SIGN_IN, pu::SignInResp, HandlerPromise<long long>,
                               std::tuple<std::string, std::string>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::SignInReq request;
        // The credentials are sent in plain form, in the user and passwd fields.
        request.set_method(pu::SignInReq::PLAIN);
        request.set_user(std::get<0>(data()));
        request.set_passwd(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::SignInResp const& response) override
    {
        // The id in the reply becomes the request's result, converted to long long.
        promise().setResult(static_cast<long long>(response.id()));
    }
};

// Sign-out sends no payload, and only the arrival of a reply of its type counts; its content is
// not used.
class SignOutTask : public SimpleHandlerTask<pc::USER_SIGN_OUT, pu::SignOutResp, HandlerPromise<>, void> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override { sendRequest(); }
    void handleResponse(int, pu::SignOutResp const&) override { promise().setResult(); }
};

// Asks for a single object by id.
class GetObjectTask
    : public SimpleHandlerTask<pc::USER_OBJ_GET, pu::ObjGetResp, HandlerPromise<Object>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::ObjGetReq request;
        // Ids go out as unsigned 64-bit values, so a negative id such as -1 is sent as 2^64 - 1.
        request.add_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjGetResp const& response) override
    {
        // A reply with no objects fails the request with the object-not-found error instead of
        // giving an empty result.
        if (response.obj_size() == 0)
            throw makeError<HandlerError>(errors::kObjectNotFound);
        // Only the first object is used. If makeObject gives no record for it, the result is an
        // empty Object of type None rather than a failure.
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
        // Every id in the argument list goes into the request's repeated id field, in order.
        fillRepeated(request.mutable_id(), std::get<0>(data()));
        sendRequest(request);
    }
    // Unrecognised objects are dropped by makeObjects, so the list may hold fewer objects than
    // were asked for.
    void handleResponse(int, pu::ObjGetResp const& response) override { promise().setResult(makeObjects(response)); }
};

class GetAllObjectsTask : public SimpleHandlerTask<pc::USER_OBJ_GET, pu::ObjGetResp,
                                                   HandlerPromise<std::vector<Object>, long long>, void> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    // A request with no ids; an empty message can serialise to zero bytes, which sendRequest sends
    // without copying anything.
    void request() override { sendRequest(pu::ObjGetReq()); }
    void handleResponse(int, pu::ObjGetResp const& response) override
    {
        std::vector<Object> objects = makeObjects(response);
        // The second result is the id of the first object whose id is not 0, or 0 if there is
        // none. For example, ids 0, 7, 9 give 7.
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
        // The argument tuple holds the value through a ValuePtr, and value() unwraps it to fill
        // the attribute's name and value.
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
        // An empty name leaves attr_name unset rather than setting it to an empty text.
        if (!std::get<1>(data()).empty())
            request.set_attr_name(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaGetResp const& response) override
    {
        NameValueMap attributes;
        // Each attribute in the reply is added to the map under its name, with its value converted
        // by makeValue.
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
        // Removal names the attribute in its own name field; create and set nest the name inside
        // dyn_attr instead.
        request.set_name(std::get<1>(data()));
        sendRequest(request);
    }
    void handleResponse(int, pu::ObjDaRemoveResp const&) override { promise().setResult(); }
};

} // namespace

std::future<long long> ClientImpl::signIn(std::string const& user, std::string const& password,
                                          Client::IdCallback onResult, ErrorCallback onError)
{
    // The client itself is passed as the task's handler. A request that cannot be sent gives a
    // future that has already failed.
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

// Without ids, this asks for every object and returns the list together with the first nonzero
// object id.
std::future<std::tuple<std::vector<Object>, long long>> ClientImpl::getObjects(Client::AllObjectsCallback onResult,
                                                                               ErrorCallback onError)
{
    return start<GetAllObjectsTask>(shared_from_this(), std::move(onResult), std::move(onError));
}

std::future<void> ClientImpl::createDynamicAttribute(long long objectId, std::string const& name, Value const& value,
                                                     Client::DoneCallback onResult, ErrorCallback onError)
{
    // The value is wrapped in a ValuePtr so that it can be stored in the task's argument tuple.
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

} // namespace es
} // namespace dravik
