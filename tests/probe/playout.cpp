// orv-probe playout MEDIA --card aja|decklink --frames N [--from N] [--burn] -o DIR:
// plays MEDIA out through the SDI engine, from source frame N, onto the
// first simulated card of the chosen kind, and writes what the card put on
// air for the played segment: video.v210 (the pictures, row after row),
// audio.s32 (interleaved signed 32-bit samples at the output's channel
// count) and frames.jsonl (one line per picture: token, timecode as
// carried, ancillary packets in hex, audio position).
//
// The card's clock is stepped by hand, one frame at a time, so the run does
// not depend on the machine's speed. The segment's frames are those that
// carry a timecode: the black frames before it have none.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-media/audio/channels.h"
#include "orv-media/video.h"
#include "orv-output/orv_sim.h"
#include "orv-sdi/engine.h"
#include "orv-sdi/feed.h"
#include "probe/caption_file.h"
#include "probe/probe.h"

namespace orv::probe {

namespace {

/// Wall-clock time given to the playout thread for each stepped frame.
constexpr auto kFramePace = std::chrono::milliseconds(30);
/// How long the segment may take to reach the card (the AJA warm-up, which
/// needs the clock to move, comes first).
constexpr auto kDeadline = std::chrono::seconds(120);

struct Options {
    std::filesystem::path media;
    std::filesystem::path out;
    sdi::DeviceKind card = sdi::DeviceKind::Aja;
    uint64_t frames = 0;
    uint64_t from = 0;
    bool burn = false;
};

lum::Result<Options, std::string> parse(const Args& args)
{
    Options options;
    bool have_card = false, have_frames = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> lum::Result<std::string, std::string> {
            if (i + 1 >= args.size())
                return lum::fail(fmt::format("{} needs a value", a));
            return args[++i];
        };
        if (a == "--card") {
            const std::string card = TRY(value());
            if (card != "aja" && card != "decklink")
                return lum::fail(fmt::format("unknown card {}", lum::quoted(card)));
            options.card = card == "aja" ? sdi::DeviceKind::Aja : sdi::DeviceKind::DeckLink;
            have_card = true;
        } else if (a == "--frames" || a == "--from") {
            const std::string text = TRY(value());
            const auto n = lum::parse_u64(text);
            if (!n)
                return lum::fail(fmt::format("{} takes a frame count, not {}", a, lum::quoted(text)));
            (a == "--frames" ? options.frames : options.from) = *n;
            have_frames |= a == "--frames";
        } else if (a == "--burn") {
            options.burn = true;
        } else if (a == "-o") {
            options.out = lum::platform::path_from_utf8(TRY(value()));
        } else if (options.media.empty() && !a.starts_with("-")) {
            options.media = lum::platform::path_from_utf8(a);
        } else {
            return lum::fail(fmt::format("unexpected argument {}", lum::quoted(a)));
        }
    }
    if (options.media.empty() || !have_card || !have_frames || options.out.empty())
        return lum::fail(std::string("MEDIA, --card, --frames and -o are required"));
    return options;
}

/// The simulated card's controls, for one kind of card.
struct SimCard {
    void (*reset)();
    void (*set_clock)(int32_t, double);
    void (*step)(uint32_t);
    int32_t (*frame_count)();
    int32_t (*frame)(int32_t, OrvSimFrame*);
    const int32_t* (*audio)(uint64_t*, uint32_t*);
};

SimCard sim_card(sdi::DeviceKind kind)
{
    if (kind == sdi::DeviceKind::Aja)
        return {orv_aja_sim_reset,       orv_aja_sim_set_clock, orv_aja_sim_step,
                orv_aja_sim_frame_count, orv_aja_sim_frame,     orv_aja_sim_audio};
    return {orv_dl_sim_reset,       orv_dl_sim_set_clock, orv_dl_sim_step,
            orv_dl_sim_frame_count, orv_dl_sim_frame,     orv_dl_sim_audio};
}

bool has_timecode(const OrvSimFrame& frame)
{
    for (const OrvSimTimecode& slot : frame.timecode) {
        if (slot.present)
            return true;
    }
    return false;
}

/// The recorded pictures of the played segment, at most `limit`.
std::vector<OrvSimFrame> segment_frames(const SimCard& card, uint64_t limit)
{
    std::vector<OrvSimFrame> frames;
    const int32_t count = card.frame_count();
    for (int32_t i = 0; i < count && frames.size() < limit; ++i) {
        OrvSimFrame frame{};
        if (card.frame(i, &frame) == 0 && has_timecode(frame))
            frames.push_back(frame);
    }
    return frames;
}

std::string hex(const uint8_t* bytes, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += fmt::format("{:02x}", bytes[i]);
    return text;
}

/// Where a picture's audio lies in the card's recording: AJA hands it over
/// with the picture; DeckLink places it by stream time, so the slice is the
/// frame's own stretch of 48 kHz samples.
struct AudioSlice {
    uint64_t first = 0;
    uint64_t frames = 0;
};

AudioSlice audio_slice(const OrvSimFrame& frame, sdi::DeviceKind kind, const sdi::SdiMode& mode)
{
    if (kind == sdi::DeviceKind::Aja)
        return {frame.audio_first, frame.audio_frames};
    const uint64_t first = sdi::feed::first_sample(frame.frame_index, mode.frame_duration, mode.time_scale);
    return {first,
            sdi::feed::first_sample(frame.frame_index + 1, mode.frame_duration, mode.time_scale) - first};
}

nlohmann::ordered_json frame_json(const OrvSimFrame& frame, const AudioSlice& audio, uint32_t channels)
{
    nlohmann::ordered_json line;
    line["token"] = frame.token;
    for (const OrvSimTimecode& slot : frame.timecode) {
        if (!slot.present)
            continue;
        line["timecode"] = fmt::format("{:02}:{:02}:{:02}{}{:02}", slot.hours, slot.minutes, slot.seconds,
                                       slot.drop_frame ? ';' : ':', slot.frames);
        line["field_mark"] = slot.field_mark != 0;
        break;
    }
    auto anc = nlohmann::ordered_json::array();
    for (uint32_t k = 0; k < frame.anc_count; ++k) {
        const AncItem& item = frame.anc[k];
        anc.push_back({{"did", item.did},
                       {"sdid", item.sdid},
                       {"line", item.line},
                       {"data", hex(item.payload, item.payload_len)}});
    }
    line["anc"] = std::move(anc);
    line["audio_first"] = audio.first;
    line["audio_frames"] = audio.frames;
    line["channels"] = channels;
    return line;
}

/// Writes the three recordings of the segment's frames.
lum::Result<void, std::string> write_recording(const SimCard& card, sdi::DeviceKind kind,
                                               const sdi::SdiMode& mode,
                                               const std::vector<OrvSimFrame>& frames,
                                               const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream video(dir / "video.v210", std::ios::binary);
    std::ofstream audio(dir / "audio.s32", std::ios::binary);
    std::ofstream lines(dir / "frames.jsonl", std::ios::binary);
    if (!video || !audio || !lines)
        return lum::fail(fmt::format("can't write into {}", dir.string()));
    uint64_t total = 0;
    uint32_t channels = 0;
    const int32_t* samples = card.audio(&total, &channels);
    for (const OrvSimFrame& frame : frames) {
        video.write(reinterpret_cast<const char*>(frame.video),
                    std::streamsize(frame.row_bytes) * frame.height);
        const AudioSlice slice = audio_slice(frame, kind, mode);
        if (!samples || slice.first + slice.frames > total)
            return lum::fail(fmt::format("the card has no audio for picture {}", frame.token));
        audio.write(reinterpret_cast<const char*>(samples + slice.first * channels),
                    std::streamsize(slice.frames * channels * sizeof(int32_t)));
        lines << frame_json(frame, slice, channels).dump() << '\n';
    }
    if (!video || !audio || !lines)
        return lum::fail(fmt::format("can't write into {}", dir.string()));
    return {};
}

uint64_t audio_channels(const std::filesystem::path& media)
{
    auto choice = media::audio::open_track(media);
    if (!choice || !*choice)
        return 0;
    return (*choice)->channels.size();
}

/// The engine's start configuration for the media, as a session builds it.
lum::Result<sdi::PlayoutConfig, std::string> playout_config(const std::filesystem::path& media)
{
    sdi::PlayoutConfig config;
    auto video = media::open_video(media);
    if (!video)
        return lum::fail(to_string(video.error()));
    config.stream = video->info;
    config.media_path = media;
    if (auto loaded = load_media_captions(media))
        config.captions = std::make_shared<const captions::timeline::SharedTrack>(std::move(loaded->track));
    config.audio_channels = audio_channels(media);
    return config;
}

std::optional<sdi::SdiDevice> first_card(sdi::DeviceKind kind)
{
    for (sdi::SdiDevice& candidate : sdi::list_devices()) {
        if (candidate.kind == kind && candidate.supports_playback)
            return std::move(candidate);
    }
    return std::nullopt;
}

/// Steps the card's clock a frame at a time until it has shown `frames`
/// frames of the segment, the engine reports an error, or time runs out.
void step_until_shown(const SimCard& card, const sdi::SdiEngine& engine, uint64_t frames)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFramePace);
        if (segment_frames(card, frames).size() >= frames)
            break;
        if (engine.status().error)
            break;
        card.step(1);
    }
}

