// The operator's whole day, end to end: the demo site (every peer on loopback) and the program
// with an operator inside (endtoend_driver.cpp), started as the run script starts it: the demo
// site's address and user on the command line, the password on an inherited pipe. The program runs
// twice (a first day, then a start again over the same data directory); each run ends by choosing
// Quit, which must end the process within seconds with status 0, leave no crash dump and leave
// nothing of its own running (players, encoders) nor the files of an export still under way; then
// the demo site ends when told to. Screenshots of every step go to the build folder's screenshots/
// (endtoend-*.png).
//
// Closing the login window before signing in, or the main window with an export at work, through
// the window manager as the title bar's close button does, must end the program just as Quit does.
#include "childprocesses.h"
#include "filecontents.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kStartMs = 180000;  // the demo site's first start makes its recorded video
constexpr int kRunMs = 240000;    // one run of the program with its operator
// From Quit (or a close request) to the end of the process: seconds, below the 5 s after which the
// program would end itself untidied, so that a wait for a peer's or a child's time-out shows; a
// loaded machine takes a second or two more than an idle one (the time taken is printed).
constexpr int kEndMs = 4000;

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the process of that id, started at that time (field 22 of its stat), still runs. Its
// zombie (an orphan of the program whose end we reap) does not count.
bool stillRuns(int pid, quint64 startTime)
{
    if (pid <= 0)
        return false;
    ::waitpid(pid, nullptr, WNOHANG);
    const QList<QByteArray> fields = processStatFields(pid);
    return fields.size() > 19 && fields.at(0) != "Z" && fields.at(19).toULongLong() == startTime;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// Asks the window manager to close the window as its title bar's close button does (it then sends
// the window WM_DELETE_WINDOW); fails when no window manager of the display takes such requests.
void closeThroughWindowManager(xcb_window_t window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection)) << "no X server";
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t closeWindow = atom(connection, "_NET_CLOSE_WINDOW");
    bool supported = false;
    bool sent = false;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    if (reply) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            supported = supported || atoms[i] == closeWindow;
        free(reply);
    }
    if (supported) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = closeWindow;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;  // asked for by the user, through a pager or a title bar
        // Checked: its answer comes once the server has delivered it. Sent just before the
        // connection went, it was now and then never delivered.
        xcb_generic_error_t *error = xcb_request_check(
            connection,
            xcb_send_event_checked(connection, 0, root,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char *>(&event)));
        sent = error == nullptr;
        free(error);
    }
    xcb_disconnect(connection);
    ASSERT_TRUE(supported) << "no window manager closes windows on request (run under scripts/with-wm.sh)";
    ASSERT_TRUE(sent) << "the X server refused the close request";
}

