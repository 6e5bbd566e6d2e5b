// A flood of one message kept to a few lines per stretch of time: the stretch is measured from its
// first occurrence, and it is never shorter than its window, wherever in the second it starts.
#include "messagecapture.h"
#include "waituntil.h"

#include "core/logrepeats.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Floods that start at staggered moments each tell `told` and count the rest; each one's count is
// logged once, no sooner than a window after its first occurrence (a coarse timer may end it up to
// a twentieth of the window early, and then more than `told` pass per window).
TEST(LogRepeatsStretch, EachFloodIsToldOnceAWindowAfterItsFirstOccurrenceNeverSooner)
{
    constexpr int kWindowMs = 2000;
    constexpr int kTold = 3;
    constexpr int kOccurrences = 10;
    constexpr int kFloods = 8;
    QObject context;
    MessageCapture capture;
    std::vector<std::unique_ptr<LogRepeats>> floods;
    std::vector<QElapsedTimer> since(kFloods);
    std::vector<qint64> toldAfter(kFloods, -1);
    std::vector<int> told(kFloods, 0);

    for (int i = 0; i < kFloods; ++i) {
        // Starts spread over most of a second, as floods come.
        QTest::qWait(113);
        floods.push_back(
            std::make_unique<LogRepeats>(QStringLiteral("Flood %1").arg(i), kTold, kWindowMs, &context, QtDebugMsg));
        since[i].start();
        for (int n = 0; n < kOccurrences; ++n)
            told[i] += floods[i]->tell() ? 1 : 0;
    }
    auto allTold = [&] {
        const QStringList lines = capture.messages();
        bool all = true;
        for (int i = 0; i < kFloods; ++i) {
            if (toldAfter[i] < 0 &&
                lines.contains(QStringLiteral("Flood %1: %2 more not logged").arg(i).arg(kOccurrences - kTold)))
                toldAfter[i] = since[i].elapsed();
            all = all && toldAfter[i] >= 0;
        }
        return all;
    };
    ASSERT_TRUE(fakes::waitUntil(allTold, 3 * kWindowMs)) << capture.messages().join('\n').toStdString();

    for (int i = 0; i < kFloods; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i], kTold);
        EXPECT_GE(toldAfter[i], kWindowMs);
        EXPECT_LT(toldAfter[i], 2 * kWindowMs) << "told when its stretch is over, not a stretch later";
        EXPECT_EQ(floods[i]->count(), 0) << "the next occurrence starts a new stretch";
    }
    EXPECT_EQ(capture.matching(QStringLiteral("more not logged")).size(), kFloods) << "each count is told once";
}
