// Live grid benchmark: 1, 4 and 9 streams of 1080p25 H.264 shown in the program's own multiple-view
// page (its QML from the resources, one cell per stream, 1, 2 and 3 columns in a 1600 x 980 window),
// against as many gst-launch-1.0 decode pipelines into fakesink, in the same run.
//
// For each stream count, in alternating rounds: frames presented per second per stream (pictures
// that reached the views on the GUI thread and were handed to their video surfaces), the window's
// frames per second, CPU per stream (this whole process: decoding, conversion, the GUI thread, the
// render thread) against gst-launch's, and the resident memory after the warm-up and at the end of
// the run.
//
// Usage (under an X server; see bench/README.md):
//   live_bench [--seconds N] [--warmup N] [--rounds N] [--streams 1,4,9]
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
#include <memory>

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

    std::printf("\n%d s measured after %d s warm-up per round, %d rounds (frames: the mean; CPU: the least of\n"
                "the rounds; memory: the last round)\n",
                seconds, warmup, rounds);
    std::printf("%7s %11s %10s %11s %11s %7s %10s %10s %10s\n", "streams", "frames/s", "window", "CPU/stream",
                "gst-launch", "ratio", "RSS start", "RSS mid", "RSS end");
    std::printf("%7s %11s %10s %11s %11s %7s %10s %10s %10s\n", "", "per stream", "frames/s", "(grid)", "per stream",
                "", "MiB", "MiB", "MiB");
    for (int n : counts) {
        double gridCpu = 1e9;
        double launchCpu = 1e9;
        double fpsSum = 0.0;
        double windowFpsSum = 0.0;
        double rssStart = 0.0;
        double rssMid = 0.0;
        double rssEnd = 0.0;
        for (int round = 0; round < rounds; ++round) {
            QString error;
            auto run = startGrid(n, file, warmup * 1000, &error);
            if (!run) {
                std::fprintf(stderr, "%d streams: %s\n", n, qPrintable(error));
                return 1;
            }
            rssStart = residentMiB();
            const long presentedBefore = run->presented;
            const long swappedBefore = run->swapped;
            const double cpuBefore = cpuSecondsOfSelf();
            runEventLoopFor(seconds * 500);
            rssMid = residentMiB();
            runEventLoopFor(seconds * 1000 - seconds * 500);
            gridCpu = std::min(gridCpu, cpuSecondsOfSelf() - cpuBefore);
            fpsSum += double(run->presented - presentedBefore) / seconds / n;
            windowFpsSum += double(run->swapped - swappedBefore) / seconds;
            rssEnd = residentMiB();
            stopGrid(std::move(run), n);
            launchCpu = std::min(launchCpu, gstLaunchCpu(n, gstLaunchChain(file), warmup * 1000, seconds * 1000));
        }
        const double gridPct = 100.0 * gridCpu / seconds / n;
        const double launchPct = 100.0 * launchCpu / seconds / n;
        std::printf("%7d %11.1f %10.1f %10.1f%% %10.1f%% %7.2f %10.0f %10.0f %10.0f\n", n, fpsSum / rounds,
                    windowFpsSum / rounds, gridPct, launchPct, launchPct > 0 ? gridPct / launchPct : 0.0, rssStart,
                    rssMid, rssEnd);
        std::fflush(stdout);
    }
    std::_Exit(0);  // like the program: no teardown of the worker thread or singletons
}
