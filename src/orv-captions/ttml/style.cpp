/*
 * Reads styling attributes into styles whose fields are optional, and merges such styles by
 * precedence. An unset field means that a layer says nothing about it, so merging replaces only
 * what the upper layer sets. For the head, raw style elements are collected by id, their
 * references are resolved, and regions are built from the results. Content elements are then
 * styled from the finished map, with inherited values lowest, referenced styles above them and the
 * element's own attributes on top. Lengths are turned into fractions as they are read, pixels with
 * the help of the root extent.
 */
#include "orv-captions/ttml/style.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "orv-captions/ttml/lexical.h"

namespace orv::captions::ttml {

namespace {

struct NamedColor {
    std::string_view name;
    Rgb rgb;
};

// TTML 1, 8.3.2 <namedColor>, without "transparent" (no colour to draw).
constexpr std::array kNamedColors{
    NamedColor{"red", {255, 0, 0}},        NamedColor{"lime", {0, 255, 0}},
    NamedColor{"blue", {0, 0, 255}},       NamedColor{"white", {255, 255, 255}},
    NamedColor{"black", {0, 0, 0}},        NamedColor{"gray", {128, 128, 128}},
    NamedColor{"silver", {192, 192, 192}}, NamedColor{"maroon", {128, 0, 0}},
    NamedColor{"green", {0, 128, 0}},      NamedColor{"navy", {0, 0, 128}},
    NamedColor{"olive", {128, 128, 0}},    NamedColor{"teal", {0, 128, 128}},
    NamedColor{"purple", {128, 0, 128}},   NamedColor{"yellow", {255, 255, 0}},
    NamedColor{"aqua", {0, 255, 255}},     NamedColor{"cyan", {0, 255, 255}},
    NamedColor{"fuchsia", {255, 0, 255}},  NamedColor{"magenta", {255, 0, 255}},
};

// Reads hex digits of either case: "1f" gives 1 * 16 + 15 = 31. Two digits reach at most 255, so
// the cast loses nothing; callers pass exactly two.
std::optional<uint8_t> hex_pair(std::string_view two)
{
    int value = 0;
    for (const char c : two) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return uint8_t(value);
}

// The caller has checked the length, without which `substr` could throw for a start past the end.
// In the nine-character form the last two characters are not looked at.
std::optional<Rgb> parse_hex_color(std::string_view value)
{
    const auto red = hex_pair(value.substr(1, 2));
    const auto green = hex_pair(value.substr(3, 2));
    const auto blue = hex_pair(value.substr(5, 2));
    if (!red || !green || !blue)
        return std::nullopt;
    return Rgb{*red, *green, *blue};
}

/// The inside of rgb(...) or rgba(...): the first three components that
/// read as whole numbers from 0 to 255; pieces that do not read are skipped.
std::optional<Rgb> parse_functional_color(std::string_view inside)
{
    while (!inside.empty() && inside.back() == ')')
        inside.remove_suffix(1);
    std::array<uint8_t, 3> components{};
    size_t found = 0;
    size_t pos = 0;
    // `pos` may equal the size, which lets an empty piece after a final comma be read and skipped.
    // With no comma left, `pos` becomes size + 1 and the loop ends. For "300,10,20,30" the result
    // is 10, 20, 30, as 300 is out of range.
    while (found < components.size() && pos <= inside.size()) {
        const size_t comma = std::min(inside.find(',', pos), inside.size());
        const std::string_view piece = trimmed(inside.substr(pos, comma - pos));
        pos = comma + 1;
        int value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() && value >= 0 &&
            value <= 255)
            components[found++] = uint8_t(value);
    }
    if (found < components.size())
        return std::nullopt;
    return Rgb{components[0], components[1], components[2]};
}

// A length as a fraction: "50%" gives 0.5, and so does "640px" at 1280 pixels per unit. Pixels
// without a known extent, other units and bare numbers give nothing. The result is not limited to
// the range from 0 to 1.
std::optional<float> parse_length(std::string_view token, std::optional<float> pixels_per_unit)
{
    std::optional<double> number;
    if (token.ends_with('%')) {
        number = parse_number(token.substr(0, token.size() - 1));
        if (number)
            number = float(*number) / 100.0f;
    } else if (token.ends_with("px")) {
        if (!pixels_per_unit)
            return std::nullopt;
        number = parse_number(token.substr(0, token.size() - 2));
        if (number)
            number = float(*number) / *pixels_per_unit;
    }
    // Tested after narrowing to float: "1e300%" is finite as a double but not as a float, and a
    // pixel extent of zero divides to infinity or NaN.
    if (!number || !std::isfinite(float(*number)))
        return std::nullopt;
    return float(*number);
}

// An unset `top` keeps `base`, so a layer can replace a value but not clear it.
template <typename T>
void take(std::optional<T>& base, const std::optional<T>& top)
{
    if (top)
        base = top;
}

/// A style element of the head before resolution.
struct RawStyle {
    // From the element's own attributes alone, with no reference followed.
    TtmlStyle own;
    // Ids in the order written, as views into the document's attribute text.
    std::vector<std::string_view> refs;
};
using RawStyles = std::map<std::string_view, RawStyle>;

/// Resolves named styles, remembering each result by id and depth: the
/// reference graph may name one style many times over (or form cycles), and
/// resolving each mention afresh would cost time exponential in the depth.
class StyleResolver {
public:
    // Only a reference is kept: `raw` has to outlive the resolver and stay unchanged, or
    // remembered results would no longer match it.
    explicit StyleResolver(const RawStyles& raw) : raw_(raw) {}

