#pragma once
/// The cue table of the inspector's Captions tab: every cue of one caption
/// channel of one caption track, with search, follow, copy and a
/// double-click that goes to the cue.
///
/// Main thread only, inside the Captions tab. The cue lists come from the
/// session's cache, shared and read-only; the table keeps one
/// `CueTableState` for the run in the toolkit's memory, and a match list
/// and a current-cue index per cue list so that a frame costs the same with
/// 200 cues as with 20,000.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-app/session/caption_choice.h"
#include "orv-captions/cues.h"
#include "orv-ui/function_ref.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {
class Session;
}

namespace orv::app::cue_table {

/// What the table remembers between frames (not between runs).
struct CueTableState {
    std::optional<size_t> selected;     ///< The row clicked last (cue index).
    std::optional<size_t> last_current; ///< The current cue of the previous frame.
    std::optional<CaptionChoice> choice;
    std::string search;
    bool follow = true;
};

/// Draws the table of caption track `track` (0 the media's own captions, k
/// the k-th caption file) into `ui`. A double-click pauses and seeks the
/// session directly.
void show(ui::Ui& ui, Session& session, uint64_t track);

// ---- the steps of `show`, pure so that they can be checked alone

/// Two choices name one channel: same track and kind, and for every kind
/// but a caption file's text also the same index.
bool same_channel(const CaptionChoice& a, const CaptionChoice& b);

/// The channels of `track` among the session's choices, in their order
/// (captions off dropped).
std::vector<CaptionChoice> channels_of_track(std::span<const std::optional<CaptionChoice>> choices,
                                             uint64_t track);

/// The channel to show: the stored one when this track still offers it,
/// else the one on the picture when it is of this track (offered or not),
/// else the first with captions, else the first. `channels` is not empty.
CaptionChoice choose_channel(const std::optional<CaptionChoice>& stored,
                             const std::optional<CaptionChoice>& on_picture, uint64_t track,
                             std::span<const CaptionChoice> channels,
                             ui::FunctionRef<bool(const CaptionChoice&)> has_captions);

/// The channel's kind as the table's identity names it: "Cc(0)",
/// "Service(1)", "Text", "Subtitle(2)".
std::string kind_text(const CaptionChoice& choice);

/// The count line over the table: "{} cues" (one: "1 cue") with the number
/// of cues, or "{} of {} cues" with the matches of a search that leaves
/// some out ("0 of 1 cue").
std::string count_text(size_t matches, size_t cues);

/// A cue's text on one line: lines trimmed, empty ones dropped, the rest
/// joined with " / ".
std::string one_line(std::string_view text);

/// The search: `search` trimmed and lower-cased; a cue matches when its raw
/// text lower-cased contains it (every cue matches an empty needle).
class Needle {
public:
    explicit Needle(std::string_view search);
    bool empty() const { return needle_.empty(); }
    const std::string& text() const { return needle_; }
    bool matches(std::string_view cue_text);

private:
    std::string needle_;
    std::string scratch_; // the lower-cased cue text, reused
};

/// The first index in [from, end) whose cue matches, or `end`.
size_t next_match(std::span<const captions::DecodedCue> cues, Needle& needle, size_t from, size_t end);

/// The cue on screen at `frame`: of the cues with start ≤ frame and no end
/// or frame < end, the one latest in the list.
std::optional<size_t> current_cue(std::span<const captions::DecodedCue> cues, int64_t frame);

/// The same answer for any frame after one pass over the list: the list's
/// steps, so that a lookup is a binary search.
class CurrentCueIndex {
public:
    explicit CurrentCueIndex(std::span<const captions::DecodedCue> cues);
    std::optional<size_t> at(int64_t frame) const;

private:
    struct Step {
        int64_t from; ///< First frame of the step.
        std::optional<size_t> cue;
    };
    std::vector<Step> steps_;
};

/// Follow: the match-list position to scroll to, when following and the
/// current cue changed and is among the matches; `last_current` becomes
/// the current cue either way.
std::optional<size_t> follow_scroll(CueTableState& state, std::optional<size_t> current,
                                    std::span<const size_t> matches);

/// The Copy button's text: a header line, then one tab-separated line per
/// cue of the whole list (number, start, end or empty, one-line text).
std::string copy_text(std::span<const captions::DecodedCue> cues,
                      ui::FunctionRef<std::string(int64_t)> timecode_text);

} // namespace orv::app::cue_table

namespace orv::app::caption_embed {

/// An iteration over the caption-file tracks `next` to `last` (1-based,
/// inclusive): each call yields the next track whose loader finished with
/// captions, passing over those still loading or failed, and advances
/// `next` past it; none once the range is used up.
std::optional<uint64_t> next_loaded_track(const Session& session, uint64_t& next, uint64_t last);

} // namespace orv::app::caption_embed
