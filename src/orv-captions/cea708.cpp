#include "orv-captions/cea708.h"

#include <algorithm>

namespace orv::captions::cea708 {

namespace {

// CEA-708-E, 7.1: caption channel packet and service block headers.
constexpr uint8_t kPacketSizeMask = 0x3F;
constexpr uint64_t kMaxPacketBytes = 128;
constexpr uint8_t kServiceShift = 5;
constexpr uint8_t kBlockSizeMask = 0x1F;
constexpr uint8_t kExtendedServiceHeader = 7;
constexpr uint8_t kExtendedServiceMask = 0x3F;

// CEA-708-E, 7.1.4 to 7.1.7: code space of a service block.
constexpr uint8_t kBS = 0x08;
constexpr uint8_t kFF = 0x0C;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kHCR = 0x0E;
constexpr uint8_t kEXT1 = 0x10;
constexpr uint8_t kP16 = 0x18;
constexpr uint8_t kMusicNote = 0x7F;
constexpr uint8_t kCW0 = 0x80;
constexpr uint8_t kCLW = 0x88;
constexpr uint8_t kDSW = 0x89;
constexpr uint8_t kHDW = 0x8A;
constexpr uint8_t kTGW = 0x8B;
constexpr uint8_t kDLW = 0x8C;
constexpr uint8_t kDLY = 0x8D;
constexpr uint8_t kDLC = 0x8E;
constexpr uint8_t kRST = 0x8F;
constexpr uint8_t kSPA = 0x90;
constexpr uint8_t kSPC = 0x91;
constexpr uint8_t kSPL = 0x92;
constexpr uint8_t kSWA = 0x97;
constexpr uint8_t kDF0 = 0x98;
constexpr uint8_t kDF7 = 0x9F;

constexpr uint32_t kMusicNoteCodePoint = 0x266A;
constexpr uint32_t kCcSymbolCodePoint = 0x33C4;
constexpr uint32_t kUnsupportedCodePoint = '_';

// The G2 set (CEA-708-E, 7.1.8): the codes that have a character; all
// others show as an underscore.
struct G2Entry {
    uint8_t code;
    uint32_t code_point;
};
constexpr G2Entry kG2[] = {
    {0x20, 0x0020}, {0x21, 0x0020}, {0x25, 0x2026}, {0x2A, 0x0160}, {0x2C, 0x0152}, {0x30, 0x2588},
    {0x31, 0x2018}, {0x32, 0x2019}, {0x33, 0x201C}, {0x34, 0x201D}, {0x35, 0x2022}, {0x39, 0x2122},
    {0x3A, 0x0161}, {0x3C, 0x0153}, {0x3D, 0x2120}, {0x3F, 0x0178}, {0x76, 0x215B}, {0x77, 0x215C},
    {0x78, 0x215D}, {0x79, 0x215E}, {0x7A, 0x2502}, {0x7B, 0x2510}, {0x7C, 0x2514}, {0x7D, 0x2500},
    {0x7E, 0x2518}, {0x7F, 0x250C},
};

uint32_t g2_character(uint8_t code)
{
    for (const G2Entry& entry : kG2) {
        if (entry.code == code)
            return entry.code_point;
    }
    return kUnsupportedCodePoint;
}

/// Length in bytes (the 0x10 included) of an extended code, or 0 for the
/// variable-length C3 codes, which end the block.
uint64_t extended_code_length(uint8_t code)
{
    if (code <= 0x07)
        return 2;
    if (code <= 0x0F)
        return 3;
    if (code <= 0x17)
        return 4;
    if (code <= 0x1F)
        return 5;
    if (code <= 0x7F)
        return 2;
    if (code <= 0x87)
        return 6;
    if (code <= 0x8F)
        return 7;
    if (code <= 0x9F)
        return 0;
    return 2;
}

/// Length of a C0 or C1 code, or of a one-byte character.
uint64_t code_length(uint8_t code)
{
    if (code >= 0x11 && code <= 0x17)
        return 2;
    if (code >= 0x18 && code <= 0x1F)
        return 3;
    if (code >= kCLW && code <= kDLY)
        return 2;
    if (code == kSPA || code == kSPL)
        return 3;
    if (code == kSPC)
        return 4;
    if (code == kSWA)
        return 5;
    if (code >= kDF0 && code <= kDF7)
        return 7;
    return 1;
}

void empty_row(Cea708Row& row)
{
    for (Cea708Cell& cell : row)
        cell.character = kEmptyCell;
}

void empty_window(Cea708Window& window)
{
    for (Cea708Row& row : window.rows)
        empty_row(row);
}

// Colour byte of SPC and SWA: opacity in bits 7-6, then red, green, blue.
struct Colour {
    uint8_t opacity, r, g, b;
};
Colour colour_from(uint8_t byte)
{
    return {uint8_t(byte >> 6 & 3), uint8_t(byte >> 4 & 3), uint8_t(byte >> 2 & 3), uint8_t(byte & 3)};
}

constexpr Cea708PenStyle kDefaultPen{};
constexpr Cea708PenStyle kTransparentBackgroundPen{.bg_opacity = 3};

/// Runs the commands and characters of one service block.
class BlockDecoder {
public:
    BlockDecoder(Cea708Service& service, lum::ByteView block) : service_(service), block_(block) {}

