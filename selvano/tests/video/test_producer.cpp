// The stream pipeline: refused descriptions, frames and geometry from real GStreamer
// pipelines (generated files, a file served over HTTP, a local RTSP camera, a ZeroMQ publisher),
// the watchdog and restart, delayed stop, deferred ZeroMQ start and the teardown paths.
#include "producerfixture.h"

#include "fakegateway.h"
#include "messagecapture.h"
#include "metaobjectlisting.h"
#include "rtspserver.h"
#include "threadedspy.h"
#include "videopublisher.h"

#include "core/appsettings.h"
#include "video/cameraspecs.h"
#include "video/gst/gstref.h"
#include "video/liveviewcontroller.h"
#include "objects/object.h"
#include "video/producer.h"
#include "objects/repoobjects.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using fakes::waitUntil;

namespace {

using producerfixture::ProducerFixture;
using ObjectPtr = ProducerFixture::ObjectPtr;
using Settings = ProducerFixture::Settings;
constexpr int kWaitMs = ProducerFixture::kWaitMs;

bool runFfmpeg(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// Generated media, made once for all test runs of a build: kept in the build's test cache under
// names that carry a digest of how they were made (a changed recipe makes a new file). Each test
// runs in a process of its own and several run at once: a file is written under a name of its
// own process and renamed into place, so that nobody reads a half-written one.
class Media
{
public:
    // 320x240 H.264 in MPEG-TS, solid red, 2 s
    QString redTs() { return made("red.ts", {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25", "-t", "2",
                                             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"}); }
    // 321x241 FFV1 in Matroska, 1 s
    QString oddMkv() { return made("odd.mkv", {"-f", "lavfi", "-i", "testsrc=size=321x241:rate=25", "-t", "1",
                                               "-c:v", "ffv1"}); }
    // 320x240 H.264 in MPEG-TS, 20 s
    QString longTs() { return made("long.ts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "20",
                                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                               "-g", "10"}); }

private:
    QString made(const QString &name, const QStringList &args)
    {
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(args.join('\n').toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
        const QFileInfo info(name);
        const QDir dir(QStringLiteral(SELVANO_TEST_CACHE_DIR "/media"));
        const QString path = dir.filePath(info.completeBaseName() + '-' + digest + '.' + info.suffix());
        if (QFile::exists(path))
            return path;
        EXPECT_TRUE(dir.mkpath(QStringLiteral(".")));
        const QString partial = dir.filePath(QStringLiteral("partial-%1-").arg(QCoreApplication::applicationPid()) +
                                             QFileInfo(path).fileName());
        EXPECT_TRUE(runFfmpeg(args + QStringList{partial})) << name.toStdString();
        if (!QFile::rename(partial, path))
            QFile::remove(partial);  // another test process made it meanwhile
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        return path;
    }
};

Media &media()
{
    static Media *m = new Media;
    return *m;
}

class ProducerTest : public producerfixture::ProducerFixture
{
protected:
    // A ZeroMQ stream whose gateway publishes nothing.
    bool addSilentZmqStream(fakes::VideoPublisher &publisher)
    {
        if (!publisher.start())
            return false;
        publisher.setSilent(true);
        addStream({{"url", "ref://S1"}})->setZmqPort(publisher.port());
        return true;
    }

    // A producer of stream "2" with short intervals, recording the frames it hands out. The
    // watchdog gives a live source (RTSP with its jitter buffer, a late ZeroMQ subscriber waiting
    // for a key frame) six seconds to show its first picture.
    std::unique_ptr<Producer> makeProducer()
    {
        auto producer = std::make_unique<Producer>();
        producer->setObjectId("2");
        producer->setWatchdogInterval(1000);
        producer->setRestartDelay(100);
        producer->setStopDelay(300);
        QObject::connect(producer.get(), &Producer::newFrameArrived, &m_receiver,
                         [this](const QVideoFrame &frame) {
                             m_lastFrame = frame;
                             ++m_frames;
                         });
        return producer;
    }

    bool waitForFrames(int count) { return waitUntil([&] { return m_frames >= count; }, kWaitMs); }
    static bool waitForRunning(Producer &p, bool running)
    {
        return waitUntil([&] { return p.isRunning() == running; }, kWaitMs);
    }

    // The frame format of the producer's output, and the geometry taken from the first caps.
    void expectFrames(Producer &producer, int width, int height)
    {
        ASSERT_TRUE(waitForFrames(3));
        QVideoFrame frame = m_lastFrame;
        EXPECT_EQ(frame.pixelFormat(), QVideoFrame::Format_BGR32);
        EXPECT_EQ(frame.size(), QSize(width, height));
        ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
        EXPECT_EQ(frame.bytesPerLine(), width * 4);
        EXPECT_EQ(frame.mappedBytes(), width * height * 4);
        frame.unmap();
        ASSERT_TRUE(waitUntil([&] { return producer.cameraSpecs()->width() == width; }, kWaitMs));
        CameraSpecs *cs = producer.cameraSpecs();
        EXPECT_EQ(cs->height(), height);
        EXPECT_EQ(cs->format(), "RGBA");
        EXPECT_TRUE(producer.isPlaying());
        // Frames and the playing step's flag reach this thread on separate paths.
        EXPECT_TRUE(waitForRunning(producer, true));
    }

    QObject m_receiver;
    QVideoFrame m_lastFrame;
    int m_frames = 0;
};

// --- worker thread ----------------------------------------------------------------------------------

TEST_F(ProducerTest, WorkerRunsQueuedCallsOnItsThreadInOrder)
{
    LiveViewController *worker = LiveViewController::instance();
    ASSERT_NE(worker->thread(), nullptr);
    EXPECT_NE(worker->thread(), QThread::currentThread());
    std::vector<int> order;
    std::atomic<int> done{0};
    std::atomic<bool> onWorker{true};
    QThread *workerThread = worker->thread();
    for (int i = 0; i < 5; ++i) {
        QMetaObject::invokeMethod(worker, [&, i, workerThread] {
            onWorker = onWorker && QThread::currentThread() == workerThread;
            order.push_back(i);
            ++done;
        }, Qt::QueuedConnection);
    }
    ASSERT_TRUE(waitUntil([&] { return done == 5; }, kWaitMs));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// --- interface ----------------------------------------------------------------------------------------

// What QML sees: the properties with their change signals, and the signals and slots in order.
TEST_F(ProducerTest, InterfaceAndDefaultIntervals)
{
    const QMetaObject &mo = Producer::staticMetaObject;
    EXPECT_EQ(ownProperties(mo),
              QStringList({"QString objectId objectIdChanged() rw", "bool isRunning isRunningChanged()",
                           "bool isPlaying isPlayingChanged()", "bool isBuffering isBufferingChanged()",
                           "CameraSpecs* cameraSpecs cameraSpecsChanged()"}));
    QStringList methods;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.access() == QMetaMethod::Public)
            methods << QString::fromLatin1(m.methodSignature());
    }
    EXPECT_EQ(methods, QStringList({"objectIdChanged()", "isRunningChanged()", "isPlayingChanged()",
                                    "isBufferingChanged()", "cameraSpecsChanged()", "camspecsUpdated()",
                                    "errorOccured(QString)", "eosReached()", "newFrameArrived(QVideoFrame)",
                                    "start()", "stop()", "terminate()"}));

    Producer producer;
    EXPECT_EQ(producer.watchdogInterval(), 2000);
    EXPECT_EQ(producer.restartDelay(), 3000);
    EXPECT_EQ(producer.stopDelay(), 5000);
    EXPECT_EQ(producer.stopDelay(), AppSettings::instance()->pipelineStopInternal());
    EXPECT_EQ(QQmlEngine::objectOwnership(producer.cameraSpecs()), QQmlEngine::CppOwnership);
}

// --- descriptions (their text: gst/test_pipelinedescription.cpp) ------------------------------------

TEST_F(ProducerTest, RefusedSettingsBuildNothing)
{
    addStream({{"url", "rtsp://cam/x\" ! filesink location=\"/tmp/owned"}});
    auto producer = makeProducer();
    MessageCapture capture;
    EXPECT_FALSE(producer->start());
    EXPECT_EQ(producer->pipeline(), nullptr);
    EXPECT_FALSE(producer->isRunning());
    EXPECT_EQ(capture.matching("Stream not started").size(), 1);
}

TEST_F(ProducerTest, FailedParseLeavesNoPipeline)
{
    // A well-formed transport name that rtspsrc does not know: the description does not parse.
    addStream({{"url", "rtsp://127.0.0.1:9/cam"}, {"protocol", "bogus"}});
    auto producer = makeProducer();
    MessageCapture capture;
    EXPECT_FALSE(producer->start());
    EXPECT_EQ(producer->pipeline(), nullptr);
    EXPECT_FALSE(producer->isRunning());
    EXPECT_EQ(capture.matching("gst_parse_launch error").size(), 1);
}

// --- geometry from the stream's settings -----------------------------------------------------------

TEST_F(ProducerTest, SettingsFillOnlyUnsetGeometry)
{
    struct Case {
        Settings settings;
        double presetRadius;
        double fov, radius;
        int centerX, centerY;
    };
    const QList<Case> cases = {
        {{}, 0.0, 180.0, 0.0, 0, 0},
        {{{"radius", "500"}, {"fov", "185"}, {"centerx", "640.9"}, {"centery", "360"}}, 0.0, 185.0, 500.0, 640, 360},
        {{{"fov", "wide"}}, 0.0, 0.0, 0.0, 0, 0},
        {{{"radius", "500"}}, 321.0, 180.0, 321.0, 0, 0},  // a stored value wins over the setting
    };
    for (const Case &c : cases) {
        addStream(c.settings);
        Producer producer;
        if (c.presetRadius != 0.0)
            producer.cameraSpecs()->setRadius(c.presetRadius);
        producer.setObjectId("2");
        CameraSpecs *cs = producer.cameraSpecs();
        EXPECT_EQ(cs->fov(), c.fov);
        EXPECT_EQ(cs->radius(), c.radius);
        EXPECT_EQ(cs->centerX(), c.centerX);
        EXPECT_EQ(cs->centerY(), c.centerY);
        RepoObjects::instance()->clear();
    }
}

// --- frames from each kind of source ------------------------------------------------------------------

TEST_F(ProducerTest, FileFramesAreRgbaCopiesWithGeometry)
{
    addStream({{"url", media().redTs()}});
    auto producer = makeProducer();
    QSignalSpy playing(producer.get(), &Producer::isPlayingChanged);
    ASSERT_TRUE(producer->start());
    expectFrames(*producer, 320, 240);
    EXPECT_EQ(playing.count(), 1);

    // Solid red: bytes in the order red, green, blue, alpha.
    QVideoFrame frame = m_lastFrame;
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
    const uchar *px = frame.bits() + 120 * frame.bytesPerLine() + 160 * 4;
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 40);
    EXPECT_LT(px[2], 40);
    EXPECT_EQ(px[3], 255);
    frame.unmap();

    CameraSpecs *cs = producer->cameraSpecs();
    EXPECT_EQ(cs->radius(), 120.0);
    EXPECT_EQ(cs->centerX(), 160);
    EXPECT_EQ(cs->centerY(), 120);
    EXPECT_EQ(cs->fov(), 180.0);

    // After the teardown the picture type is forgotten, the lens values stay.
    producer->terminate();
    ASSERT_TRUE(waitForRunning(*producer, false));
    EXPECT_FALSE(producer->isPlaying());
    EXPECT_EQ(playing.count(), 2);
    EXPECT_TRUE(cs->format().isEmpty());
    EXPECT_EQ(cs->width(), 0);
    EXPECT_EQ(cs->height(), 0);
    EXPECT_EQ(cs->radius(), 120.0);
    EXPECT_EQ(cs->centerX(), 160);
    EXPECT_EQ(cs->centerY(), 120);
    EXPECT_EQ(producer->pipeline(), nullptr);
}

TEST_F(ProducerTest, OddSizedPicture)
{
    addStream({{"url", media().oddMkv()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    expectFrames(*producer, 321, 241);
    CameraSpecs *cs = producer->cameraSpecs();
    EXPECT_EQ(cs->centerX(), 160);
    EXPECT_EQ(cs->centerY(), 120);
    EXPECT_EQ(cs->radius(), 120.5);
}

TEST_F(ProducerTest, HttpServedFile)
{
    fakes::FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    QFile file(media().redTs());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    gateway.setResponse("/video.ts", fakes::HttpResponse::text(file.readAll(), "video/mp2t"));
    addStream({{"url", gateway.url("/video.ts").toString()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    expectFrames(*producer, 320, 240);
    EXPECT_GE(gateway.requestCount("/video.ts"), 1);
}

TEST_F(ProducerTest, RtspCamera)
{
    fakes::RtspServer camera;
    ASSERT_TRUE(camera.start(352, 288));
    addStream({{"url", QString::fromStdString(camera.url())}, {"usetcp", "1"}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    expectFrames(*producer, 352, 288);
    producer->terminate();
    ASSERT_TRUE(waitForRunning(*producer, false));
}

TEST_F(ProducerTest, ZeroMqGatewayStartsWhenItsPortIsKnown)
{
    fakes::VideoPublisher publisher({320, 240, 25, 10});
    ASSERT_TRUE(publisher.start());
    ObjectPtr stream = addStream({{"url", "ref://S1"}});
    auto producer = makeProducer();

    MessageCapture capture;
    EXPECT_TRUE(producer->start());
    EXPECT_TRUE(producer->start());
    EXPECT_EQ(capture.matching("ref stream with no port, scheduled to start later").size(), 2);
    EXPECT_FALSE(producer->isRunning());
    EXPECT_EQ(producer->pipeline(), nullptr);

    stream->setZmqPort(publisher.port());
    EXPECT_EQ(capture.matching("ZmqPort received, trying restart").size(), 1);
    EXPECT_EQ(capture.matching("Use zmqsrc:").size(), 1);
    expectFrames(*producer, 320, 240);

    // Later port changes do nothing until the next start.
    stream->setZmqPort(publisher.port() + 1);
    EXPECT_EQ(capture.matching("ZmqPort received, trying restart").size(), 1);
    EXPECT_TRUE(producer->isRunning());
}

// A gateway's link stalls until the view has gone three seconds without a picture, then delivers
// what it held in one burst. The pictures are shown as they come, so the view is live again once the
// burst is in: when the gateway then goes quiet, its pictures end at once. Paced by the stream's own
// clock instead, every picture would keep the stall's delay for as long as the view runs (and the
// gateway, its queue filled by that delay, would drop packets).
TEST_F(ProducerTest, StalledLinkIsLiveAgainOnceItsBurstIsIn)
{
    fakes::VideoPublisher publisher({320, 240, 25, 10});
    ASSERT_TRUE(publisher.start());
    addStream({{"url", "ref://S1"}})->setZmqPort(publisher.port());
    auto producer = makeProducer();
    QElapsedTimer clock;
    clock.start();
    qint64 lastFrameAt = 0;
    QObject::connect(producer.get(), &Producer::newFrameArrived, &m_receiver, [&] { lastFrameAt = clock.elapsed(); });
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForFrames(25));

    publisher.setHeld(true);
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() - lastFrameAt >= 3000; }, kWaitMs));
    publisher.setHeld(false);
    // Live again: a second's worth of pictures (25) has reached the view since the link came back.
    const int before = m_frames;
    ASSERT_TRUE(waitUntil([&] { return m_frames >= before + 25; }, kWaitMs));

    publisher.setSilent(true);
    const qint64 quietAt = clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() - lastFrameAt > 2000; }, kWaitMs));
    EXPECT_LT(lastFrameAt - quietAt, 1500) << "pictures kept coming after the gateway went quiet";
}

// --- watchdog, restart, stop -------------------------------------------------------------------------

TEST_F(ProducerTest, SilentPublisherTripsWatchdogAndRestarts)
{
    fakes::VideoPublisher publisher;
    ASSERT_TRUE(addSilentZmqStream(publisher));
    auto producer = makeProducer();
    producer->setWatchdogInterval(100);
    ThreadedSpy errors(producer.get(), &Producer::errorOccured);  // emitted on any thread
    QSignalSpy buffering(producer.get(), &Producer::isBufferingChanged);
    QSignalSpy running(producer.get(), &Producer::isRunningChanged);

    MessageCapture capture;
    ASSERT_TRUE(producer->start());
    // Running, buffering, the sixth idle tick's error, teardown (not blocked by the silent
    // publisher), and running again.
    ASSERT_TRUE(waitUntil([&] { return running.count() >= 3 && producer->isRunning(); }, kWaitMs));
    ASSERT_GE(errors.count(), 1);
    EXPECT_EQ(errors.calls().first().first().toString(), "No packets flowing");
    EXPECT_GE(buffering.count(), 1);
    EXPECT_FALSE(producer->isPlaying());
    EXPECT_GE(capture.matching("No packet flowing in 10 secs").size(), 1);
    EXPECT_GE(capture.matching("Error occured in producer: No packets flowing").size(), 1);
    EXPECT_GE(capture.matching("Restart in 3 secs").size(), 1);
    EXPECT_GE(capture.matching("Cleanup producer pipeline").size(), 1);
}

TEST_F(ProducerTest, WatchdogCountsIdleTicks)
{
    fakes::VideoPublisher publisher;
    ASSERT_TRUE(addSilentZmqStream(publisher));
    auto producer = makeProducer();
    producer->setWatchdogInterval(200);
    ThreadedSpy errors(producer.get(), &Producer::errorOccured);  // emitted on any thread
    QSignalSpy buffering(producer.get(), &Producer::isBufferingChanged);
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForRunning(*producer, true));
    // Buffering from the first idle tick; the error on the sixth, not the fifth.
    ASSERT_TRUE(waitUntil([&] { return buffering.count() >= 1; }, kWaitMs));
    EXPECT_TRUE(producer->isBuffering());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return errors.count() >= 1; }, kWaitMs));
    EXPECT_GE(clock.elapsed(), 4 * 200 - 50);  // at least ticks 2..6 after the first
}

