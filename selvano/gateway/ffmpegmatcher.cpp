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
} // namespace

FFmpegMatcher::FFmpegMatcher(QObject *parent)
    : QObject(parent)
{
}

void FFmpegMatcher::append(const QString &buf)
{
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
}
