#include "gateway/childprocess.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where the kernel cannot mark a range at once, at most this many descriptors are walked.
constexpr int kMaxWalkedDescriptors = 1 << 20;

// Writes all of a small record; async-signal-safe.
void writeRecord(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= size_t(n);
    }
}

// Reads up to size bytes, until the writers are gone; the count read.
size_t readRecord(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

void closeBoth(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
    , m_descriptorLimit(descriptorLimit())
{
}

int ChildProcess::descriptorLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(kMaxWalkedDescriptors))
        return kMaxWalkedDescriptors;
    return int(limit.rlim_cur);
}

void ChildProcess::closeOnExecAbove2(int limit)
{
    // Marked rather than closed: a pipe that reports a failed exec to the parent must stay open
    // until exec; it is close-on-exec already, as are the descriptors opened with care.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < limit; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ChildProcess::setupChildProcess()
{
    closeOnExecAbove2(m_descriptorLimit);
}

void ChildProcess::startAttached(OpenMode mode)
{
    m_descriptorLimit = descriptorLimit();
    start(mode);
}

bool ChildProcess::startDetachedProgram(qint64 *pid, QString *error)
{
    // All the child needs is made here, before the fork.
    QString path = program();
    if (!path.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(path);
    if (path.isEmpty()) {
        *error = errorText(ENOENT);
        return false;
    }
    const QByteArray file = QFile::encodeName(path);
    QList<QByteArray> words{file};
    for (const QString &argument : arguments())
        words.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingDirectory());
    const int limit = descriptorLimit();

    // The program's errno when its exec fails (nothing when it succeeds), and its process id from
    // the intermediate child, which ends at once so that the program is nobody's child of ours.
    int started[2];
    int ids[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        *error = errorText(errno);
        return false;
    }
    if (::pipe2(ids, O_CLOEXEC) != 0) {
        *error = errorText(errno);
        closeBoth(started);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t programId = ::fork();
        if (programId == 0) {
            // As QProcess's detached start left it: a write to a closed standard stream fails
            // rather than ending the program.
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, nullptr);
            closeOnExecAbove2(limit);
            if (dir.isEmpty() || ::chdir(dir.constData()) == 0)
                ::execv(file.constData(), argv.data());
            const int failure = errno;
            writeRecord(started[1], &failure, sizeof failure);
            ::_exit(127);
        }
        const qint64 id = programId;
        writeRecord(ids[1], &id, sizeof id);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(started[1]);
    ::close(ids[1]);
    if (child < 0) {
        ::close(started[0]);
        ::close(ids[0]);
        *error = errorText(forkError);
        return false;
    }
    qint64 id = -1;
    const bool gotId = readRecord(ids[0], &id, sizeof id) == sizeof id && id > 0;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    int failure = 0;
    const bool failed = gotId && readRecord(started[0], &failure, sizeof failure) == sizeof failure;
    ::close(started[0]);
    ::close(ids[0]);
    if (!gotId) {
        *error = QStringLiteral("no process could be made for it");
        return false;
    }
    if (failed) {
        *error = errorText(failure);
        return false;
    }
    if (pid)
        *pid = id;
    return true;
}
