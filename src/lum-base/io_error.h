#pragma once
/// The value in which every file, seek and read failure is reported: a kind
/// that callers tell apart and the text that the user is shown unchanged.

#include <string>
#include <system_error>

#include "lum-base/format.h"

namespace lum {

enum class IoErrorKind : uint8_t {
    NotFound,
    PermissionDenied,
    InvalidInput,
    InvalidData,
    UnexpectedEof, ///< A short read, or input that ends inside a structure.
    Interrupted,   ///< The operation is simply repeated.
    BrokenPipe,    ///< Counts as the end of the input when reading a file.
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    static IoError from_errno(int error_number, std::string_view context = {});
    static IoError from_error_code(std::error_code code, std::string_view context = {});
    /// The short read: "failed to fill whole buffer".
    static IoError unexpected_eof();
};

inline const std::string& to_string(const IoError& error)
{
    return error.text;
}

} // namespace lum

LUM_FORMAT_AS_STRING(lum::IoError);
