// Channel listing and monitoring choices over files made by ffmpeg.

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-media/audio/channels.h"
#include "orv-media/audio_fixtures.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using namespace orv::media;
using namespace orv::media::audio;
using orv::test::audio::make_media;
using orv::test::audio::tone;

/// A Matroska file with one PCM stream per entry of `channel_counts`.
std::filesystem::path audio_streams(const std::string& name, const std::vector<int>& channel_counts,
                                    bool with_video = false)
{
    std::vector<std::string> args;
    // The picture has to be the first input when there is one, because ffmpeg numbers inputs in
    // command-line order and the audio maps below count on from it.
    if (with_video)
        args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.4"});
    for (size_t i = 0; i < channel_counts.size(); ++i) {
        // Each stream is made from its own input with its own tone value (300, 400, 500 and so
        // on), so entry i of `channel_counts` becomes the i-th audio input.
        const auto input = tone(300 + 100 * int(i), 0.4);
        args.insert(args.end(), input.begin(), input.end());
    }
    const int first_audio = with_video ? 1 : 0;
    if (with_video)
        args.insert(args.end(), {"-map", "0:v", "-c:v", "mpeg2video"});
    // The two numbers count different things: `-map` takes the input number, which the picture
    // shifts by one, while `-ac:a:` counts output audio streams only and starts at 0 either way.
    // With a picture, {2, 1} gives "-map 1:a -ac:a:0 2 -map 2:a -ac:a:1 1".
    for (size_t i = 0; i < channel_counts.size(); ++i)
        args.insert(args.end(), {"-map", std::to_string(first_audio + int(i)) + ":a",
                                 "-ac:a:" + std::to_string(i), std::to_string(channel_counts[i])});
    args.insert(args.end(), {"-c:a", "pcm_s16le"});
    return make_media(name, args);
}

// Reduces choices to their labels, so that one comparison checks their number, wording and order
// together.
std::vector<std::string> labels(const std::vector<AudioChoice>& choices)
{
    std::vector<std::string> out;
    for (const AudioChoice& choice : choices)
        out.push_back(choice.label);
    return out;
}

// `name` becomes both the Matroska file name and the suffix of the test's name, so it must be
// unique among the cases and hold only letters, digits and underscores, as GoogleTest requires.
struct ListCase {
    const char* name;
    std::vector<int> channel_counts;
    std::vector<std::string> choices;
};

// Instantiation puts "Layouts/" before this suite's name, which keeps it apart from the plain
// `TEST(ChoiceList, ...)` suite below; GoogleTest does not let one suite mix fixture classes.
class ChoiceList : public testing::TestWithParam<ListCase> {};

TEST_P(ChoiceList, OffersTheChoicesInOrder)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const ListCase& c = GetParam();
    const auto path = audio_streams(std::string(c.name) + ".mkv", c.channel_counts);
    const auto choices = list_tracks(path);
    ASSERT_TRUE(choices) << to_string(choices.error());
    EXPECT_EQ(labels(*choices), c.choices);
}

// Mono tracks are expected in adjacent pairs, and one left without a partner is not offered: track
// 3 of three, track 7 of seven, or the mono track after a stereo one. A mono choice appears only
// where the file has nothing else. Seven mono tracks give a single 5.1 group, since a second one
// starting at track 3 would need a track 8.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChoiceList,
    testing::Values(
        ListCase{"stereo", {2}, {"Stereo – Track 1 ch 1+2"}},
        ListCase{"eight_channels", {8}, {"Stereo – Track 1 ch 1+2", "5.1 – Track 1 ch 1–6"}},
        ListCase{"three_mono", {1, 1, 1}, {"Stereo – tracks 1+2"}},
        ListCase{"one_mono", {1}, {"Mono – Track 1"}},
        ListCase{"stereo_then_mono", {2, 1}, {"Stereo – Track 1 ch 1+2"}},
        ListCase{"stereo_then_two_mono", {2, 1, 1}, {"Stereo – Track 1 ch 1+2", "Stereo – tracks 2+3"}},
        ListCase{"seven_mono",
                 {1, 1, 1, 1, 1, 1, 1},
                 {"Stereo – tracks 1+2", "Stereo – tracks 3+4", "Stereo – tracks 5+6", "5.1 – tracks 1–6"}}),
    [](const testing::TestParamInfo<ListCase>& param) { return std::string(param.param.name); });

