// Sign-in to a large site through the real object tree panel: the program's main window (its QML
// from the resources, with the program's singletons) signs in to the fake event server program
// serving a site written for the shape at hand, and the benchmark times from the Return in the
// sign-in window until the program is idle again, then reads its resident memory. Every shape runs
// in a process of its own so that its memory is its own. See README.md.
#include "benchstore.h"
#include "benchsupport.h"
#include "core/appstate.h"
#include "objects/repoobjects.h"
#include "program/windowdriver.h"
#include "startup.h"
#include "video/repoconsumers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// A shape of site: its cameras, how many share a gateway, the views stored for its first camera and
// whether all cameras share one serial.
struct Shape {
    QString name;
    int cameras;
    int perGateway;
    int storedViews;
    bool sharedSerial;
};

// The idle program: the GUI thread has used under kQuietBusyMs of CPU time within kQuietMs.
constexpr int kQuietMs = 1000;
constexpr int kQuietBusyMs = 100;
int kTimeoutMs = 300000;  // a shape not idle by then is told as failed (--timeout SECONDS)

// The site file of a shape: gateways of perGateway cameras each (their stream-list port refuses).
bool writeSite(const QString &path, const Shape &shape)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "user 2 operator operator-secret\n";
    out << "location 1 0 site.location Large site\n";
    long long nextId = 100;
    int camera = 0;
    for (int g = 0; camera < shape.cameras; ++g) {
        const long long gw = nextId++;
        out << "gateway " << gw << " 1 gateway.nvr " << QStringLiteral("GW-%1").arg(g + 1, 5, 10, QLatin1Char('0'))
            << " Gateway " << g + 1 << "\n";
        out << "setting " << gw << " host 127.0.0.1\nsetting " << gw << " port 9\n";
        for (int c = 0; c < shape.perGateway && camera < shape.cameras; ++c, ++camera) {
            const QString serial = shape.sharedSerial ? QStringLiteral("CAM-SHARED")
                                                      : QStringLiteral("CAM-%1-%2").arg(g + 1).arg(c + 1);
            out << "stream " << nextId << " " << gw << " camera.live " << serial << " Cam " << c + 1 << " of gateway "
                << g + 1 << "\n";
            out << "setting " << nextId << " url rtsp://127.0.0.1:9/cam\n";
            ++nextId;
        }
    }
    return out.status() == QTextStream::Ok;
}

// How busy the GUI thread is: its CPU time, sampled by a timer of 10 ms on it. A sample that
// comes late after much CPU time ends a busy stretch (the thread was working, not waiting).
class BusyWatch {
public:
    BusyWatch()
    {
        m_clock.start();
        m_samples.push_back({0, cpuNs()});
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_samples.push_back({m_clock.nsecsElapsed(), cpuNs()});
        });
        m_timer.start(10);
    }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    // When the work after fromNs ended (the last sample after more than 5 ms of CPU time since the
    // one before), once the thread has then used under kQuietBusyMs within kQuietMs; -1 until then.
    qint64 idleSince(qint64 fromNs) const
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 windowStart = now - qint64(kQuietMs) * 1000000;
        if (windowStart < fromNs)
            return -1;
        qint64 workEnd = fromNs;
        qint64 cpuAtWindowStart = -1;
        for (size_t i = 1; i < m_samples.size(); ++i) {
            if (m_samples[i].wall >= fromNs && m_samples[i].cpu - m_samples[i - 1].cpu > 5000000)
                workEnd = m_samples[i].wall;
            if (cpuAtWindowStart < 0 && m_samples[i].wall >= windowStart)
                cpuAtWindowStart = m_samples[i].cpu;
        }
        if (cpuAtWindowStart < 0 || cpuNs() - cpuAtWindowStart > qint64(kQuietBusyMs) * 1000000)
            return -1;
        return workEnd;
    }

private:
    struct Sample {
        qint64 wall;  // since the watch was made
        qint64 cpu;   // the thread's CPU time then
    };
    static qint64 cpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    QElapsedTimer m_clock;          // the wall clock of the samples
    QTimer m_timer;                 // takes a sample every 10 ms while the thread is free to
    std::vector<Sample> m_samples;  // in time order
};

