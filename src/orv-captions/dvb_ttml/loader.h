#pragma once
/// The background job that reads the DVB TTML subtitles of an opened media
/// file: one per opened file, on the detached thread "orv-dvb-ttml", which
/// reads the whole file once (no progress, no cancellation) and publishes
/// its `TtmlState` once. The user interface polls the state every frame;
/// the stream list is shared read-only, never copied. A loader for a source
/// that is not a local file (an HLS playlist) never loads.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv-captions/dvb_ttml/streams.h"
#include "orv-captions/jobs.h"

namespace orv::captions::dvb_ttml {

using SharedTtmlState = std::shared_ptr<jobs::SharedState<TtmlState>>;

struct DvbTtmlLoader {
    std::filesystem::path media;
    SharedTtmlState state;

    /// A loader that starts no thread and stays `TtmlNotTransportStream`.
    static DvbTtmlLoader none(std::filesystem::path media);
};

/// Creates the state as `TtmlLoading` and starts the thread.
DvbTtmlLoader spawn_loader(std::filesystem::path media);

/// A snapshot of the state; a loaded list is shared, not copied.
TtmlState poll_loader(const DvbTtmlLoader& loader);

/// The loaded streams, or a new empty list in any other state.
StreamList current_cues(const DvbTtmlLoader& loader);

/// The names of a stream's dvb_ttml_profile values, in order.
std::vector<std::string> profile_names(const DvbTtmlStream& stream);

/// The thread's body: loads and publishes once.
void run_loader(const std::filesystem::path& media, jobs::SharedState<TtmlState>& state);

} // namespace orv::captions::dvb_ttml
