#pragma once
/// MXF header metadata (SMPTE ST 377-1): the local sets of packages, tracks,
/// sequences, clips and descriptors, which refer to each other by 16-byte
/// instance UIDs.
///
/// The reader is shallow: each set keeps its raw items in file order and each
/// user picks the tags it needs. The primer pack is not read; local tags are
/// the fixed tags of the MXF standards, named below.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/klv.h"

namespace lum::mxf::metadata {

/// Set kinds: byte 14 of a set's key.
namespace kind {
inline constexpr uint8_t kSequence = 0x0F;
inline constexpr uint8_t kSourceClip = 0x11;
inline constexpr uint8_t kTimecodeComponent = 0x14;
inline constexpr uint8_t kEssenceContainerData = 0x23;
inline constexpr uint8_t kPreface = 0x2F;
inline constexpr uint8_t kIdentification = 0x30;
inline constexpr uint8_t kMaterialPackage = 0x36;
inline constexpr uint8_t kSourcePackage = 0x37;
inline constexpr uint8_t kTrack = 0x3B;
inline constexpr uint8_t kMultipleDescriptor = 0x44;
inline constexpr uint8_t kAncDataDescriptor = 0x5C;
} // namespace kind

/// Local tags (value forms big-endian).
namespace tag {
inline constexpr uint16_t kDataDefinition = 0x0201;       ///< UL
inline constexpr uint16_t kDuration = 0x0202;             ///< 8-byte count
inline constexpr uint16_t kStructuralComponents = 0x1001; ///< batch of references
inline constexpr uint16_t kSourcePackageId = 0x1101;      ///< UMID
inline constexpr uint16_t kSourceTrackId = 0x1102;        ///< u32
inline constexpr uint16_t kStartPosition = 0x1201;        ///< 8-byte count
inline constexpr uint16_t kStartTimecode = 0x1501;        ///< 8-byte count
inline constexpr uint16_t kRoundedTimecodeBase = 0x1502;  ///< u16
inline constexpr uint16_t kDropFrame = 0x1503;            ///< 1 byte
inline constexpr uint16_t kLinkedPackageUid = 0x2701;     ///< UMID
inline constexpr uint16_t kSampleRate = 0x3001;           ///< rational
inline constexpr uint16_t kContainerDuration = 0x3002;    ///< 8-byte count
inline constexpr uint16_t kEssenceContainer = 0x3004;     ///< UL
inline constexpr uint16_t kLinkedTrackId = 0x3006;        ///< u32
inline constexpr uint16_t kPictureEssenceCoding = 0x3201; ///< UL
inline constexpr uint16_t kIdentifications = 0x3B06;      ///< batch of references
inline constexpr uint16_t kEssenceContainers = 0x3B0A;    ///< batch of ULs
inline constexpr uint16_t kInstanceUid = 0x3C0A;          ///< 16 bytes
inline constexpr uint16_t kSubDescriptorUids = 0x3F01;    ///< batch of references
inline constexpr uint16_t kBodySid = 0x3F07;              ///< u32
inline constexpr uint16_t kPackageUid = 0x4401;           ///< UMID
inline constexpr uint16_t kTracks = 0x4403;               ///< batch of references
inline constexpr uint16_t kDescriptor = 0x4701;           ///< reference
inline constexpr uint16_t kTrackId = 0x4801;              ///< u32
inline constexpr uint16_t kSequence = 0x4803;             ///< reference
inline constexpr uint16_t kTrackNumber = 0x4804;          ///< u32
inline constexpr uint16_t kEditRate = 0x4B01;             ///< rational
inline constexpr uint16_t kOrigin = 0x4B02;               ///< 8-byte count
} // namespace tag

struct Item {
    uint16_t tag = 0;
    Bytes value; ///< At most 65,535 bytes.

    friend bool operator==(const Item&, const Item&) = default;
};

struct LocalSet {
    std::vector<Item> items; ///< In file order, duplicates kept.
    uint8_t kind = 0;        ///< Key byte 14: the set class.

    /// The first item with `tag`.
    const Item* find(uint16_t tag) const;
};

using InstanceUid = std::array<uint8_t, 16>;

struct UidHash {
    size_t operator()(const InstanceUid& uid) const;
};

/// The sets of one header metadata block by InstanceUID. Iteration order is
/// unspecified: where the first set of a kind is taken, any one may be.
using HeaderMetadata = std::unordered_map<InstanceUid, LocalSet, UidHash>;

/// A local set key with 2-byte tags and 2-byte lengths: 06 0E 2B 34 02 53.
bool is_local_set_key(const Key& key);

/// Parses a header metadata block in memory. Sets without a 16-byte
/// InstanceUID are left out; a later set with the same UID replaces an earlier.
Result<HeaderMetadata, ContainerError> parse_header_metadata(ByteView bytes);

/// Strict parse of one local set value: 1 to 3 stray bytes at the end fail.
Result<std::vector<Item>, ContainerError> parse_local_set(ByteView value);

/// The Track sets that a package's Tracks batch names, in batch order.
std::vector<const LocalSet*> package_tracks(const HeaderMetadata& header, const LocalSet& package);

/// The 16-byte items of the batch held by the first item of `set` with `tag`;
/// a batch cut short gives the items that fit.
std::vector<InstanceUid> reference_batch(const LocalSet& set, uint16_t tag);

/// The set a 16-byte reference item names, when both exist.
const LocalSet* resolve(const HeaderMetadata& header, const Item* reference);

} // namespace lum::mxf::metadata

namespace lum::mxf {

/// The header metadata after the given partition pack: empty when its
/// header byte count is 0; more than 64 MiB is refused. Fill items between the
/// pack and the metadata do not count.
Result<metadata::HeaderMetadata, ContainerError>
read_header_metadata(io::Reader& input, const Partition& partition, uint64_t end);

} // namespace lum::mxf
