/*
 * Turns a paragraph's subtree into timed cues in two steps. First a recursive walk flattens text
 * nodes and line breaks into a list of items, each with its resolved interval and, for text, its
 * style. Then the paragraph's interval is cut at the items' starts and ends, and the items active
 * in each piece are gathered into lines, tidied and appended as a cue. Looks and alignment fall
 * back from the content's style to the region's, then to fixed defaults. Making cues draws on a
 * work budget in the shared context, so one paragraph leaves less for the next.
 */
#include "orv-captions/ttml/paragraph.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "orv-captions/ttml/lexical.h"

namespace orv::captions::ttml {

namespace {

constexpr Rgb kWhite{255, 255, 255};

/// What a paragraph's region gives its cues.
struct Placement {
    // Stays at `kNoRegion` unless the region gives both origin and extent; otherwise holds its
    // display alignment as a number.
    uint8_t region = Cue::kNoRegion;
    Fractions origin;
    Fractions extent;
    const TtmlStyle* region_style = nullptr; ///< When the region was found.
    Direction direction = Direction::LeftToRight;
    TextAlign text_align = TextAlign::Center;
};

// Settles the values that hold for the whole paragraph. An unknown id, or a region lacking origin
// or extent, leaves the cues unplaced, yet a region that was found still lends its style.
// `region_style` points into `context.regions`, so that map must not lose the entry while the
// placement is in use.
Placement place(const TtmlContext& context, const TtmlStyle& style, std::optional<std::string_view> region_id)
{
    Placement placement;
    if (region_id && !context.regions.empty())
        if (const auto found = context.regions.find(*region_id); found != context.regions.end())
            placement.region_style = &found->second;
    const TtmlStyle* region = placement.region_style;
    if (region && region->origin && region->extent) {
        placement.region = uint8_t(region->display_align.value_or(DisplayAlign::Before));
        placement.origin = *region->origin;
        placement.extent = *region->extent;
    }
    placement.direction = style.direction.or_else([&] { return region ? region->direction : std::nullopt; })
                              .value_or(Direction::LeftToRight);
    placement.text_align =
        style.text_align.or_else([&] { return region ? region->text_align : std::nullopt; })
            .value_or(TextAlign::Center);
    return placement;
}

// The field comes as a member pointer, so a value the item lacks is looked up in the same field of
// the region.
template <typename T>
T with_fallback(const std::optional<T>& own, const TtmlStyle* region, std::optional<T> TtmlStyle::*field,
                T default_value)
{
    if (own)
        return *own;
    if (region && region->*field)
        return *(region->*field);
    return default_value;
}

/// A run's look from its text item's style, falling back to the region's.
CueRun run_look(const TtmlStyle& style, const TtmlStyle* region)
{
    CueRun run;
    run.italic = with_fallback(style.font_style, region, &TtmlStyle::font_style, FontStyle::Normal) ==
                 FontStyle::Italic;
    run.bold = with_fallback(style.font_weight, region, &TtmlStyle::font_weight, FontWeight::Normal) ==
               FontWeight::Bold;
    run.underline = with_fallback(style.text_decoration, region, &TtmlStyle::text_decoration,
                                  TextDecoration::None) == TextDecoration::Underline;
    std::optional<Rgb> colour = style.color;
    if (!colour && region)
        colour = region->color;
    // White is the overlay's default: a white run and an uncoloured one look
    // the same and are joined.
    if (colour && *colour != kWhite)
        run.colour = CueRun::rgb(colour->red, colour->green, colour->blue);
    return run;
}

// Compares everything but the text. A new look field that is set on runs has to be compared here
// too, or runs that differ in it would be joined.
bool same_look(const CueRun& a, const CueRun& b)
{
    return a.italic == b.italic && a.underline == b.underline && a.bold == b.bold && a.colour == b.colour;
}

// The interval is half-open: an item that ends at 5 and one that starts at 5 are never active
// together.
bool active(const Interval& interval, double t)
{
    return interval.begin <= t && t < interval.end;
}

/// The moments at which the paragraph's content may change, ascending.
std::vector<double> boundaries(const Interval& paragraph, const std::vector<TtmlItem>& items)
{
    std::vector<double> times{paragraph.begin, paragraph.end};
    // Strict on both sides, as the paragraph's own ends are already listed and item times outside
    // them make no cut. A paragraph from 0 to 10 with a span from 2 to 5 gives 0, 2, 5, 10.
    const auto inside = [&](double t) { return t > paragraph.begin && t < paragraph.end; };
    for (const TtmlItem& item : items) {
        const Interval& interval =
            std::visit([](const auto& i) -> const Interval& { return i.interval; }, item);
        if (inside(interval.begin))
            times.push_back(interval.begin);
        if (inside(interval.end))
            times.push_back(interval.end);
    }
    // Drops an infinite begin or end, so cues get finite times only; a paragraph left with a
    // single moment yields no cues.
    std::erase_if(times, [](double t) { return !std::isfinite(t); });
    std::sort(times.begin(), times.end());
    // Equal moments would make pieces of zero length. `unique` finds only neighbours, hence the
    // sort before it.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

/// Joins runs of the same look, trims the line's ends and drops empty runs.
void tidy(CueLine& line)
{
    CueLine joined;
    for (CueRun& run : line) {
        if (!joined.empty() && same_look(joined.back(), run)) {
            std::string& kept = joined.back().text;
            std::string_view more = run.text;
            // Each run was collapsed on its own, so a space can end one and begin the next: "a "
            // and " b" join as "a b".
            if (kept.ends_with(' ') && more.starts_with(' '))
                more.remove_prefix(1);
            kept.append(more);
        } else {
            joined.push_back(std::move(run));
        }
    }
    if (!joined.empty()) {
        std::string& first = joined.front().text;
        first.erase(0, first.find_first_not_of(' ') == std::string::npos ? first.size()
                                                                         : first.find_first_not_of(' '));
        std::string& last = joined.back().text;
        // For a text of spaces only, the search gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased.
        last.erase(last.find_last_not_of(' ') + 1);
    }
    // Has to follow the trimming, which can empty a run. A line left without runs is dropped by
    // the caller.
    std::erase_if(joined, [](const CueRun& run) { return run.text.empty(); });
    line = std::move(joined);
}

// Appends the items below `element` in document order, recursing into spans. `style` and
// `interval` are those of `element` itself, already resolved, and its direct text takes them
// unchanged. `depth` is 0 for the paragraph and bounds the recursion however deeply the document
// nests.
void collect(const XmlDocument& document, uint32_t element, const TtmlContext& context,
             const TtmlStyle& style, const Interval& interval, int depth, ParagraphContent& content)
{
    std::vector<TtmlItem>& items = content.items;
    if (depth > kMaxSpanDepth) {
        // Once set, the flag stays set. A span without children loses nothing by being cut, so it
        // does not set it.
        content.cut_deep = content.cut_deep || document.at(element).first_child != XmlNode::kNone;
        return;
    }
    SyncBase sync(document.at(element), interval);
    for (uint32_t index = document.at(element).first_child; index != XmlNode::kNone;
         index = document.at(index).next_sibling) {
        const XmlNode& child = document.at(index);
        if (child.is_text()) {
            items.emplace_back(TextItem{child.text, interval, style});
        } else if (is_tt_element(child, "br")) {
            items.emplace_back(BreakItem{interval});
        } else if (is_tt_element(child, "span")) {
            // The sync base is read before this span's interval advances it, so the span is timed
            // against what came before. Text and breaks do not move it.
            const Interval span_interval = element_interval(child, interval, context.rates, sync.next());
            sync.advance(span_interval);
            const TtmlStyle span_style = element_style(child, style, context.styles, context.root_extent);
            collect(document, index, context, span_style, span_interval, depth + 1, content);
        }
    }
}

/// Takes `amount` from the document's budget; false when it is spent.
bool charge(TtmlContext& context, uint64_t amount)
{
    // Compares before subtracting, since the unsigned budget would otherwise wrap to a huge value.
    // A refused charge leaves the budget as it was.
    if (amount > context.work_left)
        return false;
    context.work_left -= amount;
    return true;
}

lum::Error over_budget(const TtmlContext& context)
{
    return lum::Error::format("too many timed spans over too much text (over {} steps to make the cues)",
                              context.limits.cue_work);
}

} // namespace

ParagraphContent collect_content(const XmlDocument& document, uint32_t paragraph, const TtmlContext& context,
                                 const TtmlStyle& style, const Interval& interval)
{
    ParagraphContent content;
    collect(document, paragraph, context, style, interval, 0, content);
    return content;
}

// On failure, cues already appended for earlier pieces stay in `cues`.
lum::Result<void> paragraph_cues(TtmlContext& context, const Interval& interval, const TtmlStyle& style,
                                 std::optional<std::string_view> region_id,
                                 const std::vector<TtmlItem>& items, std::vector<Cue>& cues)
{
    // Written as a negated comparison so that a NaN time ends here too, along with empty and
    // reversed intervals.
    if (!(interval.begin < interval.end))
        return {};
    const Placement placement = place(context, style, region_id);
    const std::vector<double> times = boundaries(interval, items);
    if (times.size() < 2)
        return {};

    // Each item's look and collapsed text, worked out once for all pieces.
    std::vector<CueRun> runs(items.size());
    // Slots of break items stay at their defaults and are not read; they keep the indexes of
    // `runs` and `items` in step.
    for (size_t i = 0; i < items.size(); ++i)
        if (const auto* text = std::get_if<TextItem>(&items[i])) {
            runs[i] = run_look(text->style, placement.region_style);
            runs[i].text = collapse_spaces(text->text);
        }

    for (size_t piece = 0; piece + 1 < times.size(); ++piece) {
        const double t0 = times[piece];
        const double t1 = times[piece + 1];
        // No item starts or stops inside a piece, so its midpoint tells what is active throughout:
        // for the moments 0, 2, 5, 10 the tests fall at 1, 3.5 and 7.5.
        const double mid = (t0 + t1) * 0.5;
        // Pays for the scan over the items even if none is active; the bytes of each active text
        // are charged below. This bounds the cost of many pieces times many items.
        if (!charge(context, items.size()))
            return lum::fail(over_budget(context));

        std::vector<CueLine> lines(1);
        for (size_t i = 0; i < items.size(); ++i) {
            if (const auto* text = std::get_if<TextItem>(&items[i])) {
                if (!active(text->interval, mid))
                    continue;
                if (!charge(context, runs[i].text.size()))
                    return lum::fail(over_budget(context));
                // Copies the run, because a text active over several pieces is needed again for
                // the later ones.
                lines.back().push_back(runs[i]);
            } else if (active(std::get<BreakItem>(items[i]).interval, mid)) {
                lines.emplace_back();
            }
        }
        for (CueLine& line : lines)
            tidy(line);
        // Breaks in a row therefore add no blank line, and a piece without visible text makes no
        // cue.
        std::erase_if(lines, [](const CueLine& line) { return line.empty(); });
        if (lines.empty())
            continue;
        // A full list ends the paragraph without an error, unlike a spent budget.
        if (cues.size() >= context.limits.cues)
            return {};

        Cue& cue = cues.emplace_back();
        cue.lines = std::move(lines);
        cue.start = t0;
        cue.end = t1;
        cue.region = placement.region;
        if (cue.has_region()) {
            cue.x = placement.origin.first;
            cue.y = placement.origin.second;
            cue.width = placement.extent.first;
            cue.height = placement.extent.second;
        }
        cue.direction = placement.direction == Direction::RightToLeft ? 1 : 0;
        cue.alignment = uint8_t(placement.text_align);
    }
    return {};
}

} // namespace orv::captions::ttml
