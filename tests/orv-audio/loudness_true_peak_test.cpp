// Our true-peak meter against libebur128's own (its EBUR128_MODE_TRUE_PEAK)
// and FFmpeg's ebur128 filter: on the EBU Tech 3341 true-peak signals at the
// common rates, on material that overshoots between its samples, and on
// decoded programme audio, they must read the same peaks per channel within
// the standard's tolerance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <ebur128.h>

#include "loudness_fixtures.h"
#include "lum-base/text.h"
#include "orv-audio/loudness/meter.h"
#include "orv-media/audio/channels.h"
#include "orv-media/audio/decoder.h"
#include "orv-media/error.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::audio::loudness;
using orv::media::ChannelRole;
using orv::test::loudness::fade;
using orv::test::loudness::tone;

struct EbuDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using EbuState = std::unique_ptr<ebur128_state, EbuDeleter>;

/// Per channel dBTP of `samples` by our meter and by the library's, each fed
/// in the same decoder-sized pieces.
struct Peaks {
    std::vector<double> ours, library;
};

Peaks measure(uint32_t channels, uint32_t rate, const std::vector<float>& samples, size_t piece_frames = 1024)
{
    std::vector<orv::media::audio::ChoiceChannel> list;
    for (uint32_t c = 0; c < channels; ++c)
        list.push_back({"ch " + std::to_string(c + 1), 0, c, ChannelRole::Mono});
    auto ours = new_meter(list, rate, kGatedMeasurements);
    EbuState library(ebur128_init(channels, rate, EBUR128_MODE_TRUE_PEAK));
    EXPECT_TRUE(ours && library);
    if (!ours || !library)
        return {};
    for (size_t at = 0; at < samples.size(); at += piece_frames * channels) {
        const size_t n = std::min(piece_frames * channels, samples.size() - at);
        EXPECT_TRUE(ours->add_frames(std::span(samples).subspan(at, n)));
        EXPECT_EQ(ebur128_add_frames_float(library.get(), samples.data() + at, n / channels),
                  EBUR128_SUCCESS);
    }
    Peaks peaks;
    for (uint32_t c = 0; c < channels; ++c) {
        double linear = 0.0;
        EXPECT_EQ(ebur128_true_peak(library.get(), c, &linear), EBUR128_SUCCESS);
        peaks.ours.push_back(peak_to_db(ours->true_peak(c)));
        peaks.library.push_back(peak_to_db(linear));
    }
    return peaks;
}

// EBU Tech 3341 accepts a true-peak reading from 0.4 dB below to 0.2 dB
// above the signal's. Two meters that both meet it could lie 0.6 dB apart;
// ours must stay within the narrower side of the library's reading.
constexpr double kAgreement = 0.2;

void expect_agreement(const Peaks& peaks, const std::string& what)
{
    ASSERT_EQ(peaks.ours.size(), peaks.library.size()) << what;
    for (size_t c = 0; c < peaks.ours.size(); ++c) {
        ASSERT_TRUE(std::isfinite(peaks.ours[c]) && std::isfinite(peaks.library[c])) << what << " ch " << c;
        EXPECT_NEAR(peaks.ours[c], peaks.library[c], kAgreement) << what << " ch " << c;
    }
}

TEST(TruePeakAgreement, Tech3341SignalsAtEveryRate)
{
    const auto& cases = orv::test::loudness::kTech3341TruePeakCases;
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const auto& c : cases) {
            auto samples =
                tone(rate, {c.level}, 2.0, c.frequency * rate, c.phase_degrees * std::numbers::pi / 180);
            fade(samples, 1, rate);
            const Peaks peaks = measure(1, rate, samples);
            const std::string what = std::string(c.name) + " at " + std::to_string(rate);
            expect_agreement(peaks, what);
            EXPECT_LE(peaks.ours[0], c.level + 0.2) << what;
            EXPECT_GE(peaks.ours[0], c.level - 0.4) << what;
        }
    }
}

std::vector<float> decode_all(const std::filesystem::path& path, const orv::media::audio::AudioChoice& choice,
                              uint32_t& rate)
{
    auto decoder = orv::media::audio::open_audio(path, choice);
    EXPECT_TRUE(decoder) << (decoder ? "" : orv::media::to_string(decoder.error()));
    if (!decoder)
        return {};
    rate = decoder->sample_rate();
    std::vector<float> samples;
    for (;;) {
        auto chunk = orv::media::audio::decode_packets(*decoder);
        EXPECT_TRUE(chunk);
        if (!chunk || !*chunk)
            break;
        samples.insert(samples.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());
    }
    return samples;
}

