/*
 * Builds each output frame of the playout: picture, ancillary packets and timecode. prepare_frame
 * first takes what was posted to PlayoutControl, changes the current segment accordingly, and then
 * asks that segment for output frame b. A playing segment counts from its own start, r = b −
 * start, and decodes forward to the source frame that r maps to; when it runs out it becomes a
 * still, which repeats one picture. Decoder and caption converter only move forward here, so
 * frames have to be prepared in rising order of b. Burn-in comes last, on the finished picture.
 */
#include "orv-sdi/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-core/timecode.h"

namespace orv::sdi {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
/// Added before the floor of the source-frame mapping so that a product
/// that should be whole but lands a hair below it still counts as whole.
constexpr double kMappingEpsilon = 0.000001;

// An unknown code counts as 29.97, so the timecode arithmetic still has a nominal rate to divide
// by.
lum::FrameRate rate_of(uint8_t code)
{
    return lum::FrameRate::from_code(code).value_or(lum::FrameRate::Fps29_97);
}

/// Labels dropped per minute in drop-frame counting; 0 where the rate has none.
uint64_t dropped_labels(uint8_t code)
{
    return rate_of(code).drop_frame_labels();
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a > kMaxU64 - b ? kMaxU64 : a + b;
}

/// round(value) half away from zero, saturated to 0 … 2^64 − 1.
uint64_t round_to_u64(long double value)
{
    if (!(value > 0))
        return 0;
    const long double rounded = std::round(value);
    return rounded >= 18446744073709551615.0L ? kMaxU64 : uint64_t(rounded);
}

/// A CDP time code section; at 50, 59.94 and 60 the frames count in pairs
/// and the field flag carries the dropped low bit (SMPTE 334-2 §5.3).
lum::cdp::TimeCodeSection time_code_section(const Rp188& tc, uint8_t rate_code)
{
    lum::cdp::TimeCodeSection section;
    uint8_t frames = tc.frames;
    // Frame 47 at 59.94 becomes frame 23 with the flag set, frame 46 becomes frame 23 with it
    // clear.
    if (rate_of(rate_code).nominal_fps() > 30) {
        section.field_flag = (frames & 1) != 0;
        frames = uint8_t(frames / 2);
    }
    section.timecode = lum::Timecode{tc.drop_frame, tc.hours, tc.minutes, tc.seconds, frames};
    return section;
}

std::optional<Rp188> cdp_time_code(const FrameCaptionConfig& config, uint64_t r)
{
    if (config.drop_mode == DropMode::NoTimecode)
        return std::nullopt;
    return engine::timecode_of_count(r + config.start_count, config.rate_code,
                                     config.drop_mode == DropMode::DropFrame);
}

/// The cadence's source: one frame of the caption track after another.
std::optional<lum::cadence::SourceFrame> next_track_frame(CaptionCadence& cadence)
{
    // Times count from the segment's first source frame, so the first one is 0. A frame without
    // captions is still returned, just without cc_data, so the converter's source doesn't end
    // where the track is silent.
    const uint64_t k = cadence.next_source_frame++;
    lum::cadence::SourceFrame frame;
    frame.time = int64_t((k - cadence.first_source_frame) * cadence.source_rate.frame_ticks());
    frame.rate = cadence.source_rate;
    frame.caption_service_active = true;
    const auto track = cadence.track->read();
    const std::span<const lum::CcTriplet> triplets = track->triplets_at(k);
    if (!triplets.empty())
        frame.cc_data.emplace(triplets.begin(), triplets.end());
    return frame;
}

lum::Bytes cadence_cdp(CaptionCadence& cadence, uint64_t r, const std::optional<Rp188>& tc, uint8_t rate_code)
{
    // The converter has already passed r and isn't wound back, so the frame gets a packet without
    // captions, which still takes the next sequence number.
    if (r < cadence.converter.frame_index())
        return engine::empty_cdp(cadence.output_rate.code(), cadence.sequence_counter++, tc);
    auto source = [&cadence] { return next_track_frame(cadence); };
    // Output frames that were skipped are run through the converter and their captions discarded,
    // so that the call after the loop yields frame r. The sequence counter moves on for each of
    // them.
    while (cadence.converter.frame_index() < r) {
        if (!cadence.converter.next_frame(source))
            return {};
        ++cadence.sequence_counter;
    }
    auto captions = cadence.converter.next_frame(source);
    if (!captions)
        return {};
    lum::cdp::Cdp cdp =
        lum::cdp::Cdp::make(std::move(*captions), cadence.output_rate, cadence.sequence_counter++);
    if (tc)
        cdp.time_code = time_code_section(*tc, rate_code);
    auto bytes = lum::cdp::write_cdp(cdp);
    return bytes ? std::move(*bytes) : lum::Bytes{};
}

std::optional<VancPacket> afd_packet_of(const std::vector<VancPacket>& anc)
{
    for (const VancPacket& p : anc)
        if (p.did == kAfdDid && p.sdid == kAfdSdid)
            return p;
    return std::nullopt;
}

StillPicture black_still(uint32_t width, uint32_t height)
{
    return {std::make_shared<const media::v210::V210Frame>(media::v210::black_frame(width, height)), 0,
            std::nullopt, std::nullopt};
}

/// Decodes the next picture into `video.current` when it is worth
/// converting; the end of the stream or a decoder failure ends the video.
void decode_one(SegmentVideo& video, uint64_t target)
{
    auto decoded = media::decode_next_video(video.decoder);
    if (!decoded || !*decoded) {
        video.end_of_stream = true;
        return;
    }
    const media::VideoFrame& frame = **decoded;
    // Passed over without converting only when the picture is both short of the target and no
    // later than the one held.
    if (frame.index >= target || !video.current || frame.index > video.current->source_frame)
        engine::adopt_picture(video, frame);
}

PreparedFrame still_frame(FrameState& state, PlayoutControl& control, uint64_t b)
{
    const auto& still = std::get<StillSegment>(state.segment);
    PreparedFrame out;
    // A still builds a new caption packet for every output frame, because the counter has to
    // advance even though the picture stays the same. With kNoStillCdp it sends none.
    if (still.still_cdp_rate != kNoStillCdp) {
        lum::Bytes cdp = engine::empty_cdp(still.still_cdp_rate, state.still_counter, still.still.timecode);
        ++state.still_counter;
        if (!cdp.empty())
            out.anc.push_back({std::move(cdp), kDefaultAncLine, kCdpDid, kCdpSdid});
    }
    if (still.still.afd)
        out.anc.push_back(*still.still.afd);
    control.log({false, 0, b, still.still.source_frame});
    out.picture = still.still.picture;
    out.source_frame = still.still.source_frame;
    out.timecode = still.still.timecode;
    return out;
}

/// The playing segment's frame for output frame `b`; none when its video
/// has ended (the segment has then become a still). `fresh` tells whether
/// its picture was packed for this frame, so that nothing but the segment
/// holds it yet.
std::optional<PreparedFrame> playing_frame(FrameState& state, PlayoutControl& control, uint64_t b,
                                           std::optional<uint64_t> continue_after, bool& fresh)
{
    auto& playing = std::get<PlayingSegment>(state.segment);
    auto next = [&](uint64_t r) -> std::optional<PreparedFrame> {
        return playing.video ? engine::next_playing_frame(*playing.video, r) : std::nullopt;
    };
    // Held while the decoder moves on, so that a new picture is never put
    // in the storage of this one.
    const Picture before =
        playing.video && playing.video->current ? playing.video->current->picture : nullptr;
    std::optional<PreparedFrame> frame = next(b - playing.start);
    if (continue_after && frame && frame->source_frame <= *continue_after) {
        // Skip (at most 30) pictures the previous run of this segment showed.
        while (b - playing.start < kMaxContinueSkip && playing.start > 0) {
            // Moving the start back raises r for the same b. If the previous run showed source
            // frame 100 and r = 0 gives 99, r = 1 gives 100 and r = 2 gives 101, where the loop
            // stops. The sound follows, since fill_audio derives the segment's first sample from
            // this same start.
            --playing.start;
            frame = next(b - playing.start);
            if (!frame || frame->source_frame > *continue_after)
                break;
        }
    }
    if (!frame) {
        StillPicture still =
            playing.last ? std::move(*playing.last) : black_still(state.output_width, state.output_height);
        control.set_ended(playing.id);
        // Copied first: assigning the new segment destroys the one `playing` refers to.
        const uint8_t rate = playing.still_cdp_rate;
        state.segment = StillSegment{std::move(still), rate};
        return std::nullopt;
    }
    // Of the ancillary data only the AFD packet is kept for a later still; repeating the caption
    // packet would send the same captions again.
    playing.last =
        StillPicture{frame->picture, frame->source_frame, frame->timecode, afd_packet_of(frame->anc)};
    control.log({true, playing.id, b, frame->source_frame});
    // Fresh means the pointer changed during this call and is the one the decoder side now holds.
    // A repeat has the same pointer as `before`.
    fresh = frame->picture && frame->picture != before && playing.video->current &&
            playing.video->current->picture == frame->picture;
    return frame;
}

/// Puts `now` in the place of every reference the segment holds to `old`.
void replace_picture(FrameState& state, const Picture& old, const Picture& now)
{
    const auto swap = [&](Picture& held) {
        if (held == old)
            held = now;
    };
    if (auto* still = std::get_if<StillSegment>(&state.segment)) {
        swap(still->still.picture);
        return;
    }
    // Both references are replaced: `current` supplies the next repeat, and `last` becomes the
    // still when the segment ends or is held.
    auto& playing = std::get<PlayingSegment>(state.segment);
    if (playing.last)
        swap(playing.last->picture);
    if (playing.video && playing.video->current)
        swap(playing.video->current->picture);
}

/// The burn-in of a prepared frame. A picture packed for this frame is
/// drawn into in place; a repeat of it keeps what was drawn while the
/// overlay stays the same, and is replaced by a clean copy (drawn into in
/// its turn) when the overlay changes or burn-in is turned off. Any other
/// picture, which others may hold, is burnt into a copy.
void burn_in(FrameState& state, PreparedFrame& frame, bool fresh)
{
    // The playing segment's converter has just packed the picture on its
    // row workers: the same crew draws, reduces and blends the overlay.
    auto* playing = std::get_if<PlayingSegment>(&state.segment);
    // Stays null only without both a segment video and a burn state. There are no spans in that
    // case, so none of the drawing below dereferences it.
    media::v210::RowWorkers* workers = nullptr;
    if (playing && playing->video)
        workers = &playing->video->converter.rows;
    else if (state.burn)
        workers = &state.burn->rows;
    // A new picture replaces the one drawn before, which then lets go of
    // its spans: a changed overlay can be reduced into their storage.
    if (fresh)
        state.drawn = {};
    std::shared_ptr<const BurnSpans> spans;
    if (state.burn && frame.picture)
        spans = burn::overlay_spans(*state.burn, frame.source_frame, *workers);
    if (fresh) {
        // The cast is valid because adopt_picture packed this picture into a frame that isn't
        // const.
        if (spans)
            burn::draw_in_place(std::const_pointer_cast<media::v210::V210Frame>(frame.picture), spans,
                                burn::blend_plan(*state.burn, spans), state.drawn, *workers);
        return;
    }
    if (state.drawn.picture && frame.picture == state.drawn.picture) {
        // Spans are compared by pointer, so what was drawn is kept only while overlay_spans
        // returns the same object. With burn-in turned off `spans` is null, which differs from the
        // drawn spans and leads to the clean copy.
        if (spans == state.drawn.spans)
            return;
        const std::shared_ptr<media::v210::V210Frame> clean = burn::clean_copy(state.drawn);
        // The picture already delivered is left as it is; the segment changes over to the copy, so
        // the next repeat starts from that.
        replace_picture(state, frame.picture, clean);
        frame.picture = clean;
        state.drawn = {};
        if (spans)
            burn::draw_in_place(clean, spans, burn::blend_plan(*state.burn, spans), state.drawn, *workers);
        return;
    }
    // Only the outgoing frame gets the burnt copy. The segment keeps its own picture, so overlays
    // don't pile up on a still that is sent again and again.
    if (spans)
        frame.picture = burn::blend_copy(*state.burn, frame.picture, spans, *workers);
}

} // namespace