TEST_F(ProducerTest, PipelineErrorRestarts)
{
    addStream({{"url", "/nonexistent/video.ts"}});
    auto producer = makeProducer();
    // Only the error may restart it here: the watchdog would take ten minutes.
    producer->setWatchdogInterval(100000);
    ThreadedSpy errors(producer.get(), &Producer::errorOccured);  // emitted on any thread
    MessageCapture capture;
    ASSERT_TRUE(producer->start());
    // The error that the start itself meets, the teardown of the failed pipeline, and the restart
    // that meets the same error again.
    ASSERT_TRUE(waitUntil([&] { return capture.matching("Starting producer").size() >= 2; }, kWaitMs))
        << capture.messages().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return capture.matching("Producer Error:").size() >= 2; }, kWaitMs));
    EXPECT_EQ(errors.calls().first().first().toString(), "GST Internal");
    EXPECT_GE(capture.matching("Restart in 3 secs").size(), 1);
    EXPECT_GE(capture.matching("Abort state change").size(), 1);
    EXPECT_GE(capture.matching("Cleanup producer pipeline").size(), 1);
    EXPECT_TRUE(capture.matching("terminate a not-running stream").isEmpty());
    EXPECT_TRUE(capture.matching("ASSERTION FAILED").isEmpty()) << capture.matching("ASSERTION FAILED").join('\n').toStdString();
}

