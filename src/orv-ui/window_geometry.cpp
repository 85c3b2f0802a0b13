/*
 * Writes a window geometry as five numbers separated by single spaces and reads it back. The
 * reader takes each number off the front of a shrinking view and checks it against its own range;
 * the first failure rejects the whole text. The writer checks no ranges, so a geometry outside
 * them is written but not read back.
 */
#include "orv-ui/window_geometry.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace orv::ui {
namespace {

/// The next number of the text, after one space unless it is the first;
/// none when it is missing, malformed or outside `lowest` … `highest`.
std::optional<int> take_number(std::string_view& text, bool first, int64_t lowest, int64_t highest)
{
    if (!first) {
        if (text.empty() || text.front() != ' ')
            return std::nullopt;
        text.remove_prefix(1);
    }
    int64_t value = 0;
    // Skips no white space and takes no plus sign, so "10  20" with two spaces fails at the second
    // number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value < lowest || value > highest)
        return std::nullopt;
    text.remove_prefix(size_t(end - text.data()));
    return int(value);
}

} // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view text)
{
    const std::array<std::pair<int64_t, int64_t>, 5> ranges = {{{-kMaxWindowPosition, kMaxWindowPosition},
                                                                {-kMaxWindowPosition, kMaxWindowPosition},
                                                                {1, kMaxWindowExtent},
                                                                {1, kMaxWindowExtent},
                                                                {0, 1}}};
    std::array<int, 5> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = take_number(text, i == 0, ranges[i].first, ranges[i].second);
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    // Left-over text rejects everything, even one trailing space: "0 0 800 600 1 " gives none.
    if (!text.empty())
        return std::nullopt;
    return WindowGeometry{values[0], values[1], values[2], values[3], values[4] != 0};
}

std::string window_geometry_text(const WindowGeometry& g)
{
    return fmt::format("{} {} {} {} {}", g.x, g.y, g.w, g.h, g.maximized ? 1 : 0);
}

} // namespace orv::ui