lum::Result<void, std::string> run(const Options& options)
{
    const SimCard card = sim_card(options.card);
    card.reset();
    card.set_clock(0, 1.0);
    sdi::PlayoutConfig config = TRY(playout_config(options.media));
    const auto device = first_card(options.card);
    if (!device)
        return lum::fail(std::string("no simulated card of that kind"));

    sdi::SdiOptions sdi_options;
    sdi_options.captions = 1;
    sdi_options.timecode = 1;
    sdi_options.burn_captions = options.burn ? 1 : 0;
    auto engine = sdi::SdiEngine::spawn(device->id, sdi_options);
    if (!engine)
        return lum::fail(to_string(engine.error()));
    if (options.burn)
        engine->set_caption_source({sdi::CaptionSourceChoice::Cea608, 0, 0});
    engine->start(std::move(config));
    engine->send(
        sdi::command::Play{options.from, sdi::anchor_stamp(std::chrono::steady_clock::now(), options.from)});
    step_until_shown(card, *engine, options.frames);

    const sdi::SdiStatus status = engine->status();
    if (status.error)
        return lum::fail(*status.error);
    if (status.skipped_frames > 0)
        return lum::fail(fmt::format("playout fell behind the card by {} frames", status.skipped_frames));
    const auto frames = segment_frames(card, options.frames);
    if (frames.size() < options.frames)
        return lum::fail(
            fmt::format("the card showed {} frames of the segment, not {}", frames.size(), options.frames));
    if (!status.mode)
        return lum::fail(std::string("no output mode"));
    return write_recording(card, options.card, *status.mode, frames, options.out);
}

} // namespace

int playout(const Args& args)
{
    auto options = parse(args);
    if (!options) {
        fmt::print(stderr, "playout: {}\n", options.error());
        return 1;
    }
    if (auto done = run(*options); !done) {
        fmt::print(stderr, "playout: {}\n", done.error());
        return 1;
    }
    return 0;
}

} // namespace orv::probe
