#pragma once

// The permission bits of a file or folder, as the checks of owner-only files read them.

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The mode's permission bits (e.g. 0600), or -1 when there is no such file.
inline int fileModeOf(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
