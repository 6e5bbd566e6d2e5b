/*
 * Defines a GStreamer push source, registered as "zmqsrc", that subscribes to all messages on a
 * ZeroMQ endpoint and hands out each message's bytes as a buffer without copying. start copies the
 * endpoint and opens a SUB socket and an eventfd; create blocks in zmq_poll on both, so unlock
 * wakes it by setting the flushing flag and writing the eventfd, and unlock_stop drains it. Until
 * the format is found, messages gather in an adapter and leave as one buffer after the caps are
 * set.
 */
#include "platform/zmqsrc.h"

#include <gst/base/gstadapter.h>
#include <gst/base/gstpushsrc.h>
#include <gst/base/gsttypefindhelper.h>
#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

GST_DEBUG_CATEGORY_STATIC(selvano_zmq_src_debug);
#define GST_CAT_DEFAULT selvano_zmq_src_debug

namespace {

// Bounds on what a publisher can make us hold: messages queued in the socket, and one message's
// size (a larger one drops the publisher's connection before it is stored; the socket connects
// again). At most 32 x 8 MiB; ZeroMQ's own default queue (1000) would allow 1000 such messages.
// A full queue only holds the publisher back: TCP carries the pressure to the gateway.
constexpr int kReceiveHighWaterMark = 32;
// ZMQ_MAXMSGSIZE takes a 64-bit value, hence the type.
constexpr int64_t kMaxMessageSize = 8 * 1024 * 1024;
// How much of the stream's start may be held while its format is being found.
constexpr gsize kMaxTypeFindSize = 4 * 1024 * 1024;

// One ZeroMQ context for every source of the process; its I/O thread is shared by all sockets.
void *sharedContext()
{
    // A function-local static is created once, on first use, even when several threads start
    // sources together.
    static void *const ctx = zmq_ctx_new();
    return ctx;
}

enum { PROP_0, PROP_IS_LIVE, PROP_ENDPOINT };

}  // namespace

// The GstPushSrc instance comes first so that casts can treat a pointer to it as a pointer to this
// struct.
struct SelvanoZmqSrc {
    GstPushSrc parent;

    // Properties, guarded by the object lock.
    gboolean isLive;
    gchar *endpoint;

    // Used by the streaming thread between start and stop only.
    void *socket;
    // Wakes a blocked receive when the element unlocks (flush, stop, shutdown).
    int wakeFd;
    // Set by unlock, which runs outside the streaming thread, and read by create, hence atomic
    // access.
    gint flushing;  // atomic
    // The start of the stream, held until its format is known; the downstream decoder needs caps
    // to begin in push mode.
    GstAdapter *head;
    gboolean typed;
};

struct SelvanoZmqSrcClass {
    GstPushSrcClass parent_class;
};

#define SELVANO_TYPE_ZMQ_SRC (selvano_zmq_src_get_type())
#define SELVANO_ZMQ_SRC(obj) (reinterpret_cast<SelvanoZmqSrc *>(obj))

extern "C" GType selvano_zmq_src_get_type(void);
G_DEFINE_TYPE(SelvanoZmqSrc, selvano_zmq_src, GST_TYPE_PUSH_SRC)

static GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Non-live, the source hands out plain bytes with no timestamps added.
static void applyLiveness(SelvanoZmqSrc *self, gboolean live)
{
    GstBaseSrc *base = GST_BASE_SRC(self);
    gst_base_src_set_live(base, live);
    // A live source behaves like a network receiver: buffers carry the running time at arrival.
    gst_base_src_set_format(base, live ? GST_FORMAT_TIME : GST_FORMAT_BYTES);
    gst_base_src_set_do_timestamp(base, live);
}