CaptionCadence::CaptionCadence(std::shared_ptr<const captions::timeline::SharedTrack> track_in,
                               lum::FrameRate source_rate_in, lum::FrameRate output_rate_in,
                               uint64_t first_source_frame_in)
    : track(std::move(track_in)), source_rate(source_rate_in), output_rate(output_rate_in),
      first_source_frame(first_source_frame_in), next_source_frame(first_source_frame_in),
      converter(output_rate_in)
{
}

SegmentVideo::SegmentVideo(media::VideoInput decoder_in, media::v210::V210Converter converter_in)
    : decoder(std::move(decoder_in)), converter(std::move(converter_in))
{
}

// There is one slot, not a queue: a command posted before the last one was taken replaces it.
void PlayoutControl::post_command(SegmentCommand command)
{
    std::lock_guard guard(lock_);
    command_ = std::move(command);
}

void PlayoutControl::post_burn(std::unique_ptr<BurnState> burn)
{
    std::lock_guard guard(lock_);
    burn_ = std::move(burn);
}

std::optional<uint64_t> PlayoutControl::take_ended()
{
    std::lock_guard guard(lock_);
    return std::exchange(ended_, std::nullopt);
}

std::vector<PrepareLogEntry> PlayoutControl::prepare_log() const
{
    std::lock_guard guard(lock_);
    std::vector<PrepareLogEntry> out;
    out.reserve(log_size_);
    // Index of the oldest entry. Adding the size first keeps the unsigned subtraction from
    // wrapping: with 3 entries logged and log_next_ at 3 it gives 0, and with a full ring it gives
    // log_next_.
    const size_t first = (log_next_ + kPrepareLogSize - log_size_) % kPrepareLogSize;
    for (size_t i = 0; i < log_size_; ++i)
        out.push_back(log_[(first + i) % kPrepareLogSize]);
    return out;
}

