#pragma once

#include "video/gst/pipelineowner.h"

#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <memory>

typedef struct _GstElement GstElement;
class CameraSpecs;
class Consumer;
class LazyCameraSpecs;
struct ProducerPriv;
struct ProducerTimers;

// The live picture source of one camera stream: one GStreamer pipeline that reads the stream
// (ZeroMQ, RTSP, HTTP or a file), decodes it and hands every picture out as a QVideoFrame holding a
// copy of its RGBA bytes (Format_BGR32, width * 4 bytes per line). It keeps the stream's picture
// geometry, watches the flow of pictures, restarts itself after errors and waits for a ZeroMQ
// stream's port before it starts.
//
// This class is the state machine (idle, waiting for the port, starting, running, stopping); the
// pipeline's text comes from PipelineDescription and the pipeline itself, with its GStreamer
// callbacks, is a PipelineSession (video/gst/).
//
// Threads: the producer lives on the GUI thread; its blocking state changes run on the worker
// thread of LiveViewController; GStreamer's streaming threads emit newFrameArrived, and they or
// the worker emit errorOccured. Every other change (flags, geometry) is applied on the GUI thread.
//
// Frames: at most kMaxFramesInFlight emitted frames wait for the producer's thread at any time;
// pictures that arrive while the receiving side is that far behind are dropped, so a stalled GUI
// thread holds a bounded amount of picture memory.
class Producer : public QObject, private PipelineOwner
{
    Q_OBJECT
    Q_PROPERTY(QString objectId READ objectId WRITE setObjectId NOTIFY objectIdChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY isBufferingChanged)
    Q_PROPERTY(CameraSpecs *cameraSpecs READ cameraSpecs NOTIFY cameraSpecsChanged)

public:
    static constexpr int kDefaultWatchdogIntervalMs = 2000;
    static constexpr int kDefaultRestartDelayMs = 3000;
    static constexpr int kMaxFramesInFlight = 2;

    explicit Producer(QObject *parent = nullptr);
    // Whether the producer's own reactions to errorOccured and eosReached (the restart queued, its
    // views told) are connected when it is made, or only by connectOwnReactions.
    enum class OwnReactions { Now, Later };
    explicit Producer(OwnReactions reactions, QObject *parent = nullptr);
    // Connects the own reactions unless done: the registry makes an import's thousands of producers
    // without them and calls this before it hands one out (and start does), so that they are in
    // place, and the first connections, before anything can emit the producer's signals.
    void connectOwnReactions();
    ~Producer() override;

    QString objectId() const;
    void setObjectId(const QString &objectId);

    bool isRunning() const;
    bool isPlaying() const;
    bool isBuffering() const;
    // Retired by the registry when its stream was imported again: it never starts again.
    bool isRetired() const;
    // Ends the producer for good: a running pipeline is terminated; a pending restart, a delayed
    // stop and a wait for the ZeroMQ port are dropped; later starts are refused.
    void retire();
    // Made at the first call (see LazyCameraSpecs).
    CameraSpecs *cameraSpecs() const;
    // The stream's picture and lens, read and written without making the specs object.
    LazyCameraSpecs &camera();
    // The pipeline built by start, until terminate hands it to its teardown; null otherwise.
    GstElement *pipeline() const;

    // The views bound to the producer, told of each of its errors (Consumer::producerErrorOccured)
    // in the order they were bound, right after the producer's own restart is queued: at once when
    // the error is emitted on a view's thread, else queued to it. One list rather than a
    // connection per view: an import binds thousands. A view unbinds itself before it ends.
    // bindView gives the view's place in the list, which unbindView takes back.
    int bindView(Consumer *view);
    void unbindView(Consumer *view, int place);

    // Intervals in milliseconds; tests shorten them. Defaults: watchdog 2000, restart 3000, delayed
    // stop AppSettings::pipelineStopInternal().
    int watchdogInterval() const;
    void setWatchdogInterval(int ms);
    int restartDelay() const;
    void setRestartDelay(int ms);
    int stopDelay() const;
    void setStopDelay(int ms);

signals:
    void objectIdChanged();
    void isRunningChanged();
    void isPlayingChanged();
    void isBufferingChanged();
    void cameraSpecsChanged();
    void camspecsUpdated();
    void errorOccured(QString msg);
    void eosReached();
    void newFrameArrived(QVideoFrame frame);

public slots:
    bool start();
    void stop();
    void terminate();

private:
    void tellViews();
    void setIsRunning(bool value);
    void setIsPlaying(bool value);
    void setIsBuffering(bool value);

    // The timers, made at first use.
    ProducerTimers &timers();
    void restart();
    void resetState();
    void updateObject();
    void onWatchdogTick();
    void onZmqPortKnown();
    bool buildPipeline(const QString &description);
    void setSession(std::shared_ptr<PipelineSession> session);
    void queueTeardown(const std::shared_ptr<PipelineSession> &session);

    // PipelineOwner: what the current session reports.
    QObject *ownerContext() override;
    void pipelineError() override;
    void pictureArrived(const QVideoFrame &frame) override;
    void sessionRunning(const std::shared_ptr<PipelineSession> &session) override;
    void sessionPlaying(const std::shared_ptr<PipelineSession> &session) override;
    void sessionPictureType(const std::shared_ptr<PipelineSession> &session, int width, int height,
                            const QString &format) override;
    void sessionTornDown() override;

    std::unique_ptr<ProducerPriv> m_p;
};
