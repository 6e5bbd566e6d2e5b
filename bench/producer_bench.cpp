// Stream pipeline benchmark.
//
// 1. CPU time per stream for 1, 4 and 9 streams of 1080p25 H.264 played in real time through
//    Producer (frames received on the main thread, not displayed), against the same pipeline run by
//    gst-launch-1.0 into fakesink, and their ratio.
// 2. Memory held while the receiving (main) thread stalls for one second, pictures arriving.
//
// Usage: bench_producer [--seconds N] [--warmup N] [--rounds N] [--streams 1,4,9]
// Needs ffmpeg and gst-launch-1.0 on PATH; the test video is generated into a temporary directory.
#include "benchsite.h"
#include "benchsupport.h"
#include "core/appsettings.h"
#include "video/liveviewcontroller.h"
#include "objects/object.h"
#include "video/producer.h"
#include "objects/repoobjects.h"
#include "core/utils.h"
#include "platform/zmqsrc.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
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
    addFileSite(n, file);

    auto streams = std::make_unique<Streams>();
    for (int i = 0; i < n; ++i) {
        auto producer = std::make_unique<Producer>();
        producer->setObjectId(streamId(i));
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
    runEventLoopWhile([&] {
        for (auto &producer : streams->producers)
            if (producer->isRunning())
                return true;
        return false;
    }, 30000, 20);
}

QString gstLaunchChain(const QString &file)
{
    // The producer's pipeline with fakesink in place of the appsink (both synchronise to the clock).
    return QStringLiteral("filesrc location=%1 ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! "
                          "typefind ! fakesink sync=true")
        .arg(file);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gst_init(&argc, &argv);
    selvanoRegisterZmqSrc();
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    const int seconds = intOption(args, "--seconds", 8, 1);
    const int warmup = intOption(args, "--warmup", 2, 0);
    const int rounds = intOption(args, "--rounds", 2, 1);
    const QList<int> counts = listOption(args, "--streams", {1, 4, 9});
    // Quiet: the producers log every state change.
    quietMessages();

    Utils::create();
    AppSettings::create();
    LiveViewController::create();
    RepoObjects::create();
    startLiveViewWorker();

    QTemporaryDir dir;
    const QString file = dir.filePath("bench-1080p25.ts");
    if (!makeTestVideo(file, warmup + seconds + 5))
        return 1;

    // Targets: CPU per stream at most 1.15 times gst-launch's; at most two frames per stream held
    // while the receiver stalls.
    constexpr double kCpuTarget = 1.15;
    constexpr double kFramesHeld = 2.0;
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::printf("\nCPU per stream, %d s measured after %d s warm-up, least of %d rounds (percent of one core).\n"
                "Target: Producer <= %.2fx gst-launch.\n",
                seconds, warmup, rounds, kCpuTarget);
    std::printf("%8s %14s %14s %8s %16s %s\n", "streams", "Producer", "gst-launch", "ratio", "frames/s/stream",
                "target");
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
            const ProgramUsage launch = gstLaunchUsage(n, gstLaunchChain(file), warmup * 1000, seconds * 1000);
            if (launch.cpuSeconds >= 0)
                launchCpu = std::min(launchCpu, launch.cpuSeconds);
        }
        const double producerPct = 100.0 * producerCpu / seconds / n;
        const double launchPct = 100.0 * launchCpu / seconds / n;
        const double ratio = launchPct > 0 ? producerPct / launchPct : 0.0;
        std::printf("%8d %13.1f%% %13.1f%% %8.3f %16.1f %s\n", n, producerPct, launchPct, ratio, fps,
                    verdict(ratio <= kCpuTarget));
        std::fflush(stdout);
    }

    // The decoders reach their full size only some seconds after the start (more so on a loaded
    // machine); measured earlier, the stall's growth would be theirs.
    const int stallWarmup = std::max(warmup, 6);
    std::printf("\nMemory while the receiving thread stalls for 1 s, after %d s of warm-up. Target: growth <= %.0f "
                "frames per stream.\n",
                stallWarmup, kFramesHeld);
    std::printf("%8s %18s %18s %12s %s\n", "streams", "RSS growth (MiB)", "frame size (MiB)", "limit (MiB)", "target");
    for (int n : {1, counts.isEmpty() ? 1 : counts.last()}) {
        auto streams = startStreams(n, file, stallWarmup * 1000);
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
        const double growth = double(peak - before) / (1024.0 * 1024.0);
        const double limit = kFramesHeld * kFrameMiB * n;
        std::printf("%8d %18.1f %18.1f %12.1f %s\n", n, growth, kFrameMiB, limit, verdict(growth <= limit));
        if (n == counts.last())
            break;
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of the worker thread or singletons
}
