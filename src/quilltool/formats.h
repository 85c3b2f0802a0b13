#pragma once
// The formats quilltool reads and writes, and how a file names its format.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "quilltool/captions.h"

namespace quill {

enum class Format { Project, SubRip, WebVtt, Ttml, Scc, Mcc, EbuStl };

/// The format a file's extension names; nothing for one quilltool doesn't know.
std::optional<Format> format_of_path(const std::filesystem::path& path);
/// The format a profile key names ("subRip", "scenerist", "brindleProject",
/// ...); nothing for a profile quilltool doesn't handle.
std::optional<Format> format_of_profile(std::string_view key);
/// Whether quilltool can write the format.
bool writable(Format format);
std::string_view format_name(Format format);

/// Reads a caption file of the given format into cues; `channel` picks the
/// captions of frame-based files, and `source_rate` (the media's rate, when
/// the job names it) times the frames of an MCC file, whose Time Code Rate
/// cannot tell 23.976 from 24 nor 29.97 without drop frame from 30.
lum::Result<Captions, std::string> read_captions(const std::filesystem::path& path, Format format,
                                                 const Channel& channel,
                                                 std::optional<lum::FrameRate> source_rate = std::nullopt);

/// Writes the cues in the given format, replacing `path`.
lum::Result<void, std::string> write_captions(const std::filesystem::path& path, Format format,
                                              const Captions& captions, const Timing& timing);

// The text formats, in memory.
lum::Result<Captions, std::string> parse_srt(std::string_view text);
lum::Result<Captions, std::string> parse_webvtt(std::string_view text);
std::string write_srt(const Captions& captions);
std::string write_webvtt(const Captions& captions);

} // namespace quill
