/*
 * Converts a hit's start and end into the local day of its start and a span of minutes counted
 * from that day's midnight, optionally widened by a minute each way, and renders the span as a map
 * for the page.
 */
#include "gateway/poshitspan.h"

#include <QtGlobal>

namespace {

constexpr int kMinutesPerDay = 24 * 60;

int minuteOfDay(const QDateTime &local)
{
    return local.time().hour() * 60 + local.time().minute();
}

}  // namespace

PosHitSpan PosHitSpan::of(const QDateTime &createdAt, const QDateTime &finishedAt, Use use)
{
    PosHitSpan span;
    // Without a start, the span stays invalid, with both minutes at -1.
    if (!createdAt.isValid())
        return span;
    // The gateways record in local time; a hit given with a zone is looked at in ours.
    const QDateTime start = createdAt.toLocalTime();
    span.day = start.date();
    span.minStart = minuteOfDay(start);
    span.minEnd = span.minStart;
    if (finishedAt.isValid() && finishedAt >= createdAt) {
        const QDateTime end = finishedAt.toLocalTime();
        const qint64 days = span.day.daysTo(end.date());
        // Example: a start at 23:58 and an end at 00:02 the next day give 1438 to 1442. An end
        // later than the next day is capped at 2879.
        span.minEnd = int(qMin<qint64>(days * kMinutesPerDay + minuteOfDay(end), kMaxMinute));
    }
    if (use == Use::Download) {
        // The same hit for a download spans 1437 to 1443; a start at 00:00 becomes -1.
        span.minStart -= 1;
        span.minEnd = qMin(span.minEnd + 1, kMaxMinute);
    }
    span.valid = true;
    return span;
}

QVariantMap PosHitSpan::toVariantMap() const
{
    const auto twoDigits = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return {
        {QStringLiteral("valid"), valid},
        {QStringLiteral("year"), valid ? QString::number(day.year()) : QString()},
        {QStringLiteral("month"), valid ? twoDigits(day.month()) : QString()},
        {QStringLiteral("date"), valid ? twoDigits(day.day()) : QString()},
        {QStringLiteral("minStart"), minStart},
        {QStringLiteral("minEnd"), minEnd},
    };
}
