// The waveform jobs over real files made with ffmpeg: dropouts against
// FFmpeg's silencedetect, levels and detail samples against FFmpeg's own
// decoding, and the jobs' lifetimes on their threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-audio/waveform/detail.h"
#include "orv-audio/waveform/levels.h"
#include "orv-audio/waveform/overview_job.h"
#include "orv-media/audio_fixtures.h"
#include "orv-media/error.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
namespace wf = orv::audio::waveform;
using orv::test::run_tool;
using orv::test::audio::ffmpeg_samples;

constexpr uint32_t kRate = 48000;
/// Two frame durations at 25 fps: the shortest dropout the player asks for.
constexpr double kMinQuiet = 2.0 / 25.0;

fs::path make_media(const std::string& name, const std::vector<std::string>& args)
{
    const fs::path path = orv::test::temp_dir() / name;
    std::vector<std::string> full = {"-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(path.string());
    const auto made = run_tool("ffmpeg", full);
    EXPECT_EQ(made.exit_code, 0) << "ffmpeg could not make " << name << ": " << made.err;
    return path;
}

/// A lavfi input of one expression per channel, sample index `n`.
std::vector<std::string> expressions(const std::vector<std::string>& channels, double seconds, uint32_t rate)
{
    std::string joined;
    for (const std::string& c : channels)
        joined += (joined.empty() ? "" : "|") + c;
    return {"-f", "lavfi", "-i",
            "aevalsrc='" + joined + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
}

/// A tone that is silent for the sample ranges given (inclusive ends, as
/// lavfi's between()).
std::string gapped_tone(double amplitude, int frequency, std::initializer_list<std::pair<int, int>> gaps)
{
    std::string quiet = "0";
    for (const auto& [a, b] : gaps)
        quiet = "between(n," + std::to_string(a) + "," + std::to_string(b) + ")+" + quiet;
    return "if(" + quiet + ",0," + std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(frequency) +
           "*t))";
}

struct Silence {
    size_t channel;
    double start, end; // seconds
};

/// silencedetect's quiet runs of every channel of the file's `n`-th audio
/// stream, each channel judged alone, in the file's own time stamps.
std::vector<Silence> silencedetect(const fs::path& path, int n, double noise_db, double min_seconds)
{
    const auto out = run_tool("ffmpeg", {"-hide_banner", "-nostats", "-nostdin", "-copyts", "-i",
                                         path.string(), "-map", "0:a:" + std::to_string(n), "-af",
                                         "silencedetect=noise=" + std::to_string(noise_db) +
                                             "dB:d=" + std::to_string(min_seconds) + ":mono=1",
                                         "-f", "null", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::regex start(R"(channel: (\d+) \| silence_start: (-?[\d.e+-]+))");
    const std::regex end(R"(channel: (\d+) \| silence_end: (-?[\d.e+-]+))");
    std::vector<Silence> runs;
    std::map<size_t, double> open;
    for (std::string_view line : lum::split_lines(out.err)) {
        const std::string text(line);
        std::smatch m;
        if (std::regex_search(text, m, start))
            open[std::stoul(m[1])] = std::stod(m[2]);
        else if (std::regex_search(text, m, end))
            runs.push_back({std::stoul(m[1]), open[std::stoul(m[1])], std::stod(m[2])});
    }
    return runs;
}

template <typename Done>
bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

wf::OverviewJob start(const fs::path& path, std::optional<double> duration = std::nullopt)
{
    auto job = wf::start_overview(path, duration, kMinQuiet);
    EXPECT_TRUE(job) << job.error();
    EXPECT_TRUE(job && *job);
    return std::move(**job);
}

/// Waits for the job to end; its final status.
wf::OverviewStatus finished(const wf::OverviewJob& job)
{
    EXPECT_TRUE(
        wait_until([&] { return job.state()->read()->status.kind != wf::OverviewStatus::Kind::Running; }));
    return job.state()->read()->status;
}

/// Three channels of one stream: gaps in one channel only, a gap shared by
/// two, one too short to count, leading silence in one channel and
/// trailing silence in another.
fs::path gapped_wav()
{
    return make_media("gaps.wav", [] {
        auto args = expressions({gapped_tone(0.5, 997, {{50001, 57000}, {100000, 102999}, {264000, 288000}}),
                                 gapped_tone(0.3, 440, {{123457, 130000}, {200000, 210000}}),
                                 gapped_tone(0.2, 300, {{0, 10000}, {200000, 210000}})},
                                6.0, kRate);
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
        return args;
    }());
}

/// The time base of the file's `n`-th audio stream, in seconds.
double time_base(const fs::path& path, int n)
{
    const auto out =
        run_tool("ffprobe", {"-v", "error", "-select_streams", "a:" + std::to_string(n), "-show_entries",
                             "stream=time_base", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::string text(lum::trim(out.out));
    const size_t slash = text.find('/');
    return slash == std::string::npos ? 1.0
                                      : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

/// Our dropouts of overview channels [first, first + count) against
/// silencedetect on stream `n`, in media time. silencedetect also reports
/// the silence at the very start and to the very end, which are no dropouts.
void expect_agreement(const wf::WaveOverview& overview, const fs::path& path, int n, size_t first,
                      size_t count)
{
    const double sample = 1.0 / overview.rate;
    const double begin = overview.start_time.value_or(0.0) + sample / 2;
    const double end =
        wf::position_to_seconds(overview.position, overview.rate, overview.start_time) - sample / 2;
    // silencedetect dates a run from its block's time stamp, which the
    // container stores in its own time base (whole milliseconds in
    // Matroska); our positions count samples.
    const double stamp = time_base(path, n) / 2;
    std::vector<Silence> theirs;
    for (const Silence& s : silencedetect(path, n, -90.0, kMinQuiet))
        if (s.start > begin && s.end < end)
            theirs.push_back({s.channel + first, s.start, s.end});
    std::vector<Silence> ours;
    for (const wf::DropoutRun& run : wf::all_dropouts(overview))
        if (run.channel >= first && run.channel < first + count)
            ours.push_back({run.channel,
                            wf::position_to_seconds(run.start, overview.rate, overview.start_time),
                            wf::position_to_seconds(run.end, overview.rate, overview.start_time)});
    const auto order = [](const Silence& a, const Silence& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.start < b.start;
    };
    std::sort(theirs.begin(), theirs.end(), order);
    std::sort(ours.begin(), ours.end(), order);

    // Both judge sample by sample; silencedetect prints six significant
    // digits, which leaves up to 5e-6 of the time itself.
    ASSERT_EQ(ours.size(), theirs.size()) << path;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double tolerance = 2 * sample + stamp + 5e-6 * std::max(ours[i].end, 1.0);
        EXPECT_EQ(ours[i].channel, theirs[i].channel) << i;
        EXPECT_NEAR(ours[i].start, theirs[i].start, tolerance) << "channel " << ours[i].channel;
        EXPECT_NEAR(ours[i].end, theirs[i].end, tolerance) << "channel " << ours[i].channel;
    }
}

TEST(WaveformOverviewJob, DropoutsAgreeWithSilencedetect)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = gapped_wav();
    const wf::OverviewJob job = start(wav, 6.0);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    const auto overview = job.state()->read();
    EXPECT_EQ(overview->min_run, 3840u);
    EXPECT_EQ(overview->position, 6u * kRate);
    EXPECT_EQ(all_dropouts(*overview),
              (std::vector<wf::DropoutRun>{
                  {0, 50001, 57001}, {1, 123457, 130001}, {1, 200000, 210001}, {2, 200000, 210001}}));
    expect_agreement(*overview, wav, 0, 0, 3);
}

TEST(WaveformOverviewJob, ThresholdAndLengthAgreeWithSilencedetect)
{
    // Float samples so that the levels reach both readers exactly. Every
    // channel has a gap of exactly the shortest dropout and one a sample
    // shorter, filled with a level on either side of -90 dBFS.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const auto filled = [](const std::string& level) {
        return "if(between(n,50000,53839)+between(n,100000,103838)," + level + ",0.5*sin(2*PI*997*t))";
    };
    const fs::path wav = make_media("threshold.wav", [&] {
        auto args = expressions({filled("3.0e-5"),                       // -90.46 dBFS: quiet
                                 filled("3.2e-5"),                       // -89.90 dBFS: sound
                                 filled("-3.1622552e-5"),                // the threshold itself: quiet
                                 filled("3.1622552e-5*(1-2*mod(n,2))")}, // alternating at it: quiet
                                3.0, kRate);
        args.insert(args.end(), {"-c:a", "pcm_f32le"});
        return args;
    }());
    const wf::OverviewJob job = start(wav);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    const auto overview = job.state()->read();
    ASSERT_EQ(overview->min_run, 3840u);
    EXPECT_EQ(all_dropouts(*overview),
              (std::vector<wf::DropoutRun>{{0, 50000, 53840}, {2, 50000, 53840}, {3, 50000, 53840}}));
    expect_agreement(*overview, wav, 0, 0, 4);
}

TEST(WaveformOverviewJob, DropoutsAcrossSeveralStreams)
{
    // A stereo FLAC stream and a mono one at 44.1 kHz in Matroska: the
    // overview numbers the channels across the streams.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    constexpr uint32_t rate = 44100;
    auto args = expressions({gapped_tone(0.5, 1000, {{30000, 40000}}), gapped_tone(0.5, 500, {})}, 4.0, rate);
    const auto mono = expressions({gapped_tone(0.4, 700, {{60000, 66000}, {120000, 121000}})}, 4.0, rate);
    args.insert(args.end(), mono.begin(), mono.end());
    args.insert(args.end(), {"-map", "0", "-map", "1", "-c:a", "flac"});
    const fs::path mkv = make_media("tracks.mkv", args);

    const wf::OverviewJob job = start(mkv);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    const auto overview = job.state()->read();
    ASSERT_EQ(overview->channels.size(), 3u);
    EXPECT_EQ(overview->channels[0].name, "Track 1 ch 1");
    EXPECT_EQ(overview->channels[2].name, "Track 2");
    EXPECT_EQ(overview->channels[2].track, 1u);
    EXPECT_EQ(overview->rate, rate);
    EXPECT_EQ(overview->min_run, 3528u);
    EXPECT_EQ(all_dropouts(*overview).size(), 2u);
    expect_agreement(*overview, mkv, 0, 0, 2);
    expect_agreement(*overview, mkv, 1, 2, 1);
}

TEST(WaveformOverviewJob, DropoutsKeepTheFilesClock)
{
    // Transport streams start their clock at 1.4 s: SMPTE 302M PCM, and
    // AC-3, whose coding smears the edges of a gap the same way for both
    // readers of the decoded samples.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const auto gaps = expressions({gapped_tone(0.5, 997, {{50001, 57000}}),
                                   gapped_tone(0.3, 440, {{123457, 130000}, {150000, 160000}})},
                                  4.0, kRate);
    for (const auto& codec : std::vector<std::vector<std::string>>{{"-c:a", "s302m", "-strict", "-2"},
                                                                   {"-c:a", "ac3", "-b:a", "192k"}}) {
        auto args = gaps;
        args.insert(args.end(), codec.begin(), codec.end());
        args.insert(args.end(), {"-f", "mpegts"});
        const fs::path ts = make_media(codec[1] + ".ts", args);
        const wf::OverviewJob job = start(ts);
        EXPECT_EQ(finished(job), wf::OverviewStatus::done());
        const auto overview = job.state()->read();
        ASSERT_TRUE(overview->start_time);
        EXPECT_NEAR(*overview->start_time, 1.4, 0.05) << codec[1];
        EXPECT_EQ(all_dropouts(*overview).size(), 3u) << codec[1];
        expect_agreement(*overview, ts, 0, 0, 2);
    }
}

TEST(WaveformOverviewJob, AGapEndingOnTheTonesOwnZeroLastsOneSampleMore)
{
    // Samples 48000..57599 silenced in a 440 Hz and a 997 Hz tone. The
    // 440 Hz tone crosses zero on sample 57600 (1.2 s is 528 periods), so
    // its quiet run is 9601 samples long; the other's is 9600. silencedetect
    // reads the same samples the same way.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = make_media("zero.wav", [] {
        auto args = expressions(
            {gapped_tone(0.5, 440, {{48000, 57599}}), gapped_tone(0.5, 997, {{48000, 57599}})}, 3.0, kRate);
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
        return args;
    }());
    const wf::OverviewJob job = start(wav);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    const auto overview = job.state()->read();
    EXPECT_EQ(all_dropouts(*overview), (std::vector<wf::DropoutRun>{{0, 48000, 57601}, {1, 48000, 57600}}));
    expect_agreement(*overview, wav, 0, 0, 2);
    const std::vector<Silence> theirs = silencedetect(wav, 0, -90.0, kMinQuiet);
    ASSERT_EQ(theirs.size(), 2u);
    const auto on = [&](size_t channel) {
        return *std::ranges::find_if(theirs, [&](const Silence& s) { return s.channel == channel; });
    };
    EXPECT_NEAR(on(0).end - on(0).start, 9601.0 / kRate, 5e-6);
    EXPECT_NEAR(on(1).end - on(1).start, 9600.0 / kRate, 5e-6);
}

