/*
 * Runs one outside program per controller, either attached through ChildProcess or detached. It
 * also keeps a process-wide registry of every program any controller started, so that
 * endAllPrograms can end them. Each program is registered by its process id together with its
 * kernel start time read from /proc, so that a recycled id is not taken for it. stop sends SIGTERM
 * and arms a single-shot timer, and killIfStillRunning then sends SIGKILL if the same process is
 * still there. An attached run ends through onFinished, which stops the timer, unregisters the
 * program and reports finished or stopped.
 */
#include "gateway/processcontroller.h"

#include "core/softassert.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QVector>

#include <signal.h>

#include <algorithm>

namespace {

// A program started by a controller: its process id and the kernel's start time of that process
// (field 22 of /proc/<pid>/stat), which tells it apart from a later process given the same id.
struct StartedProgram {
    qint64 pid = 0;
    quint64 startTime = 0;
};

QVector<StartedProgram> &startedPrograms()
{
    static QVector<StartedProgram> programs;  // GUI thread only
    return programs;
}

// The start time of a live process, 0 when there is none (or only its zombie).
quint64 processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Z (zombie) and X (dead) count as gone.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return 0;
    return fields.at(19).toULongLong();
}

void remember(qint64 pid)
{
    const quint64 startTime = processStartTime(pid);
    // A program that is already gone when asked has no start time, so it is not recorded.
    if (pid > 0 && startTime != 0)
        startedPrograms().append({pid, startTime});
}

void forget(qint64 pid)
{
    auto &programs = startedPrograms();
    // Drops every entry with this id, so forgetting twice, or forgetting id 0, changes nothing.
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [pid](const StartedProgram &p) { return p.pid == pid; }),
                   programs.end());
}

bool stillRuns(const StartedProgram &p)
{
    // A gone process reads 0, which never equals a recorded start time, because only non-zero
    // times are recorded.
    return processStartTime(p.pid) == p.startTime;
}

} // namespace

ProcessController::ProcessController(QObject *parent)
    : QObject(parent)
    , m_process(std::make_unique<ChildProcess>())
{
    connect(m_process.get(), &QProcess::started, this, [this] {
        qDebug() << "Process started";
        // The id is known only once the process has started, so registration happens here rather
        // than in start().
        m_attachedPid = m_process->processId();
        remember(m_attachedPid);
        emit started();
        emit isRunningChanged();
    });
    connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ProcessController::onFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, &ProcessController::onErrorOccurred);
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        emit receivedStderrData(QString::fromUtf8(m_process->readAllStandardError()));
    });
    m_killTimer.setSingleShot(true);
    m_killTimer.setInterval(kStopGraceMs);
    connect(&m_killTimer, &QTimer::timeout, this, &ProcessController::killIfStillRunning);
}

ProcessController::~ProcessController()
{
    // The attached program ends with us; its signals must not reach a half-destroyed object.
    m_process->disconnect(this);
    forget(m_attachedPid);
    // Waits at most a second for the killed child.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void ProcessController::setProgram(const QString &program)
{
    if (m_program == program)
        return;
    m_program = program;
    m_process->setProgram(program);
    emit programChanged();
}

void ProcessController::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
    m_process->setArguments(arguments);
    emit argumentsChanged();
}

void ProcessController::setDetached(bool detached)
{
    if (m_detached == detached)
        return;
    m_detached = detached;
    emit detachedChanged();
}

void ProcessController::setWorkingDir(const QString &dir)
{
    if (m_workingDir == dir)
        return;
    m_workingDir = dir;
    m_process->setWorkingDirectory(dir);
    emit workingDirChanged();
}

bool ProcessController::isRunning() const
{
    return m_process->state() == QProcess::Running;
}

void ProcessController::start()
{
    // A kill still pending is for the program stopped before, not for this one.
    if (!isRunning())
        m_killTimer.stop();
    qDebug() << "Args:" << m_arguments;
    if (m_detached) {
        qDebug() << "Start detached";
        qint64 pid = 0;
        QString error;
        if (!m_process->startDetachedProgram(&pid, &error)) {
            qWarning().noquote() << QStringLiteral("Unable to start %1: %2").arg(m_program, error);
            emit failedToStart(tr("Unable to start %1").arg(m_program));
        } else {
            remember(pid);
            m_detachedPid = pid;
            // Read at once: if the program has already ended, this is 0, and stop() will not
            // signal the id.
            m_detachedStartTime = processStartTime(pid);
        }
        return;
    }
    qDebug() << "Start attached";
    // Opened read-only, so nothing is written to the program.
    m_process->startAttached(QIODevice::ReadOnly);
}

