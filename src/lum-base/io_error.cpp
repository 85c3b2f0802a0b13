/*
 * Turns errno values and std::error_code into an `IoError`, pairing a coarse kind with the
 * system's message. `from_errno` wraps its number in the generic category and shares the path of
 * `from_error_code`.
 */
#include "lum-base/io_error.h"

#include <cerrno>

namespace lum {

namespace {

IoErrorKind kind_of(int error_number)
{
    switch (error_number) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case EPIPE: return IoErrorKind::BrokenPipe;
    default: return IoErrorKind::Other;
    }
}

std::string describe(const std::error_code& code, std::string_view context)
{
    std::string text = code.message();
    if (!context.empty())
        text = fmt::format("{}: {}", context, text);
    return text;
}

} // namespace

IoError IoError::from_errno(int error_number, std::string_view context)
{
    return from_error_code(std::error_code(error_number, std::generic_category()), context);
}

IoError IoError::from_error_code(std::error_code code, std::string_view context)
{
    IoErrorKind kind = IoErrorKind::Other;
    // A platform-specific code is first mapped to its portable condition. Only values of the
    // generic category are errno numbers that `kind_of` can compare; any other category keeps the
    // kind `Other`.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category())
        kind = kind_of(condition.value());
    return IoError{kind, describe(code, context)};
}

IoError IoError::unexpected_eof()
{
    return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"};
}

} // namespace lum
