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

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace bench;

namespace {

QString streamId(int i)
{
    return QString::number(100 + i);
}

// The site: one gateway and n streams of the file, each with its pipeline and its "default" view,
// watched live.
void makeSite(int n, const QString &file)
{
    QList<std::shared_ptr<Object>> objects;
    auto gw = std::make_shared<Object>();
    gw->setId("1");
    gw->setSerial("GW");
    gw->setType(Object::TypeGateway);
    gw->setSettings({{"host", "127.0.0.1"}, {"port", "1"}, {"dataPort", "1"}});
    objects << gw;
    for (int i = 0; i < n; ++i) {
        auto stream = std::make_shared<Object>();
        stream->setId(streamId(i));
        stream->setIdParent("1");
        stream->setName(QStringLiteral("Camera %1").arg(i + 1));
        stream->setSerial(QStringLiteral("S%1").arg(i));
        stream->setType(Object::TypeStream);
        stream->setSettings({{"url", file}});
        objects << stream;
    }
    for (const auto &obj : objects)
        QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
    RepoConsumers::instance()->clear();
    RepoObjects::instance()->clear();
    RepoObjects::instance()->addObjects(objects);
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
    QElapsedTimer clock;
    clock.start();
    auto allRunning = [&] {
        for (int i = 0; i < n; ++i) {
            Consumer *view = RepoConsumers::instance()->consumer(streamId(i), QStringLiteral("default")).get();
            if (!view || !view->isRunning())
                return false;
        }
        return true;
    };
    while (!allRunning() && clock.elapsed() < 30000)
        runEventLoopFor(50);
    if (!allRunning()) {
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
    QElapsedTimer clock;
    clock.start();
    auto anyRunning = [&] {
        for (int i = 0; i < n; ++i) {
            auto producer = ProducersManager::instance()->producer(streamId(i));
            if (producer && producer->isRunning())
                return true;
        }
        return false;
    };
    while (anyRunning() && clock.elapsed() < 30000)
        runEventLoopFor(20);
    ProducersManager::instance()->retireAllBut({});
    runEventLoopFor(200);
}

double gstLaunchCpu(int n, const QString &file, int warmupMs, int measureMs)
{
    QStringList args{"-q"};
    for (int i = 0; i < n; ++i)
        args += QStringLiteral("filesrc location=%1 ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! "
                               "fakesink sync=true")
                    .arg(file)
                    .split(' ');
    return cpuOfProgram(QStringLiteral("gst-launch-1.0"), args, warmupMs, measureMs);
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

    int seconds = 8;
    int warmup = 3;
    int rounds = 2;
    QList<int> counts{1, 4, 9};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--warmup")
            warmup = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--streams") {
            counts.clear();
            for (const QString &n : args[i + 1].split(','))
                counts << n.toInt();
        }
    }
    // Quiet: the pipelines and views log every state change.
    quietMessages();

    createSingletons();
    registerQmlModule();
    registerFilterModelKit();
    auto *worker = new QThread;
    LiveViewController::instance()->setThread(worker);
    LiveViewController::instance()->moveToThread(worker);
    worker->start();

    QTemporaryDir dir;
    const QString file = dir.filePath("bench-1080p25.ts");
    const int length = warmup + seconds + 6;
    std::printf("Generating %d s of 1080p25 H.264 (MPEG-TS, 4 Mbit/s) ...\n", length);
    std::fflush(stdout);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(length), "-c:v",
                            "libx264", "-preset", "veryfast", "-b:v", "4M", "-g", "50", "-pix_fmt", "yuv420p", file});
    if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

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
            launchCpu = std::min(launchCpu, gstLaunchCpu(n, file, warmup * 1000, seconds * 1000));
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