TEST_F(ProducerTest, StartWithinStopDelayKeepsRunning)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForRunning(*producer, true));

    MessageCapture capture;
    producer->stop();
    EXPECT_TRUE(producer->start());
    EXPECT_EQ(capture.matching("Producer is already running").size(), 1);
    const int before = m_frames;
    // Well past the stop delay, and pictures keep coming.
    EXPECT_FALSE(waitUntil([&] { return !producer->isRunning(); }, 3 * producer->stopDelay()));
    EXPECT_TRUE(waitForFrames(before + 5));

    // Without the second start the delayed stop ends the pipeline.
    producer->stop();
    ASSERT_TRUE(waitForRunning(*producer, false));
}

TEST_F(ProducerTest, StartWhileStartingIsRefused)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    MessageCapture capture;
    ASSERT_TRUE(producer->start());
    // The playing step has not reached this thread yet: the pipeline is built but not running.
    EXPECT_FALSE(producer->start());
    EXPECT_EQ(capture.matching("( m_p->pipeline == nullptr )").size(), 1);
    EXPECT_EQ(capture.matching("Starting producer").size(), 1);
    ASSERT_TRUE(waitForRunning(*producer, true));
}

TEST_F(ProducerTest, UnknownStreamIdLeavesNoStream)
{
    addStream({{"url", media().longTs()}});
    Producer producer;
    MessageCapture capture;
    producer.setObjectId("99");
    EXPECT_EQ(capture.matching("( utils->isIdValid(objectId()) )").size(), 1);
    EXPECT_EQ(capture.matching("( obj != nullptr )").size(), 1);
    EXPECT_EQ(producer.cameraSpecs()->fov(), 0.0);
    EXPECT_FALSE(producer.start());
    EXPECT_EQ(capture.matching("( m_p->object != nullptr )").size(), 1);
    EXPECT_EQ(producer.pipeline(), nullptr);
}

