// Object-tree import benchmark: the fake event server serves a generated site, the event-server
// client fetches it once, and the answer is imported (repositories filled, a pipeline made but not
// started and a "default" view for every live stream) the way EventServer does on the GUI thread.
// Every size runs in a process of its own so that its peak memory is its own. See README.md.
#include "core/appsettings.h"
#include "core/utils.h"
#include "eslink/objecttreeimport.h"
#include "objects/localdatabase.h"
#include "objects/repoobjects.h"
#include "video/liveviewcontroller.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <dravik/es/client.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/logger.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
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
// peak_kib" (re-import: the median of kReimports).
int runChild(int objects)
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
    LocalDatabase::create();

    QProcess server;
    server.setProgram(QStringLiteral(FAKE_ES_PROGRAM));
    server.setArguments({"--generate", QStringLiteral("%1:%2").arg(objects).arg(objects / kObjectsPerGateway)});
    server.start();
    QByteArray line;
    QDeadlineTimer deadline(120000);
    while (!line.contains('\n') && !deadline.hasExpired() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(1000);
        line += server.readAllStandardOutput();
    }
    const int at = line.indexOf("127.0.0.1:");
    if (at < 0) {
        std::fprintf(stderr, "the fake event server did not start\n");
        return 1;
    }
    const int port = line.mid(at + 10).trimmed().toInt();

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
    // Later imports also let the previous tree go (objects, views, producers).
    std::vector<double> again, againCpu;
    for (int i = 0; i < kReimports; ++i) {
        QCoreApplication::processEvents();
        timer.restart();
        cpu = threadCpuMs();
        importObjectTree(answer, rootId);
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
        againCpu.push_back(threadCpuMs() - cpu);
    }
    std::sort(again.begin(), again.end());
    std::sort(againCpu.begin(), againCpu.end());
    std::printf("%zu %d %d %.2f %.2f %.2f %.2f %ld %ld\n", answer.size(), kept, streams, firstMs, firstCpuMs,
                again[again.size() / 2], againCpu[againCpu.size() / 2], rssBefore, peakRssKiB());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QList<int> sizes = {1000, 10000, 50000};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--child" && i + 1 < argc)
            return runChild(QString::fromLocal8Bit(argv[++i]).toInt());
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const QString &s : QString::fromLocal8Bit(argv[++i]).split(','))
                sizes << s.toInt();
        } else {
            std::fprintf(stderr, "usage: import_bench [--sizes 1000,10000,50000]\n");
            return 2;
        }
    }

    QCoreApplication app(argc, argv);
    std::printf("Object-tree import, %d objects per gateway (pipelines made, not started)\n\n", kObjectsPerGateway);
    std::printf("%8s %8s %6s %7s %16s %16s %11s %11s\n", "answer", "gateways", "kept", "streams",
                "import ms (CPU)", "re-import (CPU)", "RSS before", "peak RSS");
    struct Row {
        int objects;
        double first, firstCpu, again, againCpu;
    };
    QList<Row> rows;
    for (int size : sizes) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({"--child", QString::number(size)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::printf("%9d failed\n", size);
            continue;
        }
        const QStringList f = QString::fromLocal8Bit(child.readAllStandardOutput()).simplified().split(' ');
        if (f.size() != 9)
            continue;
        std::printf("%8d %8d %6d %7d %7.1f (%6.1f) %7.1f (%6.1f) %7.1f MiB %7.1f MiB\n", f[0].toInt(),
                    size / kObjectsPerGateway, f[1].toInt(), f[2].toInt(), f[3].toDouble(), f[4].toDouble(),
                    f[5].toDouble(), f[6].toDouble(), f[7].toDouble() / 1024.0, f[8].toDouble() / 1024.0);
        rows << Row{f[0].toInt(), f[3].toDouble(), f[4].toDouble(), f[5].toDouble(), f[6].toDouble()};
    }
    std::printf("\nGrowth (time ratio against object ratio; 1.00 is linear):\n");
    for (int i = 1; i < rows.size(); ++i) {
        const double objects = double(rows[i].objects) / rows[i - 1].objects;
        const auto growth = [objects](double from, double to) { return to / from / objects; };
        std::printf("  %d -> %d objects (x%.1f): import %.2f (CPU %.2f), re-import %.2f (CPU %.2f)\n",
                    rows[i - 1].objects, rows[i].objects, objects, growth(rows[i - 1].first, rows[i].first),
                    growth(rows[i - 1].firstCpu, rows[i].firstCpu), growth(rows[i - 1].again, rows[i].again),
                    growth(rows[i - 1].againCpu, rows[i].againCpu));
    }
    return 0;
}
