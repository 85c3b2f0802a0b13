#include "orv-app/overlay/caption_rows.h"

#include <fribidi.h>

#include <algorithm>

#include "lum-base/text.h"
#include "orv-ui/context.h"

namespace orv::app::overlay {

namespace raster = ::orv::overlay::raster;

namespace {

/// One character of the row: its code point, where its bytes start and
/// end, and its bidirectional class.
struct Char {
    char32_t cp = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    FriBidiCharType type = 0;
};

bool is_right_to_left_letter(FriBidiCharType type)
{
    return type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL;
}

/// Characters that stay in one piece with their neighbours inside a
/// right-to-left stretch: letters of right-to-left scripts, the marks on
/// them and boundary neutrals (joiners).
bool is_joining(FriBidiCharType type)
{
    return type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_NSM ||
           type == FRIBIDI_TYPE_BN;
}

/// The mirror of a bracket drawn inside a right-to-left stretch (the pairs
/// have UTF-8 encodings of equal length, so byte offsets do not move).
std::optional<char32_t> mirror(char32_t c)
{
    constexpr std::pair<char32_t, char32_t> kPairs[] = {
        {U'(', U')'}, {U'<', U'>'},           {U'[', U']'},
        {U'{', U'}'}, {U'\u00AB', U'\u00BB'}, {U'\u2039', U'\u203A'},
    };
    for (const auto& [open, close] : kPairs) {
        if (c == open)
            return close;
        if (c == close)
            return open;
    }
    return std::nullopt;
}

std::vector<Char> decode(std::string_view line)
{
    std::vector<Char> chars;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t begin = pos;
        const char32_t cp = lum::next_code_point(line, pos);
        chars.push_back(Char{cp, uint32_t(begin), uint32_t(pos), fribidi_get_bidi_type(FriBidiChar(cp))});
    }
    return chars;
}

/// One stretch of the reordered line: a range of characters (logical
/// indices) drawn at one embedding level.
struct VisualRun {
    size_t first = 0; ///< Lowest logical index.
    size_t last = 0;  ///< Highest.
    FriBidiLevel level = 0;
};

/// Resolves the paragraph's levels and reorders it as one line into visual
/// runs, left to right.
std::vector<VisualRun> visual_runs(const std::vector<Char>& chars, bool right_to_left)
{
    const auto n = FriBidiStrIndex(chars.size());
    std::vector<FriBidiChar> text(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    std::vector<FriBidiLevel> levels(chars.size());
    std::vector<FriBidiStrIndex> map(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        text[i] = FriBidiChar(chars[i].cp);
        types[i] = chars[i].type;
        map[i] = FriBidiStrIndex(i);
    }
    fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
    // Forced right to left, or from the first strong character (none: left
    // to right).
    FriBidiParType base = right_to_left ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0 ||
        fribidi_reorder_line(0, types.data(), n, 0, base, levels.data(), nullptr, map.data()) == 0) {
        // FriBidi fails only when out of memory: keep the logical order.
        return {VisualRun{0, chars.size() - 1, FriBidiLevel(right_to_left ? 1 : 0)}};
    }
    std::vector<VisualRun> runs;
    for (size_t v = 0; v < chars.size(); ++v) {
        const auto logical = size_t(map[v]);
        const FriBidiLevel level = levels[logical];
        if (!runs.empty()) {
            VisualRun& run = runs.back();
            const bool odd = (run.level & 1) != 0;
            const bool next = odd ? logical + 1 == run.first : logical == run.last + 1;
            if (run.level == level && next) {
                (odd ? run.first : run.last) = logical;
                continue;
            }
        }
        runs.push_back(VisualRun{logical, logical, level});
    }
    return runs;
}

} // namespace