/// Decodes the first `channels` channels of a file and compares the meters
/// on them; returns the peaks (empty when the file could not be read).
Peaks expect_agreement_on_file(const std::filesystem::path& path, uint32_t channels)
{
    auto choice = orv::media::audio::open_track(path);
    EXPECT_TRUE(choice && *choice && (*choice)->channels.size() >= channels) << path;
    if (!choice || !*choice || (*choice)->channels.size() < channels)
        return {};
    (*choice)->channels.resize(channels);
    uint32_t rate = 0;
    const auto samples = decode_all(path, **choice, rate);
    EXPECT_FALSE(samples.empty()) << path;
    const Peaks peaks = measure(channels, rate, samples);
    expect_agreement(peaks, path.string());
    return peaks;
}

/// The highest true peak of FFmpeg's ebur128 filter, dBTP to 0.1.
std::optional<double> ffmpeg_true_peak(const std::filesystem::path& path)
{
    const auto out = orv::test::run_tool("ffmpeg", {"-nostats", "-nostdin", "-i", path.string(), "-af",
                                                    "ebur128=peak=true", "-f", "null", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::smatch m;
    const std::string summary = out.err.substr(std::min(out.err.find("Summary:"), out.err.size()));
    if (!std::regex_search(summary, m, std::regex(R"(Peak:\s+(-?[0-9.]+))")))
        return std::nullopt;
    return lum::parse_f64(m[1].str());
}

TEST(TruePeakAgreement, HotProgrammes)
{
    // Material mastered into the limit: noise clipped hard at full scale and
    // band-limited below 20 kHz, whose overshoots between samples reach
    // above 0 dBFS (the case a true-peak meter exists for); and limited
    // programme through AAC.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    orv::media::init();
    struct Case {
        std::string name;
        std::string graph;
        std::vector<std::string> codec;
    };
    const std::string clipped = "anoisesrc=color=white:seed=5:amplitude=1:d=10:r={},volume=6dB,"
                                "asoftclip=type=hard,lowpass=f=19000,lowpass=f=19000";
    auto at = [&](uint32_t rate) {
        std::string graph = clipped;
        graph.replace(graph.find("{}"), 2, std::to_string(rate));
        return graph;
    };
    const Case cases[] = {
        {"clipped44.wav", at(44100), {"-c:a", "pcm_f32le"}},
        {"clipped48.wav", at(48000), {"-c:a", "pcm_f32le"}},
        {"clipped96.wav", at(96000), {"-c:a", "pcm_f32le"}},
        {"hot.mp4",
         "anoisesrc=color=pink:seed=3:amplitude=0.9:d=20:r=48000,highpass=f=40,volume=6dB,"
         "alimiter=limit=0.97:level=false",
         {"-c:a", "aac", "-b:a", "128k"}},
    };
    for (const auto& c : cases) {
        const auto path = orv::test::temp_dir() / c.name;
        std::vector<std::string> args = {"-v",    "error", "-nostdin", "-y",  "-f",
                                         "lavfi", "-i",    c.graph,    "-ac", "2"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path.string());
        const auto made = orv::test::run_tool("ffmpeg", args);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Peaks peaks = expect_agreement_on_file(path, 2);
        ASSERT_EQ(peaks.ours.size(), 2u) << c.name;
        const auto ffmpeg = ffmpeg_true_peak(path);
        ASSERT_TRUE(ffmpeg) << c.name;
        // FFmpeg prints one decimal: its reading lies within 0.05 of that.
        EXPECT_NEAR(std::max(peaks.ours[0], peaks.ours[1]), *ffmpeg, kAgreement + 0.05) << c.name;
    }
}

TEST(TruePeakAgreement, RealProgrammes)
{
    orv::media::init();
    struct Case {
        std::string file;
        uint32_t channels;
    };
    const Case cases[] = {
        {"mp4/frag-malformed-sei.mp4", 1}, {"mp4/no-captions.mp4", 2}, {"ts/h264-608-24fps.ts", 2}};
    for (const auto& c : cases) {
        ORV_REQUIRE_SAMPLE(path, c.file);
        expect_agreement_on_file(path, c.channels);
    }
}

} // namespace
