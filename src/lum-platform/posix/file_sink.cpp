/*
 * Does the descriptor work of a buffered sink: opening, syncing, closing and the raw write loop.
 * sync() and close() flush first, so buffered bytes reach the descriptor before it is synced or
 * given up.
 */
#include "lum-platform/file_sink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace lum::platform {

Result<FileSink, IoError> FileSink::create(const std::filesystem::path& path, size_t buffer_size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(IoError::from_errno(errno));
    return FileSink(Handle(fd), buffer_size);
}

Result<FileSink, IoError> FileSink::standard_output(size_t buffer_size)
{
    // The sink owns a duplicate, so closing it leaves descriptor 1 open for the rest of the
    // program.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return fail(IoError::from_errno(errno));
    return FileSink(Handle(fd), buffer_size);
}

Result<void, IoError> FileSink::sync()
{
    TRY(flush());
    // Pipes and terminals cannot be synced and answer EINVAL; that counts as success.
    if (::fsync(int(handle_)) != 0 && errno != EINVAL && errno != EROFS)
        return fail(IoError::from_errno(errno));
    return {};
}

Result<void, IoError> FileSink::close()
{
    if (!is_open())
        return {};
    // A failed flush is held back until the descriptor is closed, and then wins over a close
    // error.
    auto flushed = flush();
    const int fd = int(std::exchange(handle_, kNoHandle));
    const bool closed = ::close(fd) == 0;
    if (!flushed)
        return flushed;
    if (!closed)
        return fail(IoError::from_errno(errno));
    return {};
}

Result<void, IoError> FileSink::write_through(ByteView bytes)
{
    const int fd = int(handle_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::from_errno(errno));
        }
        // Zero progress is an error, since repeating the call could loop for ever.
        if (n == 0)
            return fail(IoError{IoErrorKind::Other, "failed to write whole buffer"});
        bytes = bytes.subspan(size_t(n));
    }
    return {};
}

} // namespace lum::platform