    void run()
    {
        while (pos_ < block_.size()) {
            if (!step())
                return;
        }
    }

private:
    /// Decodes the code at the current position; false when the rest of
    /// the block is to be dropped.
    bool step()
    {
        const uint8_t code = block_[pos_];
        if (code == kEXT1)
            return extended();
        const uint64_t length = code_length(code);
        if (pos_ + length > block_.size())
            return false;
        const lum::ByteView c = block_.subspan(pos_, length);
        pos_ += length;
        if (code < 0x20)
            c0(c);
        else if (code < 0x80)
            service_.put_char(code == kMusicNote ? kMusicNoteCodePoint : code);
        else if (code < 0xA0)
            c1(c);
        else
            service_.put_char(code); // G1 is ISO 8859-1
        return true;
    }

    bool extended()
    {
        if (pos_ + 1 >= block_.size())
            return false;
        const uint8_t code = block_[pos_ + 1];
        const uint64_t length = extended_code_length(code);
        if (length == 0 || pos_ + length > block_.size())
            return false;
        pos_ += length;
        if (code >= 0x20 && code <= 0x7F)
            service_.put_char(g2_character(code));
        else if (code == 0xA0)
            service_.put_char(kCcSymbolCodePoint);
        else if (code > 0xA0)
            service_.put_char(kUnsupportedCodePoint);
        return true;
    }

    void c0(lum::ByteView c)
    {
        switch (c[0]) {
        case kBS: backspace(); break;
        case kFF: form_feed(); break;
        case kCR: carriage_return(); break;
        case kHCR: horizontal_carriage_return(); break;
        case kP16: p16(uint32_t(c[1]) << 8 | c[2]); break;
        default: break;
        }
    }

    void c1(lum::ByteView c)
    {
        const uint8_t code = c[0];
        if (code < kCLW) {
            set_current_window(uint8_t(code - kCW0));
            return;
        }
        if (code >= kDF0) {
            define_window(uint8_t(code - kDF0), c.subspan(1));
            return;
        }
        switch (code) {
        case kCLW: for_selected(c[1], empty_window); break;
        case kDSW: for_selected(c[1], [](Cea708Window& w) { w.visible = true; }); break;
        case kHDW: for_selected(c[1], [](Cea708Window& w) { w.visible = false; }); break;
        case kTGW: for_selected(c[1], [](Cea708Window& w) { w.visible = !w.visible; }); break;
        case kDLW: delete_windows(c[1]); break;
        case kRST: reset(); break;
        case kSPA: set_pen_attributes(c[2]); break;
        case kSPC: set_pen_colour(c[1], c[2]); break;
        case kSPL: set_pen_location(c[1], c[2]); break;
        case kSWA: set_window_attributes(c[1], c[3]); break;
        default: break; // DLY, DLC and the reserved codes
        }
    }

