// The window geometry kept in the store: what the toolkit writes reads back,
// and a stored number outside its range gives no geometry (the window then
// opens at its default size) instead of a window that cannot be made. A
// stored size of 2147483647 once stopped every start with "Window is too
// large".

#include <gtest/gtest.h>

#include "orv-ui/window_geometry.h"

namespace orv::ui {
namespace {

TEST(WindowGeometry, WhatIsWrittenReadsBack)
{
    for (const WindowGeometry& g :
         {WindowGeometry{320, 140, 1280, 800, false}, WindowGeometry{-1920, -20, 720, 440, true},
          WindowGeometry{0, 0, kMaxWindowExtent, 1, false}}) {
        const std::string text = window_geometry_text(g);
        const auto back = parse_window_geometry(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(window_geometry_text(*back), text);
    }
    EXPECT_EQ(window_geometry_text({320, 140, 1280, 800, false}), "320 140 1280 800 0");
}

TEST(WindowGeometry, NumbersOutsideTheirRangeGiveNone)
{
    for (const char* text :
         {"0 0 2147483647 2147483647 0", "0 0 16385 800 0", "0 0 1280 0 0", "0 0 -1280 800 0",
          "2147483647 0 1280 800 0", "0 -1048577 1280 800 0", "0 0 99999999999999999999 800 0",
          "0 0 1280 800 2", "0 0 1280 800", "0 0 1280 800 0 7", "0 0 1280.5 800 0", "a b c d e", ""}) {
        EXPECT_FALSE(parse_window_geometry(text)) << text;
    }
}

} // namespace
} // namespace orv::ui
