/*
 * Splits playlist text into typed lines with their endings kept beside them, so that an edited
 * playlist can be written back with its other lines intact. Parsing comes first and checks size,
 * UTF-8 and the opening line; everything later works on the resulting Playlist. One path reads the
 * attribute lists of master playlist tags through a walker that hands back one tag per call.
 * Another vets a media playlist, refusing features before it collects segments, and yields
 * durations, sequence numbers and URIs. The lines and endings vectors run in parallel, so code
 * that adds to one must add to the other. Failures travel as ContainerError results.
 */
#include "lum-containers/hls/playlist.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "lum-containers/extract/types.h"
#include "lum-platform/files.h"

namespace lum::hls {

namespace {

constexpr std::string_view kPlaylistWhat = "HLS playlist";
constexpr std::string_view kAttributesWhat = "HLS attribute list";
constexpr std::string_view kMagic = "#EXTM3U";
constexpr uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};

// Tag names (RFC 8216, section 4.3).
constexpr std::string_view kStreamInf = "EXT-X-STREAM-INF";
constexpr std::string_view kMedia = "EXT-X-MEDIA";
constexpr std::string_view kKey = "EXT-X-KEY";
constexpr std::string_view kEndList = "EXT-X-ENDLIST";
constexpr std::string_view kTargetDuration = "EXT-X-TARGETDURATION";
constexpr std::string_view kMediaSequence = "EXT-X-MEDIA-SEQUENCE";
constexpr std::string_view kExtInf = "EXTINF";

/// Tags whose segments this system cannot caption, in the order they are
/// looked for.
struct Refused {
    std::string_view tag;
    std::string_view message;
};
// The table order decides which message is reported when a playlist uses several of these, not the
// order of its lines. Names are compared whole, so EXT-X-DISCONTINUITY-SEQUENCE is not caught by
// the EXT-X-DISCONTINUITY entry.
constexpr Refused kRefusedTags[] = {
    {"EXT-X-MAP", "fragmented MP4 (CMAF) HLS segments (EXT-X-MAP)"},
    {"EXT-X-BYTERANGE", "HLS byte-range segments (EXT-X-BYTERANGE)"},
    {"EXT-X-DISCONTINUITY", "HLS discontinuities (EXT-X-DISCONTINUITY)"},
    {"EXT-X-PART", "low-latency HLS partial segments (EXT-X-PART)"},
};

ContainerError playlist_error(std::string msg)
{
    return ContainerError::invalid(kPlaylistWhat, std::move(msg));
}

ContainerError attribute_error(std::string msg)
{
    return ContainerError::invalid(kAttributesWhat, std::move(msg));
}

/// The byte index of the first malformed UTF-8 sequence, if any.
std::optional<size_t> first_invalid_utf8(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t before = pos;
        // A literal U+FFFD is three bytes long; a decoding failure is one.
        if (next_code_point(text, pos) == kReplacementChar && pos - before != 3)
            return before;
    }
    return std::nullopt;
}

/// Digits with an optional single leading '+', fitting 64 bits.
std::optional<uint64_t> parse_plus_u64(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parse_u64(text);
}

/// A finite, non-negative decimal number with optional sign, fraction and
/// exponent.
std::optional<double> parse_duration(std::string_view text)
{
    // The sign test keeps "+-0" from turning into "-0", which is not below zero and would pass the
    // range check. The size test comes first so that text[1] exists.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    const auto value = parse_f64(text);
    if (!value || !std::isfinite(*value) || *value < 0)
        return std::nullopt;
    // from_chars also reads "inf" and "nan" spelled out; isfinite rules them out.
    return value;
}

// An empty key fails too, which rejects text such as "=5".
bool valid_attribute_name(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A tag without a colon and a tag with nothing after it both give an empty view. The view points
// into the tag and lasts only as long as its value is unchanged.
std::string_view tag_value(const Line::Tag& tag)
{
    return tag.value ? std::string_view(*tag.value) : "";
}

std::string uri_error(std::string_view uri, std::string_view reason)
{
    return fmt::format("HLS URI {}: {}", uri, reason);
}

} // namespace

// ---------------------------------------------------------------------------
// Lines

