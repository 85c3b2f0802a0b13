#pragma once
/// One TTML paragraph turned into cues. A paragraph whose spans or line
/// breaks carry their own timing changes over time, so its interval is cut
/// at every moment where an item starts or stops, and each piece in which
/// some text is active becomes one cue. White space is collapsed, runs of
/// the same look are joined, and lines are trimmed.

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-base/result.h"
#include "orv-captions/cue.h"
#include "orv-captions/ttml/document.h"
#include "orv-captions/ttml/style.h"

namespace orv::captions::ttml {

/// One text node of a paragraph, with the interval and style of the element
/// that holds it. The text is a view into the parsed document.
struct TextItem {
    std::string_view text;
    Interval interval;
    TtmlStyle style;
};
/// A `br`, with the interval of the element that holds it.
struct BreakItem {
    Interval interval;
};
using TtmlItem = std::variant<TextItem, BreakItem>;

/// The content of a paragraph in document order: its text nodes and the
/// `br` elements of the paragraph and its spans (nested to
/// `kMaxSpanDepth`); other elements are skipped with their content.
struct ParagraphContent {
    std::vector<TtmlItem> items;
    /// Some span with content lay deeper than `kMaxSpanDepth` and was left out.
    bool cut_deep = false;
};
ParagraphContent collect_content(const XmlDocument& document, uint32_t paragraph, const TtmlContext& context,
                                 const TtmlStyle& style, const Interval& interval);

/// Appends the cues of one paragraph (times in document seconds) until the
/// list holds the document's cue limit. Fails when the paragraph would overrun what is
/// left of the document's cue budget.
lum::Result<void> paragraph_cues(TtmlContext& context, const Interval& interval, const TtmlStyle& style,
                                 std::optional<std::string_view> region_id,
                                 const std::vector<TtmlItem>& items, std::vector<Cue>& cues);

} // namespace orv::captions::ttml
