#include "gateway/ffmpegmatcher.h"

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
    if (!m_failure.isEmpty())
        return;
    for (const QString &line : lines) {
        if (isWriteFailure(line)) {
            m_failure = line.trimmed().left(300);
            emit failureChanged();
            return;
        }
    }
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
    if (!m_failure.isEmpty()) {
        m_failure.clear();
        emit failureChanged();
    }
}
