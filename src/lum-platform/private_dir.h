#pragma once
/// A folder of one's own for temporary files: created with a fresh,
/// unguessable name that only the current user can enter, so that names
/// chosen inside it cannot meet files or links that someone else planted,
/// nor files left behind by an earlier run. The owner removes the folder
/// with everything in it when it is destroyed (failures are ignored: a
/// folder that cannot be removed stays behind, still private).
///
/// Used by one thread at a time; moving it moves the ownership.

#include <filesystem>
#include <string_view>

#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

class PrivateDirectory {
public:
    /// A new folder inside `parent` named `prefix` followed by random
    /// characters; on POSIX systems with mode 0700.
    static Result<PrivateDirectory, IoError> create(const std::filesystem::path& parent,
                                                    std::string_view prefix);
    /// The same inside the system's temporary folder.
    static Result<PrivateDirectory, IoError> create_temporary(std::string_view prefix);

    PrivateDirectory(PrivateDirectory&& other) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&& other) noexcept;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::filesystem::path path_; ///< Empty once moved from.
};

} // namespace lum::platform
