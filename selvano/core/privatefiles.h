#pragma once

#include <QString>

// The data folder and the files the program keeps there (the log, the settings, the local store)
// name hosts, users and the site's layout: they are readable by their owner only, whatever the
// process's umask lets through, and a file or folder an older version left wider is narrowed.

// Makes the folder and any missing parent with mode 0700, and takes the group's and others' bits
// off the folder itself when it already exists. False when it cannot be made.
bool makePrivateFolder(const QString &path);

// Makes an empty file with mode 0600 when there is none (its folder is made as by
// makePrivateFolder), so that a writer that keeps an existing file's mode (QSettings, SQLite)
// keeps it private; an existing file loses the group's and others' bits. False on failure.
bool makePrivateFile(const QString &path);

// Takes the group's and others' bits off an existing file or folder; nothing when there is none.
void restrictToOwner(const QString &path);
