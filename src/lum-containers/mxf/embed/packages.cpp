/*
 * Works out where a new ANC track joins an existing header and builds the sets that add it.
 * resolve_packages drives the work: it finds the single material package and the file package of
 * the given BodySID, insists on a MultipleDescriptor, and gathers rate, durations, UMID and free
 * track IDs into AncTrackFacts. new_anc_sets then turns those facts into KLV bytes whose fresh
 * UIDs link the sets to one another. The header is only read, and the first failure ends the work
 * with an error instead of a partly filled result.
 */
#include "lum-containers/mxf/embed/packages.h"

#include <algorithm>

#include "lum-containers/mxf/embed/write.h"
#include "lum-containers/mxf/timing.h"

namespace lum::mxf {
namespace {

using metadata::HeaderMetadata;
using metadata::InstanceUid;
using metadata::Item;
using metadata::LocalSet;
namespace kind = metadata::kind;
namespace tag = metadata::tag;

// Stands in when the picture Sequence has no Duration item; it then reaches the new sequences and
// clips, and the descriptor too if no picture descriptor gives a duration.
constexpr std::array<uint8_t, 8> kUnknownDuration = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Source package of the file package's new clip. Together with source track ID 0 it ends the
// reference chain there.
constexpr std::array<uint8_t, 32> kZeroUmid{};

/// Identification of this writer. The product UID is fixed for every file.
constexpr std::string_view kCompanyName = "Brindle";
constexpr std::string_view kProductName = "tessel";
constexpr std::string_view kVersionString = "1.2.0";
constexpr std::array<uint8_t, 16> kProductUid = {0x5B, 0x1E, 0x0D, 0x7A, 0x33, 0x9C, 0x4E, 0x21,
                                                 0x8F, 0x60, 0x2D, 0xB4, 0x71, 0xC5, 0x0A, 0x93};

// For headers that lack something required. Structures that are legal but not handled here use
// ContainerError::unsupported instead.
ContainerError mxf_invalid(std::string msg)
{
    return ContainerError::invalid("MXF", std::move(msg));
}

Bytes bytes_of(ByteView v)
{
    return Bytes(v.begin(), v.end());
}

Bytes uid_bytes(const InstanceUid& uid)
{
    return Bytes(uid.begin(), uid.end());
}

InstanceUid new_uid()
{
    return write::random_uuid();
}

/// The first picture track of the material package and its Sequence.
struct PictureTrack {
    // Both pointers borrow from the header passed to material_picture_track and are valid only as
    // long as it is.
    const LocalSet* track = nullptr;
    const LocalSet* sequence = nullptr;
};

// Returns the first track whose Sequence resolves and has a picture data definition. Tracks with a
// missing or odd-sized reference are passed over, not reported; nullopt makes anc_track_facts
// fail.
std::optional<PictureTrack> material_picture_track(const HeaderMetadata& header, const LocalSet& package)
{
    static constexpr std::array<uint8_t, 5> kPicture = {0x01, 0x03, 0x02, 0x02, 0x01};
    for (const LocalSet* track : metadata::package_tracks(header, package)) {
        const Item* ref = track->find(tag::kSequence);
        if (!ref || ref->value.size() != 16)
            continue;
        const LocalSet* sequence = metadata::resolve(header, ref);
        if (!sequence)
            continue;
        const Item* def = sequence->find(tag::kDataDefinition);
        // Only bytes 8 to 12 of the label are compared, so a different version in byte 7 or
        // different trailing bytes still match. The size test must come first, because the
        // comparison reads from offset 8 without a bound of its own.
        if (def && def->value.size() == 16 &&
            std::equal(kPicture.begin(), kPicture.end(), def->value.begin() + 8))
            return PictureTrack{track, sequence};
    }
    return std::nullopt;
}

/// The ContainerDuration that the new ANC descriptor repeats: the picture
/// descriptor's (a descriptor with a PictureEssenceCoding item), since a
/// sound descriptor may count its duration in other units; else the picture
/// Sequence's duration.
Bytes container_duration(const HeaderMetadata& header, ByteView picture_duration)
{
    for (const auto& [uid, set] : header) {
        if (set.kind == kind::kMultipleDescriptor || !set.find(tag::kPictureEssenceCoding))
            continue;
        // A picture descriptor without a ContainerDuration does not end the search; a later one
        // may still supply it.
        if (const Item* item = set.find(tag::kContainerDuration))
            return item->value;
    }
    return bytes_of(picture_duration);
}

// The size test keeps the copy within the 16-byte array; nullopt covers both a missing and a
// wrongly sized InstanceUID.
std::optional<InstanceUid> uid_of(const LocalSet& set)
{
    const Item* item = set.find(tag::kInstanceUid);
    if (!item || item->value.size() != 16)
        return std::nullopt;
    InstanceUid uid{};
    std::copy(item->value.begin(), item->value.end(), uid.begin());
    return uid;
}

} // namespace

bool is_anc_essence_container(ByteView label)
{
    if (label.size() != 16)
        return false;
    // With byte 7 skipped, a label holding 0x01 there matches although the constant has 0x09; a
    // difference in another byte, such as 0x02 for 0x01 at index 5, does not.
    for (size_t i = 0; i < 16; ++i)
        if (i != 7 && label[i] != kAncEssenceContainer[i])
            return false;
    return true;
}

// Runs in two passes: the first looks for the UMID linked to body_sid, the second for the package
// itself. The result points into the header, and is null when no package or more than one
// qualifies.
const LocalSet* find_file_package(const HeaderMetadata& header, uint32_t body_sid)
{
    const Item* linked = nullptr;
    for (const auto& [uid, set] : header) {
        if (set.kind != kind::kEssenceContainerData)
            continue;
        const Item* sid = set.find(tag::kBodySid);
        const Item* link = set.find(tag::kLinkedPackageUid);
        // A set with a malformed BodySID or without a linked UID counts as no match, so the search
        // goes on and may end in the fallback.
        if (!sid || sid->value.size() != 4 || load_u32be(sid->value.data()) != body_sid || !link)
            continue;
        linked = link;
        break;
    }
    const LocalSet* found = nullptr;
    size_t matches = 0;
    for (const auto& [uid, set] : header) {
        if (set.kind != kind::kSourcePackage || !set.find(tag::kDescriptor))
            continue;
        // Once a link is found it is binding: if no source package carries that UMID the result is
        // null, even when the header has just one source package. Without a link every source
        // package with a descriptor counts.
        if (linked) {
            const Item* package_uid = set.find(tag::kPackageUid);
            if (!package_uid || package_uid->value != linked->value)
                continue;
        }
        found = &set;
        ++matches;
    }
    // Refuses to guess between candidates. Two packages sharing the linked UMID give null just as
    // two unlinked ones do.
    return matches == 1 ? found : nullptr;
}

// Tracks with IDs 1, 2 and 5 give 6; gaps are not filled. A package without a usable TrackID gives
// 1.
uint32_t next_track_id(const HeaderMetadata& header, const LocalSet& package)
{
    std::optional<uint32_t> largest;
    for (const LocalSet* track : metadata::package_tracks(header, package)) {
        const Item* id = track->find(tag::kTrackId);
        if (id && id->value.size() == 4)
            largest = std::max(largest.value_or(0), load_u32be(id->value.data()));
    }
    if (!largest)
        return 1;
    // A package that already uses the largest ID: take the lowest one free.
    if (*largest == UINT32_MAX) {
        // Adding one to UINT32_MAX would wrap to 0. With IDs 1, 2 and 0xFFFFFFFF, candidates 1 and
        // 2 are taken and 3 is returned. The loop ends because a package has far fewer tracks than
        // there are IDs.
        for (uint32_t candidate = 1;; ++candidate) {
            bool used = false;
            for (const LocalSet* track : metadata::package_tracks(header, package)) {
                const Item* id = track->find(tag::kTrackId);
                used = used || (id && id->value.size() == 4 && load_u32be(id->value.data()) == candidate);
            }
            if (!used)
                return candidate;
        }
    }
    return *largest + 1;
}

std::vector<Item> write_identification(const InstanceUid& instance_uid)
{
    // Drawn anew on each call, so two calls with the same instance_uid still give different items.
    const auto generation = write::random_uuid();
    const auto now = write::timestamp_now();
    return {
        {tag::kInstanceUid, uid_bytes(instance_uid)}, {0x3C09, Bytes(generation.begin(), generation.end())},
        {0x3C01, write::utf16be(kCompanyName)},       {0x3C02, write::utf16be(kProductName)},
        {0x3C04, write::utf16be(kVersionString)},     {0x3C05, Bytes(kProductUid.begin(), kProductUid.end())},
        {0x3C06, Bytes(now.begin(), now.end())},
    };
}

namespace {

// Scans on after the first hit, since a second material package must be an error: there would be
// no single place for the new track.
ContainerResult<const LocalSet*> only_material_package(const HeaderMetadata& header)
{
    const LocalSet* material = nullptr;
    for (const auto& [uid, set] : header) {
        if (set.kind != kind::kMaterialPackage)
            continue;
        if (material)
            return fail(ContainerError::unsupported("more than one material package"));
        material = &set;
    }
    if (!material)
        return fail(mxf_invalid("no material package"));
    return material;
}

/// The file package's reference to its MultipleDescriptor.
ContainerResult<const Item*> multiple_descriptor_of(const HeaderMetadata& header, const LocalSet& file)
{
    const Item* descriptor_ref = file.find(tag::kDescriptor);
    if (!descriptor_ref || descriptor_ref->value.size() != 16)
        return fail(mxf_invalid("file package without a descriptor"));
    const LocalSet* descriptor = metadata::resolve(header, descriptor_ref);
    if (!descriptor)
        return fail(mxf_invalid("missing file descriptor"));
    if (descriptor->kind != kind::kMultipleDescriptor)
        return fail(
            ContainerError::unsupported("a file package with a single descriptor (no MultipleDescriptor)"));
    return descriptor_ref;
}

/// What the new ANC tracks take from the packages they join.
struct AncTrackFacts {
    // Raw item bytes, copied to the new tracks unchanged and reused as the ANC descriptor's
    // SampleRate.
    Bytes edit_rate;
    Bytes duration;     ///< The material picture track's.
    Bytes anc_duration; ///< The descriptor's container duration.
    // The material clip names this UMID as its source, which ties the material track to the file
    // package.
    Bytes file_umid;
    // The two IDs are chosen separately, as a TrackID need only be unique within its own package;
    // they may differ.
    uint32_t material_track_id = 0;
    uint32_t file_track_id = 0;
};

ContainerResult<AncTrackFacts> anc_track_facts(const HeaderMetadata& header, const LocalSet& material,
                                               const LocalSet& file)
{
    const auto picture = material_picture_track(header, material);
    if (!picture)
        return fail(mxf_invalid("no picture track in the material package"));
    const Item* edit_rate = picture->track->find(tag::kEditRate);
    if (!edit_rate)
        return fail(mxf_invalid("no edit rate"));
    const Item* umid = file.find(tag::kPackageUid);
    if (!umid)
        return fail(mxf_invalid("file package without a UMID"));
    AncTrackFacts facts;
    facts.edit_rate = edit_rate->value;
    const Item* duration_item = picture->sequence->find(tag::kDuration);
    facts.duration = duration_item ? duration_item->value : bytes_of(kUnknownDuration);
    // Needs facts.duration to be set already, since that is the fallback value.
    facts.anc_duration = container_duration(header, facts.duration);
    facts.file_umid = umid->value;
    facts.material_track_id = next_track_id(header, material);
    facts.file_track_id = next_track_id(header, file);
    return facts;
}

/// The new sets, in order: the material package's ANC track with its
/// sequence and source clip, the file package's, the ANC data descriptor
/// and an identification. Fills the new UIDs of `out`.
ContainerResult<Bytes> new_anc_sets(const AncTrackFacts& facts, Packages& out)
{
    // The UIDs are drawn before any set is written, because each track names its sequence and each
    // sequence its clip ahead of their own sets. Those that stay local are needed only inside
    // new_sets.
    out.material_track = new_uid();
    const InstanceUid material_sequence = new_uid();
    const InstanceUid material_clip = new_uid();
    out.file_track = new_uid();
    const InstanceUid file_sequence = new_uid();
    const InstanceUid file_clip = new_uid();
    out.anc_descriptor = new_uid();
    out.identification = new_uid();

    Bytes sets;
    // The first set that cannot be encoded ends new_anc_sets with its error, and the bytes
    // gathered so far are dropped.
    auto append = [&](uint8_t set_kind, const std::vector<Item>& items) -> ContainerResult<void> {
        const Bytes klv = TRY(write::set_klv(set_kind, items));
        sets.insert(sets.end(), klv.begin(), klv.end());
        return {};
    };
    TRY(append(kind::kTrack, write::track_items(facts.edit_rate, out.material_track, facts.material_track_id,
                                                0, material_sequence)));
    TRY(append(kind::kSequence, write::sequence_items(facts.duration, material_sequence, material_clip)));
    // The source track ID is the file package's, not the material's. If the material's next ID is
    // 4 and the file's is 3, this clip must say 3, matching the TrackID written for the file track
    // below.
    TRY(append(kind::kSourceClip, write::source_clip_items(facts.duration, material_clip, facts.file_umid,
                                                           facts.file_track_id)));
    TRY(append(kind::kTrack, write::track_items(facts.edit_rate, out.file_track, facts.file_track_id,
                                                kAncTrackNumber, file_sequence)));
    TRY(append(kind::kSequence, write::sequence_items(facts.duration, file_sequence, file_clip)));
    TRY(append(kind::kSourceClip, write::source_clip_items(facts.duration, file_clip, kZeroUmid, 0)));
    // LinkedTrackID repeats the file track's ID, so the descriptor describes that track and not
    // the material one.
    TRY(append(kind::kAncDataDescriptor, {
                                             {tag::kInstanceUid, uid_bytes(out.anc_descriptor)},
                                             {tag::kSampleRate, facts.edit_rate},
                                             {tag::kEssenceContainer, bytes_of(kAncEssenceContainer)},
                                             {tag::kLinkedTrackId, write::u32_value(facts.file_track_id)},
                                             {tag::kContainerDuration, facts.anc_duration},
                                         }));
    TRY(append(kind::kIdentification, write_identification(out.identification)));
    return sets;
}

} // namespace

ContainerResult<Packages> resolve_packages(const HeaderMetadata& header, uint32_t body_sid)
{
    const LocalSet* material = TRY(only_material_package(header));
    const LocalSet* file = find_file_package(header, body_sid);
    if (!file)
        return fail(mxf_invalid("cannot find the file package"));
    const Item* descriptor_ref = TRY(multiple_descriptor_of(header, *file));
    const AncTrackFacts facts = TRY(anc_track_facts(header, *material, *file));

    Packages out;
    // Besides returning the bytes, the call fills the new UIDs in out; the existing packages' UIDs
    // are added afterwards.
    out.new_sets = TRY(new_anc_sets(facts, out));
    const auto material_uid = uid_of(*material);
    if (!material_uid)
        return fail(mxf_invalid("material package UID"));
    const auto file_uid = uid_of(*file);
    if (!file_uid)
        return fail(mxf_invalid("file package UID"));
    out.material_package = *material_uid;
    out.file_package = *file_uid;
    // The result holds copies only, so it does not depend on the header's lifetime.
    std::copy(descriptor_ref->value.begin(), descriptor_ref->value.end(), out.multiple_descriptor.begin());
    return out;
}

} // namespace lum::mxf