// One shape: prints "cameras gateways views_loaded boxes_made idle_ms rss_mib log_lines".
int runChild(const Shape &shape)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "tree_bench";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // The program's log is not shown; its soft assertion lines are counted (a flood of them is part of
    // what is measured).
    static long logLines = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith(QLatin1String("ASSERTION FAILED")))
            ++logLines;
    });

    const QString sitePath = home.filePath("site.txt");
    if (!writeSite(sitePath, shape)) {
        std::fprintf(stderr, "the site was not written\n");
        return 1;
    }
    if (shape.storedViews > 0 &&
        !bench::writeStoreWithViews(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QStringLiteral("GW-00001"),
            shape.sharedSerial ? QStringLiteral("CAM-SHARED") : QStringLiteral("CAM-1-1"), shape.storedViews))
        return 1;

    QProcess server;
    const int port = bench::startFakeEventServer(
        server, QStringLiteral(FAKE_ES_PROGRAM), {"--site", sitePath});
    if (port == 0)
      return 1;

    createSingletons();
    registerQmlModule();
    registerFilterModelKit();
    QQmlApplicationEngine engine;
    QQuickWindow *main = nullptr;
    QQuickWindow *login = nullptr;
    windowdriver::openProgram(engine, main, login);
    if (main == nullptr || login == nullptr)
        return 1;
    auto field = [login](const char *fieldName) { return login->findChild<QQuickItem *>(QLatin1String(fieldName)); };
    windowdriver::typeInto(field("hostField"), QStringLiteral("127.0.0.1"));
    windowdriver::typeInto(field("portField"), QString::number(port));
    windowdriver::typeInto(field("userField"), QStringLiteral("operator"));
    windowdriver::typeInto(field("passwordField"), QStringLiteral("operator-secret"));
    bench::runEventLoopFor(500);
    const long logBefore = logLines;

    BusyWatch busy;
    const qint64 start = busy.nowNs();
    QTest::keyClick(login, Qt::Key_Return);
    const int expectedViews = shape.cameras + shape.storedViews;
    qint64 idleAt = -1;
    bench::runEventLoopWhile(
        [&] {
            if (RepoConsumers::instance()->numConsumers() < expectedViews)
                return true;
            idleAt = busy.idleSince(start);
            return idleAt < 0;
        },
        kTimeoutMs, 50);
    if (idleAt < 0) {
        std::fprintf(stderr, "not idle after %d s: %d of %d views\n", kTimeoutMs / 1000,
                     RepoConsumers::instance()->numConsumers(), expectedViews);
        return 1;
    }
    // The check boxes the tree made: a row's and each view's.
    const int rowsShown = windowdriver::itemsOfType(main->contentItem(), "MCheckBox").size();
    std::printf("%d %d %d %d %.1f %.1f %ld\n", shape.cameras, (shape.cameras + shape.perGateway - 1) / shape.perGateway,
                RepoConsumers::instance()->numConsumers(), rowsShown, double(idleAt - start) / 1e6,
                bench::residentMiB(), logLines - logBefore);
    std::fflush(stdout);
    server.terminate();
    server.waitForFinished(10000);
    std::fflush(stderr);
    _exit(0);  // as the program ends: no teardown of a tree this size
}

QStringList runChildProcess(const Shape &shape)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--timeout", QString::number(kTimeoutMs / 1000), "--child", QString::number(shape.cameras),
                        QString::number(shape.perGateway), QString::number(shape.storedViews),
                        shape.sharedSerial ? "1" : "0"});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForFinished(kTimeoutMs + 120000)) {
        child.kill();
        child.waitForFinished(10000);
        return {};
    }
    if (child.exitCode() != 0)
        return {};
    const QStringList f = QString::fromLocal8Bit(child.readAllStandardOutput()).simplified().split(' ');
    return f.size() == 7 ? f : QStringList();
}

// Growth of a time against the growth of the work between two shapes: 1.00 is linear.
double growth(double workFrom, double workTo, double from, double to)
{
    return to / from / (workTo / workFrom);
}

