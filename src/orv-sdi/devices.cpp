/*
 * Asks the DeckLink and AJA driver wrappers for cards and modes and turns their raw C records into
 * the engine's device and mode values. Each query hands the library a zeroed buffer, limits the
 * returned count to that buffer's size and copies texts out through `c_text`. DeckLink records are
 * converted in one step. AJA records first become `DeviceRecord` or `FormatRecord`, which
 * `to_device` and `format_mode` then translate. A device's `index` from `list_devices` is what
 * `list_modes` passes back to the library, so it holds only while the card order stays the same,
 * whereas `find_device` matches on `id`.
 */
#include "orv-sdi/devices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "orv_aja/orv_aja.h"
#include "orv_decklink/orv_decklink.h"

namespace orv::sdi {

namespace {

/// Capacities of the list calls.
constexpr int32_t kMaxDeckLinkDevices = 32;
constexpr int32_t kMaxDeckLinkModes = 128;
constexpr uint32_t kMaxDeckLinkAudioChannels = 64;
constexpr int32_t kApiVersionBytes = 64;
constexpr int32_t kSdkVersionBytes = 128;
/// The largest AJA format id that fits the "a" + three hexadecimal digits code.
constexpr int32_t kMaxAjaCodedFormat = 0xFFF;

// Taking the array by reference keeps its size N, so a field filled to its last byte without a NUL
// is still read within bounds.
template <size_t N>
std::string field_text(const char (&field)[N])
{
    return c_text(std::span<const char>(field, N));
}

// Run-time counterpart of `fourcc`. Each char goes through uint8_t first, because a signed char of
// 0x80 or more would otherwise sign-extend and overwrite the higher bytes.
uint32_t code_of(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint32_t(uint8_t(d));
}

/// The two digits DeckLink codes use for a rate in thousandths of a frame per second.
std::optional<std::pair<char, char>> rate_digits(int64_t thousandths)
{
    // The digits are cut, not rounded: 23976 gives "23" and 59940 gives "59", which keeps them
    // apart from 24000 and 60000. Matching is exact, so callers must pass a rate already rounded
    // to whole thousandths.
    switch (thousandths) {
    case 23976: return std::pair{'2', '3'};
    case 24000: return std::pair{'2', '4'};
    case 25000: return std::pair{'2', '5'};
    case 29970: return std::pair{'2', '9'};
    case 30000: return std::pair{'3', '0'};
    case 47952: return std::pair{'4', '7'};
    case 48000: return std::pair{'4', '8'};
    case 50000: return std::pair{'5', '0'};
    case 59940: return std::pair{'5', '9'};
    case 60000: return std::pair{'6', '0'};
    default: return std::nullopt;
    }
}

// Joins a two-letter family and the rate digits, so 'H', 'p' and 50000 give "Hp50". A rate missing
// from the table gives no code.
std::optional<uint32_t> prefixed(char a, char b, int64_t thousandths)
{
    const auto digits = rate_digits(thousandths);
    if (!digits)
        return std::nullopt;
    return code_of(a, b, digits->first, digits->second);
}

Scan scan_of(uint32_t field_dominance)
{
    switch (field_dominance) {
    case ORV_DL_FIELD_UPPER_FIRST: return Scan::UpperFieldFirst;
    case ORV_DL_FIELD_PSF: return Scan::Psf;
    case ORV_DL_FIELD_LOWER_FIRST: return Scan::LowerFieldFirst;
    // Any dominance value not listed above also ends up as progressive.
    default: return Scan::Progressive;
    }
}

/// A rate with two decimals, trailing zeros and then a trailing point removed.
std::string short_rate(double rate)
{
    std::string text = fmt::format("{:.2f}", rate);
    // Two decimals are always printed, so the loop stops at the point at the latest and never eats
    // zeros of the whole part: "50.00" becomes "50." and then "50", while "59.94" stays as it is.
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string aja_mode_name(uint32_t width, uint32_t height, Scan scan, double rate)
{
    std::string base;
    if (width == 720 && height == 486)
        base = "525";
    else if (width == 720 && height == 576)
        base = "625";
    else if (width == 2048 && height == 1080)
        base = "2K";
    else if (width == 4096 && height == 2160)
        base = "4K";
    else
        base = std::to_string(height);
    const char* letters = scan == Scan::Progressive ? "p" : scan == Scan::Psf ? "PsF" : "i";
    const bool dci = (width == 2048 && height == 1080) || (width == 4096 && height == 2160);
    return base + letters + short_rate(is_interlaced(scan) ? rate * 2 : rate) + (dci ? " DCI" : "");
}

SdiMode decklink_mode(const DlModeInfo& info)
{
    SdiMode mode;
    mode.name = field_text(info.name);
    mode.frame_duration = info.frame_duration;
    mode.time_scale = info.time_scale;
    mode.code = info.code;
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    mode.width = uint32_t(std::max(info.width, 0));
    mode.height = uint32_t(std::max(info.height, 0));
    mode.v210 = info.v210_supported != 0;
    mode.yuv8 = info.yuv8_supported != 0;
    mode.scan = scan_of(info.field_dominance);
    return mode;
}

SdiDevice decklink_device(const DlDeviceInfo& info, uint64_t index)
{
    SdiDevice device;
    device.name = field_text(info.display_name);
    device.model = field_text(info.model_name);
    device.index = index;
    // The list position serves twice: as the index for later library calls and as the last resort
    // for the id.
    device.id = decklink::device_id(info.persistent_id, info.topological_id, index);
    device.max_audio_channels =
        uint32_t(std::clamp<int64_t>(info.max_audio_channels, 0, kMaxDeckLinkAudioChannels));
    device.kind = DeviceKind::DeckLink;
    device.supports_playback = info.supports_playback != 0;
    device.supports_capture = info.supports_capture != 0;
    device.vanc_needs_10bit_yuv = info.vanc_requires_10bit_yuv != 0;
    device.input_format_detection = info.supports_input_format_detection != 0;
    // Only bit 0 of each connection mask, the SDI connector, is looked at; a card with other
    // connectors alone reports no SDI.
    device.has_sdi_output = (info.output_connections & 1) != 0;
    device.has_sdi_input = (info.input_connections & 1) != 0;
    return device;
}

// Copies the card's record into owned strings and real bools, so the result does not depend on the
// caller's reused `info` buffer.
aja::DeviceRecord aja_record(const AjaDeviceInfo& info)
{
    aja::DeviceRecord record;
    record.serial_text = field_text(info.serial_text);
    record.display_name = field_text(info.display_name);
    record.model_name = field_text(info.model_name);
    record.device_id_name = field_text(info.device_id_name);
    record.driver_version = field_text(info.driver_version);
    record.serial_number = info.serial_number;
    record.index = info.index;
    record.device_id = info.device_id;
    record.audio_systems = info.audio_systems;
    record.max_audio_channels = info.max_audio_channels;
    record.video_outputs = info.video_outputs;
    record.video_inputs = info.video_inputs;
    record.hdmi_outputs = info.hdmi_outputs;
    record.frame_stores = info.frame_stores;
    record.video_formats = info.video_format_count;
    record.custom_anc_inserter = info.has_custom_anc_inserter != 0;
    record.capability_46 = info.bool_capability_46 != 0;
    record.yuv10_frame_buffers = info.has_yuv10_frame_buffers != 0;
    record.capability_109 = info.bool_capability_109 != 0;
    return record;
}

} // namespace

std::string c_text(std::span<const char> bytes)
{
    // An empty span may carry a null data pointer, which must not reach memchr.
    if (bytes.empty())
        return {};
    const void* nul = std::memchr(bytes.data(), 0, bytes.size());
    const size_t length = nul ? size_t(static_cast<const char*>(nul) - bytes.data()) : bytes.size();
    const std::string_view raw(bytes.data(), length);
    if (lum::is_valid_utf8(raw))
        return std::string(raw);
    // Reached only for invalid UTF-8: the text is decoded one code point at a time and encoded
    // again. The loop has no step of its own and relies on `next_code_point` moving `pos` forward.
    std::string text;
    for (size_t pos = 0; pos < raw.size();)
        lum::append_utf8(text, lum::next_code_point(raw, pos));
    return text;
}

std::string fourcc_text(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = uint8_t(code >> shift);
        text += byte >= 0x20 && byte <= 0x7E ? char(byte) : '?';
    }
    return text;
}

std::string source_label(int32_t height, int32_t num, int32_t den, bool interlaced)
{
    // A denominator of zero or less counts as 1, which avoids a division by zero.
    double rate = double(num) / double(std::max(den, 1));
    if (interlaced)
        rate *= 2;
    // Rates within 0.005 of a whole number lose their decimals. An interlaced 30000/1001 doubles
    // to 59.94006, which is 0.06 away from 60, and prints as "59.94"; 50/1 prints as "50".
    const double whole = std::round(rate);
    const std::string rate_text =
        std::abs(rate - whole) < 0.005 ? fmt::format("{}", int64_t(whole)) : fmt::format("{:.2f}", rate);
    return fmt::format("{}{}{}", height, interlaced ? "i" : "p", rate_text);
}

std::optional<uint32_t> decklink_mode_code(uint32_t width, uint32_t height, int64_t duration,
                                           int64_t time_scale, Scan scan)
{
    if (duration <= 0 || time_scale <= 0)
        return std::nullopt;
    // Frame rate in thousandths, rounded to nearest by adding half the divisor. 60000/1001 gives
    // 59940. A duration of 33367 at a time scale of 1000000 is 29969.73, which plain division
    // would cut to 29969 and so miss the table.
    const int64_t r = (time_scale * 1000 + duration / 2) / duration;
    const auto size = [&](uint32_t w, uint32_t h) { return width == w && height == h; };
    // Each size block returns by itself, so a known size with the wrong scan or rate gives no code
    // rather than falling through to a later rule. Both SD sizes accept a single field order and
    // rate.
    if (size(720, 486))
        return scan == Scan::LowerFieldFirst && r == 29970 ? std::optional(fourcc("ntsc")) : std::nullopt;
    if (size(720, 576))
        return scan == Scan::UpperFieldFirst && r == 25000 ? std::optional(fourcc("pal ")) : std::nullopt;
    if (size(1280, 720))
        return scan == Scan::Progressive ? prefixed('h', 'p', r) : std::nullopt;
    if (size(1920, 1080)) {
        // Interlaced codes carry the field rate, hence the doubling: 29970 becomes 59940 and gives
        // "Hi59". The limits are half the lowest and highest rates in the table; rates between
        // them can still have no code.
        if (scan == Scan::UpperFieldFirst)
            return r >= 11988 && r <= 30000 ? prefixed('H', 'i', 2 * r) : std::nullopt;
        if (scan != Scan::Progressive)
            return std::nullopt;
        // These two rates have codes of their own and must be caught before `prefixed`, which
        // would build "Hp23" and "Hp24".
        if (r == 23976)
            return fourcc("23ps");
        if (r == 24000)
            return fourcc("24ps");
        return prefixed('H', 'p', r);
    }
    if (scan != Scan::Progressive)
        return std::nullopt;
    if (size(2048, 1080))
        return prefixed('2', 'd', r);
    if (size(3840, 2160))
        return prefixed('4', 'k', r);
    if (size(4096, 2160))
        return prefixed('4', 'd', r);
    return std::nullopt;
}

// A negative id counts as absent, while 0 is valid. A non-negative int64_t never has bit 63 set,
// which keeps these ids apart from those marked with `kAjaIdBit`. The index fallback identifies a
// list position rather than a particular card.
uint64_t decklink::device_id(int64_t persistent_id, int64_t topological_id, uint64_t index)
{
    if (persistent_id >= 0)
        return uint64_t(persistent_id);
    if (topological_id >= 0)
        return uint64_t(topological_id);
    return index;
}

std::vector<SdiDevice> list_devices()
{
    std::vector<DlDeviceInfo> infos(kMaxDeckLinkDevices);
    std::memset(static_cast<void*>(infos.data()), 0, infos.size() * sizeof(DlDeviceInfo));
    // The clamp turns a negative result into an empty list and keeps the loop inside the buffer.
    const int32_t n = std::clamp(orv_dl_enumerate(infos.data(), kMaxDeckLinkDevices), 0, kMaxDeckLinkDevices);
    std::vector<SdiDevice> devices;
    for (int32_t i = 0; i < n; ++i)
        devices.push_back(decklink_device(infos[size_t(i)], uint64_t(i)));
    for (const aja::DeviceRecord& record : aja::list_devices())
        devices.push_back(aja::to_device(record));
    return devices;
}

std::optional<SdiDevice> find_device(uint64_t id)
{
    for (SdiDevice& device : list_devices()) {
        // Moving out is fine because the list is a temporary that is discarded on return. Every
        // lookup enumerates all cards again.
        if (device.id == id)
            return std::move(device);
    }
    return std::nullopt;
}

std::vector<SdiMode> list_modes(const SdiDevice& device, bool output)
{
    std::vector<SdiMode> modes;
    if (device.kind == DeviceKind::Aja) {
        // AJA cards are offered for output only, in line with `supports_capture` being false in
        // `to_device`.
        if (!output)
            return modes;
        // `SdiDevice` does not carry the 10-bit frame buffer flag, so the cards are enumerated
        // again to find the record. The index goes through the same casts as in `to_device`, so
        // that the two compare equal.
        for (const aja::DeviceRecord& record : aja::list_devices()) {
            if (uint64_t(uint32_t(record.index)) != device.index)
                continue;
            // `format_mode` declares every mode v210, so a card without 10-bit YUV frame buffers
            // gets no modes at all.
            if (!record.yuv10_frame_buffers)
                return modes;
            for (const aja::FormatRecord& format : aja::list_formats(record.index)) {
                if (auto mode = aja::format_mode(format))
                    modes.push_back(std::move(*mode));
            }
            return modes;
        }
        return modes;
    }
    std::vector<DlModeInfo> infos(kMaxDeckLinkModes);
    std::memset(static_cast<void*>(infos.data()), 0, infos.size() * sizeof(DlModeInfo));
    const int32_t n = std::clamp(
        orv_dl_modes(int32_t(uint32_t(device.index)), output ? 1 : 0, infos.data(), kMaxDeckLinkModes), 0,
        kMaxDeckLinkModes);
    for (int32_t i = 0; i < n; ++i) {
        const DlModeInfo& info = infos[size_t(i)];
        // The rate is time_scale / frame_duration, so entries where either is not positive are
        // dropped.
        if (info.frame_duration > 0 && info.time_scale > 0)
            modes.push_back(decklink_mode(info));
    }
    return modes;
}

std::optional<std::string> decklink_api_version()
{
    char buffer[kApiVersionBytes] = {};
    // A return of 0 means no version was obtained; the buffer is then ignored.
    if (orv_dl_api_version(buffer, kApiVersionBytes) == 0)
        return std::nullopt;
    return field_text(buffer);
}

namespace aja {

std::optional<DeviceRecord> next_device(DeviceCursor& cursor)
{
    while (cursor.next < cursor.count) {
        AjaDeviceInfo info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        // The cursor moves on before the card is asked, so a card that does not answer is skipped
        // and not asked again. `info` is cleared on each round, so nothing from a failed query
        // leaks into the next record.
        const int32_t index = cursor.next++;
        if (orv_aja_device_info(index, &info) == 0)
            return aja_record(info);
    }
    return std::nullopt;
}

std::vector<DeviceRecord> list_devices()
{
    DeviceCursor cursor{0, orv_aja_device_count()};
    std::vector<DeviceRecord> records;
    while (auto record = next_device(cursor))
        records.push_back(std::move(*record));
    return records;
}

std::vector<FormatRecord> list_formats(int32_t index)
{
    // The first call, without a buffer, only obtains the count; the second fills the list. The two
    // answers may differ, so the second is clamped to the allocated size.
    const int32_t count = orv_aja_formats(index, nullptr, 0);
    if (count <= 0)
        return {};
    std::vector<AjaFormatInfo> infos(static_cast<size_t>(count));
    std::memset(static_cast<void*>(infos.data()), 0, infos.size() * sizeof(AjaFormatInfo));
    const int32_t filled = std::clamp(orv_aja_formats(index, infos.data(), count), 0, count);
    std::vector<FormatRecord> formats;
    for (int32_t i = 0; i < filled; ++i) {
        const AjaFormatInfo& info = infos[size_t(i)];
        formats.push_back(FormatRecord{
            .name = field_text(info.name),
            .format_id = info.format_id,
            .width = info.width,
            .height = info.height,
            .rate_num = info.rate_numerator,
            .rate_den = info.rate_denominator,
            .progressive_picture = info.progressive_picture != 0,
            .progressive_transport = info.progressive_transport != 0,
            .psf = info.psf != 0,
        });
    }
    return formats;
}

std::optional<SdiMode> format_mode(const FormatRecord& format)
{
    // Rejecting zero here protects the later divisions by `frame_duration`.
    if (format.rate_num == 0 || format.rate_den == 0)
        return std::nullopt;
    SdiMode mode;
    mode.width = uint32_t(std::max(format.width, 0));
    mode.height = uint32_t(std::max(format.height, 0));
    // PsF is tested first, so a format flagged both PsF and progressive counts as PsF. Interlaced
    // formats of 486 lines are lower field first, which `decklink_mode_code` requires for "ntsc";
    // all others are upper field first.
    mode.scan = format.psf                   ? Scan::Psf
                : format.progressive_picture ? Scan::Progressive
                : mode.height == 486         ? Scan::LowerFieldFirst
                                             : Scan::UpperFieldFirst;
    // Whole rates are scaled by 1000, so 25/1 becomes 25000/1000. Fractional ones such as
    // 30000/1001 are kept as they are.
    if (format.rate_den == 1) {
        mode.frame_duration = 1000;
        mode.time_scale = int64_t(format.rate_num) * 1000;
    } else {
        mode.frame_duration = format.rate_den;
        mode.time_scale = format.rate_num;
    }
    if (auto code =
            decklink_mode_code(mode.width, mode.height, mode.frame_duration, mode.time_scale, mode.scan)) {
        mode.code = *code;
    } else {
        // Without a DeckLink code, as for 1080 PsF, the code is built from the format id: 26 is
        // 01a in hexadecimal and gives "a01a". The range check guarantees exactly three digits,
        // with no minus sign, so the three characters read below hold the whole id.
        if (format.format_id < 0 || format.format_id > kMaxAjaCodedFormat)
            return std::nullopt;
        const std::string hex = fmt::format("{:03x}", format.format_id);
        mode.code = code_of('a', hex[0], hex[1], hex[2]);
    }
    mode.name = aja_mode_name(mode.width, mode.height, mode.scan,
                              double(mode.time_scale) / double(mode.frame_duration));
    mode.v210 = true;
    mode.yuv8 = false;
    return mode;
}

SdiDevice to_device(const DeviceRecord& record)
{
    SdiDevice device;
    device.name = record.device_id_name.empty() ? record.display_name : record.device_id_name;
    device.model = record.model_name;
    device.index = uint64_t(uint32_t(record.index));
    // A serial number of 0 counts as missing and the index takes its place, so `index` must be set
    // first. Card 1 without a serial number gets 0x8000000000000001.
    device.id = (record.serial_number != 0 ? record.serial_number : device.index) | kAjaIdBit;
    device.max_audio_channels = record.max_audio_channels;
    device.kind = DeviceKind::Aja;
    // HDMI outputs count towards playback but not towards `has_sdi_output`, so an HDMI-only card
    // supports playback and still reports no SDI output.
    device.supports_playback = record.video_outputs + record.hdmi_outputs > 0;
    device.supports_capture = false;
    device.vanc_needs_10bit_yuv = true;
    device.input_format_detection = false;
    device.has_sdi_output = record.video_outputs > 0;
    device.has_sdi_input = record.video_inputs > 0;
    return device;
}

std::string sdk_version()
{
    // Starting from zeros, the text is simply empty if the library writes nothing.
    char buffer[kSdkVersionBytes] = {};
    orv_aja_sdk_version(buffer, kSdkVersionBytes);
    return c_text(buffer);
}

} // namespace aja

} // namespace orv::sdi
