#include "core/regularfiles.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

void setError(QString *error, const QString &text)
{
    if (error != nullptr)
        *error = text;
}

}  // namespace

int openRegularFile(const QString &path, int flags, QString *error, bool *notRegular, int mode)
{
    if (notRegular != nullptr)
        *notRegular = false;
    const QByteArray native = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a FIFO waits for its other end; with it, the open returns at once
    // and fstat tells what was opened (checking the name first would leave a window to swap it).
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO opened for writing with no reader fails with ENXIO: still no regular file.
        const bool fifo = errno == ENXIO;
        if (notRegular != nullptr)
            *notRegular = fifo;
        setError(error, fifo ? kindOf(S_IFIFO) : QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (notRegular != nullptr)
            *notRegular = true;
        setError(error, kindOf(st.st_mode));
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool isRegularOrAbsent(const QString &path, QString *error)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;  // nothing there yet (or nothing reachable): the opener tells its own error
    if (S_ISREG(st.st_mode))
        return true;
    setError(error, kindOf(st.st_mode));
    return false;
}
