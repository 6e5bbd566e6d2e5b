#pragma once

#include <QString>

// Files the program opens by name (the layouts file, the log, the local store, the settings) may
// be anything the folder holds: a FIFO there would block the opening thread for ever, a device or
// a folder would be read as if it were the file. Only a regular file (or a link to one) is opened.

// Opens path with the open(2) flags given (O_CLOEXEC is added) without blocking on a FIFO, and
// keeps the descriptor only when it is a regular file; it is then in blocking mode again. -1 when
// the file cannot be opened or is no regular file; *error (when given) then says why, in words, and
// *notRegular (when given) whether it was refused for being no regular file. A file made by O_CREAT
// gets mode.
int openRegularFile(const QString &path, int flags, QString *error = nullptr, bool *notRegular = nullptr,
                    int mode = 0600);

// Whether path is a regular file (or a link to one) or names nothing yet, for files handed by name
// to a library that opens them itself (SQLite, QSettings); never opens it. False otherwise, with
// *error (when given) saying what it is.
bool isRegularOrAbsent(const QString &path, QString *error = nullptr);
