// Late frames over a minute of real-time SDI playout: the engine plays a
// file onto a simulated card whose clock runs in real time, exactly as the
// application drives it (start, then play from frame 0), with captions in
// VANC, RP188, caption and safe-area burn-in and 48 kHz audio. Printed as
// counts, with no limit: the frames the card reported as late or dropped
// (the engine's status), the output frames the playout thread skipped to
// catch up, and the frame slots in which the card had no new picture
// (its underruns). None are expected.
//
// 1080i29.97 (MPEG-2 4:2:2 at 50 Mb/s) plays on the simulated DeckLink
// output, whose frames are scheduled; 720p59.94 (H.264) on the simulated
// AJA card, whose frames are staged in its ring.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/embed_common.h"
#include "lum-platform/process.h"
#include "orv-media/audio/channels.h"
#include "orv-media/video.h"
#include "orv-output/orv_sim.h"
#include "orv-sdi/engine.h"
#include "support/caption_sequence.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The measured stretch of playout, after the segment is on air.
constexpr auto kMeasured = std::chrono::seconds(60);
/// How long the segment may take to reach the air (the AJA warm-up).
constexpr auto kStartDeadline = std::chrono::seconds(20);
/// How often the status is looked at while waiting.
constexpr auto kPoll = std::chrono::milliseconds(20);
/// The clip is encoded once and looped past the measured minute.
constexpr int kClipSeconds = 4;
constexpr uint64_t kLoops = 17;

struct Format {
    const char* title;
    const char* file;
    std::vector<std::string> encode; ///< ffmpeg options after the lavfi inputs.
    const char* size;
    const char* rate;
    sdi::DeviceKind card;
};

const Format kFormats[] = {
    {"SDI 1080i29.97 playout",
     "playout-1080i.mov",
     {"-c:v",   "mpeg2video",  "-pix_fmt", "yuv422p", "-profile:v", "0",   "-level:v", "2",
      "-flags", "+ildct+ilme", "-top",     "1",       "-g",         "15",  "-bf",      "2",
      "-b:v",   "50M",         "-maxrate", "50M",     "-bufsize",   "17M", "-c:a",     "pcm_s24le"},
     "1920x1080",
     "30000/1001",
     sdi::DeviceKind::DeckLink},
    {"SDI 720p59.94 playout",
     "playout-720p.mov",
     {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60", "-b:v", "20M", "-c:a",
      "pcm_s24le"},
     "1280x720",
     "60000/1001",
     sdi::DeviceKind::Aja},
};

/// A minute and a bit of the format, with a 1 kHz stereo tone at 48 kHz.
std::optional<fs::path> make_media(const Format& format, const fs::path& dir)
{
    const fs::path clip = dir / (std::string("clip-") + format.file);
    const fs::path path = dir / format.file;
    std::vector<std::string> args = {
        "-v",  "error", "-nostdin", "-y",
        "-f",  "lavfi", "-i",       fmt::format("testsrc2=size={}:rate={}", format.size, format.rate),
        "-f",  "lavfi", "-i",       "sine=frequency=1000:sample_rate=48000",
        "-ac", "2",     "-t",       std::to_string(kClipSeconds)};
    args.insert(args.end(), format.encode.begin(), format.encode.end());
    args.push_back(clip.string());
    if (!embed::run_tool("ffmpeg", args) || !embed::loop_clip(clip, path, "mov", kLoops))
        return std::nullopt;
    fs::remove(clip);
    return path;
}

/// The caption programme over every frame of the minute, for the CDPs and the burn-in.
std::shared_ptr<const captions::timeline::SharedTrack> caption_track(uint64_t frames)
{
    auto track = std::make_shared<captions::timeline::SharedTrack>();
    const auto programme = test::captions::caption_programme(300);
    for (uint64_t k = 0; k < frames; ++k)
        track->write()->push_cc_data(k, {}, programme[k % programme.size()]);
    return track;
}

/// The simulated card's controls that the figures need.
struct SimCard {
    void (*reset)();
    void (*set_clock)(int32_t, double);
    uint64_t (*underruns)();
};

SimCard sim_card(sdi::DeviceKind kind)
{
    if (kind == sdi::DeviceKind::Aja)
        return {orv_aja_sim_reset, orv_aja_sim_set_clock, orv_aja_sim_dropped};
    return {orv_dl_sim_reset, orv_dl_sim_set_clock, orv_dl_sim_dropped};
}

