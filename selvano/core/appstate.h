#pragma once

#include "core/singleton.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The login state shared by the login window, the event-server link and the main window.
//
// The password lives only in memory. When the operator asks to remember credentials, it goes to the
// desktop's secret store (savePassword / loadPassword / forgetPassword); with no secret store it is
// simply not remembered. It is never written to the settings file or the log.
class AppState : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(AppState)

    Q_PROPERTY(bool loggedIn READ loggedIn WRITE setLoggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool secretStoreMissing READ secretStoreMissing NOTIFY secretStoreMissingChanged)

public:
    // Guarded by the state mutex; may be called from the event-server library's thread.
    bool loggedIn() const;
    void setLoggedIn(bool loggedIn);
    Q_INVOKABLE qint64 currentUserId() const;
    void setCurrentUserId(qint64 id);

    // GUI thread only.
    QString host() const;
    void setHost(const QString &host);
    int port() const;
    void setPort(int port);
    QString username() const;
    void setUsername(const QString &username);
    QString password() const;
    void setPassword(const QString &password);

    // The secret store entry of the current host, port and user name.
    Q_INVOKABLE QString credentialKey() const;
    // Remembers the current password in the secret store; emits passwordSaved.
    Q_INVOKABLE void savePassword();
    // Looks the password of the current host, port and user up; sets it when found; emits passwordLoaded.
    Q_INVOKABLE void loadPassword();
    // Removes the remembered password of the current host, port and user name.
    Q_INVOKABLE void forgetPassword();
    // Whether the last answer of the secret store said this desktop has none to use (then nothing
    // is remembered); false until an answer came.
    bool secretStoreMissing() const { return m_secretStoreMissing; }
    // Asks the secret store for the current entry only to learn whether there is a store.
    Q_INVOKABLE void checkSecretStore();

    static QString secretService();

    // The login values given on the command line for this run: keys "host", "port", "username"
    // and "password", each present only when given. The login window shows them in place of the
    // settings file's, and does not remember a password given this way. Set once at start.
    Q_INVOKABLE QVariantMap loginPreset() const { return m_loginPreset; }
    void setLoginPreset(const QVariantMap &preset) { m_loginPreset = preset; }

signals:
    void loggedInChanged();
    void currentUserIdChanged();
    void hostChanged();
    void portChanged();
    void usernameChanged();
    void passwordChanged();
    void passwordSaved(bool ok);
    void passwordLoaded(bool found);
    void secretStoreMissingChanged();

private:
    AppState();
    void noteSecretStoreAnswer(int error);

    mutable QMutex m_stateMutex;
    bool m_loggedIn = false;
    QString m_host;
    int m_port = 0;
    QString m_username;
    QString m_password;
    qint64 m_currentUserId = 0;
    QVariantMap m_loginPreset;  // the command line's login values (GUI thread)
    bool m_secretStoreMissing = false;  // the last secret-store answer said there is none (GUI thread)
};
