#pragma once
/// Failures as values: every fallible operation returns a `Result`, and `TRY`
/// passes a failure up to the caller unchanged.
///
///     Result<Edit> read_edit(ByteCursor& in)
///     {
///         Edit edit;
///         edit.duration = TRY(in.u32());
///         return edit;
///     }

#include <expected>
#include <utility>

#include "lum-base/error.h"

namespace lum {

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

/// The failure branch of a `Result`: `return fail(CdpError::BadChecksum);`.
template <typename E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error)
{
    return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

} // namespace lum

/// Evaluates a `Result`; on failure returns its error from the enclosing
/// function (converted to that function's error type), otherwise yields the
/// value. Works for `Result<void>` too.
#define TRY(...)                                                                                             \
    __extension__({                                                                                          \
        auto&& lum_try_result_ = (__VA_ARGS__);                                                              \
        if (!lum_try_result_) [[unlikely]]                                                                   \
            return ::std::unexpected(::std::move(lum_try_result_).error());                                  \
        ::std::move(lum_try_result_).value();                                                                \
    })
