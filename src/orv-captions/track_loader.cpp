#include "orv-captions/track_loader.h"

namespace orv::captions {

std::string to_string(const JobStatus& status)
{
    switch (status.kind) {
    case JobStatus::Kind::Running: return "running";
    case JobStatus::Kind::Done: return "done";
    case JobStatus::Kind::NoCaptions: return "no captions: " + status.message;
    case JobStatus::Kind::Failed: return "failed: " + status.message;
    case JobStatus::Kind::Cancelled: return "cancelled";
    }
    return "unknown";
}

namespace timeline {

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
            writer->push_cdp(frame.frame_index, frame.timecode, frame.cdp);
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
