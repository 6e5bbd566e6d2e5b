#pragma once

#include <QProcess>
#include <QString>

// An outside program started by Selvano (the preview player, the encoder) that inherits none of
// its descriptors but its standard streams. Libraries open descriptors without close-on-exec
// (GStreamer's buses and buffer pools make socket pairs so): a player holding them would keep the
// program's sockets and files alive, and could read or write them.
//
// In the child, just before exec, every descriptor from 3 up is made close-on-exec, so exec closes
// them while QProcess's own report pipe still tells a failed exec. This holds for an attached start
// (startAttached) and for a detached one (startDetachedProgram), which QProcess's detached start
// would not give a hook for.
//
// Threads: GUI thread only. Between fork and exec the child makes async-signal-safe calls only:
// everything it needs is made before the fork.
class ChildProcess : public QProcess {
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);

    // Starts program() with arguments() attached, as QProcess::start does.
    void startAttached(OpenMode mode);
    // Starts program() with arguments() in workingDirectory() (ours when empty) detached: in a
    // session of its own, not our child, with our standard streams. False with *error set when
    // it could not be started; else *pid is its process id.
    bool startDetachedProgram(qint64 *pid, QString *error);

    // The highest descriptor number plus one this process may open, read before a fork for a
    // kernel that cannot mark a range of descriptors at once.
    static int descriptorLimit();
    // Makes every descriptor from 3 up close-on-exec. In a child between fork and exec.
    static void closeOnExecAbove2(int limit);

protected:
    void setupChildProcess() override;

private:
    int m_descriptorLimit = 0;  // descriptorLimit() as the last attached start began
};
