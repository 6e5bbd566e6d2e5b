#pragma once

// The program's own message handler writing to "logs.txt" in a folder of the test's own, from
// install() until uninstall() (or until this object goes), and the files of that folder read back.

#include "core/messagehandler.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class ProgramLog
{
public:
    ProgramLog()
        : m_path(m_dir.filePath(QStringLiteral("logs.txt")))
    {
    }
    ~ProgramLog() { uninstall(); }
    ProgramLog(const ProgramLog &) = delete;
    ProgramLog &operator=(const ProgramLog &) = delete;

    void install()
    {
        ASSERT_TRUE(m_dir.isValid());
        setLogFilePath(m_path);
        m_previous = qInstallMessageHandler(messageHandler);
        m_installed = true;
    }

    void uninstall()
    {
        if (!m_installed)
            return;
        qInstallMessageHandler(m_previous);
        setLogFilePath(QString());
        m_installed = false;
    }

    // The log file ("logs.txt"), and other files of its folder.
    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString folder() const { return m_dir.path(); }

    // What the log file holds now; empty when there is none.
    QByteArray contents() const { return read(m_path); }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;                      // the log's folder, removed with this object
    QString m_path;                           // the log file in it
    QtMessageHandler m_previous = nullptr;    // the handler before install()
    bool m_installed = false;                 // the handler and the file are to be given back
};
