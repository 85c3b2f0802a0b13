// The embed command through the test driver: events on stderr as JSON
// lines, the full message and exit code 1 on failure.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

TEST(ProbeEmbed, EventsOnStderrFromStartToDone)
{
    ORV_REQUIRE_SAMPLE(media, "mp4/no-captions.mp4");
    ORV_REQUIRE_SAMPLE(captions, "mcc/v2-30df-608-708.mcc");
    const fs::path output = orv::test::temp_dir() / "out.mp4";
    const auto run = orv::test::run_probe({"embed", media.string(), captions.string(), "-o", output.string(),
                                           "--verify", "--start", "00:02:55:00"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<nlohmann::json> events;
    // Each stderr line must be a JSON document by itself: parse throws on anything else, so a
    // stray log line fails the test.
    for (std::string_view line : lum::split_lines(run.err))
        events.push_back(nlohmann::json::parse(line));
    // Room for start, one progress event and done; with fewer events the loop below would check
    // nothing.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "start");
    EXPECT_EQ(events.front()["total_bytes"], fs::file_size(media));
    EXPECT_EQ(events.back()["event"], "done");
    EXPECT_EQ(events.back()["output_bytes"], fs::file_size(output));
    // Lower than a percentage can be, so a first progress event of 0 passes; repeated values pass
    // too.
    double last = -1;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["event"], "progress");
        EXPECT_GE(events[i]["percent"].get<double>(), last);
        last = events[i]["percent"].get<double>();
    }
    EXPECT_EQ(last, 100.0);
    // No .tmp file may stay beside a finished output.
    EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
}

TEST(ProbeEmbed, FailuresPrintTheWholeChain)
{
    ORV_REQUIRE_SAMPLE(media, "mp4/no-captions.mp4");
    const fs::path dir = orv::test::temp_dir();
    const auto same = orv::test::run_probe({"embed", media.string(), media.string(), "-o", media.string()});
    EXPECT_EQ(same.exit_code, 1);
    // Compared whole, so no event or other line may come before or after the message.
    EXPECT_EQ(same.err, "embed: the output must be a different file from the input\n");

    const auto missing = orv::test::run_probe(
        {"embed", media.string(), (dir / "none.mcc").string(), "-o", (dir / "o.mp4").string()});
    EXPECT_EQ(missing.exit_code, 1);
    // The searched text stops at the colon after the path, which leaves the reason that follows
    // free to vary.
    EXPECT_NE(missing.err.find(fmt::format("embed: opening {}: ", (dir / "none.mcc").string())),
              std::string::npos)
        << missing.err;
    // A failed run leaves neither the output nor its .tmp behind.
    EXPECT_FALSE(fs::exists(dir / "o.mp4") || fs::exists(dir / "o.mp4.tmp"));
}

} // namespace
