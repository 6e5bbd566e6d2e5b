#pragma once

// What a folder holds and what a file holds, as the checks that an export leaves a file as it was
// (and nothing beside it) read them.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// The file's SHA-256 in hex, or "(no file)" when it cannot be read.
inline QString checksum(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())
               : QStringLiteral("(no file)");
}

// Every entry of a folder, hidden ones included.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
