// The exported connection functions.
#include "client.h"

#include "connection.h"
#include "context.h"

#include <boost/exception/diagnostic_information.hpp>

using mc::apiResult;
using mc::apiValue;
using mc::apiVoid;

namespace {

// Each mc_conn handle is the base subobject of a Connection made by mc_conn_create, so the static
// downcast recovers it; the const overload serves the getters.
mc::Connection* asConn(mc_conn* conn)
{
    return static_cast<mc::Connection*>(conn);
}

const mc::Connection* asConn(const mc_conn* conn)
{
    return static_cast<const mc::Connection*>(conn);
}

}  // namespace

extern "C" {

MC_API mc_result mc_conn_create(mc_ctx* ctx, mc_conn** conn, const mc_conn_cb* cb, const mc_conn_attr* attr)
{
    return apiResult("mc_result mc_conn_create(mc_ctx*, mc_conn**, const mc_conn_cb*, const mc_conn_attr*)", [&] {
        MC_CHECK_ARG(ctx && conn && cb);
        mc::ConnectionAttr defaults;
        // A null attr uses defaults, a local that lives only for this call, so the Connection
        // constructor sees it by reference just while it runs.
        const mc::ConnectionAttr& a = attr ? *static_cast<const mc::ConnectionAttr*>(attr) : defaults;
        *conn = new mc::Connection(ctx->p, *cb, a);
    });
}

MC_API void mc_conn_destroy(mc_conn* conn)
{
    if (!conn) return;
    mc::Connection* c = asConn(conn);
    // Not wrapped in apiVoid: the release below must run only when shutdown returned normally. On
    // a failure the diagnostic is written and the handle's reference is kept.
    try {
        c->shutdown();
    } catch (const std::exception&) {
        // The handle's reference stays: the connection may still be in use.
        mc::currentExceptionResult("void mc_conn_destroy(mc_conn*)");
        return;
    }
    // Gives up the handle's reference; the connection is disposed of only if it was the last one.
    intrusive_ptr_release(c);
}

MC_API void mc_conn_set_data(mc_conn* conn, void* data)
{
    // These accessors skip the exception frame: a null handle is a no-op or gives null.
    if (conn) asConn(conn)->setUserData(data);
}

MC_API void* mc_conn_get_data(const mc_conn* conn)
{
    return conn ? asConn(conn)->userData() : nullptr;
}

MC_API mc_ctx* mc_conn_get_ctx(const mc_conn* conn)
{
    return conn ? asConn(conn)->ctxHandle() : nullptr;
}

MC_API mc_result mc_conn_open(mc_conn* conn, const char* host, int port)
{
    return apiResult("mc_result mc_conn_open(mc_conn*, const char*, int)", [&] {
        MC_CHECK_ARG(conn && host);
        asConn(conn)->open(host, port);
    });
}

MC_API void mc_conn_close(mc_conn* conn)
{
    apiVoid("void mc_conn_close(mc_conn*)", [&] {
        // Close and abort return nothing, so their failures show only as a standard error
        // diagnostic.
        if (conn) asConn(conn)->close();
    });
}

MC_API void mc_conn_abort(mc_conn* conn)
{
    apiVoid("void mc_conn_abort(mc_conn*)", [&] {
        if (conn) asConn(conn)->abort();
    });
}

MC_API mc_conn_state mc_conn_get_state(const mc_conn* conn)
{
    return apiValue("mc_conn_state mc_conn_get_state(const mc_conn*)", MC_CONN_STATE_CLOSED, [&] {
        // A null handle reads as MC_CONN_STATE_CLOSED, the same value given when state() throws.
        return conn ? asConn(conn)->state() : MC_CONN_STATE_CLOSED;
    });
}

MC_API mc_result mc_conn_wait_state(const mc_conn* conn, mc_conn_state state, int timeout_ms)
{
    return apiResult("mc_result mc_conn_wait_state(const mc_conn*, mc_conn_state, int)", [&] {
        MC_CHECK_ARG(conn);
        asConn(conn)->waitState(state, timeout_ms);
    });
}

MC_API mc_result mc_conn_info_create(const mc_conn* conn, mc_conn_info** info)
{
    return apiResult("mc_result mc_conn_info_create(const mc_conn*, mc_conn_info**)", [&] {
        MC_CHECK_ARG(conn && info);
        // unique_ptr owns the snapshot until getInfo has filled it, so a throw frees it and leaves
        // *info unset.
        std::unique_ptr<mc::ConnectionInfo> snapshot(new mc::ConnectionInfo);
        asConn(conn)->getInfo(snapshot.get());
        *info = snapshot.release();
    });
}

MC_API void mc_conn_info_destroy(mc_conn_info* info)
{
    // Deletes through ConnectionInfo, since mc_conn_info has no virtual destructor.
    delete static_cast<mc::ConnectionInfo*>(info);
}

MC_API int mc_conn_info_get_int(const mc_conn_info* info, mc_conn_info_tag tag)
{
    // -1 on failure, e.g. when a text tag such as MC_CONN_INFO_HOST is asked for as an integer.
    return apiValue("int mc_conn_info_get_int(const mc_conn_info*, mc_conn_info_tag)", -1, [&] {
        MC_CHECK_ARG(info);
        return static_cast<const mc::ConnectionInfo*>(info)->getInt(tag);
    });
}

MC_API const char* mc_conn_info_get_str(const mc_conn_info* info, mc_conn_info_tag tag)
{
    return apiValue("const char* mc_conn_info_get_str(const mc_conn_info*, mc_conn_info_tag)",
                    static_cast<const char*>(nullptr), [&] {
                        MC_CHECK_ARG(info);
                        // The text points into the snapshot's own string, so it stays valid until
                        // mc_conn_info_destroy.
                        return static_cast<const mc::ConnectionInfo*>(info)->getStr(tag);
                    });
}

MC_API mc_result mc_conn_req(mc_conn* conn, mc_msg* msg, int msg_type, mc_msg_id id, int timeout_ms)
{
    return apiResult("mc_result mc_conn_req(mc_conn*, mc_msg*, int, mc_msg_id, int)", [&] {
        // Only conn is checked; msg is handed to sendRequest as it is, null included.
        MC_CHECK_ARG(conn);
        asConn(conn)->sendRequest(static_cast<mc::Message*>(msg), msg_type, id, timeout_ms);
    });
}

MC_API mc_result mc_conn_post(mc_conn* conn, mc_msg* msg, int msg_type, mc_msg_id id)
{
    return apiResult("mc_result mc_conn_post(mc_conn*, mc_msg*, int, mc_msg_id)", [&] {
        MC_CHECK_ARG(conn);
        asConn(conn)->postMessage(static_cast<mc::Message*>(msg), msg_type, id);
    });
}

MC_API mc_result mc_conn_flush(const mc_conn* conn, int flags, int timeout_ms)
{
    return apiResult("mc_result mc_conn_flush(const mc_conn*, int, int)", [&] {
        MC_CHECK_ARG(conn);
        asConn(conn)->flush(flags, timeout_ms);
    });
}

}  // extern "C"
