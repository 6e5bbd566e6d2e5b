// Live grid benchmark: 1, 4 and 9 streams of 1080p25 H.264 shown in the program's own multiple-view
// page (its QML from the resources, one cell per stream, 1, 2 and 3 columns in a 1600 x 980 window),
// against as many gst-launch-1.0 decode pipelines into fakesink, in the same run.
//
// For each stream count, in alternating rounds: frames presented per second per stream (pictures
// that reached the views on the GUI thread and were handed to their video surfaces), the window's
// frames per second, CPU per stream (this whole process: decoding, conversion, the GUI thread, the
// render thread; and apart, the software renderer's own threads) against gst-launch's, and the
// resident memory after the warm-up and at the end of the run against gst-launch's; each with its
// target and whether it is met.
//
// Usage (under an X server; see bench/README.md):
//   live_bench [--seconds N] [--warmup N] [--rounds N] [--streams 1,4,9] [--threads]
#include "benchsite.h"
#include "benchsupport.h"
#include "core/appsettings.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "platform/zmqsrc.h"
#include "startup.h"
#include "video/consumer.h"
#include "video/liveviewcontroller.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace bench;

namespace {

// The site: one gateway and n streams of the file, each with its pipeline and its "default" view,
// watched live.
void makeSite(int n, const QString &file)
{
    RepoConsumers::instance()->clear();
    addFileSite(n, file);
    for (int i = 0; i < n; ++i) {
        ProducersManager::instance()->createProducer(streamId(i));
        RepoConsumers::instance()->addDefaultView(streamId(i));
    }
    for (int i = 0; i < n; ++i) {
        const auto obj = RepoObjects::instance()->object(streamId(i));
        obj->setObjectMode(Object::ModeLiveStreaming);
        obj->setIsActive(true);
    }
}

// The program's multiple-view page alone in a window.
const char *kGridQml = R"(
import QtQuick 2.13
import QtQuick.Window 2.13
Window {
    width: 1600
    height: 980
    visible: true
    color: "black"
    PageMultipleview {
        anchors.fill: parent
    }
}
)";

struct GridRun {
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    std::atomic<long> presented{0};  // frames that reached the views on the GUI thread
    std::atomic<long> swapped{0};    // frames the window showed
    QObject receiver;
};

std::unique_ptr<GridRun> startGrid(int n, const QString &file, int warmupMs, QString *error)
{
    makeSite(n, file);
    auto run = std::make_unique<GridRun>();
    run->engine = std::make_unique<QQmlApplicationEngine>();
    QStringList qmlErrors;
    QObject::connect(run->engine.get(), &QQmlEngine::warnings, &run->receiver, [&](const QList<QQmlError> &warnings) {
        for (const QQmlError &w : warnings)
            qmlErrors << w.toString();
    });
    run->engine->loadData(kGridQml, QUrl(QStringLiteral("qrc:/bench_live_grid.qml")));
    if (run->engine->rootObjects().isEmpty()) {
        *error = QStringLiteral("the page did not load: ") + qmlErrors.join(QLatin1Char('\n'));
        return nullptr;
    }
    run->window = qobject_cast<QQuickWindow *>(run->engine->rootObjects().first());
    GridRun *r = run.get();
    QObject::connect(run->window, &QQuickWindow::frameSwapped, &run->receiver, [r] { ++r->swapped; },
                     Qt::DirectConnection);
    // 1, 2 or 3 columns: every cell in the window.
    if (QQuickItem *columns = run->window->contentItem()->findChild<QQuickItem *>(QStringLiteral("columns")))
        columns->setProperty("value", n == 1 ? 1 : n <= 4 ? 2 : 3);
    // Counted as the views receive them: queued to the GUI thread like the views' own connections.
    for (int i = 0; i < n; ++i) {
        Producer *producer = ProducersManager::instance()->producer(streamId(i)).get();
        QObject::connect(producer, &Producer::newFrameArrived, &run->receiver, [r](const QVideoFrame &) { ++r->presented; },
                         Qt::QueuedConnection);
    }
    const bool allRunning = runEventLoopWhile([n] {
        for (int i = 0; i < n; ++i) {
            Consumer *view = RepoConsumers::instance()->consumer(streamId(i), QStringLiteral("default")).get();
            if (!view || !view->isRunning())
                return true;
        }
        return false;
    }, 30000, 50);
    if (!allRunning) {
        *error = QStringLiteral("the views did not start");
        return nullptr;
    }
    runEventLoopFor(warmupMs);
    return run;
}

