#include "quilltool/broadcast.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-core/timecode.h"
#include "lum-formats/mcc.h"
#include "orv-captions/cea608.h"
#include "orv-captions/cues.h"
#include "orv-captions/scc.h"

namespace quill {

namespace {

using orv::captions::Align;
using orv::captions::VerticalAlign;

/// CEA-608 screen size.
constexpr size_t kColumns = 32;
constexpr size_t kRows = 15;

// CEA-608 miscellaneous control codes of data channel 1 (first byte 0x14).
constexpr uint16_t kRcl = 0x1420; ///< resume caption loading (pop-on)
constexpr uint16_t kEdm = 0x142C; ///< erase displayed memory
constexpr uint16_t kEnm = 0x142E; ///< erase non-displayed memory
constexpr uint16_t kEoc = 0x142F; ///< end of caption: swap memories
/// Tab offsets 1 to 3 are 0x1721 to 0x1723.
constexpr uint16_t kTabOffset0 = 0x1720;
/// A null byte (0x00 with its parity bit) pads a pair.
constexpr uint8_t kNull = 0x80;

/// First byte and second-byte base of the preamble address code of rows 1
/// to 15 on channel 1 (CEA-608, table 53).
constexpr std::array<std::pair<uint8_t, uint8_t>, kRows> kPreambleRows = {{
    {0x11, 0x40},
    {0x11, 0x60},
    {0x12, 0x40},
    {0x12, 0x60},
    {0x15, 0x40},
    {0x15, 0x60},
    {0x16, 0x40},
    {0x16, 0x60},
    {0x17, 0x40},
    {0x17, 0x60},
    {0x10, 0x40},
    {0x13, 0x40},
    {0x13, 0x60},
    {0x14, 0x40},
    {0x14, 0x60},
}};
/// Preamble second-byte offsets: indent (column / 4) sits at 0x10 + 2n.
constexpr uint8_t kPacIndent = 0x10;
constexpr uint8_t kPacItalic = 0x0E;
constexpr uint8_t kPacUnderline = 0x01;
/// Mid-row codes of channel 1: 0x1120 white, + 0x0E italics, + 0x01 underline.
constexpr uint16_t kMidRow0 = 0x1120;
constexpr uint16_t kMidRowItalic = 0x0E;
constexpr uint16_t kMidRowUnderline = 0x01;

// CEA-708 (7.1.4, 8.10): DTVCC packets and service 1's commands.
constexpr uint8_t kService = 1;
constexpr size_t kMaxBlockData = 31;
constexpr uint8_t kExt1 = 0x10;
constexpr uint8_t kMusicNote708 = 0x7F;
constexpr uint8_t kClearWindows = 0x88;
constexpr uint8_t kDisplayWindows = 0x89;
constexpr uint8_t kHideWindows = 0x8A;
constexpr uint8_t kToggleWindows = 0x8B;
constexpr uint8_t kSetPenAttributes = 0x90;
constexpr uint8_t kSetPenLocation = 0x92;
constexpr uint8_t kDefineWindow0 = 0x98;
/// DefineWindow: row and column lock, priority 0, hidden.
constexpr uint8_t kWindowLocks = 0x18;
/// Relative positioning: anchors in per cent of the screen.
constexpr uint8_t kRelativePosition = 0x80;
/// Window style 1 and pen style 1 (the predefined pop-up styles).
constexpr uint8_t kWindowAndPenStyle = 0x09;
/// SetPenAttributes: standard pen size, normal offset.
constexpr uint8_t kPenStandard = 0x05;
constexpr uint8_t kPenItalic = 0x80;
constexpr uint8_t kPenUnderline = 0x40;

/// The G2 characters (CEA-708, 7.1.8) that subtitles use, after EXT1.
constexpr std::array<std::pair<char32_t, uint8_t>, 11> kG2 = {{
    {U'…', 0x25},
    {U'Š', 0x2A},
    {U'Œ', 0x2C},
    {U'‘', 0x31},
    {U'’', 0x32},
    {U'“', 0x33},
    {U'”', 0x34},
    {U'•', 0x35},
    {U'™', 0x39},
    {U'š', 0x3A},
    {U'œ', 0x3C},
}};

constexpr std::string_view kCreationProgram = "quilltool (Orvane)";

uint8_t with_parity(uint8_t byte)
{
    byte &= 0x7F;
    return orv::captions::cea608::has_odd_parity(byte) ? byte : uint8_t(byte | 0x80);
}

uint16_t word(uint8_t first, uint8_t second)
{
    return uint16_t(with_parity(first) << 8 | with_parity(second));
}

uint16_t word(uint16_t code)
{
    return word(uint8_t(code >> 8), uint8_t(code));
}

/// How a character is written in 608.
struct Code608 {
    enum class Kind : uint8_t { Basic, Special, Extended } kind;
    uint16_t code; ///< basic: the byte; otherwise the two-byte code
};

/// The inverse of the decoder's character tables, basic set first.
const std::unordered_map<char32_t, Code608>& codes_608()
{
    static const std::unordered_map<char32_t, Code608> codes = [] {
        namespace cea608 = orv::captions::cea608;
        std::unordered_map<char32_t, Code608> table;
        for (uint8_t c = 0x20; c < 0x80; ++c)
            if (const auto ch = cea608::basic_character(c))
                table.emplace(*ch, Code608{Code608::Kind::Basic, c});
        for (uint8_t c = 0x30; c < 0x40; ++c)
            if (const auto ch = cea608::special_character(c))
                table.emplace(*ch, Code608{Code608::Kind::Special, uint16_t(0x1100 | c)});
        for (uint8_t c = 0x20; c < 0x40; ++c) {
            if (const auto ch = cea608::extended_character_1(c))
                table.emplace(*ch, Code608{Code608::Kind::Extended, uint16_t(0x1200 | c)});
            if (const auto ch = cea608::extended_character_2(c))
                table.emplace(*ch, Code608{Code608::Kind::Extended, uint16_t(0x1300 | c)});
        }
        return table;
    }();
    return codes;
}

/// The styles a caption character keeps in 608 and 708: italic and
/// underline (colour and bold have no place in a pop-on caption here).
constexpr uint8_t kStyleItalic = 1;
constexpr uint8_t kStyleUnderline = 2;

/// Characters with their styles, side by side.
struct StyledText {
    std::u32string text;
    std::vector<uint8_t> styles;

