// Entry of the program's test executables: a QGuiApplication exists for the whole run, as in the
// program, with a fresh data directory per process so that no test sees another's files.
#include <QGuiApplication>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer: Qt, GStreamer and the program's singletons are meant to live until the
// process ends, so what they hold then is no leak; the libraries' tests keep leak detection.
// Memory errors and undefined behaviour still end the test.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}
#endif

namespace {

// Ends the processes this one started (fake peers), which would otherwise outlive it and keep
// its output open.
void killChildren()
{
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            kill(entry.toInt(), SIGKILL);
    }
}

// Appends the decimal digits of n to text at length; returns the new length.
size_t appendNumber(char *text, size_t length, long n)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 23);
    while (count > 0)
        text[length++] = digits[--count];
    return length;
}

// A crash prints its signal, its thread and backtrace to the test's output (Qt's messages may be
// captured by the test and never shown), then every thread's stack by gdb, where installed: a crash
// seen once in a loaded run is then understood from its output alone. Only async-signal-safe calls.
void printCrash(int sig)
{
    char text[128] = "\nThe test crashed with signal ";
    size_t length = appendNumber(text, std::strlen(text), sig);
    const long tid = syscall(SYS_gettid);
    const char *inThread = tid == getpid() ? " in the main thread, LWP " : " in another thread, LWP ";
    std::memcpy(text + length, inThread, std::strlen(inThread));
    length = appendNumber(text, length + std::strlen(inThread), tid);
    text[length++] = '\n';
    if (write(STDERR_FILENO, text, length) < 0) {
        // nothing more can be said
    }
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // Read here: a death test's child is another process than the one that set the handler.
    char pidText[24];
    pidText[appendNumber(pidText, 0, getpid())] = '\0';
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-p", pidText, "-batch", "-nx", "-ex", "thread apply all bt 30",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void reportCrashes()
{
    // The first backtrace loads its library: not inside a signal handler.
    void *frames[1];
    backtrace(frames, 1);
    // gdb, started by the crash, may attach to this process even where ptrace is limited to
    // ancestors.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        signal(sig, printCrash);
}

// ctest ends a test that hangs without a word about where it was. Shortly before its time is up,
// print every thread's backtrace (by gdb, where installed) and end the test as failed. After
// reportCrashes(), which lets gdb attach.
void watchForHang(int seconds)
{
    const std::string pid = std::to_string(getpid());
    std::thread([seconds, pid] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fflush(stdout);
        std::fprintf(stderr, "\nThe test is still running after %d s; its threads' backtraces follow.\n", seconds);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            dup2(2, 1);
            execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt 20", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (child > 0)
            waitpid(child, nullptr, 0);
        killChildren();
        _exit(3);
    }).detach();
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A bound given by hand wins over the test's own.
    const QByteArray hangSecondsGiven = qgetenv("SELVANO_TEST_HANG_SECONDS");
#ifdef SELVANO_TEST_ENV
    // The test's own environment ("NAME=value|NAME=value"), as its CMake entry names it; not while
    // the build lists the tests, which may run without a display.
    for (const QString &entry : QString::fromUtf8(SELVANO_TEST_ENV).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const int eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0 && !::testing::GTEST_FLAG(list_tests))
            qputenv(entry.left(eq).toUtf8().constData(), entry.mid(eq + 1).toUtf8());
    }
#endif
    if (!hangSecondsGiven.isEmpty())
        qputenv("SELVANO_TEST_HANG_SECONDS", hangSecondsGiven);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    reportCrashes();
    if (const int seconds = qEnvironmentVariableIntValue("SELVANO_TEST_HANG_SECONDS"); seconds > 0)
        watchForHang(seconds);
    const int result = RUN_ALL_TESTS();
    // As the program does, end without tearing anything down: the singletons, the event-server
    // client's I/O thread and the pipelines' threads may still be running, and static destructors
    // racing them would turn a passed test into a crash at exit.
    home.remove();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