    void p16(uint32_t code_point)
    {
        if (code_point >= 0xD800 && code_point <= 0xDFFF)
            return; // a lone surrogate is no character
        service_.put_char(code_point);
    }

    void backspace()
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        if (w->pen_column > 0)
            --w->pen_column;
        w->rows[w->pen_row][w->pen_column].character = kEmptyCell;
    }

    void form_feed()
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        empty_window(*w);
        w->pen_row = 0;
        w->pen_column = 0;
    }

    void carriage_return()
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        w->pen_column = 0;
        if (w->pen_row + 1 < w->row_count) {
            ++w->pen_row;
            return;
        }
        // Scroll up: the top row leaves, an empty row enters at the bottom.
        w->rows.erase(w->rows.begin());
        w->rows.emplace_back(w->column_count);
    }

    void horizontal_carriage_return()
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        empty_row(w->rows[w->pen_row]);
        w->pen_column = 0;
    }

    void set_current_window(uint8_t id)
    {
        if (service_.windows[id])
            service_.current_window = id;
    }

    template <typename Fn>
    void for_selected(uint8_t bitmap, Fn fn)
    {
        for (uint8_t id = 0; id < kWindowCount; ++id) {
            if ((bitmap >> id & 1) && service_.windows[id])
                fn(*service_.windows[id]);
        }
    }

    void delete_windows(uint8_t bitmap)
    {
        for (uint8_t id = 0; id < kWindowCount; ++id) {
            if (!(bitmap >> id & 1))
                continue;
            service_.windows[id].reset();
            if (service_.current_window == id)
                service_.current_window.reset();
        }
    }

    void reset()
    {
        for (auto& slot : service_.windows)
            slot.reset();
        service_.current_window.reset();
    }

    void set_pen_attributes(uint8_t p2)
    {
        if (Cea708Window* w = service_.window()) {
            w->pen.italic = p2 >> 7 & 1;
            w->pen.underline = p2 >> 6 & 1;
        }
    }

    void set_pen_colour(uint8_t foreground, uint8_t background)
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        const Colour fg = colour_from(foreground);
        const Colour bg = colour_from(background);
        w->pen.fg_opacity = fg.opacity;
        w->pen.fg_r = fg.r;
        w->pen.fg_g = fg.g;
        w->pen.fg_b = fg.b;
        w->pen.bg_opacity = bg.opacity;
        w->pen.bg_r = bg.r;
        w->pen.bg_g = bg.g;
        w->pen.bg_b = bg.b;
    }

    void set_pen_location(uint8_t row, uint8_t column)
    {
        if (Cea708Window* w = service_.window()) {
            w->pen_row = std::min<uint64_t>(row & 0x0F, w->row_count - 1);
            w->pen_column = std::min<uint64_t>(column & 0x3F, w->column_count - 1);
        }
    }

    void set_window_attributes(uint8_t fill, uint8_t p3)
    {
        Cea708Window* w = service_.window();
        if (!w)
            return;
        const Colour c = colour_from(fill);
        w->fill_opacity = c.opacity;
        w->fill_r = c.r;
        w->fill_g = c.g;
        w->fill_b = c.b;
        w->justify = p3 & 3;
    }

    void define_window(uint8_t id, lum::ByteView p)
    {
        auto& slot = service_.windows[id];
        const bool created = !slot;
        if (created)
            slot = Cea708Window::created(id);
        Cea708Window& w = *slot;

        w.visible = (p[0] >> 5 & 1) != 0;
        w.priority = p[0] & 7;
        w.relative = (p[1] >> 7 & 1) != 0;
        w.anchor_vertical = p[1] & 0x7F;
        w.anchor_horizontal = p[2];
        w.anchor_point = std::min<uint8_t>(p[3] >> 4, 8);
        w.row_count = std::min<uint64_t>(p[3] & 0x0F, kMaxRows - 1) + 1;
        w.column_count = std::min<uint64_t>(p[4] & 0x3F, kMaxColumns - 1) + 1;
        resize(w);

        if (w.column_count > 32 || (!w.relative && w.anchor_horizontal > 159))
            service_.wide = true;

        const uint8_t window_style = p[5] >> 3 & 7;
        if (created || window_style != 0) {
            const bool transparent = window_style == 2 || window_style == 5;
            w.fill_opacity = transparent ? 3 : 0;
            w.fill_r = w.fill_g = w.fill_b = 0;
            w.justify = (window_style == 3 || window_style == 6) ? 2 : 0;
        }
        const uint8_t pen_style = p[5] & 7;
        if (created || pen_style != 0)
            w.pen = pen_style >= 6 ? kTransparentBackgroundPen : kDefaultPen;

        service_.current_window = id;
    }

    /// Brings the cells to the window's new size, keeping the text that
    /// still fits, and pulls the pen back inside.
    static void resize(Cea708Window& w)
    {
        w.rows.resize(w.row_count);
        for (Cea708Row& row : w.rows)
            row.resize(w.column_count);
        w.pen_row = std::min(w.pen_row, w.row_count - 1);
        w.pen_column = std::min(w.pen_column, w.column_count - 1);
    }

    Cea708Service& service_;
    lum::ByteView block_;
    uint64_t pos_ = 0;
};

} // namespace

