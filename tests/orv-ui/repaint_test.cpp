// When frames are due, and waking the loop from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orv-ui/context.h"
#include "orv-ui/repaint.h"

namespace orv::ui {
namespace {

using Clock = RepaintSignal::Clock;
using std::chrono::milliseconds;

TEST(Repaint, IdleUntilAsked)
{
    RepaintSignal signal(nullptr);
    EXPECT_FALSE(signal.deadline());
    EXPECT_FALSE(signal.take_due(Clock::now()));
}

TEST(Repaint, EarliestRequestWinsAndIsTakenOnce)
{
    RepaintSignal signal(nullptr);
    const Clock::time_point t0 = Clock::now();
    signal.request_at(t0 + milliseconds(250), false);
    signal.request_at(t0 + milliseconds(20), false);
    signal.request_at(t0 + milliseconds(100), false);
    ASSERT_TRUE(signal.deadline());
    EXPECT_EQ(*signal.deadline(), t0 + milliseconds(20));
    EXPECT_FALSE(signal.take_due(t0 + milliseconds(19)));
    EXPECT_TRUE(signal.take_due(t0 + milliseconds(20)));
    EXPECT_FALSE(signal.take_due(t0 + milliseconds(300)));
    EXPECT_FALSE(signal.deadline());

    signal.request_at(t0 + milliseconds(500), false);
    signal.request_now(false);
    EXPECT_TRUE(signal.take_due(t0));
}

TEST(Repaint, OtherThreadsWakeTheLoop)
{
    std::atomic<int> wakes{0};
    auto signal = std::make_shared<RepaintSignal>([&] { ++wakes; });
    const Waker waker(signal);
    std::thread worker([&] {
        waker.request_repaint();
        waker.request_repaint_after(milliseconds(50)); // later than the pending one: no new wake
    });
    worker.join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(signal->take_due(Clock::now()));

    // The main thread's own requests do not post wake-ups.
    signal->request_now(false);
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(signal->take_due(Clock::now()));

    // After the window has closed, requests are dropped.
    signal->close();
    waker.request_repaint();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(signal->deadline());
}

TEST(Repaint, WakerWithoutWindowIsHarmless)
{
    const Waker waker;
    waker.request_repaint();
    waker.request_repaint_after(milliseconds(1));
}

} // namespace
} // namespace orv::ui
