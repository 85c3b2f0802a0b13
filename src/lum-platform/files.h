#pragma once
/// Whole-file reading and writing. Files are opened in binary mode; writes go
/// to a temporary file beside the target, are flushed to disk and then renamed
/// over it, so that a reader never sees a half-written file.

#include <filesystem>
#include <string>

#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

/// Reads a whole file. Refuses files larger than `max_size` bytes with an
/// InvalidData error.
Result<Bytes, IoError> read_file(const std::filesystem::path& path,
                                 uint64_t max_size = uint64_t(1) << 32);
Result<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                            uint64_t max_size = uint64_t(1) << 32);

/// Writes `data` to `path` through a flushed temporary file and a rename.
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, ByteView data);
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view data);

/// A path as UTF-8 text, for libraries that take file names as `char*`.
inline std::string utf8_path(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace lum::platform
