/*
 * Checks the shuttle code without a controller attached: report parsing, the events between two
 * reports, the device listing, the stoppable sleep and the error texts of the HID library. The
 * decoding tests build a previous and a current state by hand and compare the resulting events,
 * order included. The listing test reads a scripted bus, while the last test loads the system's
 * own HID library and is skipped where that fails. The two tests that start threads join them
 * before they return, because the threads hold references to the test's locals.
 */
#include "orv-shuttle/shuttle.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orv-shuttle/hid.h"

#include "support/scripted_hid.h"

namespace orv::shuttle {
namespace {

using Events = std::vector<ShuttleEvent>;

ReportState state(int8_t ring, uint8_t jog, uint16_t buttons)
{
    return {ring, jog, buttons};
}

// Starts from an empty vector on every call, so the result holds the events of this one comparison
// and nothing from an earlier one.
Events decode(std::optional<ReportState> previous, ReportState current)
{
    Events events;
    decode_report(previous, current, events);
    return events;
}

TEST(ShuttleReport, ParsesTheFirstFiveBytesAndClampsTheRing)
{
    // The third byte, 0xEE, has no part in the expected state. The buttons come from the fourth
    // and fifth bytes, low byte first: 0x05 and 0x80 give 0x8005. The sixth byte lies past the
    // report and is ignored.
    const std::vector<uint8_t> bytes{0xF7 /* -9 */, 200, 0xEE, 0x05, 0x80, 0x33};
    EXPECT_EQ(parse_report(bytes), state(-7, 200, 0x8005));
    const std::vector<uint8_t> high{9, 0, 0, 0, 0};
    EXPECT_EQ(parse_report(high)->ring, 7);
    // One byte short of a report: there is no state at all, rather than one with its buttons half
    // filled.
    const std::vector<uint8_t> short_report{1, 2, 3, 4};
    EXPECT_EQ(parse_report(short_report), std::nullopt);
}

TEST(ShuttleReport, FirstReportIsOnlyABaseline)
{
    // With no previous state, even a turned ring and sixteen held buttons give no events.
    EXPECT_TRUE(decode(std::nullopt, state(5, 17, 0xFFFF)).empty());
    EXPECT_TRUE(decode(state(5, 17, 0xFFFF), state(5, 17, 0xFFFF)).empty());
}

TEST(ShuttleReport, JogStepsTakeTheShortWayRoundTheCounter)
{
    struct Case {
        uint8_t from, to;
        int32_t steps;
    };
    // The difference is taken modulo 256 and read as signed: 3 to 250 is 247, which is -9. Exactly
    // half way round, 0 to 128, counts as backward, so the range is -128 to 127.
    for (const Case& c : {Case{255, 0, 1}, Case{0, 255, -1}, Case{0, 128, -128}, Case{255, 2, 3},
                          Case{3, 250, -9}, Case{10, 137, 127}}) {
        EXPECT_EQ(decode(state(0, c.from, 0), state(0, c.to, 0)), (Events{event::Jog{c.steps}}))
            << int(c.from) << " -> " << int(c.to);
    }
}

TEST(ShuttleReport, EventsComeRingJogThenButtonsByNumber)
{
    // The states differ in bits 0, 1 and 15, which are buttons 1, 2 and 16. Button 2 is held in
    // the new state only, button 1 in the old one only; releases and presses are not grouped but
    // mixed in order of number.
    EXPECT_EQ(decode(state(0, 0, 0x0001), state(0, 0, 0x8002)),
              (Events{event::Button{1, false}, event::Button{2, true}, event::Button{16, true}}));
    EXPECT_EQ(decode(state(0, 10, 0), state(-3, 12, 0x0004)),
              (Events{event::Ring{-3}, event::Jog{2}, event::Button{3, true}}));
}

TEST(ShuttleDevices, KeepsOneEntryPerControllerInBusOrder)
{
    auto bus = std::make_shared<test::ScriptedHidBus>();
    bus->plug({"a-xpress", "S1", 0x0020});
    bus->plug({"b-xpress-second-interface", "S1", 0x0020});
    bus->plug({"c-pro", std::nullopt, 0x0010});
    bus->plug({"d-pro-no-serial", std::nullopt, 0x0010});
    bus->plug({"e-other-product", std::nullopt, 0x0040});
    bus->plug({"f-xpress-other-serial", "S2", 0x0020});
    auto hid = bus->context();
    const std::vector<ShuttleDevice> devices = find_devices(*hid);
    // Of six entries three remain. The second repeats the serial S1 of the first, the fourth has
    // the same product as the third and no serial to tell them apart, and the fifth has a product
    // id that belongs to no model.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].hid.path, "a-xpress");
    EXPECT_EQ(devices[0].name, "ShuttleXpress");
    EXPECT_EQ(devices[1].hid.path, "c-pro");
    EXPECT_EQ(devices[1].model, ShuttleModel::Pro);
    EXPECT_EQ(devices[2].hid.path, "f-xpress-other-serial");
}

TEST(ShuttleDevices, ModelsAndProducts)
{
    EXPECT_EQ(model_name(ShuttleModel::ProV2), "ShuttlePRO V2");
    EXPECT_EQ(model_of_product(0x0030), ShuttleModel::ProV2);
    EXPECT_EQ(model_of_product(0x0040), std::nullopt);
    EXPECT_EQ(product_id(ShuttleModel::Xpress), 0x0020);
}

TEST(ShuttleSleep, EndsEarlyWhenStopped)
{
    StopFlag stop;
    const auto start = std::chrono::steady_clock::now();
    // The thread uses `stop` by reference, so it has to be joined before `stop` goes out of scope.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.set();
    });
    sleep_unless_stopped(stop, std::chrono::seconds(20));
    setter.join();
    // Seen within one slice of being set, far inside the 20 s asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sleep_unless_stopped(stop, std::chrono::hours(1)); // already set: returns at once
}

