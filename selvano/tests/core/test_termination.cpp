// A termination request ends the program even while the GUI thread is held by one long task, and
// a second request ends it at once.
#include "startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// The child asks for its own termination, then keeps its GUI thread from ever reaching the event
// loop again, as a long import does. The alarm bounds a child that nothing ends.
[[noreturn]] void requestTerminationWhileBusy(int requests)
{
    alarm(30);
    quitOnTerminationSignals();
    for (int i = 0; i < requests; ++i)
        raise(SIGTERM);
    for (;;)
        pause();
}

TEST(Termination, ARequestWhileTheGuiThreadIsBusyEndsTheProcessAfterTheGrace)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(requestTerminationWhileBusy(1), testing::ExitedWithCode(0),
                "did not end within 5000 ms of the termination request");
}

TEST(Termination, ASecondRequestEndsTheProcessAtOnce)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(requestTerminationWhileBusy(2), testing::ExitedWithCode(0), "Termination requested again");
}

}  // namespace
