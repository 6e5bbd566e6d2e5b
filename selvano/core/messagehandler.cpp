#include "core/messagehandler.h"

#include "core/peertext.h"
#include "core/privatefiles.h"
#include "core/regularfiles.h"
#include "core/urlredaction.h"
#include "core/utils.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Never destroyed: threads still log while the process ends.
QMutex &logMutex()
{
    static QMutex *mutex = new QMutex;
    return *mutex;
}

QString &logPathStorage()
{
    static QString *path = new QString;
    return *path;
}

// Set while this thread is inside the handler: a message logged from within (by anything the
// handler calls) goes to the console only instead of waiting on the mutex its own thread holds.
thread_local bool t_inHandler = false;

void printLine(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// Whether the last failure to write the log file was told on stderr: told once per outage, told
// again after the file could be written in between. Guarded by the log mutex.
bool g_fileFailureTold = false;

void tellFileFailure(const QByteArray &path, const char *what, const QByteArray &why)
{
    if (g_fileFailureTold)
        return;
    g_fileFailureTold = true;
    std::fprintf(stderr, "The log file %s cannot be written (%s: %s); messages go to the console only\n",
                 path.constData(), what, why.constData());
    std::fflush(stderr);
}

void tellFileFailure(const QByteArray &path, const char *what, int error)
{
    tellFileFailure(path, what, QByteArray(std::strerror(error)));
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Opens the log for appending; a new file is readable by its owner only (the log names hosts,
// users and what the operator did). Anything but a regular file is refused: a named pipe there
// would hold every thread that logs. -1 with *why on failure.
int openLog(const QByteArray &path, QByteArray *why)
{
    QString error;
    const int fd = openRegularFile(QFile::decodeName(path), O_WRONLY | O_APPEND | O_CREAT, &error);
    if (fd < 0)
        *why = error.toLocal8Bit();
    return fd;
}

void appendToFile(const QByteArray &path, const QByteArray &line)
{
    QByteArray why;
    int fd = openLog(path, &why);
    if (fd < 0) {
        tellFileFailure(path, "open", why);
        return;
    }
    struct stat st {};
    const bool measured = ::fstat(fd, &st) == 0;
    // A file an older version (or another umask) made wider is narrowed to its owner.
    if (measured && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 07700);
    if (measured && st.st_size > maxLogFileSize()) {
        // Past the bound: the full file becomes the previous one (replacing the one before it) and
        // this message starts the new file, so a burst of messages never wipes the history.
        ::close(fd);
        const QByteArray previous = path + previousLogSuffix();
        if (::rename(path.constData(), previous.constData()) != 0) {
            tellFileFailure(path, "rename to the previous file", errno);
            return;
        }
        fd = openLog(path, &why);
        if (fd < 0) {
            tellFileFailure(path, "open", why);
            return;
        }
    }
    const QByteArray data = line + '\n';
    if (writeAll(fd, data.constData(), size_t(data.size())))
        g_fileFailureTold = false;
    else
        tellFileFailure(path, "write", errno);
    ::close(fd);
}

} // namespace

namespace {

bool isControl(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

// The escaped form of one character of a message; empty when it stands as it is.
QString escapeOf(QChar c)
{
    if (isControl(c)) {
        switch (c.unicode()) {
        case '\n':
            return QStringLiteral("\\n");
        case '\r':
            return QStringLiteral("\\r");
        case '\t':
            return QStringLiteral("\\t");
        default:
            return QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    // A direction control or a line separator would let a peer's text reorder or break the line
    // as a reader sees it.
    if (isDisplayControl(c))
        return QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return QString();
}

bool needsEscape(QChar c)
{
    return isControl(c) || isDisplayControl(c);
}

// The UTF-8 length of text from `from` on, counted without converting it.
qint64 utf8Size(const QString &text, int from)
{
    qint64 bytes = 0;
    for (int i = from; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

}  // namespace

QString escapeControlCharacters(const QString &text)
{
    return escapeForLog(text, -1);
}

QString escapeForLog(const QString &text, int maxLength)
{
    const bool fits = maxLength < 0 || text.size() <= maxLength;
    if (fits && std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString escaped;
    escaped.reserve(qMin(text.size(), maxLength < 0 ? text.size() : maxLength) + 8);
    int i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QString escape = escapeOf(c);
        const int added = escape.isEmpty() ? 1 : escape.size();
        // A surrogate pair stays whole: cut before its first half.
        const bool pairStart = c.isHighSurrogate() && i + 1 < text.size();
        if (maxLength >= 0 && escaped.size() + added + (pairStart ? 1 : 0) > maxLength)
            break;
        if (escape.isEmpty())
            escaped += c;
        else
            escaped += escape;
    }
    if (i < text.size())
        escaped += QStringLiteral(" [%1 more bytes left out]").arg(utf8Size(text, i));
    return escaped;
}

QString logLineText(QtMsgType type, const QString &message)
{
    // A peer's text (a key, a name, an error text) may hold a line end: escaped, it can never start
    // a line of its own that looks like the program's.
    const QString text = escapeForLog(message, kMaxLogMessageLength);
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1").arg(text);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(text);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(text);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(text);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(text);
    }
    return text;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Passwords of URLs never reach the console or the file, whoever logged them (GStreamer's error
    // texts name the source's URL).
    const QByteArray line = logLineText(type, redactUrlPasswords(message)).toLocal8Bit();
    if (t_inHandler) {
        printLine(line);
        return;
    }
    t_inHandler = true;
    {
        QMutexLocker lock(&logMutex());
        printLine(line);
        const QString &path = logPathStorage();
        if (!path.isEmpty())
            appendToFile(path.toLocal8Bit(), line);
    }
    t_inHandler = false;
}

void setLogFilePath(const QString &path)
{
    QMutexLocker lock(&logMutex());
    logPathStorage() = path;
    g_fileFailureTold = false;
}

QString logFilePath()
{
    QMutexLocker lock(&logMutex());
    return logPathStorage();
}

void installMessageHandler()
{
    // Asked before the handler is installed: what appDataDir() logs goes to the default output.
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils) {
        const QString path = utils->appDataDir() + QStringLiteral("/logs.txt");
        // The current file is narrowed at its next line; the previous one is not written again.
        restrictToOwner(path + QLatin1String(previousLogSuffix()));
        setLogFilePath(path);
    }
    qInstallMessageHandler(messageHandler);
}
