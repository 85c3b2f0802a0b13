#pragma once
/// A file written from the start through a buffer: the `ByteSink` that
/// streaming writers (caption files, media) are given for a file.
///
/// Bytes collect in the buffer and go to the file when it is full; a write
/// larger than the buffer goes straight through. `flush` hands the buffer to
/// the operating system; `close` flushes and closes, and is where a caller
/// learns of the last failure. Errors carry the system's text only: callers
/// add the path or role. A sink is used from one thread at a time; moving it
/// moves the open file.

#include <cstdint>
#include <filesystem>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

class FileSink final : public ByteSink {
public:
    static constexpr size_t kDefaultBufferSize = 64 * 1024;

    /// Creates `path` for writing, truncating a file that is there.
    static Result<FileSink, IoError> create(const std::filesystem::path& path,
                                            size_t buffer_size = kDefaultBufferSize);
    /// A sink over the process's standard output (a duplicate handle, so
    /// closing the sink leaves standard output open).
    static Result<FileSink, IoError> standard_output(size_t buffer_size = kDefaultBufferSize);

    FileSink(FileSink&& other) noexcept;
    FileSink& operator=(FileSink&& other) noexcept;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    /// Flushes what is still buffered and closes the file, ignoring
    /// failures: call `close` to hear of them.
    ~FileSink() override;

    using ByteSink::write;
    Result<void, IoError> write(ByteView bytes) override;
    Result<void, IoError> flush() override;
    /// Flushes and then makes the file's data durable on its storage device.
    Result<void, IoError> sync();
    /// Flushes and closes. The sink is closed afterwards even on failure;
    /// closing a closed sink does nothing.
    Result<void, IoError> close();

    bool is_open() const { return handle_ != kNoHandle; }

private:
    /// The operating system's handle, held as an integer wide enough for
    /// any platform's kind.
    using Handle = intptr_t;
    static constexpr Handle kNoHandle = -1;

    FileSink(Handle handle, size_t buffer_size);
    Result<void, IoError> write_through(ByteView bytes);

    Handle handle_ = kNoHandle;
    Bytes buffer_;
    size_t capacity_ = 0;
};

} // namespace lum::platform