    size_t size() const { return text.size(); }
    void append(const StyledText& other, size_t begin, size_t end)
    {
        text.append(other.text, begin, end - begin);
        styles.insert(styles.end(), other.styles.begin() + ptrdiff_t(begin),
                      other.styles.begin() + ptrdiff_t(end));
    }
    void push_back(char32_t ch, uint8_t style)
    {
        text.push_back(ch);
        styles.push_back(style);
    }
};

uint8_t run_style(const CueRun& run)
{
    return uint8_t((run.italic ? kStyleItalic : 0) | (run.underline ? kStyleUnderline : 0));
}

bool is_white_space(char32_t ch)
{
    return ch == U' ' || ch == U'\t' || ch == U'\n' || ch == U'\r' || ch == U'\f' || ch == U'\v';
}

/// A cue line's characters with the style of the run each comes from,
/// trimmed of white space at both ends.
StyledText styled_line(const CueLine& line)
{
    StyledText out;
    for (const CueRun& run : line) {
        const uint8_t style = run_style(run);
        for (size_t pos = 0; pos < run.text.size();)
            out.push_back(lum::next_code_point(run.text, pos), style);
    }
    size_t begin = 0, end = out.size();
    while (begin < end && is_white_space(out.text[begin]))
        ++begin;
    while (end > begin && is_white_space(out.text[end - 1]))
        --end;
    StyledText trimmed;
    trimmed.append(out, begin, end);
    return trimmed;
}

/// One screen row of a laid-out caption.
struct Row {
    size_t row = 0;    ///< 0..14
    size_t column = 0; ///< 0..31
    StyledText text;
};

/// Splits a line at spaces into rows of at most `kColumns` characters
/// (a longer word is cut). The space that joins two words is underlined
/// only when both words are, and italic only when both are.
std::vector<StyledText> wrap(const StyledText& line)
{
    std::vector<StyledText> rows;
    StyledText current;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t space = line.text.find(U' ', pos);
        size_t begin = pos;
        const size_t end = space == std::u32string::npos ? line.size() : space;
        pos = space == std::u32string::npos ? line.size() : space + 1;
        while (end - begin > kColumns) {
            if (current.size() != 0)
                rows.push_back(std::exchange(current, {}));
            StyledText cut;
            cut.append(line, begin, begin + kColumns);
            rows.push_back(std::move(cut));
            begin += kColumns;
        }
        if (begin == end)
            continue;
        if (current.size() != 0 && current.size() + 1 + (end - begin) > kColumns)
            rows.push_back(std::exchange(current, {}));
        if (current.size() != 0)
            current.push_back(U' ', uint8_t(current.styles.back() & line.styles[begin]));
        current.append(line, begin, end);
    }
    if (current.size() != 0)
        rows.push_back(std::move(current));
    return rows;
}

/// The caption's rows on the 32 × 15 grid: wrapped, placed as the cue asks
/// (bottom rows by default), each row aligned on its own.
std::vector<Row> lay_out(const Cue& cue)
{
    std::vector<Row> rows;
    for (const CueLine& line : cue.lines)
        for (StyledText& piece : wrap(styled_line(line)))
            rows.push_back(Row{0, 0, std::move(piece)});
    if (rows.size() > kRows)
        rows.resize(kRows);
    const size_t top = cue.vertical == uint8_t(VerticalAlign::Top)      ? 0
                       : cue.vertical == uint8_t(VerticalAlign::Middle) ? (kRows - rows.size()) / 2
                                                                        : kRows - rows.size();
    const uint8_t align = cue.has_region() ? cue.alignment : cue.horizontal;
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        row.row = top + i;
        const size_t room = kColumns - row.text.size();
        row.column = align == uint8_t(Align::Start) ? 0 : align == uint8_t(Align::End) ? room : room / 2;
    }
    return rows;
}

