// Stream pipeline benchmark.
//
// 1. CPU time per stream for 1, 4 and 9 streams of 1080p25 H.264 played in real time through
//    Producer (frames received on the main thread, not displayed), against the same pipeline run by
//    gst-launch-1.0 into fakesink, and their ratio.
// 2. Memory held while the receiving (main) thread stalls for one second, pictures arriving.
//
// Usage: bench_producer [--seconds N] [--warmup N] [--rounds N] [--streams 1,4,9]
// Needs ffmpeg and gst-launch-1.0 on PATH; the test video is generated into a temporary directory.
#include "benchsupport.h"
#include "core/appsettings.h"
#include "video/liveviewcontroller.h"
#include "objects/object.h"
#include "video/producer.h"
#include "objects/repoobjects.h"
#include "core/utils.h"
#include "platform/zmqsrc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

struct Streams {
    std::vector<std::unique_ptr<Producer>> producers;
    std::atomic<long> frames{0};
    QObject receiver;
};

// n producers of the file, started and warmed up.
std::unique_ptr<Streams> startStreams(int n, const QString &file, int warmupMs)
{
    QList<std::shared_ptr<Object>> objects;
    auto gw = std::make_shared<Object>();
    gw->setId("1");
    gw->setSerial("GW");
    gw->setType(Object::TypeGateway);
    objects << gw;
    for (int i = 0; i < n; ++i) {
        auto stream = std::make_shared<Object>();
        stream->setId(QString::number(100 + i));
        stream->setIdParent("1");
        stream->setSerial(QStringLiteral("S%1").arg(i));
        stream->setType(Object::TypeStream);
        stream->setSettings({{"url", file}});
        objects << stream;
    }
    for (const auto &obj : objects)
        QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
    RepoObjects::instance()->clear();
    RepoObjects::instance()->addObjects(objects);

    auto streams = std::make_unique<Streams>();
    for (int i = 0; i < n; ++i) {
        auto producer = std::make_unique<Producer>();
        producer->setObjectId(QString::number(100 + i));
        Streams *s = streams.get();
        QObject::connect(producer.get(), &Producer::newFrameArrived, &streams->receiver,
                         [s](const QVideoFrame &) { ++s->frames; });
        producer->start();
        streams->producers.push_back(std::move(producer));
    }
    runEventLoopFor(warmupMs);
    return streams;
}

void stopStreams(std::unique_ptr<Streams> streams)
{
    for (auto &producer : streams->producers)
        producer->terminate();
    QElapsedTimer clock;
    clock.start();
    auto anyRunning = [&] {
        for (auto &producer : streams->producers)
            if (producer->isRunning())
                return true;
        return false;
    };
    while (anyRunning() && clock.elapsed() < 30000)
        runEventLoopFor(20);
}

QString gstLaunchChain(const QString &file)
{
    // The producer's pipeline with fakesink in place of the appsink (both synchronise to the clock).
    return QStringLiteral("filesrc location=%1 ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! "
                          "typefind ! fakesink sync=true")
        .arg(file);
}

double gstLaunchCpu(int n, const QString &file, int warmupMs, int measureMs)
{
    QStringList args{"-q"};
    for (int i = 0; i < n; ++i)
        args += gstLaunchChain(file).split(' ');
    return cpuOfProgram(QStringLiteral("gst-launch-1.0"), args, warmupMs, measureMs);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gst_init(&argc, &argv);
    selvanoRegisterZmqSrc();
    QGuiApplication app(argc, argv);

    int seconds = 8;
    int warmup = 2;
    int rounds = 2;
    QList<int> counts{1, 4, 9};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--warmup")
            warmup = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--streams") {
            counts.clear();
            for (const QString &n : args[i + 1].split(','))
                counts << n.toInt();
        }
    }
    // Quiet: the producers log every state change.
    quietMessages();

    Utils::create();
    AppSettings::create();
    LiveViewController::create();
    RepoObjects::create();
    auto *worker = new QThread;
    LiveViewController::instance()->setThread(worker);
    LiveViewController::instance()->moveToThread(worker);
    worker->start();

    QTemporaryDir dir;
    const QString file = dir.filePath("bench-1080p25.ts");
    const int length = warmup + seconds + 5;
    std::printf("Generating %d s of 1080p25 H.264 (MPEG-TS) ...\n", length);
    std::fflush(stdout);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(length),
                            "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-g", "50",
                            "-pix_fmt", "yuv420p", file});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    std::printf("\nCPU per stream, %d s measured after %d s warm-up, least of %d rounds (percent of one core)\n",
                seconds, warmup, rounds);
    std::printf("%8s %14s %14s %8s %16s\n", "streams", "Producer", "gst-launch", "ratio", "frames/s/stream");
    for (int n : counts) {
        // Alternating rounds; the least CPU time of each side counts, which keeps other load on
        // the machine out of the comparison as far as possible.
        double producerCpu = 1e9;
        double launchCpu = 1e9;
        double fps = 0.0;
        for (int round = 0; round < rounds; ++round) {
            auto streams = startStreams(n, file, warmup * 1000);
            const long framesBefore = streams->frames;
            const double cpuBefore = cpuSecondsOfSelf();
            runEventLoopFor(seconds * 1000);
            producerCpu = std::min(producerCpu, cpuSecondsOfSelf() - cpuBefore);
            fps = double(streams->frames - framesBefore) / seconds / n;
            stopStreams(std::move(streams));
            launchCpu = std::min(launchCpu, gstLaunchCpu(n, file, warmup * 1000, seconds * 1000));
        }
        const double producerPct = 100.0 * producerCpu / seconds / n;
        const double launchPct = 100.0 * launchCpu / seconds / n;
        std::printf("%8d %13.1f%% %13.1f%% %8.3f %16.1f\n", n, producerPct, launchPct,
                    launchPct > 0 ? producerPct / launchPct : 0.0, fps);
        std::fflush(stdout);
    }

    std::printf("\nMemory while the receiving thread stalls for 1 s\n");
    std::printf("%8s %18s %18s\n", "streams", "RSS growth (MiB)", "frame size (MiB)");
    for (int n : {1, counts.isEmpty() ? 1 : counts.last()}) {
        auto streams = startStreams(n, file, warmup * 1000);
        const long before = residentBytes();
        std::atomic<bool> stalled{true};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (stalled) {
                const long now = residentBytes();
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QThread::msleep(1000);  // the receiving thread does nothing; pictures keep arriving
        stalled = false;
        sampler.join();
        runEventLoopFor(500);
        stopStreams(std::move(streams));
        std::printf("%8d %18.1f %18.1f\n", n, double(peak - before) / (1024.0 * 1024.0),
                    1920.0 * 1080.0 * 4.0 / (1024.0 * 1024.0));
        if (n == counts.last())
            break;
    }
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of the worker thread or singletons
}