namespace lum::mxf::write {

using metadata::InstanceUid;
using metadata::Item;
namespace tag = metadata::tag;

std::vector<Item> track_items(ByteView edit_rate, const InstanceUid& instance_uid, uint32_t track_id,
                              uint32_t track_number, const InstanceUid& sequence_uid)
{
    return {
        {tag::kInstanceUid, Bytes(instance_uid.begin(), instance_uid.end())},
        {tag::kTrackId, u32_value(track_id)},
        {tag::kTrackNumber, u32_value(track_number)},
        {tag::kEditRate, Bytes(edit_rate.begin(), edit_rate.end())},
        {tag::kOrigin, u64_value(0)},
        {tag::kSequence, Bytes(sequence_uid.begin(), sequence_uid.end())},
    };
}

// Holds exactly one component, so callers pass the same duration here and to source_clip_items to
// keep the sequence as long as its clip.
std::vector<Item> sequence_items(ByteView duration, const InstanceUid& instance_uid,
                                 const InstanceUid& clip_uid)
{
    return {
        {tag::kInstanceUid, Bytes(instance_uid.begin(), instance_uid.end())},
        {tag::kDataDefinition, Bytes(kDataEssenceTrack.begin(), kDataEssenceTrack.end())},
        {tag::kDuration, Bytes(duration.begin(), duration.end())},
        {tag::kStructuralComponents, batch(16, {ByteView(clip_uid)})},
    };
}

// source_package_id and source_track_id belong together: a file package's UMID with a track ID in
// that package, or zero for both at the end of the chain.
std::vector<Item> source_clip_items(ByteView duration, const InstanceUid& instance_uid,
                                    ByteView source_package_id, uint32_t source_track_id)
{
    return {
        {tag::kInstanceUid, Bytes(instance_uid.begin(), instance_uid.end())},
        {tag::kDataDefinition, Bytes(kDataEssenceTrack.begin(), kDataEssenceTrack.end())},
        {tag::kDuration, Bytes(duration.begin(), duration.end())},
        {tag::kStartPosition, u64_value(0)},
        {tag::kSourcePackageId, Bytes(source_package_id.begin(), source_package_id.end())},
        {tag::kSourceTrackId, u32_value(source_track_id)},
    };
}

} // namespace lum::mxf::write
