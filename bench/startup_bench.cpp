// Start-up benchmark: the program against a minimal Qt Quick program, from the start of the
// process to the first frame of its first window on the screen (the program's login window; see
// selvano/startupprobe.h). The two take turns, run after run, so that a change of the machine's
// load falls on both. Two cases:
//   warm   caches kept from an earlier run (the usual start);
//   clean  the cache folder emptied before every run (the first start after installing), with
//          GStreamer's plug-in registry kept where a desktop keeps it ($XDG_CACHE_HOME/gstreamer-1.0,
//          built by any GStreamer program before); --rebuild-registry empties it too.
// Each figure is the median of the runs with the fastest and slowest beside it. Run it under a
// display (xvfb-run on a machine without one). See README.md.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultRuns = 7;
constexpr int kTimeoutMs = 60000;

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Milliseconds from starting the process to its line "... window shown" on standard output (the
// program's log lines may come before it); -1 when it never came.
double timeToFirstFrame(const QString &program, const QProcessEnvironment &env, const QString &workDir)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    QByteArray out;
    const QByteArray shown("window shown\n");
    while (!out.contains(shown) && timer.elapsed() < kTimeoutMs) {
        if (!process.waitForReadyRead(kTimeoutMs - int(timer.elapsed())))
            break;
        out += process.readAllStandardOutput();
    }
    const double ms = out.contains(shown) ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return ms;
}

struct Figure {
    double median = -1, low = -1, high = -1;
    int failed = 0;
};

Figure summarise(std::vector<double> samples)
{
    Figure f;
    const auto bad = std::remove_if(samples.begin(), samples.end(), [](double ms) { return ms < 0; });
    f.failed = int(samples.end() - bad);
    samples.erase(bad, samples.end());
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.low = samples.front();
    f.high = samples.back();
    return f;
}

void emptyFolder(const QString &path, const QString &keep)
{
    QDir dir(path);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry == keep)
            continue;
        const QString full = dir.filePath(entry);
        if (QFileInfo(full).isDir())
            QDir(full).removeRecursively();
        else
            QFile::remove(full);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = kDefaultRuns;
    bool rebuildRegistry = false;
    QString program = QStringLiteral(SELVANO_PROGRAM);
    QString minimal = QStringLiteral(MINIMAL_PROGRAM);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--program") && i + 1 < args.size())
            program = args[++i];
        else if (args[i] == QLatin1String("--rebuild-registry"))
            rebuildRegistry = true;
        else {
            std::fprintf(stderr, "usage: startup_bench [--runs N] [--program PATH] [--rebuild-registry]\n");
            return 2;
        }
    }
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    if (!base.contains(QStringLiteral("DISPLAY")) && !base.contains(QStringLiteral("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "startup_bench needs a display: run it under xvfb-run\n");
        return 2;
    }

    // A home of the benchmark's own: nothing of the user's settings or caches takes part.
    QTemporaryDir home;
    const QString cache = home.filePath(QStringLiteral("cache"));
    for (const char *dir : {"cache", "config", "data", "work"})
        QDir(home.path()).mkpath(QString::fromLatin1(dir));
    base.insert(QStringLiteral("HOME"), home.path());
    base.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    base.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    base.remove(QStringLiteral("GST_REGISTRY"));
    base.remove(QStringLiteral("QML_DISABLE_DISK_CACHE"));
    QProcessEnvironment programEnv = base;
    programEnv.insert(QStringLiteral("SELVANO_STARTUP_PROBE"), QStringLiteral("1"));
    const QString workDir = home.filePath(QStringLiteral("work"));

    std::printf("Start-up to the first frame of the first window: %s against a minimal Qt Quick program\n",
                qPrintable(QFileInfo(program).fileName()));
    std::printf("%d runs of each, taking turns; median [fastest - slowest]; load average before: %s\n\n", runs,
                qPrintable(loadAverage()));

    // The first start fills the caches (and GStreamer's registry) for the warm runs.
    timeToFirstFrame(program, programEnv, workDir);
    timeToFirstFrame(minimal, base, workDir);

    struct Case {
        const char *name;
        bool clean;
        double target;
    };
    const Case cases[] = {{"warm", false, 1.5}, {"clean", true, 2.0}};
    std::printf("%-6s %26s %26s %7s %8s %5s\n", "case", "program ms", "minimal Qt Quick ms", "ratio", "target",
                "met");
    bool allMet = true;
    for (const Case &c : cases) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < runs; ++run) {
            if (c.clean)
                emptyFolder(cache, rebuildRegistry ? QString() : QStringLiteral("gstreamer-1.0"));
            ours.push_back(timeToFirstFrame(program, programEnv, workDir));
            if (c.clean)
                emptyFolder(cache, rebuildRegistry ? QString() : QStringLiteral("gstreamer-1.0"));
            theirs.push_back(timeToFirstFrame(minimal, base, workDir));
        }
        const Figure a = summarise(ours), b = summarise(theirs);
        const double ratio = a.median > 0 && b.median > 0 ? a.median / b.median : -1;
        const bool met = ratio > 0 && ratio <= c.target;
        allMet = allMet && met;
        std::printf("%-6s %8.0f [%6.0f - %6.0f] %8.0f [%6.0f - %6.0f] %6.2fx %6s%.1fx %5s\n", c.name, a.median, a.low,
                    a.high, b.median, b.low, b.high, ratio, "<= ", c.target, met ? "yes" : "NO");
        if (a.failed + b.failed > 0)
            std::printf("       %d runs of the program and %d of the minimal program showed no window\n", a.failed,
                        b.failed);
    }
    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    return allMet ? 0 : 1;
}
