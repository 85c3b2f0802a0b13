/*
 * Drives SDI playout of one file at a time from a thread that handles queued commands. On each
 * round that thread drains the queue, keeping the newest play, show or hold request, then acts on
 * it, closes an output whose playout thread has failed, and publishes the status. Starting a file
 * chooses an output mode and keeps the running output if it matches; later requests become
 * segments, stills or holds posted to the playout thread through its control object. The engine's
 * own state belongs to the command thread and has no lock, while the published status is shared
 * under one. A request needs both a session and an output before it is acted on, and it waits
 * until both exist.
 */
#include "orv-sdi/engine.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-media/audio/channels.h"
#include "orv-media/audio/decoder.h"
#include "orv-sdi/burn.h"
#include "orv-sdi/frame.h"
#include "orv-sdi/output.h"
#include "orv-sdi/playout.h"

namespace orv::sdi {

namespace {

/// How long the engine waits for a command before it publishes the status.
constexpr auto kCommandWait = std::chrono::milliseconds(5);
/// The multiplier of the anchor stamp (2^64 / golden ratio).
constexpr uint64_t kStampMultiplier = 0x9E3779B97F4A7C15ull;
/// Frames prerolled before the output starts.
constexpr uint64_t kPrerollFrames = 4;
/// A `Show` this many frames after the cached picture decodes forward.
constexpr uint64_t kMaxForwardDecode = 12;
/// The line of a playing frame's CDP.
constexpr uint32_t kCdpLine = 9;
/// Relative rate difference within which a mode runs at the source's rate.
constexpr double kRateTolerance = 0.0003;
/// The last 708 service whose layout flag the session keeps.
constexpr uint64_t kMaxService = 6;
constexpr const char* kNoModeText = "no output mode on this device suits the file";

using media::v210::Placement;

/// The follow commands, kept until the queue is empty.
using Follow = std::variant<command::Play, command::Show, command::Hold>;

/// The still picture the engine decoded last, kept for the next `Show`.
struct CachedStill {
    // Shared and constant, so the cache and the playout thread can use the same picture without
    // copying it.
    Picture picture;
    // The index the decoder gave the picture. It can lie past the frame that was asked for, and
    // cache lookups compare against this value.
    uint64_t source_frame = 0;
    std::optional<media::AfdPayload> afd;
};

/// The file being played out.
struct ActiveSession {
    PlayoutConfig config;
    // Empty when the file's video could not be opened; the session then still exists, but shows
    // are ignored. The converter is set together with it.
    std::optional<media::VideoInput> still_decoder;
    std::optional<media::v210::V210Converter> converter;
    Placement placement;
    // True when the picture covers the whole raster. Stills carry an AFD packet in that case
    // alone.
    bool fills_output = false;
    ChosenMode chosen;
    uint32_t channels = 2;
    std::optional<CachedStill> cached;
};

/// An output with its running playout thread.
struct OpenOutput {
    PlayoutHandle handle;
    SdiMode mode;
    uint32_t channels = 0;
    std::shared_ptr<PlayoutControl> control;
    std::shared_ptr<PlayoutShared> shared;
    std::shared_ptr<CompletionCounters> counters;
    /// The last segment the playout thread reported as ended.
    std::optional<uint64_t> ended;
};

struct Engine {
    SdiDevice device;
    SdiOptions options;
    CaptionSourceChoice caption_source;
    std::shared_ptr<EngineShared> shared;

