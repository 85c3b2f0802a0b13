#pragma once
/// The packages of an OP1a file that an ANC caption track is added to, and
/// the new sets that add it (SMPTE ST 377-1, ST 436-1): a data track in the
/// material package, a matching track in the file package that owns the
/// essence, an ANC data descriptor among the file package's sub-descriptors,
/// and an Identification set naming this writer.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/metadata.h"

namespace lum::mxf {

/// Element number of the ANC element in content packages (generic container
/// data item, one element, ST 436 ANC, number 1) and so the new file track's
/// TrackNumber.
inline constexpr uint32_t kAncTrackNumber = 0x17010201;
/// ANC data mapping essence container label (SMPTE ST 436-1).
inline constexpr std::array<uint8_t, 16> kAncEssenceContainer = {
    0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x0E, 0x00, 0x00};
/// Data essence track data definition (SMPTE RP 224).
inline constexpr std::array<uint8_t, 16> kDataEssenceTrack = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                              0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00};

/// Whether a label equals the ANC essence container label but for byte 7
/// (the registry version).
bool is_anc_essence_container(ByteView label);

/// What is needed to merge an ANC track into a header metadata block.
struct Packages {
    /// Material Track, Sequence, SourceClip, file Track, Sequence, SourceClip,
    /// ANC data descriptor and Identification, as KLVs.
    Bytes new_sets;
    metadata::InstanceUid material_package{};
    metadata::InstanceUid file_package{};
    metadata::InstanceUid multiple_descriptor{};
    metadata::InstanceUid material_track{};
    metadata::InstanceUid file_track{};
    metadata::InstanceUid anc_descriptor{};
    metadata::InstanceUid identification{};
};

/// The file package that owns the essence of `body_sid`: through the
/// EssenceContainerData set of that BodySID, else the only source package
/// with a descriptor.
const metadata::LocalSet* find_file_package(const metadata::HeaderMetadata& header, uint32_t body_sid);

/// One more than the largest 4-byte TrackID among the package's tracks.
uint32_t next_track_id(const metadata::HeaderMetadata& header, const metadata::LocalSet& package);

/// Resolves the packages and builds the new sets.
ContainerResult<Packages> resolve_packages(const metadata::HeaderMetadata& header, uint32_t body_sid);

/// The items of the Identification set with the given InstanceUID.
std::vector<metadata::Item> write_identification(const metadata::InstanceUid& instance_uid);

} // namespace lum::mxf

namespace lum::mxf::write {

std::vector<metadata::Item> track_items(ByteView edit_rate, const metadata::InstanceUid& instance_uid,
                                        uint32_t track_id, uint32_t track_number,
                                        const metadata::InstanceUid& sequence_uid);
std::vector<metadata::Item> sequence_items(ByteView duration, const metadata::InstanceUid& instance_uid,
                                           const metadata::InstanceUid& clip_uid);
std::vector<metadata::Item> source_clip_items(ByteView duration, const metadata::InstanceUid& instance_uid,
                                              ByteView source_package_id, uint32_t source_track_id);

} // namespace lum::mxf::write