Line Line::parse(std::string_view text)
{
    // Only the very first byte is tested, so a tag line indented by a space counts as a URI, while
    // a line of nothing but white space is Other.
    if (text.empty() || text.front() != '#') {
        if (trim_unicode(text).empty())
            return Line{Other{std::string(text)}};
        return Line{Uri{std::string(text)}};
    }
    if (text.size() >= 4 && text.substr(1, 3) == "EXT") {
        Tag tag;
        // Only the first colon separates: "#EXTINF:9.9,a:b" gives the name "EXTINF" and the value
        // "9.9,a:b". Without a colon the value stays absent, which collect_segments tells apart
        // from an empty one.
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            tag.name = std::string(text.substr(1));
        } else {
            tag.name = std::string(text.substr(1, colon - 1));
            tag.value = std::string(text.substr(colon + 1));
        }
        tag.text = std::string(text);
        return Line{std::move(tag)};
    }
    return Line{Other{std::string(text)}};
}

const std::string& Line::text() const
{
    // The explicit return type matters: without it the lambda would return a copy of the string,
    // and this function a reference to a temporary.
    return std::visit([](const auto& line) -> const std::string& { return line.text; }, value);
}

bool Line::is_tag(std::string_view name) const
{
    const Tag* t = tag();
    return t && t->name == name;
}

// ---------------------------------------------------------------------------
// Attribute lists

ContainerResult<AttributeList> parse_attribute_list(std::string_view text)
{
    // Each round takes one pair and leaves pos at the start of the next, past the comma. A
    // trailing comma therefore ends the list quietly, whereas "A=1,,B=2" fails because the second
    // key is read as ",B".
    AttributeList list;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos)
            return fail(attribute_error(fmt::format("no '=' in {}", text)));
        const std::string_view key = trim_unicode(text.substr(pos, eq - pos));
        if (!valid_attribute_name(key))
            return fail(attribute_error(fmt::format("bad attribute name {}", key)));
        std::string_view value;
        // An '=' at the very end gives an empty value. Handling it first keeps text[eq + 1] in
        // range below.
        if (eq + 1 == text.size()) {
            pos = text.size();
        } else if (text[eq + 1] == '"') {
            const size_t close = text.find('"', eq + 2);
            if (close == std::string_view::npos)
                return fail(attribute_error(fmt::format("unterminated quote in {}", text)));
            // The length close - eq covers both quotes. For A="x,y",B=2 eq is 1 and close is 6, so
            // five bytes from index 2 are kept, including the inner comma, and pos ends at 8, on
            // the B.
            value = text.substr(eq + 1, close - eq);
            pos = close + 1;
            if (pos < text.size()) {
                if (text[pos] != ',')
                    return fail(attribute_error(fmt::format("text after a quoted value in {}", text)));
                ++pos;
            }
        } else {
            const size_t comma = text.find(',', eq + 1);
            const size_t end = comma == std::string_view::npos ? text.size() : comma;
            value = trim_unicode(text.substr(eq + 1, end - eq - 1));
            pos = comma == std::string_view::npos ? text.size() : comma + 1;
        }
        list.pairs.emplace_back(std::string(key), std::string(value));
    }
    return list;
}

