// The real program under the test script's X server, with a data directory of its own.
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "namedpipe.h"

namespace {

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (the test script runs ctest under xvfb-run)";
        ASSERT_TRUE(m_home.isValid());
        for (const char *sub : {"data", "config", "work", "run"})
            ASSERT_TRUE(QDir(m_home.path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(m_home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("SELVANO_MAIN_QML");
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_home.filePath("work"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setProgram(QStringLiteral(SELVANO_EXECUTABLE));
    }

    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void setMainQml(const QByteArray &source)
    {
        const QString path = m_home.filePath("work/root.qml");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(source);
        f.close();
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert("SELVANO_MAIN_QML", path);
        m_process.setProcessEnvironment(env);
    }

    // Reads the program's output until it holds needle or the time is up.
    bool waitForOutput(const QByteArray &needle, int ms = 60000)
    {
        QDeadlineTimer deadline(ms);
        while (!m_output.contains(needle) && !deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        return m_output.contains(needle);
    }

    bool waitForEnd(int ms = 60000)
    {
        const bool ended = m_process.waitForFinished(ms);
        m_output += m_process.readAll();
        return ended;
    }

    QByteArray logFile() const
    {
        QFile f(m_home.filePath("data/selvano/logs.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Another process of the program, set up as m_process is (same home, same data folder).
    void setUpLike(QProcess &other) const
    {
        other.setProcessEnvironment(m_process.processEnvironment());
        other.setWorkingDirectory(m_process.workingDirectory());
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.setProgram(m_process.program());
    }

    // Reads a process's output into *output until one of the needles shows or the process ends or
    // the time is up; the needle seen, or an empty one.
    static QByteArray waitForOneOf(QProcess &process, QByteArray *output, const QList<QByteArray> &needles,
                                   int ms = 60000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            for (const QByteArray &needle : needles)
                if (output->contains(needle))
                    return needle;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return QByteArray();
            process.waitForReadyRead(100);
            *output += process.readAll();
        }
    }

    // The whole screen, as the operator sees it, into the build folder's screenshots/.
    static void saveScreen(const QString &name)
    {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QScreen *screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->grabWindow(0).save(QStringLiteral(SCREENSHOT_DIR "/") + name)) << qPrintable(name);
    }

    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
};

// The line the program prints once the window saying why it does not start is on screen.
const QByteArray kRefusalShown = "selvano: the window saying why is shown";
const QByteArray kMainWindowMade = "Debug: objectCreated(obj: ApplicationWindow";

// Whether the lines of output hold the wanted lines in this order (other lines may come between).
::testing::AssertionResult inOrder(const QByteArray &output, const QList<QByteArray> &wanted)
{
    const QList<QByteArray> lines = output.split('\n');
    int next = 0;
    for (const QByteArray &line : lines)
        if (next < wanted.size() && line.startsWith(wanted[next]))
            ++next;
    if (next == wanted.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing \"" << wanted[next].constData() << "\" in:\n"
                                         << output.constData();
}

} // namespace

TEST_F(Program, StartsReachesTheEventLoopAndQuitsOnTermination)
{
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(30000));
    ASSERT_TRUE(waitForOutput("Debug: objectCreated(obj: ApplicationWindow")) << m_output.constData();

    m_process.terminate();
    ASSERT_TRUE(waitForEnd()) << m_output.constData();
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0) << m_output.constData();

    QList<QByteArray> startup = {"RELEASE_BUILD", "gst initialized", "Created app", "Start initializing singletons"};
    for (const char *cls : {"Utils", "I18n", "AppState", "AppSettings", "LiveViewController", "RepoObjects",
                            "RepoConsumers", "EventServer", "ProducersManager", "RecordingsManager",
                            "PosResultTableModel", "LocalDatabase", "LivePosManager", "LayoutsManager",
                            "OpenDoorRequestList", "DoorsList"})
        startup << QByteArray("\"Class ") + cls + " initialized\"";
    startup << "initialized singletons" << "Info: Starting application" << "Debug: Connecting objectCreated"
            << "Debug: objectCreated(obj: ApplicationWindow" << "Info: Termination requested";
    EXPECT_TRUE(inOrder(m_output, startup));

    const QByteArray log = logFile();
    EXPECT_TRUE(log.startsWith("Info: Starting application\n")) << log.constData();
    EXPECT_TRUE(log.contains("\nDebug: objectCreated(obj: ApplicationWindow")) << log.constData();
    EXPECT_TRUE(log.contains("\nInfo: Termination requested\n")) << log.constData();
    EXPECT_FALSE(log.contains("initialized")) << log.constData();
    EXPECT_TRUE(QDir(m_home.filePath("work")).entryList({"crash-*"}).isEmpty());
}

// Without OpenGL (the software scene graph) the start-up says so and goes on to load the doors.
TEST_F(Program, SoftwareRenderingLogsThatThereIsNoOpenGlAndGoesOn)
{
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert("QT_QUICK_BACKEND", "software");
    m_process.setProcessEnvironment(env);
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(30000));
    ASSERT_TRUE(waitForOutput("Info: OpenGL info: none")) << m_output.constData();

    m_process.terminate();
    ASSERT_TRUE(waitForEnd()) << m_output.constData();
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0) << m_output.constData();
    EXPECT_FALSE(m_output.contains("vendor")) << m_output.constData();
}

// The language chosen in an earlier run is in force before the login window shows; an index that
// names no language falls back to English.
TEST_F(Program, StoredLanguageIsLoadedBeforeTheLoginWindowShows)
{
    const struct {
        const char *stored;
        const char *loaded;
    } rows[] = {{"1", "pt_BR"}, {"7", "en_US"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        ASSERT_TRUE(QDir(m_home.filePath("data")).mkpath("selvano"));
        QFile settings(m_home.filePath("data/selvano/settings.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QByteArray("[application]\nlanguage=") + row.stored + "\n");
        settings.close();

        m_output.clear();
        m_process.start();
        ASSERT_TRUE(m_process.waitForStarted(30000));
        ASSERT_TRUE(waitForOutput("Debug: WinLogin::show")) << m_output.constData();
        m_process.terminate();
        ASSERT_TRUE(waitForEnd()) << m_output.constData();
        const int shown = m_output.indexOf("Debug: WinLogin::show");
        const int loaded = m_output.lastIndexOf(QByteArray("Debug: Changing language to: ") + row.loaded, shown);
        EXPECT_GE(loaded, 0) << m_output.constData();
        // Nothing switches the language again after the window shows, and no script error came first.
        EXPECT_EQ(m_output.indexOf("Changing language to:", shown), -1) << m_output.constData();
        EXPECT_FALSE(m_output.contains("WinLogin.qml")) << m_output.constData();
    }
}

TEST_F(Program, QuitFromQmlEndsTheProcessWithZero)
{
    setMainQml("import QtQuick 2.13\n"
               "import QtQuick.Window 2.13\n"
               "Window { visible: true; Component.onCompleted: Qt.callLater(Qt.quit)\n"
               "         Component.onDestruction: console.log('destruction handler ran') }\n");
    m_process.start();
    ASSERT_TRUE(waitForEnd()) << m_output.constData();
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0) << m_output.constData();
    // Nothing is torn down after the loop: no QML destruction handler runs.
    EXPECT_TRUE(m_output.contains("Info: Starting application")) << m_output.constData();
    EXPECT_FALSE(m_output.contains("destruction handler ran")) << m_output.constData();
}

TEST_F(Program, BrokenMainQmlExitsWithMinusOne)
{
    setMainQml("import QtQuick 2.13\nItem {\n");
    m_process.start();
    ASSERT_TRUE(waitForEnd()) << m_output.constData();
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 255) << m_output.constData(); // -1 as an exit status
    EXPECT_TRUE(inOrder(m_output, {"Info: Starting application", "Debug: objectCreated(obj: QObject(0x0)"}));
    EXPECT_TRUE(m_output.contains("( window != nullptr )")) << m_output.constData();
}

// A root QML file that makes something other than a window would leave a process with nothing on
// screen and no way to quit it: the program ends with -1 and says why.
TEST_F(Program, MainQmlThatMakesNoWindowExitsWithMinusOne)
{
    const struct {
        const char *source;
        const char *made;
    } cases[] = {
        {"import QtQuick 2.13\nItem { width: 100; height: 100 }\n", "made a QQuickItem, not a window"},
        {"import QtQml 2.13\nQtObject { }\n", "made a QObject, not a window"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        m_output.clear();
        setMainQml(c.source);
        m_process.start();
        ASSERT_TRUE(waitForEnd()) << m_output.constData();
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_process.exitCode(), 255) << m_output.constData();
        EXPECT_TRUE(m_output.contains(QByteArray("Critical: The main QML file ") + m_home.filePath("work/root.qml").toUtf8()))
            << m_output.constData();
        EXPECT_TRUE(m_output.contains(c.made)) << m_output.constData();
    }
}

// Stores the program cannot use: the window still comes up within a few seconds, the log (or, when
// the log cannot be written, the console) says so once, and the store is left byte for byte as it
// was. The read-only cases run the program as an ordinary user when the tests run as root, since
// root writes anything.
TEST_F(Program, UnusableStoreIsToldOnceAndLeftAsItWas)
{
    const QString folder = m_home.filePath("data/selvano");
    const QString store = folder + "/objects.data";
    const bool root = ::geteuid() == 0;
    if (root && QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs setpriv to run the program as an ordinary user";

    enum Kind { Damaged, Locked, ReadOnlyFile, ReadOnlyFolder };
    const struct {
        const char *name;
        Kind kind;
        const char *told;
    } cases[] = {
        {"damaged", Damaged, " is damaged ("},
        {"locked", Locked, " is locked by another program ("},
        {"read-only file", ReadOnlyFile, " is read-only (the file is read-only)"},
        {"read-only data folder", ReadOnlyFolder, " is read-only (its folder "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_output.clear();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        QByteArray bytes;
        if (c.kind == Damaged) {
            bytes = QByteArray("SQLite format 3").append('\0').append(QByteArray(4000, '\x5a'));
            QFile f(store);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        } else {
            QProcess make;
            make.start("sqlite3", {"-batch", store, "CREATE TABLE gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT);"
                                                    "INSERT INTO gateways(serial) VALUES ('GW1');"});
            ASSERT_TRUE(make.waitForFinished(30000));
            QFile f(store);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }

        QProcess holder;
        if (c.kind == Locked) {
            holder.start("sqlite3", {"-batch", store});
            ASSERT_TRUE(holder.waitForStarted(10000));
            holder.write("BEGIN EXCLUSIVE;\nSELECT 'holding';\n");
            QByteArray said;
            while (!said.contains("holding") && holder.waitForReadyRead(10000))
                said += holder.readAllStandardOutput();
            ASSERT_TRUE(said.contains("holding"));
        }

        const bool asUser = root && (c.kind == ReadOnlyFile || c.kind == ReadOnlyFolder);
        QProcessEnvironment env = m_process.processEnvironment();
        if (asUser) {
            // The X server's key file is root's alone: the user gets a copy.
            const QString xauthority = qEnvironmentVariable("XAUTHORITY");
            if (!xauthority.isEmpty()) {
                const QString copy = m_home.filePath("Xauthority");
                QFile::remove(copy);
                ASSERT_TRUE(QFile::copy(xauthority, copy));
                env.insert("XAUTHORITY", copy);
            }
            QDirIterator it(m_home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            ASSERT_EQ(::chown(QFile::encodeName(m_home.path()).constData(), 65534, 65534), 0);
            while (it.hasNext())
                ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
            ::chmod(QFile::encodeName(m_home.path()).constData(), 0755);
            m_process.setProgram("setpriv");
            m_process.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", "--", SELVANO_EXECUTABLE});
        } else {
            m_process.setProgram(QStringLiteral(SELVANO_EXECUTABLE));
            m_process.setArguments({});
        }
        m_process.setProcessEnvironment(env);
        if (c.kind == ReadOnlyFile)
            ::chmod(QFile::encodeName(store).constData(), 0444);
        if (c.kind == ReadOnlyFolder)
            ::chmod(QFile::encodeName(folder).constData(), 0555);

        QElapsedTimer clock;
        clock.start();
        m_process.start();
        ASSERT_TRUE(m_process.waitForStarted(30000));
        ASSERT_TRUE(waitForOutput("Debug: objectCreated(obj: ApplicationWindow")) << m_output.constData();
        const qint64 startUp = clock.elapsed();
        m_process.terminate();
        ASSERT_TRUE(waitForEnd()) << m_output.constData();
        if (c.kind == Locked) {
            holder.closeWriteChannel();
            EXPECT_TRUE(holder.waitForFinished(10000));
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);

        EXPECT_EQ(m_process.exitCode(), 0) << m_output.constData();
        EXPECT_LT(startUp, 15000) << "start-up is not held by the store";
        const QByteArray toldLine = "Warning: Local store " + store.toUtf8() + c.told;
        if (c.kind == ReadOnlyFolder) {
            // The log file cannot be made either: the console says so once, and tells the store.
            EXPECT_FALSE(QFile::exists(folder + "/logs.txt"));
            EXPECT_EQ(m_output.count("cannot be written"), 1) << m_output.constData();
            EXPECT_EQ(m_output.count(toldLine), 1) << m_output.constData();
        } else {
            const QByteArray log = logFile();
            EXPECT_TRUE(log.startsWith("Info: Starting application\n" + toldLine)) << log.constData();
            EXPECT_EQ(log.count("Local store "), 1) << log.constData();
        }
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes) << "the store is left byte for byte as it was";
        EXPECT_FALSE(QFile::exists(store + "-journal"));
    }
}

// Two programs on one data folder would each save over the other's choices and write one log
// between them. The second says so in words (on the console and in a window, in the operator's
// language) and ends, before it reads or writes anything there; once the first is gone, even
// killed without cleaning up, the next one starts as usual.
TEST_F(Program, ASecondProgramOnTheDataFolderSaysSoAndTouchesNothing)
{
    const QString folder = m_home.filePath("data/selvano");
    // The operator works in Portuguese.
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile settings(folder + "/settings.ini");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[application]\nlanguage=1\n");
    }
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(30000));
    ASSERT_TRUE(waitForOutput(kMainWindowMade)) << m_output.constData();
    ASSERT_EQ(logFile().count("Info: Starting application\n"), 1);
    const QByteArray pid = QByteArray::number(m_process.processId());

    QProcess second;
    setUpLike(second);
    QByteArray said;
    second.start();
    ASSERT_TRUE(second.waitForStarted(30000));
    EXPECT_EQ(waitForOneOf(second, &said, {kRefusalShown, kMainWindowMade}), kRefusalShown) << said.constData();
    EXPECT_TRUE(
        said.contains("selvano: O Selvano j\xc3\xa1 est\xc3\xa1 em execu\xc3\xa7\xc3\xa3o com a pasta de dados " +
                      folder.toUtf8() + " (processo " + pid + " em "))
        << said.constData();
    EXPECT_FALSE(said.contains("Starting application")) << said.constData();
    saveScreen(QStringLiteral("second-program-refused.png"));
    // The window stays until the operator closes it; SIGTERM ends it as it ends the program.
    EXPECT_EQ(second.state(), QProcess::Running);
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(30000));
    said += second.readAll();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 3) << said.constData();
    // Nothing of the second reached the first's log.
    EXPECT_EQ(logFile().count("Info: Starting application\n"), 1) << logFile().constData();
    EXPECT_EQ(m_process.state(), QProcess::Running) << "the first goes on";

