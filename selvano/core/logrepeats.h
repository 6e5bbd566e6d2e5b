#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QObject;

// Keeps a flood of one kind of message to a few lines of the log: within one burst the first
// `told` occurrences are logged and the others only counted, and when the burst ends one line
// says how many were left out ("<what>: N more not logged").
//
// A burst is either one answer (a list, a reply: the caller ends it with end(), or the object's
// destruction does) or, for messages that come on their own (pushes, a feed), a stretch of
// `windowMs` from its first occurrence; that burst's line is logged on context's thread (the GUI
// thread) when the stretch is over. Without `what` no such line is logged: the caller says the
// count in its own words.
//
// Threads: tell() and count() from any thread.
class LogRepeats {
public:
    // The bursts are answers.
    LogRepeats(const QString &what, int told, QtMsgType summaryType = QtWarningMsg);
    // The bursts are stretches of time; context lives on the GUI thread and outlives this object.
    LogRepeats(const QString &what, int told, int windowMs, QObject *context, QtMsgType summaryType = QtWarningMsg);
    ~LogRepeats();

    LogRepeats(const LogRepeats &) = delete;
    LogRepeats &operator=(const LogRepeats &) = delete;

    // Whether this occurrence is to be logged; beyond the first `told` of a burst it is counted.
    bool tell();
    // The occurrences of the current burst, told or not.
    int count() const;
    // Logs how many of the burst were left out, if any, and starts a new burst.
    void end();

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the timer that ends a stretch
};
