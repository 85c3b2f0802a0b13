#pragma once
/// Lets fmt print any type that has a `to_string(const T&)` in its namespace:
/// declare `LUM_FORMAT_AS_STRING(lum::Timecode);` at global scope after the
/// type. The type's text is then its display text everywhere ("{}").

#include <fmt/format.h>
#include <string_view>

#include "lum-base/error.h"

#define LUM_FORMAT_AS_STRING(Type)                                                                           \
    template <>                                                                                              \
    struct fmt::formatter<Type> : fmt::formatter<std::string_view> {                                         \
        template <typename Context>                                                                          \
        auto format(const Type& value, Context& ctx) const                                                   \
        {                                                                                                    \
            return fmt::formatter<std::string_view>::format(to_string(value), ctx);                          \
        }                                                                                                    \
    }

LUM_FORMAT_AS_STRING(lum::Error);