// Builds a 5.1 choice from (label, stream index) pairs of mono tracks. The channel within each
// stream is therefore 0 and the role comes from the position alone, so `channels` may hold at most
// six entries.
std::vector<ChoiceChannel> expected_surround(const std::vector<std::pair<std::string, int64_t>>& channels)
{
    const ChannelRole roles[] = {ChannelRole::Left, ChannelRole::Right,        ChannelRole::Centre,
                                 ChannelRole::Lfe,  ChannelRole::LeftSurround, ChannelRole::RightSurround};
    std::vector<ChoiceChannel> out;
    for (size_t i = 0; i < channels.size(); ++i)
        out.push_back({channels[i].first, channels[i].second, 0, roles[i]});
    return out;
}

// The layout of a broadcast master: picture and eight mono PCM tracks in MXF.
TEST(ChoiceList, EightMonoTracksInMxf)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // The picture is input 0, which makes the tones inputs 1 to 8, the numbers used by the audio
    // maps below.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.4"};
    for (int i = 0; i < 8; ++i) {
        const auto input = tone(200 + 100 * i, 0.4);
        args.insert(args.end(), input.begin(), input.end());
    }
    // Output streams are numbered in the order of the `-map` options, so mapping the picture first
    // is what gives it stream index 0.
    args.insert(args.end(), {"-map", "0:v"});
    for (int i = 1; i <= 8; ++i)
        args.insert(args.end(), {"-map", std::to_string(i) + ":a"});
    args.insert(args.end(), {"-c:v", "mpeg2video", "-c:a", "pcm_s24le", "-ac", "1"});
    const auto path = make_media("eight.mxf", args);

    const auto choices = list_tracks(path);
    ASSERT_TRUE(choices) << to_string(choices.error());
    // Stops the test on a mismatch, because the checks below index entries 1, 4 and 5 directly.
    ASSERT_EQ(labels(*choices),
              (std::vector<std::string>{"Stereo – tracks 1+2", "Stereo – tracks 3+4", "Stereo – tracks 5+6",
                                        "Stereo – tracks 7+8", "5.1 – tracks 1–6", "5.1 – tracks 3–8"}));
    // Stream 0 is the picture, so track n is stream n.
    EXPECT_EQ((*choices)[1].channels, (std::vector<ChoiceChannel>{{"Track 3", 3, 0, ChannelRole::Left},
                                                                  {"Track 4", 4, 0, ChannelRole::Right}}));
    EXPECT_EQ((*choices)[4].channels, expected_surround({{"Track 1", 1},
                                                         {"Track 2", 2},
                                                         {"Track 3", 3},
                                                         {"Track 4", 4},
                                                         {"Track 5", 5},
                                                         {"Track 6", 6}}));
    // The second group starts one stereo pair later, and its roles start afresh: Track 3 is the
    // right surround's neighbour no longer but Left, and Track 8 is RightSurround.
    EXPECT_EQ((*choices)[5].channels, expected_surround({{"Track 3", 3},
                                                         {"Track 4", 4},
                                                         {"Track 5", 5},
                                                         {"Track 6", 6},
                                                         {"Track 7", 7},
                                                         {"Track 8", 8}}));
}

TEST(ChoiceList, SurroundOfAnEightChannelStreamTakesItsFirstSix)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto choices = list_tracks(audio_streams("eight.mkv", {8}));
    ASSERT_TRUE(choices) << to_string(choices.error());
    ASSERT_EQ(choices->size(), 2u);
    const auto& surround = (*choices)[1].channels;
    ASSERT_EQ(surround.size(), 6u);
    // Labels count channels from 1 while `channel` counts from 0: for c = 3 the label is "Track 1
    // ch 4" and the channel is 3. The role check also ties the numeric values of the roles to 0–5,
    // so reordering that enumeration fails here.
    for (uint64_t c = 0; c < 6; ++c) {
        EXPECT_EQ(surround[c].label, "Track 1 ch " + std::to_string(c + 1));
        EXPECT_EQ(surround[c].channel, c);
        EXPECT_EQ(uint8_t(surround[c].role), c);
    }
}

