#include "lum-platform/private_dir.h"

#include <cerrno>
#include <cstdlib>

#include <string>
#include <system_error>
#include <utility>

namespace lum::platform {

Result<PrivateDirectory, IoError> PrivateDirectory::create(const std::filesystem::path& parent,
                                                           std::string_view prefix)
{
    // mkdtemp(3) picks the name and creates the folder with mode 0700 in one
    // step; it fails rather than reuse anything that is there.
    std::string name = (parent / std::string(prefix)).string();
    name += "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        return fail(IoError::from_errno(errno, parent.string()));
    return PrivateDirectory(std::filesystem::path(std::move(name)));
}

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
    // remove_all removes links, never what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

} // namespace lum::platform