/// Every level-0 bin of the first `count` overview channels against the
/// peak and RMS of FFmpeg's interleaved samples of `channels` a frame.
void expect_levels_of(const wf::WaveOverview& overview, const std::vector<float>& samples, size_t channels,
                      size_t count)
{
    const size_t frames = samples.size() / channels;
    ASSERT_EQ(overview.position, frames);
    for (size_t k = 0; k < count; ++k) {
        const auto& level0 = overview.channels[k].levels[0];
        ASSERT_EQ(level0.size(), (frames + 255) / 256);
        for (size_t j = 0; j < level0.size(); ++j) {
            float peak = 0;
            double squares = 0;
            const size_t end = std::min(frames, (j + 1) * 256);
            for (size_t f = j * 256; f < end; ++f) {
                const float v = samples[channels * f + k];
                peak = std::max(peak, std::fabs(v));
                squares += double(v) * v;
            }
            ASSERT_EQ(level0[j].peak, wf::amplitude_to_byte(peak)) << "channel " << k << " bin " << j;
            ASSERT_EQ(level0[j].rms, wf::amplitude_to_byte(float(std::sqrt(squares / double(end - j * 256)))))
                << "channel " << k << " bin " << j;
        }
    }
}

TEST(WaveformOverviewJob, LevelsAreThoseOfTheDecodedSamples)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = make_media("sweep.wav", [] {
        auto args = expressions({"0.9*sin(2*PI*(50+200*t)*t)*t/3", "0.01*sin(2*PI*3000*t)"}, 3.0, kRate);
        args.insert(args.end(), {"-c:a", "pcm_f32le", "-t", "2.99"}); // ends in a partial bin
        return args;
    }());
    const wf::OverviewJob job = start(wav);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    const auto overview = job.state()->read();
    EXPECT_EQ(overview->start_time, 0.0);
    expect_levels_of(*overview, ffmpeg_samples(wav, 0), 2, 2);
}

