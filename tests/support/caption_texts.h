#pragma once
// The 608 cue texts of a media file as FFmpeg's caption decoder gives them
// and as orv-probe gives them, normalised alike so that the two can be
// compared: markup dropped, rows trimmed, blank rows gone. Only texts are
// compared; FFmpeg's cue times come from its own buffering.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

/// Where FFmpeg finds the captions: in the decoded video's side data
/// (`movie=FILE[out0+subcc]`), or in the file's first caption stream (a
/// QuickTime c608 track, which FFmpeg decodes as a subtitle stream).
enum class FfmpegCaptions { VideoSideData, CaptionStream };

/// A cue text with FFmpeg's markup removed, rows trimmed and blank rows
/// dropped; the 608 solid block drawn the same way on both sides.
std::string normalise_cue_text(std::string text);

/// A cue text with its <...> tags removed (SubRip and WebVTT styling).
std::string without_tags(std::string_view text);

/// The CC1 texts of FFmpeg's 608 decoder, in order (a test failure when
/// FFmpeg fails).
std::vector<std::string> ffmpeg_608_texts(const std::filesystem::path& media,
                                          FfmpegCaptions from = FfmpegCaptions::VideoSideData);

/// The CC1 texts of `orv-probe cues`, in order.
std::vector<std::string> probe_608_texts(const std::filesystem::path& media);

} // namespace orv::test