// The program gets the password on descriptor 3 of its own, as the run script gives it.
class ProgramProcess : public QProcess
{
public:
    int passwordFd = -1;

protected:
    void setupChildProcess() override
    {
        if (passwordFd >= 0) {
            ::dup2(passwordFd, 3);
            ::fcntl(3, F_SETFD, 0);
        }
    }
};

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (the test script runs ctest under xvfb-run)";
        // Whatever the program leaves running when it ends comes to us.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(m_home.isValid());
        for (const char *sub : {"data", "config", "work", "run", "cache"})
            ASSERT_TRUE(QDir(m_home.path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(m_home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The preview player shows and plays nothing anywhere.
        ASSERT_TRUE(QDir(m_home.path()).mkpath("config/mpv"));
        QFile mpvConf(m_home.filePath("config/mpv/mpv.conf"));
        ASSERT_TRUE(mpvConf.open(QIODevice::WriteOnly));
        mpvConf.write("vo=null\nao=null\n");
        mpvConf.close();
        // The program reads its layouts from its working folder, as the run script sets it up.
        ASSERT_TRUE(QFile::copy(QStringLiteral(SAMPLE_LAYOUTS), m_home.filePath("work/layouts.txt")));

        // The demo site's commands come through a pipe of ours that stays open for writers.
        m_control = m_home.filePath("demo-control");
        ASSERT_EQ(mkfifo(qPrintable(m_control), 0600), 0);
        m_controlFd = ::open(qPrintable(m_control), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_controlFd, 0);
        m_demo.setProgram(QStringLiteral(DEMO_SITE_EXECUTABLE));
        m_demo.setArguments({QStringLiteral("--cache"), QStringLiteral(DEMO_CACHE_DIR)});
        m_demo.setStandardInputFile(m_control);
        m_demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_demo.start();
        ASSERT_TRUE(m_demo.waitForStarted(10000));
        QByteArray line;
        QDeadlineTimer deadline(kStartMs);
        while (!line.contains('\n') && !deadline.hasExpired() && m_demo.state() == QProcess::Running) {
            m_demo.waitForReadyRead(200);
            line += m_demo.readAllStandardOutput();
        }
        ASSERT_TRUE(line.startsWith("demo-site ready ")) << line.constData();
        for (const QByteArray &field : line.trimmed().split(' ')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                m_ready.insert(QString::fromLatin1(field.left(eq)), QString::fromUtf8(field.mid(eq + 1)));
        }
        ASSERT_FALSE(m_ready.value("es").isEmpty());
        ASSERT_FALSE(m_ready.value("password").isEmpty());
    }

    void TearDown() override
    {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(10000);
        }
        // What a failed run left running (an encoder of a program that did not end) came to us.
        for (int pid : childProcesses())
            if (pid != int(m_demo.processId())) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        if (m_demo.state() != QProcess::NotRunning) {
            m_demo.terminate();
            if (!m_demo.waitForFinished(10000)) {
                m_demo.kill();
                m_demo.waitForFinished(10000);
            }
        }
        if (m_controlFd >= 0)
            ::close(m_controlFd);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // One run of the program with its operator; checks how it ended.
    void run(const char *phase)
    {
        SCOPED_TRACE(phase);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        const QByteArray password = m_ready.value("password").toUtf8() + '\n';
        ASSERT_EQ(::write(pipeFds[1], password.constData(), size_t(password.size())), password.size());
        ::close(pipeFds[1]);

        m_program = std::make_unique<ProgramProcess>();
        m_program->passwordFd = pipeFds[0];
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvano-test-bus");
        env.remove("SELVANO_MAIN_QML");
        env.insert("E2E_PHASE", QString::fromLatin1(phase));
        env.insert("E2E_DEMO_CONTROL", m_control);
        const QString es = m_ready.value("es");
        env.insert("E2E_ES_PORT", es.section(':', 1));
        m_program->setProcessEnvironment(env);
        m_program->setWorkingDirectory(m_home.filePath("work"));
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_program->setProgram(QStringLiteral(DRIVER_EXECUTABLE));
        m_program->setArguments({"--host", es.section(':', 0, 0), "--port", es.section(':', 1), "--user",
                                 m_ready.value("user"), "--door-service", m_ready.value("doors"), "--password-fd", "3"});
        m_program->start();
        ASSERT_TRUE(m_program->waitForStarted(30000));
        ::close(pipeFds[0]);

        QByteArray output;
        QDeadlineTimer deadline(kRunMs);
        qint64 closedAt = -1;
        while (m_program->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            m_program->waitForReadyRead(100);
            output += m_program->readAll();
            // The window the driver asks to have closed is closed as the operator does it; the
            // program then has a few times the time Quit takes to end.
            const int close = output.indexOf("E2E-CLOSE ");
            if (closedAt < 0 && close >= 0 && output.indexOf('\n', close) > 0) {
                const QByteArray id = output.mid(close + 10, output.indexOf('\n', close) - close - 10);
                ASSERT_NO_FATAL_FAILURE(closeThroughWindowManager(xcb_window_t(id.toULongLong())));
                closedAt = monotonicMs();
                deadline.setRemainingTime(5 * kEndMs);
            }
        }
        const qint64 endedAt = monotonicMs();
        output += m_program->readAll();
        ASSERT_EQ(m_program->state(), QProcess::NotRunning)
            << "the program did not end" << (closedAt >= 0 ? " once its window was closed" : "") << ":\n"
            << output.constData();

        // Every step shown as it should be, and the password nowhere in the output or the log.
        const QByteArray password1 = m_ready.value("password").toUtf8();
        EXPECT_TRUE(output.contains("E2E-RESULT 0")) << output.constData();
        EXPECT_FALSE(output.contains(password1));
        QFile log(m_home.filePath("data/selvano_endtoend_driver/logs.txt"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << qPrintable(log.fileName());
        EXPECT_FALSE(log.readAll().contains(password1));

        // Quit (or closing the window) ended it at once and cleanly.
        const int at = output.indexOf("E2E-QUIT ");
        ASSERT_TRUE(at >= 0 || closedAt >= 0) << output.constData();
        const qint64 quitAt = at >= 0 ? output.mid(at + 9, output.indexOf('\n', at) - at - 9).toLongLong() : closedAt;
        EXPECT_LT(endedAt - quitAt, kEndMs) << "quitting took " << endedAt - quitAt << " ms";
        std::printf("%s: quitting took %lld ms\n", phase, static_cast<long long>(endedAt - quitAt));
        EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program->exitCode(), 0);
        EXPECT_TRUE(QDir(m_home.filePath("work")).entryList({"crash-*"}).isEmpty());
        QStringList left;
        for (int pid : childProcesses())
            if (pid != int(m_demo.processId()))
                left << QStringLiteral("%1 %2").arg(pid).arg(processName(pid));
        EXPECT_TRUE(left.isEmpty()) << "left running: " << qPrintable(left.join(", "));

        // What the operator had at work when choosing Quit is gone: the export's half-written file
        // and its folder, the player and the encoder (by process id and start time).
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(' ');
            if (fields.value(0) != "E2E-GONE")
                continue;
            if (fields.value(1) == "file") {
                const QString path = QString::fromLocal8Bit(line.trimmed().mid(int(strlen("E2E-GONE file "))));
                EXPECT_FALSE(QFileInfo::exists(path)) << "left behind: " << qPrintable(path);
            } else if (fields.value(1) == "process") {
                const int pid = fields.value(2).toInt();
                EXPECT_FALSE(stillRuns(pid, fields.value(3).toULongLong()))
                    << "left running: " << pid << ' ' << fields.value(4).constData();
            }
        }
    }

    QTemporaryDir m_home;
    QString m_control;                       // the demo site's command pipe
    int m_controlFd = -1;                    // our end, which keeps the pipe open between writers
    QProcess m_demo;                         // the demo site
    QHash<QString, QString> m_ready;         // its ready line's fields (es, doors, user, password)
    std::unique_ptr<ProgramProcess> m_program;  // the program of the current run
};

}  // namespace