// The returned view points into pairs, so a later set() may leave it dangling.
std::optional<std::string_view> AttributeList::get(std::string_view key) const
{
    for (const auto& [k, v] : pairs)
        if (k == key)
            return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string_view> AttributeList::get_unquoted(std::string_view key) const
{
    auto value = get(key);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (value && value->size() >= 2 && value->front() == '"' && value->back() == '"')
        return value->substr(1, value->size() - 2);
    return value;
}

std::optional<uint64_t> AttributeList::get_u64(std::string_view key) const
{
    const auto value = get(key);
    if (!value)
        return std::nullopt;
    return parse_plus_u64(*value);
}

// Later duplicates of the key stay as they are. Since get() also takes the first match, it returns
// the new value afterwards.
void AttributeList::set(std::string_view key, std::string value)
{
    for (auto& [k, v] : pairs) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    pairs.emplace_back(std::string(key), std::move(value));
}

// Nothing is quoted or escaped here: a value containing a comma must already carry its quotes, or
// parsing the result would split it.
std::string AttributeList::to_string() const
{
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty())
            out += ',';
        out += k;
        out += '=';
        out += v;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Playlists

ContainerResult<Playlist> parse_media_playlist(ByteView bytes)
{
    // Only a view is passed on; the resulting Playlist copies its lines into strings of its own
    // and does not depend on the input buffer.
    return parse_media_playlist(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ContainerResult<Playlist> parse_media_playlist(std::string_view text)
{
    // A playlist of exactly the limit is accepted. The shift by 20 turns the byte limit back into
    // 64 for the message.
    if (text.size() > kMaxPlaylistBytes)
        return fail(
            ContainerError::unsupported(fmt::format("an HLS playlist over {} MB", kMaxPlaylistBytes >> 20)));
    Playlist playlist;
    // The size is checked first because std::equal reads three bytes of text. The cast to uint8_t
    // is needed where char is signed, as 0xEF would otherwise compare as a negative number.
    if (text.size() >= 3 && std::equal(std::begin(kBom), std::end(kBom), text.begin(),
                                       [](uint8_t b, char c) { return b == uint8_t(c); })) {
        text.remove_prefix(3);
        playlist.had_bom = true;
    }
    // The mark has already been cut off, so its three bytes are added back to make the reported
    // offset refer to the input as given.
    if (const auto bad = first_invalid_utf8(text))
        return fail(
            playlist_error(fmt::format("not UTF-8: invalid byte {} at byte {}", hex_byte(uint8_t(text[*bad])),
                                       *bad + (playlist.had_bom ? 3 : 0))));

    // For "#EXTM3U\r\nseg" the newline is at 8: the first piece loses its '\r' and gets the ending
    // "\r\n", then "seg" starts at 9 and gets an empty ending. A final newline adds no empty line
    // after it, and a '\r' elsewhere stays part of its line.
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        std::string_view piece;
        std::string ending;
        if (newline == std::string_view::npos) {
            piece = text.substr(start);
            start = text.size();
        } else {
            piece = text.substr(start, newline - start);
            start = newline + 1;
            ending = "\n";
            if (!piece.empty() && piece.back() == '\r') {
                piece.remove_suffix(1);
                ending = "\r\n";
            }
        }
        playlist.lines.push_back(Line::parse(piece));
        playlist.endings.push_back(std::move(ending));
    }

    // The comparison is exact, so even a trailing space after the magic fails. The emptiness test
    // guards the front() calls here and below.
    if (playlist.lines.empty() || playlist.lines.front().text() != kMagic)
        return fail(playlist_error("it doesn't start with #EXTM3U"));
    playlist.new_line_ending = playlist.endings.front() == "\r\n" ? "\r\n" : "\n";
    return playlist;
}

// The pointer refers into `lines` and must not be used after the vector is changed.
std::optional<std::pair<const Line::Tag*, size_t>> find_tag(std::span<const Line> lines,
                                                            std::string_view name)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (const Line::Tag* tag = lines[i].tag(); tag && tag->name == name)
            return std::pair{tag, i};
    return std::nullopt;
}

// An empty result means either that the tags ran out or that a list failed to parse, so callers
// must look at the error slot once the loop ends.
std::optional<std::pair<AttributeList, size_t>> TagAttributes::next()
{
    while (index_ < playlist_.lines.size()) {
        const size_t i = index_++;
        const Line::Tag* tag = playlist_.lines[i].tag();
        if (!tag || tag->name != name_)
            continue;
        auto list = parse_attribute_list(tag_value(*tag));
        if (!list) {
            error_ = std::move(list).error();
            // Moving the index to the end makes later calls return nothing instead of resuming
            // after the bad tag.
            index_ = playlist_.lines.size();
            return std::nullopt;
        }
        return std::pair{std::move(*list), i};
    }
    return std::nullopt;
}

bool Playlist::is_master() const
{
    return find_tag(lines, kStreamInf).has_value();
}

ContainerResult<std::vector<Rendition>> Playlist::media_renditions() const
{
    std::vector<Rendition> renditions;
    std::optional<ContainerError> error;
    auto tags = tags_with_attributes(kMedia, error);
    while (auto rendition = tags.next())
        renditions.push_back(std::move(*rendition));
    // The walk stops silently on a bad attribute list; without this test the renditions found
    // before it would pass for the full set.
    if (error)
        return fail(std::move(*error));
    return renditions;
}

ContainerResult<std::vector<VariantStream>> Playlist::variant_streams() const
{
    std::vector<VariantStream> variants;
    std::optional<ContainerError> error;
    auto tags = tags_with_attributes(kStreamInf, error);
    while (auto tag = tags.next()) {
        const size_t line = tag->second;
        size_t next = line + 1;
        // Comments and blank lines may stand between the tag and its URI, but another tag may not:
        // two EXT-X-STREAM-INF tags in a row fail on the first.
        while (next < lines.size() && lines[next].is_other())
            ++next;
        const Line::Uri* uri = next < lines.size() ? lines[next].uri() : nullptr;
        if (!uri)
            return fail(playlist_error(fmt::format("EXT-X-STREAM-INF on line {} has no URI", line + 1)));
        variants.push_back(VariantStream{std::move(tag->first), std::string(trim_unicode(uri->text)), line});
    }
    if (error)
        return fail(std::move(*error));
    return variants;
}

// Line indexes obtained earlier, such as VariantStream::line, shift by one from the insertion
// point on, and pointers from find_tag become invalid. The text is parsed as a single line and is
// not split at newlines.
void Playlist::insert_line(size_t index, std::string_view text)
{
    // When appending after a last line that has no ending, that line gets one first; otherwise
    // to_bytes would run the two lines together.
    if (index >= lines.size() && !endings.empty() && endings.back().empty())
        endings.back() = new_line_ending;
    const size_t at = std::min(index, lines.size());
    lines.insert(lines.begin() + ptrdiff_t(at), Line::parse(text));
    endings.insert(endings.begin() + ptrdiff_t(at), new_line_ending);
}

ContainerResult<void> Playlist::set_attribute(size_t index, std::string_view key, std::string value)
{
    const Line::Tag* tag = index < lines.size() ? lines[index].tag() : nullptr;
    if (!tag)
        return fail(playlist_error(fmt::format("line {} is not a tag", index + 1)));
    // A list that doesn't parse returns here, before anything is changed. A tag without a value
    // starts from an empty list and so gains a colon and its first attribute.
    AttributeList list = TRY(parse_attribute_list(tag_value(*tag)));
    list.set(key, std::move(value));
    Line::Tag rewritten;
    // Lookups read the name and value while to_bytes writes the text, so all three are rebuilt
    // together. The old tag is read until the assignment below replaces it.
    rewritten.name = tag->name;
    rewritten.value = list.to_string();
    rewritten.text = fmt::format("#{}:{}", rewritten.name, *rewritten.value);
    lines[index].value = std::move(rewritten);
    return {};
}

Bytes Playlist::to_bytes() const
{
    std::string text;
    if (had_bom)
        text.append(reinterpret_cast<const char*>(kBom), sizeof kBom);
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i].text();
        if (i < endings.size())
            text += endings[i];
    }
    return Bytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Checking a media playlist