static void selvano_zmq_src_set_property(GObject *object, guint propId, const GValue *value,
                                         GParamSpec *pspec)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(object);
    switch (propId) {
    case PROP_IS_LIVE: {
        const gboolean live = g_value_get_boolean(value);
        GST_OBJECT_LOCK(self);
        self->isLive = live;
        GST_OBJECT_UNLOCK(self);
        // The base class's live setter takes the object lock itself, and that lock is not
        // recursive, so it runs only after the lock is released.
        applyLiveness(self, live);
        break;
    }
    case PROP_ENDPOINT:
        GST_OBJECT_LOCK(self);
        g_free(self->endpoint);
        // The string is copied; the previous copy is freed above, under the same lock the getter
        // and start use.
        self->endpoint = g_value_dup_string(value);
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

static void selvano_zmq_src_get_property(GObject *object, guint propId, GValue *value,
                                         GParamSpec *pspec)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(object);
    switch (propId) {
    case PROP_IS_LIVE:
        GST_OBJECT_LOCK(self);
        g_value_set_boolean(value, self->isLive);
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_ENDPOINT:
        GST_OBJECT_LOCK(self);
        g_value_set_string(value, self->endpoint);
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, propId, pspec);
        break;
    }
}

// Either handle may be missing, as after a failed start; each is reset, so a second call does
// nothing.
static void closeSocket(SelvanoZmqSrc *self)
{
    if (self->socket != nullptr) {
        zmq_close(self->socket);  // linger is 0: nothing waits for the publisher
        self->socket = nullptr;
    }
    if (self->wakeFd >= 0) {
        close(self->wakeFd);
        self->wakeFd = -1;
    }
}

static gboolean selvano_zmq_src_start(GstBaseSrc *base)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(base);

    GST_OBJECT_LOCK(self);
    // A private copy lets the lock go before the socket work, while a concurrent setter may free
    // the original.
    gchar *endpoint = g_strdup(self->endpoint);
    GST_OBJECT_UNLOCK(self);

    if (endpoint == nullptr || *endpoint == '\0') {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No endpoint given"), (nullptr));
        g_free(endpoint);
        return FALSE;
    }

    // Non-blocking, so the draining read in unlock_stop returns at once when nothing was written.
    self->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    self->socket = zmq_socket(sharedContext(), ZMQ_SUB);
    if (self->wakeFd < 0 || self->socket == nullptr) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Unable to create the receiving socket"),
                          ("%s", g_strerror(errno)));
        closeSocket(self);
        g_free(endpoint);
        return FALSE;
    }

    const int linger = 0;
    const int hwm = kReceiveHighWaterMark;
    const int64_t maxSize = kMaxMessageSize;
    zmq_setsockopt(self->socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(self->socket, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_setsockopt(self->socket, ZMQ_MAXMSGSIZE, &maxSize, sizeof maxSize);
    // An empty prefix subscribes to every message the publisher sends.
    zmq_setsockopt(self->socket, ZMQ_SUBSCRIBE, "", 0);

    // Connecting is asynchronous: it never blocks, also when nobody listens yet.
    if (zmq_connect(self->socket, endpoint) != 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Unable to connect to %s", endpoint),
                          ("%s", zmq_strerror(zmq_errno())));
        closeSocket(self);
        g_free(endpoint);
        return FALSE;
    }
    GST_DEBUG_OBJECT(self, "subscribed to %s", endpoint);
    g_free(endpoint);
    // A new start forgets any earlier unlock, held bytes and found format, so the format is found
    // anew for each stream.
    g_atomic_int_set(&self->flushing, 0);
    gst_adapter_clear(self->head);
    self->typed = FALSE;
    return TRUE;
}

static gboolean selvano_zmq_src_stop(GstBaseSrc *base)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(base);
    closeSocket(self);
    // Drops any stream start still waiting for its format; typed is reset by the next start.
    gst_adapter_clear(self->head);
    return TRUE;
}

static gboolean selvano_zmq_src_unlock(GstBaseSrc *base)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(base);
    // The flag is set before the wake, so the create loop, woken by the eventfd, already finds it
    // at its top check.
    g_atomic_int_set(&self->flushing, 1);
    if (self->wakeFd >= 0) {
        const uint64_t one = 1;
        // Adds 1 to the eventfd counter; a failed write is ignored, and the flag alone still stops
        // the next turn of the loop.
        [[maybe_unused]] ssize_t n = write(self->wakeFd, &one, sizeof one);
    }
    return TRUE;
}

