#pragma once

// This test process's children as /proc shows them: the programs that what the test drives started
// (and the orphans of a program the test started, which land here as we are their reaper).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

// The fields of /proc/PID/stat after the process's name ("state ppid ..."); empty once it is gone.
inline QList<QByteArray> processStatFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// Processes whose parent is this one; zombies are left out.
inline QList<int> childProcesses()
{
    QList<int> pids;
    const QByteArray self = QByteArray::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = processStatFields(pid);
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) != "Z")
            pids << pid;
    }
    return pids;
}

inline QString processName(int pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}