// Track numbers count audio streams, whereas stream indexes count the picture too. "ch N" is part
// of the label only for the track that has several channels.
TEST(AllTracks, ListsEveryChannelAsMono)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = audio_streams("stereo_mono.mkv", {2, 1}, /*with_video=*/true);
    const auto all = open_track(path);
    ASSERT_TRUE(all) << to_string(all.error());
    // The result has two layers: the outer one tells failure from success, the inner one whether
    // there is anything to play. Both must hold before `**all` is read.
    ASSERT_TRUE(all->has_value());
    EXPECT_EQ(**all, (AudioChoice{"All tracks",
                                  {{"Track 1 ch 1", 1, 0, ChannelRole::Mono},
                                   {"Track 1 ch 2", 1, 1, ChannelRole::Mono},
                                   {"Track 2", 2, 0, ChannelRole::Mono}}}));
}

// A file without audio is no error: `open_track` succeeds with an empty optional and `list_tracks`
// with an empty list.
TEST(AllTracks, NothingWithoutAudio)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = audio_streams("video_only.mkv", {}, /*with_video=*/true);
    const auto all = open_track(path);
    ASSERT_TRUE(all) << to_string(all.error());
    EXPECT_FALSE(all->has_value());
    const auto choices = list_tracks(path);
    ASSERT_TRUE(choices);
    EXPECT_TRUE(choices->empty());
}

// A stream without a decoder uses no track number: the Matroska codec id of
// the first stream is renamed to one that FFmpeg does not know.
TEST(ChoiceList, StreamWithoutDecoderIsLeftOut)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = audio_streams("unknown_codec.mkv", {1, 2});
    auto bytes = lum::platform::read_text_file(path);
    ASSERT_TRUE(bytes);
    // The search finds the first occurrence, which belongs to the mono stream 0; the stereo
    // stream's codec id stays as it was.
    const size_t at = bytes->find("A_PCM/INT/LIT");
    ASSERT_NE(at, std::string::npos);
    // The new id has the same 13 characters as the old one, so the element sizes and offsets
    // stored in the Matroska file still hold.
    bytes->replace(at, 13, "A_XYZ/INT/LIT");
    ASSERT_TRUE(lum::platform::write_file_atomic(path, std::string_view(*bytes)));

    const auto all = open_track(path);
    ASSERT_TRUE(all) << to_string(all.error());
    ASSERT_TRUE(all->has_value());
    // The stereo stream keeps its stream index 1 but is named Track 1, as the mono stream before
    // it was not counted.
    EXPECT_EQ((*all)->channels, (std::vector<ChoiceChannel>{{"Track 1 ch 1", 1, 0, ChannelRole::Mono},
                                                            {"Track 1 ch 2", 1, 1, ChannelRole::Mono}}));
}

// No media is made here, so the test runs without the ffmpeg program. Both functions must report
// the missing file as an error, distinct from the empty results for a file without audio.
TEST(ChoiceList, UnreadableFileIsAnFfmpegError)
{
    const auto missing = orv::test::temp_dir() / "no such file.mxf";
    const auto choices = list_tracks(missing);
    ASSERT_FALSE(choices);
    EXPECT_EQ(choices.error(), MediaError::ffmpeg(AVERROR(ENOENT)));
    const auto all = open_track(missing);
    ASSERT_FALSE(all);
    EXPECT_EQ(to_string(all.error()), "FFmpeg: No such file or directory");
}

TEST(ChannelRole, ShortNames)
{
    const std::pair<ChannelRole, std::string_view> names[] = {
        {ChannelRole::Left, "L"},  {ChannelRole::Right, "R"},         {ChannelRole::Centre, "C"},
        {ChannelRole::Lfe, "LFE"}, {ChannelRole::LeftSurround, "Ls"}, {ChannelRole::RightSurround, "Rs"},
        {ChannelRole::Mono, "M"},
    };
    for (const auto& [role, name] : names)
        EXPECT_EQ(short_name(role), name);
}

} // namespace