    // Layers the referenced styles in order, later ones winning, then the style's own attributes
    // on top. An undefined id gives an empty style, which changes nothing when overlaid. `depth`
    // has to lie between 0 and `kMaxStyleDepth`, as it indexes the memo array.
    TtmlStyle resolve(std::string_view id, int depth)
    {
        const auto found = raw_.find(id);
        if (found == raw_.end())
            return {};
        // Depth is part of the key because a style met nearer the limit may follow fewer
        // references and so resolve differently.
        auto& slot = memo_[id][size_t(depth)];
        if (slot)
            return *slot;
        TtmlStyle style;
        // At the limit only the style's own attributes count, and this is what ends a cycle. If a
        // names b and b names a, the calls alternate at growing depth, since a slot is filled only
        // after its recursion returns.
        if (depth < kMaxStyleDepth)
            for (const std::string_view ref : found->second.refs)
                style = overlay(std::move(style), resolve(ref, depth + 1));
        style = overlay(std::move(style), found->second.own);
        // `memo_` is a node map, so `slot` survived the recursion.
        slot = style;
        return style;
    }

private:
    const RawStyles& raw_;
    std::map<std::string_view, std::array<std::optional<TtmlStyle>, kMaxStyleDepth + 1>> memo_;
};

const XmlAttribute* xml_id(const XmlNode& node)
{
    return node.attribute(kXmlNamespace, "id");
}

} // namespace

// A field added to `TtmlStyle` has to be taken here as well, or no upper layer could set it.
TtmlStyle overlay(TtmlStyle base, const TtmlStyle& top)
{
    take(base.origin, top.origin);
    take(base.extent, top.extent);
    take(base.color, top.color);
    take(base.font_style, top.font_style);
    take(base.font_weight, top.font_weight);
    take(base.text_decoration, top.text_decoration);
    take(base.direction, top.direction);
    take(base.text_align, top.text_align);
    take(base.display_align, top.display_align);
    return base;
}

std::optional<Rgb> parse_color(std::string_view value)
{
    // Seven characters are "#rrggbb" and nine add an alpha pair. A short form such as "#fff"
    // matches nothing below either and gives no colour.
    if (value.starts_with('#') && (value.size() == 7 || value.size() == 9))
        return parse_hex_color(value);
    if (value.starts_with("rgba("))
        return parse_functional_color(value.substr(5));
    if (value.starts_with("rgb("))
        return parse_functional_color(value.substr(4));
    // The match is exact, so "Red" is not found.
    for (const NamedColor& named : kNamedColors)
        if (named.name == value)
            return named.rgb;
    return std::nullopt;
}

// Tokens after the second are ignored, and one unreadable token voids the pair. With a root extent
// of 1280 by 720, "128px 50%" gives 0.1 and 0.5; "auto" is a single token and gives nothing.
std::optional<Fractions> parse_length_pair(std::string_view value, const RootExtent& root_extent)
{
    const std::vector<std::string_view> tokens = split_spaces(value);
    if (tokens.size() < 2)
        return std::nullopt;
    const auto first =
        parse_length(tokens[0], root_extent ? std::optional(root_extent->first) : std::nullopt);
    const auto second =
        parse_length(tokens[1], root_extent ? std::optional(root_extent->second) : std::nullopt);
    if (!first || !second)
        return std::nullopt;
    return Fractions{*first, *second};
}

