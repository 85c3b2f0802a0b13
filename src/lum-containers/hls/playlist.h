#pragma once
/// HLS playlists (M3U8, RFC 8216): one line-by-line model for reading master
/// and media playlists, checking that a media playlist can be captioned, and
/// rewriting a playlist so that it differs from its input only in the lines
/// that were changed (line endings and a byte-order mark are kept).
///
/// Errors are `ContainerError`: structural ones are `Invalid` "HLS playlist"
/// (or "HLS attribute list"), features not handled are `Unsupported`. Line
/// numbers in messages count every line from 1; functions take and return
/// 0-based line indexes. Trimming removes Unicode white space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"

namespace lum::hls {

/// Playlists above this size are refused before parsing.
inline constexpr uint64_t kMaxPlaylistBytes = uint64_t(64) << 20;

/// One line of a playlist, without its ending.
struct Line {
    /// A line of at least 4 bytes beginning with "#EXT".
    struct Tag {
        std::string name;                 ///< Between '#' and the first ':' (or the rest).
        std::optional<std::string> value; ///< After the first ':'; absent without one.
        std::string text;                 ///< The whole line.
    };
    /// A line not beginning with '#' that holds more than white space.
    struct Uri {
        std::string text; ///< The whole line, untrimmed.
    };
    /// Comments, '#' lines that are not tags, blank lines.
    struct Other {
        std::string text;
    };

    std::variant<Tag, Uri, Other> value;

    static Line parse(std::string_view text);

    const Tag* tag() const { return std::get_if<Tag>(&value); }
    const Uri* uri() const { return std::get_if<Uri>(&value); }
    bool is_other() const { return std::holds_alternative<Other>(value); }
    /// The whole line as written.
    const std::string& text() const;
    /// Whether this is a tag named exactly `name`.
    bool is_tag(std::string_view name) const;
};

/// An attribute list as written: (key, value) pairs in order, quoted values
/// with their quotes. Lookups take the first pair with a key.
struct AttributeList {
    std::vector<std::pair<std::string, std::string>> pairs;

    /// The raw value (quotes kept).
    std::optional<std::string_view> get(std::string_view key) const;
    /// The value without one pair of surrounding double quotes.
    std::optional<std::string_view> get_unquoted(std::string_view key) const;
    /// The raw value as an unsigned decimal integer ('+' allowed), or nothing.
    std::optional<uint64_t> get_u64(std::string_view key) const;
    /// Replaces the first value of `key` in place, or appends the pair.
    void set(std::string_view key, std::string value);
    /// "KEY=value,KEY=value".
    std::string to_string() const;

    friend bool operator==(const AttributeList&, const AttributeList&) = default;
};

/// Parses "KEY=value,KEY=\"quoted, text\"" (empty text: empty list).
ContainerResult<AttributeList> parse_attribute_list(std::string_view text);

/// One segment of a checked media playlist.
struct MediaSegment {
    std::string uri;       ///< The URI line, trimmed.
    double duration = 0.0; ///< Seconds, from the EXTINF before it.
    uint64_t sequence = 0; ///< Media sequence + index, saturating.
};

/// A media playlist that can be captioned.
struct MediaPlaylist {
    std::vector<MediaSegment> segments; ///< Never empty.
    uint64_t target_duration = 0;
    uint64_t media_sequence = 0;
};

/// One EXT-X-STREAM-INF of a master playlist.
struct VariantStream {
    AttributeList attributes;
    std::string uri; ///< The URI line after the tag, trimmed.
    size_t line = 0; ///< Index of the tag line.
};

/// One EXT-X-MEDIA tag: its attributes and its line index.
using Rendition = std::pair<AttributeList, size_t>;

class Playlist;

/// The tags of one name with their parsed attribute lists, in line order. The
/// first parse error goes into the error slot (replacing what it held) and
/// ends the walk.
class TagAttributes {
public:
    TagAttributes(const Playlist& playlist, std::string_view name, std::optional<ContainerError>& error)
        : playlist_(playlist), name_(name), error_(error)
    {
    }

    std::optional<std::pair<AttributeList, size_t>> next();

private:
    const Playlist& playlist_;
    std::string_view name_;
    std::optional<ContainerError>& error_;
    size_t index_ = 0;
};

/// A playlist kept line by line.
class Playlist {
public:
    std::vector<Line> lines;
    /// "\r\n", "\n", or empty for a last line without an ending; one per line.
    std::vector<std::string> endings;
    /// The ending given to inserted lines.
    std::string new_line_ending = "\n";
    bool had_bom = false;

    /// Whether some tag is named EXT-X-STREAM-INF.
    bool is_master() const;
    TagAttributes tags_with_attributes(std::string_view name, std::optional<ContainerError>& error) const
    {
        return TagAttributes(*this, name, error);
    }
    /// The EXT-X-MEDIA renditions in order.
    ContainerResult<std::vector<Rendition>> media_renditions() const;
    /// The EXT-X-STREAM-INF variants with their URIs, in order.
    ContainerResult<std::vector<VariantStream>> variant_streams() const;

    /// Inserts `text` as a line before `index` (at the end when past it),
    /// ending with `new_line_ending`.
    void insert_line(size_t index, std::string_view text);
    /// Sets KEY=VALUE in the attribute list of the tag on line `index` and
    /// rewrites that line; the value is stored as given (quotes included).
    ContainerResult<void> set_attribute(size_t index, std::string_view key, std::string value);
    /// The playlist as bytes; an unchanged playlist comes back byte for byte.
    Bytes to_bytes() const;
};

/// Parses playlist bytes, master or media alike.
ContainerResult<Playlist> parse_media_playlist(ByteView bytes);
ContainerResult<Playlist> parse_media_playlist(std::string_view text);

/// The first tag named `name` with its line index.
std::optional<std::pair<const Line::Tag*, size_t>> find_tag(std::span<const Line> lines,
                                                            std::string_view name);

/// Checks that a media playlist can be captioned and lists its segments.
ContainerResult<MediaPlaylist> check_supported(const Playlist& playlist);

/// Accepts a plain relative file path that stays inside the playlist's folder
/// and returns it (empty and "." pieces dropped); refusals are `Unsupported`
/// "HLS URI {uri}: {reason}".
ContainerResult<std::filesystem::path> check_segment_uri(std::string_view uri);

} // namespace lum::hls
