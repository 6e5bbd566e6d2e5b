#pragma once

#include <QString>

// Passwords of URLs kept out of the log: stream URLs carry user information
// ("rtsp://user:password@host/...") and the log file outlives the session.

// One URL: the password of its user information replaced by "***" ("rtsp://user:***@host/...");
// the user name, host, port, path and query are kept. A URL without a password comes back as it
// is. A password written without percent-encoding ('@', '/', '?', '#' or blanks in it) is hidden
// too: more text is hidden rather than part of a password shown.
QString redactedUrl(const QString &url);

// A free text (a log message): every URL found in it, from its scheme to the next blank or quote,
// passed through redactedUrl. Cheap for texts without "@".
QString redactUrlPasswords(const QString &text);