/// The start time of the file's `n`-th audio stream, in seconds.
double stream_start(const fs::path& path, int n)
{
    const auto out =
        run_tool("ffprobe", {"-v", "error", "-select_streams", "a:" + std::to_string(n), "-show_entries",
                             "stream=start_time", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return std::stod(std::string(lum::split_lines(out.out).front()));
}

TEST(WaveformOverviewJob, RealFilesAgreeWithFFmpeg)
{
    // Files from other tools with one audio stream each: the whole stream
    // is read, its clock kept, every bin is that of FFmpeg's samples, and
    // the dropouts (none: their only silence is at the start) are
    // silencedetect's.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const struct {
        const char* file;
        size_t channels;
    } cases[] = {
        {"mxf/d10-625-no-captions.mxf", 4}, {"ts/h264-608-24fps.ts", 2}, {"ts/mpeg2-no-captions.ts", 1},
        {"ps/mpeg2-no-captions.mpg", 1},    {"mp4/no-captions.mp4", 2},  {"mp4/frag-malformed-sei.mp4", 1},
    };
    for (const auto& c : cases) {
        ORV_REQUIRE_SAMPLE(path, c.file);
        SCOPED_TRACE(c.file);
        const wf::OverviewJob job = start(path);
        EXPECT_EQ(finished(job), wf::OverviewStatus::done());
        const auto overview = job.state()->read();
        ASSERT_EQ(overview->channels.size(), c.channels);
        ASSERT_TRUE(overview->start_time);
        EXPECT_NEAR(*overview->start_time, stream_start(path, 0), 0.001);
        expect_levels_of(*overview, ffmpeg_samples(path, 0), c.channels, c.channels);
        expect_agreement(*overview, path, 0, 0, c.channels);
    }
}

TEST(WaveformOverviewJob, ChannelChoiceAndFailures)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    // Twenty mono tracks: only the first sixteen are analysed.
    std::vector<std::string> args;
    for (int i = 0; i < 20; ++i) {
        const auto in = expressions({"0.1*sin(2*PI*" + std::to_string(200 + 10 * i) + "*t)"}, 0.2, kRate);
        args.insert(args.end(), in.begin(), in.end());
    }
    for (int i = 0; i < 20; ++i)
        args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(), {"-c:a", "pcm_s16le"});
    const fs::path many = make_media("twenty.mkv", args);
    auto choice = wf::overview_choice(many);
    ASSERT_TRUE(choice && *choice);
    ASSERT_EQ((*choice)->channels.size(), 16u);
    EXPECT_EQ((*choice)->channels.back().label, "Track 16");
    const wf::OverviewJob job = start(many);
    EXPECT_EQ(finished(job), wf::OverviewStatus::done());
    EXPECT_EQ(job.state()->read()->channels.size(), 16u);
    EXPECT_EQ(job.choice(), **choice);
    EXPECT_EQ(job.path(), many);

    // No audio: nothing, and no job.
    const fs::path video =
        make_media("video.mkv", {"-f", "lavfi", "-i", "testsrc=d=0.2:s=64x48", "-c:v", "ffv1"});
    const auto none = wf::start_overview(video, std::nullopt, kMinQuiet);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // A file that cannot be opened: the media error's text.
    const auto missing = wf::start_overview(orv::test::temp_dir() / "missing.wav", std::nullopt, kMinQuiet);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("FFmpeg: ")) << missing.error();
}