TEST_F(ProducerTest, TerminateTwiceOrWhenNotRunning)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    MessageCapture capture;
    producer->terminate();
    EXPECT_EQ(capture.matching("terminate a not-running stream is not good behavior").size(), 1);

    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForRunning(*producer, true));
    producer->terminate();
    producer->terminate();  // before the first teardown ran: nothing happens
    EXPECT_EQ(capture.matching("Abort state change").size(), 1);
    ASSERT_TRUE(waitForRunning(*producer, false));
    EXPECT_EQ(capture.matching("Cleanup producer pipeline").size(), 1);

    // And it starts again afterwards.
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForRunning(*producer, true));
}

TEST_F(ProducerTest, StartWhileStoppingStartsOnceStopped)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForRunning(*producer, true));
    QSignalSpy running(producer.get(), &Producer::isRunningChanged);

    MessageCapture capture;
    producer->terminate();
    EXPECT_TRUE(producer->start());  // the teardown is still queued
    EXPECT_EQ(capture.matching("Producer is stopping, it starts again when stopped").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return running.count() >= 2 && producer->isRunning(); }, kWaitMs));
    EXPECT_NE(producer->pipeline(), nullptr);
    const int before = m_frames;
    EXPECT_TRUE(waitForFrames(before + 3));

    // A terminate after such a start cancels it.
    producer->terminate();
    EXPECT_TRUE(producer->start());
    producer->terminate();
    ASSERT_TRUE(waitForRunning(*producer, false));
    EXPECT_FALSE(waitUntil([&] { return producer->isRunning(); }, 500));
}