Cea708Window Cea708Window::created(uint8_t id)
{
    Cea708Window w;
    w.rows.assign(1, Cea708Row(1));
    w.id = id;
    return w;
}

bool Cea708Window::has_text() const
{
    for (const Cea708Row& row : rows) {
        for (const Cea708Cell& cell : row) {
            if (!cell.empty() && cell.character != ' ')
                return true;
        }
    }
    return false;
}

Cea708Window* Cea708Service::window()
{
    if (!current_window)
        return nullptr;
    auto& slot = windows[*current_window];
    return slot ? &*slot : nullptr;
}

void Cea708Service::put_char(uint32_t code_point)
{
    Cea708Window* w = window();
    if (!w)
        return;
    w->rows[w->pen_row][w->pen_column] = Cea708Cell{code_point, w->pen};
    w->pen_column = std::min(w->pen_column + 1, w->column_count - 1);
}

std::vector<const Cea708Window*> Cea708Service::visible_windows() const
{
    std::vector<const Cea708Window*> out;
    for (const auto& slot : windows) {
        if (slot && slot->visible)
            out.push_back(&*slot);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Cea708Window* a, const Cea708Window* b) { return a->priority > b->priority; });
    return out;
}

void Cea708Decoder::feed(uint8_t cc_type, uint16_t pair)
{
    const uint8_t d1 = uint8_t(pair & 0xFF);
    const uint8_t d2 = uint8_t(pair >> 8);
    if (cc_type == 3) {
        if (in_packet)
            ++incomplete_packets;
        in_packet = true;
        const uint64_t size = uint64_t(d1 & kPacketSizeMask) * 2;
        expected = size == 0 ? kMaxPacketBytes : size;
        buffer.clear();
    } else if (cc_type != 2 || !in_packet) {
        return;
    }
    buffer.push_back(d1);
    buffer.push_back(d2);
    if (buffer.size() >= expected) {
        in_packet = false;
        decode_packet(*this, lum::ByteView(buffer).first(expected));
        buffer.clear();
    }
}

void decode_packet(Cea708Decoder& decoder, lum::ByteView packet)
{
    uint64_t pos = 1; // the header byte: sequence number and size code
    while (pos < packet.size()) {
        const uint8_t header = packet[pos++];
        uint8_t service = header >> kServiceShift;
        const uint8_t size = header & kBlockSizeMask;
        if (service == kExtendedServiceHeader) {
            if (pos >= packet.size())
                return;
            service = packet[pos++] & kExtendedServiceMask;
        }
        if (size == 0 || service == 0)
            return;
        const uint64_t end = std::min<uint64_t>(pos + size, packet.size());
        if (service <= kServiceCount)
            BlockDecoder(decoder.services[service - 1], packet.subspan(pos, end - pos)).run();
        if (end >= packet.size())
            return;
        pos = end;
    }
}

} // namespace orv::captions::cea708