/// The 608 mid-row code of channel 1 for a style (white, with italics and
/// underline as asked; CEA-608 mid-row codes). It takes one cell on screen,
/// shown as a space.
uint16_t mid_row_code(uint8_t style)
{
    return uint16_t(kMidRow0 | ((style & kStyleItalic) ? kMidRowItalic : 0) |
                    ((style & kStyleUnderline) ? kMidRowUnderline : 0));
}

/// The 608 words that load a caption into non-displayed memory.
std::vector<uint16_t> load_words(const Cue& cue)
{
    std::vector<uint16_t> words = {word(kRcl), word(kRcl), word(kEnm), word(kEnm)};
    const auto doubled = [&](uint16_t code) {
        words.push_back(word(code));
        words.push_back(word(code));
    };
    int pending = -1; // a basic byte waiting for its partner
    const auto basic = [&](uint8_t byte) {
        if (pending >= 0) {
            words.push_back(word(uint8_t(pending), byte));
            pending = -1;
        } else {
            pending = byte;
        }
    };
    const auto flush = [&] {
        if (pending >= 0)
            words.push_back(uint16_t(with_parity(uint8_t(pending)) << 8 | kNull));
        pending = -1;
    };
    for (const Row& row : lay_out(cue)) {
        const auto [first, base] = kPreambleRows[row.row];
        uint8_t style = row.text.styles.front();
        const uint8_t underline = (style & kStyleUnderline) ? kPacUnderline : 0;
        // An italic row starts with the italic preamble in column 0, or
        // else with a mid-row code in the cell before its first character.
        const bool italic_preamble = (style & kStyleItalic) && row.column == 0;
        const size_t address = (style & kStyleItalic) && row.column > 0 ? row.column - 1 : row.column;
        doubled(uint16_t(first << 8 | (italic_preamble ? uint8_t(base | kPacItalic | underline)
                                                       : uint8_t(base | kPacIndent |
                                                                 uint8_t(address / 4 * 2) | underline))));
        if (!italic_preamble && address % 4 != 0)
            doubled(uint16_t(kTabOffset0 + address % 4));
        if ((style & kStyleItalic) && row.column > 0)
            doubled(mid_row_code(style));
        for (size_t i = 0; i < row.text.size(); ++i) {
            const char32_t ch = row.text.text[i];
            // A change of style between words takes the place of the space.
            if (ch == U' ' && i + 1 < row.text.size() && row.text.styles[i + 1] != style) {
                style = row.text.styles[i + 1];
                flush();
                doubled(mid_row_code(style));
                continue;
            }
            const auto found = codes_608().find(ch);
            const Code608 code =
                found != codes_608().end() ? found->second : Code608{Code608::Kind::Basic, '?'};
            switch (code.kind) {
            case Code608::Kind::Basic: basic(uint8_t(code.code)); break;
            case Code608::Kind::Special:
                flush();
                doubled(code.code);
                break;
            case Code608::Kind::Extended:
                // The extended character replaces the one before it, which
                // older decoders show instead.
                basic(' ');
                flush();
                doubled(code.code);
                break;
            }
        }
        flush();
    }
    return words;
}

