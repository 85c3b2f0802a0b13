// orv_aja: the C interface and its logic over the card driver interface.
#include "orv_aja/orv_aja.h"

#include "orv-output/library_support.h"
#include "orv-output/process_id.h"
#include "orv_aja/card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

using namespace orv::aja;
using orv::output::env_count;
using orv::output::guarded;

namespace {

constexpr uint32_t kClaimSignature = 0x4F52564F; // 'ORVO'
// Stored by claim when the card reports no task mode. release_claim puts back just the modes up to
// kTaskModeOem.
constexpr uint32_t kNoTaskMode = 255;
constexpr uint32_t kRingFrames = 12;
// An index, not a count: set_up_channel requires a frame buffer count above 12, so the card needs
// at least 13 buffers.
constexpr uint32_t kBlackFrameBuffer = 12;
constexpr size_t kPageSize = 4096;
// Room for one picture's audio of 4-byte samples: 262144 / (8 * 4) = 8192 sample frames with 8
// buffer channels, or 4096 with 16. audio() rejects anything longer.
constexpr size_t kAudioBufferBytes = 262144;
constexpr size_t kAncBufferBytes = 2048;
constexpr uint32_t kDefaultAncLine = 9;
constexpr uint32_t kAudioRate = 48000;
constexpr int kSettleInterrupts = 6;
// Upper bound, in output interrupts, on how long one transfer waits for ring space.
constexpr int kRoomRounds = 8;
constexpr uint32_t kMinFreeFrames = 2;
// Zero-based index: the ring starts once four warm-up frames are queued, or after the last one if
// the warm-up is shorter.
constexpr uint32_t kStartAfterWarmupFrame = 3;

// v210 black (luma 64, chroma 512), two 32-bit words repeating.
constexpr uint32_t kV210BlackEven = 0x20010200;
// Each word packs three 10-bit samples, lowest bits first: the even word holds 512, 64, 512 and
// this one 64, 512, 64. Swapping the two would exchange luma and chroma.
constexpr uint32_t kV210BlackOdd = 0x04080040;

// First line of field 2 in SMPTE numbering, one past field 1's active lines.
constexpr uint32_t kField2Line1080 = 561;
constexpr uint32_t kField2Line525 = 264;
constexpr uint32_t kField2Line625 = 311;

const char* const kMsgNotFound = "AJA device not found";

// Memory from the aligned operator new[] must go back through the matching aligned operator
// delete[], so this has to use the same kPageSize as page_buffer.
struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageSize}); }
};
using PageBuffer = std::unique_ptr<uint8_t[], AlignedDelete>;

// Returns page-aligned, zero-filled memory, or an empty pointer when the allocation fails. It
// doesn't throw for that, so callers must test the result.
PageBuffer page_buffer(size_t bytes)
{
    auto* p = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kPageSize}, std::nothrow));
    if (p != nullptr) {
        std::memset(p, 0, bytes);
    }
    return PageBuffer(p);
}

// Writes whole 32-bit words; up to three trailing bytes would stay untouched if size weren't a
// multiple of 4.
void fill_v210_black(uint8_t* bytes, size_t size)
{
    for (size_t word = 0; word < size / 4; ++word) {
        const uint32_t value = word % 2 == 0 ? kV210BlackEven : kV210BlackOdd;
        std::memcpy(bytes + word * 4, &value, 4);
    }
}

