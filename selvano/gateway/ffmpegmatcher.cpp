#include "gateway/ffmpegmatcher.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
constexpr int kMaxUnmatched = 1000;

const QRegularExpression &progressLine()
{
    static const QRegularExpression re(QStringLiteral("(frame=.+?time=.+?bitrate=.+?)(\r|\n)"));
    return re;
}

const QRegularExpression &progressFields()
{
    static const QRegularExpression re(QStringLiteral("^frame=\\s*?(\\d+).+?time=\\s*?(\\S+)"));
    return re;
}
const QRegularExpression &lineEnd()
{
    static const QRegularExpression re(QStringLiteral("[\r\n]"));
    return re;
}

// What the encoder prints when its output cannot be written. Decoding complaints about the input
// ("error while decoding") are routine with recorded streams and are no failure of the export.
const QStringList &writeFailures()
{
    static const QStringList texts{
        QStringLiteral("No space left on device"),
        QStringLiteral("Disk quota exceeded"),
        QStringLiteral("File too large"),
        QStringLiteral("Read-only file system"),
        QStringLiteral("Error writing trailer"),
        QStringLiteral("Error closing file"),
        QStringLiteral("av_interleaved_write_frame()"),
        QStringLiteral("Error opening output file"),
        QStringLiteral("Conversion failed!"),
    };
    return texts;
}

// The write failures that mean no room is left.
bool tellsDiskFull(const QString &line)
{
    return line.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
           line.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive);
}
} // namespace

bool FFmpegMatcher::isWriteFailure(const QString &line)
{
    for (const QString &text : writeFailures())
        if (line.contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

void FFmpegMatcher::checkLines(const QString &text)
{
    m_partial.append(text);
    const int last = m_partial.lastIndexOf(lineEnd());
    if (last < 0) {
        if (m_partial.size() > kMaxUnmatched)
            m_partial.clear();
        return;
    }
    const QStringList lines = m_partial.left(last).split(lineEnd(), Qt::SkipEmptyParts);
    m_partial.remove(0, last + 1);
    bool changed = false;
    for (const QString &line : lines) {
        if (!m_failure.isEmpty() && m_diskFull)
            break;
        const bool failure = m_failure.isEmpty() && isWriteFailure(line);
        const bool full = !m_diskFull && tellsDiskFull(line);
        if (!failure && !full)
            continue;
        const QString text = line.trimmed().left(300);
        if (failure)
            m_failure = text;
        m_diskFull = m_diskFull || full;
        qWarning().noquote() << (full ? QStringLiteral("The export's disk is full; the encoder said: %1")
                                      : QStringLiteral("The encoder could not write its output: %1"))
                                    .arg(text);
        changed = true;
    }
    if (changed)
        emit failureChanged();
}

FFmpegMatcher::FFmpegMatcher(QObject *parent)
    : QObject(parent)
{
}

void FFmpegMatcher::append(const QString &buf)
{
    checkLines(buf);
    m_buffer.append(buf);
    // Every complete line is handled, and the text up to the end of each match goes with it, so
    // banner text before the first line cannot make the reports lag behind the encoder.
    int consumed = 0;
    for (;;) {
        const QRegularExpressionMatch m = progressLine().match(m_buffer, consumed);
        if (!m.hasMatch())
            break;
        const QRegularExpressionMatch fields = progressFields().match(m.captured(1));
        if (fields.hasMatch())
            emit newMatch(fields.captured(1), fields.captured(2));
        consumed = m.capturedEnd(0);
    }
    m_buffer.remove(0, consumed);
    if (m_buffer.size() > kMaxUnmatched)
        m_buffer.clear();
}

void FFmpegMatcher::clear()
{
    m_buffer.clear();
    m_partial.clear();
    if (!m_failure.isEmpty() || m_diskFull) {
        m_failure.clear();
        m_diskFull = false;
        emit failureChanged();
    }
}
