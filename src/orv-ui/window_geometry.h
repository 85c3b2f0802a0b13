#pragma once
/// The main window's position, size and maximised state as the toolkit
/// keeps them in its store between runs: "x y width height maximised", in
/// screen pixels.

#include <optional>
#include <string>
#include <string_view>

namespace orv::ui {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool maximized = false;
};

/// The largest width or height a window may have (SDL refuses to make a
/// larger one), and the farthest a stored position may lie from the origin.
inline constexpr int kMaxWindowExtent = 16384;
inline constexpr int kMaxWindowPosition = 1 << 20;

/// The stored text read back; none for a text in any other form or with a
/// number outside its range (a size of 0 or above `kMaxWindowExtent`, a
/// position beyond `kMaxWindowPosition`), so that the window takes its
/// default geometry instead.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

/// The text stored for a geometry.
std::string window_geometry_text(const WindowGeometry& g);

} // namespace orv::ui
