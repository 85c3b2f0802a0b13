#include "lum-platform/private_dir.h"

#include <cerrno>
#include <cstdlib>

#include <string>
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

} // namespace lum::platform