TEST(WaveformOverviewJob, MinRunFromFrameDurations)
{
    EXPECT_EQ(wf::min_run_samples(48000, 2.0 / 25.0), 3840u);
    EXPECT_EQ(wf::min_run_samples(48000, 2.0 / (30000.0 / 1001.0)), 3203u);
    EXPECT_EQ(wf::min_run_samples(48000, 0.0), 1u);
    EXPECT_EQ(wf::min_run_samples(48000, std::nan("")), 1u);
    EXPECT_EQ(wf::min_run_samples(0, 5.0), 5u); // a rate of 0 counts as 1
    EXPECT_EQ(wf::min_run_samples(48000, 1e300), std::numeric_limits<uint64_t>::max());
}

TEST(WaveformOverviewJob, CancelledBeforeTheFirstBlock)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = gapped_wav();
    auto choice = wf::overview_choice(wav);
    ASSERT_TRUE(choice && *choice);
    auto decoder = orv::media::audio::open_audio(wav, **choice);
    ASSERT_TRUE(decoder);
    lum::RwGuarded<wf::WaveOverview> state(wf::new_overview(**choice, kRate, 3840, std::nullopt));
    const std::atomic<bool> cancel = true;
    wf::run_overview(*decoder, std::nullopt, state, cancel);
    const auto overview = state.read();
    EXPECT_EQ(overview->status, wf::OverviewStatus::cancelled());
    EXPECT_FALSE(overview->start_time);
    EXPECT_EQ(overview->position, 0u);
    ASSERT_EQ(overview->channels.size(), 3u);
    for (const auto& channel : overview->channels)
        EXPECT_EQ(channel.levels, (std::vector<std::vector<wf::LevelBin>>{{}}));
}

