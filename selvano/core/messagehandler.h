#pragma once

#include <QString>
#include <QtGlobal>

// The program's Qt message handler: every message of every thread goes, one whole line at a time,
// to standard output and to the log file "logs.txt" in the application data directory.
// The file is opened, measured, appended to and closed per message; once it has grown past
// maxLogFileSize() bytes it is deleted instead, and the next message starts a new file.

class QMessageLogContext;

// The text of one line: "Debug: %1", "Info: %1", "Warning: %1", "Critical: %1" or "Fatal: %1".
QString logLineText(QtMsgType type, const QString &message);

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Computes the log file path ("logs.txt" in Utils::appDataDir()) and installs messageHandler.
void installMessageHandler();

// The log file the handler appends to; empty means console only.
void setLogFilePath(const QString &path);
QString logFilePath();

constexpr qint64 maxLogFileSize()
{
    return 10485760;
}