    // True from a posted segment until a still, a hold, a new file, a stop or an option change.
    // The stamp and frame below mean something while it is set.
    bool anchored = false;
    uint64_t anchor_stamp = 0;
    // The source frame the segment was built from. After an option change in mid-play this is the
    // frame it resumed at, not the caller's original one.
    uint64_t anchor_frame = 0;
    // True while the engine knows which still is out, with its source frame in `still_frame`.
    bool still = false;
    uint64_t still_frame = 0;
    // Set by a hold until publish_still learns from the prepare log which frame stayed on air.
    bool held = false;
    // Marks the next play as the continuation of a segment that an option change interrupted. A
    // follow command from the caller clears it.
    bool resume = false;
    std::optional<ActiveSession> session;
    uint32_t channels = 2;
    std::optional<OpenOutput> output;
    // The newest follow request not yet acted on. It survives rounds in which the session or the
    // output is absent.
    std::optional<Follow> pending;
};

void set_status_error(Engine& engine, std::string text)
{
    std::lock_guard lock(engine.shared->lock);
    engine.shared->status.error = std::move(text);
}

void clear_status_error(Engine& engine)
{
    std::lock_guard lock(engine.shared->lock);
    engine.shared->status.error.reset();
}

std::string device_label(const SdiDevice& device)
{
    return fmt::format("{} {}", device.kind == DeviceKind::DeckLink ? "Blackmagic" : "AJA", device.name);
}

uint8_t rate_code_of(const media::VideoInfo& stream)
{
    return media::frame_rate_code(stream.frame_rate.num, stream.frame_rate.den);
}

double stream_fps(const media::VideoInfo& stream)
{
    return engine::source_format(stream).fps();
}

std::optional<std::string_view> start_timecode_text(const media::VideoInfo& stream)
{
    if (!stream.timecode)
        return std::nullopt;
    return std::string_view(*stream.timecode);
}

media::v210::V210Converter make_converter(const SdiMode& mode, const Placement& placement)
{
    return media::v210::new_black_planes(mode.width, mode.height, placement, is_interlaced(mode.scan));
}

bool fills(const Placement& placement, const SdiMode& mode)
{
    // The comparison is exact: a picture at 0, 0 that is one line shorter than the mode does not
    // count as filling it.
    return placement == Placement{0, 0, mode.width, mode.height};
}

VancPacket afd_packet(const media::AfdPayload& afd, uint32_t output_height)
{
    return VancPacket{lum::Bytes(afd.begin(), afd.end()), output_height == 486 ? kAfdLine486 : kAfdLine,
                      kAfdDid, kAfdSdid};
}

void post_command(Engine& engine, SegmentCommand command)
{
    // Without an output the command is dropped, not queued.
    if (engine.output)
        engine.output->control->post_command(std::move(command));
}

// ---- burn-in -------------------------------------------------------------

CaptionPick caption_pick(const CaptionSourceChoice& choice)
{
    CaptionPick pick;
    // Relies on Cea708 being the highest real kind: any greater value becomes None.
    pick.kind = choice.kind <= CaptionSourceChoice::Cea708 ? choice.kind : uint8_t(CaptionPick::None);
    pick.wide = choice.kind == CaptionSourceChoice::Cea708 && choice.layout != 0;
    // The clamp comes before the narrowing to 8 bits, so a large index cannot wrap into a
    // plausible one. An index of 300 becomes 6 for a 708 source and 3 for another kind, where
    // narrowing alone would give 44.
    pick.number = uint8_t(
        std::min<uint64_t>(choice.index, choice.kind == CaptionSourceChoice::Cea708 ? kMaxService : 3));
    return pick;
}

void refresh_burn_state(Engine& engine)
{
    if (!engine.output)
        return;
    const SdiOptions& o = engine.options;
    // Without a session there is no picture or caption track to burn from, so the options alone
    // are not enough.
    const bool needed =
        engine.session && (o.burn_captions != 0 || o.burn_center_cut != 0 || o.burn_safe_area != 0);
    if (!needed) {
        // A null state takes the place of the previous one and turns burn-in off.
        engine.output->control->post_burn(nullptr);
        return;
    }
    const ActiveSession& session = *engine.session;
    // The state is rebuilt in full and handed over, so the playout thread does not see a
    // half-changed one. Any change to the options, the caption source or the session has to come
    // through here to take effect.
    auto burn = std::make_unique<BurnState>();
    burn->track = session.config.captions;
    burn->pick = caption_pick(engine.caption_source);
    burn->burn_captions = o.burn_captions != 0;
    burn->centre_cut = o.burn_center_cut != 0;
    burn->safe_area = o.burn_safe_area;
    // The same placement function positions the picture in the converters, which keeps the
    // overlays aligned with it.
    burn->rect = engine::picture_placement(session.config.stream, session.chosen.mode);
    burn->sd = session.chosen.mode.height < 720;
    engine.output->control->post_burn(std::move(burn));
}

// ---- outputs -------------------------------------------------------------

/// Stops the playout thread and closes its output.
void close_output(Engine& engine)
{
    if (!engine.output)
        return;
    OpenOutput open = std::move(*engine.output);
    // Moving the contents out leaves the optional engaged, so it needs the reset for the engine to
    // count as having no output.
    engine.output.reset();
    // Dropping the returned output closes it.
    (void)open.handle.stop();
}

bool reusable(const OpenOutput& open, const SdiMode& mode, uint32_t channels)
{
    // A playout thread that ended on a push error has stopped its output
    // for good: such an output is never reused.
    return open.mode == mode && open.channels == channels && !open.handle.last_error();
}

/// Opens, prerolls and starts an output and its playout thread; the
/// failure's text otherwise (the output is then closed).
lum::Result<OpenOutput, std::string> open_playout(const SdiDevice& device, const SdiMode& mode,
                                                  uint32_t channels)
{
    auto opened = open_output(device, mode, true, true, channels);
    if (!opened)
        return lum::fail(to_string(opened.error()));
    auto control = std::make_shared<PlayoutControl>();
    PlayoutState state(std::move(*opened), channels, control);
    // Counters, control and shared state are kept as shared pointers because `state` moves into
    // the playout thread below, while the engine goes on reading them for the status.
    auto counters = state.output.counters();
    state.output.begin_preroll();
    // Declared outside the loop because the playout thread continues from it: output frames 0 to 3
    // are prerolled here, so `next_index` becomes 4.
    uint64_t staged = 0;
    for (; staged < kPrerollFrames; ++staged) {
        auto pushed = playout::push_frame(state.output, state.frame, *control, *state.shared, staged,
                                          channels, state.audio);
        if (!pushed)
            return lum::fail(to_string(pushed.error()));
    }
    state.output.end_preroll();
    // Output starts at stream time 0 with the prerolled frames already queued, and the playout
    // thread is spawned after that to supply the rest.
    if (auto started = state.output.start(0); !started)
        return lum::fail(to_string(started.error()));
    state.next_index = staged;
    auto shared = state.shared;
    auto handle = PlayoutHandle::spawn(std::move(state));
    if (!handle)
        return lum::fail(to_string(SdiError::decklink(to_string(handle.error()))));
    return OpenOutput{std::move(*handle),  mode,        channels, std::move(control), std::move(shared),
                      std::move(counters), std::nullopt};
}

// ---- starting a file -----------------------------------------------------

void start_playout(Engine& engine, PlayoutConfig config)
{
    // This state describes the previous file. Clearing `anchored` also lets a play with an
    // unchanged stamp through again. `resume` is left alone, because set_options sets it just
    // before it restarts the file through this function.
    engine.anchored = false;
    engine.still = false;
    engine.held = false;
    const std::vector<SdiMode> modes = list_modes(engine.device, true);
    const SourceFormat source = engine::source_format(config.stream);
    auto chosen = engine::choose_mode(source, modes, engine.options.mode_kind, engine.options.mode_code);
    if (!chosen) {
        set_status_error(engine, kNoModeText);
        return;
    }
    ActiveSession session;
    session.chosen = std::move(*chosen);
    session.channels = engine::output_channels(config.audio_channels, engine.device.max_audio_channels);
    const SdiMode& mode = session.chosen.mode;

    std::optional<std::string> media_error;
    // A file whose video cannot be opened still gets a session and an output; the failure goes to
    // the status and stills are skipped.
    if (auto decoder = media::open_video(config.media_path)) {
        session.placement = engine::picture_placement(config.stream, mode);
        session.converter = make_converter(mode, session.placement);
        session.fills_output = fills(session.placement, mode);
        session.still_decoder = std::move(*decoder);
    } else {
        media_error = to_string(SdiError::decklink(to_string(decoder.error())));
    }
    {
        std::lock_guard lock(engine.shared->lock);
        engine.shared->status.mode = mode;
        engine.shared->status.mode_label = session.chosen.label;
        engine.shared->status.audio_channels = int32_t(session.channels);
        engine.shared->status.error.reset();
    }
    // Has to follow the block above, which clears the previous error, and stay outside it, because
    // set_status_error takes the same lock.
    if (media_error)
        set_status_error(engine, *media_error);

    // A matching output keeps running from one file to the next, without a new preroll. Otherwise
    // the old one is closed before the new one is opened, as both would use the same device. If
    // opening fails, its text replaces any media error and the engine is left without an output.
    if (!engine.output || !reusable(*engine.output, mode, session.channels)) {
        close_output(engine);
        if (auto opened = open_playout(engine.device, mode, session.channels))
            engine.output = std::move(*opened);
        else
            set_status_error(engine, opened.error());
    }
    // Moved this late because the mode choice, the decoder and the placement above still read the
    // config.
    session.config = std::move(config);
    engine.channels = session.channels;
    engine.session = std::move(session);
    // Must come last: it reads the session just stored and posts to the output just opened or
    // kept.
    refresh_burn_state(engine);
}

// ---- follow commands -----------------------------------------------------

/// The file's audio from source frame `frame` on, when it has any.
lum::Result<std::optional<AudioFeed>, media::MediaError> segment_audio(const PlayoutConfig& config,
                                                                       uint64_t frame)
{
    auto choice = TRY(media::audio::open_track(config.media_path));
    // A file without an audio track is a success with an empty feed, so its video still plays. A
    // track that fails to open or seek fails the whole segment.
    if (!choice)
        return std::optional<AudioFeed>();
    auto audio = TRY(media::audio::open_audio(config.media_path, *choice));
    if (frame > 0)
        TRY(media::audio::seek_audio(audio, media::frame_to_seconds(config.stream, frame)));
    return std::optional<AudioFeed>(std::in_place, std::move(audio));
}

/// The segment's timecode and captions: the file's start timecode at the
/// output rate from `frame`, and the caption cadence when the file has
/// captions at a caption rate and the captions option is on.
void fill_segment_captions(FrameCaptionConfig& captions, const Engine& engine, uint64_t frame,
                           uint8_t out_code, uint8_t file_code, double source_rate)
{
    const PlayoutConfig& config = engine.session->config;
    captions.anc_line = kCdpLine;
    // Any non-zero value turns the timecode on, whereas the captions option counts as on at
    // exactly 1.
    captions.rp188 = engine.options.timecode != 0;
    // With an unknown output rate the rate code, start count and drop mode keep their defaults,
    // since a frame count cannot be worked out without a rate.
    if (out_code != lum::FrameRate::kUnknownCode) {
        const engine::StartTimecode start = engine::segment_start_timecode(
            start_timecode_text(config.stream), file_code, out_code, frame, source_rate);
        captions.rate_code = out_code;
        captions.start_count = start.count;
        captions.drop_mode = start.drop_frame ? DropMode::DropFrame : DropMode::NonDrop;
    }
    const auto file_rate = lum::FrameRate::from_code(file_code);
    const auto out_rate = lum::FrameRate::from_code(out_code);
    // The cadence maps captions from the file's rate to the output's, so both rates must be known.
    // It starts at `frame` to stay in step with a segment that begins in mid-file.
    if (file_rate && out_rate && config.captions && engine.options.captions == 1)
        captions.cadence.emplace(config.captions, *file_rate, *out_rate, frame);
}

/// A new decoder of the file for a segment from source frame `frame`,
/// with its first picture, its audio, its timecode and its captions.
lum::Result<std::unique_ptr<SegmentVideo>, std::string> segment_video(const Engine& engine, uint64_t frame,
                                                                      uint8_t out_code, uint8_t file_code)
{
    // The caller must have checked that a session exists, as act_on_follow does.
    const ActiveSession& session = *engine.session;
    const PlayoutConfig& config = session.config;
    const SdiMode& mode = session.chosen.mode;
    const auto failed = [&](const media::MediaError& error) {
        return to_string(SdiError::decklink(
            fmt::format("{}: {}", lum::platform::utf8_path(config.media_path), to_string(error))));
    };
    // A segment gets its own decoder and converter because ownership passes to the playout thread
    // with the play command. The session's still decoder stays with the engine and must not be
    // shared with it.
    auto decoder = media::open_video(config.media_path);
    if (!decoder)
        return lum::fail(failed(decoder.error()));
    const Placement placement = engine::picture_placement(config.stream, mode);
    auto video = std::make_unique<SegmentVideo>(std::move(*decoder), make_converter(mode, placement));
    video->frame_duration = mode.frame_duration;
    video->time_scale = mode.time_scale;
    video->output_height = mode.height;
    video->source_rate = stream_fps(config.stream);
    video->first_source_frame = frame;
    video->send_afd = fills(placement, mode);
    // At frame 0 a newly opened decoder already stands at the right place, so there is no seek and
    // no picture to adopt.
    if (frame > 0) {
        // A seek can succeed without delivering a picture. That is not treated as an error: the
        // segment is then posted with no first picture.
        auto first = media::seek_video(video->decoder, frame);
        if (!first)
            return lum::fail(failed(first.error()));
        // The picture the seek delivered is the segment's first.
        if (*first)
            engine::adopt_picture(*video, **first);
    }
    auto audio = segment_audio(config, frame);
    if (!audio)
        return lum::fail(failed(audio.error()));
    video->audio = std::move(*audio);
    fill_segment_captions(video->captions, engine, frame, out_code, file_code, video->source_rate);
    return video;
}

void act_on_play(Engine& engine, const command::Play& play)
{
    // A repeated request for the segment already playing does nothing, so callers can send the
    // same play again without restarting it.
    if (engine.anchored && play.anchor_stamp == engine.anchor_stamp)
        return;
    // Taken and cleared before anything can fail, so that the mark applies to this play and not to
    // a later, unrelated one.
    const bool resume = engine.resume;
    engine.resume = false;
    engine.held = false;
    const ActiveSession& session = *engine.session;
    const uint8_t out_code = engine::mode_rate_code(session.chosen.mode);
    const uint8_t file_code = rate_code_of(session.config.stream);
    auto video = segment_video(engine, play.anchor_frame, out_code, file_code);
    // On failure the anchor stays as it was, so whatever was playing goes on and a new request
    // with the same stamp is tried again instead of being taken for a repeat.
    if (!video) {
        set_status_error(engine, video.error());
        return;
    }
    // Read before the command is built, because braced initialisers are evaluated left to right
    // and the video could already have been moved away.
    const bool carries_captions = (*video)->captions.cadence.has_value();
    post_command(engine, PlayCommand{play.anchor_stamp, std::move(*video),
                                     carries_captions ? out_code : kNoStillCdp, resume});
    engine.anchored = true;
    engine.anchor_stamp = play.anchor_stamp;
    engine.anchor_frame = play.anchor_frame;
    engine.still = false;
    clear_status_error(engine);
}

/// Decodes the picture of `frame`: forward from the cached one when it lies
/// a few frames ahead of it, else by seeking.
std::optional<CachedStill> decode_still(ActiveSession& session, uint64_t frame)
{
    media::VideoInput& decoder = *session.still_decoder;
    std::optional<media::VideoFrame> decoded;
    // With a cached frame of 100, a show of 101 to 112 decodes forward, while 113 or 99 seeks.
    // Decoding forward relies on the decoder standing just after the cached picture, which is why
    // a failure must empty the cache.
    const bool forward = session.cached && session.cached->source_frame < frame &&
                         frame - session.cached->source_frame <= kMaxForwardDecode;
    if (forward) {
        while (true) {
            auto next = media::decode_next_video(decoder);
            // An error and the end of the file are treated alike: there is no still.
            if (!next || !*next)
                return std::nullopt;
            // Accepting a later index ends the loop even when the file has no picture with exactly
            // the requested number.
            if ((*next)->index >= frame) {
                decoded = std::move(**next);
                break;
            }
        }
    } else {
        auto sought = media::seek_video(decoder, frame);
        if (!sought || !*sought)
            return std::nullopt;
        decoded = std::move(**sought);
    }
    // The converter can be dereferenced because it is set together with the still decoder, which
    // act_on_show checks first.
    auto picture = media::v210::frame_to_v210(*session.converter, *decoded->picture);
    if (!picture)
        return std::nullopt;
    return CachedStill{std::make_shared<const media::v210::V210Frame>(std::move(*picture)), decoded->index,
                       decoded->afd};
}

/// The still picture of `frame`: from the cache, by decoding forward a few
/// frames, or by seeking. A failure forgets the cache: the decoder has moved
/// on from the cached picture, so the next picture must be sought.
std::optional<CachedStill> still_picture(ActiveSession& session, uint64_t frame)
{
    if (session.cached && session.cached->source_frame == frame)
        return session.cached;
    auto decoded = decode_still(session, frame);
    if (!decoded) {
        session.cached.reset();
        return std::nullopt;
    }
    session.cached = std::move(*decoded);
    return session.cached;
}

void act_on_show(Engine& engine, const command::Show& show)
{
    engine.held = false;
    // The same still is not decoded and posted again while it is already out.
    if (engine.still && engine.still_frame == show.frame && !engine.anchored)
        return;
    ActiveSession& session = *engine.session;
    if (!session.still_decoder)
        return;
    auto picture = still_picture(session, show.frame);
    if (!picture)
        return;
    const SdiMode& mode = session.chosen.mode;
    StillPicture still;
    still.picture = picture->picture;
    // The frame that was asked for, not the index of the decoded picture, which may be later.
    still.source_frame = show.frame;
    // The AFD describes the picture's own raster, so it is sent when that picture fills the output
    // and left out when the picture is placed inside a larger one.
    if (picture->afd && session.fills_output)
        still.afd = afd_packet(*picture->afd, mode.height);
    const uint8_t out_code = engine::mode_rate_code(mode);
    const auto text = start_timecode_text(session.config.stream);
    if (out_code != lum::FrameRate::kUnknownCode && text && engine.options.timecode != 0) {
        // The same calculation as for a segment, so a still of a frame has the timecode that a
        // segment starting at that frame would have.
        const engine::StartTimecode start =
            engine::segment_start_timecode(text, rate_code_of(session.config.stream), out_code, show.frame,
                                           stream_fps(session.config.stream));
        still.timecode = engine::timecode_of_count(start.count, out_code, start.drop_frame);
    }
    const uint8_t still_rate = engine.options.captions == 1 ? out_code : kNoStillCdp;
    post_command(engine, StillCommand{std::move(still), still_rate});
    // Set after the still is posted. The early returns above leave it untouched, so a failed show
    // is not mistaken for a repeat when it is sent again.
    engine.still = true;
    engine.still_frame = show.frame;
    // Lets a later play start again even if it carries the stamp of the segment this still
    // replaced.
    engine.anchored = false;
}

void act_on_hold(Engine& engine)
{
    // Without a playing segment there is nothing to hold, and a still that is out stays as it is.
    if (!engine.anchored)
        return;
    engine.anchored = false;
    post_command(engine, HoldCommand{});
    engine.still = false;
    // Which frame the output stops on is not known yet. publish_still fills in `still_frame` once
    // the prepare log shows it.
    engine.held = true;
}

void act_on_follow(Engine& engine)
{
    // The request is kept, not dropped, so a play sent while no output is open takes effect once a
    // file start opens one.
    if (!engine.pending || !engine.session || !engine.output)
        return;
    const Follow follow = std::move(*engine.pending);
    // Cleared before acting, so a request that fails is not retried on each round of the loop.
    engine.pending.reset();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::Play>)
                act_on_play(engine, c);
            else if constexpr (std::is_same_v<C, command::Show>)
                act_on_show(engine, c);
            else
                act_on_hold(engine);
        },
        follow);
}

