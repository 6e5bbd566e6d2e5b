// Object-tree import benchmark: the fake event server serves a generated site, the event-server
// client fetches it once, and the answer is imported (repositories filled, a pipeline made but not
// started and a "default" view for every live stream) the way EventServer does on the GUI thread.
// Every size runs in a process of its own so that its peak memory is its own. See README.md.
#include "benchstore.h"
#include "benchsupport.h"
#include "core/appsettings.h"
#include "core/utils.h"
#include "eslink/objecttreeimport.h"
#include "objects/localdatabase.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/liveviewcontroller.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <dravik/es/client.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/logger.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace es = dravik::es;

namespace {

constexpr int kObjectsPerGateway = 20;
constexpr int kReimports = 5;

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU time of the calling thread: what the import costs the GUI thread, whatever else the machine runs.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long currentRssKiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// One size: prints "objects kept streams first_ms first_cpu_ms reimport_ms reimport_cpu_ms rss_before_kib
// peak_kib requests_ms requests_cpu_ms views" (re-import: the median of kReimports). With `storedViews`,
// the first live stream of the answer has that many views in the local store.
int runChild(int objects, int storedViews)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "import_bench";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // The program's log goes to a file and the console; here the import alone is timed.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    gst_init(nullptr, nullptr);
    Utils::create();
    AppSettings::create();
    LiveViewController::create();
    RepoObjects::create();
    RepoConsumers::create();
    ProducersManager::create();

    QProcess server;
    const int port = bench::startFakeEventServer(
        server, QStringLiteral(FAKE_ES_PROGRAM),
        {"--generate", QStringLiteral("%1:%2").arg(objects).arg(
                           objects / kObjectsPerGateway)});
    if (port == 0)
      return 1;

    es::Context context(es::Logger(es::LogLevel::Error));
    es::Connection connection(es::ConnectionCallbacks(), context);
    es::Client client(es::ClientCallbacks(), connection);
    std::vector<es::Object> answer;
    long long rootId = 0;
    try {
        connection.open("127.0.0.1", port, [] {}, [](const es::ConnectionError &) {}).get();
        client.signIn("operator", "operator-secret", nullptr, nullptr).get();
        std::tie(answer, rootId) = client.getObjects(nullptr, nullptr).get();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fetch failed: %s\n", error.what());
        return 1;
    }
    server.terminate();
    server.waitForFinished(10000);

    if (storedViews > 0) {
        // The first live stream and its gateway (its parent, a device).
        const es::Object *stream = nullptr;
        for (const es::Object &obj : answer) {
            if (obj.type() == es::Object::Stream) {
                stream = &obj;
                break;
            }
        }
        const auto gateway = std::find_if(answer.begin(), answer.end(), [stream](const es::Object &obj) {
            return stream != nullptr && obj.id() == stream->parent();
        });
        if (stream == nullptr || gateway == answer.end() ||
            !bench::writeStoreWithViews(Utils::instance()->appDataDir(), QString::fromStdString(gateway->toDevice().serialNumber()),
                                 QString::fromStdString(stream->toStream().serialNumber()), storedViews))
            return 1;
    }
    LocalDatabase::create();

    if (qEnvironmentVariableIsSet("BENCH_TRIM")) malloc_trim(0);
    const long rssBefore = currentRssKiB();
    QElapsedTimer timer;
    timer.start();
    double cpu = threadCpuMs();
    importObjectTree(answer, rootId);
    const double firstMs = double(timer.nsecsElapsed()) / 1e6;
    const double firstCpuMs = threadCpuMs() - cpu;
    const int kept = RepoObjects::instance()->rowCount();
    const int streams = ProducersManager::instance()->size();
    const int views = RepoConsumers::instance()->numConsumers();
    // The gateways' stream-list requests go out after the import, a few per turn of the event loop.
    timer.restart();
    cpu = threadCpuMs();
    while (RepoObjects::instance()->gatewaysWaitingToBeAsked() > 0)
        QCoreApplication::processEvents();
    const double requestsMs = double(timer.nsecsElapsed()) / 1e6;
    const double requestsCpuMs = threadCpuMs() - cpu;
    const int reimports = storedViews > 0 ? 1 : kReimports;
    // Later imports also let the previous tree go (objects, views, producers).
    std::vector<double> again, againCpu;
    for (int i = 0; i < reimports; ++i) {
        QCoreApplication::processEvents();
        timer.restart();
        cpu = threadCpuMs();
        importObjectTree(answer, rootId);
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
        againCpu.push_back(threadCpuMs() - cpu);
    }
    std::sort(again.begin(), again.end());
    std::sort(againCpu.begin(), againCpu.end());
    std::printf("%zu %d %d %.2f %.2f %.2f %.2f %ld %ld %.2f %.2f %d\n", answer.size(), kept, streams, firstMs,
                firstCpuMs, again[again.size() / 2], againCpu[againCpu.size() / 2], rssBefore, peakRssKiB(),
                requestsMs, requestsCpuMs, views);
    std::fflush(stdout);
    return 0;
}

// Growth of a time against the growth of the work between two runs: 1.00 is linear.
double growth(double workFrom, double workTo, double msFrom, double msTo)
{
    return msTo / msFrom / (workTo / workFrom);
}

constexpr double kTargetMs = 100.0;       // 10,000 objects
constexpr int kTargetObjects = 10000;
constexpr double kLinearGrowth = 1.3;     // a growth of time per growth of work up to this counts as linear

