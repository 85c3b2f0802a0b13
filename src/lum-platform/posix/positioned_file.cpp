/*
 * Reads a file through pread, which takes the offset as an argument and leaves the descriptor's
 * position alone, so reads share no changing state. open() hands the descriptor to the object, and
 * -1 marks an object that was moved from and has nothing to close. System errors carry the stored
 * path.
 */
#include "lum-platform/positioned_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace lum::platform {

namespace {

int fd_of(intptr_t handle)
{
    return int(handle);
}

IoError os_error(const std::filesystem::path& path)
{
    return IoError::from_errno(errno, path.string());
}

} // namespace

Result<PositionedFile, IoError> PositionedFile::open(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error(path));
    // Built before the checks, so that its destructor closes the descriptor when one of them
    // fails.
    PositionedFile file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(os_error(path));
    if (S_ISDIR(st.st_mode))
        return fail(IoError{IoErrorKind::InvalidInput, fmt::format("{}: is a directory", path.string())});
    return file;
}

PositionedFile::PositionedFile(PositionedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_))
{
}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0)
            ::close(fd_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

PositionedFile::~PositionedFile()
{
    if (handle_ >= 0)
        ::close(fd_of(handle_));
}

Result<size_t, IoError> PositionedFile::read_at(uint64_t offset, std::span<uint8_t> buffer) const
{
    // An empty buffer gives 0 as well, the same answer as the end of the file.
    if (buffer.empty())
        return size_t(0);
    // pread takes a signed offset: past its range there is nothing to read.
    if (offset > uint64_t(std::numeric_limits<off_t>::max()))
        return size_t(0);
    // One call asks for at most 1 GiB: a 3 GiB buffer gets 1 GiB or less, and the caller goes on
    // from the offset plus the count. A short count is therefore not a sign of the end.
    const size_t want = std::min<size_t>(buffer.size(), size_t(1) << 30);
    for (;;) {
        const ssize_t n = ::pread(fd_of(handle_), buffer.data(), want, off_t(offset));
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return fail(os_error(path_));
    }
}

Result<uint64_t, IoError> PositionedFile::size() const
{
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0)
        return fail(os_error(path_));
    return uint64_t(st.st_size);
}

} // namespace lum::platform