// ---- commands ------------------------------------------------------------

bool same_mode_choice(const SdiOptions& a, const SdiOptions& b)
{
    // Kind 0 ignores the code: two choices of kind 0 with codes 5 and 9 are the same, while for
    // another kind they differ and force a restart.
    return a.mode_kind == b.mode_kind && (a.mode_kind == 0 || a.mode_code == b.mode_code);
}

void set_options(Engine& engine, const SdiOptions& options)
{
    const SdiOptions old = std::exchange(engine.options, options);
    const bool mode_changed = !same_mode_choice(old, options);
    // A change to the burn-in options alone needs no new segment; the playing one continues with a
    // new burn state. Captions, timecode and mode are built into segments and stills, so those
    // changes go on below.
    if (old.captions == options.captions && old.timecode == options.timecode && !mode_changed) {
        refresh_burn_state(engine);
        return;
    }
    std::optional<Follow> replacement;
    // Works out where to continue before start_playout can close the output, because the prepare
    // log goes with it.
    if (engine.anchored) {
        uint64_t frame = engine.anchor_frame;
        if (engine.output) {
            const auto log = engine.output->control->prepare_log();
            // The log runs ahead of what is on air, so the segment continues after the last
            // prepared picture: if that was source frame 250, the new one starts at 251. If the
            // newest entry is a still or belongs to another segment, playing starts again from the
            // anchor frame.
            if (!log.empty() && log.back().new_picture && log.back().segment_id == engine.anchor_stamp)
                frame = log.back().source_frame + 1;
        }
        // Keeps the caller's stamp, so the status goes on reporting the same segment and a
        // repeated play from the caller is still recognised.
        replacement = command::Play{frame, engine.anchor_stamp};
        engine.resume = true;
    } else if (engine.still) {
        replacement = command::Show{engine.still_frame};
    }
    if (mode_changed && engine.session) {
        // The config is taken out before the session is destroyed, since the new session is built
        // from it.
        PlayoutConfig config = std::move(engine.session->config);
        engine.session.reset();
        start_playout(engine, std::move(config));
    }
    refresh_burn_state(engine);
    // Both flags must be cleared, or the replacement, which has the same stamp or the same frame,
    // would be dismissed as a repeat.
    engine.anchored = false;
    engine.still = false;
    if (replacement)
        engine.pending = std::move(replacement);
}

