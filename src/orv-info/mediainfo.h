#pragma once
/// The MediaInfo report of a media file. The MediaInfo library is not
/// linked: it is found and loaded at run time, driven through six functions
/// of its C interface (all text UTF-8), and unloaded with the
/// `MediaInfoLibrary`. The text report is split into titled sections of
/// key/value pairs for display.
///
/// Threads: a `MediaInfoLibrary` belongs to one job at a time; each report
/// creates and deletes its own MediaInfo handle.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/result.h"
#include "lum-platform/library.h"

namespace orv::info {

struct MediaInfoLibrary {
    std::filesystem::path path; ///< The candidate it was loaded from, unchanged.
    lum::platform::Library handle;
};

struct ReportSection {
    std::string title;
    std::vector<std::pair<std::string, std::string>> fields;
    bool operator==(const ReportSection&) const = default;
};

struct MediaReport {
    std::vector<ReportSection> sections;
    std::string text;    ///< The whole report as MediaInfo wrote it.
    std::string version; ///< MediaInfo's answer to "Info_Version".
};

/// Where the library is looked for, in order: `ORV_MEDIAINFO` when set, the
/// library beside the running program, then the system's usual places.
std::vector<std::filesystem::path> mediainfo_candidates();

/// Loads the first candidate that exports MediaInfo's interface. The failure
/// reads "libmediainfo not found (tried …)", listing each candidate (with
/// " (not MediaInfo)" for a library without that interface), joined by ", ".
lum::Result<MediaInfoLibrary, std::string> load_mediainfo();
lum::Result<MediaInfoLibrary, std::string>
load_mediainfo(const std::vector<std::filesystem::path>& candidates);

/// The report of one file (or URL text); `complete` asks for every field
/// MediaInfo knows. An empty report is not an error: it has no sections.
lum::Result<MediaReport, std::string> media_report(const MediaInfoLibrary& library,
                                                   const std::filesystem::path& path, bool complete);

/// Splits MediaInfo's text view: a line with " : " is a key/value pair of
/// the last section (both trimmed), any other non-blank line starts a
/// section. A pair before any heading becomes the first section's title.
std::vector<ReportSection> parse_report(std::string_view text);

} // namespace orv::info
