// Switching an HLS session to another variant: the same moment of the
// programme in a variant that starts later, what the new session keeps, and
// the refusals.

#include <cmath>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-captions/hls/scan.h"
#include "orv-captions/hls/variants.h"
#include "session_support.h"
#include "support/oracle.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

/// The counter of an MPEG-2 picture: red is 8 × (n mod 32), green
/// 8 × (n / 32), rounded back to the nearest step.
uint64_t coarse_number(const media::DecodedFrame& picture)
{
    const auto step = [](uint8_t value) { return uint64_t(std::lround(value / 8.0)); };
    return step(picture.rgba[0]) + 32 * step(picture.rgba[1]);
}

/// One HLS variant of 200 counter pictures coded as MPEG-2 intra pictures in
/// 2-second segments; `skip` pictures left out at the start, their time kept,
/// so that the variant starts that much later with the same pictures.
bool make_variant(const fs::path& dir, const std::string& name, int skip)
{
    std::string filter = "color=c=black:s=32x24:r=25,format=rgb24,"
                         "geq=r='8*mod(N,32)':g='8*trunc(N/32)':b='77'";
    return test::run_ffmpeg({"-f",
                             "lavfi",
                             "-i",
                             filter,
                             "-frames:v",
                             "200",
                             "-vf",
                             "trim=start_frame=" + std::to_string(skip),
                             "-c:v",
                             "mpeg2video",
                             "-q:v",
                             "1",
                             "-g",
                             "1",
                             "-f",
                             "hls",
                             "-hls_time",
                             "2",
                             "-hls_playlist_type",
                             "vod",
                             "-hls_segment_filename",
                             (dir / (name + "_%03d.ts")).string(),
                             (dir / (name + ".m3u8")).string()});
}

/// The start time of a media file's video, as ffprobe reads it.
double probe_start(const fs::path& media)
{
    const auto probe =
        orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                        "stream=start_time", "-of", "csv=p=0", media.string()});
    return std::stod(probe.out);
}

class ThreadedSessionHls : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir = orv::test::temp_dir();
        ASSERT_TRUE(make_variant(dir, "early", 0));
        ASSERT_TRUE(make_variant(dir, "late", 10));
        master = dir / "master.m3u8";
        ASSERT_TRUE(
            lum::platform::write_file_atomic(master, std::string_view("#EXTM3U\n"
                                                                      "#EXT-X-STREAM-INF:BANDWIDTH=900000\n"
                                                                      "early.m3u8\n"
                                                                      "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                                                                      "late.m3u8\n"
                                                                      "#EXT-X-STREAM-INF:BANDWIDTH=700000\n"
                                                                      "gone.m3u8\n")));
    }

    fs::path dir;
    fs::path master;
    test::PulledOutput output;
};

TEST_F(ThreadedSessionHls, TheOtherVariantShowsTheSameMoment)
{
    auto parsed = captions::hls::parse_master_playlist(master);
    ASSERT_TRUE(parsed && *parsed);
    const captions::hls::HlsSource source = **parsed;
    ASSERT_EQ(source.variants.size(), 3u);
    ASSERT_FALSE(source.variants[2].segments) << "the third variant's playlist is missing";
    const captions::hls::HlsVariant& first = source.variants[0];
    auto opened = Session::open(master, first.path, first, first.segments->front().path, &output);
    ASSERT_TRUE(opened) << opened.error();
    Session s = std::move(*opened);
    s.hls.emplace(HlsState{source, captions::hls::spawn_scan(source, 0), 0, true});

    const Instant now = Clock::now();
    s.seek(100, now);
    ASSERT_TRUE(test::settle_on(s, now, 100));
    EXPECT_EQ(coarse_number(*s.shown->picture), 100u);
    s.set_field_view(FieldView::Top);
    s.scrub_audio = false;
    s.caption_choice = CaptionChoice{CaptionChoice::Cea608, 2, 0};
    s.choice_set_by_user = true;
    s.add_caption_file(dir / "captions.scc");

    ASSERT_TRUE(s.switch_hls_variant(1, now));
    EXPECT_EQ(s.media_path, source.variants[1].path);
    EXPECT_EQ(s.display_path, master);
    ASSERT_TRUE(s.hls);
    EXPECT_EQ(s.hls->played, 1u);
    EXPECT_FALSE(s.hls->reported);
    // Frame 100 of the early variant is 4 s after its start; the late one
    // starts about 10 frames later (by its timestamps, as ffprobe reads them).
    const double later = probe_start(source.variants[1].path) - probe_start(first.path);
    const auto expected = uint64_t(std::floor((4.0 - later) * 25 + 0.000001));
    EXPECT_GT(later, 0.3);
    EXPECT_EQ(s.target, expected);
    ASSERT_TRUE(test::settle_on(s, now, s.target));
    EXPECT_NEAR(double(coarse_number(*s.shown->picture)), 100.0, 1.0) << "about the same picture";
    EXPECT_EQ(s.field_view, FieldView::Top);
    EXPECT_EQ(s.saved_deinterlace, media::DeinterlaceMode::Auto);
    EXPECT_EQ(s.player.deinterlace_mode(), media::DeinterlaceMode::Off);
    EXPECT_FALSE(s.scrub_audio);
    EXPECT_EQ(s.caption_choice, (CaptionChoice{CaptionChoice::Cea608, 2, 0}));
    EXPECT_TRUE(s.choice_set_by_user);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].loader.path, dir / "captions.scc");

    const uint64_t generation = s.player.generation();
    EXPECT_TRUE(s.switch_hls_variant(1, now)) << "the variant already played";
    EXPECT_EQ(s.player.generation(), generation);
    const auto missing = s.switch_hls_variant(2, now);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              captions::hls::variant_name(source.variants[2]) + ": " + source.variants[2].segments.error());
    EXPECT_EQ(s.switch_hls_variant(3, now).error(), "no such variant");
    EXPECT_EQ(s.hls->played, 1u);

    auto plain = test::open_file(dir / "early_000.ts", output);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->switch_hls_variant(0, now).error(), "not an HLS playlist");
}

} // namespace
} // namespace orv::app
