#include "lum-platform/file_sink.h"

#include <utility>

namespace lum::platform {

// Opening, writing through, making durable and closing are each system's
// own (posix/, windows/); the buffering is the same everywhere.

namespace {

IoError closed_error()
{
    return IoError{IoErrorKind::InvalidInput, "the file is already closed"};
}

} // namespace

FileSink::FileSink(Handle handle, size_t buffer_size) : handle_(handle), capacity_(buffer_size)
{
    buffer_.reserve(capacity_);
}

FileSink::FileSink(FileSink&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_)
{
    other.buffer_.clear();
}

FileSink& FileSink::operator=(FileSink&& other) noexcept
{
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, kNoHandle);
        buffer_ = std::move(other.buffer_);
        other.buffer_.clear();
        capacity_ = other.capacity_;
    }
    return *this;
}

FileSink::~FileSink()
{
    (void)close();
}

Result<void, IoError> FileSink::write(ByteView bytes)
{
    if (!is_open())
        return fail(closed_error());
    if (buffer_.size() + bytes.size() <= capacity_) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    TRY(flush());
    if (bytes.size() >= capacity_)
        return write_through(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Result<void, IoError> FileSink::flush()
{
    if (!is_open())
        return fail(closed_error());
    // The buffer is dropped whatever happens: after a failed write the file's
    // content is unknown and the caller abandons it.
    auto written = write_through(buffer_);
    buffer_.clear();
    return written;
}

} // namespace lum::platform
