// PLACEHOLDER exported connection functions: they check their arguments and otherwise refuse with
// their failure value until the connection engine lands and replaces this file.
#include "client.h"

#include "context.h"

using mc::apiResult;
using mc::apiValue;
using mc::apiVoid;

namespace {

[[noreturn]] void notAvailable()
{
    MC_THROW_RESULT(MC_RESULT_FAILURE);
}

}  // namespace

extern "C" {

MC_API mc_result mc_conn_create(mc_ctx* ctx, mc_conn** conn, const mc_conn_cb* cb, const mc_conn_attr* attr)
{
    return apiResult("mc_result mc_conn_create(mc_ctx*, mc_conn**, const mc_conn_cb*, const mc_conn_attr*)", [&] {
        MC_CHECK_ARG(ctx && conn && cb);
        notAvailable();
    });
}

MC_API void mc_conn_destroy(mc_conn*) {}

MC_API void mc_conn_set_data(mc_conn*, void*) {}

MC_API void* mc_conn_get_data(const mc_conn*)
{
    return nullptr;
}

MC_API mc_ctx* mc_conn_get_ctx(const mc_conn*)
{
    return nullptr;
}

MC_API mc_result mc_conn_open(mc_conn* conn, const char* host, int)
{
    return apiResult("mc_result mc_conn_open(mc_conn*, const char*, int)", [&] {
        MC_CHECK_ARG(conn && host);
        notAvailable();
    });
}

MC_API void mc_conn_close(mc_conn*) {}

MC_API void mc_conn_abort(mc_conn*) {}

MC_API mc_conn_state mc_conn_get_state(const mc_conn*)
{
    return MC_CONN_STATE_CLOSED;
}

MC_API mc_result mc_conn_wait_state(const mc_conn* conn, mc_conn_state, int)
{
    return apiResult("mc_result mc_conn_wait_state(const mc_conn*, mc_conn_state, int)", [&] {
        MC_CHECK_ARG(conn);
        notAvailable();
    });
}

MC_API mc_result mc_conn_info_create(const mc_conn* conn, mc_conn_info** info)
{
    return apiResult("mc_result mc_conn_info_create(const mc_conn*, mc_conn_info**)", [&] {
        MC_CHECK_ARG(conn && info);
        notAvailable();
    });
}

MC_API void mc_conn_info_destroy(mc_conn_info* info)
{
    delete static_cast<mc::ConnectionInfo*>(info);
}

MC_API int mc_conn_info_get_int(const mc_conn_info* info, mc_conn_info_tag tag)
{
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
                        return static_cast<const mc::ConnectionInfo*>(info)->getStr(tag);
                    });
}

MC_API mc_result mc_conn_req(mc_conn* conn, mc_msg*, int, mc_msg_id, int)
{
    return apiResult("mc_result mc_conn_req(mc_conn*, mc_msg*, int, mc_msg_id, int)", [&] {
        MC_CHECK_ARG(conn);
        notAvailable();
    });
}

MC_API mc_result mc_conn_post(mc_conn* conn, mc_msg*, int, mc_msg_id)
{
    return apiResult("mc_result mc_conn_post(mc_conn*, mc_msg*, int, mc_msg_id)", [&] {
        MC_CHECK_ARG(conn);
        notAvailable();
    });
}

MC_API mc_result mc_conn_flush(const mc_conn* conn, int, int)
{
    return apiResult("mc_result mc_conn_flush(const mc_conn*, int, int)", [&] {
        MC_CHECK_ARG(conn);
        notAvailable();
    });
}

}  // extern "C"