/// Frame slots in use for one kind of data; 608 data at rates above 30
/// frames/s goes into every second frame.
class Slots {
public:
    explicit Slots(uint64_t step) : step_(step) {}

    /// The slot at or after `frame`.
    uint64_t slot_at(uint64_t frame) const { return (frame + step_ - 1) / step_; }
    uint64_t frame(uint64_t slot) const { return slot * step_; }
    bool taken(uint64_t slot) const { return used_.contains(slot); }
    void take(uint64_t slot) { used_.insert(slot); }

    /// `count` free slots for loading: the latest ones before `deadline`
    /// but not before `floor`; when there are not enough, the first free
    /// ones from `floor` on. Ascending. Marks them used.
    std::vector<uint64_t> reserve(uint64_t floor, uint64_t deadline, size_t count)
    {
        std::vector<uint64_t> found;
        for (uint64_t slot = deadline; slot > floor && found.size() < count;) {
            --slot;
            if (!taken(slot))
                found.push_back(slot);
        }
        if (found.size() < count) {
            found.clear();
            for (uint64_t slot = floor; found.size() < count; ++slot)
                if (!taken(slot))
                    found.push_back(slot);
        }
        std::sort(found.begin(), found.end());
        for (const uint64_t slot : found)
            take(slot);
        return found;
    }
    /// The first free slot at or after `slot`.
    uint64_t first_free(uint64_t slot) const
    {
        while (taken(slot))
            ++slot;
        return slot;
    }

private:
    uint64_t step_;
    std::set<uint64_t> used_;
};

/// Start and end slots of each cue: ends never reach past the next start.
struct Span {
    uint64_t start;
    uint64_t end;
};

std::vector<Span> spans(const Captions& captions, lum::FrameRate rate, const Slots& slots)
{
    std::vector<Span> out;
    for (const Cue& cue : captions.cues)
        out.push_back({slots.slot_at(frame_of(cue.start, rate)), slots.slot_at(frame_of(cue.end, rate))});
    return out;
}

/// 608 data goes into every frame up to 30 frames/s, every second above.
uint64_t slot_step_608(lum::FrameRate rate)
{
    return rate.nominal_fps() > 30 ? 2 : 1;
}

// 708 commands.

using Command = lum::Bytes;

void append_708_char(Command& out, char32_t ch)
{
    if (ch == U'♪') {
        out.push_back(kMusicNote708);
    } else if (ch >= 0x20 && ch < 0x7F) {
        out.push_back(uint8_t(ch));
    } else if (ch >= 0xA0 && ch <= 0xFF) {
        out.push_back(uint8_t(ch));
    } else {
        const auto found =
            std::find_if(kG2.begin(), kG2.end(), [&](const auto& entry) { return entry.first == ch; });
        if (found != kG2.end()) {
            out.push_back(kExt1);
            out.push_back(found->second);
        } else {
            out.push_back('?');
        }
    }
}

