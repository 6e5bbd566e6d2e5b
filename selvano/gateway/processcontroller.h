#pragma once

#include "gateway/childprocess.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

// Runs one outside program (the player for previews, the encoder for exports), detached or
// attached with its standard error relayed as text. The program gets its arguments as a list,
// never through a shell. The command lines are built by the QML; nothing is added here.
//
// Signals of an attached run: started, isRunningChanged, then finished (exit code 0) or stopped
// (a crash, a non-zero exit code such as the encoder's 255 after a terminate), then
// isRunningChanged. A program that cannot be started emits failedToStart with the reason.
//
// A program started here inherits none of Selvano's descriptors but its standard streams
// (ChildProcess).
//
// Every program started here is remembered until it ends, attached or detached, so that the end of
// Selvano ends them too (endAllPrograms): a preview player or an encoder must not outlive it.
//
// stop() asks the program to end (SIGTERM) and kills it (SIGKILL) when it is still there after
// kStopGraceMs: an encoder blocked on a stalled network read does not heed the polite request. It
// ends the attached run, or else the last detached program this controller started.
//
// Threads: GUI thread only.
class ProcessController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString program READ program WRITE setProgram NOTIFY programChanged)
    Q_PROPERTY(QStringList arguments READ arguments WRITE setArguments NOTIFY argumentsChanged)
    Q_PROPERTY(bool detached READ detached WRITE setDetached NOTIFY detachedChanged)
    Q_PROPERTY(QString workingDir READ workingDir WRITE setWorkingDir NOTIFY workingDirChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int exitCode READ exitCode NOTIFY exitCodeChanged)

public:
    // How long a stopped program is given to end before it is killed.
    static constexpr int kStopGraceMs = 1500;
    // How long the end of Selvano waits for killed programs to be gone.
    static constexpr int kKillWaitMs = 500;

    explicit ProcessController(QObject *parent = nullptr);
    ~ProcessController() override;

    QString program() const { return m_program; }
    void setProgram(const QString &program);
    QStringList arguments() const { return m_arguments; }
    void setArguments(const QStringList &arguments);
    bool detached() const { return m_detached; }
    void setDetached(bool detached);
    QString workingDir() const { return m_workingDir; }
    void setWorkingDir(const QString &dir);
    bool isRunning() const;
    // The last attached run's exit code; -1 before one ended or after a crash.
    int exitCode() const { return m_exitCode; }

    // Ends every program started by any controller and still running: asks each to end (SIGTERM),
    // waits up to graceMs for them, then kills what is left and waits, up to kKillWaitMs, until it
    // is gone: Selvano's end leaves no program behind. A detached program is recognised by
    // its process id and start time, so a process that took over the id of one that ended long
    // ago is left alone. Called once, as the program ends.
    static void endAllPrograms(int graceMs = 1000);

public slots:
    void start();
    void stop();

signals:
    void programChanged();
    void argumentsChanged();
    void detachedChanged();
    void workingDirChanged();
    void isRunningChanged();
    void exitCodeChanged();
    void started();
    void stopped();
    void finished();
    void failedToStart(const QString &reason);
    void receivedStderrData(const QString &data);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void setExitCode(int code);
    void killIfStillRunning();
    bool detachedStillRuns() const;

    bool m_detached = false;               // start() detaches the program from this process
    QString m_program;                     // program name (found on PATH) or path
    QString m_workingDir;                  // working directory of the program; empty: ours
    std::unique_ptr<ChildProcess> m_process;  // the attached program; ends it when destroyed
    QStringList m_arguments;               // the program's arguments, passed as they are
    int m_exitCode = -1;                   // last attached run's exit code, -1 for none or a crash
    qint64 m_attachedPid = 0;              // the attached program's id while it runs, for endAllPrograms
    qint64 m_detachedPid = 0;              // the last detached program started, for stop()
    quint64 m_detachedStartTime = 0;       // and its kernel start time, telling it from a later owner of the id
    QTimer m_killTimer;                    // runs from a stop() until the grace period ends
};
