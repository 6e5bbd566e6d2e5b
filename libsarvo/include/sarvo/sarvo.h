/*
 * libsarvo: framed request, response and post messages over one TCP connection,
 * behind a flat, handle-based C interface.
 *
 * Every function that can fail returns an mc_result; no exception ever leaves the library.
 * Handles are opaque and made and released by their create and destroy functions.
 */
#ifndef SARVO_SARVO_H
#define SARVO_SARVO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SARVO_BUILDING)
#    define MC_API __declspec(dllexport)
#  else
#    define MC_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define MC_API __attribute__((visibility("default")))
#else
#  define MC_API
#endif

/* In C++ the enumerations take any int value the interface accepts (unlisted tags, levels). */
#ifdef __cplusplus
#  define MC_ENUM_INT : int
#else
#  define MC_ENUM_INT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct mc_ctx mc_ctx;
typedef struct mc_ctx_attr mc_ctx_attr;
typedef struct mc_conn mc_conn;
typedef struct mc_conn_attr mc_conn_attr;
typedef struct mc_conn_info mc_conn_info;
typedef struct mc_msg mc_msg;

/* The caller's id of a message it sends; echoed back in callbacks, never put on the wire. */
typedef int64_t mc_msg_id;

typedef enum mc_result MC_ENUM_INT {
    MC_RESULT_OK = 0,
    MC_RESULT_FAILURE = 100,
    MC_RESULT_INVALID_STATE = 200,
    MC_RESULT_TIMEOUT = 300,
    MC_RESULT_INVALID_ARG = 400,
    MC_RESULT_NO_MEMORY = 500
} mc_result;

typedef enum mc_conn_state MC_ENUM_INT {
    MC_CONN_STATE_CLOSED = 0,
    MC_CONN_STATE_OPENING = 100,
    MC_CONN_STATE_OPEN = 200,
    MC_CONN_STATE_CLOSING = 300
} mc_conn_state;

typedef enum mc_conn_error MC_ENUM_INT {
    MC_CONN_ERROR_UNSPECIFIED = 100,
    MC_CONN_ERROR_TIMEOUT = 200,
    MC_CONN_ERROR_HOST_NOT_FOUND = 300,
    MC_CONN_ERROR_REFUSED = 400,
    MC_CONN_ERROR_REJECTED = 500,
    MC_CONN_ERROR_CLOSED = 600,
    MC_CONN_ERROR_ABORTED = 700,
    MC_CONN_ERROR_PROTOCOL = 800,
    MC_CONN_ERROR_NETWORK = 900
} mc_conn_error;

typedef enum mc_msg_error MC_ENUM_INT {
    MC_MSG_ERROR_TIMEOUT = 100,
    MC_MSG_ERROR_CANCELLED = 200,
    MC_MSG_ERROR_ABORTED = 300,
    MC_MSG_ERROR_REJECTED = 400
} mc_msg_error;

typedef enum mc_log_level MC_ENUM_INT {
    MC_LOG_LEVEL_TRACE = 0,
    MC_LOG_LEVEL_INFO = 1,
    MC_LOG_LEVEL_WARN = 2,
    MC_LOG_LEVEL_ERROR = 3
} mc_log_level;

typedef enum mc_ctx_attr_tag MC_ENUM_INT {
    MC_CTX_ATTR_MSG_POOL_OBJECTS = 100,
    MC_CTX_ATTR_BUFFER_POOL_SIZE = 200
} mc_ctx_attr_tag;

/* Times in milliseconds, sizes in bytes. */
typedef enum mc_conn_attr_tag MC_ENUM_INT {
    MC_CONN_ATTR_CONN_TIMEOUT = 100,
    MC_CONN_ATTR_LINGER_TIMEOUT = 200,
    MC_CONN_ATTR_REQ_TIMEOUT = 300,
    MC_CONN_ATTR_PING_INTERVAL = 400,
    MC_CONN_ATTR_MAX_RECV_SLOTS = 500,
    MC_CONN_ATTR_MAX_SEND_SLOTS = 600,
    MC_CONN_ATTR_MAX_MSG_SIZE = 700,
    MC_CONN_ATTR_MAX_FRAME_SIZE = 800,
    MC_CONN_ATTR_FRAME_TIMEOUT = 900,
    MC_CONN_ATTR_CTRL_TIMEOUT = 1000
} mc_conn_attr_tag;

