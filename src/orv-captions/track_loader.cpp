#include "orv-captions/track_loader.h"

#include "lum-core/cdp.h"

namespace orv::captions {

namespace timeline {

namespace {

/// One frame into the track: a frame whose index already holds captions adds
/// its own after them, since each of several samples on one video frame
/// carries its part of the caption stream.
void add_frame(CaptionTrack& track, const lum::CaptionFrame& frame)
{
    const bool later = !track.last_frame() || frame.frame_index > *track.last_frame();
    if (later || track.triplets_at(frame.frame_index).empty()) {
        track.push_cdp(frame.frame_index, frame.timecode, frame.cdp);
        return;
    }
    const auto cdp = lum::cdp::parse_cdp(frame.cdp);
    if (!cdp || !cdp->cc_data) {
        // Counted as the bad payload it is, or nothing to add; the entry stays.
        track.push_cdp(frame.frame_index, frame.timecode, frame.cdp);
        return;
    }
    track.push_cc_data(frame.frame_index, frame.timecode, *cdp->cc_data);
}

} // namespace

JobStatus status(const CaptionLoaderHandle& handle)
{
    return handle.status->copy();
}

void store_batch(SharedTrack& track, std::vector<lum::CaptionFrame>& batch)
{
    if (batch.empty())
        return;
    {
        auto writer = track.write();
        for (const lum::CaptionFrame& frame : batch)
            add_frame(*writer, frame);
    }
    batch.clear();
}

void BatchWriter::add(lum::CaptionFrame frame)
{
    batch_.push_back(std::move(frame));
    if (batch_.size() >= kBatchFrames)
        flush();
}

} // namespace timeline

} // namespace orv::captions
