#pragma once
/// TTML styling as far as the caption overlay uses it: colour, italic, bold,
/// underline, direction, text alignment, and the origin, extent and display
/// alignment of regions. Every other styling attribute (fonts, sizes,
/// backgrounds, line height, padding, writing mode, visibility) is not read;
/// the overlay draws those with its own defaults.
///
/// Styles are gathered from the document head once per document, each named
/// style resolved through its references (to a depth of 16), and then
/// inherited down `body`, `div`, `p` and `span`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv-captions/ttml/xml.h"

namespace orv::captions::ttml {

// TTML 1 (W3C Recommendation), 5.2: the namespaces of the vocabulary.
inline constexpr std::string_view kTtNamespace = "http://www.w3.org/ns/ttml";
inline constexpr std::string_view kParameterNamespace = "http://www.w3.org/ns/ttml#parameter";
inline constexpr std::string_view kStylingNamespace = "http://www.w3.org/ns/ttml#styling";

/// How deep a chain of style references is followed: the style being
/// resolved is depth 0; one reached at this depth adds only its own values.
inline constexpr int kMaxStyleDepth = 16;

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// A pair of fractions of the root container (x and y, or width and height).
struct Fractions {
    float first = 0, second = 0;
    friend bool operator==(const Fractions&, const Fractions&) = default;
};

enum class FontStyle : uint8_t { Normal, Italic };
enum class FontWeight : uint8_t { Normal, Bold };
enum class TextDecoration : uint8_t { None, Underline };
enum class Direction : uint8_t { LeftToRight, RightToLeft };
enum class TextAlign : uint8_t { Start, Center, End };
enum class DisplayAlign : uint8_t { Before, Center, After };

/// The styling values of one element, style or region; any may be unset.
struct TtmlStyle {
    std::optional<Fractions> origin;
    std::optional<Fractions> extent;
    std::optional<Rgb> color;
    std::optional<FontStyle> font_style;
    std::optional<FontWeight> font_weight;
    std::optional<TextDecoration> text_decoration;
    std::optional<Direction> direction;
    std::optional<TextAlign> text_align;
    std::optional<DisplayAlign> display_align;

    friend bool operator==(const TtmlStyle&, const TtmlStyle&) = default;
};

/// `base` with every value that `top` sets replaced by `top`'s.
TtmlStyle overlay(TtmlStyle base, const TtmlStyle& top);

/// Named styles and regions by `xml:id`, compared as exact texts.
using StyleMap = std::map<std::string, TtmlStyle, std::less<>>;

/// The root container's size in pixels, from the root's `tts:extent`.
using RootExtent = std::optional<Fractions>;

/// The element's own values from its attributes in the styling namespace.
TtmlStyle read_style_attributes(const XmlNode& element, const RootExtent& root_extent);

/// A `tts:origin` or `tts:extent` value: two lengths in per cent, or in
/// pixels of the root extent. Anything else (cells, em, bare numbers) gives
/// nothing.
std::optional<Fractions> parse_length_pair(std::string_view value, const RootExtent& root_extent);

/// A `tts:color` value: #rrggbb, #rrggbbaa, rgb(), rgba() or one of the
/// named colours, case-sensitive; alpha is ignored.
std::optional<Rgb> parse_color(std::string_view value);

/// The ids named by the element's first attribute whose local name is
/// `style` (in any namespace), split at white space.
std::vector<std::string_view> style_refs(const XmlNode& element);

/// The named styles and regions of a document's `head`.
struct HeadStyles {
    StyleMap styles;
    StyleMap regions;
};

/// Gathers every `style` with an `xml:id` below `head` (at any depth),
/// resolves each through its references, then builds every region's style
/// from the styles it names, its child `style` elements and its own values.
HeadStyles gather_head_styles(const XmlDocument& document, uint32_t head, const RootExtent& root_extent);

/// An element's style in the body: `inherited`, overlaid with the named
/// styles of its `style` attribute in the order written (unknown ids add
/// nothing), then with its own values.
TtmlStyle element_style(const XmlNode& element, const TtmlStyle& inherited, const StyleMap& styles,
                        const RootExtent& root_extent);

/// Whether `node` is an element with this local name, in the TTML namespace
/// or in none.
bool is_tt_element(const XmlNode& node, std::string_view local);

} // namespace orv::captions::ttml