// hidapi keeps the last error of enumerating and opening in one variable
// of the process, freed and replaced by every call; contexts on several
// threads (a reader that is still ending beside its successor, or the
// device listing) must not corrupt it, and an open's error must be its own.
TEST(SystemHid, ContextsOnSeveralThreadsKeepTheirOwnErrors)
{
    // The library's text for a path that is not there, asked on one thread;
    // where it names the path, each thread's names that thread's own.
    const std::string reference_path = "/dev/orvane-missing-hidraw";
    auto first = open_system_hid();
    if (!first) // Wine's HID library lacks functions that hidapi loads
        GTEST_SKIP() << "the system's HID library cannot be used: " << first.error();
    auto refused = (*first)->open(reference_path);
    ASSERT_FALSE(refused);
    const std::string reference = refused.error();
    const size_t named = reference.find(reference_path);
    // Works on a copy of the reference text and swaps in the given path. Where the library's text
    // names no path, the same text is expected of all threads.
    const auto expected_for = [&](const std::string& path) {
        std::string text = reference;
        if (named != std::string::npos)
            text.replace(named, reference_path.size(), path);
        return text;
    };

    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    // One slot for each thread, created before any thread starts: the threads write to different
    // elements and so need no lock. The slots are read after the joins.
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string missing = reference_path + "-" + std::to_string(t);
            const std::string expected = expected_for(missing);
            // Ends at the thread's first mismatch, so the slot keeps the round where it went
            // wrong.
            for (int round = 0; round < kRounds && wrong[t].empty(); ++round) {
                // A new context in each round, released at its end, makes opening and closing
                // overlap between the threads too.
                auto hid = open_system_hid();
                if (!hid) {
                    wrong[t] = "no HID library: " + hid.error();
                    return;
                }
                (void)(*hid)->enumerate(0x0b33);
                auto opened = (*hid)->open(missing);
                if (opened)
                    wrong[t] = missing + " opened";
                else if (opened.error() != expected)
                    wrong[t] = "round " + std::to_string(round) + ": " + opened.error();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
}

} // namespace
} // namespace orv::shuttle
