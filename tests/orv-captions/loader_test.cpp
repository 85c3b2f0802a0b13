/*
 * Tests the path from a caption source to the shared track and the final job status. The first
 * tests feed read_frames from lists held in memory, so batches, errors and cancelling happen at
 * exact frames. The later ones run the whole loader on a sample and on generated MXF files. Each
 * frame carries a CDP built from triplets, and only triplets with the valid bit set count as
 * captions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "lum-containers/extract/driver.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "orv-captions/loader.h"
#include "support/mxf_builder.h"
#include "support/samples.h"

namespace {

using namespace orv::captions;
using lum::CcTriplet;

// Frames carry encoded CDP bytes, not triplets, so the test data passes through the real writer.
// Its result is used unchecked, so the triplets must be ones that it accepts.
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
        // nullopt means the end of the stream. A read error is different: it is an item in the
        // list and comes out in its turn.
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

// 0xFC has the valid bit (0x04) set, and 0xF8 below has it clear. All three triplets are of type
// 0.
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
        // Frames without valid captions still move the end of the track, so the last frame is 7
        // although no caption was found.
        EXPECT_EQ(track.read()->last_frame(), 7u);
    }
    {
        std::deque<lum::extract::CaptionItem> items;
        // 300 frames are one full batch of 256 and 44 more. The error comes while those 44 are
        // waiting, and the count below shows that they are stored before the status is returned.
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
        // Sets the flag from inside the reading itself, so the cancel falls on an exact frame and
        // doesn't depend on timing.
        class CancelAfter final : public lum::extract::CaptionSource {
        public:
            CancelAfter(ListSource& inner, std::atomic<bool>& flag) : inner_(inner), flag_(flag) {}
            lum::extract::CaptionItem next() override
            {
                // Call 357 raises the flag and still returns its frame. The first 256 frames are
                // in the track by then. The later ones are discarded, unlike those that wait when
                // an error comes.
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
    // A refused playlist has a text of its own, without the prefix that other unsupported
    // containers get below.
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
    // Polls for about 10 seconds at most. The status is assigned in the condition, so the last one
    // read is what the assertion below reports.
    for (int i = 0; i < 5000 && !(status = timeline::status(handle)).finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(status, JobStatus::done());
    // The copy is empty until the loader has published the source's details, so it is checked
    // before use.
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
    // Refused before a source was opened, so no details may have been published.
    EXPECT_FALSE(no_info.copy());
    // Only the kind is compared here, not the wording of the error.
    EXPECT_EQ(timeline::scan_captions(dir / "missing.ts", {}, track, no_info, cancel).kind,
              JobStatus::Kind::Failed);
}

/// `frames` content packages whose ANC elements carry an AFD packet
/// (SMPTE ST 2016-3) only, as through bars, slate and black, but for a
/// caption in the packages listed.
lum::Bytes afd_programme(size_t frames, const std::vector<size_t>& captioned)
{
    // Puts an ANC packet into every frame, so the search has to look inside each element and can't
    // skip frames for having none.
    const orv::test::MxfAncPacket afd{
        .line = 11, .did = 0x41, .sdid = 0x05, .words = {0x48, 0, 0, 0, 0, 0, 0, 0}};
    orv::test::MxfLayout layout;
    layout.timecode = orv::test::MxfTimecodeComponent{108000, 30, false};
    for (size_t i = 0; i < frames; ++i) {
        std::vector<orv::test::MxfAncPacket> packets = {afd};
        // Frame numbers count from 0 and match the frame_index that the source reports. A
        // captioned frame keeps its AFD packet and gets the CDP after it.
        if (std::find(captioned.begin(), captioned.end(), i) != captioned.end())
            packets.push_back(orv::test::mxf_cdp_packet(cdp_of({kA})));
        layout.frames.push_back({lum::Bytes(64, 0x11), orv::test::mxf_anc_element(packets)});
    }
    return orv::test::build_mxf(layout);
}

TEST(CaptionLoader, CancelStopsTheSearchForTheFirstCaption)
{
    // Closing a long MXF whose captions begin late, or that has none: the
    // cancel flag stops the reading itself, in the extraction's search for
    // the first caption and in the source's walk between two captions,
    // instead of leaving the loader to read on to the end of the file.
    const auto dir = orv::test::temp_dir();
    const auto none = dir / "afd-only.mxf";
    // The view points into a temporary, which lives until the end of this statement. That is long
    // enough, because the write is finished by then.
    ASSERT_TRUE(lum::platform::write_file_atomic(none, lum::ByteView(afd_programme(3000, {}))));
    timeline::SharedTrack track;
    timeline::SharedSourceInfo info;
    std::atomic<bool> cancel = false;
    // The control run: with the flag clear, the search goes through all 3000 frames and finds
    // nothing. The same file must then give "cancelled", not "no captions", once the flag is set.
    EXPECT_EQ(timeline::scan_captions(none, {}, track, info, cancel).kind, JobStatus::Kind::NoCaptions);
    cancel = true;
    EXPECT_EQ(timeline::scan_captions(none, {}, track, info, cancel), JobStatus::cancelled());

    const auto late = dir / "afd-late.mxf";
    // Captions only in frames 60 and 2999, so the source has 2938 frames to walk through between
    // them.
    ASSERT_TRUE(lum::platform::write_file_atomic(late, lum::ByteView(afd_programme(3000, {60, 2999}))));
    std::atomic<bool> stop = false;
    // The source keeps using the flag through this pointer. `stop` is declared before `opened` and
    // so outlives it.
    auto opened = timeline::open_source(late, {}, &stop);
    auto* extraction = std::get_if<lum::extract::CaptionExtraction>(&opened);
    ASSERT_TRUE(extraction);
    auto first = extraction->source->next();
    // Two layers again: the item exists, and it holds a frame and not an error.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->frame_index, 60u);
    stop = true;
    // Without a check of the flag inside the walk, this call would read on and return frame 2999.
    auto next = extraction->source->next();
    ASSERT_TRUE(next);
    // The stop arrives as an error item. An end of stream here would look as if the file had been
    // read completely.
    ASSERT_FALSE(*next) << "frame " << (*next)->frame_index << " read after the stop";
    EXPECT_NE(next->error().display().find("reading stopped"), std::string::npos) << next->error().display();
    const auto* bytes = std::get_if<lum::extract::ExtractionProgress::Bytes>(&extraction->progress.value);
    ASSERT_TRUE(bytes);
    // Frame 60 of 3000 is about 2% of the way, while a walk to frame 2999 would have read nearly
    // everything. Half the file separates the two cases clearly and leaves room for reading ahead.
    EXPECT_LT(bytes->read->load(), bytes->total / 2);
}

} // namespace
