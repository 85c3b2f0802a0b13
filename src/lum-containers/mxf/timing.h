#pragma once
/// What the header metadata says about the picture track of an MXF file: its
/// edit rate, its duration, the timecode component that labels its first
/// frame, and whether a package shifts the picture away from the first
/// essence frame. Caption frames are numbered from the first essence frame
/// whatever the shift; the notes tell the operator that one exists.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lum-containers/mxf/metadata.h"

namespace lum::mxf {

/// The timecode component of a package's timecode track.
struct PackageTimecode {
    uint64_t start_timecode = 0; ///< Frames since 00:00:00:00.
    uint16_t rounded_base = 0;   ///< Nominal frames per second.
    bool drop_frame = false;

    friend bool operator==(const PackageTimecode&, const PackageTimecode&) = default;
};

struct EditRate {
    uint32_t num = 0;
    uint32_t den = 0;

    friend bool operator==(const EditRate&, const EditRate&) = default;
};

struct PictureTiming {
    /// Present only when both terms are above 0 and below 2^31.
    std::optional<EditRate> edit_rate;
    /// Picture duration in edit units.
    std::optional<uint64_t> duration;
    std::optional<PackageTimecode> timecode;
    /// "material package" or "file package": where `timecode` was looked up last.
    std::string timecode_package = "material package";
    /// At most two, for the operator.
    std::vector<std::string> notes;
};

/// Reads the picture timing from the header metadata; never fails.
PictureTiming picture_timecode_origin(const metadata::HeaderMetadata& header);

/// The first picture track of a package with its sequence.
struct TrackAndSequence {
    const metadata::LocalSet* track = nullptr;
    const metadata::LocalSet* sequence = nullptr;
};
std::optional<TrackAndSequence> picture_track(const metadata::HeaderMetadata& header,
                                              const metadata::LocalSet& package);

/// The timecode component of a package's first timecode track that has one.
std::optional<PackageTimecode> package_timecode(const metadata::HeaderMetadata& header,
                                                const metadata::LocalSet& package);

/// The components of a Sequence in order (references not found are skipped);
/// any other set stands for itself.
std::vector<const metadata::LocalSet*> sequence_components(const metadata::HeaderMetadata& header,
                                                           const metadata::LocalSet& set);

} // namespace lum::mxf
