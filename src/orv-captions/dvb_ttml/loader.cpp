/*
 * Runs the subtitle read on a background thread and passes its outcome to pollers through one
 * shared state. `spawn_loader` starts the job, `run_loader` publishes what `load_subtitles`
 * returns, and `current_cues` reduces a snapshot of that state to a stream list.
 */
#include "orv-captions/dvb_ttml/loader.h"

#include <utility>

namespace orv::captions::dvb_ttml {

namespace {

constexpr const char* kThreadName = "orv-dvb-ttml";
constexpr const char* kSpawnFailure = "spawn dvb ttml loader";

/// ETSI EN 303 560, table 2: dvb_ttml_profile.
std::string profile_name(uint8_t profile)
{
    switch (profile) {
    case 0: return "EBU-TT-D or IMSC1 Text (default)";
    case 1: return "IMSC1 Text";
    case 2: return "EBU-TT-D";
    default: return "reserved";
    }
}

} // namespace

DvbTtmlLoader DvbTtmlLoader::none(std::filesystem::path media)
{
    return {std::move(media), std::make_shared<jobs::SharedState<TtmlState>>(TtmlNotTransportStream{})};
}

DvbTtmlLoader spawn_loader(std::filesystem::path media)
{
    DvbTtmlLoader loader{std::move(media), std::make_shared<jobs::SharedState<TtmlState>>(TtmlLoading{})};
    // The lambda holds its own copy of the path and a share of the state, so the thread can finish
    // and publish after the caller has dropped its `DvbTtmlLoader`.
    jobs::spawn(kThreadName, kSpawnFailure,
                [path = loader.media, state = loader.state] { run_loader(path, *state); });
    return loader;
}

void run_loader(const std::filesystem::path& media, jobs::SharedState<TtmlState>& state)
{
    state.publish(load_subtitles(media));
}

TtmlState poll_loader(const DvbTtmlLoader& loader)
{
    return loader.state->snapshot();
}

StreamList current_cues(const DvbTtmlLoader& loader)
{
    const TtmlState state = poll_loader(loader);
    // A null list is treated like a state that is not loaded, so callers can dereference the
    // result unchecked.
    if (const auto* loaded = std::get_if<TtmlLoaded>(&state); loaded && loaded->streams)
        return loaded->streams;
    return std::make_shared<const std::vector<DvbTtmlStream>>();
}

std::vector<std::string> profile_names(const DvbTtmlStream& stream)
{
    std::vector<std::string> names;
    for (const uint8_t profile : stream.profiles)
        names.push_back(profile_name(profile));
    return names;
}

} // namespace orv::captions::dvb_ttml
