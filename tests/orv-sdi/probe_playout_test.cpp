// orv-probe playout on both simulated cards, checked with outside tools:
// FFmpeg decodes the recorded v210 and finds the source's pictures in order
// from the seek frame; the recorded CDPs have good checksums and
// consecutive counters, and FFmpeg's own 608 decoder reads the same
// captions from them as from the source; the timecode runs on frame by
// frame; the audio slices follow the output's cadence and a 44.1 kHz tone
// keeps its pitch and level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-platform/files.h"
#include "support/ffmpeg_media.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

struct Recording {
    std::string video;
    std::vector<int32_t> audio;
    std::vector<nlohmann::json> frames;
};

Recording read_recording(const fs::path& dir)
{
    Recording r;
    const auto slurp = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.video = slurp(dir / "video.v210");
    const std::string audio = slurp(dir / "audio.s32");
    r.audio.resize(audio.size() / 4);
    std::memcpy(r.audio.data(), audio.data(), r.audio.size() * 4);
    std::istringstream lines(slurp(dir / "frames.jsonl"));
    for (std::string line; std::getline(lines, line);)
        r.frames.push_back(nlohmann::json::parse(line));
    return r;
}

lum::platform::ProcessOutput playout(const fs::path& media, const char* card, uint64_t frames, uint64_t from,
                                     const fs::path& out)
{
    const std::vector<std::string> args = {
        "playout", media.string(),       "--card", card,        "--frames", std::to_string(frames),
        "--from",  std::to_string(from), "-o",     out.string()};
#if defined(_WIN32)
    // Windows loads the output libraries from the program's own folder: the
    // copy of orv-probe beside the simulated builds is the one that plays out.
    return orv::test::run_tool((orv::test::bin_dir() / "sim" / "orv-probe.exe").string(), args);
#else
    return orv::test::run_probe(args);
#endif
}

