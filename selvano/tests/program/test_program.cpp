// The real program under the test script's X server, with a data directory of its own.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
};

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