/// The commands that define window `window` hidden and write the caption
/// into it, one command per entry (a command never spans two blocks).
std::vector<Command> load_commands(const Cue& cue, uint8_t window)
{
    const std::vector<Row> rows = lay_out(cue);
    if (rows.empty())
        return {};
    const size_t first_row = rows.front().row;
    const size_t row_count = rows.back().row - first_row + 1;
    const bool top = cue.vertical == uint8_t(VerticalAlign::Top);
    const bool middle = cue.vertical == uint8_t(VerticalAlign::Middle);
    // Anchor points: 1 top centre, 4 middle centre, 7 bottom centre.
    const uint8_t anchor_point = top ? 1 : middle ? 4 : 7;
    const uint8_t anchor_vertical = top ? 10 : middle ? 50 : 90;
    std::vector<Command> commands;
    commands.push_back(
        {uint8_t(kDefineWindow0 + window), kWindowLocks, uint8_t(kRelativePosition | anchor_vertical), 50,
         uint8_t(anchor_point << 4 | (row_count - 1)), uint8_t(kColumns - 1), kWindowAndPenStyle});
    commands.push_back({kClearWindows, uint8_t(1 << window)});
    const auto pen = [](uint8_t style) {
        return Command{kSetPenAttributes, kPenStandard,
                       uint8_t(((style & kStyleItalic) ? kPenItalic : 0) |
                               ((style & kStyleUnderline) ? kPenUnderline : 0))};
    };
    for (const Row& row : rows) {
        uint8_t style = row.text.styles.front();
        commands.push_back(pen(style));
        commands.push_back({kSetPenLocation, uint8_t(row.row - first_row), uint8_t(row.column)});
        for (size_t i = 0; i < row.text.size(); ++i) {
            if (row.text.styles[i] != style) {
                style = row.text.styles[i];
                commands.push_back(pen(style));
            }
            Command character;
            append_708_char(character, row.text.text[i]);
            commands.push_back(std::move(character));
        }
    }
    return commands;
}

/// Packs commands into service blocks of at most `limit` bytes.
std::vector<lum::Bytes> pack_blocks(const std::vector<Command>& commands, size_t limit)
{
    std::vector<lum::Bytes> blocks;
    lum::Bytes current;
    for (const Command& command : commands) {
        if (!current.empty() && current.size() + command.size() > limit)
            blocks.push_back(std::exchange(current, {}));
        current.insert(current.end(), command.begin(), command.end());
    }
    if (!current.empty())
        blocks.push_back(std::move(current));
    return blocks;
}

/// The service block data that fits one frame's DTVCC share: the packet
/// (header, block header, data, even length) takes the triplets left after
/// the two 608 ones.
size_t block_limit(lum::FrameRate rate)
{
    const size_t packet_bytes = (size_t(rate.cc_count()) - 2) * 2;
    return std::min(kMaxBlockData, packet_bytes - 2);
}

/// The cc_data of one DTVCC packet carrying one service block.
std::vector<lum::CcTriplet> dtvcc_triplets(const lum::Bytes& block, uint8_t sequence)
{
    lum::Bytes packet;
    packet.push_back(0); // header, set below
    packet.push_back(uint8_t(kService << 5 | block.size()));
    packet.insert(packet.end(), block.begin(), block.end());
    if (packet.size() % 2 != 0)
        packet.push_back(0); // a null block header pads the packet
    packet[0] = uint8_t((sequence & 3) << 6 | (packet.size() / 2));
    std::vector<lum::CcTriplet> triplets;
    for (size_t i = 0; i < packet.size(); i += 2)
        triplets.push_back(lum::make_triplet(i == 0 ? lum::CcType::DtvccStart : lum::CcType::DtvccData,
                                             packet[i], packet[i + 1]));
    return triplets;
}

