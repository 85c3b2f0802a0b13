// Text and timing helpers shared by the output and input sides.
#pragma once

#include "orv-output/library_support.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::decklink {

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf8(std::u16string_view text);
// Writes `text` as UTF-8 into a fixed field, or leaves it empty when the UTF-8
// form does not fit with its NUL.
void put_text(char* field, size_t size, std::u16string_view text);
// Writes the message into the caller's error buffer (truncated).
void write_error(char* err, int32_t err_size, std::string_view message);
// Leading decimal digits of an environment variable; anything else counts as
// 0; none when unset.
using orv::output::env_count;

} // namespace orv::decklink
