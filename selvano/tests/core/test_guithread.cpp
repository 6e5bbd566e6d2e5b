// The one hand-over to the GUI thread: from any thread, always queued, in order, and dropped with
// its context.
#include "core/guithread.h"

#include "waituntil.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

TEST(GuiThreadTest, WorkFromAnotherThreadRunsOnTheGuiThreadInOrder)
{
    QObject context;
    std::vector<int> order;
    std::atomic<bool> onGuiThread{true};
    QThread *gui = QThread::currentThread();
    std::unique_ptr<QThread> other(QThread::create([&] {
        for (int i = 0; i < 5; ++i)
            GuiThread::post(&context, [&, i] {
                onGuiThread = onGuiThread && QThread::currentThread() == gui;
                order.push_back(i);
            });
    }));
    other->start();
    ASSERT_TRUE(other->wait(kWaitMs));
    ASSERT_TRUE(fakes::waitUntil([&] { return order.size() == 5; }, kWaitMs));
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(GuiThreadTest, NeverRunsInTheCallerAndIsDroppedWithItsContext)
{
    int ran = 0;
    auto context = std::make_unique<QObject>();
    EXPECT_TRUE(GuiThread::post(context.get(), [&ran] { ++ran; }));
    EXPECT_EQ(ran, 0);  // queued, also on the GUI thread itself
    ASSERT_TRUE(fakes::waitUntil([&] { return ran == 1; }, kWaitMs));

    EXPECT_TRUE(GuiThread::post(context.get(), [&ran] { ++ran; }));
    context.reset();
    fakes::waitUntil([] { return false; }, 100);  // room for the dropped work to run, were it kept
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(GuiThread::post(nullptr, [&ran] { ++ran; }));
}

}  // namespace