/// 8-bit luma of every picture FFmpeg decodes, with a filter.
std::string ffmpeg_gray(const std::vector<std::string>& input, const std::string& filter)
{
    std::vector<std::string> args = {"-v", "error", "-nostdin"};
    args.insert(args.end(), input.begin(), input.end());
    for (const std::string a : {"-vf", filter.c_str(), "-pix_fmt", "gray", "-f", "rawvideo", "-"})
        args.push_back(a);
    auto out = orv::test::run_tool("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

double mean_difference(std::string_view a, std::string_view b)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += uint64_t(std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return double(sum) / double(a.size());
}

lum::Bytes from_hex(const std::string& hex)
{
    lum::Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// A timecode text as a frame count at `fps` nominal frames per second,
/// with drop-frame counting when the text says so.
int64_t timecode_count(const std::string& text, int64_t fps)
{
    const int64_t h = std::stoi(text.substr(0, 2)), m = std::stoi(text.substr(3, 2)),
                  s = std::stoi(text.substr(6, 2)), f = std::stoi(text.substr(9, 2));
    int64_t count = ((h * 60 + m) * 60 + s) * fps + f;
    if (text[8] == ';') {
        const int64_t minutes = h * 60 + m;
        count -= (fps / 15) * (minutes - minutes / 10);
    }
    return count;
}

class ProbePlayout : public testing::TestWithParam<const char*> {
protected:
    fs::path dir() const { return orv::test::temp_dir() / fmt::format("sdi-probe-{}", GetParam()); }
};

TEST_P(ProbePlayout, PicturesAudioAndTimecodeOfAPlayedSegment)
{
    ORV_REQUIRE_PROGRAM("ffmpeg"); // makes the clip and decodes the recording
    const fs::path base = dir();
    fs::create_directories(base);
    const fs::path clip = base / "tone.mov";
    ASSERT_FALSE(orv::test::make_ffmpeg_file(
                     clip, "tone.mov", {"-f",   "lavfi",     "-i",   "testsrc2=size=1280x720:rate=60000/1001",
                                        "-f",   "lavfi",     "-i",   "sine=frequency=1000:sample_rate=44100",
                                        "-t",   "1.5",       "-c:v", "mpeg2video",
                                        "-q:v", "2",         "-g",   "12",
                                        "-c:a", "pcm_s16le", "-ac",  "2"})
                     .empty());
    constexpr uint64_t kFrom = 10, kFrames = 24;
    const auto run = playout(clip, GetParam(), kFrames, kFrom, base / "out");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Recording rec = read_recording(base / "out");
    ASSERT_EQ(rec.frames.size(), kFrames);

    // Each recorded picture is the source picture kFrom + k, told apart from its neighbours.
    const std::string ours =
        ffmpeg_gray({"-f", "v210", "-s", "1280x720", "-i", (base / "out/video.v210").string()}, "null");
    const std::string theirs = ffmpeg_gray({"-i", clip.string()}, "null");
    constexpr size_t kPicture = 1280 * 720;
    ASSERT_EQ(ours.size(), kFrames * kPicture);
    const size_t source_frames = theirs.size() / kPicture;
    for (uint64_t k = 0; k < kFrames; ++k) {
        const std::string_view mine(ours.data() + k * kPicture, kPicture);
        size_t best = 0;
        double best_diff = 1e9;
        for (size_t n = 0; n < source_frames; ++n) {
            const double d = mean_difference(mine, std::string_view(theirs.data() + n * kPicture, kPicture));
            if (d < best_diff)
                best = n, best_diff = d;
        }
        EXPECT_EQ(best, kFrom + k) << "recorded picture " << k;
        EXPECT_LT(best_diff, 2.0) << "recorded picture " << k;
    }

    // Timecode runs on by one label per frame; audio slices alternate 800 and
    // 801 sample frames at 59.94 and add up without drift.
    uint64_t total = 0;
    const size_t channels = rec.frames.front()["channels"];
    ASSERT_GE(channels, 2u);
    for (size_t k = 0; k < rec.frames.size(); ++k) {
        const auto& f = rec.frames[k];
        const uint64_t token = f["token"];
        const uint64_t slice = f["audio_frames"];
        EXPECT_EQ(slice, (token + 1) * 1001 * 48000 / 60000 - token * 1001 * 48000 / 60000);
        total += slice;
        if (k > 0) {
            EXPECT_EQ(token, uint64_t(rec.frames[k - 1]["token"]) + 1);
            // Above 30 frames per second the card carries frame pairs with a field mark.
            const auto label = [](const nlohmann::json& j) {
                return timecode_count(j["timecode"], 30) * 2 + (j["field_mark"].get<bool>() ? 1 : 0);
            };
            EXPECT_EQ(label(f), label(rec.frames[k - 1]) + 1) << f["timecode"];
        }
    }
    ASSERT_EQ(rec.audio.size(), total * channels);

    // The 1 kHz tone: its pitch from the zero crossings and its level, against
    // the source's as FFmpeg decodes it, on the left channel.
    const auto source_audio =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", clip.string(), "-map", "0:a", "-f",
                                       "s32le", "-c:a", "pcm_s32le", "-"});
    ASSERT_EQ(source_audio.exit_code, 0) << source_audio.err;
    double source_power = 0;
    const size_t source_frames_n = source_audio.out.size() / 8;
    for (size_t i = 0; i < source_frames_n; ++i) {
        int32_t v;
        std::memcpy(&v, source_audio.out.data() + 8 * i, 4);
        source_power += double(v) * double(v);
    }
    const double source_rms = std::sqrt(source_power / double(source_frames_n)) / 2147483647.0;
    size_t crossings = 0;
    double power = 0;
    for (size_t i = 1; i < total; ++i) {
        const double a = rec.audio[channels * (i - 1)], b = rec.audio[channels * i];
        crossings += (a < 0) != (b < 0);
        power += b * b;
    }
    const double seconds = double(total) / 48000.0;
    EXPECT_NEAR(double(crossings) / 2 / seconds, 1000.0, 15.0);
    const double rms = std::sqrt(power / double(total)) / 2147483647.0;
    EXPECT_NEAR(20 * std::log10(rms / source_rms), 0.0, 0.2);
}

TEST_P(ProbePlayout, CaptionPacketsAreGoodCdpsOfTheSourceCaptions)
{
    ORV_REQUIRE_SAMPLE(media, "mp4/made-h264-sei.mp4");
    const fs::path base = dir();
    fs::create_directories(base);
    constexpr uint64_t kFrames = 180;
    const auto run = playout(media, GetParam(), kFrames, 0, base / "captions");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Recording rec = read_recording(base / "captions");
    ASSERT_EQ(rec.frames.size(), kFrames);

    std::string scc = "Scenarist_SCC V1.0\n\n";
    std::optional<uint16_t> counter;
    for (size_t k = 0; k < rec.frames.size(); ++k) {
        const auto& f = rec.frames[k];
        // 29.97 slices: 1601 or 1602 sample frames, five frames making 8008.
        const uint64_t token = f["token"];
        EXPECT_EQ(uint64_t(f["audio_frames"]),
                  (token + 1) * 1001 * 48000 / 30000 - token * 1001 * 48000 / 30000);
        lum::Bytes cdp;
        for (const auto& packet : f["anc"]) {
            if (packet["did"] == 0x61 && packet["sdid"] == 0x01) {
                cdp = from_hex(packet["data"]);
                EXPECT_EQ(packet["line"], 9) << "a playing frame's CDP goes on line 9";
            }
        }
        ASSERT_GE(cdp.size(), 11u) << "frame " << k;
        ASSERT_EQ(cdp[0], 0x96);
        ASSERT_EQ(cdp[1], 0x69);
        ASSERT_EQ(cdp[2], cdp.size());
        uint8_t sum = 0;
        for (uint8_t b : cdp)
            sum = uint8_t(sum + b);
        EXPECT_EQ(sum, 0) << "checksum of frame " << k;
        const size_t footer = cdp.size() - 4;
        ASSERT_EQ(cdp[footer], 0x74);
        const auto sequence = uint16_t(cdp[footer + 1] << 8 | cdp[footer + 2]);
        if (counter) {
            EXPECT_EQ(sequence, uint16_t(*counter + 1)) << "frame " << k;
        }
        counter = sequence;
        // The field-1 608 pairs, as an SCC line for FFmpeg's decoder.
        for (size_t i = 0; i + 4 < footer; ++i) {
            if (cdp[i] != 0x72)
                continue;
            const size_t count = cdp[i + 1] & 0x1F;
            std::string pairs;
            for (size_t t = 0; t < count && i + 2 + 3 * t + 2 < footer; ++t) {
                const uint8_t* triplet = &cdp[i + 2 + 3 * t];
                if ((triplet[0] & 0x07) == 0x04 && (triplet[1] & 0x7F) != 0)
                    pairs += fmt::format("{}{:02x}{:02x}", pairs.empty() ? "" : " ", triplet[1], triplet[2]);
            }
            if (!pairs.empty()) {
                const int64_t n = int64_t(k);
                scc += fmt::format("{:02}:{:02}:{:02}:{:02}\t{}\n\n", n / 108000, n / 1800 % 60, n / 30 % 60,
                                   n % 30, pairs);
            }
            break;
        }
    }
    const fs::path scc_path = base / "recorded.scc";
    std::ofstream(scc_path) << scc;
    const auto texts = [](const std::string& srt) {
        std::vector<std::string> lines;
        std::istringstream in(srt);
        for (std::string line; std::getline(in, line);) {
            if (line.find("-->") == std::string::npos && !line.empty() && !std::isdigit(uint8_t(line[0])))
                lines.push_back(line);
        }
        return lines;
    };
    // FFmpeg, the oracle, reads the recorded captions and the source's.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto ours =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", scc_path.string(), "-f", "srt", "-"});
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    const auto theirs = orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                                       fmt::format("movie={}[out0+subcc]", media.string()),
                                                       "-map", "0:1", "-f", "srt", "-"});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    const auto our_texts = texts(ours.out);
    const auto source_texts = texts(theirs.out);
    // Every caption FFmpeg reads in the source is read, in order, from the
    // recorded CDPs. (FFmpeg's SCC reader also shows a paint-on step that its
    // in-video decoder leaves out, so the recording may have more.)
    ASSERT_FALSE(source_texts.empty());
    ASSERT_FALSE(our_texts.empty()) << scc;
    EXPECT_EQ(our_texts.front(), source_texts.front());
    size_t found = 0;
    for (const std::string& text : our_texts) {
        if (found < source_texts.size() && text == source_texts[found])
            ++found;
    }
    EXPECT_EQ(found, source_texts.size()) << ours.out << "\n---\n" << theirs.out;
}

INSTANTIATE_TEST_SUITE_P(Threaded, ProbePlayout, testing::Values("aja", "decklink"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

} // namespace
