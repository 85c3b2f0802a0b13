#pragma once
/// Caption files beside the media: which file extensions count as caption
/// files, with their display labels and format families, and how the files
/// that share a media file's name are found next to it.
///
/// Everything here is pure but `find_sidecars`, which lists a folder and
/// looks at the head of each XML candidate; it runs on the user-interface
/// thread while a media file opens and never fails (what cannot be read only
/// shortens the list).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::captions::sidecar {

/// The kind of format a caption file holds. Stored as a byte; `kUnknownFamily`
/// stands for an extension that is not a caption file's.
enum class FormatFamily : uint8_t {
    Broadcast = 0, ///< Frame-based broadcast caption formats.
    Subtitle = 1,  ///< Text subtitle formats.
    TimedText = 2, ///< Timed-text and other formats.
};
inline constexpr uint8_t kUnknownFamily = 255;

struct CaptionFileKind {
    std::string_view extension; ///< Lower case, without the dot.
    std::string_view label;     ///< The format's display name.
    FormatFamily family;
};

inline constexpr std::array<CaptionFileKind, 25> CAPTION_FILE_KINDS = {{
    {"scc", "Scenarist SCC", FormatFamily::Broadcast},
    {"mcc", "MacCaption MCC", FormatFamily::Broadcast},
    {"stl", "EBU STL", FormatFamily::Broadcast},
    {"cap", "Cheetah CAP", FormatFamily::Broadcast},
    {"asc", "Cheetah ASCII", FormatFamily::Broadcast},
    {"890", "Cavena 890", FormatFamily::Broadcast},
    {"cip", "Cavena CIP", FormatFamily::Broadcast},
    {"pac", "Screen PAC", FormatFamily::Broadcast},
    {"fpc", "Screen FPC", FormatFamily::Broadcast},
    {"cin", "Cinecanvas", FormatFamily::Broadcast},
    {"srt", "SubRip", FormatFamily::Subtitle},
    {"vtt", "WebVTT", FormatFamily::Subtitle},
    {"webvtt", "WebVTT", FormatFamily::Subtitle},
    {"sbv", "YouTube SBV", FormatFamily::Subtitle},
    {"ssa", "SubStation Alpha", FormatFamily::Subtitle},
    {"ass", "Advanced SubStation Alpha", FormatFamily::Subtitle},
    {"smi", "SAMI", FormatFamily::Subtitle},
    {"sami", "SAMI", FormatFamily::Subtitle},
    {"ttml", "TTML", FormatFamily::TimedText},
    {"dfxp", "DFXP", FormatFamily::TimedText},
    {"xml", "TTML (XML)", FormatFamily::TimedText},
    {"itt", "iTunes Timed Text", FormatFamily::TimedText},
    {"imscr", "IMSC Rosetta", FormatFamily::TimedText},
    {"sub", "Subtitle (SUB)", FormatFamily::TimedText},
    {"txt", "Text captions", FormatFamily::TimedText},
}};

/// How many bytes of an XML file beside the media are looked at to tell
/// whether it is a TTML document.
inline constexpr size_t kXmlHeadBytes = 4096;

/// The row of an extension (compared in ASCII lower case), or nullptr.
const CaptionFileKind* find_kind(std::string_view extension);

/// The file name's extension, lower-cased in ASCII: "show.en.SRT" gives
/// "srt". Empty when the name has none, ends with a dot, starts with its only
/// dot (".srt"), is "..", or when the extension is not valid UTF-8.
std::string extension_of(const std::filesystem::path& path);
/// The family byte of an extension; `kUnknownFamily` when it is not listed.
uint8_t family_of(std::string_view extension);
/// Whether the path's extension is one of the caption file extensions (a
/// dropped file is then loaded as captions, not opened as media).
bool is_caption_file(const std::filesystem::path& path);
/// The caption file extensions in table order, for the open dialog's filter.
std::vector<std::string> dialog_extensions();
/// Whether an export to this extension counts time from 00:00:00:00 (true)
/// or from the media's start timecode (false) unless the user chose.
bool zero_timing_default(std::string_view extension);
/// Whether the head of an XML file (its first `kXmlHeadBytes` at most) shows
/// a TTML document: it names the TTML namespace or opens a `<tt ` element.
bool looks_like_ttml(std::string_view head);

/// The caption files beside `media_path` whose names begin with the media's
/// stem (letter case aside), sorted by path. Plain text files are never
/// taken; XML files only when their head looks like TTML.
std::vector<std::filesystem::path> find_sidecars(const std::filesystem::path& media_path);

} // namespace orv::captions::sidecar
