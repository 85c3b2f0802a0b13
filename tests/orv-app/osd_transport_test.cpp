// The seek bar's mapping between the pointer and frames, and the transport
// row's width budget and texts.

#include <algorithm>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "orv-app/ui/osd/seek_bar.h"

namespace orv::app::osd {
namespace {

TEST(SeekBarPosition, FollowsScrubPlayAndPauseWithinTheExtent)
{
    TransportFacts paused{std::nullopt, false, 40, 42, 100};
    EXPECT_EQ(bar_position(paused), (BarPosition{42, 100})); // paused: the target

    TransportFacts playing{std::nullopt, true, 40, 42, 100};
    EXPECT_EQ(bar_position(playing), (BarPosition{40, 100})); // playing: the picture on screen
    playing.shown.reset();
    EXPECT_EQ(bar_position(playing), (BarPosition{42, 100}));

    TransportFacts scrubbing{70, true, 40, 42, 100};
    EXPECT_EQ(bar_position(scrubbing), (BarPosition{70, 100}));
    scrubbing.scrub_frame = 500; // never past the end
    EXPECT_EQ(bar_position(scrubbing), (BarPosition{100, 100}));
}

TEST(SeekBarPosition, UnknownOrZeroLengthsGiveAFullBarAndNoDivisionByZero)
{
    // Unknown length: the extent is where the transport is, the bar is full.
    const BarPosition unknown = bar_position({std::nullopt, true, 250, 260, std::nullopt});
    EXPECT_EQ(unknown, (BarPosition{250, 250}));
    EXPECT_FLOAT_EQ(played_fraction(unknown), 1.0f);

    // A one-frame file (last frame 0), and an unknown length at frame 0.
    for (const TransportFacts& facts : {TransportFacts{std::nullopt, false, 0, 0, 0},
                                        TransportFacts{std::nullopt, false, std::nullopt, 0, std::nullopt}}) {
        const BarPosition p = bar_position(facts);
        EXPECT_EQ(p, (BarPosition{0, 1}));
        EXPECT_FLOAT_EQ(played_fraction(p), 0.0f);
        EXPECT_EQ(frame_at(1000, 0, 100, p.extent), 1u);
    }
}

TEST(SeekBarPosition, PointerToFrame)
{
    struct Case {
        float x;
        float left;
        float right;
        uint64_t extent;
        uint64_t frame;
    };
    const Case cases[] = {
        {50, 0, 100, 100, 50},   // the middle
        {100, 0, 100, 100, 100}, // the right end
        {250, 0, 100, 100, 100}, // beyond it
        {-30, 0, 100, 100, 0},   // before the left end
        {10.5f, 10, 11, 3, 2},   // 1.5 rounds half away from zero
        {10.49f, 10, 11, 3, 1},
        {60, 50, 50, 100, 0}, // a bar of no width
        {60, 70, 50, 100, 0}, // crossed edges
        {std::numeric_limits<float>::quiet_NaN(), 0, 100, 100, 0},
        {100, 0, 100, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_at(c.x, c.left, c.right, c.extent), c.frame)
            << c.x << " on " << c.left << ".." << c.right;
}

TEST(SeekBarHoverLabel, CentredOnThePointerAndKeptOnTheBar)
{
    EXPECT_FLOAT_EQ(hover_label_left(200, 80, 100, 500), 160); // centred
    EXPECT_FLOAT_EQ(hover_label_left(110, 80, 100, 500), 100); // held at the left end
    EXPECT_FLOAT_EQ(hover_label_left(490, 80, 100, 500), 420); // held at the right end
    // A bar narrower than the label: the bounds cross, the label starts at
    // the bar's left edge wherever the pointer is.
    for (float x : {100.0f, 120.0f, 140.0f})
        EXPECT_FLOAT_EQ(hover_label_left(x, 80, 100, 140), 100) << x;
    EXPECT_FLOAT_EQ(hover_label_left(100, 80, 100, 100), 100);
}

/// The grants in budget order, as names, for a row of `width` points.
std::vector<std::string> granted(float width, BudgetInput input)
{
    input.available_width = width;
    const WidthBudget b = plan_width_budget(input);
    std::vector<std::string> names;
    const std::pair<bool, const char*> order[] = {
        {b.bar.fullscreen, "fullscreen"},
        {b.bar.captions, "captions"},
        {b.bar.quality, "quality"},
        {b.bar.sdi, "sdi"},
        {b.bar.mute, "mute"},
        {b.step_buttons, "steps"},
        {b.field_badge, "field"},
        {b.bar.picture, "picture"},
        {b.bar.inspector, "inspector"},
        {b.bar.timeline, "timeline"},
        {b.bar.volume, "volume"},
        {b.readout, "readout"},
    };
    for (const auto& [on, name] : order) {
        if (on)
            names.push_back(name);
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(WidthBudget, GrantsInPriorityOrderAsTheRowWidens)
{
    // Everything present: quality button 60, field badge 70, readout 150.
    const BudgetInput all{0, 150, 70, 60, true, true};
    // Costs: 41 41 64 41 41 86 82 41 41 41 132, readout 160, after 239 fixed.
    EXPECT_EQ(granted(0, all), Names{});
    EXPECT_EQ(granted(239, all), Names{});
    EXPECT_EQ(granted(239 + 40, all), Names{});
    EXPECT_EQ(granted(239 + 41, all), Names{"fullscreen"}); // exactly its width
    EXPECT_EQ(granted(239 + 82, all), (Names{"fullscreen", "captions"}));
    EXPECT_EQ(granted(239 + 146, all), (Names{"fullscreen", "captions", "quality"}));
    EXPECT_EQ(granted(239 + 314, all), (Names{"fullscreen", "captions", "quality", "sdi", "mute", "steps"}));
    EXPECT_EQ(granted(239 + 396, all),
              (Names{"fullscreen", "captions", "quality", "sdi", "mute", "steps", "field"}));
    const float everything = 239 + 41 + 41 + 64 + 41 + 41 + 86 + 82 + 41 + 41 + 41 + 132;
    EXPECT_EQ(granted(everything, all).size(), 11u); // all but the readout
    EXPECT_EQ(granted(everything + 159, all).size(), 11u);
    EXPECT_EQ(granted(everything + 160, all).size(), 12u);
    EXPECT_EQ(granted(5000, all).size(), 12u);
}

TEST(WidthBudget, NarrowingRemovesFromTheEndAndARefusalStopsTheRest)
{
    const BudgetInput all{0, 150, 70, 60, true, true};
    Names previous = granted(1500, all);
    ASSERT_EQ(previous.size(), 12u);
    // From wide to narrow, one point at a time: what shows is always a prefix
    // of what showed at the wider width.
    for (float width = 1499; width >= 0; width -= 1) {
        const Names now = granted(width, all);
        ASSERT_LE(now.size(), previous.size()) << width;
        ASSERT_TRUE(std::equal(now.begin(), now.end(), previous.begin())) << width;
        previous = now;
    }
    EXPECT_TRUE(previous.empty());
    // The readout would fit after the refused volume slider, but once one
    // element is refused nothing later shows.
    const BudgetInput small_readout{0, 1, 0, 0, false, true};
    const float up_to_timeline = 239 + 41 + 41 + 41 + 86 + 41 + 41 + 41;
    EXPECT_EQ(granted(up_to_timeline + 131, small_readout),
              (Names{"fullscreen", "captions", "mute", "steps", "picture", "inspector", "timeline"}));
}

TEST(WidthBudget, AbsentContentCostsNothing)
{
    // No audio: no mute, timeline or volume, and their width is not counted;
    // no HLS list, no SDI device, no field view.
    const BudgetInput bare{0, 100, 0, 0, false, false};
    const float needed = 239 + 41 + 41 + 86 + 41 + 41;
    EXPECT_EQ(granted(needed, bare), (Names{"fullscreen", "captions", "steps", "picture", "inspector"}));
    EXPECT_EQ(granted(needed + 110, bare),
              (Names{"fullscreen", "captions", "steps", "picture", "inspector", "readout"}));
    // Volume needs the mute button granted.
    const BudgetInput audio{0, 100, 0, 0, false, true};
    EXPECT_FALSE(plan_width_budget({239 + 41 + 41 + 40, 100, 0, 0, false, true}).bar.volume);
    EXPECT_TRUE(plan_width_budget({3000, 100, 0, 0, false, true}).bar.volume);
    EXPECT_EQ(granted(3000, audio).size(), 9u);
}

TEST(TransportTexts, ReadoutAndFieldBadge)
{
    EXPECT_EQ(readout_text(42, std::nullopt), "frame 42");
    EXPECT_EQ(readout_text(42, "01:00:40:00"), "frame 42  /  01:00:40:00");

    EXPECT_EQ(field_text(FieldView::Frame, false, "top field first"), std::nullopt);
    EXPECT_EQ(field_text(FieldView::Fields, false, "top field first"), "FIELD 1 \u00b7 top");
    EXPECT_EQ(field_text(FieldView::Fields, true, "top field first"), "FIELD 2 \u00b7 bottom");
    EXPECT_EQ(field_text(FieldView::Fields, false, "progressive"), "FIELD 1 \u00b7 top");
    EXPECT_EQ(field_text(FieldView::Fields, false, "bottom field first"), "FIELD 1 \u00b7 bottom");
    EXPECT_EQ(field_text(FieldView::Fields, true, "bottom field first"), "FIELD 2 \u00b7 top");
    EXPECT_EQ(field_text(FieldView::Top, true, "bottom field first"), "top FIELD");
    EXPECT_EQ(field_text(FieldView::Bottom, false, "top field first"), "bottom FIELD");
}

} // namespace
} // namespace orv::app::osd
