#pragma once

#include <QDate>
#include <QDateTime>
#include <QVariantMap>

// The recorded minutes a point-of-sale hit covers, as the preview and the export take them: the
// local day of the hit's start and the first and last minute of that day. A hit that ends on a
// later day keeps counting past 1439 (00:02 the next day is 1442), so the span stays in order; a
// hit whose end is missing or lies before its start covers its start minute alone.
struct PosHitSpan {
    enum class Use {
        Preview,   // the hit's own minutes
        Download,  // one more minute on either side (-1 is 23:59 of the day before)
    };

    // Minutes beyond the start's day are bounded by the day after it.
    static constexpr int kMaxMinute = 2 * 1440 - 1;

    static PosHitSpan of(const QDateTime &createdAt, const QDateTime &finishedAt, Use use);

    // For the page: {"valid", "year", "month", "date" (texts, month and date of two digits),
    // "minStart", "minEnd"}.
    QVariantMap toVariantMap() const;

    bool valid = false;  // the hit has a start
    QDate day;           // the local day of the start
    int minStart = -1;   // first minute (of day)
    int minEnd = -1;     // last minute, included (of day, beyond 1439 on the next)
};
