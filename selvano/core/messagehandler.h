#pragma once

#include <QString>
#include <QtGlobal>

// The program's Qt message handler: every message of every thread goes, one whole line at a time,
// to standard output and to the log file "logs.txt" in the application data directory.
// The file is opened, measured, appended to and closed per message; once it has grown past
// maxLogFileSize() bytes it is renamed to "logs.txt.1" (replacing the previous one) and the message
// starts a new file. A new file is readable by its owner only. Passwords in URLs are replaced by
// "***" (see urlredaction.h). A file that cannot be written is told on stderr once per outage.

class QMessageLogContext;

// The text with its control characters (C0, DEL, C1) written as escapes: a line end as "\n",
// "\r", a tab as "\t", any other as "\xNN" (its code in hex). The rest is left as it is.
QString escapeControlCharacters(const QString &text);

// The text of one line: "Debug: %1", "Info: %1", "Warning: %1", "Critical: %1" or "Fatal: %1",
// the message's control characters escaped, so that one message is always exactly one line.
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

// Appended to the log file's path to name the previous file.
constexpr const char *previousLogSuffix()
{
    return ".1";
}
