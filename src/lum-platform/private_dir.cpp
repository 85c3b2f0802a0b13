#include "lum-platform/private_dir.h"

#include <system_error>
#include <utility>

namespace lum::platform {

// Making the folder is each system's own (posix/, windows/); the rest is
// the same everywhere.

Result<PrivateDirectory, IoError> PrivateDirectory::create_temporary(std::string_view prefix)
{
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        return fail(IoError::from_error_code(error, "temporary folder"));
    return create(temp, prefix);
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept : path_(std::exchange(other.path_, {}))
{
}

PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateDirectory::~PrivateDirectory()
{
    remove();
}

void PrivateDirectory::remove()
{
    if (path_.empty())
        return;
    // remove_all removes links and junctions, never what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

} // namespace lum::platform
