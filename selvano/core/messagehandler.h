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

// The longest message a line of the log holds, in characters once escaped; the rest of a longer
// one is left out and counted.
constexpr int kMaxLogMessageLength = 4096;

// The text with its control characters (C0, DEL, C1) written as escapes: a line end as "\n",
// "\r", a tab as "\t", any other as "\xNN" (its code in hex); direction controls and line
// separators (isDisplayControl in peertext.h) as "\uNNNN". The rest is left as it is.
QString escapeControlCharacters(const QString &text);
// The same, cut at maxLength characters (none when negative): a longer text ends in
// " [N more bytes left out]", N counting the UTF-8 bytes of what was cut.
QString escapeForLog(const QString &text, int maxLength);

// The text of one line: "Debug: %1", "Info: %1", "Warning: %1", "Critical: %1" or "Fatal: %1",
// the message's control characters escaped, so that one message is always exactly one line, and
// cut at kMaxLogMessageLength, so that no peer's text can fill the log with one message.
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
