#pragma once

#include <QDateTime>
#include <QString>

// One point-of-sale search hit.
struct PostResult {
    QString posText;       // the point-of-sale text ("pos_text")
    QDateTime createdAt;   // start of the recorded span ("created_at")
    QDateTime finishedAt;  // end of the recorded span ("finished_at")
    QString strmSerial;    // the stream's recordings serial ("strm_serial")
    bool completed = false;  // "completed", stored only
};
