/*
 * Finds the picture's edit rate, duration and starting timecode by following references from
 * packages to tracks, to sequences, to components. The material package is consulted first; the
 * file package then fills in a missing timecode or edit rate, and its duration replaces the
 * earlier one. A reference that is not found or an item of the wrong size counts as absent, so
 * incomplete metadata yields fewer values instead of an error. The set pointers handed around lead
 * into the `HeaderMetadata` passed in and hold only while it is alive and unchanged.
 */
#include "lum-containers/mxf/timing.h"

#include <algorithm>

#include <fmt/format.h>

namespace lum::mxf {
namespace {

using metadata::HeaderMetadata;
using metadata::Item;
using metadata::LocalSet;
namespace kind = metadata::kind;
namespace tag = metadata::tag;

/// Data definition labels (SMPTE RP 224), bytes 8 onwards.
constexpr std::array<uint8_t, 5> kPictureDataDef = {0x01, 0x03, 0x02, 0x02, 0x01};
// Four bytes against the five above, so byte 12 of the label takes no part in the timecode
// comparison and may hold any value.
constexpr std::array<uint8_t, 4> kTimecodeDataDef = {0x01, 0x03, 0x02, 0x01};
constexpr size_t kDataDefOffset = 8;

template <size_t N>
bool data_definition_is(const LocalSet& sequence, const std::array<uint8_t, N>& wanted)
{
    // The size check has to come first because the comparison reads up to byte 12 for the picture
    // label. Bytes 0 to 7 and those after the wanted ones are not compared.
    const Item* def = sequence.find(tag::kDataDefinition);
    return def && def->value.size() == 16 &&
           std::equal(wanted.begin(), wanted.end(), def->value.begin() + kDataDefOffset);
}

/// The set that a track's Sequence item names, when it is 16 bytes and found.
const LocalSet* track_sequence(const HeaderMetadata& header, const LocalSet& track)
{
    return metadata::resolve(header, track.find(tag::kSequence));
}

// Only an item of exactly 8 bytes is read; a missing or differently sized one gives nothing, which
// callers turn into 0 or treat as no value.
std::optional<uint64_t> u64_item(const LocalSet& set, uint16_t wanted)
{
    const Item* item = set.find(wanted);
    if (!item || item->value.size() != 8)
        return std::nullopt;
    return load_u64be(item->value.data());
}

/// A rational item of at least 8 bytes whose terms are above 0 and below 2^31.
std::optional<EditRate> rate_item(const LocalSet& set, uint16_t wanted)
{
    const Item* item = set.find(wanted);
    if (!item || item->value.size() < 8)
        return std::nullopt;
    const uint32_t num = load_u32be(item->value.data());
    const uint32_t den = load_u32be(item->value.data() + 4);
    // Bytes 00 00 75 30 00 00 03 E9 give 30000/1001. A term of 2^31 or more would be negative as a
    // signed 32-bit integer, and a zero would leave the rate or its inverse undefined.
    constexpr uint32_t kLimit = uint32_t(1) << 31;
    if (num == 0 || den == 0 || num >= kLimit || den >= kLimit)
        return std::nullopt;
    return EditRate{num, den};
}

// "First" follows the header's iteration order. With `need_descriptor`, sets lacking a Descriptor
// item are passed over; null means that none qualified, and the caller then skips that package.
const LocalSet* first_of_kind(const HeaderMetadata& header, uint8_t wanted, bool need_descriptor)
{
    for (const auto& [uid, set] : header)
        if (set.kind == wanted && (!need_descriptor || set.find(tag::kDescriptor)))
            return &set;
    return nullptr;
}

void material_package_timing(const HeaderMetadata& header, const LocalSet& package, PictureTiming& timing)
{
    // Assigned without looking at what `timing` holds, so this function has to run before
    // `file_package_timing`, which tests what is already set.
    timing.timecode = package_timecode(header, package);
    timing.timecode_package = "material package";
    const auto picture = picture_track(header, package);
    if (!picture)
        return;
    timing.edit_rate = rate_item(*picture->track, tag::kEditRate);
    timing.duration = u64_item(*picture->sequence, tag::kDuration);
    const auto components = sequence_components(header, *picture->sequence);
    if (!components.empty() && components.front()->kind == kind::kSourceClip) {
        // Only the first component is looked at. The position is taken as signed, so eight FF
        // bytes read as -1; a missing one counts as 0 and adds no note. A start of 50 adds the
        // note but shifts no timing value.
        const int64_t start = int64_t(u64_item(*components.front(), tag::kStartPosition).value_or(0));
        if (start != 0)
            timing.notes.push_back(fmt::format("material package picture clip starts {} frames into the file "
                                               "package; frames are numbered from the first essence frame",
                                               start));
    }
}

void file_package_timing(const HeaderMetadata& header, const LocalSet& package, PictureTiming& timing)
{
    // A timecode from the material package wins. Without one, the name switches to the file
    // package whether or not this lookup finds anything.
    if (!timing.timecode) {
        timing.timecode = package_timecode(header, package);
        timing.timecode_package = "file package";
    }
    const auto picture = picture_track(header, package);
    if (!picture)
        return;
    if (!timing.edit_rate)
        timing.edit_rate = rate_item(*picture->track, tag::kEditRate);
    // Unlike the rate, the duration is overwritten: 1000 from the material package and 1500 here
    // give 1500, while a missing item here leaves the 1000.
    if (const auto duration = u64_item(*picture->sequence, tag::kDuration))
        timing.duration = duration;
    const int64_t origin = int64_t(u64_item(*picture->track, tag::kOrigin).value_or(0));
    if (origin != 0)
        timing.notes.push_back(fmt::format(
            "file package picture track origin is {}; frames are numbered from the first essence frame",
            origin));
}

} // namespace

std::vector<const LocalSet*> sequence_components(const HeaderMetadata& header, const LocalSet& set)
{
    // Handing back the set itself lets callers loop the same way whether a track names a Sequence
    // or a single component. For a Sequence the result can be empty, so test it before taking the
    // front.
    if (set.kind != kind::kSequence)
        return {&set};
    std::vector<const LocalSet*> components;
    for (const auto& uid : metadata::reference_batch(set, tag::kStructuralComponents)) {
        const auto found = header.find(uid);
        if (found != header.end())
            components.push_back(&found->second);
    }
    return components;
}

std::optional<TrackAndSequence> picture_track(const HeaderMetadata& header, const LocalSet& package)
{
    for (const auto& uid : metadata::reference_batch(package, tag::kTracks)) {
        const auto found = header.find(uid);
        // The first track to pass all the tests wins. An unresolved reference, another kind of
        // set, a set without items or another data definition only moves the search to the next
        // track.
        if (found == header.end() || found->second.kind != kind::kTrack || found->second.items.empty())
            continue;
        const LocalSet* sequence = track_sequence(header, found->second);
        if (!sequence || sequence->items.empty() || !data_definition_is(*sequence, kPictureDataDef))
            continue;
        return TrackAndSequence{&found->second, sequence};
    }
    return std::nullopt;
}

std::optional<PackageTimecode> package_timecode(const HeaderMetadata& header, const LocalSet& package)
{
    for (const auto& uid : metadata::reference_batch(package, tag::kTracks)) {
        const auto found = header.find(uid);
        if (found == header.end() || found->second.kind != kind::kTrack)
            continue;
        const LocalSet* sequence = track_sequence(header, found->second);
        if (!sequence || !data_definition_is(*sequence, kTimecodeDataDef))
            continue;
        for (const LocalSet* component : sequence_components(header, *sequence)) {
            if (component->kind != kind::kTimecodeComponent)
                continue;
            const Item* start = component->find(tag::kStartTimecode);
            const Item* base = component->find(tag::kRoundedTimecodeBase);
            // The first timecode component settles the answer: if its start or base is missing or
            // of the wrong size, the lookup ends here instead of trying later components or
            // tracks.
            if (!start || start->value.size() != 8 || !base || base->value.size() != 2)
                return std::nullopt;
            const Item* drop = component->find(tag::kDropFrame);
            // A start of 90000 with base 25 stands for 01:00:00:00. Drop frame needs a first byte
            // of exactly 1; a missing or empty item means non-drop.
            return PackageTimecode{load_u64be(start->value.data()), load_u16be(base->value.data()),
                                   drop && !drop->value.empty() && drop->value[0] == 1};
        }
    }
    return std::nullopt;
}

PictureTiming picture_timecode_origin(const HeaderMetadata& header)
{
    PictureTiming timing;
    if (const LocalSet* material = first_of_kind(header, kind::kMaterialPackage, false))
        material_package_timing(header, *material, timing);
    if (const LocalSet* file = first_of_kind(header, kind::kSourcePackage, true))
        file_package_timing(header, *file, timing);
    // Last resort when neither package gave a usable rate: the sample rate of a set that has a
    // picture essence coding item. A set whose rate is missing or out of range does not stop the
    // search.
    if (!timing.edit_rate) {
        for (const auto& [uid, set] : header) {
            if (!set.find(tag::kPictureEssenceCoding))
                continue;
            if (const auto rate = rate_item(set, tag::kSampleRate)) {
                timing.edit_rate = rate;
                break;
            }
        }
    }
    return timing;
}

} // namespace lum::mxf
