#pragma once
/// Whole-file reading and writing. Files are opened in binary mode; writes go
/// to a temporary file beside the target, are flushed to disk and then renamed
/// over it, so that a reader never sees a half-written file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

/// Reads a whole file. Refuses files larger than `max_size` bytes with an
/// InvalidData error.
Result<Bytes, IoError> read_file(const std::filesystem::path& path, uint64_t max_size = uint64_t(1) << 32);
Result<std::string, IoError> read_text_file(const std::filesystem::path& path, uint64_t max_size = uint64_t(1)
                                                                                                   << 32);

/// Writes `data` to `path` through a flushed temporary file and a rename.
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, ByteView data);
Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view data);

/// Puts the finished file `from` in the place of `to` in one step (both on
/// one volume), replacing what was there; the rename has reached the disk
/// when this returns. The file then has the access rights that its new folder
/// gives files made in it, whatever folder it was written in (on Windows a
/// moved file would keep those of the folder it came from). An error is the
/// system's text alone, for the caller to name the file.
Result<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// A path as UTF-8 text, for libraries that take file names as `char*` and
/// for every text shown to the user. A name that is not valid text (bytes
/// that are not UTF-8 on POSIX, an unpaired surrogate on Windows) is kept
/// byte for byte on POSIX and gets U+FFFD on Windows. Use this, never
/// `path::string()`, which is in the ANSI code page on Windows and loses
/// what that cannot show.
#ifdef _WIN32
std::string utf8_path(const std::filesystem::path& path);
#else
inline std::string utf8_path(const std::filesystem::path& path)
{
    return path.native();
}
#endif

/// The path named by UTF-8 text: the counterpart of `utf8_path`. Building a
/// path straight from a `std::string` reads it in the ANSI code page on
/// Windows, turning "É" into "Ã‰". Invalid UTF-8 is kept byte for byte on
/// POSIX and becomes U+FFFD on Windows.
#ifdef _WIN32
std::filesystem::path path_from_utf8(std::string_view utf8);
#else
inline std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(std::string(utf8));
}
#endif

/// The path as UTF-8 when the whole of it is text, else nothing: for names
/// that a program would rather replace than show with U+FFFD.
std::optional<std::string> utf8_text_of_path(const std::filesystem::path& path);

} // namespace lum::platform
