// orv-probe loudness against the EBU test signals that can be synthesised
// (Tech 3341 loudness and true peak, Tech 3342 loudness range), and against
// FFmpeg's ebur128 filter on programme-like stereo and 5.1.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <regex>
#include <string>

#include "loudness_fixtures.h"
#include "lum-base/text.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using orv::test::loudness::append;
using orv::test::loudness::fade;
using orv::test::loudness::kSilent;
using orv::test::loudness::tone;
using orv::test::loudness::write_wav;

constexpr uint32_t kRate = 48000;
constexpr auto kFivePointOneChoice = "5.1 – Track 1 ch 1–6";

/// The figures of an "orv-probe loudness" report.
struct Report {
    std::optional<double> integrated, range, true_peak, momentary_max, short_term_max;
};

std::optional<double> figure(const std::string& text, const std::string& line_start)
{
    const size_t at = text.find("\n" + line_start);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + 1 + line_start.size();
    const std::string value = text.substr(from, text.find(' ', from) - from);
    return lum::parse_f64(value);
}

Report probe(const std::filesystem::path& media, std::optional<std::string> choice = std::nullopt)
{
    std::vector<std::string> args = {"loudness", media.string()};
    if (choice) {
        args.push_back("--choice");
        args.push_back(*choice);
    }
    const auto out = orv::test::run_probe(args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return {figure(out.out, "Integrated loudness: "), figure(out.out, "Loudness range: "),
            figure(out.out, "True peak (max): "), figure(out.out, "Max momentary: "),
            figure(out.out, "Max short-term: ")};
}

/// The summary of "ffmpeg -af ebur128=peak=true": I, LRA and the true peak.
Report ffmpeg_ebur128(const std::filesystem::path& media)
{
    const auto out = orv::test::run_tool("ffmpeg", {"-nostats", "-nostdin", "-i", media.string(), "-af",
                                                    "ebur128=peak=true", "-f", "null", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::string summary = out.err.substr(std::min(out.err.find("Summary:"), out.err.size()));
    auto value = [&](const std::string& key) -> std::optional<double> {
        std::smatch m;
        if (!std::regex_search(summary, m, std::regex(key + R"(:\s+(-?[0-9.]+|-inf))")))
            return std::nullopt;
        return lum::parse_f64(m[1].str());
    };
    return {value("I"), value("LRA"), value("Peak"), std::nullopt, std::nullopt};
}

std::filesystem::path wav(const std::string& name, uint16_t channels, const std::vector<float>& samples)
{
    const auto path = orv::test::temp_dir() / name;
    EXPECT_TRUE(write_wav(path, kRate, channels, samples));
    return path;
}

/// A stereo programme of 1 kHz steps: (level dBFS in both channels, seconds).
std::vector<float> steps(std::initializer_list<std::pair<double, double>> levels)
{
    std::vector<float> out;
    for (const auto& [level, seconds] : levels)
        append(out, tone(kRate, {level, level}, seconds));
    return out;
}

// The report rounds to 0.1, so a printed value within 0.1 of the expected
// one is the tolerance itself; 1e-9 absorbs the decimal parse.
constexpr double kPrinted = 1e-9;

/// `times` repetitions of a stereo programme of 1 kHz steps.
std::vector<float> repeated(std::initializer_list<std::pair<double, double>> levels, int times)
{
    std::vector<float> out;
    for (int i = 0; i < times; ++i)
        append(out, steps(levels));
    return out;
}

TEST(LoudnessOracle, Tech3341Loudness)
{
    struct Case {
        const char* name;
        std::vector<float> stereo;
        std::optional<double> integrated;
        std::optional<double> momentary_max;
        std::optional<double> short_term_max;
    };
    const Case cases[] = {
        {"case1", steps({{-23, 20}}), -23.0, -23.0, -23.0},
        {"case2", steps({{-33, 20}}), -33.0, -33.0, -33.0},
        {"case3", steps({{-36, 10}, {-23, 60}, {-36, 10}}), -23.0, {}, {}},
        {"case4", steps({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), -23.0, {}, {}},
        {"case5", steps({{-26, 20}, {-20, 20.1}, {-26, 20}}), -23.0, {}, {}},
        // One period of the steps fills the window exactly: once it is full,
        // the short-term (case 9) or momentary (case 12) loudness holds at
        // -23.0, where a window of another length would read above it.
        {"case9", repeated({{-20, 1.34}, {-30, 1.66}}, 10), {}, {}, -23.0},
        {"case12", repeated({{-20, 0.18}, {-30, 0.22}}, 25), {}, -23.0, {}},
    };
    for (const auto& c : cases) {
        const Report r = probe(wav(std::string(c.name) + ".wav", 2, c.stereo));
        const std::pair<std::optional<double>, std::optional<double>> checks[] = {
            {c.integrated, r.integrated},
            {c.momentary_max, r.momentary_max},
            {c.short_term_max, r.short_term_max}};
        for (const auto& [expected, reported] : checks) {
            if (!expected)
                continue;
            ASSERT_TRUE(reported) << c.name;
            EXPECT_NEAR(*reported, *expected, 0.1 + kPrinted) << c.name;
        }
    }
    // Case 6, 5.0: L and R at -28, C at -24, Ls and Rs at -30 dBFS.
    const auto five = wav("case6.wav", 6, tone(kRate, {-28.0, -28.0, -24.0, kSilent, -30.0, -30.0}, 20.0));
    const Report r = probe(five, kFivePointOneChoice);
    ASSERT_TRUE(r.integrated);
    EXPECT_NEAR(*r.integrated, -23.0, 0.1 + kPrinted);
}

TEST(LoudnessOracle, Tech3341TruePeak)
{
    // Sines whose samples miss their crests: the true peak is the sine's
    // level, +0.2 / -0.4 dB.
    const auto& cases = orv::test::loudness::kTech3341TruePeakCases;
    for (const auto& c : cases) {
        auto samples = tone(kRate, {c.level, c.level}, 2.0, c.frequency * kRate,
                            c.phase_degrees * std::numbers::pi / 180.0);
        fade(samples, 2, kRate);
        const Report r = probe(wav(std::string(c.name) + ".wav", 2, samples));
        ASSERT_TRUE(r.true_peak) << c.name;
        EXPECT_LE(*r.true_peak, c.level + 0.2 + kPrinted) << c.name;
        EXPECT_GE(*r.true_peak, c.level - 0.4 - kPrinted) << c.name;
    }
}

TEST(LoudnessOracle, Tech3342LoudnessRange)
{
    struct Case {
        const char* name;
        std::vector<float> stereo;
        double range;
    };
    const Case cases[] = {
        {"lra1", steps({{-20, 20}, {-30, 20}}), 10.0},
        {"lra2", steps({{-20, 20}, {-15, 20}}), 5.0},
        {"lra3", steps({{-40, 20}, {-20, 20}}), 20.0},
        {"lra4", steps({{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}), 15.0},
    };
    for (const auto& c : cases) {
        const Report r = probe(wav(std::string(c.name) + ".wav", 2, c.stereo));
        ASSERT_TRUE(r.range) << c.name;
        EXPECT_NEAR(*r.range, c.range, 1.0 + kPrinted) << c.name;
    }
}

/// Filtered noise whose level changes like a programme's: speech-like
/// passages, a quiet scene and a loud one.
const char* const kProgrammeLevels =
    "volume='if(lt(t,15),0.25,if(lt(t,30),0.06,if(lt(t,45),0.5,0.15)))':eval=frame";

std::filesystem::path make(const std::string& name, const std::vector<std::string>& args)
{
    const auto path = orv::test::temp_dir() / name;
    std::vector<std::string> full = {"-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(path.string());
    const auto made = orv::test::run_tool("ffmpeg", full);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
}

void expect_agreement(const Report& ours, const Report& ffmpeg, const std::string& what)
{
    ASSERT_TRUE(ours.integrated && ours.range && ours.true_peak) << what;
    ASSERT_TRUE(ffmpeg.integrated && ffmpeg.range && ffmpeg.true_peak) << what;
    EXPECT_NEAR(*ours.integrated, *ffmpeg.integrated, 0.1 + kPrinted) << what;
    EXPECT_NEAR(*ours.range, *ffmpeg.range, 0.1 + kPrinted) << what;
    EXPECT_NEAR(*ours.true_peak, *ffmpeg.true_peak, 0.1 + kPrinted) << what;
}

TEST(LoudnessOracle, AgreesWithFfmpegOnStereo)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const std::string noise = "anoisesrc=color=pink:seed=7:amplitude=0.5:d=60:r=48000,highpass=f=60,"
                              "lowpass=f=14000,";
    const auto aac = make("programme.mp4", {"-f", "lavfi", "-i", noise + kProgrammeLevels, "-ac", "2", "-c:a",
                                            "aac", "-b:a", "256k"});
    expect_agreement(probe(aac), ffmpeg_ebur128(aac), "AAC stereo");
}

TEST(LoudnessOracle, AgreesWithFfmpegOnFivePointOne)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // Six independent noises: fronts and surrounds at different levels, a
    // low-passed LFE that must not count, all with the programme's changes.
    std::string graph;
    const char* gains[] = {"0.5", "0.45", "0.6", "0.9", "0.25", "0.2"};
    for (int c = 0; c < 6; ++c) {
        graph += "anoisesrc=color=pink:seed=" + std::to_string(11 + c) + ":amplitude=" + gains[c] +
                 ":d=60:r=48000" + (c == 3 ? ",lowpass=f=120" : ",highpass=f=60") + "[c" + std::to_string(c) +
                 "];";
    }
    graph += "[c0][c1][c2][c3][c4][c5]join=inputs=6:channel_layout=5.1,";
    graph += kProgrammeLevels;
    const auto pcm = make("programme51.mov", {"-f", "lavfi", "-i", graph, "-c:a", "pcm_s24le"});
    expect_agreement(probe(pcm, kFivePointOneChoice), ffmpeg_ebur128(pcm), "PCM 5.1");
}

} // namespace
