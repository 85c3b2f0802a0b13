/*
 * Turns a playlist on disk into an `HlsSource`. The first bytes decide whether the file is a
 * playlist at all, and its parsed tags then choose between the master path, which follows each
 * stream entry to a media playlist of its own, and the media path, where the file itself becomes
 * the sole variant. Both paths get their segments from `resolve_segments`, whose failure is kept
 * inside the variant, while a failure to read or parse the opened file fails the whole source. The
 * functions share no state; everything is worked out from the path and the parsed playlist passed
 * in.
 */
#include "orv-captions/hls/playlists.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-containers/io.h"
#include "lum-platform/files.h"
#include "lum-platform/positioned_file.h"

namespace orv::captions::hls {

namespace lhls = lum::hls;

namespace {

// Finding this tag among the parsed lines is what makes a playlist a master. It is spelled without
// the leading '#'.
constexpr std::string_view kStreamInf = "EXT-X-STREAM-INF";
/// Bytes read to recognise a playlist.
constexpr size_t kHeadBytes = 16;

} // namespace

std::string lossy_text(const std::filesystem::path& path)
{
    std::string raw = lum::platform::utf8_path(path);
    if (lum::is_valid_utf8(raw))
        return raw;
    std::string out;
    // The loop has no step of its own: `next_code_point` moves `pos` forward, over invalid bytes
    // too.
    for (size_t pos = 0; pos < raw.size();)
        lum::append_utf8(out, lum::next_code_point(raw, pos));
    return out;
}

namespace {

std::string file_name(const std::filesystem::path& path)
{
    return lossy_text(path.filename());
}

std::filesystem::path utf8_path(std::string_view text)
{
    return lum::platform::path_from_utf8(text);
}

/// The system's text of a file error, without the path that the platform
/// layer puts in front of it (messages here name the file themselves).
std::string system_text(const lum::IoError& error, const std::filesystem::path& path)
{
    // The prefix has to be built the way the platform layer builds it. When it does not match, the
    // text is returned whole, so nothing is lost.
    const std::string prefix = lum::platform::utf8_path(path) + ": ";
    std::string_view text = error.text;
    if (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return std::string(text);
}

/// The first bytes of a file; nothing when it cannot be opened.
std::optional<lum::Bytes> read_head(const std::filesystem::path& path)
{
    auto file = lum::platform::PositionedFile::open(path);
    if (!file)
        return std::nullopt;
    lum::Bytes head(kHeadBytes);
    auto n = file->read_at(0, head);
    // A failed read leaves an empty head, not an absent one, and a file shorter than the buffer is
    // cut to the bytes really read.
    head.resize(n ? *n : 0);
    return head;
}

/// Digits with an optional leading '+', fitting 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text)
{
    // One sign at most is taken off: "+1920" gives 1920. 4294967296 is one past the 32-bit range
    // and gives nothing.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto value = lum::parse_u64(text);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(*value);
}

// Splits at the first lowercase 'x': in "1920x1080" it is at index 4, giving 1920 and 1080.
// "1920X1080" has none and leaves the variant untouched. The two fields are set together, after
// both halves have parsed, so that a half-readable size never shows up as a lone width.
void read_resolution(const lhls::AttributeList& attributes, HlsVariant& variant)
{
    const auto resolution = attributes.get_unquoted("RESOLUTION");
    if (!resolution)
        return;
    const size_t x = resolution->find('x');
    if (x == std::string_view::npos)
        return;
    const auto width = parse_u32(resolution->substr(0, x));
    const auto height = parse_u32(resolution->substr(x + 1));
    if (width && height) {
        variant.width = width;
        variant.height = height;
    }
}

std::optional<std::string> describe_closed_captions(const lhls::AttributeList& attributes,
                                                    std::span<const lhls::Rendition> renditions)
{
    const auto raw = attributes.get("CLOSED-CAPTIONS");
    if (!raw)
        return std::nullopt;
    if (*raw == "NONE")
        return std::string("NONE");
    // `get` found the attribute above, so there is a value to dereference here.
    const std::string_view group = *attributes.get_unquoted("CLOSED-CAPTIONS");
    const std::vector<std::string> names = closed_caption_renditions(renditions, group);
    // A group that no rendition belongs to is still reported by its name, which keeps it apart
    // from a variant without the attribute.
    if (names.empty())
        return fmt::format("group \"{}\" (not declared)", group);
    return fmt::format("{}", fmt::join(names, ", "));
}

/// Where the variant's media playlist is, and its segments or why not.
void resolve_variant_uri(const std::filesystem::path& folder, std::string_view uri, HlsVariant& variant)
{
    auto relative = lhls::check_segment_uri(uri);
    if (!relative) {
        std::string flat(uri);
        // With both separators replaced the URI gives one name instead of a chain of folders:
        // "a/b\c.m3u8" becomes "a_b_c.m3u8".
        std::replace(flat.begin(), flat.end(), '/', '_');
        std::replace(flat.begin(), flat.end(), '\\', '_');
        variant.path = folder / utf8_path(flat);
        variant.segments = lum::fail(relative.error().display());
        return;
    }
    // The path is set before the playlist is read, so a variant whose playlist fails to open still
    // tells which file was meant.
    variant.path = folder / *relative;
    auto playlist = read_playlist(variant.path);
    if (!playlist) {
        variant.segments = lum::fail(std::move(playlist).error());
        return;
    }
    variant.segments = resolve_segments(*playlist, variant.path);
}

HlsVariant make_variant(const std::filesystem::path& folder, const lhls::VariantStream& stream,
                        std::span<const lhls::Rendition> renditions)
{
    // The segments start as an empty success and are overwritten by `resolve_variant_uri` on each
    // of its ways out.
    HlsVariant variant{.segments = std::vector<HlsSegment>{}};
    const lhls::AttributeList& attributes = stream.attributes;
    read_resolution(attributes, variant);
    variant.closed_captions = describe_closed_captions(attributes, renditions);
    resolve_variant_uri(folder, stream.uri, variant);
    variant.bandwidth = attributes.get_u64("BANDWIDTH");
    if (const auto codecs = attributes.get_unquoted("CODECS"))
        variant.codecs = std::string(*codecs);
    if (const auto rate = attributes.get_unquoted("FRAME-RATE")) {
        // A rate that does not parse, or parses to infinity or NaN, leaves the field unset; the
        // variant stays usable.
        const auto value = lum::parse_f64(*rate);
        if (value && std::isfinite(*value))
            variant.frame_rate = value;
    }
    return variant;
}

lum::Result<HlsSource, std::string> read_master(const std::filesystem::path& path,
                                                const lhls::Playlist& playlist)
{
    // Variant URIs are relative to the master playlist's folder, not to the working directory.
    const std::filesystem::path folder = path.parent_path();
    const auto fail_with = [&](const lum::ContainerError& error) {
        return lum::fail(fmt::format("{}: {}", lossy_text(path), error.display()));
    };
    // The renditions are collected before the streams because every variant looks up its caption
    // group among them. An error in either list fails the whole master, unlike trouble inside a
    // single variant.
    const auto renditions = playlist.media_renditions();
    if (!renditions)
        return fail_with(renditions.error());
    const auto streams = playlist.variant_streams();
    if (!streams)
        return fail_with(streams.error());
    HlsSource source{path, {}, true};
    source.variants.reserve(streams->size());
    for (const lhls::VariantStream& stream : *streams)
        source.variants.push_back(make_variant(folder, stream, *renditions));
    // A master source that is returned therefore has at least one variant.
    if (source.variants.empty())
        return lum::fail(fmt::format("{}: the master playlist has no variants", lossy_text(path)));
    return source;
}

} // namespace

std::optional<lum::Result<HlsSource, std::string>> parse_master_playlist(const std::filesystem::path& path)
{
    const auto head = read_head(path);
    // A file that cannot be opened also ends here as "not a playlist". Past this point the file
    // has been recognised, and failures come back as error text.
    if (!head || !lum::ContainerKind::detect(*head).is<lum::ContainerKind::Hls>())
        return std::nullopt;
    auto playlist = read_playlist(path);
    if (!playlist)
        return lum::fail(std::move(playlist).error());
    if (lhls::find_tag(playlist->lines, kStreamInf))
        return read_master(path, *playlist);
    // Missing or unsupported segments do not fail the call here: the source is returned with the
    // reason inside its one variant.
    HlsVariant variant{.path = path, .segments = resolve_segments(*playlist, path)};
    HlsSource source{path, {}, false};
    source.variants.push_back(std::move(variant));
    return source;
}

lum::Result<lhls::Playlist, std::string> read_playlist(const std::filesystem::path& path)
{
    const std::string name = file_name(path);
    std::error_code ec;
    // The size is checked before the file is opened, so an oversized file is turned away without
    // reading it. A file of exactly the limit passes.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return lum::fail(fmt::format("{}: {}", name, ec.message()));
    // The shift turns bytes into binary megabytes: 67108864 >> 20 is 64.
    if (size > lhls::kMaxPlaylistBytes)
        return lum::fail(fmt::format("{}: a playlist over {} MB", name, lhls::kMaxPlaylistBytes >> 20));
    auto file = lum::platform::PositionedFile::open(path);
    if (!file)
        return lum::fail(fmt::format("{}: {}", name, system_text(file.error(), path)));
    lum::io::FileReader reader(std::move(*file));
    // One byte more than the limit tells a file that grew past it.
    auto bytes = lum::io::read_at(reader, 0, lhls::kMaxPlaylistBytes + 1);
    if (!bytes) {
        // I/O errors go through `system_text`, since the message already starts with the file name
        // and would otherwise carry the path as well. Other errors have their own display text.
        const auto* io = bytes.error().get_if<lum::ContainerError::Io>();
        return lum::fail(
            fmt::format("{}: {}", name, io ? system_text(io->error, path) : bytes.error().display()));
    }
    auto playlist = lhls::parse_media_playlist(lum::ByteView(*bytes));
    if (!playlist)
        return lum::fail(fmt::format("{}: {}", name, playlist.error().display()));
    return std::move(*playlist);
}

// All or nothing: the first segment that is refused or missing ends the walk with its error, and
// the segments gathered so far are dropped. Sizes are taken from the file system; no segment is
// opened.
lum::Result<std::vector<HlsSegment>, std::string> resolve_segments(const lhls::Playlist& playlist,
                                                                   const std::filesystem::path& playlist_path)
{
    const std::string name = file_name(playlist_path);
    const auto media = lhls::check_supported(playlist);
    if (!media)
        return lum::fail(fmt::format("{}: {}", name, media.error().display()));
    const std::filesystem::path folder = playlist_path.parent_path();
    std::vector<HlsSegment> segments;
    segments.reserve(media->segments.size());
    for (const lhls::MediaSegment& segment : media->segments) {
        const auto relative = lhls::check_segment_uri(segment.uri);
        if (!relative)
            return lum::fail(fmt::format("{}: {}", name, relative.error().display()));
        const std::filesystem::path path = folder / *relative;
        std::error_code ec;
        // The error code overload does not throw. A folder with the segment's name counts as
        // missing too.
        const bool present = std::filesystem::is_regular_file(path, ec);
        const uint64_t size = present ? std::filesystem::file_size(path, ec) : 0;
        // `ec` is tested again because the file can disappear between the two calls, which would
        // make the size meaningless.
        if (!present || ec) {
            // For "video/seg1.ts" the message reads "segment seg1.ts is missing (the playlist
            // points into video/)", a hint that the subfolder was not copied along. A bare
            // "seg1.ts" gets no hint.
            const std::filesystem::path parent = relative->parent_path();
            const std::string hint = parent.empty() ? std::string()
                                                    : fmt::format(" (the playlist points into {}/)",
                                                                  lossy_text(parent.generic_u8string()));
            return lum::fail(fmt::format("segment {} is missing{}", file_name(*relative), hint));
        }
        segments.push_back(HlsSegment{path, size});
    }
    return segments;
}

std::vector<std::string> closed_caption_renditions(std::span<const lhls::Rendition> renditions,
                                                   std::string_view group_id)
{
    std::vector<std::string> names;
    for (const auto& [attributes, line] : renditions) {
        // Comparing optionals makes an absent attribute unequal to any wanted text, so a rendition
        // without GROUP-ID is skipped even when `group_id` is empty.
        if (attributes.get_unquoted("TYPE") != std::optional<std::string_view>("CLOSED-CAPTIONS") ||
            attributes.get_unquoted("GROUP-ID") != std::optional<std::string_view>(group_id))
            continue;
        // "CC1" with the name "English" gives "CC1 English", without a name just "CC1"; a missing
        // INSTREAM-ID gives "? English".
        std::string text(attributes.get_unquoted("INSTREAM-ID").value_or("?"));
        if (const auto name = attributes.get_unquoted("NAME"))
            text = fmt::format("{} {}", text, *name);
        names.push_back(std::move(text));
    }
    return names;
}

} // namespace orv::captions::hls
