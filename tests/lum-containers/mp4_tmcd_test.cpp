/*
 * Checks how tmcd samples become timecodes for video frames, and how an edit list shifts a track.
 * read_track builds one movie twice, as a whole file that supplies the sample bytes and as a moov
 * payload that supplies the parsed track, and gives both to TimecodeTrack::read. The result pairs
 * video frames with counter values and adds a drop flag and a rate, from which timecode_at works
 * out a frame's timecode.
 */
#include "lum-containers/mp4/tmcd.h"

#include <gtest/gtest.h>

#include "lum-containers/mp4/edit_list.h"
#include "support/mp4_builder.h"

namespace {

using namespace lum;
using namespace lum::mp4;
namespace b = orv::test::mp4;

TEST(Mp4Tmcd, TimecodeRateTakesTheFirstMatch)
{
    struct Case {
        uint32_t timescale, duration;
        std::optional<FrameRate> rate;
    };
    // A zero duration gives no rate, and 26 is too far from 25 to match.
    const Case cases[] = {
        {30000, 1001, FrameRate::Fps29_97},
        {2997, 100, FrameRate::Fps29_97},
        {26, 1, std::nullopt},
        {25, 1, FrameRate::Fps25},
        {50, 1, FrameRate::Fps50},
        {1, 0, std::nullopt},
        // 24 and 30 lie within 0.05 of 23.976 and 29.97, which come first.
        {24, 1, FrameRate::Fps23_976},
        {30, 1, FrameRate::Fps29_97},
        {60, 1, FrameRate::Fps60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tmcd::timecode_rate(c.timescale, c.duration), c.rate) << c.timescale << "/" << c.duration;
}

TEST(Mp4Tmcd, TimecodeAtCountsDropFrames)
{
    tmcd::TimecodeTrack track{{{0, 0}}, true, FrameRate::Fps29_97};
    // Drop frame skips labels ;00 and ;01 in nine of every ten minutes, so 00:01:00;02 directly
    // follows frame 1799, and ten minutes take 18000 − 18 = 17982 frames. At 59.94 four labels are
    // skipped.
    EXPECT_EQ(to_string(track.timecode_at(1800)), "00:01:00;02");
    EXPECT_EQ(to_string(track.timecode_at(17982)), "00:10:00;00");
    EXPECT_EQ(to_string(track.timecode_at(1799)), "00:00:59;29");
    track.frame_rate = FrameRate::Fps59_94;
    EXPECT_EQ(to_string(track.timecode_at(3600)), "00:01:00;04");
    // A drop flag on 25 fps counts non-drop.
    tmcd::TimecodeTrack pal{{{10, 90000}, {100, 0}}, true, FrameRate::Fps25};
    // Counter 90000 is one hour at 25 fps. Frame 0 is 90000 − 10, frame 99 is 90000 + 89, and
    // frame 101 counts from the second entry, 0 + 1.
    EXPECT_EQ(to_string(pal.timecode_at(0)), "00:59:59:15"); // back from the first entry
    EXPECT_EQ(to_string(pal.timecode_at(99)), "01:00:03:14");
    EXPECT_EQ(to_string(pal.timecode_at(101)), "00:00:00:01");
    tmcd::TimecodeTrack early{{{50, 10}}, false, FrameRate::Fps25};
    // Counting back gives 10 − 50 = −40, which is held at 0.
    EXPECT_EQ(to_string(early.timecode_at(0)), "00:00:00:00"); // stops at zero
}

b::TrackDesc tmcd_track(std::vector<b::Bytes> samples)
{
    b::TrackDesc t;
    t.id = 2;
    t.handler = "tmcd";
    t.entry = "tmcd";
    t.timescale = 30000;
    t.delta = 1001;
    t.tmcd_flags = 1;
    t.samples = std::move(samples);
    return t;
}

std::optional<tmcd::TimecodeTrack> read_track(const b::MovieDesc& desc, size_t track = 0)
{
    const b::Bytes file = b::build_movie(desc);
    const b::Bytes moov = b::build_moov_payload(desc); // the tracks' views point into it
    const auto movie = boxes::parse_moov(moov).value();
    io::MemoryReader input(file);
    auto read = tmcd::TimecodeTrack::read(input, movie.tracks.at(track), movie.timescale, FrameRate::Fps29_97,
                                          file.size());
    EXPECT_TRUE(read) << read.error().display();
    // A read error has already failed the test above, so an empty return without a failure means
    // the track was read but gave no timecodes.
    return read ? *read : std::nullopt;
}

TEST(Mp4Tmcd, ReadsCountersOntoVideoFrames)
{
    b::MovieDesc desc;
    desc.timescale = 30000;
    // Counter 107892 is 01:00:00;00 at 29.97 drop frame; an empty edit of one
    // second moves the sample to video frame 30.
    auto t = tmcd_track({b::tmcd_sample(107892), {1, 2}});
    // One second is 30000 / 1001 = 29.97 frames, which counts as frame 30, not 29.
    t.edits = {{30000, -1, 1}, {1001, 0, 1}};
    desc.tracks = {t};
    const auto track = read_track(desc);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->entries.size(), 1u); // the 2-byte sample is skipped
    EXPECT_EQ(track->entries[0], (tmcd::TimecodeEntry{30, 107892}));
    EXPECT_TRUE(track->drop_frame);
    EXPECT_EQ(to_string(track->timecode_at(30)), "01:00:00;00");
    // Video frame 0 lies 30 frames before the entry, at counter 107862.
    EXPECT_EQ(to_string(track->start_timecode()), "00:59:59;00");
}

TEST(Mp4Tmcd, UnusableTracksGiveNothing)
{
    b::MovieDesc desc;
    auto odd = tmcd_track({b::tmcd_sample(1)});
    // The sample is usable here; it is the 26 fps of these two fields that matches no rate,
    // although the track's timescale and delta still give 29.97.
    odd.tmcd_timescale = 26;
    odd.tmcd_frame_duration = 1;
    desc.tracks = {odd};
    EXPECT_FALSE(read_track(desc));
    desc.tracks = {tmcd_track({{0, 1}})}; // no sample of 4 bytes
    EXPECT_FALSE(read_track(desc));
}

TEST(Mp4Tmcd, OnlyTheFirstTenThousandSamplesAreRead)
{
    b::MovieDesc desc;
    std::vector<b::Bytes> samples(10'001, b::tmcd_sample(0));
    desc.tracks = {tmcd_track(samples)};
    b::Bytes file = b::build_movie(desc);
    const b::Bytes moov = b::build_moov_payload(desc);
    const auto movie = boxes::parse_moov(moov).value();
    // Cut the file inside the last sample: reading it would fail.
    const uint64_t last = 20 + 8 + 4 * 10'000; // ftyp, mdat header, 10,000 samples
    // Two of the sample's four bytes remain. Losing whatever follows the samples does no harm,
    // because the movie was parsed from moov.
    file.resize(last + 2);
    io::MemoryReader input(file);
    const auto read = tmcd::TimecodeTrack::read(input, movie.tracks[0], 1000, FrameRate::Fps29_97, 1 << 20);
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->entries.size(), 10'000u);
}

TEST(Mp4EditList, OffsetCases)
{
    struct Case {
        const char* name;
        std::vector<boxes::EditEntry> edits;
        std::optional<int64_t> offset;
    };
    // Edits are duration in movie ticks (600 per second), media time and rate, with −1 marking an
    // empty edit; offsets are in track ticks. Two empties of 300 make one second, 30000, and less
    // the media time 2002 that is 27998. Empty edits may lead up to one normal edit at rate 1; the
    // other shapes here are refused.
    const Case cases[] = {
        {"none", {}, 0},
        {"empty 1 s then normal", {{600, -1, 1}, {6000, 0, 1}}, 30000},
        {"normal with media time", {{6000, 1001, 1}}, -1001},
        {"two empties", {{300, -1, 1}, {300, -1, 1}, {6000, 2002, 1}}, 27998},
        {"normal then empty", {{6000, 0, 1}, {600, -1, 1}}, std::nullopt},
        {"two normals", {{6000, 0, 1}, {600, 0, 1}}, std::nullopt},
        {"rate 2", {{6000, 0, 2}}, std::nullopt},
        {"media time below -1", {{6000, -2, 1}}, std::nullopt},
    };
    for (const Case& c : cases) {
        boxes::Track track;
        track.track_id = 5;
        track.timescale = 30000;
        track.edits = c.edits;
        const auto offset = edit_list_offset(track, 600);
        if (c.offset) {
            ASSERT_TRUE(offset) << c.name;
            EXPECT_EQ(*offset, *c.offset) << c.name;
        } else {
            ASSERT_FALSE(offset) << c.name;
            EXPECT_EQ(offset.error().display(),
                      "unsupported: edit list of track 5 (" + std::to_string(c.edits.size()) + " entries)")
                << c.name;
        }
    }
    boxes::Track no_movie_scale;
    no_movie_scale.edits = {{600, -1, 1}};
    // With a movie timescale of 0 the empty edit's duration cannot be converted, and the result is
    // an offset of 0, not an error.
    EXPECT_EQ(edit_list_offset(no_movie_scale, 0), 0);
}

} // namespace
