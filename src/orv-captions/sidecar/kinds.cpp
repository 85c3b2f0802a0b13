/*
 * Answers questions about caption files from their names, and searches a media file's folder for
 * the captions that share its name. Extensions are cut from a path by one rule, lower-cased and
 * looked up in the kind table, and the family and the export timing default start from the row
 * found. The folder search compares stems cut by the same rule, then filters by kind, opening a
 * file only when it is XML. No state is kept between calls; failures come back as empty results,
 * nullopt or nullptr.
 */
#include "orv-captions/sidecar/kinds.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/positioned_file.h"

namespace orv::captions::sidecar {

namespace {

/// Extensions outside the table that an export still counts from the
/// media's start timecode: frame-based interchange formats.
constexpr std::array<std::string_view, 6> kMediaTimedExports = {"raw", "edl", "esf", "flc", "vnl", "xlsx"};

std::string name_text(const std::filesystem::path& name)
{
    return lum::platform::utf8_path(name);
}

/// The position of the dot that starts a file name's extension, if any.
std::optional<size_t> extension_dot(std::string_view name)
{
    // The search for the last dot would find index 1 here and split the name into "." and an empty
    // extension.
    if (name == "..")
        return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return dot;
}

/// The stem by the same rules: the whole name when it has no extension.
std::optional<std::string> stem_of(const std::string& name)
{
    // Only the last extension goes: "Show.en.srt" becomes "show.en", which still begins with
    // "show", the stem of "Show.mp4".
    const auto dot = extension_dot(name);
    std::string stem = dot ? name.substr(0, *dot) : name;
    if (!lum::is_valid_utf8(stem))
        return std::nullopt;
    return lum::to_lower_ascii(stem);
}

/// Up to `kXmlHeadBytes` from the start of the file; nothing when it cannot
/// be read.
std::optional<std::string> read_head(const std::filesystem::path& path)
{
    auto file = lum::platform::PositionedFile::open(path);
    if (!file)
        return std::nullopt;
    std::string head(kXmlHeadBytes, '\0');
    size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or a read gives 0; the resize then drops the unused zero bytes.
    while (filled < head.size()) {
        auto got = file->read_at(
            filled, std::span(reinterpret_cast<uint8_t*>(head.data()) + filled, head.size() - filled));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        filled += *got;
    }
    head.resize(filled);
    return head;
}

// Expects an extension already in lower case, as `extension_of` returns it. "txt" and "xml" are
// decided before the table lookup because both have rows there and would otherwise be accepted.
bool keep_candidate(const std::filesystem::path& path, std::string_view extension)
{
    if (extension == "txt")
        return false;
    if (extension == "xml") {
        const auto head = read_head(path);
        return head && looks_like_ttml(*head);
    }
    return find_kind(extension) != nullptr;
}

// Compares component by component, so a folder's contents stay together: "a/b" sorts before "a-b",
// although '-' is the smaller byte. Equal paths give false both ways, which `std::sort` requires.
bool byte_order(const std::filesystem::path& a, const std::filesystem::path& b)
{
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::string ca = name_text(*ia), cb = name_text(*ib);
        if (ca != cb)
            return ca < cb;
    }
    return ia == a.end() && ib != b.end();
}

} // namespace

const CaptionFileKind* find_kind(std::string_view extension)
{
    // The pointer refers to the constant table, so callers may keep it and must not free it.
    const std::string lower = lum::to_lower_ascii(extension);
    for (const CaptionFileKind& kind : CAPTION_FILE_KINDS)
        if (kind.extension == lower)
            return &kind;
    return nullptr;
}

std::string extension_of(const std::filesystem::path& path)
{
    const std::string name = name_text(path.filename());
    const auto dot = extension_dot(name);
    if (!dot)
        return {};
    const std::string extension = name.substr(*dot + 1);
    if (!lum::is_valid_utf8(extension))
        return {};
    return lum::to_lower_ascii(extension);
}

uint8_t family_of(std::string_view extension)
{
    if (extension.empty())
        return kUnknownFamily;
    const CaptionFileKind* kind = find_kind(extension);
    return kind ? uint8_t(kind->family) : kUnknownFamily;
}

bool is_caption_file(const std::filesystem::path& path)
{
    const std::string extension = extension_of(path);
    return !extension.empty() && find_kind(extension) != nullptr;
}

std::vector<std::string> dialog_extensions()
{
    std::vector<std::string> extensions;
    for (const CaptionFileKind& kind : CAPTION_FILE_KINDS)
        extensions.emplace_back(kind.extension);
    return extensions;
}

bool zero_timing_default(std::string_view extension)
{
    // "srt" gives true and "scc" false from the table; "edl" has no row and gives false from the
    // list. That list is matched byte for byte, so it expects lower case.
    if (const CaptionFileKind* kind = find_kind(extension))
        return kind->family != FormatFamily::Broadcast;
    return std::find(kMediaTimedExports.begin(), kMediaTimedExports.end(), extension) ==
           kMediaTimedExports.end();
}

bool looks_like_ttml(std::string_view head)
{
    head = head.substr(0, kXmlHeadBytes);
    std::string text;
    text.reserve(head.size());
    for (size_t pos = 0; pos < head.size();)
        lum::append_utf8(text, lum::next_code_point(head, pos));
    text = lum::to_lower_ascii(text);
    // The space after "<tt" keeps longer element names from matching; a root with a namespace
    // prefix is recognised by the namespace alone.
    return text.find("ns/ttml") != std::string::npos || text.find("<tt ") != std::string::npos;
}

std::vector<std::filesystem::path> find_sidecars(const std::filesystem::path& media_path)
{
    if (!media_path.has_filename())
        return {};
    const auto media_stem = stem_of(name_text(media_path.filename()));
    if (!media_stem)
        return {};
    // A bare "show.mp4" has an empty parent, which cannot be listed. Listing "." yields paths such
    // as "./show.mp4", so the media path is rebuilt in that form for the comparison below.
    const std::filesystem::path folder = media_path.parent_path().empty() ? "." : media_path.parent_path();
    const std::filesystem::path media_in_folder = folder / media_path.filename();

    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return {};
    std::vector<std::filesystem::path> found;
    for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
         entry.increment(error)) {
        // When the listing breaks off midway, the files found so far are still returned.
        if (error)
            break;
        const std::filesystem::path& path = entry->path();
        std::error_code status_error;
        if (!std::filesystem::is_regular_file(std::filesystem::status(path, status_error)) || status_error)
            continue;
        if (path == media_in_folder)
            continue;
        const auto stem = stem_of(name_text(path.filename()));
        // This is a prefix test, so "show.mp4" takes "show.en.srt" and also "show2.srt".
        if (!stem || !stem->starts_with(*media_stem))
            continue;
        if (keep_candidate(path, extension_of(path)))
            found.push_back(path);
    }
    std::sort(found.begin(), found.end(), byte_order);
    return found;
}

} // namespace orv::captions::sidecar