lum::Timecode timecode_of(uint64_t frame, lum::FrameRate rate, bool drop_frame)
{
    lum::Timecode start;
    start.drop_frame = drop_frame && rate.supports_drop_frame();
    return lum::Timecode::add_frames(start, frame, rate);
}

} // namespace

uint64_t frame_of(double seconds, lum::FrameRate rate)
{
    if (!(seconds > 0))
        return 0;
    return uint64_t(std::llround(seconds * double(rate.num()) / double(rate.den())));
}

Schedule608 schedule_608(const Captions& captions, lum::FrameRate rate)
{
    Schedule608 schedule;
    Slots slots(slot_step_608(rate));
    const std::vector<Span> times = spans(captions, rate, slots);
    const auto put = [&](uint64_t slot, uint16_t value) {
        slots.take(slot);
        schedule.words[slots.frame(slot)] = value;
    };
    uint64_t floor = 0; // loading may start here: after the previous EOC pair
    for (size_t i = 0; i < captions.cues.size(); ++i) {
        const std::vector<uint16_t> words = load_words(captions.cues[i]);
        const std::vector<uint64_t> load = slots.reserve(floor, times[i].start, words.size());
        for (size_t k = 0; k < words.size(); ++k)
            put(load[k], words[k]);
        schedule.line_starts.insert(slots.frame(load.front()));

        const uint64_t eoc = slots.first_free(std::max(times[i].start, load.back() + 1));
        put(eoc, word(kEoc));
        put(slots.first_free(eoc + 1), word(kEoc));
        schedule.line_starts.insert(slots.frame(eoc));
        floor = slots.first_free(eoc + 1);

        // Erase at the end unless the next caption replaces this one there.
        const uint64_t end = std::max(times[i].end, eoc + 2);
        const bool next_replaces = i + 1 < captions.cues.size() && times[i + 1].start <= end + 1;
        if (!next_replaces && !slots.taken(end)) {
            put(end, word(kEdm));
            if (!slots.taken(end + 1))
                put(end + 1, word(kEdm));
            schedule.line_starts.insert(slots.frame(end));
        }
    }
    return schedule;
}

Schedule708 schedule_708(const Captions& captions, lum::FrameRate rate)
{
    Schedule708 schedule;
    Slots slots(1);
    const std::vector<Span> times = spans(captions, rate, slots);
    const size_t limit = block_limit(rate);
    uint64_t floor = 0;
    int shown = -1; // the window on screen
    for (size_t i = 0; i < captions.cues.size(); ++i) {
        const uint8_t window = uint8_t(i % 2);
        const std::vector<lum::Bytes> blocks = pack_blocks(load_commands(captions.cues[i], window), limit);
        if (blocks.empty())
            continue;
        const std::vector<uint64_t> load = slots.reserve(floor, times[i].start, blocks.size());
        for (size_t k = 0; k < blocks.size(); ++k)
            schedule.blocks[load[k]] = blocks[k];

        const uint64_t display = slots.first_free(std::max(times[i].start, load.back() + 1));
        slots.take(display);
        schedule.blocks[display] = shown >= 0 ? lum::Bytes{kToggleWindows, uint8_t(1 << window | 1 << shown)}
                                              : lum::Bytes{kDisplayWindows, uint8_t(1 << window)};
        shown = window;
        floor = display + 1;

        const uint64_t end = std::max(times[i].end, display + 1);
        const bool next_replaces = i + 1 < captions.cues.size() && times[i + 1].start <= end;
        if (!next_replaces && !slots.taken(end)) {
            slots.take(end);
            schedule.blocks[end] = lum::Bytes{kHideWindows, uint8_t(1 << window)};
            shown = -1;
        }
    }
    return schedule;
}