typedef enum mc_conn_info_tag MC_ENUM_INT {
    MC_CONN_INFO_HOST = 100,
    MC_CONN_INFO_ADDRESS = 200,
    MC_CONN_INFO_PORT = 300,
    MC_CONN_INFO_MAX_MSG_SIZE = 400
} mc_conn_info_tag;

/* Flag of mc_conn_flush: do not wait for the responses to requests. */
#define MC_FLUSH_NO_RESPONSES 1

/*
 * Hands a caller's buffer back (see mc_msg_create_external): called once, with the data pointer and
 * the hint given, when the library no longer reads the buffer. It may run on any thread, also the
 * I/O thread with a connection's lock held: it must only dispose of the buffer, call no mc_
 * function but mc_msg_destroy, and return soon.
 */
typedef void (*mc_msg_release_func)(char* data, void* hint);

/* Receives one log line (no trailing newline); the text is valid only during the call. */
typedef void (*mc_log_func)(mc_log_level level, const char* text);

/*
 * Callbacks of a connection; any member may be null. They run on the context's I/O thread
 * with the connection's lock held, except conn_state for the transitions made inside
 * mc_conn_open, mc_conn_close, mc_conn_abort and mc_conn_destroy, which runs on the caller's
 * thread. A message handed to resp_recv or post_recv comes with one reference for the callee,
 * which owns it from then on (also when the callback throws) and releases it with mc_msg_destroy,
 * in the callback or later on any thread; the library releases it when the member is null.
 */
typedef struct mc_conn_cb {
    void (*conn_state)(mc_conn* conn, mc_conn_state state, mc_conn_state previous);
    void (*conn_error)(mc_conn* conn, mc_conn_error error);
    void (*msg_error)(mc_conn* conn, mc_msg_error error, mc_msg_id id);
    void (*msg_sent)(mc_conn* conn, mc_msg_id id);
    void (*resp_recv)(mc_conn* conn, mc_msg* msg, int msg_type, int result, mc_msg_id id);
    void (*post_recv)(mc_conn* conn, mc_msg* msg, int msg_type);
} mc_conn_cb;

/* Logging (process-wide). */
MC_API void mc_log_set_callback(mc_log_func callback);
MC_API void mc_log_set_level(mc_log_level level);

/* Contexts: each runs one I/O thread for its connections. */
MC_API mc_result mc_ctx_create(mc_ctx** ctx, const mc_ctx_attr* attr);
MC_API void mc_ctx_destroy(mc_ctx* ctx);

MC_API mc_result mc_ctx_attr_create(mc_ctx_attr** attr);
MC_API void mc_ctx_attr_destroy(mc_ctx_attr* attr);
MC_API mc_result mc_ctx_attr_set_int(mc_ctx_attr* attr, mc_ctx_attr_tag tag, int value);
MC_API int mc_ctx_attr_get_int(const mc_ctx_attr* attr, mc_ctx_attr_tag tag);

/* Connection attributes. */
MC_API mc_result mc_conn_attr_create(mc_conn_attr** attr);
MC_API void mc_conn_attr_destroy(mc_conn_attr* attr);
MC_API mc_result mc_conn_attr_set_int(mc_conn_attr* attr, mc_conn_attr_tag tag, int value);
MC_API int mc_conn_attr_get_int(const mc_conn_attr* attr, mc_conn_attr_tag tag);

