#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "lum-containers/extract/driver.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "orv-captions/loader.h"
#include "support/samples.h"

namespace {

using namespace orv::captions;
using lum::CcTriplet;

lum::Bytes cdp_of(std::vector<CcTriplet> triplets)
{
    lum::cdp::Cdp cdp;
    cdp.caption_service_active = true;
    cdp.cc_data = std::move(triplets);
    return *lum::cdp::write_cdp(cdp);
}

/// A source that hands out a fixed list of items, then optionally waits
/// until it is released.
class ListSource final : public lum::extract::CaptionSource {
public:
    explicit ListSource(std::deque<lum::extract::CaptionItem> items) : items_(std::move(items)) {}
    lum::extract::CaptionItem next() override
    {
        if (items_.empty())
            return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::deque<lum::extract::CaptionItem> items_;
};

lum::extract::CaptionItem frame(uint64_t index, std::vector<CcTriplet> triplets)
{
    return lum::ContainerResult<lum::CaptionFrame>(lum::CaptionFrame{cdp_of(std::move(triplets)), index, {}});
}

constexpr CcTriplet kA = {0xFC, 0x41, 0x42};
constexpr CcTriplet kB = {0xFC, 0x43, 0x44};
constexpr CcTriplet kInvalid = {0xF8, 0x80, 0x80};

TEST(CaptionLoader, KeepsEveryFrameThatSharesAnIndex)
{
    // Two samples on one video frame: both carry their own part of the stream.
    ListSource source({frame(4, {kA}), frame(5, {kA}), frame(5, {kB, kInvalid}), frame(6, {kB})});
    timeline::SharedTrack track;
    std::atomic<bool> cancel = false;
    EXPECT_EQ(timeline::read_frames(source, track, cancel, "this file"), JobStatus::done());
    const auto t = track.read();
    const auto at5 = t->triplets_at(5);
    ASSERT_EQ(at5.size(), 2u);
    EXPECT_EQ(at5[0], kA);
    EXPECT_EQ(at5[1], kB);
    EXPECT_EQ(t->captioned_frames(), 3u);
}

TEST(CaptionLoader, EndsWithItsStatuses)
{
    std::atomic<bool> cancel = false;
    {
        ListSource source({frame(0, {kInvalid}), frame(7, {kInvalid})});
        timeline::SharedTrack track;
        EXPECT_EQ(timeline::read_frames(source, track, cancel, "this file"),
                  JobStatus::no_captions("No 608/708 captions in this file"));
        EXPECT_EQ(track.read()->last_frame(), 7u);
    }
    {
        std::deque<lum::extract::CaptionItem> items;
        for (uint64_t i = 0; i < 300; ++i)
            items.push_back(frame(i, {kA}));
        items.push_back(lum::ContainerResult<lum::CaptionFrame>(
            lum::fail(lum::ContainerError::invalid("sample", "frame 300: cut short"))));
        ListSource source(std::move(items));
        timeline::SharedTrack track;
        EXPECT_EQ(timeline::read_frames(source, track, cancel, "this file"),
                  JobStatus::failed("invalid sample: frame 300: cut short"));
        EXPECT_EQ(track.read()->captioned_frames(), 300u); // stored before the error
    }
    {
        // Cancelled with 100 frames waiting: the first batch of 256 stays.
        std::deque<lum::extract::CaptionItem> items;
        for (uint64_t i = 0; i < 357; ++i)
            items.push_back(frame(i, {kA}));
        ListSource source(std::move(items));
        timeline::SharedTrack track;
        class CancelAfter final : public lum::extract::CaptionSource {
        public:
            CancelAfter(ListSource& inner, std::atomic<bool>& flag) : inner_(inner), flag_(flag) {}
            lum::extract::CaptionItem next() override
            {
                if (++count_ == 357)
                    flag_ = true;
                return inner_.next();
            }

        private:
            ListSource& inner_;
            std::atomic<bool>& flag_;
            int count_ = 0;
        };
        std::atomic<bool> flag = false;
        CancelAfter cancelling(source, flag);
        EXPECT_EQ(timeline::read_frames(cancelling, track, flag, "this file"), JobStatus::cancelled());
        EXPECT_EQ(track.read()->captioned_frames(), 256u);
    }
}

TEST(CaptionLoader, MapsExtractionErrorsToStatuses)
{
    using lum::ContainerError;
    EXPECT_EQ(timeline::status_for_error(ContainerError::no_captions("nothing here")),
              JobStatus::no_captions("no captions: nothing here"));
    EXPECT_EQ(timeline::status_for_error(lum::extract::hls_playlist_refusal()),
              JobStatus::failed("An HLS playlist: captions are read from the variant being played"));
    EXPECT_EQ(
        timeline::status_for_error(ContainerError::unsupported_container("unrecognised container format")),
        JobStatus::failed("Captions can't be read from this file: unrecognised container format"));
    EXPECT_EQ(timeline::status_for_error(ContainerError::invalid("mp4", "x")),
              JobStatus::failed("invalid mp4: x"));
}

TEST(CaptionLoader, ThreadPublishesInfoOnceAndTheStatusAtTheEnd)
{
    ORV_REQUIRE_SAMPLE(ts, "ts/h264-608-708.ts");
    auto handle = timeline::spawn_loader(ts, {});
    JobStatus status;
    for (int i = 0; i < 5000 && !(status = timeline::status(handle)).finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(status, JobStatus::done());
    const auto info = handle.info->copy();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->container, "MPEG-TS (188-byte packets)");
    EXPECT_EQ(info->carriage, "H.264 SEI (A/53)");
    EXPECT_EQ(info->rate, lum::FrameRate::Fps29_97);
    EXPECT_FALSE(info->teletext);
    EXPECT_GT(handle.track->read()->captioned_frames(), 100u);

    // A playlist given as a file, and a file that is not there.
    const auto dir = orv::test::temp_dir();
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "a.m3u8", std::string_view("#EXTM3U\n")));
    std::atomic<bool> cancel = false;
    timeline::SharedTrack track;
    timeline::SharedSourceInfo no_info;
    EXPECT_EQ(timeline::scan_captions(dir / "a.m3u8", {}, track, no_info, cancel),
              JobStatus::failed("An HLS playlist: captions are read from the variant being played"));
    EXPECT_FALSE(no_info.copy());
    EXPECT_EQ(timeline::scan_captions(dir / "missing.ts", {}, track, no_info, cancel).kind,
              JobStatus::Kind::Failed);
}

} // namespace
