#pragma once
/// HLS playlists as the player opens them: a master playlist is read whole up
/// front, with every variant stream's attributes, media playlist and segment
/// files; a media playlist becomes a source of one variant. A variant that
/// cannot be used (a URL, a missing segment, an unsupported media playlist)
/// stays in the list with the reason as text, so that the operator sees it.
///
/// Errors are texts for the operator. Nothing here keeps a file open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "lum-containers/hls/playlist.h"

namespace orv::captions::hls {

/// One segment file of a variant.
struct HlsSegment {
    std::filesystem::path path; ///< The playlist's folder joined with the URI.
    uint64_t size = 0;          ///< Bytes, when the playlist was read.
};

/// One variant stream of a playlist.
struct HlsVariant {
    /// The media playlist; for a refused URI a placeholder in the playlist's
    /// folder named after the URI with '/' and '\' made '_' (never read).
    std::filesystem::path path;
    std::optional<uint64_t> bandwidth; ///< Bits per second.
    std::optional<double> frame_rate;
    std::optional<std::string> codecs;
    std::optional<uint32_t> width; ///< Both or neither of width and height.
    std::optional<uint32_t> height;
    /// "NONE", or the closed-caption renditions of the group described
    /// ("CC1 English, CC3 Spanish").
    std::optional<std::string> closed_captions;
    /// The segments in playlist order, or why the variant cannot be used.
    lum::Result<std::vector<HlsSegment>, std::string> segments;
};

/// An opened HLS playlist.
struct HlsSource {
    std::filesystem::path path;
    /// One per EXT-X-STREAM-INF in playlist order; one for a media playlist.
    std::vector<HlsVariant> variants;
    bool is_master = false;
};

/// Nothing when the file is not an HLS playlist (it then goes down the
/// ordinary media path, which reports its own errors); otherwise the source,
/// or the text of what made the playlist unreadable.
std::optional<lum::Result<HlsSource, std::string>> parse_master_playlist(const std::filesystem::path& path);

/// Reads and parses one playlist file (at most 64 MiB).
lum::Result<lum::hls::Playlist, std::string> read_playlist(const std::filesystem::path& path);

/// Checks a parsed media playlist and finds its segment files.
lum::Result<std::vector<HlsSegment>, std::string>
resolve_segments(const lum::hls::Playlist& playlist, const std::filesystem::path& playlist_path);

/// A description ("CC1 English") of each closed-caption rendition of the group.
std::vector<std::string> closed_caption_renditions(std::span<const lum::hls::Rendition> renditions,
                                                   std::string_view group_id);

/// A path as UTF-8 text, with invalid sequences replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

} // namespace orv::captions::hls
