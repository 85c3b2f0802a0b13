// The mix matrix and the audible rule: which channels are heard, and where.

#include <gtest/gtest.h>

#include "orv-audio/lib/state.h"
#include "player_support.h"

namespace orv::audio {
namespace {

// The square root of 1/2: the gain of a centre channel in each ear and of a surround channel on
// its own side when other channels are heard too.
constexpr float h = 0.70710677f;
using R = ChannelRole;

// One row of the table: the roles of the channels, the indexes of those muted and soloed, and the
// result wanted for each channel.
struct MixCase {
    const char* name;
    std::vector<ChannelRole> roles;
    std::vector<size_t> muted;
    std::vector<size_t> soloed;
    std::vector<Gains> expected; ///< One per channel; the rest must be (0, 0).
    std::vector<bool> heard;     ///< The audible rule, one per channel.
};

class MixTable : public testing::TestWithParam<MixCase> {};

TEST_P(MixTable, GainsFollowRolesMuteAndSolo)
{
    const MixCase& c = GetParam();
    AudioState state;
    state.channel_count = c.roles.size();
    // Slots past the listed roles must not count as monitored.
    state.channel_role.fill(R::NotMonitored);
    std::ranges::copy(c.roles, state.channel_role.begin());
    for (size_t i : c.muted)
        state.channel_mute[i] = true;
    for (size_t i : c.soloed)
        state.channel_solo[i] = true;
    state.mix.fill({9.0f, 9.0f}); // stale values must all be replaced
    update_mix(state);
    // The loop covers all kMaxChannels slots, so those past channel_count must come out as zero
    // gains and inaudible too.
    for (size_t i = 0; i < kMaxChannels; ++i) {
        const Gains want = i < c.expected.size() ? c.expected[i] : Gains{};
        EXPECT_EQ(state.mix[i], want) << "channel " << i;
        EXPECT_EQ(audible(state, i), i < c.heard.size() && c.heard[i]) << "channel " << i;
    }
}

// Mute beats solo, and any solo, even a muted one, replaces the monitored set. A channel heard
// alone gets full gain: LeftSurround is h on the left within 5.1 but 1 by itself. The audible rule
// and the gains can differ, as Lfe counts as heard in 5.1 while its gains are 0.
const MixCase kMixCases[] = {
    {"Stereo", {R::Left, R::Right}, {}, {}, {{1, 0}, {0, 1}}, {1, 1}},
    {"FiveOneFoldsDownWithoutLfe",
     {R::Left, R::Right, R::Centre, R::Lfe, R::LeftSurround, R::RightSurround},
     {},
     {},
     {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}},
     {1, 1, 1, 1, 1, 1}},
    {"OneMonitoredChannelIsHeardAlone",
     {R::NotMonitored, R::LeftSurround, R::NotMonitored},
     {},
     {},
     {{0, 0}, {1, 0}, {0, 0}},
     {0, 1, 0}},
    {"SoloedCentreIsInBothEars",
     {R::Left, R::Right, R::Centre},
     {},
     {2},
     {{0, 0}, {0, 0}, {1, 1}},
     {0, 0, 1}},
    {"SoloedLfeAloneIsFull", {R::Left, R::Lfe}, {}, {1}, {{0, 0}, {1, 1}}, {0, 1}},
    {"SoloedLeftAndLfe", {R::Left, R::Right, R::Lfe}, {}, {0, 2}, {{1, 0}, {0, 0}, {h, h}}, {1, 0, 1}},
    {"SoloOverridesNotMonitored", {R::NotMonitored, R::NotMonitored}, {}, {0, 1}, {{h, h}, {h, h}}, {1, 1}},
    {"MutedSoloIsSilent", {R::Left, R::Right}, {0}, {0}, {{0, 0}, {0, 0}}, {0, 0}},
    {"AllMutedIsSilent", {R::Left, R::Right}, {0, 1}, {}, {{0, 0}, {0, 0}}, {0, 0}},
    {"EightAllTracksChannels",
     std::vector<ChannelRole>(8, R::Mono),
     {},
     {},
     std::vector<Gains>(8, Gains{1, 1}),
     std::vector<bool>(8, true)},
    {"MutingOneOfTwoLeavesItAlone", {R::Right, R::Right}, {0}, {}, {{0, 0}, {0, 1}}, {0, 1}},
};

// Each row's name becomes part of its test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Mix, MixTable, testing::ValuesIn(kMixCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MixRoles, ComeFromTheFirstEqualEntryOfTheMonitoredChoice)
{
    const AudioChoice channels = test::mono_channels(4);
    // Same stream and channel as Track 3 but another label: not the same channel.
    AudioChoice monitored{"pair",
                          {{"Track 2", 1, 0, R::Left},
                           {"Track 2", 1, 0, R::Right},
                           {"Track x", 2, 0, R::Right},
                           {"Track 9", 8, 0, R::Centre}}};
    // Track 2 is listed twice and its first entry, Left, wins. Track 9 is not among the four
    // channels and has no effect.
    AudioState state = make_state(channels, monitored);
    EXPECT_EQ(state.channel_count, 4u);
    EXPECT_EQ(state.channel_role[0], R::NotMonitored);
    EXPECT_EQ(state.channel_role[1], R::Left);
    EXPECT_EQ(state.channel_role[2], R::NotMonitored);
    EXPECT_EQ(state.channel_role[3], R::NotMonitored);
    EXPECT_EQ(state.mix[1], (Gains{1, 0})); // the one monitored channel, on its side

    // Assigning an empty choice also clears the role that Track 2 had before.
    assign_roles(state, channels, AudioChoice{});
    EXPECT_TRUE(std::ranges::all_of(state.channel_role, [](R r) { return r == R::NotMonitored; }));
}

// The count never falls to 0, but the one channel it stands for is not monitored and so is not
// heard.
TEST(MixRoles, AnEmptyChannelListStillCountsOneChannel)
{
    const AudioState state = make_state(AudioChoice{}, AudioChoice{});
    EXPECT_EQ(state.channel_count, 1u);
    EXPECT_FALSE(audible(state, 0));
}

} // namespace
} // namespace orv::audio