namespace {

/// The quick test, before any allocation: whether some run holds a
/// right-to-left letter.
bool has_right_to_left_letter(std::span<const std::string_view> runs)
{
    for (std::string_view text : runs) {
        size_t pos = 0;
        while (pos < text.size()) {
            if (static_cast<unsigned char>(text[pos]) < 0x80) {
                ++pos; // ASCII holds no right-to-left letter
                continue;
            }
            if (is_right_to_left_letter(fribidi_get_bidi_type(FriBidiChar(lum::next_code_point(text, pos)))))
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::vector<BidiPiece>> bidi_reorder_row(std::span<const std::string_view> runs,
                                                       bool right_to_left)
{
    if (!right_to_left && !has_right_to_left_letter(runs))
        return std::nullopt;
    std::string line;
    std::vector<uint32_t> owner;
    for (size_t r = 0; r < runs.size(); ++r) {
        line += runs[r];
        owner.insert(owner.end(), runs[r].size(), uint32_t(r));
    }
    const std::vector<Char> chars = decode(line);
    std::vector<BidiPiece> result;
    if (chars.empty())
        return result;
    // The whole row is one paragraph: a line feed counts as a space.
    std::string work = line;
    std::replace(work.begin(), work.end(), '\n', ' ');
    std::vector<Char> work_chars = chars;
    for (Char& c : work_chars)
        if (c.cp == U'\n') {
            c.cp = U' ';
            c.type = fribidi_get_bidi_type(FriBidiChar(U' '));
        }

    for (const VisualRun& run : visual_runs(work_chars, right_to_left)) {
        const bool odd = (run.level & 1) != 0;
        const size_t first_piece = result.size();
        for (size_t i = run.first; i <= run.last; ++i) {
            const Char& c = work_chars[i];
            const uint32_t run_index = owner[c.begin];
            std::string text = work.substr(c.begin, c.end - c.begin);
            if (odd && !is_joining(c.type))
                if (auto m = mirror(c.cp))
                    text = lum::utf8(*m);
            const bool starts_piece = i == run.first || run_index != owner[work_chars[i - 1].begin] ||
                                      (odd && !(is_joining(c.type) && is_joining(work_chars[i - 1].type)));
            if (starts_piece)
                result.push_back(BidiPiece{std::move(text), run_index});
            else
                result.back().text += text;
        }
        if (odd)
            std::reverse(result.begin() + ptrdiff_t(first_piece), result.end());
    }
    return result;
}

namespace {

ui::TextFormat run_format(const raster::TextRun& run, const raster::Text& text, float frame_height)
{
    ui::TextFormat format;
    format.font = text.proportional ? ui::FontId::proportional(text.size * frame_height)
                                    : ui::FontId::monospace(text.size * frame_height);
    // The engine blends straight alpha; a fully transparent run stays
    // fully transparent.
    format.colour = run.colour.a == 0
                        ? ui::Color::transparent()
                        : ui::Color::rgba(run.colour.r, run.colour.g, run.colour.b, run.colour.a);
    format.italic = run.italic;
    format.underline = run.underline;
    return format;
}

} // namespace

ui::LayoutJob caption_job(const raster::Text& text, ui::Vec2 frame_size)
{
    std::vector<std::string_view> texts;
    texts.reserve(text.runs.size());
    for (const auto& run : text.runs)
        texts.push_back(run.text);

    ui::LayoutJob job;
    if (auto pieces = bidi_reorder_row(texts, text.right_to_left)) {
        for (auto& piece : *pieces)
            job.sections.push_back(
                ui::TextSection{std::move(piece.text), run_format(text.runs[piece.run], text, frame_size.y)});
        return job;
    }
    for (const auto& run : text.runs)
        job.sections.push_back(ui::TextSection{run.text, run_format(run, text, frame_size.y)});
    if (text.wrap_width)
        job.max_width = *text.wrap_width * frame_size.x;
    return job;
}

ui::GalleyPtr layout_caption_rows(ui::TextEngine& engine, const raster::Text& text, ui::Vec2 frame_size)
{
    // The commonest shape on screen, a caption grid's single character,
    // is one run without right-to-left script: laid out (or found in the
    // engine's cache) without building a job.
    if (text.runs.size() == 1 && !text.right_to_left) {
        const std::string_view only[] = {text.runs[0].text};
        if (!has_right_to_left_letter(only)) {
            const float max_width = text.wrap_width ? *text.wrap_width * frame_size.x : ui::kUnlimitedWidth;
            return engine.layout(text.runs[0].text, run_format(text.runs[0], text, frame_size.y), max_width);
        }
    }
    return engine.layout(caption_job(text, frame_size));
}

ui::GalleyPtr layout_caption_rows(ui::Context& ctx, const raster::Text& text, ui::Vec2 frame_size)
{
    return layout_caption_rows(ctx.text(), text, frame_size);
}

} // namespace orv::app::overlay

namespace orv::app::osd {

::orv::overlay::raster::TextSize
measure_cue_line(ui::TextEngine& engine, const ::orv::overlay::raster::Text& text, float width, float height)
{
    const ui::GalleyPtr galley = overlay::layout_caption_rows(engine, text, {width, height});
    return {galley->rect.width(), galley->rect.height()};
}

::orv::overlay::raster::TextSize measure_cue_line(ui::Context& ctx, const ::orv::overlay::raster::Text& text,
                                                  float width, float height)
{
    return measure_cue_line(ctx.text(), text, width, height);
}

::orv::overlay::raster::MeasureText cue_line_measure(ui::TextEngine& engine)
{
    return [&engine](const ::orv::overlay::raster::Text& text, float width, float height) {
        return measure_cue_line(engine, text, width, height);
    };
}

} // namespace orv::app::osd
