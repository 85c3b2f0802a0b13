#include "orv-captions/scc.h"

#include <optional>

#include "lum-base/bytes.h"
#include "lum-base/text.h"
#include "lum-base/unicode_space.h"

namespace orv::captions::sidecar {

namespace {

using lum::Timecode;

constexpr std::string_view kHeaderPrefix = "Scenarist_SCC";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Frame counting at 29.97 with 30 labels to the timecode second: drop-frame
// counting skips labels 00 and 01 at the start of every minute but the tenth.
constexpr uint64_t kFramesPerSecond = 30;
constexpr uint64_t kDroppedPerMinute = 2;
constexpr uint64_t kFramesPerTenMinutes = 17982; // 10 × 1800 − 9 × 2
constexpr uint64_t kFramesPerDropMinute = 1798;  // 1800 − 2
constexpr uint64_t kFramesPerHour = 108000;      // labels, not frames
constexpr uint64_t kLabelsPerMinute = 1800;

/// cc_data byte 0 of a valid CEA-608 field-1 triplet.
constexpr uint8_t kField1Marker = 0xFC;

/// A line without byte-order marks at its start and blanks at either end.
std::string_view clean_line(std::string_view line)
{
    while (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    return lum::trim_unicode(line);
}

/// Moves `pos` to the first character at or after it that is (`blank`) or
/// is not (`!blank`) Unicode white space.
void skip_while(std::string_view text, size_t& pos, bool blank)
{
    while (pos < text.size()) {
        const size_t here = pos;
        if (lum::is_unicode_space(lum::next_code_point(text, pos)) != blank) {
            pos = here;
            return;
        }
    }
}

/// The next blank-separated token from `pos` on, or an empty view at the end.
std::string_view next_token(std::string_view text, size_t& pos)
{
    skip_while(text, pos, true);
    const size_t start = pos;
    skip_while(text, pos, false);
    return text.substr(start, pos - start);
}

std::optional<uint16_t> parse_word(std::string_view word)
{
    if (word.size() != 4)
        return std::nullopt;
    uint16_t value = 0;
    for (char c : word) {
        const auto digit = lum::hex_digit(c);
        if (!digit)
            return std::nullopt;
        value = uint16_t(value << 4 | *digit);
    }
    return value;
}

} // namespace

uint64_t scc_frame_index(const Timecode& timecode)
{
    const uint64_t minutes = uint64_t(timecode.hours) * 60 + timecode.minutes;
    uint64_t frame = (minutes * 60 + timecode.seconds) * kFramesPerSecond + timecode.frames;
    if (timecode.drop_frame)
        frame -= kDroppedPerMinute * (minutes - minutes / 10);
    return frame;
}

Timecode scc_timecode(uint64_t frame_index, bool drop_frame)
{
    uint64_t label = frame_index;
    if (drop_frame) {
        const uint64_t tens = frame_index / kFramesPerTenMinutes;
        const uint64_t rest = frame_index % kFramesPerTenMinutes;
        label += 9 * kDroppedPerMinute * tens;
        if (rest >= kDroppedPerMinute + 1)
            label += kDroppedPerMinute * ((rest - kDroppedPerMinute) / kFramesPerDropMinute);
    }
    Timecode tc;
    tc.drop_frame = drop_frame;
    tc.hours = uint8_t(label / kFramesPerHour % 24);
    tc.minutes = uint8_t(label / kLabelsPerMinute % 60);
    tc.seconds = uint8_t(label / kFramesPerSecond % 60);
    tc.frames = uint8_t(label % kFramesPerSecond);
    return tc;
}

lum::Result<SccStats> parse_scc(std::string_view text, const SccWordSink& push)
{
    const std::vector<std::string_view> lines = lum::split_lines(text);
    size_t index = 0;
    while (index < lines.size() && clean_line(lines[index]).empty())
        ++index;
    const std::string_view header = index < lines.size() ? clean_line(lines[index]) : std::string_view();
    if (!header.starts_with(kHeaderPrefix))
        return lum::fail(lum::Error::format("not an SCC file (header {})", lum::quoted(header)));

    SccStats stats;
    bool seen_caption_line = false;
    uint64_t previous_end = 0;
    const size_t header_index = index;
    for (++index; index < lines.size(); ++index) {
        const uint64_t number = uint64_t(index - header_index) + 1;
        const std::string_view line = clean_line(lines[index]);
        if (line.empty())
            continue;

        size_t pos = 0;
        const std::string_view timecode_text = next_token(line, pos);
        const auto timecode = Timecode::parse(timecode_text);
        if (!timecode)
            return lum::fail(lum::Error::format("line {}: bad timecode {}: TimecodeParseError({})", number,
                                                lum::quoted(timecode_text),
                                                lum::quoted(timecode.error().input)));
        if (!seen_caption_line)
            stats.drop_frame = timecode->drop_frame;

        // Line 21 carries one word per frame, so a line that starts before
        // the previous one has been sent waits for it, as a caption encoder
        // playing the file does. Sending both on the same frames would
        // interleave two command streams and garble both captions.
        uint64_t first = scc_frame_index(*timecode);
        if (seen_caption_line && first < previous_end) {
            ++stats.overlaps;
            first = previous_end;
        }
        seen_caption_line = true;

        uint64_t frame = first;
        for (std::string_view word = next_token(line, pos); !word.empty(); word = next_token(line, pos)) {
            const auto value = parse_word(word);
            if (!value)
                return lum::fail(lum::Error::format("line {}: bad word {}", number, lum::quoted(word)));
            const lum::CcTriplet triplet = {kField1Marker, uint8_t(*value >> 8), uint8_t(*value & 0xFF)};
            push(frame, scc_timecode(frame, timecode->drop_frame), triplet);
            ++stats.byte_pairs;
            ++frame;
        }
        previous_end = frame;
    }
    if (!seen_caption_line)
        return lum::fail(lum::Error("SCC file has no caption lines"));
    return stats;
}

lum::Result<SccCaptions> read_scc(std::string_view text)
{
    SccCaptions captions;
    const SccStats stats = TRY(
        parse_scc(text, [&captions](uint64_t frame, const Timecode& timecode, const lum::CcTriplet& triplet) {
            captions.track.push_cc_data(frame, timecode, std::span(&triplet, 1));
        }));
    captions.drop_frame = stats.drop_frame;
    captions.byte_pairs = stats.byte_pairs;
    captions.overlaps = stats.overlaps;
    return captions;
}

} // namespace orv::captions::sidecar