std::optional<sdi::SdiDevice> first_card(sdi::DeviceKind kind)
{
    for (sdi::SdiDevice& device : sdi::list_devices()) {
        if (device.kind == kind && device.supports_playback)
            return std::move(device);
    }
    return std::nullopt;
}

/// What the minute cost, as counts over the measured stretch.
struct Counts {
    uint64_t late = 0;
    uint64_t dropped = 0;
    uint64_t skipped = 0;
    uint64_t underruns = 0;
};

/// Waits until the played segment is on air; its status then, or the error.
lum::Result<sdi::SdiStatus, std::string> wait_on_air(const sdi::SdiEngine& engine)
{
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        const sdi::SdiStatus status = engine.status();
        if (status.error)
            return lum::fail(*status.error);
        if (status.on_air && status.position_valid)
            return status;
        std::this_thread::sleep_for(kPoll);
    }
    return lum::fail(std::string("the segment did not go on air"));
}

lum::Result<Counts, std::string> play_minute(const Format& format, const fs::path& media)
{
    const SimCard card = sim_card(format.card);
    card.reset();
    card.set_clock(1, 1.0);
    const auto device = first_card(format.card);
    if (!device)
        return lum::fail(std::string("no simulated card of that kind"));

    sdi::PlayoutConfig config;
    {
        auto video = media::open_video(media);
        if (!video)
            return lum::fail(to_string(video.error()));
        config.stream = video->info;
    }
    const double fps = double(config.stream.frame_rate.num) / double(config.stream.frame_rate.den);
    config.media_path = media;
    config.captions = caption_track(uint64_t(fps * double(kLoops * kClipSeconds)) + 1);
    auto choice = media::audio::open_track(media);
    config.audio_channels = choice && *choice ? (*choice)->channels.size() : 0;

    sdi::SdiOptions options;
    options.captions = 1;
    options.timecode = 1;
    options.burn_captions = 1;
    options.burn_safe_area = 1;
    auto engine = sdi::SdiEngine::spawn(device->id, options);
    if (!engine)
        return lum::fail(to_string(engine.error()));
    engine->set_caption_source({sdi::CaptionSourceChoice::Cea608, 0, 0});
    engine->start(std::move(config));
    engine->send(sdi::command::Play{0, sdi::anchor_stamp(Clock::now(), 0)});

    const sdi::SdiStatus first = TRY(wait_on_air(*engine));
    const uint64_t first_underruns = card.underruns();
    std::this_thread::sleep_for(kMeasured);
    const sdi::SdiStatus last = engine->status();
    const uint64_t last_underruns = card.underruns();
    if (last.error)
        return lum::fail(*last.error);
    if (!last.on_air || last.segment_ended)
        return lum::fail(std::string("the segment ended before the minute did"));
    return Counts{last.late_frames - first.late_frames, last.dropped_frames - first.dropped_frames,
                  last.skipped_frames - first.skipped_frames, last_underruns - first_underruns};
}

void print_counts(const std::string& title, const Counts& counts)
{
    const auto line = [](const std::string& name, uint64_t value) {
        fmt::print("{:<40} {:>6} frames\n", name, value);
    };
    line(title + ": late", counts.late);
    line(title + ": dropped", counts.dropped);
    line(title + ": skipped", counts.skipped);
    line(title + ": card underruns", counts.underruns);
    fmt::print("  over {} s of real-time playout (none expected)\n\n", kMeasured.count());
}

} // namespace

void bench_sdi_playout(Report& report, const std::string& workdir)
{
    for (const Format& format : kFormats) {
        if (!lum::platform::find_program("ffmpeg")) {
            report.skipped(format.title, "ffmpeg is not installed");
            continue;
        }
        const auto media = make_media(format, workdir);
        if (!media) {
            report.skipped(format.title, "ffmpeg could not make the file");
            continue;
        }
        media::init();
        auto counts = play_minute(format, *media);
        fs::remove(*media);
        if (!counts) {
            report.skipped(format.title, counts.error());
            continue;
        }
        print_counts(format.title, *counts);
    }
}

} // namespace orv::bench
