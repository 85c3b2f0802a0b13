/*
 * Loads the MediaInfo library at run time and turns its text report into sections. A library is
 * picked by trying candidate paths until one loads and exports the constructor; a report then
 * binds the C functions, sets up a fresh handle, opens the file, copies the answers out and parses
 * the text. The function pointers lead into the loaded library, so a report needs its
 * `MediaInfoLibrary` alive throughout. Failures come back as text.
 */
#include "orv-info/mediainfo.h"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "lum-platform/environment.h"
#include "lum-platform/files.h"
#include "lum-platform/locale.h"

namespace orv::info {
namespace {

#ifdef _WIN32
constexpr const char* kLibraryName = "MediaInfo.dll";
constexpr const char* kInstalledPath = "C:\\Program Files\\MediaInfo\\MediaInfo.dll";
#else
constexpr const char* kLibraryName = "libmediainfo.so.0";
constexpr const char* kInstalledPath = nullptr; // the bare name finds the system's copy
#endif

constexpr const char* kEnvironmentVariable = "ORV_MEDIAINFO";

// MediaInfo's narrow-character C interface (MediaInfoDLL.h).
using NewFn = void* (*)();
using DeleteFn = void (*)(void*);
using OpenFn = size_t (*)(void*, const char*);
using CloseFn = void (*)(void*);
using OptionFn = const char* (*)(void*, const char*, const char*);
using InformFn = const char* (*)(void*, size_t);

struct Interface {
    NewFn create;
    DeleteFn destroy;
    OpenFn open;
    CloseFn close;
    OptionFn option;
    InformFn inform;
};

// Looks up one export and casts it to `Fn`. Nothing checks the signature, so `Fn` must match the
// library's own declaration; a failure is prefixed with the symbol's name.
template <typename Fn>
lum::Result<Fn, std::string> bind(const lum::platform::Library& library, const char* name)
{
    auto address = library.symbol(name);
    if (!address)
        return lum::fail(fmt::format("{}: {}", name, address.error()));
    return reinterpret_cast<Fn>(*address);
}

// Stops at the first missing export, so a caller gets either the full table or an error.
lum::Result<Interface, std::string> bind_all(const lum::platform::Library& library)
{
    Interface api{};
    api.create = TRY(bind<NewFn>(library, "MediaInfoA_New"));
    api.destroy = TRY(bind<DeleteFn>(library, "MediaInfoA_Delete"));
    api.open = TRY(bind<OpenFn>(library, "MediaInfoA_Open"));
    api.close = TRY(bind<CloseFn>(library, "MediaInfoA_Close"));
    api.option = TRY(bind<OptionFn>(library, "MediaInfoA_Option"));
    api.inform = TRY(bind<InformFn>(library, "MediaInfoA_Inform"));
    return api;
}

/// MediaInfo's answer as UTF-8, malformed sequences replaced.
std::string text_of(const char* answer)
{
    if (!answer)
        return {};
    // The view covers memory that MediaInfo owns; both ways out below return a copy, which
    // outlives later calls on the handle.
    const std::string_view raw(answer);
    if (lum::is_valid_utf8(raw))
        return std::string(raw);
    std::string text;
    // `next_code_point` advances `pos`, which is the loop's only step.
    for (size_t pos = 0; pos < raw.size();)
        lum::append_utf8(text, lum::next_code_point(raw, pos));
    return text;
}

} // namespace

std::vector<std::filesystem::path> mediainfo_candidates()
{
    std::vector<std::filesystem::path> candidates;
    if (const auto chosen = lum::platform::environment_variable(kEnvironmentVariable))
        candidates.push_back(lum::platform::path_from_utf8(*chosen));
    if (const auto program = lum::platform::executable_path(); program && program->has_parent_path())
        candidates.push_back(program->parent_path() / kLibraryName);
    // Null outside Windows, where this step adds nothing.
    if (kInstalledPath)
        candidates.emplace_back(kInstalledPath);
    candidates.emplace_back(kLibraryName);
    return candidates;
}

lum::Result<MediaInfoLibrary, std::string> load_mediainfo()
{
    return load_mediainfo(mediainfo_candidates());
}

lum::Result<MediaInfoLibrary, std::string>
load_mediainfo(const std::vector<std::filesystem::path>& candidates)
{
    std::vector<std::string> tried;
    for (const std::filesystem::path& candidate : candidates) {
        auto library = lum::platform::Library::load(candidate);
        if (!library) {
            tried.push_back(lum::platform::utf8_path(candidate));
            continue;
        }
        // One export stands for the interface here; the other five are looked up in
        // `media_report`.
        if (!library->symbol("MediaInfoA_New")) {
            tried.push_back(fmt::format("{} (not MediaInfo)", lum::platform::utf8_path(candidate)));
            continue; // unloaded as `library` goes
        }
        return MediaInfoLibrary{candidate, std::move(*library)};
    }
    return lum::fail(fmt::format("libmediainfo not found (tried {})", fmt::join(tried, ", ")));
}

lum::Result<MediaReport, std::string> media_report(const MediaInfoLibrary& library,
                                                   const std::filesystem::path& path, bool complete)
{
    const Interface api = TRY(bind_all(library.handle));
    // Deleted on every way out of this call.
    const std::unique_ptr<void, DeleteFn> owner(api.create(), api.destroy);
    void* handle = owner.get();
    if (!handle)
        return lum::fail(std::string("MediaInfo_New failed"));

    MediaReport report;
    api.option(handle, "CharSet", "UTF-8");
    report.version = text_of(api.option(handle, "Info_Version", ""));
    // Sent for both values, so the setting never hangs on what an earlier report chose.
    api.option(handle, "Complete", complete ? "1" : "");
    api.option(handle, "Inform", "");

    const std::string name = lum::platform::utf8_path(path);
    // `c_str()` would end at the first NUL: "a\0b" would open the file "a" instead.
    if (name.find('\0') != std::string::npos)
        return lum::fail(std::string("path contains NUL"));
    // MediaInfo widens the name through the C library's locale, whatever
    // its own character-set option says.
    const bool opened = [&] {
        // Lives only inside the lambda, so the locale change covers the open call and ends before
        // the report is read.
        const lum::platform::Utf8Locale utf8;
        return api.open(handle, name.c_str()) != 0;
    }();
    if (opened)
        report.text = text_of(api.inform(handle, 0));
    // Runs after a failed open as well. The report is copied before this point, because closing
    // discards the file's data.
    api.close(handle);
    if (!opened)
        return lum::fail(fmt::format("MediaInfo could not open {}", name));
    report.sections = parse_report(report.text);
    return report;
}

// Each line is split at its first " : ", so later ones stay in the value: "Title : A : B" gives
// the key "Title" and the value "A : B". A heading seen twice makes two sections, and text without
// a non-blank line gives an empty list.
std::vector<ReportSection> parse_report(std::string_view text)
{
    constexpr std::string_view kSeparator = " : ";
    std::vector<ReportSection> sections;
    for (std::string_view line : lum::split(text, '\n')) {
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        if (lum::trim_unicode(line).empty())
            continue;
        const size_t separator = line.find(kSeparator);
        if (separator != std::string_view::npos && !sections.empty()) {
            sections.back().fields.emplace_back(std::string(lum::trim_unicode(line.substr(0, separator))),
                                                std::string(lum::trim_unicode(line.substr(separator + 3))));
            continue;
        }
        sections.push_back({std::string(lum::trim_unicode(line)), {}});
    }
    return sections;
}

} // namespace orv::info
