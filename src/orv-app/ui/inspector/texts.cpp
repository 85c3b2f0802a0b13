/*
 * Turns session and caption values into the strings and numbers that the inspector's tabs draw,
 * without touching the user interface. Results depend on the arguments alone, with no shared state
 * and no required order of calls. The duration functions form a chain: frames become seconds,
 * seconds become milliseconds, and duration_text does the formatting. Offsets and ranges share
 * nominal_rate, so both treat an unknown rate code alike. A range from shifted_range is what
 * range_note judges. Absent or unusable input mostly yields an empty optional, a zero duration or
 * a fallback word.
 */
#include "orv-app/ui/inspector/texts.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "fmt/format.h"
#include "lum-base/checked.h"
#include "lum-core/frame_rate.h"
#include "orv-app/session/session.h"
#include "orv-captions/xds_language.h"

namespace orv::app::inspector {
namespace {

// Must stay above 0, because offset_timecode divides by the nominal rate.
constexpr uint32_t kFallbackNominal = 30;

/// a − b, held to the 64-bit range.
int64_t minus(int64_t a, int64_t b)
{
    // The 128-bit difference of two 64-bit values cannot overflow, so the range checks below see
    // the true result. For example, the lowest int64_t minus 1 comes back as the lowest int64_t
    // instead of wrapping.
    const lum::int128 difference = lum::int128(a) - b;
    if (difference > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (difference < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(difference);
}

} // namespace

std::string duration_text(uint64_t milliseconds)
{
    // 3,723,004 ms splits into 3723 s and 4 ms, which gives "01:02:03.004". Hours are not reduced
    // modulo 24, unlike in offset_timecode.
    const uint64_t ms = milliseconds % 1000, total_seconds = milliseconds / 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", total_seconds / 3600, total_seconds / 60 % 60,
                       total_seconds % 60, ms);
}

std::string duration_of_seconds(double seconds)
{
    // Written as a negated comparison so that NaN also ends up as zero; `seconds <= 0` would let
    // it through to llround.
    if (!(seconds > 0))
        return duration_text(0);
    return duration_text(uint64_t(std::llround(seconds * 1000)));
}

std::string duration_of_frames(int64_t frames, media::Rational rate)
{
    // Also replaces a zero or negative denominator.
    const int64_t den = rate.den < 2 ? 1 : rate.den;
    if (frames <= 0 || rate.num <= 0)
        return duration_text(0);
    // Dividing by the rate means multiplying by its denominator: 30 frames at 30000/1001 are 30 ×
    // 1001 / 30000 = 1.001 s. The product is formed in double, so a large frame count cannot
    // overflow an integer.
    return duration_of_seconds(double(frames) * double(den) / double(rate.num));
}

std::string container_debug(const lum::ContainerKind& kind)
{
    // Doubled braces are how fmt writes a literal brace. Kinds whose payload is shown use get_if;
    // the others need just the type test.
    if (const auto* mp4 = kind.get_if<lum::ContainerKind::Mp4>())
        return fmt::format("Mp4 {{ major_brand: \"{}\" }}", mp4->major_brand);
    if (const auto* ts = kind.get_if<lum::ContainerKind::MpegTs>())
        return fmt::format("MpegTs {{ packet_size: {} }}", ts->packet_size);
    if (kind.is<lum::ContainerKind::Quicktime>())
        return "Quicktime";
    if (kind.is<lum::ContainerKind::Mxf>())
        return "Mxf";
    if (kind.is<lum::ContainerKind::MpegPs>())
        return "MpegPs";
    if (kind.is<lum::ContainerKind::Hls>())
        return "Hls";
    return "Unknown";
}

uint32_t nominal_rate(uint8_t rate_code)
{
    const auto rate = lum::FrameRate::from_code(rate_code);
    return rate ? rate->nominal_fps() : kFallbackNominal;
}

std::string offset_timecode(int64_t frames, uint8_t rate_code, bool drop)
{
    // An unknown code leaves `rate` empty. Drop-frame counting is then off, and nominal_rate
    // supplies the fallback, so the text is still a plain timecode.
    const auto rate = lum::FrameRate::from_code(rate_code);
    const bool drop_frame = drop && rate && rate->supports_drop_frame();
    const uint64_t nominal = nominal_rate(rate_code);
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, which
    // has no positive counterpart. The sign is put back as text at the end.
    uint64_t count = frames < 0 ? uint64_t(0) - uint64_t(frames) : uint64_t(frames);
    if (drop_frame) {
        // SMPTE 12M: put back the labels skipped in every minute but each
        // tenth, so that the count splits into labelled fields.
        const uint64_t skipped = rate->drop_frame_labels();
        // Real frames in ten minutes, nine of which skip labels. With nominal 30 and 2 skipped
        // labels this is 18000 − 18 = 17982, and a skipping minute holds 1798.
        const uint64_t per_ten = nominal * 600 - skipped * 9;
        const uint64_t per_minute = nominal * 60 - skipped;
        const uint64_t tens = count / per_ten, rest = count % per_ten;
        count += skipped * 9 * tens;
        // The first minute of each ten skips nothing, hence the subtraction of `skipped` before
        // dividing. With 2 labels skipped at nominal 30, frame 1799 adds 0 and reads 00:00:59;29,
        // while frame 1800 adds 2 and reads 00:01:00;02. The test keeps the unsigned subtraction
        // from wrapping.
        if (rest >= skipped)
            count += skipped * ((rest - skipped) / per_minute);
    }
    const uint64_t ff = count % nominal, total_seconds = count / nominal;
    return fmt::format("{}{:02}:{:02}:{:02}{}{:02}", frames < 0 ? "-" : "", total_seconds / 3600 % 24,
                       total_seconds / 60 % 60, total_seconds % 60, drop_frame ? ';' : ':', ff);
}

std::optional<ShiftedRange> shifted_range(const captions::sidecar::SidecarCaptions& file,
                                          std::optional<int64_t> offset, double fps, uint8_t media_rate_code)
{
    const int64_t shift = offset.value_or(0);
    if (const auto* cc = std::get_if<captions::sidecar::CcDataContent>(&file.content)) {
        const auto first = cc->track.first_captioned_frame();
        const auto last = cc->track.last_frame();
        if (!first || !last)
            return std::nullopt;
        // Both ends go through the same conversion with the same shift, and `fps` plays no part
        // for cc_data.
        const int64_t media_nominal = nominal_rate(media_rate_code);
        const int64_t file_nominal = cc->frame_rate.nominal_fps();
        return ShiftedRange{session::frame_ceil(int64_t(*first), media_nominal, file_nominal, shift),
                            session::frame_ceil(int64_t(*last), media_nominal, file_nominal, shift)};
    }
    if (!file.start || !file.end)
        return std::nullopt;
    // The offset is subtracted, so a positive one moves cues earlier. With fps 25 and offset 10, a
    // file from 1 s to 2 s covers frames 15 to 39.
    const int64_t first = minus(lum::saturating_round<int64_t>(*file.start * fps), shift);
    // The end time is exclusive, so the last covered frame is one before it. The subtractions
    // saturate, so extreme times or offsets cannot wrap round.
    const int64_t last = minus(minus(lum::saturating_round<int64_t>(*file.end * fps), shift), 1);
    // A file whose start and end round to the same frame would otherwise end before it starts; it
    // counts as one frame.
    return ShiftedRange{first, std::max(last, first)};
}

std::optional<std::string_view> range_note(const ShiftedRange& range, std::optional<uint64_t> media_last)
{
    // Tested before the "Starts before" case, which would also match a range lying wholly before
    // frame 0.
    if (range.last < 0)
        return "All before the media's first frame";
    // The sign test comes first because a negative `first` cast to unsigned would look like a huge
    // frame number. Without a known last frame this check is skipped.
    if (media_last && range.first > 0 && uint64_t(range.first) > *media_last)
        return "All after the media's last frame";
    if (range.first < 0)
        return "Starts before the media's first frame";
    return std::nullopt;
}

std::string cc_data_line(const lum::CcTriplet& triplet)
{
    // cc_type, the two low bits of the first byte (CEA-708 4.4).
    static constexpr std::string_view kKinds[] = {"608 F1", "608 F2", "DTVCC", "DTVCC start"};
    const uint8_t kind = triplet[0] & 0x03;
    std::string text;
    // Kinds 0 and 1 are the two 608 fields; for DTVCC bytes the text column stays empty.
    if (kind < 2) {
        // The mask ignores the parity bit: 0x94 & 0x70 is 0x10, so "94 2C" is a control pair and
        // its second byte is not shown as a letter.
        if ((triplet[1] & 0x70) == 0x10) {
            text = "(control)";
        } else {
            for (uint8_t byte : {triplet[1], triplet[2]}) {
                // Bit 7 is parity in 608 bytes, so 0xC8 becomes 0x48, "H". Codes outside printable
                // ASCII, such as the padding 0x80, add nothing.
                const uint8_t c = byte & 0x7F;
                if (c >= 0x20 && c <= 0x7E)
                    text.push_back(char(c));
            }
        }
    }
    // The kind is padded to 11 characters, the length of "DTVCC start", so the text column lines
    // up between rows.
    return fmt::format("{:02X} {:02X} {:02X}  {:<11} {}", triplet[0], triplet[1], triplet[2], kKinds[kind],
                       text);
}

std::string_view xds_packet_name(uint8_t start_code, uint8_t type)
{
    // CEA-608 Annex G: class start codes and packet types.
    switch (start_code) {
    case 0x01:
        switch (type) {
        case 0x01: return "Program ID (start time)";
        case 0x02: return "Length / time in show";
        case 0x03: return "Program name";
        case 0x04: return "Program type";
        case 0x05: return "Content advisory (V-chip)";
        case 0x06: return "Audio services";
        case 0x07: return "Caption services";
        case 0x08: return "CGMS-A";
        case 0x09: return "Aspect ratio";
        default: return type >= 0x10 && type <= 0x17 ? "Program description" : "Other";
        }
    // The type is not looked at for this class.
    case 0x03: return "Future program";
    case 0x05:
        switch (type) {
        case 0x01: return "Network name";
        case 0x02: return "Call letters";
        case 0x03: return "Tape delay";
        case 0x04: return "Transmission signal ID";
        default: return "Other";
        }
    case 0x07:
        if (type == 0x01)
            return "Time of day";
        return type == 0x04 ? "Local time zone" : "Other";
    case 0x09: return "Public service";
    case 0x0D: return "Private data";
    default: return "Other";
    }
}

std::string xds_packet_line(const captions::xds::XdsPacket& packet)
{
    std::string bytes;
    for (uint8_t byte : packet.data.view()) {
        if (!bytes.empty())
            bytes.push_back(' ');
        bytes += fmt::format("{:02X}", byte);
    }
    return fmt::format("{:02X}/{:02X} {}: {}", packet.start_code, packet.kind,
                       xds_packet_name(packet.start_code, packet.kind), bytes);
}

std::string_view subtitle_purpose_name(uint8_t purpose)
{
    // ETSI EN 303 560, subtitle_purpose.
    switch (purpose) {
    case 0: return "same-language dialogue";
    case 1: return "other-language dialogue";
    case 2: return "all dialogue";
    case 16: return "hard of hearing";
    case 17: return "other-language dialogue, hard of hearing";
    case 18: return "all dialogue, hard of hearing";
    case 48: return "audio description";
    case 49: return "content commentary";
    default: return "reserved";
    }
}

std::string profile_names(std::span<const uint8_t> profiles)
{
    std::string text;
    for (uint8_t profile : profiles) {
        // One entry is written for each input value, so repeated or unknown profiles stay visible;
        // an empty list gives an empty string.
        if (!text.empty())
            text += ", ";
        switch (profile) {
        case 0: text += "EBU-TT-D or IMSC1 Text (default)"; break;
        case 1: text += "IMSC1 Text"; break;
        case 2: text += "EBU-TT-D"; break;
        default: text += "reserved"; break;
        }
    }
    return text;
}

std::string pid_text(uint16_t pid)
{
    return fmt::format("0x{:04x}", pid);
}

std::optional<std::string> xml_lang_warning(std::span<const captions::dvb_ttml::DvbTtmlStream> streams)
{
    std::string entries;
    for (const auto& stream : streams) {
        // An empty result means this stream has nothing to report. Otherwise it holds the
        // differing languages, shown in brackets after the PMT language.
        const auto others = captions::mismatched_languages(stream.language, stream.document_languages);
        if (!others)
            continue;
        if (!entries.empty())
            entries += ", ";
        entries += fmt::format("{} ({})", stream.language, *others);
    }
    if (entries.empty())
        return std::nullopt;
    return fmt::format("xml:lang in the documents disagrees with the PMT for {}. The PMT language is used.",
                       entries);
}

std::string rate_text(media::Rational rate)
{
    // The label comes from the matched code, but the fraction printed is the caller's own,
    // unreduced.
    if (const auto code = lum::FrameRate::from_code(media::frame_rate_code(rate.num, rate.den)))
        return fmt::format("{} ({}/{})", code->label(), rate.num, rate.den);
    return fmt::format("{}/{}", rate.num, rate.den);
}

std::string deinterlace_text(media::DeinterlaceMode current, std::optional<media::DeinterlaceMode> remembered,
                             bool whole_frame)
{
    std::string_view text;
    // The remembered mode wins over the current one. The default branch covers every mode other
    // than Off and On.
    switch (remembered.value_or(current)) {
    case media::DeinterlaceMode::Off: text = "Off (weave)"; break;
    case media::DeinterlaceMode::On: text = "On (every frame)"; break;
    default: text = "Auto (flagged frames)"; break;
    }
    return whole_frame ? std::string(text) : fmt::format("{} (off in field view)", text);
}

} // namespace orv::app::inspector
