#pragma once
/// One TTML subtitle document (EBU-TT-D, IMSC1 Text, or a TTML caption file)
/// read into time-based cues, timed from the document's own time zero.
///
/// The work one document can cause is bounded: a subtitle stream's document
/// by 4 MiB of text, 200,000 XML nodes, 10,000 cues and a budget for turning
/// timed spans into cues (`kMaxCueWork`); a caption file, which is read whole,
/// by the larger `kCaptionFileLimits` and no cue count. Span nesting stops at
/// 32 and style references at 16 deep for both; a stream document's deeper
/// spans are left out, a caption file with one fails. A document past its
/// text, node or work bound fails rather than yield part of its cues. Nesting of
/// `div` elements is walked without recursion, so no depth can exhaust the
/// stack.
/// The reader keeps no state between documents; it runs on its caller's
/// thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "orv-captions/cue.h"
#include "orv-captions/ttml/style.h"
#include "orv-captions/ttml/xml.h"

namespace orv::captions::ttml {

inline constexpr size_t kMaxDocumentBytes = size_t(4) << 20;
inline constexpr size_t kMaxNodes = 200'000;
inline constexpr size_t kMaxCues = 10'000;
/// Spans below the paragraph (depth 0) are read to this depth; deeper ones
/// are dropped with their content.
inline constexpr int kMaxSpanDepth = 32;
/// Items examined plus bytes of text written into cues, over all paragraphs
/// of a document. A paragraph with n timed items is cut into up to 2n pieces,
/// each of which looks at every item and copies the text active in it: many
/// timed spans over long text would otherwise cost time and memory that grow
/// with the square of the document's size.
inline constexpr uint64_t kMaxCueWork = uint64_t(64) << 20;

/// How much one document may hold and cost.
struct DocumentLimits {
    size_t bytes;
    size_t nodes;
    /// Cues kept; the walk stops once the list holds this many.
    size_t cues;
    uint64_t cue_work;
    /// Whether a span nested deeper than `kMaxSpanDepth` fails the document
    /// instead of being left out with its content.
    bool refuse_deep_spans;
};

/// A document of a DVB TTML subtitle stream: one display's worth of text,
/// arriving many times a minute from the media file.
inline constexpr DocumentLimits kStreamDocumentLimits{kMaxDocumentBytes, kMaxNodes, kMaxCues, kMaxCueWork,
                                                      false};
/// A caption file holds a whole programme (a feature's subtitles run to a
/// few thousand paragraphs, a day's channel recording to tens of thousands):
/// every cue is kept, within bounds on the text and its work sixteen times a
/// stream document's, and a file whose spans nest too deep to be read fails
/// rather than lose their text without a word.
inline constexpr DocumentLimits kCaptionFileLimits{16 * kMaxDocumentBytes, 16 * kMaxNodes,
                                                   std::numeric_limits<size_t>::max(), 16 * kMaxCueWork, true};

/// The frame and tick rates that time expressions count in.
struct TimeRates {
    double effective_frame_rate = 30; ///< Frames per second, multiplier applied.
    double tick_rate = 30;            ///< Ticks per second.
};

/// What the walk over the body reads; built once per document.
struct TtmlContext {
    StyleMap styles;  ///< Resolved named styles.
    StyleMap regions; ///< Region styles.
    TimeRates rates;
    RootExtent root_extent; ///< Pixels, from the root's `tts:extent`.
    /// What the document may hold and cost.
    DocumentLimits limits = kStreamDocumentLimits;
    /// What is left of `limits.cue_work`.
    uint64_t work_left = kMaxCueWork;
};

/// The result of one document.
struct TtmlDocument {
    std::vector<Cue> cues;               ///< In document seconds, in document order.
    std::optional<std::string> language; ///< The root's `xml:lang`, as written.
};

/// Reads a subtitle stream's document, within `kStreamDocumentLimits`. Fails with "TTML document too large (N
/// bytes)", with "TTML: " and the XML parser's message, with "TTML: the root element is not <tt>", or with
/// "TTML: " and the reason the cue budget ran out. Values that do not read (times, parameters, styles) count
/// as absent.
lum::Result<TtmlDocument> parse_document(std::string_view text);

/// The timing parameters of the root element: `ttp:frameRate`,
/// `ttp:frameRateMultiplier` and `ttp:tickRate`.
TimeRates read_time_rates(const XmlNode& root);

/// A TTML time expression (clock time or offset time) in seconds; nothing
/// for a value that does not read or is negative.
std::optional<double> parse_time_expression(std::string_view value, const TimeRates& rates);

/// The time attribute `name` (`begin`, `end` or `dur`) of an element: its
/// first attribute of that local name in any namespace.
std::optional<double> parse_time(const XmlNode& element, std::string_view name, const TimeRates& rates);

/// An element's interval from its parent's: `begin` and `end` count from
/// `sync_begin`, `dur` from the element's own begin, and nothing reaches
/// past the parent's end. `sync_begin` is the parent's begin in a parallel
/// time container, and in a sequential one the end of the timed sibling
/// before (the parent's begin for the first).
struct Interval {
    double begin = 0;
    double end = 0;
};
Interval element_interval(const XmlNode& element, const Interval& parent, const TimeRates& rates,
                          double sync_begin);

/// Whether the element is a sequential time container (TTML 1, 10.2.4:
/// `timeContainer="seq"`), whose timed children follow one another; any
/// other element is parallel, its children all counting from its begin.
bool is_sequential(const XmlNode& element);

/// Where the next timed child of a container counts from.
class SyncBase {
public:
    SyncBase(const XmlNode& container, const Interval& interval)
        : sequential_(is_sequential(container)), next_(interval.begin)
    {
    }
    double next() const { return next_; }
    /// A timed child has taken its interval.
    void advance(const Interval& child)
    {
        if (sequential_)
            next_ = child.end;
    }

private:
    bool sequential_;
    double next_;
};

} // namespace orv::captions::ttml

namespace orv::captions::ttml {

/// The cues of a TTML caption file (.ttml, .dfxp, or .xml with a `tt`
/// root), whose document time is the media's time: every cue of the file,
/// read as `parse_document` reads a document but within `kCaptionFileLimits`,
/// sorted by start, placed bottom centre when they have no region box. A
/// file whose root is in another namespace than TTML's (an older draft's,
/// say) fails with "TTML: the root element is in the namespace "NS", not
/// TTML's", rather than load as a file without captions.
lum::Result<std::vector<Cue>> parse_ttml(std::string_view bytes);

} // namespace orv::captions::ttml