TEST(WaveformOverviewJob, DecodingErrorKeepsWhatWasRead)
{
    // A FLAC file whose frames inside a long silence are overwritten: the
    // decoder fails there. What was analysed before stays, including the
    // closed partial bin, and the quiet run open at the damage is no dropout.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path flac = make_media("damaged.flac", [] {
        auto args = expressions({gapped_tone(0.5, 440, {{20000, 30000}, {90000, 200000}})}, 5.0, kRate);
        args.insert(args.end(), {"-c:a", "flac"});
        return args;
    }());
    const auto packets = run_tool(
        "ffprobe", {"-v", "error", "-show_entries", "packet=pts,pos", "-of", "csv=p=0", flac.string()});
    ASSERT_EQ(packets.exit_code, 0) << packets.err;
    // The first frame that starts past sample 120000, well inside the silence.
    uint64_t damage_at = 0, frame_pts = 0;
    for (std::string_view line : lum::split_lines(packets.out)) {
        const std::string text(line);
        const size_t comma = text.find(',');
        if (comma == std::string::npos)
            continue;
        frame_pts = std::stoull(text.substr(0, comma));
        if (frame_pts > 120000) {
            damage_at = std::stoull(text.substr(comma + 1));
            break;
        }
    }
    ASSERT_GT(damage_at, 0u);
    auto bytes = lum::platform::read_file(flac);
    ASSERT_TRUE(bytes);
    for (size_t i = damage_at; i < damage_at + 4000 && i < bytes->size(); ++i)
        (*bytes)[i] = uint8_t(i * 37 + 11);
    ASSERT_TRUE(lum::platform::write_file_atomic(flac, lum::ByteView(*bytes)));

    const wf::OverviewJob job = start(flac);
    const wf::OverviewStatus status = finished(job);
    EXPECT_EQ(status.kind, wf::OverviewStatus::Kind::Failed);
    EXPECT_TRUE(status.message.starts_with("FFmpeg: ")) << status.message;
    const auto overview = job.state()->read();
    EXPECT_GE(overview->position, 90000u);
    EXPECT_LE(overview->position, frame_pts);
    EXPECT_EQ(overview->channels[0].dropouts, (std::vector<wf::Dropout>{{20000, 30001}}));
    EXPECT_EQ(overview->channels[0].levels[0].size(), (overview->position + 255) / 256);
}