// Copies at most size - 1 bytes of `text` and a NUL.
void copy_text(char* field, size_t size, std::string_view text)
{
    if (field == nullptr || size == 0) {
        return;
    }
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Asks the card for its format list on each call, so the answer reflects this card and not a fixed
// table.
bool supports(Card& card, uint32_t format)
{
    const std::vector<uint32_t> formats = card.video_formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Sample frames of 48 kHz audio in output frame i at num/den frames per
// second, so that the slices never drift.
uint32_t audio_frames_of(uint64_t i, uint32_t num, uint32_t den)
{
    // floor(den * k * 48000 / num) without overflow: den * k fits in 64 bits.
    const auto edge = [&](uint64_t k) {
        const uint64_t product = uint64_t{den} * k;
        return product / num * kAudioRate + product % num * kAudioRate / num;
    };
    // Differences of rounded-down running totals, so the rounding error can't pile up. At
    // 30000/1001 the totals are 1601, 3203, 4804, 6406, 8008, which gives slices of 1601, 1602,
    // 1601, 1602, 1602: exactly 8008 samples in five frames.
    return uint32_t(edge(i + 1) - edge(i));
}

uint32_t bcd_units(uint32_t v)
{
    return v % 10;
}
uint32_t bcd_tens(uint32_t v)
{
    return v / 10;
}

} // namespace

// State of one open output. The caller's thread stages and transfers pictures, while the
// completion thread reads the card's counters and reports tokens. The fields from in_flight to
// last_poll_ns are used by both sides and belong to `lock`; the staging fields are touched by the
// caller's thread alone. The completion thread holds a reference to this object, so it must be
// joined before the object is deleted.
struct AjaOutput {
    std::unique_ptr<Card> card;

    uint32_t format = kFormatUnknown;
    Raster raster;

    uint32_t task_mode_before = kNoTaskMode;
    bool claimed = false;

    bool audio_on = false;
    uint32_t channels = 0;
    // Channels per sample frame in the card's audio buffer, 8 or 16. It can exceed `channels`;
    // audio() fills the difference with silence.
    uint32_t buffer_channels = 8;

    uint32_t options = 0;

    bool interlaced = false;
    bool high_frame_rate = false;
    bool family25 = false;
    uint32_t field2_line = 0;
    double seconds_per_frame = 0.0;
    uint32_t rate_numerator = 0;
    uint32_t rate_denominator = 0;

    // Describes the next ring transfer and points into the page buffers below, so they must stay
    // allocated while it is in use.
    Transfer transfer;
    PageBuffer video;
    PageBuffer audio;
    PageBuffer anc1;
    PageBuffer anc2;
    std::vector<AncPacket> packets;

    // True between stage() and the transfer of that picture. transfer() clears it whether or not
    // the card accepted the picture, and stop() clears it too.
    bool staged = false;
    uint64_t staged_token = 0;
    bool warming_up = false;

    // False until init_ring succeeds and again after stop(). The next transfer or start then
    // initialises the ring by itself, which is how playout can resume after a stop.
    bool ring_ready = false;
    // Atomic because the stream time call and the completion loop read it without the lock. stop()
    // still clears it under the lock, so that the loop's second check is decisive.
    std::atomic<bool> running{false};

    FrameCompletionFn callback = nullptr;
    void* user = nullptr;

    // Shared with the completion thread.
    std::mutex lock;
    // Tokens in transfer order, oldest first. The card reports just counts, so this order is what
    // ties a processed frame to its token.
    std::deque<uint64_t> in_flight;
    uint32_t processed = 0;
    uint32_t dropped = 0;
    // Set when the dropped count grows; the next token to complete is then reported as displayed
    // late, and the flag is cleared.
    bool late = false;
    int64_t last_poll_ns = 0;
    uint32_t buffer_level = 0;

    std::thread completion;
    std::atomic<bool> stop_thread{false};

    bool routed = false;
};

namespace {

void write_error(char* err, int32_t err_size, std::string_view message)
{
    if (err != nullptr && err_size > 0) {
        copy_text(err, size_t(err_size), message);
    }
}

// Does nothing unless claim() succeeded, and clears the mark, so a second call is harmless. The
// signature and process id must equal those passed to acquire.
void release_claim(AjaOutput& out)
{
    if (!out.claimed) {
        return;
    }
    out.card->release(kClaimSignature, orv::output::process_id());
    out.claimed = false;
    if (out.task_mode_before <= kTaskModeOem) {
        out.card->set_task_mode(out.task_mode_before);
    }
}

// Stops the ring, resets the bookkeeping, then sets the ring up anew. The counters restart at zero
// because the completion loop compares them with the card's counts for this ring. Tokens still in
// flight are discarded without a report, so stop() has to flush them beforehand.
bool init_ring(AjaOutput& out)
{
    out.card->ring_stop();
    {
        std::lock_guard guard(out.lock);
        out.processed = 0;
        out.dropped = 0;
        out.late = false;
        out.buffer_level = 0;
        out.in_flight.clear();
    }
    out.ring_ready = out.card->ring_init(kRingFrames, out.audio_on, out.options);
    return out.ring_ready;
}

// Waits until at least two ring frames are free: with 12 frames, until no more than 10 are filled.
// It gives up after eight interrupts, or at once if the status can't be read, and reports nothing;
// the transfer is then tried anyway and its own result decides.
void wait_for_room(AjaOutput& out)
{
    for (int round = 0; round < kRoomRounds; ++round) {
        const std::optional<RingStatus> status = out.card->ring_status();
        if (!status || status->frame_count() >= status->buffer_level + kMinFreeFrames) {
            return;
        }
        out.card->wait_output_interrupt();
    }
}

// Sends the staged picture to the card, for both the stage call without audio and the audio call.
// The ring is set up first if needed, and this must come before the token is queued because
// init_ring empties the queue.
bool transfer(AjaOutput& out)
{
    if (!out.ring_ready && !init_ring(out)) {
        return false;
    }
    wait_for_room(out);
    const uint64_t token = out.staged_token;
    {
        // The token is queued before the transfer: once the card has the frame, the completion
        // thread may count it as processed at any moment and must find its token. The lock isn't
        // held during the transfer itself, so completions can go on.
        std::lock_guard guard(out.lock);
        out.in_flight.push_back(token);
    }
    out.transfer.tag = out.warming_up ? std::nullopt : std::optional<uint64_t>(token);
    const bool ok = out.card->ring_transfer(out.transfer);
    if (!ok) {
        // Takes the token back after a failed transfer, so it won't be reported as completed. The
        // check on the last entry covers the case where the completion thread has emptied the
        // queue in the meantime.
        std::lock_guard guard(out.lock);
        if (!out.in_flight.empty() && out.in_flight.back() == token) {
            out.in_flight.pop_back();
        }
    }
    out.staged = false;
    return ok;
}

// Packs a timecode as BCD digits, one per byte, with the units below the tens: frames and seconds
// in the low word, minutes and hours in the high word. 12:34:56:17 without flags gives low
// 0x05060107 and high 0x01020304. The masks keep an oversized tens digit out of neighbouring bits.
Rp188 rp188(const TimecodeArg& tc, uint32_t frame, bool field_mark, bool family25)
{
    Rp188 value;
    value.dbb = 0;
    value.low = bcd_units(frame) | (bcd_tens(frame) & 0x3) << 8 |
                uint32_t(tc.flags & ORV_TIMECODE_DROP_FRAME) << 10 | bcd_units(tc.seconds) << 16 |
                (bcd_tens(tc.seconds) & 0x7) << 24;
    value.high = bcd_units(tc.minutes) | (bcd_tens(tc.minutes) & 0x7) << 8 | bcd_units(tc.hours) << 16 |
                 (bcd_tens(tc.hours) & 0x3) << 24;
    // Bit 27 carries the field mark in the low word, except for the 25 and 50 rates, where the
    // mark goes into the high word.
    constexpr uint32_t kFieldMark = 1u << 27;
    if (field_mark) {
        (family25 ? value.high : value.low) |= kFieldMark;
    }
    return value;
}

void stage_timecode(AjaOutput& out, const TimecodeArg* tc)
{
    // Clears every slot first, so a picture without a timecode doesn't repeat the one staged
    // before it.
    out.transfer.timecodes.fill(Rp188{});
    if (tc == nullptr) {
        return;
    }
    // The drop flag is read from the low byte of `flags`.
    const bool odd = tc->frames % 2 != 0;
    // Above 30 frames per second, two pictures share one frame number and the field mark tells
    // them apart. At 60, frames 58 and 59 both become 29, with the mark set for 59.
    const uint32_t frame = out.high_frame_rate ? tc->frames / 2u : tc->frames;
    const bool mark = out.high_frame_rate && odd;
    const Rp188 value = rp188(*tc, frame, mark, out.family25);
    out.transfer.timecodes[kSlotSdi1Vitc] = value;
    out.transfer.timecodes[kSlotSdi1Ltc] = value;
    // Interlaced output carries a second VITC for field 2, with the same time and the mark set.
    if (out.interlaced) {
        out.transfer.timecodes[kSlotSdi1Vitc2] = rp188(*tc, frame, true, out.family25);
    }
}

// Encodes the picture's packets into the field buffers. A null item list counts as no packets,
// while a null payload with a length above zero fails the whole call. The transfer record is
// changed after the encoding has succeeded.
bool stage_anc(AjaOutput& out, const AncItem* items, uint32_t count)
{
    out.packets.clear();
    for (uint32_t i = 0; items != nullptr && i < count; ++i) {
        const AncItem& item = items[i];
        if (item.payload == nullptr && item.payload_len > 0) {
            return false;
        }
        out.packets.push_back(AncPacket{
            .did = item.did,
            .sdid = item.sdid,
            .line = item.line == 0 ? kDefaultAncLine : item.line,
            .horizontal_offset = kAncAnyHorizontalOffset,
            .payload = {item.payload, item.payload_len},
        });
    }
    // The buffers are reused for each picture and sent at full size, so leftovers of a longer
    // earlier set of packets have to be wiped.
    std::memset(out.anc1.get(), 0, kAncBufferBytes);
    if (out.anc2) {
        std::memset(out.anc2.get(), 0, kAncBufferBytes);
    }
    // Progressive formats have no anc2 buffer, and the empty span then stands for the missing
    // second field.
    const std::span<uint8_t> field2 =
        out.anc2 ? std::span<uint8_t>(out.anc2.get(), kAncBufferBytes) : std::span<uint8_t>();
    if (!out.card->encode_anc(out.packets, {out.anc1.get(), kAncBufferBytes}, field2, !out.interlaced,
                              out.field2_line)) {
        return false;
    }
    out.transfer.anc_field1 = {out.anc1.get(), kAncBufferBytes};
    out.transfer.anc_field2 = field2;
    return true;
}

// Copies row by row because the caller's stride may differ from the card's row size. Extra bytes
// in a longer stride are skipped; a shorter one has the rest of the row zeroed, so with 5120-byte
// rows and a stride of 4096 the last 1024 bytes become zero. Null rows, or a stride of zero or
// less, give an all-zero frame, which differs from the video black that fill_v210_black writes.
void stage_picture(AjaOutput& out, const void* rows, int32_t stride)
{
    const size_t row_bytes = out.raster.row_bytes;
    const size_t n = rows != nullptr && stride > 0 ? std::min<size_t>(size_t(stride), row_bytes) : 0;
    const auto* src = static_cast<const uint8_t*>(rows);
    for (size_t line = 0; line < out.raster.lines; ++line) {
        uint8_t* dst = out.video.get() + line * row_bytes;
        if (n > 0) {
            std::memcpy(dst, src + line * size_t(stride), n);
        }
        std::memset(dst + n, 0, row_bytes - n);
    }
    out.transfer.video = {out.video.get(), out.raster.total_bytes()};
}

int32_t stage(AjaOutput& out, const void* rows, int32_t stride, uint64_t token, const AncItem* items,
              uint32_t count, const TimecodeArg* timecode)
{
    // Ancillary data goes first because it can fail: returning here leaves an already staged
    // picture's video, token and timecode as they were. Without the option, the caller's packets
    // are ignored.
    if ((out.options & kRingOptionAnc) != 0 && !stage_anc(out, items, count)) {
        return -2;
    }
    stage_picture(out, rows, stride);
    if ((out.options & kRingOptionRp188) != 0) {
        stage_timecode(out, timecode);
    }
    out.staged_token = token;
    out.staged = true;
    // With audio on, the picture waits here for audio(). Staging again before that overwrites it,
    // and the first token is then not reported.
    if (!out.audio_on) {
        out.transfer.audio = {};
        return transfer(out) ? 0 : -3;
    }
    return 0;
}

int64_t audio(AjaOutput& out, const int32_t* samples, uint32_t n)
{
    if (!out.audio_on) {
        return -1;
    }
    if (!out.staged) {
        return -2;
    }
    // Computed in 64 bits so that a huge n can't wrap round and pass the size check. 1602 sample
    // frames in 8 buffer channels take 51264 bytes.
    const uint64_t bytes = uint64_t{n} * out.buffer_channels * 4;
    // This check comes before any copy and leaves the picture staged, so the caller may retry with
    // fewer samples. After a failed transfer (-4), the picture must be staged again.
    if (bytes > kAudioBufferBytes) {
        return -3;
    }
    auto* dst = reinterpret_cast<int32_t*>(out.audio.get());
    if (samples == nullptr) {
        std::memset(dst, 0, bytes); // no samples given: silence
    } else if (out.channels == out.buffer_channels) {
        std::memcpy(dst, samples, bytes);
    } else {
        // Spreads each sample frame over the wider buffer frame: stereo fills the first two of
        // eight slots and the other six are set to zero, since they may still hold an earlier
        // picture's samples.
        for (uint32_t frame = 0; frame < n; ++frame) {
            int32_t* slot = dst + size_t{frame} * out.buffer_channels;
            std::memcpy(slot, samples + size_t{frame} * out.channels, size_t{out.channels} * 4);
            std::memset(slot + out.channels, 0, size_t{out.buffer_channels - out.channels} * 4);
        }
    }
    out.transfer.audio = {out.audio.get(), size_t(bytes)};
    return transfer(out) ? int64_t{n} : -4;
}

int32_t start(AjaOutput& out)
{
    if (!out.ring_ready && !init_ring(out)) {
        return -2;
    }
    {
        std::lock_guard guard(out.lock);
        // Sets the reference point for the stream time before playout begins, so that the first
        // fraction isn't measured from an earlier run.
        out.last_poll_ns = steady_ns();
    }
    if (!out.card->ring_start()) {
        return -3;
    }
    out.running = true;
    return 0;
}

// Ends playout and hands back the unfinished tokens. Clearing `running` under the lock first means
// that the completion loop takes no more tokens from the queue, so each token left is reported
// here and not twice.
void stop(AjaOutput& out)
{
    {
        std::lock_guard guard(out.lock);
        out.running = false;
    }
    // Read before the ring stops, because the number of the frame on air is needed afterwards to
    // keep showing it.
    const std::optional<RingStatus> status = out.card->ring_status();
    out.card->ring_stop();
    if (out.ring_ready && status && status->active_frame >= 0) {
        out.card->show_frame(uint32_t(status->active_frame)); // keep the last picture on air
    }
    out.ring_ready = false;
    out.staged = false;
    std::deque<uint64_t> flushed;
    {
        std::lock_guard guard(out.lock);
        // The queue is emptied under the lock but the callbacks run outside it, so a callback may
        // call functions that take the lock, such as the buffered count.
        flushed.swap(out.in_flight);
    }
    if (out.callback != nullptr) {
        for (const uint64_t token : flushed) {
            out.callback(out.user, token, ORV_COMPLETION_FLUSHED);
        }
    }
}

// Wakes on each output interrupt, works out from the card's processed count how many frames have
// finished since the last look, and takes that many tokens from the queue. If the count goes from
// 10 to 12, the two oldest tokens are reported. Results are gathered under the lock and reported
// after it is released.
void completion_loop(AjaOutput& out)
{
    std::vector<std::pair<uint64_t, uint32_t>> done;
    done.reserve(kRingFrames * 2);
    while (!out.stop_thread) {
        if (!out.card->wait_output_interrupt()) {
            // A failed wait may return at once; the pause keeps the loop from spinning and still
            // lets it notice stop_thread soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const int64_t now = steady_ns();
        if (!out.running) {
            continue;
        }
        const std::optional<RingStatus> status = out.card->ring_status();
        if (!status) {
            continue;
        }
        done.clear();
        {
            std::lock_guard guard(out.lock);
            // Checked again under the lock because stop() may have run since the first check. The
            // status read above would then belong to a ring that has ended.
            if (!out.running) {
                continue;
            }
            for (uint32_t i = out.processed; i < status->frames_processed && !out.in_flight.empty(); ++i) {
                done.emplace_back(out.in_flight.front(),
                                  out.late ? ORV_COMPLETION_DISPLAYED_LATE : ORV_COMPLETION_COMPLETED);
                out.in_flight.pop_front();
                out.late = false;
            }
            // Comes after the tokens are taken, so a drop noticed in this round marks the first
            // token of a later round, not one that was already finished.
            if (status->frames_dropped > out.dropped) {
                out.late = true;
            }
            // The fraction of a frame that the stream time adds is counted
            // from the last frame the card took: a tick that took none (an
            // underrun) must not move the clock back to a whole frame.
            if (status->frames_processed != out.processed)
                out.last_poll_ns = now;
            out.processed = status->frames_processed;
            out.dropped = status->frames_dropped;
            out.buffer_level = status->buffer_level;
        }
        if (out.callback != nullptr) {
            for (const auto& [token, result] : done) {
                out.callback(out.user, token, result);
            }
        }
    }
}

// Card, format and capability checks before anything is changed on the card.
const char* check_card(AjaOutput& out, uint32_t format, uint32_t channels)
{
    Card& card = *out.card;
    if (!card.ready()) {
        return "AJA device isn't ready";
    }
    if (!card.capability(kCapPlayback)) {
        return "AJA device can't play out";
    }
    if (!supports(card, format)) {
        return "video format not available on this device";
    }
    if (!card.has_yuv10_frame_buffers()) {
        return "device has no 10-bit YCbCr frame buffers";
    }
    if (channels != 0 && channels != 2 && channels != 8 && channels != 16) {
        return "unsupported audio channel count";
    }
    if (channels > card.numeric_capability(kNumMaxAudioChannels)) {
        return "device can't embed that many audio channels";
    }
    return nullptr;
}

// The task mode is read before the card is acquired and changed afterwards, so release_claim can
// put back what was there. If acquiring fails, `claimed` stays false and nothing is changed or
// released.
const char* claim(AjaOutput& out)
{
    Card& card = *out.card;
    out.task_mode_before = card.task_mode().value_or(kNoTaskMode);
    if (!card.acquire(kClaimSignature, orv::output::process_id())) {
        return "the AJA device is in use by another app (close AJA Control Room or other players)";
    }
    out.claimed = true;
    card.set_task_mode(kTaskModeOem);
    return nullptr;
}

// Channel 1 in the format, with the black frame on air and the routing made.
// `had_format` tells whether channel 1 already showed the format.
const char* set_up_channel(AjaOutput& out, uint32_t format, bool& had_format)
{
    Card& card = *out.card;
    if (card.capability(kCapMultiFormat)) {
        card.set_multi_format(false);
    }
    card.use_channel1_for_output();
    card.vanc_off();
    // Must be read before the format is set below; warm_up uses it to choose between a one-second
    // and a two-second warm-up.
    had_format = card.channel1_format() == format;
    if (!card.set_channel1_format(format)) {
        return "SetVideoFormat failed";
    }
    if (!card.set_channel1_yuv10()) {
        return "SetFrameBufferFormat failed";
    }
    card.free_run_reference();
    card.enable_output_interrupt(true);
    out.format = format;
    out.raster = card.yuv10_raster(format);
    if (!out.raster.valid()) {
        return "no raster for this format";
    }
    card.clear_routing();
    if (card.capability(kCapBidirectionalSdi)) {
        card.sdi1_transmit();
    }
    card.set_sdi1_standard(format);
    if (card.frame_buffer_count() <= kBlackFrameBuffer) {
        return "device has too few frame buffers";
    }
    PageBuffer black = page_buffer(out.raster.total_bytes());
    if (!black) {
        return "out of memory";
    }
    // The black frame is written and shown before the routing is made, so the outputs have a
    // defined picture from the moment they are connected.
    fill_v210_black(black.get(), out.raster.total_bytes());
    if (!card.dma_write_frame(kBlackFrameBuffer, {black.get(), out.raster.total_bytes()})) {
        return "DMAWriteFrame failed";
    }
    card.show_frame(kBlackFrameBuffer);
    if (!out.routed) {
        if (!card.route_frame_store1_to_sdi1()) {
            return "routing FrameStore 1 to SDI 1 failed";
        }
        if (card.numeric_capability(kNumHdmiOutputs) > 0) {
            card.route_frame_store1_to_hdmi1();
        }
        out.routed = true;
    }
    return nullptr;
}

const char* set_up_audio(AjaOutput& out, uint32_t channels)
{
    if (channels == 0) {
        return nullptr;
    }
    out.audio_on = true;
    out.channels = channels;
    // The card's buffer is set to 8 or 16 channels: 2 and 8 use 8, and 16 uses 16.
    out.buffer_channels = channels <= 8 ? 8 : 16;
    out.card->configure_audio(out.buffer_channels, out.card->numeric_capability(kNumHdmiOutputs) > 0);
    out.audio = page_buffer(kAudioBufferBytes);
    return out.audio ? nullptr : "out of memory";
}

// Derives the timing from the card's format record. It needs the format and raster from
// set_up_channel, and must run before set_up_buffers and warm_up, which use the interlaced flag
// and the rate.
const char* set_up_timing(AjaOutput& out)
{
    const std::optional<FormatDetails> details = out.card->format_details(out.format);
    const uint32_t num = details ? details->rate_numerator : 0;
    const uint32_t den = details ? details->rate_denominator : 0;
    if (num == 0 || den == 0) {
        return "unknown frame rate";
    }
    out.rate_numerator = num;
    out.rate_denominator = den;
    out.seconds_per_frame = double(den) / double(num);
    out.interlaced = !details->progressive_transport;
    // True above 30.5 frames per second, in whole numbers. 30000/1001 stays below the limit (30000
    // against 30530), while 50/1 and 60000/1001 exceed it.
    out.high_frame_rate = num > 30 * den + den / 2;
    const uint32_t rounded = (num + den / 2) / den;
    out.family25 = rounded == 25 || rounded == 50;
    out.field2_line = 0;
    if (out.interlaced) {
        if (out.raster.lines == 486 || details->visible_height == 486) {
            out.field2_line = kField2Line525;
        } else if (out.raster.lines == 576 || details->visible_height == 576) {
            out.field2_line = kField2Line625;
        } else {
            out.field2_line = kField2Line1080;
        }
    }
    return nullptr;
}

// Allocates the picture buffer and the ancillary buffers that the flags ask for. Ancillary data on
// a card without an inserter fails the open instead of being dropped silently.
const char* set_up_buffers(AjaOutput& out, uint32_t flags)
{
    out.video = page_buffer(out.raster.total_bytes());
    if (!out.video) {
        return "out of memory";
    }
    if ((flags & ORV_OUTPUT_FLAG_ANC) != 0) {
        if (!out.card->capability(kCapCustomAncInserter)) {
            return "device has no ANC inserter";
        }
        out.options |= kRingOptionAnc;
        out.anc1 = page_buffer(kAncBufferBytes);
        if (out.interlaced) {
            out.anc2 = page_buffer(kAncBufferBytes);
        }
        if (!out.anc1 || (out.interlaced && !out.anc2)) {
            return "out of memory";
        }
    }
    if ((flags & ORV_OUTPUT_FLAG_RP188) != 0) {
        out.options |= kRingOptionRp188;
    }
    out.packets.reserve(4);
    return nullptr;
}

// Plays n black frames (with silence) so that the card's output settles.
const char* warm_up(AjaOutput& out, bool had_format)
{
    // One second of frames if the channel already had the format, otherwise two, rounded up. At
    // 30000/1001, two seconds give (60000 + 1000) / 1001 = 60 frames. An environment value
    // replaces this count, and 0 skips the warm-up.
    const uint64_t k = had_format ? 1 : 2;
    const uint64_t n =
        env_count("ORV_AJA_WARMUP_FRAMES")
            .value_or((k * out.rate_numerator + out.rate_denominator - 1) / out.rate_denominator);
    if (n == 0) {
        return nullptr;
    }
    PageBuffer black = page_buffer(out.raster.total_bytes());
    PageBuffer silence = out.audio_on ? page_buffer(kAudioBufferBytes) : PageBuffer();
    if (!black || (out.audio_on && !silence)) {
        return "out of memory";
    }
    fill_v210_black(black.get(), out.raster.total_bytes());
    out.warming_up = true;
    const uint64_t start_after = std::min<uint64_t>(kStartAfterWarmupFrame, n - 1);
    for (uint64_t i = 0; i < n; ++i) {
        // Uses the same path as real pictures. With audio on, this call just stages and the audio
        // call below transfers; without audio it transfers by itself. The token 0 isn't reported,
        // since no callback is set yet.
        if (stage(out, black.get(), int32_t(out.raster.row_bytes), 0, nullptr, 0, nullptr) != 0) {
            return "warm-up: stage failed";
        }
        if (out.audio_on) {
            const uint32_t frames = audio_frames_of(i, out.rate_numerator, out.rate_denominator);
            if (audio(out, reinterpret_cast<const int32_t*>(silence.get()), frames) < 0) {
                return "warm-up: transfer failed";
            }
        }
        if (i == start_after && start(out) != 0) {
            return "warm-up: AutoCirculateStart failed";
        }
    }
    for (int i = 0; i < kSettleInterrupts; ++i) {
        out.card->wait_output_interrupt();
    }
    stop(out);
    // stop() leaves the last warm-up picture on air, which is one of the ring's frames. Showing
    // the separate black buffer frees the output from the ring before it is set up again.
    out.card->show_frame(kBlackFrameBuffer);
    out.warming_up = false;
    return nullptr;
}

// Runs the open steps in an order that matters: checks that change nothing, then the claim, then
// the settings, each building on the one before. It returns null on success or a fixed message. On
// failure the caller must run abandon().
const char* open_output(AjaOutput& out, int32_t index, uint32_t format, uint32_t flags, uint32_t channels,
                        FrameCompletionFn callback, void* user)
{
    out.card = index < 0 ? nullptr : driver().open(index);
    if (!out.card) {
        return kMsgNotFound;
    }
    if (const char* e = check_card(out, format, channels)) {
        return e;
    }
    if (const char* e = claim(out)) {
        return e;
    }
    bool had_format = false;
    if (const char* e = set_up_channel(out, format, had_format)) {
        return e;
    }
    if (const char* e = set_up_audio(out, channels)) {
        return e;
    }
    if (const char* e = set_up_timing(out)) {
        return e;
    }
    if (const char* e = set_up_buffers(out, flags)) {
        return e;
    }
    out.card->ring_stop();
    if (const char* e = warm_up(out, had_format)) {
        return e;
    }
    // Set after the warm-up so that its frames aren't reported to the caller.
    out.callback = callback;
    out.user = user;
    if (!init_ring(out)) {
        return "AutoCirculateInitForOutput failed";
    }
    try {
        // The thread starts last. No step after it can fail, so abandon() doesn't have to join it.
        out.completion = std::thread([&out] { completion_loop(out); });
    } catch (...) {
        return "the AJA output's completion thread could not be started";
    }
    return nullptr;
}

// Undoes a failed open: the ring stops (a failed warm-up may have started
// it) and the claim is released; other settings stay as they are.
void abandon(AjaOutput& out)
{
    if (!out.card) {
        return;
    }
    // The caller gets no handle from a failed open, so no callback may reach it while stop()
    // flushes the queue.
    out.callback = nullptr;
    if (out.running || out.ring_ready) {
        stop(out);
    }
    release_claim(out);
}

// stop() first flushes the tokens on this thread; then the completion thread is joined. The output
// interrupt is switched off after the join because the thread waits on it, and the claim goes
// last, when the channel is no longer in use.
void close_output(AjaOutput& out)
{
    stop(out);
    out.stop_thread = true;
    if (out.completion.joinable()) {
        out.completion.join();
    }
    out.card->enable_output_interrupt(false);
    out.card->clear_routing();
    out.card->disable_channel1();
    release_claim(out);
}

} // namespace

extern "C" {

ORV_AJA_API int32_t orv_aja_sdk_version(char* buf, int32_t size)
{
    return guarded(int32_t{0}, [&] {
        const std::string text = driver().version();
        if (buf != nullptr && size > 0) {
            copy_text(buf, size_t(size), text);
        }
        return int32_t(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    });
}

ORV_AJA_API int32_t orv_aja_device_count(void)
{
    return guarded(int32_t{0}, [] {
        int32_t index = 0;
        // Counts by opening indices from 0 until one is missing, so it relies on the driver
        // numbering cards without gaps. Each opened card is closed again at once.
        while (driver().open(index) != nullptr) {
            ++index;
        }
        return index;
    });
}

ORV_AJA_API int32_t orv_aja_device_info(int32_t index, AjaDeviceInfo* info)
{
    if (info == nullptr) {
        return -1;
    }
    // Cleared before the card is opened, so the record is all zeros, not stale, when there is no
    // such card.
    std::memset(info, 0, sizeof *info);
    return guarded(int32_t{-1}, [&] {
        const std::unique_ptr<Card> card = index < 0 ? nullptr : driver().open(index);
        if (!card) {
            return int32_t{-1};
        }
        const Identity id = card->identity();
        info->index = index;
        info->device_id = id.device_id;
        info->serial_number = id.serial_number;
        copy_text(info->display_name, sizeof info->display_name, id.display_name);
        copy_text(info->model_name, sizeof info->model_name, id.model_name);
        copy_text(info->device_id_name, sizeof info->device_id_name, id.device_id_name);
        copy_text(info->serial_text, sizeof info->serial_text, id.serial_text.value_or(""));
        copy_text(info->driver_version, sizeof info->driver_version, id.driver_version);
        info->has_custom_anc_inserter = card->capability(kCapCustomAncInserter) ? 1 : 0;
        info->bool_capability_46 = card->capability(kCap46) ? 1 : 0;
        info->has_yuv10_frame_buffers = card->has_yuv10_frame_buffers() ? 1 : 0;
        info->bool_capability_109 = card->capability(kCap109) ? 1 : 0;
        const auto number = [&](uint32_t cap) { return uint16_t(card->numeric_capability(cap)); };
        info->audio_systems = number(kNumAudioSystems);
        info->max_audio_channels = number(kNumMaxAudioChannels);
        info->video_outputs = number(kNumVideoOutputs);
        info->video_inputs = number(kNumVideoInputs);
        info->hdmi_outputs = number(kNumHdmiOutputs);
        info->frame_stores = number(kNumFrameStores);
        info->video_format_count = uint16_t(card->video_formats().size());
        return int32_t{0};
    });
}

ORV_AJA_API int32_t orv_aja_formats(int32_t index, AjaFormatInfo* infos, int32_t max)
{
    return guarded(int32_t{-1}, [&] {
        const std::unique_ptr<Card> card = index < 0 ? nullptr : driver().open(index);
        if (!card) {
            return int32_t{-1};
        }
        const std::vector<uint32_t> formats = card->video_formats();
        // Fills at most `max` records but returns the full number, so a call with null infos can
        // be used to size the array. A negative max counts as 0.
        for (size_t i = 0; infos != nullptr && i < formats.size() && i < size_t(std::max(max, 0)); ++i) {
            AjaFormatInfo& info = infos[i];
            std::memset(&info, 0, sizeof info);
            info.format_id = int32_t(formats[i]);
            // Without details for a format, its record keeps the id and zeros elsewhere.
            if (const std::optional<FormatDetails> d = card->format_details(formats[i])) {
                info.width = d->width;
                info.height = d->visible_height;
                info.rate_numerator = d->rate_numerator;
                info.rate_denominator = d->rate_denominator;
                info.progressive_picture = d->progressive_picture ? 1 : 0;
                info.progressive_transport = d->progressive_transport ? 1 : 0;
                info.psf = d->psf ? 1 : 0;
                copy_text(info.name, sizeof info.name, d->name);
            }
        }
        return int32_t(std::min<size_t>(formats.size(), std::numeric_limits<int32_t>::max()));
    });
}

ORV_AJA_API AjaOutput* orv_aja_output_open(int32_t index, uint32_t format, uint32_t flags, uint32_t channels,
                                           FrameCompletionFn callback, void* user, char* err,
                                           int32_t err_size)
{
    AjaOutput* out = new (std::nothrow) AjaOutput;
    if (out == nullptr) {
        write_error(err, err_size, "out of memory");
        return nullptr;
    }
    // The fallback text isn't null, so an exception during the open is treated like any other
    // failure and cleaned up below.
    const char* failure = guarded(static_cast<const char*>("out of memory"), [&] {
        return open_output(*out, index, format, flags, channels, callback, user);
    });
    if (failure != nullptr) {
        write_error(err, err_size, failure);
        guarded(0, [&] {
            abandon(*out);
            return 0;
        });
        delete out;
        return nullptr;
    }
    return out;
}

ORV_AJA_API int32_t orv_aja_output_row_bytes(AjaOutput* out)
{
    return out == nullptr ? 0 : int32_t(out->raster.row_bytes);
}

ORV_AJA_API int32_t orv_aja_output_stage(AjaOutput* out, const void* rows, int32_t stride, uint64_t token,
                                         const AncItem* items, uint32_t count, const TimecodeArg* timecode)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-3}, [&] { return stage(*out, rows, stride, token, items, count, timecode); });
}

ORV_AJA_API int64_t orv_aja_output_audio(AjaOutput* out, const int32_t* samples, uint32_t n)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int64_t{-4}, [&] { return audio(*out, samples, n); });
}