TEST_F(ProducerTest, BusMessagesDoNotPileUp)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForFrames(10));
    GstBus *bus = gst_element_get_bus(producer->pipeline());
    ASSERT_NE(bus, nullptr);
    EXPECT_FALSE(gst_bus_have_pending(bus));
    gst_object_unref(bus);
}

// --- bounded frame path ------------------------------------------------------------------------------

TEST_F(ProducerTest, StalledReceiverHoldsAtMostTwoFrames)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForFrames(3));

    // Pictures reaching the sink, and frames emitted, as the streaming thread sees them.
    std::atomic<int> pictures{0};
    std::atomic<int> emitted{0};
    GstElement *sink = gst_bin_get_by_name(GST_BIN(producer->pipeline()), "sink");
    ASSERT_NE(sink, nullptr);
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer count) {
            ++*static_cast<std::atomic<int> *>(count);
            return GST_PAD_PROBE_OK;
        },
        &pictures, nullptr);
    QObject directReceiver;
    QMetaObject::Connection counter = QObject::connect(producer.get(), &Producer::newFrameArrived, &directReceiver,
                                                       [&emitted](const QVideoFrame &) { ++emitted; },
                                                       Qt::DirectConnection);

    // The producer's thread stalls while a dozen pictures arrive (half a second at 25 per second).
    const int picturesBefore = pictures;
    const int emittedBefore = emitted;
    QElapsedTimer stall;
    stall.start();
    while (pictures - picturesBefore < 12 && stall.elapsed() < kWaitMs)
        QThread::msleep(10);
    EXPECT_GE(pictures - picturesBefore, 12);
    EXPECT_LE(emitted - emittedBefore, 2);
    QObject::disconnect(counter);
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    gst_object_unref(sink);

    const int before = m_frames;
    // Deliver only what waits for the receiver; the producer's own bookkeeping stays queued, so no
    // new frame can be emitted meanwhile.
    QCoreApplication::sendPostedEvents(&m_receiver, QEvent::MetaCall);
    EXPECT_GE(m_frames - before, 1);
    EXPECT_LE(m_frames - before, 2);

    // Once the thread runs again, frames flow again.
    EXPECT_TRUE(waitForFrames(m_frames + 5));
}

