// Recordings benchmark: what one day of 1440 chunks costs the GUI thread.
//
// 1. One stream: a "/day" answer of 1440 chunks received and read into the index (the request
//    round trip's GUI-thread share), the minute grid's states updated from it, and the grid painted.
// 2. A refresh of every followed stream with 16, 36 and 81 streams, each shown by its own minute
//    grid in a window: the GUI thread's busy time from the refresh until every answer is read and
//    the window has shown the result, the grids painted, and how the figures grow with the streams.
//    Twice: gateways answering the same day again (nothing changed), and each answer differing from
//    the one before in one minute (a day being recorded).
//
// Usage (under an X server; see bench/README.md):
//   recordings_bench [--refreshes N] [--streams 16,36,81]
#include "benchsupport.h"
#include "core/appsettings.h"
#include "core/utils.h"
#include "fakegateway.h"
#include "gateway/recordingsmanager.h"
#include "gateway/timetable.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxy>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace bench;

namespace {

const QDate kDay(2021, 10, 15);

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Time the GUI thread spends out of its wait for events: handling events, timers, replies, and
// waiting for the scene graph while the render thread takes the changed items.
class BusyMeter : public QObject
{
public:
    BusyMeter()
    {
        QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
        connect(d, &QAbstractEventDispatcher::awake, this, [this] {
            if (!m_awake) {
                m_awake = true;
                m_clock.start();
            }
        });
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (m_awake) {
                m_awake = false;
                m_busyNs += m_clock.nsecsElapsed();
            }
        });
    }
    // Starts a measure from now; the caller is running, so it counts as awake.
    void reset()
    {
        m_busyNs = 0;
        m_awake = true;
        m_clock.start();
    }
    double busyMs() const { return double(m_busyNs + (m_awake ? m_clock.nsecsElapsed() : 0)) / 1e6; }

private:
    QElapsedTimer m_clock;  // since the thread woke up
    qint64 m_busyNs = 0;    // awake time summed since reset
    bool m_awake = true;    // between awake and aboutToBlock
};

// A minute grid that counts its paints (they run on the render thread).
class CountingTimeTable : public TimeTable
{
public:
    static std::atomic<int> paints;
    void paint(QPainter *painter) override
    {
        ++paints;
        TimeTable::paint(painter);
    }
};
std::atomic<int> CountingTimeTable::paints{0};

// Runs the event loop until done() holds or ms have passed; returns done().
template <typename F>
bool runUntil(F done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::shared_ptr<Object> makeObject(const QString &id, const QString &parent, Object::ObjectTypes type,
                                   const QString &serial, const QHash<QString, QString> &settings)
{
    auto obj = std::make_shared<Object>();
    obj->setId(id);
    obj->setIdParent(parent);
    obj->setType(type);
    obj->setSerial(serial);
    obj->setSettings(settings);
    QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
    return obj;
}

QString streamId(int i)
{
    return QString::number(1000 + i);
}

// The gateway "10" with n streams, in the repository.
void fillRepository(const fakes::FakeGateway &gateway, int n)
{
    QList<std::shared_ptr<Object>> objects;
    objects << makeObject("10", QString(), Object::TypeGateway, "GW",
                          {{"host", gateway.host()}, {"port", QString::number(gateway.port())}});
    for (int i = 0; i < n; ++i)
        objects << makeObject(streamId(i), "10", Object::TypeStream, QStringLiteral("S%1").arg(i),
                              {{"url", QStringLiteral("ref://S%1").arg(i)}});
    RepoObjects::instance()->clear();
    RepoObjects::instance()->addObjects(objects);
}

// Follows the streams and asks for their day once; false if the answers do not come.
bool followAll(int n)
{
    RecordingsManager *manager = RecordingsManager::instance();
    int stats = 0;
    int days = 0;
    QObject context;
    QObject::connect(manager, &RecordingsManager::statsReceived, &context, [&] { ++stats; });
    QObject::connect(manager, &RecordingsManager::recordingsReceived, &context, [&] { ++days; });
    for (int i = 0; i < n; ++i)
        manager->startFetchingRecordingsForStream(streamId(i));
    if (!runUntil([&] { return stats >= n; }, 30000))
        return false;
    for (int i = 0; i < n; ++i) {
        manager->setRecordingsDate(streamId(i), "2021", "10", "15");
        manager->fetchRecordings(streamId(i));
    }
    return runUntil([&] { return days >= n; }, 30000);
}

void unfollowAll(int n)
{
    for (int i = 0; i < n; ++i)
        RecordingsManager::instance()->stopFetchingRecordingsForStream(streamId(i));
}

}  // namespace