static gboolean selvano_zmq_src_unlock_stop(GstBaseSrc *base)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(base);
    if (self->wakeFd >= 0) {
        uint64_t count = 0;
        // Reading a non-semaphore eventfd resets its counter to 0, so the next poll does not wake
        // at once; with nothing written the read fails and is ignored.
        [[maybe_unused]] ssize_t n = read(self->wakeFd, &count, sizeof count);
    }
    g_atomic_int_set(&self->flushing, 0);
    return TRUE;
}

static gboolean selvano_zmq_src_is_seekable(GstBaseSrc *)
{
    // The stream is taken as it arrives; there is no position to seek to.
    return FALSE;
}

static void releaseMessage(gpointer data)
{
    // Destroy notify of every wrapped buffer and cleanup on receive errors: closes the message,
    // then frees its heap holder.
    auto *msg = static_cast<zmq_msg_t *>(data);
    zmq_msg_close(msg);
    g_free(msg);
}

// Collects the stream's start until its format is recognised, then announces the format and hands
// out everything collected as one buffer. Leaves *out null while more data is needed.
static GstFlowReturn findType(SelvanoZmqSrc *self, GstBuffer *buffer, GstBuffer **out)
{
    *out = nullptr;
    gst_adapter_push(self->head, buffer);
    const gsize available = gst_adapter_available(self->head);
    // The collected start stays in the adapter; all of it is type-found from scratch after each
    // new message.
    GstBuffer *start = gst_adapter_get_buffer(self->head, available);
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
    GstCaps *caps = gst_type_find_helper_for_buffer(GST_OBJECT(self), start, &probability);
    gst_buffer_unref(start);
    if (caps == nullptr || probability < GST_TYPE_FIND_LIKELY) {
        if (caps != nullptr)
            gst_caps_unref(caps);
        // With 100 KiB messages, 40 of them (4000 KiB) keep waiting, and the 41st (4100 KiB)
        // reaches the 4 MiB bound and fails.
        if (available < kMaxTypeFindSize)
            return GST_FLOW_OK;
        GST_ELEMENT_ERROR(self, STREAM, TYPE_NOT_FOUND, ("Unknown stream format"),
                          ("nothing recognised in the first %" G_GSIZE_FORMAT " bytes", available));
        gst_adapter_clear(self->head);
        return GST_FLOW_ERROR;
    }
    if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) >= GST_LEVEL_DEBUG) {
        gchar *text = gst_caps_to_string(caps);
        GST_DEBUG_OBJECT(self, "stream format %s", text);
        g_free(text);
    }
    const gboolean accepted = gst_base_src_set_caps(GST_BASE_SRC(self), caps);
    gst_caps_unref(caps);
    // Rejected caps end the stream as not negotiated and drop what was held.
    if (!accepted) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Stream format not accepted downstream"), (nullptr));
        gst_adapter_clear(self->head);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    self->typed = TRUE;
    *out = gst_adapter_take_buffer(self->head, available);
    return GST_FLOW_OK;
}