// ---------------------------------------------------------------------------
// The jobs on their threads.

/// A three-minute FLAC tone: long enough that a job is still reading it
/// when a test steps in.
fs::path long_flac()
{
    return make_media("long.flac", {"-f", "lavfi", "-i", "sine=f=440:d=180:r=48000", "-c:a", "flac"});
}

TEST(ThreadedWaveformOverview, ReadersSeeItGrow)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path flac =
        make_media("medium.flac", {"-f", "lavfi", "-i", "sine=f=440:d=20:r=48000", "-c:a", "flac"});
    const wf::OverviewJob job = start(flac, 20.0);
    uint64_t seen = 0;
    for (;;) {
        const auto overview = job.state()->read();
        const wf::WaveOverview light = wf::overview_snapshot(*overview);
        EXPECT_GE(light.position, seen);
        seen = light.position;
        (void)wf::channel_columns(overview->channels[0], 0.0, double(light.position), 300);
        if (light.status.kind != wf::OverviewStatus::Kind::Running)
            break;
        ASSERT_TRUE(light.status.progress);
        EXPECT_DOUBLE_EQ(*light.status.progress, std::min(double(light.position) / kRate / 20.0, 1.0));
    }
    EXPECT_EQ(job.state()->read()->status, wf::OverviewStatus::done());
    EXPECT_EQ(seen, 20u * kRate);
}