    // Killed, the first leaves its lock file behind, naming a process that is gone.
    m_process.kill();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(QFile::exists(folder + "/selvano.lock"));
    m_output.clear();
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(30000));
    ASSERT_TRUE(waitForOutput(kMainWindowMade)) << m_output.constData();
    EXPECT_FALSE(m_output.contains("selvano: O Selvano")) << m_output.constData();
    m_process.terminate();
    ASSERT_TRUE(waitForEnd()) << m_output.constData();
    EXPECT_EQ(m_process.exitCode(), 0) << m_output.constData();
    EXPECT_EQ(logFile().count("Info: Starting application\n"), 2);
}

// A settings file Qt reads by name that is a named pipe would hold the start in open() for ever:
// the program says which file is in the way and ends, without waiting on it and without writing
// anything.
TEST_F(Program, ASettingsFileThatIsNoRegularFileIsToldInsteadOfWaitedOn)
{
    const QString files[] = {m_home.filePath("data/selvano/settings.ini"),
                             m_home.filePath("config/Unknown Organization/selvano.conf")};
    for (const QString &path : files) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        NamedPipe pipe(path, NamedPipe::Reader, 20000);
        ASSERT_TRUE(pipe.made());
        m_output.clear();
        m_process.start();
        ASSERT_TRUE(m_process.waitForStarted(30000));
        EXPECT_EQ(waitForOneOf(m_process, &m_output, {kRefusalShown, kMainWindowMade}), kRefusalShown)
            << m_output.constData();
        EXPECT_FALSE(pipe.released()) << "the start waited on the pipe";
        EXPECT_TRUE(m_output.contains("selvano: Selvano cannot start: " + path.toUtf8() +
                                      " is not a regular file. Remove it or put a regular file in its place"))
            << m_output.constData();
        m_process.terminate();
        ASSERT_TRUE(waitForEnd()) << m_output.constData();
        EXPECT_EQ(m_process.exitCode(), 3) << m_output.constData();
        EXPECT_FALSE(QFile::exists(m_home.filePath("data/selvano/logs.txt")));
        EXPECT_FALSE(QFile::exists(m_home.filePath("data/selvano/objects.data")));
        QFile::remove(path);
    }
}
