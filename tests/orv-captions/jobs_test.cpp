/*
 * Checks the texts of job statuses and the way a worker thread hands its result to a polling
 * thread. The worker and the handle share one SharedState: the worker publishes into it, and the
 * other side takes snapshots without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "orv-captions/jobs.h"

namespace {

using namespace orv::captions;

TEST(Jobs, StatusTexts)
{
    EXPECT_EQ(debug_text(JobStatus::running()), "Running");
    EXPECT_EQ(debug_text(JobStatus::no_captions("No 608/708 captions in \"a\"")),
              R"(NoCaptions("No 608/708 captions in \"a\""))");
    EXPECT_EQ(debug_text(JobStatus::failed("x")), "Failed(\"x\")");
    EXPECT_EQ(fmt::format("{}", JobStatus::cancelled()), "cancelled");
}

TEST(Jobs, WorkerPublishesOnceAndPollsNeverWait)
{
    struct Result {
        int value = 0;
    };
    using State = std::shared_ptr<const Result>;
    // A null pointer stands for "nothing published yet", which is what the polls below look for.
    auto state = std::make_shared<jobs::SharedState<State>>(nullptr);
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;

    // The state is captured by value and so kept alive by the worker. The gate is captured by
    // reference, so the test must outlast the worker's use of it.
    jobs::spawn("orv-test-job", "spawn test job", [state, &gate_mutex, &gate, &open] {
        {
            std::unique_lock lock(gate_mutex);
            gate.wait(lock, [&] { return open; });
        }
        state->publish(std::make_shared<const Result>(Result{42}));
    });
    // While the worker waits, every poll answers at once.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(state->snapshot(), nullptr);
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    State done;
    // Waits about 5 seconds at most, so a worker that never publishes fails the test instead of
    // hanging it.
    for (int i = 0; i < 5000 && !(done = state->snapshot()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->value, 42);
    // Two polls share the one published record.
    EXPECT_EQ(state->snapshot().get(), done.get());
}

TEST(Jobs, DroppingTheHandleLeavesTheWorkerToFinish)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        auto state = std::make_shared<jobs::SharedState<int>>(0);
        jobs::spawn("orv-test-drop", "spawn test job", [state, finished] {
            // The delay lets the block end first, so the worker publishes through the last
            // reference to the state, its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state->publish(1);
            *finished = true;
        });
    } // the handle's reference is gone here
    for (int i = 0; i < 5000 && !*finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*finished);
}

} // namespace