TEST(ThreadedWaveformOverview, DroppingTheHandleCancels)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path flac = long_flac();
    std::optional<wf::OverviewJob> job = start(flac);
    const wf::SharedOverview state = job->state();
    const orv::captions::jobs::CancelFlag flag = job->cancel_flag();
    {
        // Hold the thread at its next block while the handle goes.
        const auto hold = state->write();
        job.reset();
        EXPECT_TRUE(flag->load());
    }
    // The thread ends and lets go of the state.
    ASSERT_TRUE(wait_until([&] { return state.use_count() == 1; }));
    const auto overview = state->read();
    EXPECT_EQ(overview->status, wf::OverviewStatus::cancelled());
    EXPECT_LT(overview->position, 180u * kRate);
    // The open bin was closed into the pyramid.
    EXPECT_EQ(overview->channels[0].levels[0].size(), (overview->position + 255) / 256);
}

/// FFmpeg's samples of channel `k` (of `channels`) from `start`, `count` of them.
std::vector<float> channel_slice(const std::vector<float>& interleaved, size_t channels, size_t k,
                                 size_t start, size_t count)
{
    std::vector<float> out;
    for (size_t f = start; f < start + count && f * channels + k < interleaved.size(); ++f)
        out.push_back(interleaved[f * channels + k]);
    return out;
}

TEST(WaveformDetailWindow, SamplesAreThoseOfTheFile)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = gapped_wav();
    const std::vector<float> samples = ffmpeg_samples(wav, 0);
    auto choice = wf::overview_choice(wav);
    ASSERT_TRUE(choice && *choice);
    auto decoder = orv::media::audio::open_audio(wav, **choice);
    ASSERT_TRUE(decoder);

    const struct {
        wf::DetailWindow window;
        uint64_t start;
        size_t length;
    } cases[] = {
        {{95000, 115000}, 95000, 20000},  {{0, 7000}, 0, 7000},
        {{50000, 50001}, 50000, 1},       {{0, 400000}, 0, 192000}, // at most 192000 samples
        {{287000, 290000}, 287000, 1000},                           // the end of the audio cuts it short
    };
    for (const auto& c : cases) {
        const auto result = wf::read_window(*decoder, c.window, 0.0, kRate);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->start, c.start);
        ASSERT_EQ(result->channels.size(), 3u);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(result->channels[k], channel_slice(samples, 3, k, c.start, c.length))
                << c.window.start << " channel " << k;
    }
    // Past the end: lists without samples.
    const auto past = wf::read_window(*decoder, {400000, 401000}, 0.0, kRate);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->channels, std::vector<std::vector<float>>(3));
}