// An empty optional means nothing was posted; a null pointer inside it means burn-in is to be
// turned off.
std::optional<std::unique_ptr<BurnState>> PlayoutControl::take_burn()
{
    std::lock_guard guard(lock_);
    return std::exchange(burn_, std::nullopt);
}

std::optional<SegmentCommand> PlayoutControl::take_command()
{
    std::lock_guard guard(lock_);
    return std::exchange(command_, std::nullopt);
}

void PlayoutControl::set_ended(uint64_t segment_id)
{
    std::lock_guard guard(lock_);
    ended_ = segment_id;
}

void PlayoutControl::log(const PrepareLogEntry& entry)
{
    std::lock_guard guard(lock_);
    log_[log_next_] = entry;
    log_next_ = (log_next_ + 1) % kPrepareLogSize;
    log_size_ = std::min(log_size_ + 1, kPrepareLogSize);
}

FrameState::FrameState(uint32_t width, uint32_t height)
    : segment(StillSegment{black_still(width, height), kNoStillCdp}), output_width(width),
      output_height(height)
{
}

namespace engine {

Rp188 timecode_of_count(uint64_t n, uint8_t rate_code, bool drop_frame)
{
    const uint64_t rate = rate_of(rate_code).nominal_fps();
    const uint64_t d = drop_frame ? dropped_labels(rate_code) : 0;
    // Puts the dropped labels back before the count is split up. At 29.97 (d = 2) ten minutes hold
    // 17982 frames and a dropping minute 1798: count 1800 becomes 1802, which reads 00:01:00;02,
    // and 17982 becomes 18000, ten minutes exactly. The test m > d also keeps m − d from wrapping.
    if (d != 0) {
        const uint64_t per_ten_minutes = 600 * rate - 9 * d;
        const uint64_t q = n / per_ten_minutes;
        const uint64_t m = n % per_ten_minutes;
        n += 9 * d * q;
        if (m > d)
            n += d * ((m - d) / (60 * rate - d));
    }
    const uint64_t s = n / rate;
    return {uint8_t(s / 3600 % 24), uint8_t(s / 60 % 60), uint8_t(s % 60), uint8_t(n % rate), d != 0, false};
}

// The option governs RP188 only; the time code inside the caption packets depends on the drop mode
// alone.
std::optional<Rp188> rp188_timecode(const FrameCaptionConfig& config, uint64_t r)
{
    if (!config.rp188)
        return std::nullopt;
    return cdp_time_code(config, r);
}

lum::Bytes empty_cdp(uint8_t rate_code, uint16_t counter, const std::optional<Rp188>& timecode)
{
    const auto rate = lum::FrameRate::from_code(rate_code);
    if (!rate)
        return {};
    lum::cdp::Cdp cdp;
    cdp.frame_rate = *rate;
    cdp.caption_service_active = true;
    cdp.sequence_counter = counter;
    // The packet has the full number of triplets for its rate, with the null pairs of the two
    // fields in the first two places.
    std::vector<lum::CcTriplet> cc_data(rate->cc_count(), lum::CcTriplet{0xFA, 0x00, 0x00});
    if (cc_data.size() >= 2) {
        cc_data[0] = lum::cadence::kNullField1;
        cc_data[1] = lum::cadence::kNullField2;
    }
    cdp.cc_data = std::move(cc_data);
    if (timecode)
        cdp.time_code = time_code_section(*timecode, rate_code);
    auto bytes = lum::cdp::write_cdp(cdp);
    return bytes ? std::move(*bytes) : lum::Bytes{};
}

// Each call moves the converter past r, so it should be made once per r and in rising order; a
// second call for the same r yields a packet without captions.
std::vector<VancPacket> caption_packets(FrameCaptionConfig& config, uint64_t r)
{
    if (!config.cadence)
        return {};
    lum::Bytes bytes = cadence_cdp(*config.cadence, r, cdp_time_code(config, r), config.rate_code);
    if (bytes.empty())
        return {};
    std::vector<VancPacket> out;
    out.push_back({std::move(bytes), config.anc_line, kCdpDid, kCdpSdid});
    return out;
}

bool adopt_picture(SegmentVideo& video, const media::VideoFrame& frame)
{
    if (!frame.picture)
        return false;
    std::shared_ptr<media::v210::V210Frame> picture = video.converter.pictures.take();
    if (!media::v210::frame_to_v210(video.converter, *frame.picture, *picture))
        return false;
    // Set only after the conversion has succeeded; on a failure the previous picture stays current
    // and decoding goes on with the next one.
    video.current = DecodedPicture{std::move(picture), frame.index, frame.afd};
    return true;
}

std::optional<PreparedFrame> next_playing_frame(SegmentVideo& video, uint64_t r)
{
    if (video.frame_limit && r >= *video.frame_limit)
        return std::nullopt;
    const double output_rate =
        video.frame_duration > 0 ? double(video.time_scale) / double(video.frame_duration) : 0.0;
    // With a 24 fps source on a 60 fps output, r = 0 to 5 maps to offsets 0, 0, 0, 1, 1, 2, so
    // pictures repeat three times, then twice.
    const double offset =
        output_rate > 0 ? std::floor(double(r) * video.source_rate / output_rate + kMappingEpsilon) : 0.0;
    // The negated test also sends NaN to 0, and the upper bound avoids a conversion that uint64_t
    // can't hold.
    const uint64_t relative = !(offset > 0)                      ? 0
                              : offset >= 18446744073709551615.0 ? kMaxU64
                                                                 : uint64_t(offset);
    const uint64_t target = saturating_add(video.first_source_frame, relative);
    for (;;) {
        if (!video.current) {
            if (video.end_of_stream)
                return std::nullopt;
        } else if (video.current->source_frame >= target || video.end_of_stream) {
            break;
        }
        decode_one(video, target);
    }
    const DecodedPicture& current = *video.current;
    // After the end of the stream the last picture is still repeated while the target maps onto
    // it. If it is source frame 99, target 99 is delivered and target 100 ends the segment.
    if (current.source_frame < target && video.end_of_stream)
        return std::nullopt;
    video.last_delivered = current.source_frame;
    PreparedFrame out;
    out.anc = caption_packets(video.captions, r);
    if (current.afd && video.send_afd)
        out.anc.push_back({lum::Bytes(current.afd->begin(), current.afd->end()),
                           video.output_height == 486 ? kAfdLine486 : kAfdLine, kAfdDid, kAfdSdid});
    out.picture = current.picture;
    out.source_frame = current.source_frame;
    out.timecode = rp188_timecode(video.captions, r);
    return out;
}

PreparedFrame prepare_frame(FrameState& state, PlayoutControl& control, uint64_t b)
{
    if (auto burn = control.take_burn())
        state.burn = std::move(*burn);
    std::optional<SegmentCommand> command = control.take_command();

    std::optional<uint64_t> continue_after;
    if (command) {
        if (auto* still = std::get_if<StillCommand>(&*command)) {
            state.segment = StillSegment{std::move(still->still), still->still_cdp_rate};
        } else if (auto* play = std::get_if<PlayCommand>(&*command)) {
            const auto* playing = std::get_if<PlayingSegment>(&state.segment);
            // Read before the old segment is replaced below, which destroys its last picture.
            if (play->continue_segment && playing && playing->last && playing->id == play->id)
                continue_after = playing->last->source_frame;
            state.segment =
                PlayingSegment{std::move(play->video), play->id, b, play->still_cdp_rate, std::nullopt};
        } else if (auto* playing = std::get_if<PlayingSegment>(&state.segment); playing && playing->last) {
            // The remaining kind of command freezes a playing segment on the last picture it
            // delivered, without marking it as ended. It changes nothing on a still or before the
            // first picture.
            StillPicture held = std::move(*playing->last);
            const uint8_t rate = playing->still_cdp_rate;
            state.segment = StillSegment{std::move(held), rate};
        }
    }

    std::optional<PreparedFrame> frame;
    bool fresh = false;
    if (std::holds_alternative<PlayingSegment>(state.segment))
        frame = playing_frame(state, control, b, continue_after, fresh);
    // A segment that has just run out was turned into a still by playing_frame, so this same
    // output frame is filled from it and no gap arises.
    if (!frame) {
        fresh = false;
        frame = still_frame(state, control, b);
    }
    // Also needed without a burn state: a picture drawn into earlier has to give way to its clean
    // copy.
    if (state.burn || state.drawn.picture)
        burn_in(state, *frame, fresh);
    return std::move(*frame);
}

StartTimecode segment_start_timecode(std::optional<std::string_view> text, uint8_t source_code,
                                     uint8_t output_code, uint64_t source_frame, double source_rate)
{
    const lum::FrameRate out_rate = rate_of(output_code);
    const bool drop_capable = out_rate.supports_drop_frame();
    const uint64_t d = dropped_labels(output_code);
    const uint64_t rate = out_rate.nominal_fps();
    // Without a readable start timecode the count begins at 0, in drop-frame wherever the output
    // rate allows it.
    StartTimecode result{0, out_rate.code(), drop_capable};

    std::optional<lum::Timecode> parsed;
    if (text)
        if (auto tc = lum::Timecode::parse(lum::trim(*text)))
            parsed = *tc;
    if (parsed) {
        const bool drop = parsed->drop_frame && drop_capable;
        uint64_t frames = parsed->frames;
        if (source_code != lum::FrameRate::kUnknownCode && source_code != output_code) {
            const uint64_t source_nominal = rate_of(source_code).nominal_fps();
            // Rescales the frame number with rounding: frame 24 at 25 fps becomes 29 at 30. Frame
            // 59 at 60 would round to 30, a label that doesn't exist, hence the limit.
            frames = std::min(rate - 1, (frames * rate + source_nominal / 2) / source_nominal);
            // Labels below d don't exist at the start of such a minute; left alone, 00:01:00;00 at
            // 29.97 would count as 1798, which is 00:00:59;28.
            if (drop && frames < d && parsed->seconds == 0 && parsed->minutes % 10 != 0)
                frames = d;
        }
        const uint64_t minutes = uint64_t(parsed->hours) * 60 + parsed->minutes;
        uint64_t count = (minutes * 60 + parsed->seconds) * rate + frames;
        // The inverse of timecode_of_count: 00:01:00;02 at 29.97 is 1802 − 2 = 1800. Every tenth
        // minute drops nothing, hence minutes / 10.
        if (drop)
            count -= d * (minutes - minutes / 10);
        result.count = count;
        result.drop_frame = drop;
    }
    if (source_rate > 0) {
        const long double exact = (long double)out_rate.num() / (long double)out_rate.den();
        // The distance into the file is converted at the exact output rate, not the nominal one:
        // source frame 240 at 24 fps is 10 s, or 299.7 frames at 29.97, and adds 300.
        result.count =
            saturating_add(result.count, round_to_u64((long double)source_frame * exact / source_rate));
    }
    return result;
}

} // namespace engine
} // namespace orv::sdi
