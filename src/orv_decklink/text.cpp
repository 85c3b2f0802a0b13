/*
 * Converts UTF-16 to UTF-8, fills caller-owned char buffers within their stated size, and finds a
 * device by its position in the driver's list. The two buffer writers treat long input
 * differently: one empties the field, the other cuts the message.
 */
#include "orv_decklink/text.h"
#include "orv_decklink/device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace orv::decklink {

std::string utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // The bounds test comes before the read of the next unit, so a high surrogate at the end
        // falls through to U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void put_text(char* field, size_t size, std::u16string_view text)
{
    if (field == nullptr || size == 0) {
        return;
    }
    const std::string converted = utf8(text);
    // The NUL needs a byte too: size 4 holds three UTF-8 bytes, and a fourth clears the field.
    if (converted.size() + 1 > size) {
        field[0] = '\0';
        return;
    }
    std::memcpy(field, converted.data(), converted.size());
    field[converted.size()] = '\0';
}

void write_error(char* err, int32_t err_size, std::string_view message)
{
    if (err == nullptr || err_size <= 0) {
        return;
    }
    // The check above keeps this subtraction from wrapping.
    const size_t n = std::min(message.size(), size_t(err_size) - 1);
    std::memcpy(err, message.data(), n);
    err[n] = '\0';
}

std::shared_ptr<Device> find_device(int32_t index)
{
    if (index < 0) {
        return nullptr;
    }
    std::optional<std::vector<std::shared_ptr<Device>>> all = driver().devices();
    // Null covers both a missing list and an index past its end.
    if (!all || size_t(index) >= all->size()) {
        return nullptr;
    }
    return (*all)[size_t(index)];
}

} // namespace orv::decklink
