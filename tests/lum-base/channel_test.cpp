/*
 * Runs a channel's two ends through their life, first on one thread, then with the receiver moved
 * into a worker. Destroying an end is the only shutdown signal, so the tests drop one early on
 * purpose.
 */
#include "lum-base/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Channel, EndsAreToldWhenTheOtherGoes)
{
    auto [tx, rx] = lum::make_channel<int>();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(rx.recv_for(1ms));
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_FALSE(rx.disconnected());
    {
        auto gone = std::move(tx);
    }
    // What was sent before the sender went is still delivered, in order.
    EXPECT_TRUE(rx.disconnected());
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_FALSE(rx.recv());
    // An hour's wait would stall the test unless a drained channel with no sender returned at
    // once.
    EXPECT_FALSE(rx.recv_for(1h));

    auto [tx2, rx2] = lum::make_channel<int>();
    {
        auto gone = std::move(rx2);
    }
    EXPECT_FALSE(tx2.send(3));
}

TEST(ThreadedChannel, WorkerDrainsUntilTheSenderGoes)
{
    auto [tx, rx] = lum::make_channel<int>();
    std::vector<int> got;
    std::thread worker([&got, rx = std::move(rx)]() mutable {
        while (auto v = rx.recv())
            got.push_back(*v);
    });
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(tx.send(i));
    {
        // This has to come before the join: the worker's loop ends only when recv() comes back
        // empty.
        auto gone = std::move(tx);
    }
    worker.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(got[size_t(i)], i);
}

} // namespace
