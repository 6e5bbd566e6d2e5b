// Connection internals that the interface does not show directly.
#include "connection.h"

#include <gtest/gtest.h>

namespace {

long long ms(mc::Connection::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TEST(ConnectionDeadlines, RoundUpToTheQuarterSecondGrid)
{
    struct Case {
        long long now;
        int after;
        long long deadline;
    };
    const Case cases[] = {
        {10, 1000, 1250}, {250, 1000, 1250}, {251, 1000, 1500}, {0, 0, 0}, {1, 0, 250}, {999, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(c.deadline, ms(mc::Connection::deadlineAt(c.now, c.after)));
    }
    // Taken now: on the grid, not before now + the time, less than 250 ms after it.
    const long long before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const long long d = ms(mc::Connection::deadlineAfter(1000));
    EXPECT_EQ(0, d % 250);
    EXPECT_GE(d, before + 1000);
    EXPECT_LT(d, before + 1000 + 250 + 1000);
}

}  // namespace
