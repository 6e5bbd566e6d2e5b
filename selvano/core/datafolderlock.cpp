/*
 * Takes the data folder for this process with a lock file and turns the result into messages.
 * take() first makes the folder private, then checks that the lock path and each settings file are
 * regular or absent, and then tries the lock once without waiting. It records the outcome and the
 * failing file, the holder or the error, which refusal() and warning() read afterwards, so those
 * two mean something only after take().
 */
#include "core/datafolderlock.h"

#include "core/privatefiles.h"
#include "core/regularfiles.h"

#include <QDir>
#include <QLockFile>

DataFolderLock::DataFolderLock() = default;
DataFolderLock::~DataFolderLock() = default;

DataFolderLock::Outcome DataFolderLock::take(const QString &folder, const QStringList &settingsFiles)
{
    m_folder = QDir::toNativeSeparators(folder);
    makePrivateFolder(folder);
    const QString lockPath = folder + QLatin1Char('/') + lockFileName();
    // QLockFile reads an existing lock file to learn its holder: a named pipe there would hold the
    // start for ever, as would one in place of a settings file.
    for (const QString &file : QStringList(lockPath) + settingsFiles) {
        if (!isRegularOrAbsent(file, &m_detail)) {
            m_file = QDir::toNativeSeparators(file);
            return m_outcome = NotARegularFile;
        }
    }

    m_lock = std::make_unique<QLockFile>(lockPath);
    // A lock is never stale by its age alone (the first program may run for weeks); only when the
    // process it names is gone.
    m_lock->setStaleLockTime(0);
    // A zero timeout makes a single attempt, so a running holder yields LockFailedError at once
    // instead of a wait.
    if (m_lock->tryLock(0)) {
        restrictToOwner(lockPath);
        return m_outcome = Held;
    }
    m_file = QDir::toNativeSeparators(lockPath);
    if (m_lock->error() == QLockFile::LockFailedError) {
        QString application;
        // When the holder's info cannot be read, the pid is set to zero so that refusal() chooses
        // the message without a process and host.
        if (!m_lock->getLockInfo(&m_holderPid, &m_holderHost, &application)) {
            m_holderPid = 0;
            m_holderHost.clear();
        }
        // m_lock is kept only in the Held case.
        m_lock.reset();
        return m_outcome = InUse;
    }
    m_detail = m_lock->error() == QLockFile::PermissionError ? QStringLiteral("the folder is read-only")
                                                             : QStringLiteral("the lock file cannot be made");
    m_lock.reset();
    return m_outcome = CannotLock;
}

QString DataFolderLock::refusal() const
{
    switch (m_outcome) {
    case InUse:
        // Example: pid 4242 on host "ws1" gives the long message, while a pid of 0 (unknown) falls
        // through to the short one.
        if (m_holderPid > 0)
            return tr("Selvano is already running with the data folder %1 (process %2 on %3). Only one "
                      "Selvano may use a data folder at a time, so that neither overwrites what the other "
                      "saves. This one does not start: use the one that is running, or quit it first.")
                .arg(m_folder)
                .arg(m_holderPid)
                .arg(m_holderHost);
        return tr("Selvano is already running with the data folder %1. Only one Selvano may use a data "
                  "folder at a time, so that neither overwrites what the other saves. This one does not "
                  "start: use the one that is running, or quit it first.")
            .arg(m_folder);
    case NotARegularFile:
        return tr("Selvano cannot start: %1 is not a regular file. Remove it or put a regular file in its "
                  "place, then start Selvano again.")
            .arg(m_file);
    case Held:
    case CannotLock:
        break;
    }
    return QString();
}

QString DataFolderLock::warning() const
{
    // Only CannotLock has a warning, and every other outcome returns an empty string.
    if (m_outcome != CannotLock)
        return QString();
    return QStringLiteral("The data folder %1 cannot be locked (%2: %3): another program on it would not be "
                          "noticed")
        .arg(m_folder, m_file, m_detail);
}