// Blocks until a non-empty message is received, an unlock arrives or an error occurs; before the
// format is known it keeps receiving until findType yields a buffer or fails.
static GstFlowReturn selvano_zmq_src_create(GstPushSrc *push, GstBuffer **out)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(push);

    for (;;) {
        if (g_atomic_int_get(&self->flushing))
            return GST_FLOW_FLUSHING;

        // Item 0 polls the socket; item 1 has no socket, so zmq_poll watches its file descriptor,
        // the eventfd.
        zmq_pollitem_t items[2] = {};
        items[0].socket = self->socket;
        items[0].events = ZMQ_POLLIN;
        items[1].fd = self->wakeFd;
        items[1].events = ZMQ_POLLIN;
        // A timeout of -1 waits without limit; only the eventfd can end the wait without data.
        if (zmq_poll(items, 2, -1) < 0) {
            if (zmq_errno() == EINTR)
                continue;
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Unable to wait for data"),
                              ("%s", zmq_strerror(zmq_errno())));
            return GST_FLOW_ERROR;
        }
        if (items[1].revents & ZMQ_POLLIN)
            continue;  // unlocked: the flag is checked at the top
        if (!(items[0].revents & ZMQ_POLLIN))
            continue;

        // Heap-allocated because the message must outlive this loop: the buffer made from it keeps
        // it until released.
        auto *msg = g_new(zmq_msg_t, 1);
        zmq_msg_init(msg);
        // Non-blocking, since poll already reported data; EAGAIN or EINTR just goes back to
        // waiting.
        if (zmq_msg_recv(msg, self->socket, ZMQ_DONTWAIT) < 0) {
            const int err = zmq_errno();
            releaseMessage(msg);
            if (err == EAGAIN || err == EINTR)
                continue;
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Unable to receive data"),
                              ("%s", zmq_strerror(err)));
            return GST_FLOW_ERROR;
        }
        const gsize size = zmq_msg_size(msg);
        // An empty message would make an empty buffer; it is dropped and the wait goes on.
        if (size == 0) {
            releaseMessage(msg);
            continue;
        }
        // The buffer owns the message: no copy of the payload is made.
        GstBuffer *buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, zmq_msg_data(msg),
                                                        size, 0, size, msg, releaseMessage);
        if (self->typed) {
            *out = buffer;
            return GST_FLOW_OK;
        }
        // *out stays null while findType still needs more of the stream, and the loop receives the
        // next message.
        const GstFlowReturn ret = findType(self, buffer, out);
        if (ret != GST_FLOW_OK || *out != nullptr)
            return ret;
    }
}

static void selvano_zmq_src_finalize(GObject *object)
{
    SelvanoZmqSrc *self = SELVANO_ZMQ_SRC(object);
    // Closes the socket and eventfd in case stop never ran, then frees what init and the setters
    // allocated before chaining up.
    closeSocket(self);
    g_free(self->endpoint);
    g_object_unref(self->head);
    G_OBJECT_CLASS(selvano_zmq_src_parent_class)->finalize(object);
}

static void selvano_zmq_src_class_init(SelvanoZmqSrcClass *klass)
{
    GObjectClass *gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *baseClass = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *pushClass = GST_PUSH_SRC_CLASS(klass);

    gobjectClass->set_property = selvano_zmq_src_set_property;
    gobjectClass->get_property = selvano_zmq_src_get_property;
    gobjectClass->finalize = selvano_zmq_src_finalize;

    g_object_class_install_property(
        gobjectClass, PROP_IS_LIVE,
        g_param_spec_boolean("is-live", "Is live", "Act as a live source", FALSE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        gobjectClass, PROP_ENDPOINT,
        g_param_spec_string("endpoint", "Endpoint", "ZeroMQ endpoint to subscribe to", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    // Any caps: the real ones are found from the stream's bytes and set in findType.
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "ZeroMQ video source", "Source/Network",
                                          "Receives a byte stream over a ZeroMQ SUB socket",
                                          "Selvano");

    // The base class calls unlock and unlock_stop around flushes and shutdown to break a blocked
    // create.
    baseClass->start = selvano_zmq_src_start;
    baseClass->stop = selvano_zmq_src_stop;
    baseClass->unlock = selvano_zmq_src_unlock;
    baseClass->unlock_stop = selvano_zmq_src_unlock_stop;
    baseClass->is_seekable = selvano_zmq_src_is_seekable;
    pushClass->create = selvano_zmq_src_create;
}

static void selvano_zmq_src_init(SelvanoZmqSrc *self)
{
    self->isLive = FALSE;
    self->endpoint = nullptr;
    self->socket = nullptr;
    self->wakeFd = -1;
    self->flushing = 0;
    self->head = gst_adapter_new();
    self->typed = FALSE;
    applyLiveness(self, FALSE);
}

bool selvanoRegisterZmqSrc()
{
    // The lambda runs once per process; later calls return its cached result, so a failed
    // registration is not tried again.
    static const bool registered = [] {
        GST_DEBUG_CATEGORY_INIT(selvano_zmq_src_debug, "zmqsrc", 0, "ZeroMQ video source");
        return gst_element_register(nullptr, "zmqsrc", GST_RANK_NONE, SELVANO_TYPE_ZMQ_SRC) == TRUE;
    }();
    return registered;
}
