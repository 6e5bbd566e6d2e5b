#include "core/appstate.h"

#include <qt5keychain/keychain.h>

SELVANO_SINGLETON_IMPL(AppState)

AppState::AppState()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

bool AppState::loggedIn() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_loggedIn;
}

// The setters emit after letting the lock go: a slot connected directly (on the same thread) may
// read the state again.
void AppState::setLoggedIn(bool loggedIn)
{
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_loggedIn == loggedIn)
            return;
        m_loggedIn = loggedIn;
    }
    emit loggedInChanged();
}

qint64 AppState::currentUserId() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_currentUserId;
}

void AppState::setCurrentUserId(qint64 id)
{
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_currentUserId == id)
            return;
        m_currentUserId = id;
    }
    emit currentUserIdChanged();
}

QString AppState::host() const
{
    return m_host;
}

void AppState::setHost(const QString &host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit hostChanged();
}

int AppState::port() const
{
    return m_port;
}

void AppState::setPort(int port)
{
    if (m_port == port)
        return;
    m_port = port;
    emit portChanged();
}

QString AppState::username() const
{
    return m_username;
}

void AppState::setUsername(const QString &username)
{
    if (m_username == username)
        return;
    m_username = username;
    emit usernameChanged();
}

QString AppState::password() const
{
    return m_password;
}

void AppState::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit passwordChanged();
}

QString AppState::secretService()
{
    return QStringLiteral("Selvano");
}

QString AppState::credentialKey() const
{
    return QStringLiteral("%1@%2:%3").arg(m_username, m_host, QString::number(m_port));
}

// A job of the secret store that never falls back to a plain-text file and deletes itself when done.
template <class Job>
static Job *makeJob(const QString &key)
{
    auto *job = new Job(AppState::secretService());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

void AppState::savePassword()
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(credentialKey());
    job->setTextData(m_password);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *j) {
        const bool ok = j->error() == QKeychain::NoError;
        if (!ok)
            qWarning() << "Credentials not remembered, no secret store:" << j->errorString();
        noteSecretStoreAnswer(j->error());
        emit passwordSaved(ok);
    });
    job->start();
}

void AppState::loadPassword()
{
    const QString key = credentialKey();
    auto *job = makeJob<QKeychain::ReadPasswordJob>(key);
    connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job *j) {
        const bool found = j->error() == QKeychain::NoError;
        noteSecretStoreAnswer(j->error());
        // Only applied when the fields still name the same account as when the lookup began.
        if (found && key == credentialKey())
            setPassword(static_cast<QKeychain::ReadPasswordJob *>(j)->textData());
        emit passwordLoaded(found && key == credentialKey());
    });
    job->start();
}

void AppState::forgetPassword()
{
    makeJob<QKeychain::DeletePasswordJob>(credentialKey())->start();
}

void AppState::checkSecretStore()
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(credentialKey());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *j) { noteSecretStoreAnswer(j->error()); });
    job->start();
}

// An entry found or not found both mean there is a store; the errors below mean there is none this
// desktop can give (access refused by the operator is not one of them).
void AppState::noteSecretStoreAnswer(int error)
{
    const bool missing = error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
                         || error == QKeychain::OtherError;
    if (missing == m_secretStoreMissing)
        return;
    m_secretStoreMissing = missing;
    emit secretStoreMissingChanged();
}
