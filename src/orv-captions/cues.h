#pragma once
/// Cues from decoded screens, and the lookup of time-based cues.
///
/// `decode_track` decodes a whole caption track once with a fresh decoder,
/// looks at the screen of one 608 channel or one 708 service after every
/// frame that carries caption data, and lets a `CueBuilder` decide where a
/// cue ends and the next begins. The rules follow the three 608 styles: a
/// pop-on caption replaces the screen (one cue per caption), paint-on text
/// grows in place (the cue grows), and roll-up text scrolls (each new line
/// starts a new cue, so that no line repeats in several cues).
///
/// Frames are the track's own frame indices; times in seconds are the
/// caller's business (it knows the rate and any alignment). Everything runs
/// on the caller's thread; the caller holds the track's read lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-captions/cue.h"
#include "orv-captions/track.h"

namespace orv::captions {

/// One non-blank row of a screen. The key orders the rows: the row index
/// 0 to 14 for a 608 channel, window id × 64 + row index for a 708 service.
struct ScreenRow {
    uint64_t key = 0;
    std::string text;

    friend bool operator==(const ScreenRow&, const ScreenRow&) = default;
};

/// A screen: its non-blank rows in ascending key order.
using Screen = std::vector<ScreenRow>;

/// One caption as a span of frames.
struct DecodedCue {
    /// First frame of the cue. Signed so that a caption file's cues can be
    /// moved before the media's first frame when the two are aligned.
    int64_t start = 0;
    /// The frame at which the next screen replaced it; nothing when it was
    /// still shown at the end of the track.
    std::optional<int64_t> end;
    std::string text; ///< the cue's rows joined by "\n"

    friend bool operator==(const DecodedCue&, const DecodedCue&) = default;
};

/// Which decoder a cue list follows.
enum class CueSource : uint8_t {
    Channel608 = 0, ///< number 0 to 3 is CC1 to CC4 (above 3: CC4)
    Service708 = 1, ///< number 1 to 6 (0: service 1, above 6: service 6)
};

/// Decodes the whole track with a fresh decoder and returns the cues of one
/// channel or service; empty for a track that never had a frame.
std::vector<DecodedCue> decode_track(const CaptionTrack& track, CueSource source, uint64_t number);

/// The screen of a 608 displayed memory.
Screen screen_rows_608(const cea608::Cea608Grid& grid);
/// One 608 row: empty cells count as spaces, trailing white space goes,
/// leading spaces stay; nothing when the row is blank.
std::optional<ScreenRow> row_text(uint64_t row_index, std::span<const cea608::Cea608Cell> cells);
/// The screen of a 708 service: the rows of its visible windows that are
/// not blank, ordered by key (window number, not priority, decides).
Screen screen_rows_708(const cea708::Cea708Service& service);
/// The text of each row of a 708 window, trailing white space removed
/// (blank rows as empty texts).
std::vector<std::string> window_rows_708(const cea708::Cea708Window& window);

/// The text of a cue: each row trimmed at both ends, empty ones dropped,
/// the rest joined by "\n" in key order.
std::string join_rows(std::span<const ScreenRow> rows);

/// Turns the sequence of screens into cues. Lives for one decode.
class CueBuilder {
public:
    /// The screen after `frame`; frames must come in ascending order.
    void push_screen(uint64_t frame, Screen rows);
    /// Ends the open cue at `frame`; a cue without text is dropped.
    void close(uint64_t frame);
    /// Ends the open cue and opens one with `rows` (none when empty).
    void restart(uint64_t frame, Screen rows);
    /// Ends the open cue without an end frame and returns all cues.
    std::vector<DecodedCue> finish() &&;

private:
    struct OpenCue {
        uint64_t start;
        Screen rows;
    };

    void push_scroll(uint64_t frame, const Screen& rows);
    void push_change(uint64_t frame, const Screen& rows);

    Screen previous_;
    std::vector<DecodedCue> cues_;
    std::optional<OpenCue> open_;
    /// The last change was a roll-up scroll that brought no new line.
    bool scrolled_ = false;
};

/// The cues of `cues` (sorted by start) active at `t` seconds (start ≤ t <
/// end), in start order. Only the 32 latest cues starting at or before `t`
/// are looked at: a cue that started more than 32 cues earlier is not found
/// even if it is still running.
std::vector<const Cue*> cues_at(std::span<const Cue> cues, double t);

} // namespace orv::captions
