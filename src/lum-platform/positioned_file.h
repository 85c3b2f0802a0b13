#pragma once
/// A read-only file read at absolute offsets, with no position of its own:
/// each read names its offset, so one open file serves any reader that keeps
/// its own position. Move-only; closing happens when the owner drops it.

#include <cstdint>
#include <filesystem>
#include <span>

#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

class PositionedFile {
public:
    /// Opens `path` for reading. A directory is refused (invalid input).
    static Result<PositionedFile, IoError> open(const std::filesystem::path& path);

    PositionedFile(PositionedFile&& other) noexcept;
    PositionedFile& operator=(PositionedFile&& other) noexcept;
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;
    ~PositionedFile();

    /// Reads up to `buffer.size()` bytes at `offset`; 0 at or past the end.
    /// Interrupted system calls are repeated; a broken pipe is reported as
    /// such (kind `BrokenPipe`) for the caller to treat as the end.
    Result<size_t, IoError> read_at(uint64_t offset, std::span<uint8_t> buffer) const;

    /// The current size of the file in bytes.
    Result<uint64_t, IoError> size() const;

    const std::filesystem::path& path() const { return path_; }

private:
    PositionedFile(intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    intptr_t handle_ = -1;
    std::filesystem::path path_;
};

} // namespace lum::platform