QStringList runChildProcess(const QStringList &args)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return {};
    const QStringList f = QString::fromLocal8Bit(child.readAllStandardOutput()).simplified().split(' ');
    return f.size() == 12 ? f : QStringList();
}

}  // namespace

int main(int argc, char **argv)
{
    QList<int> sizes = {1000, 10000, 50000};
    QList<int> viewCounts;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--child" && i + 2 < argc) {
            const int objects = QString::fromLocal8Bit(argv[++i]).toInt();
            return runChild(objects, QString::fromLocal8Bit(argv[++i]).toInt());
        }
        QList<int> *list = arg == "--sizes" ? &sizes : arg == "--views" ? &viewCounts : nullptr;
        if (list != nullptr && i + 1 < argc) {
            list->clear();
            for (const QString &s : QString::fromLocal8Bit(argv[++i]).split(','))
                *list << s.toInt();
        } else {
            std::fprintf(stderr, "usage: import_bench [--sizes 1000,10000,50000] [--views 30000,300000]\n");
            return 2;
        }
    }

    QCoreApplication app(argc, argv);
    bool met = true;
    if (viewCounts.isEmpty()) {
        std::printf("Object-tree import, %d objects per gateway (pipelines made, not started)\n\n", kObjectsPerGateway);
        std::printf("%8s %8s %6s %7s %16s %16s %16s %11s %11s\n", "answer", "gateways", "kept", "streams",
                    "import ms (CPU)", "re-import (CPU)", "requests (CPU)", "RSS before", "peak RSS");
        struct Row {
            int objects;
            double first, firstCpu, again, againCpu;
        };
        QList<Row> rows;
        for (int size : sizes) {
            const QStringList f = runChildProcess({"--child", QString::number(size), "0"});
            if (f.isEmpty()) {
                std::printf("%9d failed\n", size);
                met = false;
                continue;
            }
            std::printf("%8d %8d %6d %7d %7.1f (%6.1f) %7.1f (%6.1f) %7.1f (%6.1f) %7.1f MiB %7.1f MiB\n", f[0].toInt(),
                        size / kObjectsPerGateway, f[1].toInt(), f[2].toInt(), f[3].toDouble(), f[4].toDouble(),
                        f[5].toDouble(), f[6].toDouble(), f[9].toDouble(), f[10].toDouble(),
                        f[7].toDouble() / 1024.0, f[8].toDouble() / 1024.0);
            rows << Row{f[0].toInt(), f[3].toDouble(), f[4].toDouble(), f[5].toDouble(), f[6].toDouble()};
            if (size == kTargetObjects) {
                const bool fast = f[3].toDouble() < kTargetMs && f[5].toDouble() < kTargetMs;
                std::printf("%8s target: %d objects in under %.0f ms (import and re-import): %s\n", "",
                            kTargetObjects, kTargetMs, fast ? "met" : "NOT met");
                met = met && fast;
            }
        }
        std::printf("\nGrowth (time ratio against object ratio; 1.00 is linear, target <= %.2f):\n", kLinearGrowth);
        for (int i = 1; i < rows.size(); ++i) {
            const Row &a = rows[i - 1], &b = rows[i];
            const double importGrowth = growth(a.objects, b.objects, a.first, b.first);
            const double againGrowth = growth(a.objects, b.objects, a.again, b.again);
            const bool linear = importGrowth <= kLinearGrowth && againGrowth <= kLinearGrowth;
            met = met && linear;
            std::printf("  %d -> %d objects (x%.1f): import %.2f (CPU %.2f), re-import %.2f (CPU %.2f): %s\n", a.objects,
                        b.objects, double(b.objects) / a.objects, importGrowth,
                        growth(a.objects, b.objects, a.firstCpu, b.firstCpu), againGrowth,
                        growth(a.objects, b.objects, a.againCpu, b.againCpu), linear ? "linear" : "NOT linear");
        }
        std::printf("\n'requests': the gateways' stream-list requests, sent after the import in turns of the event "
                    "loop (a few gateways per turn).\n");
        return met ? 0 : 1;
    }

    // Stored views of one stream: the import of a 1,000-object site with a stream that has N views.
    std::printf("Import of a 1,000-object site whose first stream has N views in the local store\n\n");
    std::printf("%8s %8s %16s %11s\n", "views", "loaded", "import ms (CPU)", "peak RSS");
    QList<QPair<int, double>> points;
    for (int views : viewCounts) {
        const QStringList f = runChildProcess({"--child", "1000", QString::number(views)});
        if (f.isEmpty()) {
            std::printf("%8d failed\n", views);
            met = false;
            continue;
        }
        std::printf("%8d %8d %7.1f (%6.1f) %7.1f MiB\n", views, f[11].toInt(), f[3].toDouble(), f[4].toDouble(),
                    f[8].toDouble() / 1024.0);
        points << qMakePair(views, f[4].toDouble());
    }
    for (int i = 1; i < points.size(); ++i) {
        const double g = growth(points[i - 1].first, points[i].first, points[i - 1].second, points[i].second);
        const bool linear = g <= kLinearGrowth;
        met = met && linear;
        std::printf("  %d -> %d views: CPU time growth %.2f per growth of views (target <= %.2f): %s\n",
                    points[i - 1].first, points[i].first, g, kLinearGrowth, linear ? "linear" : "NOT linear");
    }
    return met ? 0 : 1;
}