// --- lifetime -----------------------------------------------------------------------------------------

TEST_F(ProducerTest, HundredStartTerminateCycles)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(producer->start());
        ASSERT_TRUE(waitForRunning(*producer, true));
        if (i % 10 == 0) {
            ASSERT_TRUE(waitForFrames(m_frames + 1));
        }
        producer->terminate();
        ASSERT_TRUE(waitForRunning(*producer, false));
    }
    EXPECT_EQ(producer->pipeline(), nullptr);
}

// A pipeline that ran and was terminated is freed with everything it holds (decoder, pictures), not
// merely stopped: a grid whose streams come and go would otherwise keep each one's memory.
TEST_F(ProducerTest, TerminatedPipelineIsFreed)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForFrames(m_frames + 3));
    GWeakRef pipeline;
    g_weak_ref_init(&pipeline, producer->pipeline());
    auto alive = [&pipeline] {
        GObject *object = static_cast<GObject *>(g_weak_ref_get(&pipeline));
        if (object != nullptr)
            g_object_unref(object);
        return object != nullptr;
    };
    ASSERT_TRUE(alive());
    producer->terminate();
    ASSERT_TRUE(waitForRunning(*producer, false));
    drainWorker();
    EXPECT_TRUE(waitUntil([&] { return !alive(); }, kWaitMs));
    g_weak_ref_clear(&pipeline);
}

