// What the simulated cards record, checked with FFmpeg: a v210 picture staged
// on the card comes back out of video.v210 unchanged, and the libraries' own
// black is video black.
#include "orv-output/orv_sim.h"
#include "orv-output/sim_fixture.h"
#include "orv_aja/orv_aja.h"
#include "orv_decklink/orv_decklink.h"
#include "support/oracle.h"
#include "support/samples.h"

#include "lum-platform/files.h"
#include "lum-platform/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orv::test::ScopedEnv;

// A failed read is noted as a test failure and gives an empty vector, so the size checks in the
// callers fail as well.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    auto bytes = lum::platform::read_file(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes ? *bytes : std::vector<uint8_t>();
}

// The frame MD5s that FFmpeg gives the pictures of a v210 file.
std::vector<std::string> v210_md5s(const std::filesystem::path& file, const char* size)
{
    // A raw v210 file carries no header, so the picture size has to be passed in. The framemd5
    // output gives one line per picture.
    const lum::platform::ProcessOutput out = orv::test::run_tool(
        "ffmpeg", {"-v", "error", "-f", "v210", "-s", size, "-i", file.string(), "-f", "framemd5", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> md5s;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        // Header lines start with '#'; in the others the hash is the last column, after the last
        // space.
        if (!line.empty() && line[0] != '#') {
            md5s.push_back(line.substr(line.find_last_of(' ') + 1));
        }
    }
    return md5s;
}

TEST(SimulatedRecording, AStagedPictureComesBackOutOfTheRecordingAsFfmpegWroteIt)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const std::filesystem::path dir = orv::test::temp_dir();
    const std::filesystem::path source = dir / "source.v210";
    const lum::platform::ProcessOutput made = orv::test::run_tool(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=60000/1001", "-frames:v",
                   "2", "-c:v", "v210", "-f", "rawvideo", source.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::vector<uint8_t> pictures = read_bytes(source);
    // 3456 bytes for a row of 1280 pixels, times 720 rows, is 2488320 bytes per picture.
    const size_t picture_bytes = 3456 * 720;
    ASSERT_EQ(pictures.size(), 2 * picture_bytes);

    orv_aja_sim_reset();
    orv_aja_sim_set_clock(0, 1.0);
    ScopedEnv warmup("ORV_AJA_WARMUP_FRAMES", "0");
    char err[256] = {};
    AjaOutput* out = orv_aja_output_open(0, 3 /* 720p59.94 */, 0, 0, nullptr, nullptr, err, sizeof err);
    ASSERT_NE(out, nullptr) << err;
    ASSERT_EQ(orv_aja_output_row_bytes(out), 3456);
    // Both pictures are staged before the start, so the two steps below find one each.
    for (uint64_t i = 0; i < 2; ++i) {
        ASSERT_EQ(
            orv_aja_output_stage(out, pictures.data() + i * picture_bytes, 3456, i, nullptr, 0, nullptr), 0);
    }
    ASSERT_EQ(orv_aja_output_start(out), 0);
    orv_aja_sim_step(2);
    orv_aja_output_close(out);
    const std::filesystem::path recorded = dir / "aja";
    // The recording outlives the output and is written after the close, but it has to happen
    // before the reset.
    ASSERT_EQ(orv_aja_sim_write_recording(recorded.string().c_str()), 0);
    // Compares whole lists, so a missing, repeated or swapped picture fails as well as a changed
    // one.
    EXPECT_EQ(v210_md5s(recorded / "video.v210", "1280x720"), v210_md5s(source, "1280x720"));
    // These tests have no fixture, so they clean up the process-wide simulation themselves.
    orv_aja_sim_reset();
}

TEST(SimulatedRecording, DeckLinkBlackIsVideoBlackToFfmpeg)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    orv_dl_sim_reset();
    orv_dl_sim_set_clock(0, 1.0);
    ScopedEnv warmup("ORV_DL_WARMUP_FRAMES", "0");
    char err[256] = {};
    constexpr uint32_t kHp59 = 0x68703539; // 'hp59'
    orv_dl_output* out = orv_dl_output_open(0, kHp59, 0, 0, nullptr, nullptr, err, sizeof err);
    ASSERT_NE(out, nullptr) << err;
    // The null picture makes the library supply its own black, which is what this test decodes.
    ASSERT_EQ(orv_dl_output_schedule(out, nullptr, 0, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(orv_dl_output_start(out, 0), 0);
    orv_dl_sim_step(1);
    orv_dl_output_close(out);
    const std::filesystem::path dir = orv::test::temp_dir() / "decklink";
    ASSERT_EQ(orv_dl_sim_write_recording(dir.string().c_str()), 0);
    // Decoded to 8-bit 4:2:2 planes: luma 16, chroma 128 everywhere.
    const lum::platform::ProcessOutput out8 = orv::test::run_tool(
        "ffmpeg", {"-v", "error", "-f", "v210", "-s", "1280x720", "-i", (dir / "video.v210").string(), "-f",
                   "rawvideo", "-pix_fmt", "yuv422p", "-"});
    ASSERT_EQ(out8.exit_code, 0) << out8.err;
    // One byte per luma sample, 1280 x 720 = 921600, plus two chroma planes of half that: 1843200
    // bytes. The luma plane comes first.
    ASSERT_EQ(out8.out.size(), size_t{1280} * 720 * 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out8.out.data());
    EXPECT_TRUE(std::all_of(bytes, bytes + 1280 * 720, [](uint8_t y) { return y == 16; }));
    EXPECT_TRUE(std::all_of(bytes + 1280 * 720, bytes + out8.out.size(), [](uint8_t c) { return c == 128; }));
    const std::vector<uint8_t> jsonl = read_bytes(dir / "frames.jsonl");
    const std::string lines(jsonl.begin(), jsonl.end());
    // Compared as text, so the order and spelling of the keys are fixed too. Token, frame and
    // audio are 0 because one frame was scheduled with zeros and no channels were opened.
    EXPECT_EQ(lines, "{\"on_air\":0,\"token\":0,\"frame\":0,\"width\":1280,\"height\":720,\"row_bytes\":3456,"
                     "\"timecode\":null,\"anc\":[],\"audio_first\":0,\"audio_frames\":0,\"channels\":0}\n");
    orv_dl_sim_reset();
}

} // namespace

namespace {

// What a program run on the simulated card is configured with: failures and a
// record folder from the environment.
TEST(SimulatedRecording, TheEnvironmentInjectsAMidPlayFailureAndStreamsTheRecording)
{
    const std::filesystem::path dir = orv::test::temp_dir() / "streamed";
    std::filesystem::create_directories(dir);
    // The variables are set before the reset and the open, so that the simulation runs with them
    // from the start.
    ScopedEnv record("ORV_SIM_RECORD_DIR", dir.string());
    // Counting starts at 0, so transfer@2 hits the third picture. The test opens once, so open@99
    // is not reached and shows that several entries can stand side by side.
    ScopedEnv fail("ORV_SIM_FAIL", "open@99,transfer@2");
    ScopedEnv warmup("ORV_AJA_WARMUP_FRAMES", "0");
    orv_aja_sim_reset();
    orv_aja_sim_set_clock(0, 1.0);
    char err[256] = {};
    AjaOutput* out =
        orv_aja_output_open(0, 9 /* 625i50 */, ORV_OUTPUT_FLAG_RP188, 0, nullptr, nullptr, err, 256);
    ASSERT_NE(out, nullptr) << err;
    const TimecodeArg tc{9, 59, 59, 24, 0};
    ASSERT_EQ(orv_aja_output_stage(out, nullptr, 0, 0, nullptr, 0, &tc), 0);
    ASSERT_EQ(orv_aja_output_stage(out, nullptr, 0, 1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(orv_aja_output_stage(out, nullptr, 0, 2, nullptr, 0, nullptr), -3)
        << "the third transfer fails";
    ASSERT_EQ(orv_aja_output_start(out), 0);
    // One step more than there are staged pictures; the recording must still hold just the two.
    orv_aja_sim_step(3);
    orv_aja_output_close(out);
    // A row of 720 pixels takes 15 groups of 128 bytes, which is 1920, and there are 576 rows.
    EXPECT_EQ(read_bytes(dir / "video.v210").size(), 2u * 1920 * 576);
    const std::vector<uint8_t> jsonl = read_bytes(dir / "frames.jsonl");
    const std::string lines(jsonl.begin(), jsonl.end());
    // One line per recorded picture, so the refused third one leaves no trace.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_NE(lines.find("\"timecode\":\"09:59:59:24\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"token\":1,"), std::string::npos);
    OrvSimFrame f{};
    ASSERT_EQ(orv_aja_sim_frame(0, &f), 0);
    EXPECT_EQ(f.video, nullptr) << "streamed pictures are not kept in memory";
    // The hash still identifies the picture when its bytes are no longer kept.
    EXPECT_NE(f.video_hash, 0u);
    // Both variables are unset before the last reset, so later tests in this process neither
    // record nor fail on purpose. The scopes unwind in reverse order, which brings back the values
    // from before the test.
    ScopedEnv no_record("ORV_SIM_RECORD_DIR", std::nullopt);
    ScopedEnv no_fail("ORV_SIM_FAIL", std::nullopt);
    orv_aja_sim_reset();
}

} // namespace