void stopGrid(std::unique_ptr<GridRun> run, int n)
{
    run->engine.reset();
    for (int i = 0; i < n; ++i)
        if (auto producer = ProducersManager::instance()->producer(streamId(i)))
            producer->terminate();
    runEventLoopWhile([n] {
        for (int i = 0; i < n; ++i) {
            auto producer = ProducersManager::instance()->producer(streamId(i));
            if (producer && producer->isRunning())
                return true;
        }
        return false;
    }, 30000, 20);
    ProducersManager::instance()->retireAllBut({});
    runEventLoopFor(200);
}

// Mesa's software renderer draws the grid on these machines (no GPU) with threads of its own, named
// after it ("llvmpipe-0" ...); what they spend is the renderer's, not the program's.
bool isRendererThread(const std::string &name)
{
    for (const char *prefix : {"llvmpipe", "softpipe", "lp_", "gallium", "disk$"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A thread's name without its number ("multiqueue3:src" and "llvmpipe-7" count with their kind).
std::string threadKind(const std::string &name)
{
    std::string kind;
    for (char c : name)
        if (c < '0' || c > '9')
            kind += c;
    return kind;
}

// The same decoding into fakesink (which synchronises to the clock like the views).
QString gstLaunchChain(const QString &file)
{
    return QStringLiteral("filesrc location=%1 ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! "
                          "fakesink sync=true")
        .arg(file);
}

}  // namespace

int main(int argc, char **argv)
{
    // The page keeps its column count in the settings file: a folder of this run, not the user's.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    gst_init(&argc, &argv);
    selvanoRegisterZmqSrc();
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    const int seconds = intOption(args, "--seconds", 8, 1);
    const int warmup = intOption(args, "--warmup", 3, 1);
    const int rounds = intOption(args, "--rounds", 2, 1);
    const QList<int> counts = listOption(args, "--streams", {1, 4, 9});
    const bool byThread = args.contains(QStringLiteral("--threads"));
    // Quiet: the pipelines and views log every state change.
    quietMessages();

    createSingletons();
    registerQmlModule();
    registerFilterModelKit();
    startLiveViewWorker();

    QTemporaryDir dir;
    const QString file = dir.filePath("bench-1080p25.ts");
    if (!makeTestVideo(file, warmup + seconds + 6))
        return 1;

    // Targets: the grid's CPU per stream at most 1.5 times gst-launch's. Where the renderer's share
    // leaves no room for that (it alone above what 1.5 leaves beside our 1.15), our share (decoding,
    // conversion, frame hand-over, scene graph) at most 1.15 times gst-launch's. Memory at most
    // gst-launch's and two frames per stream.
    constexpr double kGridTarget = 1.5;
    constexpr double kOursTarget = 1.15;
    constexpr double kFramesOverLaunch = 2.0;
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    const double programMiB = residentMiB();
    std::printf("\n%d s measured after %d s warm-up per round, %d rounds (frames: the mean; CPU: the round with the\n"
                "least grid CPU; memory: the last round). CPU in percent of one core per stream; \"renderer\" is the\n"
                "software renderer's threads (llvmpipe), \"ours\" all the others (decoding, conversion, frame\n"
                "hand-over, GUI and render threads). Target: grid <= %.2fx gst-launch, or ours <= %.2fx where the\n"
                "renderer alone takes more than the %.2fx between them.\n",
                seconds, warmup, rounds, kGridTarget, kOursTarget, kGridTarget - kOursTarget);
    std::printf("%7s %9s %8s %8s %8s %8s %10s %6s %6s %6s %s\n", "streams", "frames/s", "window", "grid", "ours",
                "renderer", "gst-launch", "grid/", "ours/", "rend/", "target");
    std::printf("%7s %9s %8s %8s %8s %8s %10s %6s %6s %6s\n", "", "/stream", "frames/s", "", "", "", "", "gst", "gst",
                "gst");
    struct Memory {
        int n;
        double start, mid, end, launch;
    };
    QList<Memory> memory;
    QList<std::pair<int, double>> renderRatios;  // per stream count: the render thread's CPU against gst-launch's
    for (int n : counts) {
        double gridCpu = 1e9;
        double oursCpu = 0.0;
        double rendererCpu = 0.0;
        double launchCpu = 1e9;
        double launchRss = 0.0;
        double fpsSum = 0.0;
        double windowFpsSum = 0.0;
        Memory mem{n, 0.0, 0.0, 0.0, 0.0};
        std::map<std::string, double> kinds;  // CPU seconds by kind of thread, of the counted round
        for (int round = 0; round < rounds; ++round) {
            QString error;
            auto run = startGrid(n, file, warmup * 1000, &error);
            if (!run) {
                std::fprintf(stderr, "%d streams: %s\n", n, qPrintable(error));
                return 1;
            }
            mem.start = residentMiB();
            const long presentedBefore = run->presented;
            const long swappedBefore = run->swapped;
            const double cpuBefore = cpuSecondsOfSelf();
            const auto threadsBefore = cpuOfThreads();
            runEventLoopFor(seconds * 500);
            mem.mid = residentMiB();
            runEventLoopFor(seconds * 1000 - seconds * 500);
            const double cpu = cpuSecondsOfSelf() - cpuBefore;
            if (cpu < gridCpu) {
                gridCpu = cpu;
                const auto threadsAfter = cpuOfThreads();
                splitCpu(threadsBefore, threadsAfter, isRendererThread, &oursCpu, &rendererCpu);
                kinds.clear();
                for (const auto &[tid, thread] : threadsAfter) {
                    const auto was = threadsBefore.find(tid);
                    kinds[threadKind(thread.name)] += thread.seconds -
                                                      (was != threadsBefore.end() ? was->second.seconds : 0.0);
                }
            }
            fpsSum += double(run->presented - presentedBefore) / seconds / n;
            windowFpsSum += double(run->swapped - swappedBefore) / seconds;
            mem.end = residentMiB();
            stopGrid(std::move(run), n);
            const ProgramUsage launch = gstLaunchUsage(n, gstLaunchChain(file), warmup * 1000, seconds * 1000);
            if (launch.cpuSeconds >= 0 && launch.cpuSeconds < launchCpu) {
                launchCpu = launch.cpuSeconds;
                launchRss = launch.residentMiB;
            }
        }
        mem.launch = launchRss;
        memory << mem;
        auto pct = [&](double cpu) { return 100.0 * cpu / seconds / n; };
        auto ratio = [&](double cpu) { return launchCpu > 0 ? cpu / launchCpu : 0.0; };
        const bool met = ratio(gridCpu) <= kGridTarget ||
                         (ratio(rendererCpu) > kGridTarget - kOursTarget && ratio(oursCpu) <= kOursTarget);
        std::printf("%7d %9.1f %8.1f %7.1f%% %7.1f%% %7.1f%% %9.1f%% %6.2f %6.2f %6.2f %s\n", n, fpsSum / rounds,
                    windowFpsSum / rounds, pct(gridCpu), pct(oursCpu), pct(rendererCpu), pct(launchCpu), ratio(gridCpu),
                    ratio(oursCpu), ratio(rendererCpu), verdict(met));
        const auto render = kinds.find("QSGRenderThread");
        renderRatios << std::make_pair(n, render != kinds.end() ? ratio(render->second) : 0.0);
        if (byThread)
            for (const auto &[kind, cpu] : kinds)
                if (pct(cpu) >= 0.05)
                    std::printf("%9s %-24s %6.1f%%\n", "", kind.c_str(), pct(cpu));
        std::fflush(stdout);
    }

    std::printf("Of ours, the scene graph's render thread alone (Qt's video output copying every picture into\n"
                "its texture; the renderer draws from there):");
    for (const auto &[n, r] : renderRatios)
        std::printf(" %d: %.2fx", n, r);
    std::printf(" gst-launch.\n");

    // The floor of the memory: a window of the grid's size that draws frames and shows nothing, and
    // one texture of a whole picture per cell, which the renderer keeps in this process.
    const double windowMiB =
        usageOfProgram(QStringLiteral(MINIMAL_PROGRAM), {QStringLiteral("--grid"), QStringLiteral("1600"), QStringLiteral("980")},
                       warmup * 1000, 2000)
            .residentMiB;
    std::printf(
        "\nResident memory, MiB (the grid: after the warm-up, half-way and at the end of the last round;\n"
        "gst-launch: at the end of its measured time). Target: the grid at the end <= gst-launch + %.0f frames\n"
        "per stream (one frame: %.1f MiB). The program before its first grid: %.0f MiB. \"floor\": gst-launch,\n"
        "a Qt Quick window of the grid's size drawing frames and nothing else (%.0f MiB, this renderer's\n"
        "least; a few MiB of it, the C and GLib libraries, gst-launch holds too) and one texture of one\n"
        "frame per cell.\n",
        kFramesOverLaunch, kFrameMiB, programMiB, windowMiB);
    std::printf("%7s %9s %9s %9s %11s %9s %9s %s\n", "streams", "start", "mid", "end", "gst-launch", "floor", "limit",
                "target");
    for (const Memory &m : memory) {
        const double limit = m.launch + kFramesOverLaunch * kFrameMiB * m.n;
        const double floor = m.launch + windowMiB + kFrameMiB * m.n;
        std::printf("%7d %9.0f %9.0f %9.0f %11.0f %9.0f %9.0f %s\n", m.n, m.start, m.mid, m.end, m.launch, floor,
                    limit, verdict(m.end <= limit));
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of the worker thread or singletons
}