std::string write_scc(const Captions& captions, bool drop_frame)
{
    const Schedule608 schedule = schedule_608(captions, orv::captions::sidecar::kSccFrameRate);
    std::string out = "Scenarist_SCC V1.0\n";
    std::optional<uint64_t> next; // the frame the open line reaches
    for (const auto& [frame, value] : schedule.words) {
        if (!next || frame != *next || schedule.line_starts.contains(frame)) {
            const lum::Timecode tc = orv::captions::sidecar::scc_timecode(frame, drop_frame);
            out += fmt::format("\n\n{}\t", to_string(tc));
        } else {
            out += ' ';
        }
        out += fmt::format("{:04x}", value);
        next = frame + 1;
    }
    out += "\n\n";
    return out;
}

lum::Result<std::string, std::string> write_mcc(const Captions& captions, const Timing& timing)
{
    const lum::FrameRate rate = timing.rate;
    const bool drop_frame = timing.drop_frame && rate.supports_drop_frame();
    const Schedule608 words = schedule_608(captions, rate);
    const Schedule708 blocks = schedule_708(captions, rate);

    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, drop_frame, lum::mcc::header_now(kCreationProgram));
    if (!writer)
        return lum::fail(to_string(writer.error()));
    uint64_t first = UINT64_MAX, last = 0;
    if (!words.words.empty()) {
        first = std::min(first, words.words.begin()->first);
        last = std::max(last, words.words.rbegin()->first);
    }
    if (!blocks.blocks.empty()) {
        first = std::min(first, blocks.blocks.begin()->first);
        last = std::max(last, blocks.blocks.rbegin()->first);
    }
    uint16_t counter = 0;
    uint8_t sequence = 0;
    const uint64_t step = slot_step_608(rate);
    for (uint64_t frame = first; first != UINT64_MAX && frame <= last; ++frame) {
        std::vector<lum::CcTriplet> cc_data;
        const auto value = words.words.find(frame);
        const uint16_t pair = value != words.words.end() ? value->second : uint16_t(kNull << 8 | kNull);
        const lum::CcTriplet field1 =
            lum::make_triplet(lum::CcType::Cea608Field1, uint8_t(pair >> 8), uint8_t(pair));
        const lum::CcTriplet field2 = lum::make_triplet(lum::CcType::Cea608Field2, kNull, kNull);
        // Above 30 frames/s, 608 data of each field goes into every second frame.
        cc_data.push_back(frame % step == 0 ? field1 : lum::CcTriplet{0xF8, kNull, kNull});
        cc_data.push_back(step == 1 || frame % step != 0 ? field2 : lum::CcTriplet{0xF9, kNull, kNull});
        if (const auto block = blocks.blocks.find(frame); block != blocks.blocks.end()) {
            const auto dtvcc = dtvcc_triplets(block->second, sequence++);
            cc_data.insert(cc_data.end(), dtvcc.begin(), dtvcc.end());
        }
        auto cdp = lum::cdp::next_frame_packet(rate, counter, cc_data);
        if (!cdp)
            return lum::fail(to_string(cdp.error()));
        if (auto written = writer->write_frame(*cdp, frame, timecode_of(frame, rate, drop_frame)); !written)
            return lum::fail(to_string(written.error()));
    }
    if (auto finished = writer->finish(); !finished)
        return lum::fail(to_string(finished.error()));
    return std::string(sink.text());
}

Captions decoded_captions(const orv::captions::CaptionTrack& track, lum::FrameRate rate,
                          const Channel& channel)
{
    using orv::captions::CueSource;
    const auto decoded = orv::captions::decode_track(
        track, channel.service ? CueSource::Service708 : CueSource::Channel608, channel.number);
    const double frame_time = double(rate.den()) / double(rate.num());
    const int64_t track_end = int64_t(track.last_frame().value_or(0)) + 1;
    Captions captions;
    for (const orv::captions::DecodedCue& cue : decoded) {
        Cue out;
        for (const std::string_view line : lum::split(cue.text, '\n'))
            out.lines.push_back({CueRun{std::string(line)}});
        out.start = double(cue.start) * frame_time;
        out.end = double(std::max(cue.end.value_or(track_end), cue.start + 1)) * frame_time;
        if (!out.lines.empty())
            captions.cues.push_back(std::move(out));
    }
    return captions;
}

} // namespace quill