TEST(WaveformDetailWindow, PositionsAreTheOverviewsInAFileThatStartsLate)
{
    // A transport stream's clock starts well after 0: a window at a
    // position holds the samples the overview counted there, as FFmpeg
    // decodes them from the start (PCM, and AAC after a seek).
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    auto args = expressions({"0.5*sin(2*PI*997*t)*mod(n,4801)/4800", "0.3*sin(2*PI*440*t)"}, 4.0, kRate);
    args.insert(args.end(), {"-c:a", "s302m", "-strict", "-2", "-f", "mpegts"});
    struct File {
        fs::path path;
        std::vector<wf::DetailWindow> windows;
    };
    std::vector<File> files{{make_media("late.ts", args), {{0, 3000}, {48000, 53000}, {77777, 80000}}}};
    if (const auto aac = orv::test::sample("ts/h264-608-24fps.ts"))
        files.push_back({*aac, {{22050, 27050}, {77777, 80000}}});
    for (const File& file : files) {
        SCOPED_TRACE(file.path.string());
        const wf::OverviewJob overview = start(file.path);
        EXPECT_EQ(finished(overview), wf::OverviewStatus::done());
        const double start_time = overview.state()->read()->start_time.value_or(-1.0);
        const uint32_t rate = overview.state()->read()->rate;
        EXPECT_GT(start_time, 1.0);
        const std::vector<float> samples = ffmpeg_samples(file.path, 0);
        auto decoder = orv::media::audio::open_audio(file.path, overview.choice());
        ASSERT_TRUE(decoder);
        for (const wf::DetailWindow& window : file.windows) {
            const auto result = wf::read_window(*decoder, window, start_time, rate);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->start, window.start);
            for (size_t k = 0; k < 2; ++k)
                EXPECT_EQ(result->channels[k],
                          channel_slice(samples, 2, k, window.start, window.end - window.start))
                    << window.start << " channel " << k;
        }
    }
}

TEST(ThreadedWaveformDetail, ServesTheNewestWindow)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path wav = gapped_wav();
    const std::vector<float> samples = ffmpeg_samples(wav, 0);
    auto choice = wf::overview_choice(wav);
    ASSERT_TRUE(choice && *choice);
    wf::DetailJob job = wf::start_detail(wav, **choice, 0.0, kRate);
    EXPECT_FALSE(wf::detail_result(job));
    // A burst of scrolls; only the last one matters.
    for (uint64_t first = 0; first < 200000; first += 10000)
        wf::request_detail(job, first, first + 8000);
    ASSERT_TRUE(wait_until([&] {
        const auto result = wf::detail_result(job);
        return result && result->covers(190000, 198000);
    }));
    const auto result = wf::detail_result(job);
    const auto columns = wf::detail_columns(*result, 1, 190000.0, 100.0, 80);
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto slice = channel_slice(samples, 3, 1, 190000 + i * 100, 100);
        ASSERT_TRUE(columns[i]);
        EXPECT_EQ(columns[i]->min, *std::min_element(slice.begin(), slice.end()));
        EXPECT_EQ(columns[i]->max, *std::max_element(slice.begin(), slice.end()));
    }
    EXPECT_TRUE(wait_until([&] { return !wf::detail_awaited(job); })) << "the last window is still owed";

    // A stretch past the end of the sound is answered with nothing to
    // draw; it is answered all the same, so nobody waits on for it.
    wf::request_detail(job, 20 * kRate, 20 * kRate + 1000);
    EXPECT_TRUE(wait_until([&] { return !wf::detail_awaited(job); })) << "a short answer is still owed";
    EXPECT_FALSE(wf::detail_result(job)->covers(20 * kRate, 20 * kRate + 1000));
}

TEST(ThreadedWaveformDetail, EndsWhenItsOwnerIsGone)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    const fs::path flac = long_flac();
    auto choice = wf::overview_choice(flac);
    ASSERT_TRUE(choice && *choice);

    std::optional<wf::DetailJob> job = wf::start_detail(flac, **choice, 0.0, kRate);
    wf::request_detail(*job, 5000000, 5100000);
    const std::weak_ptr<wf::DetailSlot> slot = job->slot();
    job.reset(); // also while it may be decoding the window
    EXPECT_TRUE(wait_until([&] { return slot.expired(); }));

    // A file that cannot be opened ends the thread at once; the handle
    // stays usable and never has a result.
    wf::DetailJob broken = wf::start_detail(orv::test::temp_dir() / "missing.flac", **choice, 0.0, kRate);
    EXPECT_TRUE(wait_until([&] { return broken.slot().use_count() == 1; }));
    wf::request_detail(broken, 0, 100);
    EXPECT_FALSE(wf::detail_result(broken));
    EXPECT_FALSE(wf::detail_awaited(broken)) << "an ended thread is waited for";
}

} // namespace