void handle(Engine& engine, SdiCommand&& command)
{
    std::visit(
        [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::Play> || std::is_same_v<C, command::Show> ||
                          std::is_same_v<C, command::Hold>) {
                // A newer request overwrites one still waiting. As the queue is drained before any
                // of them is acted on, a burst of shows for frames 10 to 20 costs one decode, that
                // of frame 20.
                engine.pending = Follow(std::move(c));
                engine.resume = false;
            } else if constexpr (std::is_same_v<C, command::Start>) {
                // A waiting request refers to the previous file's frames. One meant for the new
                // file must therefore be sent after the start.
                engine.pending.reset();
                if (c.config)
                    start_playout(engine, std::move(*c.config));
            } else if constexpr (std::is_same_v<C, command::Stop>) {
                // The output stays open without a session, so the next file can reuse it if mode
                // and channel count match.
                engine.session.reset();
                engine.anchored = false;
                engine.still = false;
                engine.pending.reset();
            } else if constexpr (std::is_same_v<C, command::SetOptions>) {
                set_options(engine, c.options);
            } else {
                // The comparison avoids posting a new burn state when the same source is chosen
                // again.
                if (!same_caption_source(engine.caption_source, c.choice)) {
                    engine.caption_source = c.choice;
                    refresh_burn_state(engine);
                }
            }
        },
        std::move(command));
}

