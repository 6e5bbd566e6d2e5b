#include "core/logrepeats.h"

#include "core/guithread.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

struct LogRepeats::State {
    QString what;                          // names the message in the summary line
    int told = 0;                          // occurrences logged per burst
    int windowMs = 0;                      // length of a stretch; 0 when bursts are answers
    QObject *context = nullptr;            // GUI-thread object whose timer ends a stretch
    QtMsgType summaryType = QtWarningMsg;  // level of the summary line
    QMutex mutex;                          // guards the counts below
    int count = 0;                         // occurrences of the current burst
    bool timerSet = false;                 // a stretch's end is scheduled

    // Takes the count of what was left out and starts a new burst; 0 when nothing was.
    int takeUntold()
    {
        QMutexLocker lock(&mutex);
        const int untold = qMax(0, count - told);
        count = 0;
        timerSet = false;
        return untold;
    }

    void logSummary(int untold) const
    {
        if (untold <= 0 || what.isEmpty())
            return;
        const QString line = QStringLiteral("%1: %2 more not logged").arg(what).arg(untold);
        switch (summaryType) {
        case QtDebugMsg:
            qDebug().noquote() << line;
            break;
        case QtInfoMsg:
            qInfo().noquote() << line;
            break;
        default:
            qWarning().noquote() << line;
            break;
        }
    }
};

LogRepeats::LogRepeats(const QString &what, int told, QtMsgType summaryType)
    : m_state(std::make_shared<State>())
{
    m_state->what = what;
    m_state->told = told;
    m_state->summaryType = summaryType;
}

LogRepeats::LogRepeats(const QString &what, int told, int windowMs, QObject *context, QtMsgType summaryType)
    : LogRepeats(what, told, summaryType)
{
    m_state->windowMs = windowMs;
    m_state->context = context;
}

LogRepeats::~LogRepeats()
{
    // An answer's burst ends with it; a stretch still open is left untold, as the program ends.
    if (m_state->windowMs == 0)
        end();
}

bool LogRepeats::tell()
{
    bool scheduleEnd = false;
    bool told = false;
    {
        QMutexLocker lock(&m_state->mutex);
        ++m_state->count;
        told = m_state->count <= m_state->told;
        if (m_state->windowMs > 0 && !m_state->timerSet) {
            m_state->timerSet = true;
            scheduleEnd = true;
        }
    }
    if (scheduleEnd && m_state->context != nullptr) {
        // The stretch's end, on the GUI thread: the count of a flood that then stops is still told.
        // A precise timer: a coarse one may end the stretch a twentieth of it early, and then more
        // than `told` get through per window.
        const std::weak_ptr<State> weak = m_state;
        QObject *context = m_state->context;
        const int windowMs = m_state->windowMs;
        GuiThread::post(context, [weak, context, windowMs] {
            QTimer::singleShot(windowMs, Qt::PreciseTimer, context, [weak] {
                if (const std::shared_ptr<State> state = weak.lock())
                    state->logSummary(state->takeUntold());
            });
        });
    }
    return told;
}

int LogRepeats::count() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->count;
}

void LogRepeats::end()
{
    m_state->logSummary(m_state->takeUntold());
}