constexpr double kLinearGrowth = 1.3;

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--timeout" && i + 1 < argc)
            kTimeoutMs = atoi(argv[i + 1]) * 1000;
        if (QByteArray(argv[i]) == "--child" && i + 4 < argc) {
            return runChild(
                {QString(), atoi(argv[i + 1]), atoi(argv[i + 2]), atoi(argv[i + 3]), QByteArray(argv[i + 4]) == "1"});
        }
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool shared = args.contains("--shared-serial");

    struct Row {
        Shape shape;
        double ms = 0;
        double mib = 0;
        bool ok = false;
        double targetMs = 0;   // 0: none
        double targetMib = 0;  // 0: none
        int boxes = 0;         // check boxes the tree made
    };
    QList<Row> rows = {
        {{"1,000 cameras in one gateway", 1000, 1000, 0, false}},
        {{"5,000 cameras in one gateway", 5000, 5000, 0, false}, 0, 0, false, 2000, 500},
        {{"20,000 cameras, 200 a gateway", 20000, 200, 0, false}},
        {{"20,000 cameras, 1,000 a gateway", 20000, 1000, 0, false}, 0, 0, false, 3000, 0},
        {{"20,000 stored views of one camera", 20, 20, 20000, false}},
        {{"300,000 stored views of one camera", 20, 20, 300000, false}, 0, 0, false, 10000, 0},
    };
    if (shared)
        rows << Row{{"100,000 cameras sharing one serial", 100000, 1000, 0, true}};

    std::printf("Sign-in through the object tree panel: from Return until the program is idle (the GUI thread\n"
                "busy under %d ms within %d ms), resident memory then. Load average %s.\n\n",
                kQuietBusyMs, kQuietMs, bench::loadAverage().c_str());
    std::printf("%-38s %7s %9s %9s %10s %9s %10s  %s\n", "site", "views", "boxes", "asserts", "time ms", "RSS MiB",
                "target", "");
    bool met = true;
    for (Row &row : rows) {
        std::fflush(stdout);
        const QStringList f = runChildProcess(row.shape);
        if (f.isEmpty()) {
            std::printf("%-38s failed (not idle within %d s)\n", qPrintable(row.shape.name), kTimeoutMs / 1000);
            met = false;
            continue;
        }
        row.ok = true;
        row.ms = f[4].toDouble();
        row.mib = f[5].toDouble();
        row.boxes = f[3].toInt();
        QString target;
        bool rowMet = true;
        if (row.targetMs > 0) {
            target += QStringLiteral("%1 s").arg(row.targetMs / 1000);
            rowMet = rowMet && row.ms <= row.targetMs;
        }
        if (row.targetMib > 0) {
            target += QStringLiteral(", %1 MB").arg(row.targetMib);
            // The target is in megabytes as the figures are.
            rowMet = rowMet && row.mib * 1.048576 <= row.targetMib;
        }
        met = met && rowMet;
        std::printf("%-38s %7d %9d %9d %10.0f %9.0f %10s  %s\n", qPrintable(row.shape.name), f[2].toInt(), f[3].toInt(),
                    f[6].toInt(), row.ms, row.mib, qPrintable(target),
                    target.isEmpty() ? "" : (rowMet ? "met" : "NOT met"));
    }

    std::printf("\nGrowth (time ratio against work ratio; 1.00 is linear, target <= %.2f):\n", kLinearGrowth);
    auto line = [&](int a, int b, double workA, double workB, const char *what) {
        if (!rows[a].ok || !rows[b].ok)
            return;
        const double g = growth(workA, workB, rows[a].ms, rows[b].ms);
        const bool linear = g <= kLinearGrowth;
        met = met && linear;
        std::printf("  %-60s %5.2f  %s\n", what, g, linear ? "linear" : "NOT linear");
    };
    line(0, 1, 1000, 5000, "1,000 -> 5,000 cameras in one gateway");
    // The same cameras; the rows made are those of the gateways in sight.
    if (rows[2].ok && rows[3].ok)
        line(2, 3, rows[2].boxes, rows[3].boxes, "20,000 cameras: 200 -> 1,000 a gateway (against rows made)");
    line(4, 5, 20000, 300000, "20,000 -> 300,000 stored views of one camera");
    std::printf("\nLoad average at the end: %s\n", bench::loadAverage().c_str());
    return met ? 0 : 1;
}
