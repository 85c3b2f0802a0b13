#pragma once
// Test clips for the window tests, made at test time in a temporary folder:
// 640×360 MPEG-2 pictures that carry their frame number (picture.h), CEA-608
// pop-on captions on CC1 and CC3 in the pictures' A/53 user data whose text
// changes at known frames, and optionally a 1 kHz tone, in an MPEG
// transport stream. Also the damaged and odd files that the player must
// refuse with a message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::test::window {

/// A pop-on caption on row 15 that appears at `frame` (its End Of Caption
/// arrives on that frame); an empty text erases the screen at `frame`.
struct PopOn {
    size_t frame = 0;
    std::string text; ///< Capitals, digits and blanks (608's basic set).
};

struct ClipSpec {
    size_t frames = 250;
    int fps = 25;
    bool audio = true;
    uint32_t code_offset = 0; ///< Picture n carries the number n + offset.
    /// The first `hold` pictures all carry the number of picture 0 (and the
    /// rest count on from there), so that a program that plays at once still
    /// shows it long enough to be seen.
    size_t hold = 0;
    std::vector<PopOn> cc1;
    std::vector<PopOn> cc3;
    /// When set, the sound instead of the tone: FFmpeg aevalsrc expressions
    /// of t, one per channel joined by "|", at 48 kHz; stored as 16-bit PCM
    /// (so that digital silence stays exact) in a QuickTime movie.
    std::string sound;
};

/// The captions most tests use: on CC1 "FIRST CAPTION" from frame 50,
/// "SECOND LINE HERE" from 100, erased at 150; on CC3 "FIELD TWO TEXT" from
/// 50, erased at 150.
ClipSpec captioned_clip();

/// Makes the clip as `dir`/`name`.ts (.mov with `sound`); a test failure and none when FFmpeg
/// fails.
std::optional<std::filesystem::path> make_clip(const ClipSpec& spec, const std::filesystem::path& dir,
                                               const std::string& name);

/// Files that cannot be played, each with a name that tells what it is.
struct BadFiles {
    std::filesystem::path missing;    ///< Does not exist.
    std::filesystem::path empty;      ///< 0 bytes.
    std::filesystem::path garbage;    ///< Random bytes.
    std::filesystem::path truncated;  ///< An MP4 cut before its movie box.
    std::filesystem::path audio_only; ///< A tone, no picture.
};
std::optional<BadFiles> make_bad_files(const std::filesystem::path& dir);

} // namespace orv::test::window