int main(int argc, char **argv)
{
    // The plain event dispatcher reports each wait for events (aboutToBlock / awake).
    qputenv("QT_NO_GLIB", "1");
    QGuiApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    const QStringList args = app.arguments();
    const int refreshes = intOption(args, "--refreshes", 7, 1);
    const QList<int> counts = listOption(args, "--streams", {16, 36, 81});
    // Quiet: the manager logs every request.
    quietMessages();

    Utils::create();
    AppSettings::create();
    RepoObjects::create();
    RecordingsManager::create();
    RecordingsManager *manager = RecordingsManager::instance();
    BusyMeter meter;

    // The day: a chunk in every minute, the last one still being recorded, point-of-sale text in
    // every seventh. The second form differs in one minute (the last chunk completed).
    QVector<fakes::RecordedChunk> chunks;
    for (int m = 0; m < 1440; ++m)
        chunks.append({m, m != 1439, m % 7 == 0});
    const QByteArray dayA = fakes::FakeGateway::dayJson(kDay, chunks);
    chunks.last().completed = true;
    const QByteArray dayB = fakes::FakeGateway::dayJson(kDay, chunks);
    // The gateways answer dayA for even generations and dayB for odd ones.
    std::atomic<int> generation{0};

    fakes::FakeGateway gateway;
    if (!gateway.start()) {
        std::fprintf(stderr, "the fake gateway does not start\n");
        return 1;
    }
    gateway.setResponse("/recordings", fakes::HttpResponse::json(R"({"2021":{"10":[15]}})"));
    gateway.setHandler("/day", [&](const fakes::HttpRequest &) {
        return fakes::HttpResponse::json(generation % 2 == 1 ? dayB : dayA);
    });

    std::printf("Recordings: one day of 1440 chunks (%d KiB of JSON)\n\n", int(dayA.size() / 1024));

    // --- 1. one stream -------------------------------------------------------------------------
    {
        fillRepository(gateway, 1);
        if (!followAll(1)) {
            std::fprintf(stderr, "no answer from the fake gateway\n");
            return 1;
        }
        int received = 0;
        QObject context;
        QObject::connect(manager, &RecordingsManager::recordingsReceived, &context, [&] { ++received; });
        std::vector<double> replyBusy, replyCpu, states, paintPlain, paintLabels;
        CountingTimeTable grid;
        grid.setObjectId(streamId(0));
        for (int r = 0; r < 21; ++r) {
            ++generation;  // every answer differs from the one before
            const int before = received;
            meter.reset();
            const double cpu0 = threadCpuMs();
            manager->fetchRecordings(streamId(0));
            runUntil([&] { return received > before; }, 10000);
            replyBusy.push_back(meter.busyMs());
            replyCpu.push_back(threadCpuMs() - cpu0);

            QElapsedTimer clock;
            clock.start();
            grid.updateStates();
            states.push_back(double(clock.nsecsElapsed()) / 1e6);

            for (bool labels : {false, true}) {
                grid.setShowTime(labels);
                grid.setSize(labels ? QSizeF(1000, 400) : QSizeF(600, 240));
                QImage image(grid.size().toSize(), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::black);
                QPainter painter(&image);
                clock.restart();
                grid.paint(&painter);
                (labels ? paintLabels : paintPlain).push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        }
        std::printf("One stream, median of 21 (ms of the GUI thread)\n");
        std::printf("  answer received and read into the index:  %7.2f busy  %7.2f CPU\n", median(replyBusy),
                    median(replyCpu));
        std::printf("  grid states updated from the index:       %7.2f\n", median(states));
        std::printf("  grid painted, 600x240 without labels:     %7.2f\n", median(paintPlain));
        std::printf("  grid painted, 1000x400 with labels:       %7.2f\n", median(paintLabels));
        grid.setObjectId(QString());
        unfollowAll(1);
    }

    // --- 2. refreshes with many streams ----------------------------------------------------------
    std::printf("\nRefresh of every followed stream, each shown by a 200x80 grid with labels in one window;\n"
                "median of %d refreshes: GUI-thread busy time (and CPU time) from the refresh until\n"
                "every answer is read and the window has shown it; grids painted per refresh\n",
                refreshes);
    std::printf("%8s %10s %10s %10s %12s %8s %10s\n", "streams", "answers", "busy ms", "CPU ms", "busy/stream",
                "painted", "wall ms");
    struct Row {
        int n;
        bool changed;
        double busy;
    };
    std::vector<Row> rows;
    for (int n : counts) {
        fillRepository(gateway, n);
        QQuickWindow window;
        const int columns = 9;
        const int rowsOfGrids = (n + columns - 1) / columns;
        window.resize(columns * 205, rowsOfGrids * 85);
        std::vector<std::unique_ptr<CountingTimeTable>> grids;
        for (int i = 0; i < n; ++i) {
            auto grid = std::make_unique<CountingTimeTable>();
            grid->setParentItem(window.contentItem());
            grid->setPosition(QPointF((i % columns) * 205, (i / columns) * 85));
            grid->setSize(QSizeF(200, 80));
            grid->setShowTime(true);
            grid->setObjectId(streamId(i));
            grids.push_back(std::move(grid));
        }
        window.show();
        int swapped = 0;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; }, Qt::DirectConnection);
        if (!followAll(n)) {
            std::fprintf(stderr, "no answers for %d streams\n", n);
            return 1;
        }
        for (auto &grid : grids)
            grid->updateStates();
        runEventLoopFor(300);

        int received = 0;
        QObject context;
        QObject::connect(manager, &RecordingsManager::recordingsReceived, &context, [&] { ++received; });
        for (bool changed : {false, true}) {
            std::vector<double> busy, cpu, wall, painted;
            for (int r = 0; r < refreshes; ++r) {
                runEventLoopFor(100);
                if (changed)
                    ++generation;
                const int before = received;
                const int paintsBefore = CountingTimeTable::paints;
                const int swapsBefore = swapped;
                QElapsedTimer clock;
                clock.start();
                meter.reset();
                const double cpu0 = threadCpuMs();
                manager->refreshAllDays();
                runUntil([&] { return received >= before + n; }, 30000);
                // What the answers changed reaches the screen with the next frame.
                const bool frame = runUntil([&] { return swapped > swapsBefore; }, 100);
                const double busyMs = meter.busyMs();
                const double cpuMs = threadCpuMs() - cpu0;
                const double wallMs = double(clock.nsecsElapsed()) / 1e6 - (frame ? 0.0 : 100.0);
                busy.push_back(busyMs);
                cpu.push_back(cpuMs);
                wall.push_back(wallMs);
                painted.push_back(CountingTimeTable::paints - paintsBefore);
            }
            std::printf("%8d %10s %10.1f %10.1f %12.2f %8.0f %10.1f\n", n, changed ? "changed" : "same",
                        median(busy), median(cpu), median(busy) / n, median(painted), median(wall));
            std::fflush(stdout);
            rows.push_back({n, changed, median(busy)});
        }
        grids.clear();
        unfollowAll(n);
    }

    std::printf("\nGrowth of the busy time from one stream count to the next, divided by the growth of the\n"
                "streams (1.00 is linear)\n");
    for (bool changed : {false, true}) {
        const Row *prev = nullptr;
        for (const Row &row : rows) {
            if (row.changed != changed)
                continue;
            if (prev != nullptr && prev->busy > 0)
                std::printf("  %-8s %2d -> %2d: %.2f\n", changed ? "changed" : "same", prev->n, row.n,
                            (row.busy / prev->busy) / (double(row.n) / prev->n));
            prev = &row;
        }
    }
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of the singletons
}
