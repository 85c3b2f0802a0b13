// What the transport row shows while playing at other than normal speed:
// the speed badge after the timecode, and the frame readout only where it
// fits before the control bar, at the default size and wider.

#include <cstdlib>

#include <fmt/format.h>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowTransportRow : public WindowTest {};

void keep_shot(const Screenshot& shot, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot.save_png(std::filesystem::path(keep) / name);
}

/// The frame readout's bluish grey (170, 170, 180), also blended onto the
/// black band at part coverage; the white of the icons (240, 240, 244) is
/// never that blue.
bool readout_like(Rgb p)
{
    return p.b >= p.r + 5 && std::abs(p.r - p.g) <= 3 && p.r >= 60 && p.r <= 180;
}

/// The control bar's white icons, where a stroke covers the pixel.
bool icon_like(Rgb p)
{
    return p.r >= 225 && p.g >= 225 && p.b >= 225;
}

/// The columns of `row` that hold pixels for which `test` holds, left to right.
std::vector<int> columns_of(const Screenshot& shot, const Box& row, bool (*test)(Rgb))
{
    std::vector<int> columns;
    for (int x = row.x; x < row.right(); ++x) {
        for (int y = row.y; y < row.bottom(); ++y) {
            if (test(shot.at(x, y))) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

TEST_F(WindowTransportRow, AtHalfSpeedTheReadoutKeepsClearOfTheControlBar)
{
    const struct {
        WindowSize size;
        bool readout; ///< Room for the readout beside the badge.
    } cases[] = {{{1280, 800}, false}, {{1600, 800}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.size.width, c.size.height));
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->resize(c.size.width, c.size.height));
        player->move_to(c.size.width / 3, c.size.height - 40);
        player->key("shift+l");
        const Box row{0, c.size.height - Layout::kSeekBarFromBottom + 12, c.size.width,
                      Layout::kSeekBarFromBottom - 12 - 14};
        const Box left_part{row.x, row.y, row.w * 2 / 5, row.h};
        // The badge's accent frame after the timecode, while the picture
        // moves on at half speed.
        const auto shot = player->wait_for("the speed badge", [&](const Screenshot& s) {
            return s.width() == c.size.width && count_pixels(s, left_part, accent_like) > 60;
        });
        ASSERT_TRUE(shot);
        keep_shot(*shot, fmt::format("half-speed-{}x{}.png", c.size.width, c.size.height));
        int badge_right = 0;
        for (int x = left_part.x; x < left_part.right(); ++x)
            for (int y = left_part.y; y < left_part.bottom(); ++y)
                if (accent_like(shot->at(x, y)))
                    badge_right = x;
        // The readout: the run of grey columns that starts just after the
        // badge (6 points on; its blanks are narrower than 30 pixels), none
        // of which an icon of the control bar shares. Grey further on is the
        // volume slider's rail.
        int left = -1, right = -1;
        for (int x : columns_of(*shot, row, readout_like)) {
            if (x <= badge_right + 2)
                continue;
            if (left < 0 && x > badge_right + 20)
                break;
            if (left < 0)
                left = right = x;
            else if (x - right <= 30)
                right = x;
            else
                break;
        }
        EXPECT_EQ(left >= 0, c.readout) << "readout at " << left << "-" << right;
        if (left < 0)
            continue;
        for (int x : columns_of(*shot, row, icon_like)) {
            if (x >= left && x <= right + 2) {
                player->fail_with(fmt::format("an icon at x {} over the readout at {}-{}", x, left, right),
                                  *shot);
                break;
            }
        }
    }
}

} // namespace
} // namespace orv::test::window
