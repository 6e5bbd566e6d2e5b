#pragma once

#include "video/gst/framepool.h"
#include "video/gst/gstref.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <gst/app/gstappsink.h>

class PipelineOwner;

// Shared by an owner and every session it builds. It outlives the owner while a teardown step is
// still queued.
struct PipelineAnchor {
    // GStreamer callbacks and the worker steps hold it shared while they use `owner`; the owner takes
    // it exclusively to detach a session or itself, which therefore waits for a callback that is
    // running.
    std::shared_mutex lock;
    PipelineOwner *owner = nullptr;  // null once the owner is destroyed
    // Pictures pulled since the owner's watchdog last looked.
    std::atomic<int> packetCount{0};
};

// One GStreamer pipeline built from a description, with what its callbacks share. Every callback
// registration holds a reference to the session, and so does each queued worker step, so it lives
// until the pipeline is gone.
//
// Threads: built and detached on the owner's thread; play() and tearDown() are blocking steps for
// the worker thread; the callbacks run on GStreamer's streaming threads and only hand work on.
class PipelineSession : public std::enable_shared_from_this<PipelineSession>
{
public:
    // Builds the pipeline of description, finds its "tf" type finder and "sink" appsink and connects
    // the callbacks; null (the reason logged) when any of it fails. At most maxFramesInFlight frames
    // handed to the owner wait for its thread; pictures arriving meanwhile are counted, not copied.
    // The frames' memory comes from a pool of the session's own.
    static std::shared_ptr<PipelineSession> build(const QString &description,
                                                  std::shared_ptr<PipelineAnchor> anchor, int maxFramesInFlight);
    ~PipelineSession();

    PipelineSession(const PipelineSession &) = delete;
    PipelineSession &operator=(const PipelineSession &) = delete;

    // Null once the teardown released it.
    GstElement *pipeline() const { return m_pipeline.get(); }

    // Worker thread: sets the pipeline playing, tells the owner it runs, then passes on the errors
    // that were posted before that.
    void play();
    // Owner's thread: gives up a state change under way.
    void abortStateChange();
    // Owner's thread: from now on the callbacks no longer reach the owner.
    void detach();
    // Worker thread: stops the pipeline and releases its elements, then tells the owner (if any).
    void tearDown();

private:
    PipelineSession(std::shared_ptr<PipelineAnchor> anchor, int maxFramesInFlight);

    void releaseElements();
    void markTyped();
    void waitUntilTyped(std::chrono::milliseconds bound);
    bool emitErrorNow();
    int markRunning();
    // The owner while this session is attached, else null. The caller holds the anchor's lock shared
    // for as long as it uses the owner.
    PipelineOwner *attachedOwner() const;

    // User data of the GStreamer callbacks: a heap-held reference, dropped by GStreamer.
    static gpointer newRef(const std::shared_ptr<PipelineSession> &session);
    static void dropRef(gpointer data);
    static void dropRefClosure(gpointer data, GClosure *);
    static const std::shared_ptr<PipelineSession> &sessionOf(gpointer data);

    static GstBusSyncReply busSyncHandler(GstBus *bus, GstMessage *message, gpointer data);
    static void onHaveType(GstElement *typefind, guint probability, GstCaps *caps, gpointer data);
    static void appsinkEos(GstAppSink *appsink, gpointer data);
    static GstFlowReturn appsinkNewPreroll(GstAppSink *appsink, gpointer data);
    static GstFlowReturn appsinkNewSample(GstAppSink *appsink, gpointer data);

    const std::shared_ptr<PipelineAnchor> m_anchor;  // shared with the owner and its other sessions
    const int m_maxFramesInFlight;                   // bound on frames waiting for the owner's thread
    const std::shared_ptr<FramePool> m_framePool;    // the pictures' memory, shared with the frames
    bool m_attached = true;                          // guarded by the anchor's lock; cleared by detach
    GstRef<GstElement> m_pipeline;                   // the whole pipeline, until the teardown
    GstRef<GstElement> m_typefind;                   // "tf", which reports the decoded picture type
    GstRef<GstElement> m_appsink;                    // "sink", which hands out the pictures
    std::atomic<bool> m_gotPicture{false};           // the first picture has been seen
    std::atomic<int> m_framesInFlight{0};            // frames emitted and not yet delivered
    // The playing step has run (and reported to the owner). Errors posted before that are held back
    // and passed on by the playing step, so that the owner sees them as a running one's and restarts.
    std::mutex m_stepMutex;
    std::atomic<bool> m_isRunning{false};  // written under m_stepMutex
    int m_heldErrors = 0;                  // guarded by m_stepMutex
    // Set when the decoded picture type reaches "tf": the decoder chain is complete.
    std::mutex m_typeMutex;
    std::condition_variable m_typeKnown;
    bool m_typed = false;  // guarded by m_typeMutex
};
