#include "platform/crashhandler.h"

#include <QByteArray>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Everything below the handler's entry runs inside a signal handler: only async-signal-safe calls,
// no allocation, no locks, fixed buffers prepared at installation.
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int kMaxFrames = 128;

char g_dumpDir[PATH_MAX];
volatile sig_atomic_t g_handling = 0;
alignas(16) char g_altStack[64 * 1024];

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "unknown";
    }
}

// Appends text to buf (of capacity cap, always NUL-terminated).
void append(char *buf, size_t cap, const char *text)
{
    size_t len = std::strlen(buf);
    while (*text && len + 1 < cap)
        buf[len++] = *text++;
    buf[len] = '\0';
}

void appendNumber(char *buf, size_t cap, unsigned long long value, unsigned base = 10)
{
    char digits[32];
    int n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    char out[34];
    int i = 0;
    while (n > 0)
        out[i++] = digits[--n];
    out[i] = '\0';
    append(buf, cap, out);
}

bool writeText(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The reasons a dump file cannot be made, by name (strerror is not safe in a signal handler).
const char *errnoName(int error)
{
    switch (error) {
    case EACCES: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOENT: return "no such directory";
    case ENOTDIR: return "not a directory";
    case ENOSPC: return "no space left";
    case EDQUOT: return "disk quota exceeded";
    case ENAMETOOLONG: return "name too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EEXIST: return "something of that name is already there";
    default: return "cannot create the file";
    }
}

void onFatalSignal(int sig, siginfo_t *info, void *)
{
    if (g_handling) {
        // A fault while writing the dump: give up at once.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_handling = 1;

    char path[PATH_MAX + 64];
    path[0] = '\0';
    append(path, sizeof path, g_dumpDir);
    append(path, sizeof path, "/crash-");
    appendNumber(path, sizeof path, static_cast<unsigned long long>(getpid()));
    append(path, sizeof path, "-");
    appendNumber(path, sizeof path, static_cast<unsigned long long>(time(nullptr)));
    append(path, sizeof path, ".txt");

    char header[256];
    header[0] = '\0';
    append(header, sizeof header, "Selvano crashed: signal ");
    appendNumber(header, sizeof header, static_cast<unsigned long long>(sig));
    append(header, sizeof header, " (");
    append(header, sizeof header, signalName(sig));
    append(header, sizeof header, ")\n");
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
        append(header, sizeof header, "Fault address: 0x");
        appendNumber(header, sizeof header, reinterpret_cast<unsigned long long>(info->si_addr), 16);
        append(header, sizeof header, "\n");
    }
    append(header, sizeof header, "Backtrace:\n");

    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);

    // Readable by the owner only: a backtrace tells how the program is laid out in memory. A new
    // file only: whatever already has the name (a named pipe would hold the handler in open() for
    // ever, a link would lead elsewhere) is left alone.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    bool written = false;
    if (fd >= 0) {
        written = writeText(fd, header);
        backtrace_symbols_fd(frames, count, fd);
        written = close(fd) == 0 && written;
    }
    writeText(STDERR_FILENO, header);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    if (written) {
        writeText(STDERR_FILENO, "Crash dump: ");
        writeText(STDERR_FILENO, path);
        writeText(STDERR_FILENO, "\n");
    } else {
        char reason[64];
        reason[0] = '\0';
        append(reason, sizeof reason, fd >= 0 ? "write failed" : errnoName(openError));
        writeText(STDERR_FILENO, "No crash dump could be written: ");
        writeText(STDERR_FILENO, path);
        writeText(STDERR_FILENO, " (");
        writeText(STDERR_FILENO, reason);
        writeText(STDERR_FILENO, ")\n");
    }

    // The handler was installed with SA_RESETHAND: the default action ends the process now.
    raise(sig);
}

} // namespace

void installCrashHandler(const QString &dumpDir)
{
    const QByteArray dir = dumpDir.toLocal8Bit();
    g_dumpDir[0] = '\0';
    append(g_dumpDir, sizeof g_dumpDir, dir.constData());

    // The first backtrace() loads the unwinder, which must not happen inside the handler.
    void *warmUp[2];
    backtrace(warmUp, 2);

    // An alternate stack, so that a stack overflow can still be reported.
    stack_t ss {};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);
}