namespace {

// Every key tag is examined, not just the first, because one later in the playlist can turn
// encryption on.
ContainerResult<void> check_keys(const Playlist& playlist)
{
    for (const Line& line : playlist.lines) {
        const Line::Tag* tag = line.tag();
        if (!tag || tag->name != kKey)
            continue;
        const AttributeList list = TRY(parse_attribute_list(tag_value(*tag)));
        // The raw value is compared, so a missing METHOD and a quoted "NONE" are both refused.
        if (list.get("METHOD") != std::optional<std::string_view>("NONE"))
            return fail(ContainerError::unsupported("encrypted HLS segments (EXT-X-KEY)"));
    }
    return {};
}

ContainerResult<void> check_features(const Playlist& playlist)
{
    for (const Refused& refused : kRefusedTags)
        if (find_tag(playlist.lines, refused.tag))
            return fail(ContainerError::unsupported(std::string(refused.message)));
    if (!find_tag(playlist.lines, kEndList))
        return fail(ContainerError::unsupported(
            "a live HLS playlist (no EXT-X-ENDLIST); only complete playlists can be captioned"));
    return {};
}

// Each URI uses up the EXTINF before it. Of two EXTINF tags in a row the later one counts, and one
// with no URI after it is dropped.
ContainerResult<std::vector<MediaSegment>> collect_segments(const Playlist& playlist, uint64_t media_sequence)
{
    std::vector<MediaSegment> segments;
    // A plain flag and value: an optional<double> here trips a false
    // maybe-uninitialized warning of g++ 12.
    bool has_pending = false;
    double pending = 0.0;
    for (size_t i = 0; i < playlist.lines.size(); ++i) {
        const Line& line = playlist.lines[i];
        if (const Line::Tag* tag = line.tag(); tag && tag->name == kExtInf) {
            if (!tag->value)
                return fail(bad_extinf(i));
            // Whatever follows the first comma is the title and is ignored: "9.009,Intro" gives
            // 9.009. Without a comma, find returns npos and substr takes the whole value.
            const std::string_view value = *tag->value;
            const auto duration = parse_duration(trim_unicode(value.substr(0, value.find(','))));
            if (!duration)
                return fail(bad_extinf(i));
            pending = *duration;
            has_pending = true;
        } else if (const Line::Uri* uri = line.uri()) {
            if (!has_pending)
                return fail(segment_without_extinf(i));
            const std::string_view text = trim_unicode(uri->text);
            // Only the verdict is used here; the path is discarded and the segment keeps the
            // trimmed URI text.
            TRY(check_segment_uri(text));
            const uint64_t index = segments.size();
            // The comparison is arranged so that it cannot overflow itself. With a media sequence
            // of 7 the third segment gets 7 + 2 = 9; a sum beyond the 64-bit maximum is held at
            // that maximum.
            const uint64_t sequence = media_sequence > std::numeric_limits<uint64_t>::max() - index
                                          ? std::numeric_limits<uint64_t>::max()
                                          : media_sequence + index;
            segments.push_back(MediaSegment{std::string(text), pending, sequence});
            has_pending = false;
        }
    }
    return segments;
}

} // namespace

