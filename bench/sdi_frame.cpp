// Preparing SDI output frames of a 1080 file — decode, v210, the CDP from
// the caption cadence, caption and guide burn-in, and the 48 kHz audio
// slice — against the ffmpeg program decoding the same file to v210 (which
// also pays its start-up).
//
// Like is compared with like: both decode with FFmpeg's frame-threaded
// decoder on every core. ffmpeg's v210 encoder is frame-threaded too; the
// engine packs each picture's rows, and blends the burn-in into the picture
// it has just packed, on the calling thread and seven workers. The engine's
// side does more: it also decodes and resamples the audio, writes a CDP
// per frame and burns captions and the safe area in.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "bench/against_ffmpeg.h"
#include "bench/bench.h"
#include "lum-platform/process.h"
#include "orv-media/audio/channels.h"
#include "orv-media/video.h"
#include "orv-sdi/burn.h"
#include "orv-sdi/feed.h"
#include "orv-sdi/frame.h"
#include "support/caption_sequence.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr int64_t kDuration = 1001;
constexpr int64_t kScale = 30000;
constexpr size_t kChannels = 8;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

/// Ten seconds of 1080i29.97 MPEG-2 4:2:2 at broadcast bit rates with a
/// 44.1 kHz stereo tone, which the feed resamples.
std::optional<fs::path> make_1080(const fs::path& dir)
{
    return ffmpeg_media(dir / "sdi-1080i.mov",
                        {"-f",       "lavfi",    "-i",         "testsrc2=size=1920x1080:rate=30000/1001",
                         "-f",       "lavfi",    "-i",         "sine=frequency=1000:sample_rate=44100",
                         "-t",       "10",       "-c:v",       "mpeg2video",
                         "-pix_fmt", "yuv422p",  "-profile:v", "0",
                         "-level:v", "2",        "-flags",     "+ildct+ilme",
                         "-top",     "1",        "-g",         "15",
                         "-bf",      "2",        "-b:v",       "50M",
                         "-maxrate", "50M",      "-bufsize",   "17M",
                         "-c:a",     "pcm_s24le"});
}

std::shared_ptr<captions::timeline::SharedTrack> caption_track()
{
    auto track = std::make_shared<captions::timeline::SharedTrack>();
    const auto frames = test::captions::caption_programme(300);
    for (size_t k = 0; k < frames.size(); ++k)
        track->write()->push_cc_data(k, {}, frames[k]);
    return track;
}

/// Seconds to prepare every frame of the file; nothing on failure.
std::optional<double> our_time(const fs::path& path,
                               const std::shared_ptr<captions::timeline::SharedTrack>& track)
{
    const auto start = Clock::now();
    auto input = media::open_video(path);
    auto choice = media::audio::open_track(path);
    if (!input || !choice || !*choice)
        return std::nullopt;
    auto decoder = media::audio::open_audio(path, **choice);
    if (!decoder)
        return std::nullopt;
    const media::v210::Placement rect{0, 0, kWidth, kHeight};
    auto video = std::make_unique<sdi::SegmentVideo>(
        std::move(*input), media::v210::new_black_planes(kWidth, kHeight, rect, true));
    video->frame_duration = kDuration;
    video->time_scale = kScale;
    video->output_height = kHeight;
    video->source_rate = 30000.0 / 1001;
    video->captions.cadence.emplace(track, lum::FrameRate::Fps29_97, lum::FrameRate::Fps29_97, 0);
    video->captions.rate_code = lum::FrameRate::Fps29_97;
    video->captions.drop_mode = sdi::DropMode::DropFrame;
    video->captions.rp188 = true;
    video->audio.emplace(std::move(*decoder));

    auto burn = std::make_unique<sdi::BurnState>();
    burn->track = track;
    burn->pick = {sdi::CaptionPick::Cea608, false, 0};
    burn->burn_captions = true;
    burn->safe_area = 1;
    burn->rect = rect;

    sdi::FrameState state(kWidth, kHeight);
    sdi::PlayoutControl control;
    control.post_burn(std::move(burn));
    control.post_command(sdi::PlayCommand{1, std::move(video), lum::FrameRate::Fps29_97, false});
    std::vector<int32_t> audio;
    uint64_t checksum = 0;
    for (uint64_t b = 0;; ++b) {
        const sdi::PreparedFrame frame = sdi::engine::prepare_frame(state, control, b);
        if (control.take_ended())
            break;
        const uint64_t s0 = sdi::feed::first_sample(b, kDuration, kScale);
        const uint64_t s1 = sdi::feed::first_sample(b + 1, kDuration, kScale);
        audio.clear();
        sdi::feed::fill_audio(state, s0, size_t(s1 - s0), kChannels, audio);
        checksum +=
            frame.picture->bytes[frame.picture->bytes.size() / 2] + frame.anc.size() + uint64_t(audio[0]);
    }
    keep(checksum);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<double> ffmpeg_time(const fs::path& path)
{
    return best_time(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-an", "-c:v", "v210", "-f", "null", "-"},
        1);
}

} // namespace

void bench_sdi_frame(Report& report, const std::string& workdir)
{
    const std::string label = "SDI 1080i frames";
    const auto path = ffmpeg_input(report, label, [&] { return make_1080(workdir); });
    if (!path)
        return;
    media::init();
    const auto track = caption_track();
    const auto best = best_alternating(
        report, label, kRuns, [&] { return our_time(*path, track); }, [&] { return ffmpeg_time(*path); });
    if (!best)
        return;
    report.figure(label + ": prepare (v210, CDP, burn-in, audio)", best->ours * 1000, "ms",
                  label + ": ffmpeg -c:v v210", best->peer * 1000, 1.25);
}

} // namespace orv::bench