// ---- status --------------------------------------------------------------

/// A playout thread that ended on a push error: its error goes to the
/// status, and the thread is joined and its output closed, so that the
/// next start opens the card afresh.
void reap_failed_output(Engine& engine)
{
    if (!engine.output)
        return;
    // Taken before the output is closed, because that destroys the handle. No new output is opened
    // here; that waits for the next file start or mode change.
    auto error = engine.output->handle.last_error();
    if (!error)
        return;
    close_output(engine);
    set_status_error(engine, std::move(*error));
}

/// Nothing on air, no position, no still.
void clear_on_air(SdiStatus& status)
{
    // Clears the flags but leaves the old segment, position and still values in place, so a reader
    // must check the flags first.
    status.on_air = false;
    status.position_valid = false;
    status.still_valid = false;
    status.segment_ended = false;
}

/// The prepare-log entry of the frame at the output's stream time: the
/// newest whose output frame is at most the stream time, floored at 0.
std::optional<PrepareLogEntry> entry_on_air(const OpenOutput& open, const StreamPosition::Reading& reading)
{
    if (!reading.valid)
        return std::nullopt;
    // Before the start the stream time can be negative; it then counts as frame 0.
    const double n = std::floor(std::max(reading.frames, 0.0));
    const auto log = open.control->prepare_log();
    // Searches from the newest entry back, as frames are logged before they go out. With entries
    // for output frames 10 to 14 and a stream time of 12.4, frames 14 and 13 are passed over and
    // the entry for 12 is returned. An empty log, or one with later frames alone, gives no entry.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (double(it->output_frame) <= n)
            return *it;
    }
    return std::nullopt;
}