/* Connections. */
MC_API mc_result mc_conn_create(mc_ctx* ctx, mc_conn** conn, const mc_conn_cb* cb, const mc_conn_attr* attr);
MC_API void mc_conn_destroy(mc_conn* conn);
MC_API void mc_conn_set_data(mc_conn* conn, void* data);
MC_API void* mc_conn_get_data(const mc_conn* conn);
MC_API mc_ctx* mc_conn_get_ctx(const mc_conn* conn);
MC_API mc_result mc_conn_open(mc_conn* conn, const char* host, int port);
MC_API void mc_conn_close(mc_conn* conn);
MC_API void mc_conn_abort(mc_conn* conn);
MC_API mc_conn_state mc_conn_get_state(const mc_conn* conn);
MC_API mc_result mc_conn_wait_state(const mc_conn* conn, mc_conn_state state, int timeout_ms);
MC_API mc_result mc_conn_info_create(const mc_conn* conn, mc_conn_info** info);
MC_API void mc_conn_info_destroy(mc_conn_info* info);
MC_API int mc_conn_info_get_int(const mc_conn_info* info, mc_conn_info_tag tag);
MC_API const char* mc_conn_info_get_str(const mc_conn_info* info, mc_conn_info_tag tag);
/*
 * Sending a request (with its response awaited up to timeout_ms, or the connection's request
 * time-out when below 1) or a post. msg may be null for a message without data.
 * Ownership: the caller's reference to msg stays the caller's whatever the result: it releases it
 * with mc_msg_destroy when it no longer needs it, which it may do at once after the call.
 * On success the connection takes a reference of its own and holds the message until its outcome
 * is reported: for a post, msg_sent or msg_error; for a request, resp_recv (the response is another
 * message) or msg_error. Meanwhile the message must not be changed, and sending it again fails with
 * 400; once its last frame is written the library frees its buffer (an external one goes back
 * through its release function), so its data pointer is null from then on.
 * On failure (conn null or message still held by a connection: 400; connection neither opening
 * nor open: 200; context gone: 100; no memory for the message made for a null msg: 500) the
 * connection takes nothing and the message is unchanged.
 */
MC_API mc_result mc_conn_req(mc_conn* conn, mc_msg* msg, int msg_type, mc_msg_id id, int timeout_ms);
MC_API mc_result mc_conn_post(mc_conn* conn, mc_msg* msg, int msg_type, mc_msg_id id);
MC_API mc_result mc_conn_flush(const mc_conn* conn, int flags, int timeout_ms);

/*
 * Messages: reference-counted byte buffers, released when their last reference goes.
 * mc_msg_create: on success *msg holds a message of `size` bytes (negative: 0) with one reference,
 * the caller's; on failure (ctx or msg null: 400; no memory: 500) *msg is not written.
 * mc_msg_destroy: releases one reference (null is ignored); a connection that still holds the
 * message keeps it alive with a reference of its own.
 * mc_msg_set_size: a size beyond the buffer moves the data to a larger one (pointers taken from
 * mc_msg_get_data before are stale); on failure (no memory: 500) the message is unchanged.
 * mc_msg_get_data: valid while the caller holds its reference, the size is not grown and no
 * connection has written the message (see mc_conn_req).
 * The getters take no reference and give 0 or null for a null message.
 */
MC_API mc_result mc_msg_create(mc_ctx* ctx, mc_msg** msg, int size);
MC_API void mc_msg_destroy(mc_msg* msg);
MC_API mc_ctx* mc_msg_get_ctx(const mc_msg* msg);
MC_API mc_result mc_msg_set_size(mc_msg* msg, int size);
MC_API int mc_msg_get_size(const mc_msg* msg);
MC_API char* mc_msg_get_data(const mc_msg* msg);
/*
 * A message whose data is the caller's buffer of `size` bytes, not a copy of it: what the caller
 * already holds (a large payload, a mapped file) goes to the socket without being copied. The buffer
 * must stay valid and unchanged until `release` (may be null, e.g. for data that outlives the
 * message) is called with `data` and `hint`; that happens exactly once: when the message's last
 * frame has been written (where the library frees a buffer of its own), when the last reference to
 * the message goes first (also when the message was cancelled or never sent), or when
 * mc_msg_set_size grows the message beyond `size` (the bytes move to a buffer of the library's
 * own). With `size` 0 the message has no buffer and `release` is called before this returns.
 * On success *msg holds the message with one reference, the caller's, as from mc_msg_create.
 * Context or out-pointer null, negative size, or data null with a positive size: 400; no memory:
 * 500. On failure *msg is not written and `release` is not called: the buffer stays the caller's.
 */
MC_API mc_result mc_msg_create_external(mc_ctx* ctx, mc_msg** msg, char* data, int size,
                                        mc_msg_release_func release, void* hint);

#ifdef __cplusplus
}
#endif

#endif /* SARVO_SARVO_H */