ORV_AJA_API int32_t orv_aja_output_start(AjaOutput* out)
{
    if (out == nullptr) {
        return -1;
    }
    return guarded(int32_t{-3}, [&] { return start(*out); });
}

ORV_AJA_API void orv_aja_output_stop(AjaOutput* out)
{
    if (out != nullptr) {
        guarded(0, [&] {
            stop(*out);
            return 0;
        });
    }
}

ORV_AJA_API int32_t orv_aja_output_stream_time(AjaOutput* out, double* position)
{
    if (out == nullptr || !out->running) {
        return -1;
    }
    return guarded(int32_t{-1}, [&] {
        std::lock_guard guard(out->lock);
        const double elapsed = double(steady_ns() - out->last_poll_ns) * 1e-9;
        // The limit keeps the position below the next whole frame until the completion loop has
        // counted it. With 100 frames processed at 25 per second, 10 ms later gives 100.25; after
        // 50 ms without a new frame it stays at 100.999.
        const double fraction = std::clamp(elapsed / out->seconds_per_frame, 0.0, 0.999);
        if (position != nullptr) {
            *position = double(out->processed) + fraction;
        }
        return int32_t{0};
    });
}

ORV_AJA_API void orv_aja_output_buffered(AjaOutput* out, uint32_t* frames, uint32_t* samples)
{
    uint32_t queued = 0;
    uint32_t audio_samples = 0;
    if (out != nullptr) {
        guarded(0, [&] {
            std::lock_guard guard(out->lock);
            queued = uint32_t(out->in_flight.size());
            if (out->audio_on) {
                // An estimate from the samples per frame, rounded down: at 30000/1001 that is
                // 1601, so three queued pictures give 4803.
                audio_samples = queued * uint32_t(out->seconds_per_frame * kAudioRate);
            }
            return 0;
        });
    }
    if (frames != nullptr) {
        *frames = queued;
    }
    if (samples != nullptr) {
        *samples = audio_samples;
    }
}

ORV_AJA_API void orv_aja_output_close(AjaOutput* out)
{
    if (out == nullptr) {
        return;
    }
    guarded(0, [&] {
        close_output(*out);
        return 0;
    });
    delete out;
}

} // extern "C"
