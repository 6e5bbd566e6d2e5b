#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// What the command line gives for this run: the login window's host, port, user name and
// password filled in (each optional; the settings file's values otherwise), and the door
// service's base URL. The login window keeps the host, port and user name as if typed (in
// settings.ini); the door service's URL holds for this run only.
//
//   selvano [--host HOST] [--port PORT] [--user NAME] [--password-fd N] [--door-service URL]
//
// The password is never taken from the command line (other users' process lists show it): with
// --password-fd it is read once, up to the first line end, from the inherited descriptor N, which
// is then closed (the run script hands it over through a pipe, so it never touches the disk). A
// line not ended within passwordWaitMs() is refused with a message instead of waited for.
struct LaunchOptions
{
    QString host;        // empty: the settings file's
    int port = 0;        // 0: the settings file's
    QString user;        // empty: the settings file's
    QString password;    // meaningful only when hasPassword
    bool hasPassword = false;
    QUrl doorService;    // empty: the settings file's (or the default)

    // Reads the arguments after the program's name (Qt's own options already taken out). False,
    // with the reason in *error, for an unknown option, a missing or bad value, or a descriptor
    // that cannot be read.
    static bool parse(const QStringList &arguments, LaunchOptions *options, QString *error);
    static QString usage();
    // How long the password's line is waited for on its descriptor.
    static constexpr int passwordWaitMs() { return 5000; }
};
