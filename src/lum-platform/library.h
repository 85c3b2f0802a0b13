#pragma once
/// Shared libraries loaded at run time, and the path of the running program
/// (where a library shipped beside it is looked for).

#include <filesystem>
#include <optional>
#include <string>

#include "lum-base/result.h"

namespace lum::platform {

/// A loaded library; destroying it unloads the library. Move-only.
class Library {
public:
    /// Loads `path`; the failure is the system loader's description.
    static Result<Library, std::string> load(const std::filesystem::path& path);

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    ~Library();

    /// The address of an exported symbol; the failure is the loader's
    /// description. A moved-from library has no symbols.
    Result<void*, std::string> symbol(const char* name) const;

    /// The file the system loader mapped for this library, with symbolic
    /// links resolved: for a bare name found on the search path, the copy
    /// that was found. None for a moved-from library or when the loader
    /// cannot tell.
    std::optional<std::filesystem::path> loaded_from() const;

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

/// The running program's executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_path();

} // namespace lum::platform