TEST_F(ProducerTest, DestroyedWhileRunningOrStartingTearsItsPipelineDown)
{
    addStream({{"url", media().longTs()}});
    enum class When { Running, PlayingStepQueued, TeardownQueued };
    for (When when : {When::Running, When::PlayingStepQueued, When::TeardownQueued}) {
        SCOPED_TRACE(int(when));
        MessageCapture capture;
        GstRef<GstElement> pipeline;  // the test's own reference, to look at the pipeline afterwards
        {
            auto producer = makeProducer();
            ASSERT_TRUE(producer->start());
            pipeline = GstRef<GstElement>::ref(producer->pipeline());
            ASSERT_TRUE(pipeline);
            if (when == When::Running) {
                ASSERT_TRUE(waitForFrames(m_frames + 2));
            } else if (when == When::TeardownQueued) {
                ASSERT_TRUE(waitForRunning(*producer, true));
                producer->terminate();
            }
        }
        // The queued steps run on the worker after the producer is gone: the pipeline is stopped
        // and released, once.
        ASSERT_TRUE(waitUntil([&] { return !capture.matching("Cleanup producer pipeline").isEmpty(); }, kWaitMs))
            << capture.messages().join('\n').toStdString();
        EXPECT_EQ(GST_STATE(pipeline.get()), GST_STATE_NULL);
        EXPECT_EQ(GST_STATE_PENDING(pipeline.get()), GST_STATE_VOID_PENDING);
        drainWorker();
        EXPECT_EQ(capture.matching("Cleanup producer pipeline").size(), 1);
        // A picture that reaches the sink after the producer let go of the pipeline is refused with
        // the check "owner"; no other check may fail.
        const QStringList failed = capture.matching("ASSERTION FAILED");
        EXPECT_EQ(failed.filter(QRegularExpression("\\( owner \\)$")), failed);
    }
}

// Errors in a row (a pipeline often posts several for one cause) are one restart after the delay:
// one new pipeline, not one per error.
TEST_F(ProducerTest, SeveralErrorsInARowLeadToOneDelayedRestart)
{
    addStream({{"url", media().longTs()}});
    auto producer = makeProducer();
    producer->setRestartDelay(100);
    ASSERT_TRUE(producer->start());
    ASSERT_TRUE(waitForFrames(1));

    MessageCapture capture;
    QSignalSpy running(producer.get(), &Producer::isRunningChanged);
    for (int i = 0; i < 3; ++i)
        emit producer->errorOccured(QStringLiteral("GST Internal"));
    // Stopped, then running again with pictures: by then any further restart's timer has run too.
    ASSERT_TRUE(waitUntil([&] { return running.count() >= 2 && producer->isRunning(); }, kWaitMs))
        << capture.messages().join('\n').toStdString();
    const int before = m_frames;
    ASSERT_TRUE(waitForFrames(before + 3));

    EXPECT_EQ(capture.matching("Error occured in producer: GST Internal").size(), 3);
    EXPECT_EQ(capture.matching("Starting producer").size(), 1) << capture.messages().join('\n').toStdString();
    EXPECT_EQ(capture.matching("Cleanup producer pipeline").size(), 1);
    EXPECT_EQ(running.count(), 2);
    EXPECT_TRUE(capture.matching("Producer is already running").isEmpty());
    // A picture reaching the sink after the pipeline was let go is refused with the check "owner".
    const QStringList failed = capture.matching("ASSERTION FAILED");
    EXPECT_EQ(failed.filter(QRegularExpression("\\( owner \\)$")), failed);
}

}  // namespace