// Closing the login window before signing in, or the main window while an export writes over an
// earlier export's file (the gateway slow to send the video), through the window manager: the
// program ends as after Quit (status 0, within the same time, nothing of it left running, the
// export's files gone) and the earlier file is as it was, with nothing beside it.
TEST_F(EndToEnd, ClosingTheLoginOrTheMainWindowEndsTheProgramAsQuitDoes)
{
    const QString work = m_home.filePath("work");
    const QString earlier = m_home.filePath("work/earlier-export.mp4");
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("an earlier export\n").repeated(4096));
    }
    const QString before = checksum(earlier);
    const QStringList workEntries = entriesOf(work);
    for (const char *phase : {"close-login", "close-main"}) {
        ASSERT_NO_FATAL_FAILURE(run(phase));
        EXPECT_EQ(checksum(earlier), before) << phase;
        // The data folder is elsewhere: the working folder holds what it held.
        EXPECT_EQ(entriesOf(work), workEntries) << phase;
    }
}

TEST_F(EndToEnd, TheOperatorsDayAgainstTheDemoSite)
{
    ASSERT_NO_FATAL_FAILURE(run("first"));
    ASSERT_NO_FATAL_FAILURE(run("again"));
    ASSERT_EQ(m_demo.state(), QProcess::Running) << "the demo site served both runs";

    // The demo site ends when told to, at once, and leaves nothing running: within seconds (a hang,
    // or a wait for a peer's time-out, takes longer), with room for a loaded machine.
    const qint64 quitAt = monotonicMs();
    ASSERT_EQ(::write(m_controlFd, "quit\n", 5), 5);
    EXPECT_TRUE(m_demo.waitForFinished(10000));
    std::printf("the demo site took %lld ms to end\n", static_cast<long long>(monotonicMs() - quitAt));
    EXPECT_LT(monotonicMs() - quitAt, 5000);
    EXPECT_EQ(m_demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_demo.exitCode(), 0);
    QStringList left;
    for (int pid : childProcesses())
        left << QStringLiteral("%1 %2").arg(pid).arg(processName(pid));
    EXPECT_TRUE(left.isEmpty()) << "left running: " << qPrintable(left.join(", "));
}
