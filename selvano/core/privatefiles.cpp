/*
 * Makes folders and files readable by their owner only, and narrows existing ones. makePrivateFile
 * makes its parent folder through makePrivateFolder, and both narrow through restrictToOwner,
 * which keeps the owner's and special bits (07700) and drops the group's and others'.
 */
#include "core/privatefiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void restrictToOwner(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 07700);
}

bool makePrivateFolder(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Each missing folder from the top down, so that none is ever made wider than 0700.
    int from = 1;
    for (;;) {
        const int slash = absolute.indexOf(QLatin1Char('/'), from);
        const QString part = slash == -1 ? absolute : absolute.left(slash);
        // A part that already exists, or any folder, is accepted; only the last folder is narrowed
        // afterwards, so existing parents keep their modes.
        if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST && !QFileInfo(part).isDir())
            return false;
        if (slash == -1)
            break;
        from = slash + 1;
    }
    restrictToOwner(absolute);
    return QFileInfo(absolute).isDir();
}

bool makePrivateFile(const QString &path)
{
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the file only when absent; an existing one keeps its contents and is narrowed
    // instead.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    restrictToOwner(path);
    return true;
}
