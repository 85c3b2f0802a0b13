/*
 * Keeps text entries in a map and mirrors them in one text file. `open` reads and parses the file
 * into the map, `set` and `remove` change the map and mark it dirty, and `flush` writes the whole
 * file anew when it is marked. `serialize` and `parse` are the two directions of the file format
 * and share the escaping rules. Nothing reaches the disk before `flush` is called.
 */
#include "orv-ui/store.h"

#include <cstdlib>
#include <system_error>

#include "lum-platform/environment.h"
#include "lum-platform/files.h"

#ifdef _WIN32
#include "orv-ui/windows/shell.h"
#endif

namespace orv::ui {

namespace {

// The file is a first line naming the format, then one line per entry: the
// key, a tab, the value, a line feed. Backslash, tab, line feed and carriage
// return inside keys and values are written as \\, \t, \n and \r, so every
// entry stays on one line and a file cut short is recognised by its missing
// last line feed.
constexpr std::string_view kHeader = "orv-store 1";
constexpr std::string_view kFileName = "store.txt";
// 64 MiB, the limit passed to the read when a store is opened.
constexpr uint64_t kMaxFileSize = uint64_t(64) << 20;

void escape_into(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

lum::Result<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps on to the character after the backslash; a lone backslash at the end has none and
        // is an error.
        if (++i == text.size())
            return lum::fail(lum::Error("a backslash ends the entry"));
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return lum::fail(lum::Error::format("unknown escape \\{}", text[i]));
        }
    }
    return out;
}

std::optional<std::filesystem::path> env_path(const char* name)
{
    auto path = lum::platform::environment_path(name);
    // A relative value would make the store's place depend on the current directory, so it counts
    // as unset.
    if (!path || !path->is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

Store Store::open(std::filesystem::path path)
{
    Store store;
    if (auto text = lum::platform::read_text_file(path, kMaxFileSize)) {
        // The parsed map is taken over as a whole or not at all, so a damaged file never leaves
        // half its entries. `dirty_` stays false either way: the file on disk is left alone until
        // an entry changes.
        if (auto entries = parse(*text))
            store.entries_ = std::move(*entries);
    }
    store.path_ = std::move(path);
    return store;
}

std::optional<std::filesystem::path> Store::default_path(std::string_view app_name)
{
#ifdef _WIN32
    // %APPDATA% first, as XDG_DATA_HOME on Linux, so that the user's or a
    // test's choice holds; the shell's own answer where it is missing, as in
    // a program started by a service.
    auto base = env_path("APPDATA");
    if (!base)
        base = windows::roaming_app_data();
#else
    auto base = env_path("XDG_DATA_HOME");
    if (!base) {
        if (auto home = env_path("HOME"))
            base = *home / ".local" / "share";
    }
#endif
    if (!base)
        return std::nullopt;
    // The name goes through `std::u8string` so that it is read as UTF-8 on Windows too, where a
    // plain narrow string would be read in the system's code page.
    return *base / std::filesystem::path(std::u8string(app_name.begin(), app_name.end())) / kFileName;
}

std::optional<std::string> Store::get(std::string_view key) const
{
    auto found = entries_.find(key);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

void Store::set(std::string_view key, std::string value)
{
    if (key.empty())
        return;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Storing an equal value leaves the store unmarked, so an application that sets its
        // preferences on every save causes no needless write.
        if (found->second == value)
            return;
        found->second = std::move(value);
    } else {
        entries_.emplace(std::string(key), std::move(value));
    }
    dirty_ = true;
}

void Store::remove(std::string_view key)
{
    auto found = entries_.find(key);
    if (found == entries_.end())
        return;
    entries_.erase(found);
    dirty_ = true;
}

lum::Result<void> Store::flush()
{
    if (!path_ || !dirty_)
        return {};
    std::error_code error;
    std::filesystem::create_directories(path_->parent_path(), error);
    if (error)
        return lum::fail(lum::Error::format("cannot create the folder {}: {}",
                                            lum::platform::utf8_path(path_->parent_path()), error.message()));
    if (auto written = lum::platform::write_file_atomic(*path_, serialize(entries_)); !written)
        return lum::fail(lum::Error(written.error().text));
    // Cleared only after the write succeeded: a failed `flush` leaves the mark, and the next call
    // tries again.
    dirty_ = false;
    return {};
}

std::string Store::serialize(const std::map<std::string, std::string, std::less<>>& entries)
{
    std::string out(kHeader);
    out += '\n';
    // The map is sorted by key, so equal entries always give the same text. Key `a` with the value
    // `x`, line feed, `y` becomes the line `a`, a tab, `x\ny` with the line feed spelled as two
    // characters.
    for (const auto& [key, value] : entries) {
        escape_into(out, key);
        out += '\t';
        escape_into(out, value);
        out += '\n';
    }
    return out;
}

lum::Result<std::map<std::string, std::string, std::less<>>> Store::parse(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> entries;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return lum::fail(lum::Error::format("line {} is cut short", line_number + 1));
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // After this increment `line_number` is the 1-based number of the current line, as the
        // messages below use it. The header must match exactly; a carriage return at its end is
        // enough to refuse the file.
        if (line_number++ == 0) {
            if (line != kHeader)
                return lum::fail(lum::Error("not a store file"));
            continue;
        }
        // Tabs inside a key are escaped, so the first raw tab is the separator. At position 0 the
        // key would be empty, which `set` does not allow either; an empty value after the tab is
        // fine.
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            return lum::fail(lum::Error::format("line {} is not an entry", line_number));
        std::string key = TRY(unescape(line.substr(0, tab)));
        std::string value = TRY(unescape(line.substr(tab + 1)));
        // `emplace` does not overwrite, so a repeated key shows up here instead of silently
        // replacing the first value.
        if (!entries.emplace(std::move(key), std::move(value)).second)
            return lum::fail(lum::Error::format("line {} repeats a key", line_number));
    }
    if (line_number == 0)
        return lum::fail(lum::Error("the file is empty"));
    return entries;
}

} // namespace orv::ui
