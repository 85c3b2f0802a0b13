#pragma once
/// The records that the caption loader of an opened media file shares with
/// the rest of the program, and the batched store through which it fills the
/// caption track.
///
/// The loader (thread "orv-captions-load") reads the media's caption frames
/// in frame order and adds them to the shared track 256 at a time, each
/// batch under one write-lock acquisition, so that readers (the user
/// interface, the decoder state, SDI burn-in) wait at most for one batch and
/// may see a partly filled track while the status is `Running`; the decoder
/// state clamps to the track's last frame. The source description is
/// published once, as soon as the source is open, behind a second lock; the
/// final status is written once, behind a third. When the captions are OP-47
/// teletext, the loader reads the subtitle pages into cues instead of the
/// track and publishes them once, behind a fourth. The owner stops the loader
/// through an atomic flag, checked before each frame.
///
/// Every shared record is reference-counted and lives until both the session
/// and the loader have let go of it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lum-base/format.h"
#include "lum-base/rw_guarded.h"
#include "lum-core/caption_frame.h"
#include "orv-captions/jobs.h"
#include "orv-captions/track.h"

namespace orv::captions {

/// A copy of the report part of the media's caption extraction (container
/// kind and detail, carriage and source texts, notes, frame rate, start
/// timecode, flags), published as soon as the source is open. Defined with
/// the loader (loader.h); the records here only share it.
struct CaptionSourceInfo;

/// The OP-47 teletext subtitles of the media as cues (teletext_cues.h).
struct TeletextCues;

namespace timeline {

/// Frames per write-lock acquisition.
inline constexpr size_t kBatchFrames = 256;

using SharedTrack = lum::RwGuarded<CaptionTrack>;
/// Absent until the source is open; never changed once present.
using SharedSourceInfo = lum::RwGuarded<std::shared_ptr<const CaptionSourceInfo>>;
using SharedStatus = lum::RwGuarded<JobStatus>;
/// Absent unless the media's captions are OP-47 teletext; published once,
/// when the loader has read them to the end (or to an error).
using SharedTeletext = lum::RwGuarded<std::shared_ptr<const TeletextCues>>;

/// The session's side of one loader, and what the loader thread is handed
/// (with the source and the extraction options).
struct CaptionLoaderHandle {
    std::shared_ptr<SharedTrack> track = std::make_shared<SharedTrack>();
    std::shared_ptr<SharedSourceInfo> info = std::make_shared<SharedSourceInfo>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    std::shared_ptr<SharedTeletext> teletext = std::make_shared<SharedTeletext>();
};

/// A copy of the loader's current status, taken under the read lock.
JobStatus status(const CaptionLoaderHandle& handle);

/// Adds the frames of `batch` to the track under one write lock, in order,
/// and leaves the batch empty (its capacity is kept for the next batch).
/// A frame whose index already has captions adds its triplets after them
/// (`CaptionTrack::push_cc_data`): a source may yield several frames with one
/// index (two samples on one video frame), and each carries its own part of
/// the caption stream. Every other frame goes through `CaptionTrack::push_cdp`.
void store_batch(SharedTrack& track, std::vector<lum::CaptionFrame>& batch);

/// The loader's batch: collects frames and stores them 256 at a time.
class BatchWriter {
public:
    explicit BatchWriter(SharedTrack& track) : track_(&track) { batch_.reserve(kBatchFrames); }

    /// Takes one frame; stores the batch when it is full.
    void add(lum::CaptionFrame frame);
    /// Stores the frames still waiting (at the end of the source or before
    /// reporting an error).
    void flush() { store_batch(*track_, batch_); }
    /// Drops the frames still waiting (on cancellation); stored ones stay.
    void discard() { batch_.clear(); }
    size_t pending() const { return batch_.size(); }

private:
    SharedTrack* track_;
    std::vector<lum::CaptionFrame> batch_;
};

} // namespace timeline

} // namespace orv::captions
