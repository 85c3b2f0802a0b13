/*
 * Turns TTML text into cues in three stages: the XML is parsed within the size limits, the root
 * and head fill a context with rates, styles and regions, and the body is walked to produce the
 * cues. The walk gives each body, div and p an interval, style and region derived from its
 * parent's, and hands each paragraph to the span collector and the cue builder. The context must
 * be filled before the walk, which reads it at every element. Unreadable times and rates fall back
 * to defaults, while structural errors and exhausted budgets fail the whole document.
 */
#include "orv-captions/ttml/document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "orv-captions/ttml/lexical.h"
#include "orv-captions/ttml/paragraph.h"

namespace orv::captions::ttml {

namespace {

// TTML 1, 10.2.3 (frames) and 6.2.11 (ticks): the rates when none is given.
constexpr double kDefaultFrameRate = 30;

constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerMinute = 60;

lum::Error ttml_error(std::string message)
{
    return lum::Error("TTML: " + std::move(message));
}

std::optional<double> positive_number(std::string_view text)
{
    const auto number = parse_number(trimmed(text));
    if (!number || *number <= 0)
        return std::nullopt;
    return number;
}

const XmlAttribute* parameter(const XmlNode& root, std::string_view name)
{
    return root.attribute(kParameterNamespace, name);
}

// Adds up the colon-separated parts: "00:01:02.5" gives 62.5 s, and "00:00:10:12" at 24 frames per
// second gives 10 + 12/24 = 10.5 s. Fewer than three parts or more than four give nothing.
std::optional<double> clock_time(std::string_view value, const TimeRates& rates)
{
    // hours:minutes:seconds[.fraction] or hours:minutes:seconds:frames[.sub-frames]
    std::array<double, 4> numbers{};
    size_t parts = 0;
    size_t pos = 0;
    while (true) {
        const size_t colon = std::min(value.find(':', pos), value.size());
        // Refuses a fifth part before it could be written past the end of the array.
        if (parts == numbers.size())
            return std::nullopt;
        std::string_view part = value.substr(pos, colon - pos);
        if (parts == 3)
            part = part.substr(0, part.find('.')); // sub-frames are not counted
        const auto number = parse_number(part);
        if (!number)
            return std::nullopt;
        numbers[parts++] = *number;
        if (colon == value.size())
            break;
        pos = colon + 1;
    }
    if (parts < 3)
        return std::nullopt;
    double seconds = numbers[0] * kSecondsPerHour + numbers[1] * kSecondsPerMinute + numbers[2];
    // Frames are divided by the rate with the multiplier applied, not by the nominal one.
    if (parts == 4)
        seconds += numbers[3] / rates.effective_frame_rate;
    return seconds;
}

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits the value at its first letter: "1500ms" becomes 1500 and "ms", so 1.5 s. The whole
// remainder must equal a metric, so "5sec" gives nothing, as does a bare number.
std::optional<double> offset_time(std::string_view value, const TimeRates& rates)
{
    size_t letter = 0;
    while (letter < value.size() && !is_ascii_letter(value[letter]))
        ++letter;
    if (letter == value.size())
        return std::nullopt;
    const auto number = parse_number(value.substr(0, letter));
    if (!number)
        return std::nullopt;
    const std::string_view metric = value.substr(letter);
    if (metric == "h")
        return *number * kSecondsPerHour;
    if (metric == "m")
        return *number * kSecondsPerMinute;
    if (metric == "s")
        return *number;
    if (metric == "ms")
        return *number / 1000;
    if (metric == "f")
        return *number / rates.effective_frame_rate;
    if (metric == "t")
        return *number / rates.tick_rate;
    return std::nullopt;
}

// Needs exactly two readable pixel lengths, both above zero: "1920px 1080px" gives 1920 by 1080,
// while "1920px 50%" leaves one length and so no extent.
RootExtent read_root_extent(const XmlNode& root)
{
    const XmlAttribute* extent = root.attribute(kStylingNamespace, "extent");
    if (!extent)
        return std::nullopt;
    std::vector<float> pixels;
    for (const std::string_view token : split_spaces(extent->value)) {
        if (!token.ends_with("px"))
            continue;
        if (const auto number = parse_number(token.substr(0, token.size() - 2)))
            if (std::isfinite(float(*number)))
                pixels.push_back(float(*number));
    }
    if (pixels.size() != 2 || pixels[0] <= 0 || pixels[1] <= 0)
        return std::nullopt;
    return Fractions{pixels[0], pixels[1]};
}

std::optional<uint32_t> first_child(const XmlDocument& document, uint32_t parent, std::string_view name)
{
    for (uint32_t child = document.at(parent).first_child; child != XmlNode::kNone;
         child = document.at(child).next_sibling)
        if (is_tt_element(document.at(child), name))
            return child;
    return std::nullopt;
}

/// Where the walk stands in one `body` or `div`.
struct Frame {
    // The child to visit when the walk returns to this element; kNone once all are done.
    uint32_t next_child = XmlNode::kNone;
    TtmlStyle style;
    // A view of the attribute's text inside the XML document, which must therefore outlive the
    // walk.
    std::optional<std::string_view> region;
    Interval interval;
    // Changes as children are entered, which is why a parent frame is passed to enter as mutable.
    SyncBase sync;
};

/// The frame of a child of `parent`, whose sync base it advances.
Frame enter(const XmlDocument& document, uint32_t index, const TtmlContext& context, Frame& parent)
{
    const XmlNode& element = document.at(index);
    // Reads the sync base before the next line advances it. In a sequential div running from 10 to
    // 100, a first p with dur 5 takes 10 to 15; a second with begin 2 and dur 3 then takes 17 to
    // 20.
    const Interval interval = element_interval(element, parent.interval, context.rates, parent.sync.next());
    parent.sync.advance(interval);
    Frame frame{element.first_child, {}, parent.region, interval, SyncBase(element, interval)};
    if (const XmlAttribute* region = element.attribute_any_namespace("region"))
        frame.region = region->value;
    frame.style = element_style(element, parent.style, context.styles, context.root_extent);
    return frame;
}

/// Walks `body` and its `div` elements in document order, with a stack of
/// its own: `div` nesting is limited only by the node count, far deeper than
/// a thread's stack would take. Text and other elements of `body` and `div`
/// are ignored; nothing below a `p` is walked here.
lum::Result<void> walk_body(const XmlDocument& document, uint32_t body, TtmlContext& context,
                            std::vector<Cue>& cues)
{
    const Interval forever{0, std::numeric_limits<double>::infinity()};
    // Stands in for the root as the parent of body: no style or region to inherit, and an infinite
    // end, so that only the document's own times limit an interval.
    Frame outside{XmlNode::kNone, {}, std::nullopt, forever, SyncBase(document.root(), forever)};
    std::vector<Frame> stack{enter(document, body, context, outside)};
    // The cue limit is looked at between nodes. Reaching it ends the walk successfully with the
    // cues gathered so far, unlike the failures below.
    while (!stack.empty() && cues.size() < context.limits.cues) {
        const uint32_t child = stack.back().next_child;
        if (child == XmlNode::kNone) {
            stack.pop_back();
            continue;
        }
        // Moves on to the sibling before the child is handled, because pushing a div makes another
        // frame the top of the stack.
        stack.back().next_child = document.at(child).next_sibling;
        const XmlNode& node = document.at(child);
        if (is_tt_element(node, "div")) {
            Frame frame = enter(document, child, context, stack.back());
            stack.push_back(std::move(frame));
        } else if (is_tt_element(node, "p")) {
            // A paragraph is entered like a div, which also advances the parent's sync base, but
            // it is not pushed, so the walk does not go below it.
            const Frame paragraph = enter(document, child, context, stack.back());
            const ParagraphContent content =
                collect_content(document, child, context, paragraph.style, paragraph.interval);
            if (content.cut_deep && context.limits.refuse_deep_spans)
                return lum::fail(ttml_error(fmt::format(
                    "the paragraph that begins at {} s nests spans more than {} deep, and their text would be "
                    "left out",
                    paragraph.interval.begin, kMaxSpanDepth)));
            auto made = paragraph_cues(context, paragraph.interval, paragraph.style, paragraph.region,
                                       content.items, cues);
            if (!made)
                return lum::fail(ttml_error(made.error().message()));
        }
    }
    return {};
}

} // namespace

TimeRates read_time_rates(const XmlNode& root)
{
    double frame_rate = kDefaultFrameRate;
    if (const XmlAttribute* rate = parameter(root, "frameRate"))
        frame_rate = positive_number(rate->value).value_or(kDefaultFrameRate);

    // The tick rate starts from the nominal frame rate, without the multiplier: frameRate 30 with
    // multiplier "1000 1001" gives about 29.97 effective frames but 30 ticks per second.
    TimeRates rates{frame_rate, frame_rate};
    if (const XmlAttribute* multiplier = parameter(root, "frameRateMultiplier")) {
        const std::vector<std::string_view> tokens = split_spaces(multiplier->value);
        if (tokens.size() >= 2) {
            const auto numerator = parse_number(tokens[0]);
            const auto denominator = parse_number(tokens[1]);
            if (numerator && denominator && *denominator > 0)
                rates.effective_frame_rate = frame_rate * *numerator / *denominator;
        }
    }
    if (const XmlAttribute* ticks = parameter(root, "tickRate"))
        rates.tick_rate = positive_number(ticks->value).value_or(frame_rate);
    return rates;
}

std::optional<double> parse_time_expression(std::string_view value, const TimeRates& rates)
{
    value = trimmed(value);
    // A colon alone decides between the two syntaxes; a value that fails in one is not tried in
    // the other.
    const std::optional<double> seconds =
        value.find(':') != std::string_view::npos ? clock_time(value, rates) : offset_time(value, rates);
    // Also turns away infinities and NaN, which would otherwise spread into every interval derived
    // from this time.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    return seconds;
}

std::optional<double> parse_time(const XmlNode& element, std::string_view name, const TimeRates& rates)
{
    const XmlAttribute* attribute = element.attribute_any_namespace(name);
    if (!attribute)
        return std::nullopt;
    return parse_time_expression(attribute->value, rates);
}

Interval element_interval(const XmlNode& element, const Interval& parent, const TimeRates& rates,
                          double sync_begin)
{
    Interval interval;
    // begin is not held to the parent's end, so the returned end may be smaller than begin.
    interval.begin = sync_begin + parse_time(element, "begin", rates).value_or(0);
    interval.end = parent.end;
    // An end past the parent's is ignored, which leaves the parent's end in force.
    if (const auto end = parse_time(element, "end", rates); end && sync_begin + *end <= parent.end)
        interval.end = sync_begin + *end;
    // The earlier of end and dur wins. With begin 2 and end 10 in a parent from 0 to 60, dur 5
    // gives 2 to 7, while dur 20 would reach 22 and leaves the end at 10.
    if (const auto dur = parse_time(element, "dur", rates); dur && interval.begin + *dur <= interval.end)
        interval.end = interval.begin + *dur;
    return interval;
}

bool is_sequential(const XmlNode& element)
{
    // Only an attribute without a namespace counts here, whereas the time attributes are accepted
    // in any.
    const XmlAttribute* container = element.attribute({}, "timeContainer");
    return container && trimmed(container->value) == "seq";
}

namespace {

/// The XML tree of a document whose root is `tt`, in whatever namespace.
lum::Result<XmlDocument> parse_tt(std::string_view text, const DocumentLimits& limits)
{
    // Checked before parsing, so that oversized text costs no tree.
    if (text.size() > limits.bytes)
        return lum::fail(lum::Error::format("TTML document too large ({} bytes)", text.size()));
    auto parsed = parse_xml(text, XmlLimits{limits.nodes});
    if (!parsed)
        return lum::fail(ttml_error(parsed.error().message()));
    if (parsed->root().name != "tt")
        return lum::fail(ttml_error("the root element is not <tt>"));
    return std::move(*parsed);
}

lum::Result<TtmlDocument> read_tt(const XmlDocument& document, const DocumentLimits& limits)
{
    const XmlNode& root = document.root();
    TtmlContext context;
    context.limits = limits;
    // One context serves all paragraphs, so this budget is shared by the whole document rather
    // than renewed for each.
    context.work_left = limits.cue_work;
    context.rates = read_time_rates(root);
    context.root_extent = read_root_extent(root);
    // A document without a head keeps empty style and region maps and is still read.
    if (const auto head = first_child(document, 0, "head")) {
        HeadStyles head_styles = gather_head_styles(document, *head, context.root_extent);
        context.styles = std::move(head_styles.styles);
        context.regions = std::move(head_styles.regions);
    }

    TtmlDocument result;
    if (const XmlAttribute* language = root.attribute(kXmlNamespace, "lang"))
        result.language = language->value;
    // A missing body is no error and gives no cues; a failed walk returns its error, and the cues
    // gathered until then are dropped.
    if (const auto body = first_child(document, 0, "body"))
        TRY(walk_body(document, *body, context, result.cues));
    return result;
}

} // namespace

lum::Result<TtmlDocument> parse_document(std::string_view text)
{
    const XmlDocument document = TRY(parse_tt(text, kStreamDocumentLimits));
    return read_tt(document, kStreamDocumentLimits);
}

// Unlike parse_document, checks the root's namespace, letting an empty one through, and does so
// before any cue is built.
lum::Result<std::vector<Cue>> parse_ttml(std::string_view bytes)
{
    const XmlDocument xml = TRY(parse_tt(bytes, kCaptionFileLimits));
    // A subtitle stream's document is read whatever its root's namespace; a
    // caption file in a namespace we do not read would load as a file
    // without captions, which an operator must not mistake for one.
    if (const std::string& ns = xml.root().ns; !ns.empty() && ns != kTtNamespace)
        return lum::fail(
            ttml_error(fmt::format("the root element is in the namespace \"{}\", not TTML's", ns)));
    TtmlDocument document = TRY(read_tt(xml, kCaptionFileLimits));
    // Overwrites both alignments on every cue, whatever the reader left there.
    for (Cue& cue : document.cues) {
        cue.horizontal = uint8_t(Align::Centre);
        cue.vertical = uint8_t(VerticalAlign::Bottom);
    }
    // Cues arrive in document order, which need not be time order: a second div can begin again at
    // 0 after the first has run to its end.
    sort_by_start(document.cues);
    return std::move(document.cues);
}

} // namespace orv::captions::ttml