void publish_counters(SdiStatus& status, const OpenOutput& open)
{
    // Not reached without an output, so the last counts remain in the status after one closes.
    status.late_frames = open.counters->late.load();
    status.dropped_frames = open.counters->dropped.load();
    status.skipped_frames = open.shared->skipped_frames.load();
}

/// A picture of a played segment is on air.
void publish_played(Engine& engine, SdiStatus& status, const PrepareLogEntry& entry,
                    const StreamPosition::Reading& reading)
{
    status.on_air = true;
    status.segment_id = entry.segment_id;
    status.position_valid = true;
    // A converted frame rate has no meaningful fraction of a source frame.
    const bool converted = engine.session && engine.session->chosen.rate_converted;
    // The stream time supplies the fraction within the frame: source frame 120 at stream time
    // 500.25 gives 120.25, or 120.0 when the rate is converted.
    status.position =
        double(entry.source_frame) + (converted ? 0.0 : reading.frames - std::floor(reading.frames));
    status.still_valid = false;
}

/// A still is on air: the end of the anchored segment, or a still of its own.
void publish_still(Engine& engine, SdiStatus& status, const PrepareLogEntry& entry)
{
    const OpenOutput& open = *engine.output;
    // The last picture of a segment that has run out still belongs to that segment. An empty
    // `ended` compares unequal to any stamp.
    const bool ended_here = engine.anchored && open.ended == engine.anchor_stamp;
    status.on_air = ended_here;
    if (ended_here)
        status.segment_id = *open.ended;
    status.position_valid = status.on_air;
    status.position = double(entry.source_frame);
    if (engine.session) {
        status.still_valid = !status.on_air;
        status.still_frame = entry.source_frame;
    }
    // Completes a hold: the frame now on air becomes the engine's current still. From then on a
    // show of that frame is a repeat, and an option change can restore it. Clearing `held` makes
    // this happen once for a hold.
    if (engine.held && !status.on_air) {
        engine.still = true;
        engine.still_frame = entry.source_frame;
        engine.held = false;
    }
}

void publish_status(Engine& engine)
{
    // The log and the stream position are read before the lock is taken, so that callers asking
    // for the status wait for the assignments alone.
    std::optional<PrepareLogEntry> entry;
    StreamPosition::Reading reading;
    if (engine.output) {
        OpenOutput& open = *engine.output;
        // An empty answer leaves the earlier value, so the end of a segment stays known in later
        // rounds, until another segment ends.
        if (auto ended = open.control->take_ended())
            open.ended = ended;
        reading = open.handle.position();
        entry = entry_on_air(open, reading);
    }
    std::lock_guard lock(engine.shared->lock);
    SdiStatus& status = engine.shared->status;
    status.captions_carried =
        engine.options.captions == 1 && engine.session && engine.session->config.captions;
    status.timecode_on = engine.options.timecode != 0;
    if (!engine.output) {
        clear_on_air(status);
        return;
    }
    if (!entry)
        clear_on_air(status);
    else if (entry->new_picture)
        publish_played(engine, status, *entry, reading);
    else
        publish_still(engine, status, *entry);
    // Without an entry clear_on_air has already reset the flag. Otherwise the segment on air must
    // be the one reported as ended, so the end of an earlier segment does not mark its successor.
    if (entry)
        status.segment_ended = status.on_air && engine.output->ended == status.segment_id;
    publish_counters(status, *engine.output);
}

} // namespace

// ---- public --------------------------------------------------------------

bool same_caption_source(const CaptionSourceChoice& a, const CaptionSourceChoice& b)
{
    // Kinds beyond Cea708 all mean no captions, so two of them are equal whatever their index or
    // layout. The layout is compared for 708 alone.
    const bool a_none = a.kind > CaptionSourceChoice::Cea708;
    const bool b_none = b.kind > CaptionSourceChoice::Cea708;
    if (a_none || b_none)
        return a_none == b_none;
    return a.kind == b.kind && a.index == b.index &&
           (a.kind != CaptionSourceChoice::Cea708 || a.layout == b.layout);
}

std::chrono::steady_clock::time_point stamp_reference()
{
    // Set at the first call and then fixed for the life of the process. C++ guarantees that one
    // thread initialises it, so stamps made on different threads share the same origin.
    static const auto reference = std::chrono::steady_clock::now();
    return reference;
}

uint64_t anchor_stamp(std::chrono::steady_clock::time_point instant, uint64_t anchor_frame)
{
    const auto since = instant - stamp_reference();
    // An instant before the reference counts as 0 nanoseconds, which leaves the frame number
    // itself as the stamp: frame 25 gives 25.
    const uint64_t nanos =
        since.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // The unsigned product wraps around by design of the type. As the multiplier is odd, two
    // different nanosecond counts give different stamps for the same frame.
    return (kStampMultiplier * nanos) ^ anchor_frame;
}

