#pragma once
/// The persistent store: key → text values that outlive the program run,
/// kept in one file in the user's data folder.
///
/// The folder is "$XDG_DATA_HOME/<app>" (or "~/.local/share/<app>") on Linux
/// and "%APPDATA%\<app>" on Windows; the file in it is "store.txt". The file
/// is replaced atomically on every save, so a crash leaves the previous
/// version. A file that is missing, unreadable or damaged gives an empty
/// store: the application then starts from its defaults.
///
/// The application keeps its preferences here through its save hook; the
/// toolkit keeps its own memory here (window position and size) under keys
/// that start with "orv-ui.". Main thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lum-base/error.h"
#include "lum-base/result.h"

namespace orv::ui {

class Store {
public:
    /// An empty store that is never written (no file).
    Store() = default;

    /// The store of `path`, loaded from it when it holds a store file; any
    /// failure to read or parse gives an empty store that will be written
    /// to `path` on the next save.
    static Store open(std::filesystem::path path);

    /// The store file of the application called `app_name` in the user's
    /// data folder; none when no such folder can be found.
    static std::optional<std::filesystem::path> default_path(std::string_view app_name);

    std::optional<std::string> get(std::string_view key) const;
    /// Sets `key` to `value`; the key is any non-empty text.
    void set(std::string_view key, std::string value);
    void remove(std::string_view key);
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

    /// Writes the store to its file (creating the folder) when it changed
    /// since the last load or save. A store without a file does nothing.
    lum::Result<void> flush();
    const std::optional<std::filesystem::path>& path() const { return path_; }

    /// The text form of the entries, and back. `parse` fails on anything that
    /// `serialize` would not have written.
    static std::string serialize(const std::map<std::string, std::string, std::less<>>& entries);
    static lum::Result<std::map<std::string, std::string, std::less<>>> parse(std::string_view text);

private:
    std::optional<std::filesystem::path> path_;
    std::map<std::string, std::string, std::less<>> entries_;
    bool dirty_ = false;
};

} // namespace orv::ui