void ProcessController::stop()
{
    if (isRunning()) {
        m_process->terminate();
    } else if (detachedStillRuns()) {
        ::kill(pid_t(m_detachedPid), SIGTERM);
    } else {
        // Nothing to stop: the assert, false in this branch, reports the call, and no kill is
        // armed.
        SOFT_ASSERT(isRunning());
        return;
    }
    // Armed only after a request to end was sent; it fires once, after kStopGraceMs (1500 ms).
    m_killTimer.start();
}

bool ProcessController::detachedStillRuns() const
{
    return m_detachedPid > 0 && m_detachedStartTime != 0 && stillRuns({m_detachedPid, m_detachedStartTime});
}

void ProcessController::killIfStillRunning()
{
    // Both cases are checked again, because the program may have ended during the grace period.
    if (isRunning()) {
        qWarning().noquote() << QStringLiteral("%1 did not end when asked; killed").arg(m_program);
        m_process->kill();
    } else if (detachedStillRuns()) {
        qWarning().noquote()
            << QStringLiteral("%1 (%2) did not end when asked; killed").arg(m_program).arg(m_detachedPid);
        ::kill(pid_t(m_detachedPid), SIGKILL);
    }
}

void ProcessController::endAllPrograms(int graceMs)
{
    QVector<StartedProgram> left;
    // Only programs that the SIGTERM reached are waited for; the registry is emptied either way.
    for (const StartedProgram &p : qAsConst(startedPrograms()))
        if (stillRuns(p) && ::kill(pid_t(p.pid), SIGTERM) == 0)
            left.append(p);
    startedPrograms().clear();
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms. With the default graceMs of 1000, the call blocks for about 1 s at most
    // here, plus up to kKillWaitMs after the kills.
    while (!left.isEmpty() && waited.elapsed() < graceMs) {
        QThread::msleep(20);
        left.erase(std::remove_if(left.begin(), left.end(), [](const StartedProgram &p) { return !stillRuns(p); }),
                   left.end());
    }
    for (const StartedProgram &p : qAsConst(left)) {
        qWarning() << "Program" << p.pid << "did not end when asked; killed";
        ::kill(pid_t(p.pid), SIGKILL);
    }
    // A killed program lives on until the kernel has taken it down: the caller is about to end.
    waited.restart();
    const auto gone = [](const StartedProgram &p) { return !stillRuns(p); };
    left.erase(std::remove_if(left.begin(), left.end(), gone), left.end());
    while (!left.isEmpty() && waited.elapsed() < kKillWaitMs) {
        QThread::msleep(5);
        left.erase(std::remove_if(left.begin(), left.end(), gone), left.end());
    }
    for (const StartedProgram &p : qAsConst(left))
        qWarning() << "Program" << p.pid << "still there" << kKillWaitMs << "ms after it was killed";
}

void ProcessController::onFinished(int exitCode, QProcess::ExitStatus status)
{
    m_killTimer.stop();
    forget(m_attachedPid);
    m_attachedPid = 0;
    qDebug() << "Process finished exitCode(" << exitCode << ", exitStatus(" << status << ")";
    // Only a clean exit is a success: the encoder leaves a broken file behind on any other code.
    const bool ok = status == QProcess::NormalExit && exitCode == 0;
    // A crash has no meaningful code and is reported as -1. An encoder that ends with 255 after a
    // terminate keeps 255 and emits stopped.
    setExitCode(status == QProcess::NormalExit ? exitCode : -1);
    if (ok)
        emit finished();
    else
        emit stopped();
    emit isRunningChanged();
}

void ProcessController::onErrorOccurred(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;  // crashes and I/O errors end in finished, handled there
    qWarning() << "Unable to start" << m_program << ":" << m_process->errorString();
    forget(m_attachedPid);
    m_attachedPid = 0;
    setExitCode(-1);
    emit failedToStart(tr("Unable to start %1").arg(m_program));
}

void ProcessController::setExitCode(int code)
{
    // Emits only on a change, so two runs in a row that end with the same code signal
    // exitCodeChanged once.
    if (m_exitCode == code)
        return;
    m_exitCode = code;
    emit exitCodeChanged();
}