// Joins the engine thread when the last owner lets go. The join waits for run to leave its loop,
// which needs a disconnected channel, so the last sender must be gone before this is destroyed.
struct SdiEngine::ThreadHolder {
    std::optional<JoinableThread<std::monostate>> thread;
    ~ThreadHolder()
    {
        if (thread && thread->joinable())
            (void)thread->join();
    }
};

lum::Result<SdiEngine, SdiError> SdiEngine::spawn(uint64_t device_id, const SdiOptions& options)
{
    auto device = find_device(device_id);
    if (!device)
        return lum::fail(SdiError::no_device(fmt::format("{:#x}", device_id)));
    if (!device->supports_playback)
        return lum::fail(SdiError::cannot_play_out(device_label(*device)));
    auto [tx, rx] = lum::make_channel<SdiCommand>();
    SdiEngine engine;
    engine.device_id_ = device_id;
    engine.shared_ = std::make_shared<EngineShared>();
    // Written without the lock because the thread that shares the status does not exist yet.
    engine.shared_->status.device_label = device_label(*device);
    engine.sender_ = std::make_shared<lum::Sender<SdiCommand>>(std::move(tx));
    // The body must be copyable: the receiver travels behind a pointer.
    auto receiver = std::make_shared<lum::Receiver<SdiCommand>>(std::move(rx));
    auto thread = JoinableThread<std::monostate>::spawn(
        "orv-sdi-engine", [receiver, device = *device, options, shared = engine.shared_]() mutable {
            engine::run(std::move(*receiver), std::move(device), options, std::move(shared));
            receiver.reset();
            return std::monostate{};
        });
    if (!thread)
        return lum::fail(SdiError::decklink(to_string(thread.error())));
    engine.thread_ = std::make_shared<ThreadHolder>();
    engine.thread_->thread = std::move(*thread);
    return engine;
}

void SdiEngine::send(SdiCommand command)
{
    // Returns without waiting for the command to be carried out; failures while acting on it show
    // up in the status.
    sender_->send(std::move(command));
}
void SdiEngine::start(PlayoutConfig config)
{
    send(command::Start{std::make_unique<PlayoutConfig>(std::move(config))});
}
void SdiEngine::stop()
{
    send(command::Stop{});
}
void SdiEngine::set_options(const SdiOptions& options)
{
    send(command::SetOptions{options});
}
void SdiEngine::set_caption_source(const CaptionSourceChoice& choice)
{
    send(command::SetCaptionSource{choice});
}

SdiStatus SdiEngine::status() const
{
    // Returns a copy made under the lock, so the caller gets one consistent set of values.
    std::lock_guard lock(shared_->lock);
    return shared_->status;
}

double SourceFormat::fps() const
{
    // A denominator of 0, 1 or less counts as 1, which avoids a division by zero: 25/0 gives 25,
    // and 30000/1001 gives about 29.97.
    return double(rate_num) / double(rate_den < 2 ? 1 : rate_den);
}