// Unknown values are treated in two ways. An unreadable colour, alignment or length leaves its
// field unset, so a lower layer shows through. An unknown font style, weight, decoration or
// direction sets the plain default, which overrides the lower layer.
TtmlStyle read_style_attributes(const XmlNode& element, const RootExtent& root_extent)
{
    TtmlStyle style;
    for (const XmlAttribute& attribute : element.attributes) {
        // An attribute of another namespace is passed over even when its local name matches one
        // below.
        if (attribute.ns != kStylingNamespace)
            continue;
        const std::string_view name = attribute.name;
        const std::string_view value = trimmed(attribute.value);
        if (name == "color") {
            style.color = parse_color(value);
        } else if (name == "fontStyle") {
            style.font_style =
                value == "italic" || value == "oblique" ? FontStyle::Italic : FontStyle::Normal;
        } else if (name == "fontWeight") {
            style.font_weight = value == "bold" ? FontWeight::Bold : FontWeight::Normal;
        } else if (name == "textDecoration") {
            bool underline = false;
            // The value is a list of tokens, so "underline" counts wherever it stands in it.
            for (const std::string_view token : split_spaces(value))
                underline = underline || token == "underline";
            style.text_decoration = underline ? TextDecoration::Underline : TextDecoration::None;
        } else if (name == "textAlign") {
            if (value == "left" || value == "start")
                style.text_align = TextAlign::Start;
            else if (value == "center")
                style.text_align = TextAlign::Center;
            else if (value == "right" || value == "end")
                style.text_align = TextAlign::End;
        } else if (name == "direction") {
            style.direction = value == "rtl" ? Direction::RightToLeft : Direction::LeftToRight;
        } else if (name == "displayAlign") {
            if (value == "before")
                style.display_align = DisplayAlign::Before;
            else if (value == "center")
                style.display_align = DisplayAlign::Center;
            else if (value == "after")
                style.display_align = DisplayAlign::After;
        } else if (name == "origin") {
            style.origin = parse_length_pair(value, root_extent);
        } else if (name == "extent") {
            style.extent = parse_length_pair(value, root_extent);
        }
    }
    return style;
}

// The views point into the attribute's value, so the document has to outlive them.
std::vector<std::string_view> style_refs(const XmlNode& element)
{
    const XmlAttribute* attribute = element.attribute_any_namespace("style");
    if (!attribute)
        return {};
    return split_spaces(attribute->value);
}

// Elements without a namespace are accepted too, so documents that declare none can still be read.
bool is_tt_element(const XmlNode& node, std::string_view local)
{
    return node.is_element() && node.name == local && (node.ns.empty() || node.ns == kTtNamespace);
}

// The order of the steps matters: collecting every raw style before resolving lets a style refer
// to one defined later, and regions look up only resolved styles.
HeadStyles gather_head_styles(const XmlDocument& document, uint32_t head, const RootExtent& root_extent)
{
    const uint32_t end = document.at(head).subtree_end;
    RawStyles raw;
    // Walks the head's whole subtree by index, not just its children, so a style nested in a
    // region is collected as well if it has an id.
    for (uint32_t i = head + 1; i < end; ++i) {
        const XmlNode& node = document.at(i);
        if (!is_tt_element(node, "style"))
            continue;
        // A style without an id cannot be referred to and is skipped; for a repeated id the last
        // one wins.
        if (const XmlAttribute* id = xml_id(node))
            raw.insert_or_assign(std::string_view(id->value),
                                 RawStyle{read_style_attributes(node, root_extent), style_refs(node)});
    }

    HeadStyles head_styles;
    StyleResolver resolver(raw);
    // The keys are copied into strings, as those of `raw` are only views into the document.
    for (const auto& [id, unused] : raw)
        head_styles.styles.emplace(std::string(id), resolver.resolve(id, 0));

    for (uint32_t i = head + 1; i < end; ++i) {
        const XmlNode& region = document.at(i);
        if (!is_tt_element(region, "region"))
            continue;
        const XmlAttribute* id = xml_id(region);
        if (!id)
            continue;
        // Layers from lowest to highest: referenced styles, nested style children in document
        // order, then the region's own attributes. References to unknown ids are skipped.
        TtmlStyle style;
        for (const std::string_view ref : style_refs(region))
            if (const auto named = head_styles.styles.find(ref); named != head_styles.styles.end())
                style = overlay(std::move(style), named->second);
        // Takes in direct children only, and just their styling attributes; a reference on a
        // nested style is not followed here.
        for (uint32_t child = region.first_child; child != XmlNode::kNone;
             child = document.at(child).next_sibling)
            if (is_tt_element(document.at(child), "style"))
                style = overlay(std::move(style), read_style_attributes(document.at(child), root_extent));
        style = overlay(std::move(style), read_style_attributes(region, root_extent));
        head_styles.regions.insert_or_assign(id->value, std::move(style));
    }
    return head_styles;
}

// `styles` holds resolved styles, so one lookup for each reference is enough. With red inherited,
// blue referenced and white as the element's own colour, the result is white; without the own
// attribute it is blue.
TtmlStyle element_style(const XmlNode& element, const TtmlStyle& inherited, const StyleMap& styles,
                        const RootExtent& root_extent)
{
    TtmlStyle style = inherited;
    for (const std::string_view ref : style_refs(element))
        if (const auto named = styles.find(ref); named != styles.end())
            style = overlay(std::move(style), named->second);
    return overlay(std::move(style), read_style_attributes(element, root_extent));
}

} // namespace orv::captions::ttml
