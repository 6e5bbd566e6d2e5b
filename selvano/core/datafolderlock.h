#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// One program per data folder: two programs on one folder would each save their own choices over
// the other's and write one log between them. The first to start holds the lock file
// "selvano.lock" in the folder until it ends; a second one is told who holds it and does not start.
// A lock left by a program that ended without removing it (killed, crashed) names a process that
// is no longer running: it is taken over.
//
// The settings files (read by Qt by name, which would wait for ever on a named pipe) are checked
// here too, before anything reads them.
//
// Threads: GUI thread, at start-up, before the services are made.
class DataFolderLock {
    Q_DECLARE_TR_FUNCTIONS(DataFolderLock)

public:
    enum Outcome {
        Held,             // this process holds the folder
        InUse,            // another running program holds it
        NotARegularFile,  // the lock file or a settings file is no regular file
        CannotLock,       // the lock file cannot be made (a folder not writable): nothing is refused
    };

    static QString lockFileName() { return QStringLiteral("selvano.lock"); }

    // Takes the folder (made private when missing) for this process, after checking that each of
    // settingsFiles is a regular file or none. Call once; the lock is held while the object lives.
    Outcome take(const QString &folder, const QStringList &settingsFiles);

    // After a refusal (InUse, NotARegularFile): why the program does not start, as the operator
    // reads it, in the current language.
    QString refusal() const;
    // After CannotLock: the one line for the console.
    QString warning() const;

    DataFolderLock();
    ~DataFolderLock();

private:
    std::unique_ptr<QLockFile> m_lock;  // held from a successful take() until the process ends
    Outcome m_outcome = CannotLock;     // what the last take() found
    QString m_folder;                   // the data folder
    QString m_file;                     // the file the refusal or warning is about
    QString m_detail;                   // what that file is instead of a regular file, or the lock's error
    qint64 m_holderPid = 0;             // the process that holds the folder (InUse)
    QString m_holderHost;               // and its host, as its lock file says
};