ContainerResult<MediaPlaylist> check_supported(const Playlist& playlist)
{
    // Tested first, so that a master playlist is named as such instead of being refused as live
    // for lacking an end tag.
    if (playlist.is_master())
        return fail(playlist_error("a master playlist, not a media playlist"));
    TRY(check_keys(playlist));
    TRY(check_features(playlist));

    MediaPlaylist media;
    const auto target = find_tag(playlist.lines, kTargetDuration);
    // A missing tag, a tag without a value and an unreadable number all end up as nothing and
    // share one error.
    const auto target_value =
        target && target->first->value ? parse_plus_u64(trim_unicode(*target->first->value)) : std::nullopt;
    if (!target_value)
        return fail(playlist_error("no valid EXT-X-TARGETDURATION"));
    media.target_duration = *target_value;

    // This tag is optional and its absence leaves the sequence at 0, but a present tag with an
    // unreadable number is an error.
    if (const auto sequence = find_tag(playlist.lines, kMediaSequence)) {
        const auto value =
            sequence->first->value ? parse_plus_u64(trim_unicode(*sequence->first->value)) : std::nullopt;
        if (!value)
            return fail(bad_media_sequence(sequence->second));
        media.media_sequence = *value;
    }

    media.segments = TRY(collect_segments(playlist, media.media_sequence));
    // Keeps the promise that MediaPlaylist::segments is never empty.
    if (media.segments.empty())
        return fail(playlist_error("no segments"));
    return media;
}

ContainerResult<std::filesystem::path> check_segment_uri(std::string_view uri)
{
    const auto refuse = [&](std::string_view reason) {
        return fail(ContainerError::unsupported(uri_error(uri, reason)));
    };
    if (uri.empty())
        return refuse("empty");
    if (uri.find("://") != std::string_view::npos || uri.find('?') != std::string_view::npos ||
        uri.find('#') != std::string_view::npos)
        return refuse("only relative file paths are supported");
    if (uri.find('%') != std::string_view::npos)
        return refuse("percent-encoded URIs are not supported");
    // Windows treats a backslash as a separator, which the split on '/' below would not see.
    if (uri.find('\\') != std::string_view::npos)
        return refuse("backslashes are not allowed");
    const std::vector<std::string_view> pieces = split(uri, '/');
    // Every piece is tested, not just the first, since on Windows appending a piece with a drive
    // name can replace the path built so far.
    for (std::string_view piece : pieces)
        if (piece.size() >= 2 && piece[1] == ':')
            return refuse("drive paths are not allowed");
    // Pieces are compared whole: "a..b" is accepted, while "a/../b" is refused even though it
    // would resolve inside the folder.
    if (uri.front() == '/' || std::find(pieces.begin(), pieces.end(), "..") != pieces.end())
        return refuse("must stay inside the playlist's folder");
    // Dropping empty and "." pieces turns "./a//b.ts" into a/b.ts.
    std::filesystem::path path;
    for (std::string_view piece : pieces)
        if (!piece.empty() && piece != ".")
            path /= platform::path_from_utf8(piece);
    // A URI such as "." or "./" passes the tests above but has no piece left to name a file.
    if (path.empty())
        return refuse("empty");
    return path;
}

} // namespace lum::hls
