// What a failed embed leaves on disk: the target as it was and no
// temporary file beside it, whether the caption file turns out to be
// damaged half-way or the disk fills up while the new file is written.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed_track_support.h"
#include "lum-platform/files.h"
#include "support/damaged_cdp.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using lum::FrameRate;
using lum::Timecode;
using namespace orv::test::mp4_embed;
using orv::test::corrupt_cdp_payload;

constexpr std::string_view kOldMaster = "the master that was here before";

/// Replaces the payload of the data line of frame `frame` (counted from the
/// first data line); returns that line's number in the file (from 1).
uint64_t damage_line(const fs::path& mcc, size_t frame)
{
    const std::string text = lum::platform::read_text_file(mcc).value();
    std::istringstream in(text);
    std::string out;
    std::string line;
    uint64_t number = 0;
    uint64_t damaged = 0;
    size_t data_lines = 0;
    while (std::getline(in, line)) {
        ++number;
        const bool data =
            !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find('\t') != std::string::npos;
        if (data && data_lines++ == frame) {
            line = line.substr(0, line.find('\t') + 1) + corrupt_cdp_payload();
            damaged = number;
        }
        out += line + "\n";
    }
    std::ofstream(mcc, std::ios::binary | std::ios::trunc) << out;
    return damaged;
}

TEST(EmbedFailure, ACaptionFileDamagedHalfWayLeavesTheTargetAsItWas)
{
    REQUIRE_FFMPEG();
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = make_media(dir, {.seconds = 2});
    const fs::path captions = dir / "damaged.mcc";
    write_mcc(captions, FrameRate::Fps29_97, 60, Timecode{true, 0, 0, 0, 0});
    const uint64_t line = damage_line(captions, 30);
    ASSERT_GT(line, 0u);
    const fs::path target = dir / "out.mov";
    for (const bool sei : {false, true}) {
        std::ofstream(target, std::ios::trunc) << kOldMaster;
        const auto outcome = embed(media, captions, target, sei, true);
        ASSERT_FALSE(outcome.has_value()) << "sei " << sei;
        EXPECT_EQ(outcome.error().code(), lum::cli::ErrorCode::CorruptInput) << outcome.error().text();
        EXPECT_TRUE(outcome.error().text().starts_with(
            fmt::format("conforming {0}: invalid CDP on MCC line {1}: line {1}: ", captions.string(), line)))
            << outcome.error().text();
        EXPECT_EQ(lum::platform::read_text_file(target).value_or(""), kOldMaster);
        EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    }
}

TEST(EmbedFailure, ADiskThatFillsUpWhileWritingLeavesTheTargetAsItWas)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_PROGRAM("bash");
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = make_media(dir, {.seconds = 2});
    const fs::path captions = dir / "c.mcc";
    write_mcc(captions, FrameRate::Fps29_97, 60, Timecode{true, 0, 0, 0, 0});
    const fs::path target = dir / "out.mov";
    std::ofstream(target) << kOldMaster;

    // The file size limit stands in for a full disk: writes past it fail
    // with the system's error (the signal that would end the program is
    // ignored), halfway through the new file.
    const uint64_t limit_kib = fs::file_size(media) / 2048;
    ASSERT_GT(limit_kib, 0u);
    const std::string script = fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", limit_kib);
    const auto run =
        orv::test::run_tool("bash", {"-c", script, (orv::test::bin_dir() / "orv-probe").string(), "embed",
                                     media.string(), captions.string(), "-o", target.string(), "--verify"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(fmt::format("embed: embedding into {}: ", media.string())), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\"event\":\"done\""), std::string::npos) << run.err;
    EXPECT_EQ(lum::platform::read_text_file(target).value_or(""), kOldMaster);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

} // namespace
