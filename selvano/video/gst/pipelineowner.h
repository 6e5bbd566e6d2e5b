#pragma once

#include <QString>

#include <memory>

class PipelineSession;
class QObject;
class QVideoFrame;

// What a pipeline session reports to the object that owns it (the producer). The session calls the
// first two on GStreamer's streaming threads or the worker thread, while it is attached and under its
// anchor's shared lock: they only hand work on. The others run on the owner's thread, queued there
// with the session that reports, so that the owner can tell a current session from a detached one.
class PipelineOwner
{
public:
    // The object on whose thread the queued reports run.
    virtual QObject *ownerContext() = 0;

    // The pipeline posted an error.
    virtual void pipelineError() = 0;
    // A decoded picture, copied out of GStreamer's buffer.
    virtual void pictureArrived(const QVideoFrame &frame) = 0;

    // The playing step ran.
    virtual void sessionRunning(const std::shared_ptr<PipelineSession> &session) = 0;
    // The first picture reached the sink.
    virtual void sessionPlaying(const std::shared_ptr<PipelineSession> &session) = 0;
    // The decoded picture type is known.
    virtual void sessionPictureType(const std::shared_ptr<PipelineSession> &session, int width, int height,
                                    const QString &format) = 0;
    // The pipeline of a session is down and its elements released.
    virtual void sessionTornDown() = 0;

protected:
    ~PipelineOwner() = default;
};
