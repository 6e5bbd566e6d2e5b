#include "core/messagehandler.h"

#include "core/utils.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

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

void appendToFile(const QByteArray &path, const QByteArray &line)
{
    std::FILE *file = std::fopen(path.constData(), "ab");
    if (!file)
        return;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    if (size > maxLogFileSize()) {
        std::fclose(file);
        std::remove(path.constData());
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace

QString logLineText(QtMsgType type, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1").arg(message);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(message);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(message);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(message);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(message);
    }
    return message;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = logLineText(type, message).toLocal8Bit();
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
    if (utils)
        setLogFilePath(utils->appDataDir() + QStringLiteral("/logs.txt"));
    qInstallMessageHandler(messageHandler);
}
