// The exported functions of the log, context, attribute and message families.
#include "client.h"

#include "context.h"
#include "message.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <new>

namespace mc {

mc_result currentExceptionResult(const char* signature)
{
    try {
        // Rethrowing the handled exception lets the clauses below sort it by type; outside a catch
        // block this bare throw would call std::terminate.
        throw;
    } catch (const Error& e) {
        // A result attached by MC_THROW_RESULT, such as the MC_RESULT_INVALID_ARG of a failed
        // MC_CHECK_ARG, passes through without writing a diagnostic line.
        if (const mc_result* result = e.result()) return *result;
        writeDiagnostic(signature, "mc::Error", diagnosticText(e));
        return MC_RESULT_FAILURE;
    } catch (const std::bad_alloc& e) {
        // std::bad_alloc derives from std::exception, so this clause must stay ahead of the next
        // one to keep MC_RESULT_NO_MEMORY.
        writeDiagnostic(signature, "std::bad_alloc", e.what());
        return MC_RESULT_NO_MEMORY;
    } catch (const std::exception& e) {
        writeDiagnostic(signature, "std::exception", e.what());
        return MC_RESULT_FAILURE;
    }
}

}  // namespace mc

using mc::apiResult;
using mc::apiValue;
using mc::apiVoid;

namespace {

// The attribute sets of contexts and connections share their create, set and get functions.
template <class Attr, class Handle>
mc_result createAttr(const char* signature, Handle** attr)
{
    // A null output pointer gives MC_RESULT_INVALID_ARG and a failed new gives
    // MC_RESULT_NO_MEMORY; either way *attr is left as it was.
    return apiResult(signature, [&] {
        MC_CHECK_ARG(attr);
        *attr = new Attr;
    });
}

template <class Attr, class Handle, class Tag>
mc_result setAttrInt(const char* signature, Handle* attr, Tag tag, int value)
{
    return apiResult(signature, [&] {
        MC_CHECK_ARG(attr);
        // The downcast holds only for handles made by createAttr with the same Attr; setInt
        // refuses unknown tags and bad values with MC_RESULT_INVALID_ARG.
        static_cast<Attr*>(attr)->setInt(tag, value);
    });
}

template <class Attr, class Handle, class Tag>
int getAttrInt(const char* signature, const Handle* attr, Tag tag)
{
    // Any failure, a null handle or an unknown tag alike, returns -1.
    return apiValue(signature, -1, [&] {
        MC_CHECK_ARG(attr);
        return static_cast<const Attr*>(attr)->getInt(tag);
    });
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------------
// Logging

MC_API void mc_log_set_callback(mc_log_func callback)
{
    // A null callback silences logging altogether, since log() returns before formatting anything.
    mc::setLogCallback(callback);
}

MC_API void mc_log_set_level(mc_log_level level)
{
    mc::setLogLevel(static_cast<int>(level));
}

// ---------------------------------------------------------------------------------------------------
// Contexts

MC_API mc_result mc_ctx_create(mc_ctx** ctx, const mc_ctx_attr* attr)
{
    return apiResult("mc_result mc_ctx_create(mc_ctx**, const mc_ctx_attr*)", [&] {
        MC_CHECK_ARG(ctx);
        // unique_ptr owns the record until init() succeeds, so a throw from make_shared or init
        // frees it and leaves *ctx unwritten.
        std::unique_ptr<mc_ctx> record(new mc_ctx);
        // The context gets its own handle record as a back-pointer, which mc_msg_get_ctx later
        // reads through handle(); a null attr gives a default-constructed set.
        record->p = boost::make_shared<mc::Context>(
            record.get(), attr ? *static_cast<const mc::ContextAttr*>(attr) : mc::ContextAttr());
        record->p->init();
        *ctx = record.release();
    });
}

MC_API void mc_ctx_destroy(mc_ctx* ctx)
{
    apiVoid("void mc_ctx_destroy(mc_ctx*)", [&] {
        if (!ctx) return;
        // Refused on the I/O thread: the handle stays valid and the context keeps running.
        if (!ctx->p->uninit()) return;
        // detachHandle runs before the record is freed so the shared Context, which other owners
        // of p may keep alive, stops referring to it.
        ctx->p->detachHandle();
        delete ctx;
    });
}

MC_API mc_result mc_ctx_attr_create(mc_ctx_attr** attr)
{
    return createAttr<mc::ContextAttr>("mc_result mc_ctx_attr_create(mc_ctx_attr**)", attr);
}

MC_API void mc_ctx_attr_destroy(mc_ctx_attr* attr)
{
    // Cast first: mc_ctx_attr has no virtual destructor, so deleting through it would be
    // undefined. Null is a no-op.
    delete static_cast<mc::ContextAttr*>(attr);
}

MC_API mc_result mc_ctx_attr_set_int(mc_ctx_attr* attr, mc_ctx_attr_tag tag, int value)
{
    return setAttrInt<mc::ContextAttr>("mc_result mc_ctx_attr_set_int(mc_ctx_attr*, mc_ctx_attr_tag, int)", attr, tag,
                                       value);
}

MC_API int mc_ctx_attr_get_int(const mc_ctx_attr* attr, mc_ctx_attr_tag tag)
{
    return getAttrInt<mc::ContextAttr>("int mc_ctx_attr_get_int(const mc_ctx_attr*, mc_ctx_attr_tag)", attr, tag);
}

// ---------------------------------------------------------------------------------------------------
// Connection attributes

MC_API mc_result mc_conn_attr_create(mc_conn_attr** attr)
{
    return createAttr<mc::ConnectionAttr>("mc_result mc_conn_attr_create(mc_conn_attr**)", attr);
}

MC_API void mc_conn_attr_destroy(mc_conn_attr* attr)
{
    delete static_cast<mc::ConnectionAttr*>(attr);
}

MC_API mc_result mc_conn_attr_set_int(mc_conn_attr* attr, mc_conn_attr_tag tag, int value)
{
    return setAttrInt<mc::ConnectionAttr>("mc_result mc_conn_attr_set_int(mc_conn_attr*, mc_conn_attr_tag, int)", attr,
                                          tag, value);
}

MC_API int mc_conn_attr_get_int(const mc_conn_attr* attr, mc_conn_attr_tag tag)
{
    return getAttrInt<mc::ConnectionAttr>("int mc_conn_attr_get_int(const mc_conn_attr*, mc_conn_attr_tag)", attr, tag);
}

// ---------------------------------------------------------------------------------------------------
// Messages

MC_API mc_result mc_msg_create(mc_ctx* ctx, mc_msg** msg, int size)
{
    return apiResult("mc_result mc_msg_create(mc_ctx*, mc_msg**, int)", [&] {
        // The size is not checked here but handed to the pool; the returned handle counts as one
        // reference, given up by mc_msg_destroy.
        MC_CHECK_ARG(ctx && msg);
        *msg = ctx->p->getMessage(size);
    });
}

MC_API mc_result mc_msg_create_external(mc_ctx* ctx, mc_msg** msg, char* data, int size,
                                        mc_msg_release_func release, void* hint)
{
    return apiResult("mc_result mc_msg_create_external(mc_ctx*, mc_msg**, char*, int, mc_msg_release_func, void*)",
                     [&] {
                         // Null data passes only with size 0: (nullptr, 0) is accepted, while
                         // (nullptr, 4) or (buf, -1) gives MC_RESULT_INVALID_ARG before any
                         // message is taken.
                         MC_CHECK_ARG(ctx && msg && size >= 0 && (data || size == 0));
                         mc::Message* m = ctx->p->getMessage(0);
                         // With size 0 there is no buffer to keep, so a non-null release runs
                         // before this returns; otherwise data, release and hint go to
                         // adoptExternal.
                         if (size > 0)
                             m->adoptExternal(data, size, release, hint);
                         else if (release)
                             release(data, hint);  // nothing to hold on to
                         *msg = m;
                     });
}

MC_API void mc_msg_destroy(mc_msg* msg)
{
    apiVoid("void mc_msg_destroy(mc_msg*)", [&] {
        // Gives up the caller's reference; the message's Release function runs only when this was
        // the last one. Null is ignored.
        if (msg) intrusive_ptr_release(static_cast<mc::Message*>(msg));
    });
}

MC_API mc_ctx* mc_msg_get_ctx(const mc_msg* msg)
{
    return apiValue("mc_ctx* mc_msg_get_ctx(const mc_msg*)", static_cast<mc_ctx*>(nullptr), [&]() -> mc_ctx* {
        MC_CHECK_ARG(msg);
        // Goes from the message to the pool that made it and on to the context's handle record; a
        // null msg returns null.
        return static_cast<const mc::Message*>(msg)->pool()->handle();
    });
}

MC_API mc_result mc_msg_set_size(mc_msg* msg, int size)
{
    return apiResult("mc_result mc_msg_set_size(mc_msg*, int)", [&] {
        MC_CHECK_ARG(msg);
        static_cast<mc::Message*>(msg)->setSize(size);
    });
}

MC_API int mc_msg_get_size(const mc_msg* msg)
{
    return apiValue("int mc_msg_get_size(const mc_msg*)", 0, [&] {
        MC_CHECK_ARG(msg);
        return static_cast<const mc::Message*>(msg)->size();
    });
}

MC_API char* mc_msg_get_data(const mc_msg* msg)
{
    return apiValue("char* mc_msg_get_data(const mc_msg*)", static_cast<char*>(nullptr), [&] {
        MC_CHECK_ARG(msg);
        return static_cast<const mc::Message*>(msg)->data();
    });
}

}  // extern "C"
