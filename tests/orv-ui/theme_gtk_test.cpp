// The Linux desktop's light or dark preference, as GTK publishes it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "orv-ui/theme.h"

namespace orv::ui {
namespace {

TEST(Theme, DesktopPreferenceFromTheGtkTheme)
{
    ::setenv("GTK_THEME", "Adwaita:dark", 1);
    EXPECT_EQ(system_prefers_dark(), true);
    ::setenv("GTK_THEME", "Adwaita", 1);
    EXPECT_EQ(system_prefers_dark(), false);
    ::unsetenv("GTK_THEME");
    // Outside a desktop session nothing is asked.
    ::unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(system_prefers_dark(), std::nullopt);
}

} // namespace
} // namespace orv::ui