namespace engine {

SourceFormat source_format(const media::VideoInfo& stream)
{
    // The field order is matched as exact text, so an unknown or differently worded order counts
    // as progressive.
    return SourceFormat{stream.width, stream.height, stream.frame_rate.num, stream.frame_rate.den,
                        stream.field_order == "top field first" ||
                            stream.field_order == "bottom field first"};
}

bool rate_matches(const SdiMode& mode, double fps)
{
    if (mode.frame_duration <= 0 || fps <= 0)
        return false;
    // The tolerance is relative. 30 and 30000/1001 differ by 0.001 and stay apart, while 2997/100
    // and 30000/1001 differ by about a millionth and match.
    return std::abs((double(mode.time_scale) / double(mode.frame_duration)) / fps - 1.0) < kRateTolerance;
}

namespace {

/// The wanted candidate whose rate is closest to `fps`, the higher rate on a tie.
template <typename Wanted>
std::optional<SdiMode> closest_rate(std::span<const SdiMode> candidates, double fps, Wanted&& wanted)
{
    std::optional<SdiMode> best;
    double best_distance = 0;
    double best_rate = 0;
    for (const SdiMode& mode : candidates) {
        if (!wanted(mode) || mode.frame_duration <= 0)
            continue;
        const double rate = double(mode.time_scale) / double(mode.frame_duration);
        const double distance = std::abs(rate - fps);
        // For 27.5 fps, modes at 25 and 30 are equally far away and 30 wins. Between modes of the
        // same rate the earlier one stays.
        if (!best || distance < best_distance || (distance == best_distance && rate > best_rate)) {
            best = mode;
            best_distance = distance;
            best_rate = rate;
        }
    }
    return best;
}

} // namespace

std::optional<SdiMode> pick_auto_mode(const SourceFormat& source, std::span<const SdiMode> candidates)
{
    const double fps = source.fps();
    // Takes the first match in candidate order and demands a matching rate in each case, which is
    // why choose_mode sorts the list beforehand.
    const auto first = [&](auto&& wanted) -> std::optional<SdiMode> {
        for (const SdiMode& mode : candidates) {
            if (wanted(mode) && rate_matches(mode, fps))
                return mode;
        }
        return std::nullopt;
    };
    const auto of_scan_kind = [&](const SdiMode& m) {
        return source.interlaced ? is_interlaced(m.scan)
                                 : (m.scan == Scan::Progressive || m.scan == Scan::Psf);
    };
    const auto hd = [](const SdiMode& m) { return m.width == 1920 && m.height == 1080; };
    if (source.height <= 576) {
        // A source at 25 fps asks for 576 lines and any other rate for 486. If there is no such
        // mode at the source's rate, the search goes on with the HD modes.
        const uint32_t height = std::abs(fps / 25.0 - 1.0) < kRateTolerance ? 576 : 486;
        if (auto m = first([&](const SdiMode& mode) { return mode.height == height; }))
            return m;
    }
    if (!source.interlaced && source.width >= 2048) {
        if (auto m = first([](const SdiMode& mode) { return mode.width == 2048; }))
            return m;
    }
    if (!source.interlaced && source.height == 720) {
        if (auto m = first([](const SdiMode& mode) { return mode.height == 720; }))
            return m;
    }
    // HD in the source's scan kind comes first, then HD in any scan kind, then any mode at the
    // right rate. Keeping the rate thus takes priority over keeping the size or scan.
    if (auto m = first([&](const SdiMode& mode) { return hd(mode) && of_scan_kind(mode); }))
        return m;
    if (auto m = first(hd))
        return m;
    if (auto m = first([](const SdiMode&) { return true; }))
        return m;
    // No rate matches: the closest rate among the HD modes of the source's
    // scan kind, else among all.
    if (auto m = closest_rate(candidates, fps,
                              [&](const SdiMode& mode) { return hd(mode) && of_scan_kind(mode); }))
        return m;
    return closest_rate(candidates, fps, [](const SdiMode&) { return true; });
}

std::optional<ChosenMode> choose_mode(const SourceFormat& source, std::span<const SdiMode> modes,
                                      int32_t mode_kind, uint32_t mode_code)
{
    std::vector<SdiMode> candidates;
    for (const SdiMode& mode : modes) {
        if (mode.v210)
            candidates.push_back(mode);
    }
    // Puts PsF modes last, so that they are chosen when nothing else fits equally well. The
    // partition is stable and keeps the device's order within both groups.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const SdiMode& mode) { return mode.scan != Scan::Psf; });
    std::optional<SdiMode> mode;
    // A requested code that the device does not offer, or offers without v210, falls through to
    // the automatic choice instead of failing.
    if (mode_kind == 1) {
        for (const SdiMode& candidate : candidates) {
            if (candidate.code == mode_code) {
                mode = candidate;
                break;
            }
        }
    }
    if (!mode)
        mode = pick_auto_mode(source, candidates);
    if (!mode)
        return std::nullopt;
    ChosenMode chosen;
    // Both sizes are compared as signed 64-bit values, because the source's may be negative and
    // would turn into a huge number in an unsigned comparison.
    chosen.scaled = int64_t(mode->width) != source.width || int64_t(mode->height) != source.height;
    chosen.rate_converted = !rate_matches(*mode, source.fps());
    chosen.label = fmt::format(
        "{} \u2192 {}", source_label(source.height, source.rate_num, source.rate_den, source.interlaced),
        mode->name);
    if (chosen.scaled)
        chosen.label += chosen.rate_converted ? " (scaled, frame rate converted)" : " (scaled)";
    else if (chosen.rate_converted)
        chosen.label += " (frame rate converted)";
    // Moved last, since the label above still uses the mode's name.
    chosen.mode = std::move(*mode);
    return chosen;
}

uint32_t output_channels(uint64_t file_channels, uint32_t device_max)
{
    // A file with 12 channels gets 16 on a 16-channel device and 8 on an 8-channel one; a file
    // with 6 gets 8.
    const uint64_t cap = file_channels >= 9 ? 16 : 8;
    const uint64_t device = device_max < 3 ? 2 : device_max;
    uint64_t n = std::min(cap, device);
    if (file_channels < 3)
        n = 2;
    // Rounds down to 2, 8 or 16 channels. A 6-channel file on a 4-channel device has n = 4 and
    // ends up with 2. Files with no audio or one channel also get 2.
    return n >= 16 ? 16 : n >= 8 ? 8 : 2;
}

media::v210::Placement picture_placement(const media::VideoInfo& stream, const SdiMode& mode)
{
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // ones.
    return burn::picture_rect(uint32_t(std::max(stream.width, 0)), uint32_t(std::max(stream.height, 0)),
                              stream.sample_aspect.num, stream.sample_aspect.den, mode.width, mode.height);
}

uint8_t mode_rate_code(const SdiMode& mode)
{
    // The range check keeps the narrowing casts below from cutting off high bits and producing a
    // different rate that happens to be known.
    if (mode.frame_duration <= 0 || mode.time_scale <= 0 || mode.time_scale > INT32_MAX ||
        mode.frame_duration > INT32_MAX)
        return lum::FrameRate::kUnknownCode;
    return media::frame_rate_code(int32_t(mode.time_scale), int32_t(mode.frame_duration));
}

void run(lum::Receiver<SdiCommand> receiver, SdiDevice device, SdiOptions options,
         std::shared_ptr<EngineShared> shared)
{
    Engine engine;
    engine.device = std::move(device);
    engine.options = options;
    engine.shared = std::move(shared);
    while (true) {
        // The wait has a time limit so that pending requests, failed outputs and the status are
        // attended to even when no commands arrive.
        auto command = receiver.recv_for(kCommandWait);
        // Leaves the loop when the wait gave no command and the channel is disconnected, so a
        // command received in the same round is still handled.
        if (!command && receiver.disconnected())
            break;
        if (command) {
            handle(engine, std::move(*command));
            while (auto next = receiver.try_recv())
                handle(engine, std::move(*next));
        }
        // The order matters: a failed output is reaped before the status is published, so the
        // error and the missing output appear together in one update.
        act_on_follow(engine);
        reap_failed_output(engine);
        publish_status(engine);
    }
    // Stops and joins the playout thread before this thread ends, so it does not outlive the
    // engine.
    close_output(engine);
}

} // namespace engine
} // namespace orv::sdi
