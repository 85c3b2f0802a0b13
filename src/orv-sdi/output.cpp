/*
 * Drives one open playout output on either a DeckLink or an AJA card through two C libraries,
 * choosing the branch by the device kind stored at open. Opening picks the format, hands the
 * library a raw pointer to shared completion counters and returns a move-only handle. For each
 * output frame the caller pushes the picture with its ancillary packets and timecode, then the
 * audio. The library reports each frame's fate through the completion callback, which updates
 * those counters. Closing releases the card first and the counters last, because the callback
 * writes into them.
 */
#include "orv-sdi/output.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "orv_aja/orv_aja.h"
#include "orv_decklink/orv_decklink.h"

namespace orv::sdi {

namespace {

constexpr int32_t kErrorBytes = 256;

uint32_t open_flags(bool captions, bool timecode)
{
    return (captions ? ORV_OUTPUT_FLAG_ANC : 0u) | (timecode ? ORV_OUTPUT_FLAG_RP188 : 0u);
}

/// A picture carries a CDP and an AFD packet at most; room for a few more
/// keeps the push free of allocation.
constexpr size_t kMaxAncItems = 8;

/// The packets as the libraries take them, pointing into `packets`; the
/// padding bytes are left as they are.
size_t anc_items(std::span<const VancPacket> packets, std::array<AncItem, kMaxAncItems>& items)
{
    // Packets beyond the eighth are left out. Only the first `count` items are written and the
    // rest stay uninitialised, so callers must read no further than the returned count.
    const size_t count = std::min(packets.size(), items.size());
    for (size_t i = 0; i < count; ++i) {
        const VancPacket& packet = packets[i];
        items[i].did = packet.did;
        items[i].sdid = packet.sdid;
        items[i].line = packet.line;
        // The payload is borrowed, not copied: the frame that owns the packets must outlive every
        // use of the items.
        items[i].payload = packet.payload.data();
        items[i].payload_len = uint32_t(packet.payload.size());
    }
    return count;
}

std::optional<TimecodeArg> timecode_arg(const std::optional<Rp188>& rp188)
{
    if (!rp188)
        return std::nullopt;
    // Value initialisation zeroes whatever the assignments below don't set.
    TimecodeArg arg{};
    arg.hours = rp188->hours;
    arg.minutes = rp188->minutes;
    arg.seconds = rp188->seconds;
    arg.frames = rp188->frames;
    arg.flags = (rp188->drop_frame ? ORV_TIMECODE_DROP_FRAME : 0u) |
                (rp188->second_flag ? ORV_TIMECODE_SECOND_FLAG : 0u);
    return arg;
}

// Finds the AJA format id in two ways: decoded straight from the mode code when it has the 'a'
// plus three hex digits form, otherwise by searching the device's own format list for a mode with
// the same code. The first match wins, and no match is an error naming device and mode.
lum::Result<uint32_t, SdiError> aja_format_for(const SdiDevice& device, const SdiMode& mode)
{
    if (auto id = aja_format_of_code(mode.code))
        return *id;
    for (const aja::FormatRecord& format : aja::list_formats(int32_t(uint32_t(device.index)))) {
        if (auto candidate = aja::format_mode(format); candidate && candidate->code == mode.code)
            return uint32_t(format.format_id);
    }
    return lum::fail(SdiError::aja(fmt::format("{} can't output {}", device.name, mode.name)));
}

} // namespace

// Runs on the library's call, with `user` being the counters pointer given at open. Shown frames,
// on time or late, move `next_frame` past their token, so token 41 stores 42; dropped and flushed
// ones leave it alone. Each counter is atomic by itself, but relaxed order means a reader can't
// infer one counter's state from another's. Any status not named here counts as flushed.
void playout::on_frame_completed(void* user, uint64_t token, uint32_t status)
{
    auto* counters = static_cast<CompletionCounters*>(user);
    switch (status) {
    case ORV_COMPLETION_COMPLETED:
        counters->completed.fetch_add(1, std::memory_order_relaxed);
        counters->next_frame.store(token + 1, std::memory_order_relaxed);
        break;
    case ORV_COMPLETION_DISPLAYED_LATE:
        counters->late.fetch_add(1, std::memory_order_relaxed);
        counters->next_frame.store(token + 1, std::memory_order_relaxed);
        break;
    case ORV_COMPLETION_DROPPED: counters->dropped.fetch_add(1, std::memory_order_relaxed); break;
    default: counters->flushed.fetch_add(1, std::memory_order_relaxed); break;
    }
}

std::optional<uint32_t> aja_format_of_code(uint32_t code)
{
    if ((code >> 24) != 'a')
        return std::nullopt;
    uint32_t id = 0;
    // Reads the three low bytes from high to low as hex digits. The code 'a052' gives 0, then 5,
    // then 5 * 16 + 2 = 82; any other character rejects the whole code.
    for (int shift = 16; shift >= 0; shift -= 8) {
        const char c = char(code >> shift);
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return std::nullopt;
        id = id * 16 + digit;
    }
    return id;
}

lum::Result<SdiOutput, SdiError> open_output(const SdiDevice& device, const SdiMode& mode, bool captions,
                                             bool timecode, uint32_t channels)
{
    SdiOutput output;
    output.kind_ = device.kind;
    output.mode_ = mode;
    output.device_name_ = device.name;
    output.channels_ = channels;
    const auto index = int32_t(uint32_t(device.index));
    const uint32_t flags = open_flags(captions, timecode);
    uint32_t aja_format = 0;
    // Only AJA needs a format id; DeckLink is opened with the mode code itself. A failure here
    // returns before any card is opened.
    if (device.kind == DeviceKind::Aja)
        aja_format = TRY(aja_format_for(device, mode));

    // Held by shared pointer so that the address given to the library stays the same when the
    // output object is moved.
    auto counters = std::make_shared<CompletionCounters>();
    auto library_share = counters;
    // Zeroed so that it reads as an empty text if the library writes no message.
    char message[kErrorBytes] = {};
    if (device.kind == DeviceKind::DeckLink) {
        output.decklink_ =
            orv_dl_output_open(index, mode.code, int32_t(flags), int32_t(channels),
                               playout::on_frame_completed, counters.get(), message, kErrorBytes);
        if (!output.decklink_) {
            // With no API version to be had, the failure is reported as a missing driver instead
            // of as a card error.
            if (!decklink_api_version())
                return lum::fail(SdiError::driver_missing());
            return lum::fail(SdiError::decklink(c_text(message)));
        }
        // A negative result from the library becomes 0 row bytes.
        output.row_bytes_ = std::max(orv_dl_output_row_bytes(output.decklink_), 0);
    } else {
        output.aja_ = orv_aja_output_open(index, aja_format, flags, channels, playout::on_frame_completed,
                                          counters.get(), message, kErrorBytes);
        if (!output.aja_)
            return lum::fail(SdiError::aja(fmt::format("{}: {}", device.name, c_text(message))));
        output.row_bytes_ = std::max(orv_aja_output_row_bytes(output.aja_), 0);
    }
    output.counters_ = std::move(counters);
    output.library_share_ = std::move(library_share);
    return output;
}

// Goes through move assignment, which closes the target first, so it relies on both handles
// starting out null.
SdiOutput::SdiOutput(SdiOutput&& other) noexcept
{
    *this = std::move(other);
}

SdiOutput& SdiOutput::operator=(SdiOutput&& other) noexcept
{
    if (this != &other) {
        // Whatever this object still has open must be closed before its handles are overwritten,
        // or the card would stay open with nothing left to close it.
        close();
        kind_ = other.kind_;
        mode_ = std::move(other.mode_);
        device_name_ = std::move(other.device_name_);
        counters_ = std::move(other.counters_);
        library_share_ = std::move(other.library_share_);
        // Nulling the source's handles leaves one owner, so the moved-from object's destructor
        // closes nothing.
        decklink_ = std::exchange(other.decklink_, nullptr);
        aja_ = std::exchange(other.aja_, nullptr);
        row_bytes_ = other.row_bytes_;
        channels_ = other.channels_;
    }
    return *this;
}

SdiOutput::~SdiOutput()
{
    close();
}

// Each handle is nulled as it is closed, so a repeated call, such as the destructor's after an
// explicit close, does nothing.
void SdiOutput::close()
{
    if (decklink_)
        orv_dl_output_close(std::exchange(decklink_, nullptr));
    if (aja_)
        orv_aja_output_close(std::exchange(aja_, nullptr));
    // After close no report runs any more: the library's share can go.
    library_share_.reset();
    counters_.reset();
}

SdiError SdiOutput::failure(std::string text) const
{
    return kind_ == DeviceKind::DeckLink ? SdiError::decklink(std::move(text))
                                         : SdiError::aja(std::move(text));
}

// `frame.picture` must not be null. `index` reaches only DeckLink; AJA gets just the token, which
// comes back in the completion report.
lum::Result<void, SdiError> SdiOutput::push_picture(const PreparedFrame& frame, uint64_t index,
                                                    uint64_t token)
{
    const media::v210::V210Frame& picture = *frame.picture;
    // The libraries receive a bare pointer and a stride, with no picture size, so a mismatch has
    // to be caught here.
    if (picture.width != mode_.width || picture.height != mode_.height)
        return lum::fail(failure(fmt::format("picture is {}x{} but the mode is {}x{}", picture.width,
                                             picture.height, mode_.width, mode_.height)));
    std::array<AncItem, kMaxAncItems> items;
    const size_t count = anc_items(frame.anc, items);
    const std::optional<TimecodeArg> timecode = timecode_arg(frame.timecode);
    const TimecodeArg* tc = timecode ? &*timecode : nullptr;
    const auto stride = int32_t(picture.row_bytes);
    const AncItem* item_data = count == 0 ? nullptr : items.data();
    if (kind_ == DeviceKind::DeckLink) {
        const int32_t e = orv_dl_output_schedule(decklink_, picture.bytes.data(), stride, index, token,
                                                 item_data, uint32_t(count), tc);
        if (e != 0)
            return lum::fail(failure(fmt::format("ScheduleVideoFrame failed ({})", e)));
        return {};
    }
    const int32_t e =
        orv_aja_output_stage(aja_, picture.bytes.data(), stride, token, item_data, uint32_t(count), tc);
    if (e != 0)
        return lum::fail(failure(fmt::format("{}: frame transfer failed ({})", device_name_, e)));
    return {};
}

lum::Result<int64_t, SdiError> SdiOutput::push_audio(std::span<const int32_t> samples, uint64_t first_sample)
{
    // The count is per channel: 3200 interleaved samples on 2 channels are 1600 frames, and an
    // incomplete last group is not counted. The lower bound of 1 avoids dividing by zero when
    // there are no channels.
    const auto frames = uint32_t(samples.size() / std::max<size_t>(channels_, 1));
    if (kind_ == DeviceKind::DeckLink) {
        // DeckLink audio is placed by its sample position; the AJA call below takes none, so there
        // the order of calls decides.
        const int64_t taken =
            orv_dl_output_schedule_audio(decklink_, samples.data(), frames, int64_t(first_sample));
        if (taken < 0)
            return lum::fail(failure("ScheduleAudioSamples failed"));
        return taken;
    }
    // The audio travels with the picture staged just before it.
    const int64_t taken = orv_aja_output_audio(aja_, samples.data(), frames);
    if (taken < 0)
        return lum::fail(failure(fmt::format("{}: audio transfer failed ({})", device_name_, taken)));
    return taken;
}

// `start_frame` matters to DeckLink only.
lum::Result<void, SdiError> SdiOutput::start(uint64_t start_frame)
{
    if (kind_ == DeviceKind::DeckLink) {
        if (const int32_t e = orv_dl_output_start(decklink_, start_frame); e != 0)
            return lum::fail(failure(fmt::format("StartScheduledPlayback failed ({})", e)));
        return {};
    }
    if (const int32_t e = orv_aja_output_start(aja_); e != 0)
        return lum::fail(failure(fmt::format("{}: AutoCirculateStart failed ({})", device_name_, e)));
    return {};
}

// None when the library reports an error, so a caller can tell that from position 0.
std::optional<double> SdiOutput::stream_time()
{
    double position = 0;
    const int32_t e = kind_ == DeviceKind::DeckLink ? orv_dl_output_stream_time(decklink_, &position)
                                                    : orv_aja_output_stream_time(aja_, &position);
    if (e != 0)
        return std::nullopt;
    return position;
}

// Stops playback but keeps the handle; `close` releases it.
void SdiOutput::stop()
{
    if (kind_ == DeviceKind::DeckLink)
        orv_dl_output_stop(decklink_);
    else
        orv_aja_output_stop(aja_);
}

// Preroll bracketing exists for DeckLink only. On AJA this and `end_preroll` do nothing, so
// callers can use the same sequence for both kinds.
void SdiOutput::begin_preroll()
{
    if (kind_ == DeviceKind::DeckLink)
        orv_dl_output_begin_preroll(decklink_);
}

void SdiOutput::end_preroll()
{
    if (kind_ == DeviceKind::DeckLink)
        orv_dl_output_end_preroll(decklink_);
}

} // namespace orv::sdi
