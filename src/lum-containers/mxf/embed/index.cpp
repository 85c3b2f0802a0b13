/*
 * Reads, rewrites and checks index table segments. The functions in lum::mxf::write turn the entry
 * and delta arrays into structs and back. For a rewrite, read_index_entries yields an ANC offset
 * for each content package, evened out so that one delta can describe them all, and
 * plan_index_table moves a segment to the output offsets and adds that delta. check_index_tables
 * compares the partition packs and index segments of an analysed file with where its packages
 * really are, and returns the differences as texts.
 */
#include "lum-containers/mxf/embed/index.h"

#include <fmt/format.h>

#include "lum-containers/mxf/embed/write.h"

namespace lum::mxf::write {
namespace {

namespace itag = index_tag;
constexpr size_t kDeltaSize = 6;
// The stream offset occupies bytes 3 to 10 of an entry, so the slice offsets start at byte 11.
constexpr size_t kEntryFixed = 11;

ContainerError index_invalid(std::string msg)
{
    return ContainerError::invalid("index table", std::move(msg));
}

metadata::Item* find_item(std::vector<metadata::Item>& items, uint16_t tag)
{
    for (metadata::Item& item : items)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

const metadata::Item* find_item(const std::vector<metadata::Item>& items, uint16_t tag)
{
    for (const metadata::Item& item : items)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

// The entry length that the segment's own counts call for: with 2 slices and no PosTable it is 11
// + 4 * 2 = 19 bytes.
uint64_t entry_size(const std::vector<metadata::Item>& segment)
{
    return kEntryFixed + 4 * metadata::integer_item(segment, itag::kSliceCount) +
           8 * metadata::integer_item(segment, itag::kPosTableCount);
}

} // namespace

// A segment without an entry array, or with an empty one, gives an empty list and no error;
// callers take that to mean there are no entries to follow.
ContainerResult<std::vector<IndexEntry>> index_entry_array(const std::vector<metadata::Item>& segment)
{
    std::vector<IndexEntry> entries;
    const metadata::Item* array = find_item(segment, itag::kIndexEntryArray);
    if (!array)
        return entries;
    const std::vector<ByteView> items = metadata::batch_items(array->value);
    if (items.empty())
        return entries;
    const uint64_t slices = metadata::integer_item(segment, itag::kSliceCount);
    // This check keeps the slice offset reads below inside the item.
    if (items.front().size() != entry_size(segment))
        return fail(index_invalid("entry length does not match the slice count"));
    entries.reserve(items.size());
    for (const ByteView item : items) {
        IndexEntry entry;
        entry.stream_offset = load_u64be(item.data() + 3);
        for (uint64_t s = 0; s < slices; ++s)
            entry.slice_offsets.push_back(load_u32be(item.data() + kEntryFixed + 4 * s));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One item that is too short discards the whole array, so callers see either every entry or none.
std::vector<DeltaEntry> delta_entry_array(const std::vector<metadata::Item>& segment)
{
    std::vector<DeltaEntry> entries;
    const metadata::Item* array = find_item(segment, itag::kDeltaEntryArray);
    if (!array)
        return entries;
    for (const ByteView item : metadata::batch_items(array->value)) {
        if (item.size() < kDeltaSize)
            return {};
        entries.push_back(DeltaEntry{int8_t(item[0]), item[1], load_u32be(item.data() + 2)});
    }
    return entries;
}

void set_delta_entry_array(std::vector<metadata::Item>& segment, const std::vector<DeltaEntry>& entries)
{
    // A batch starts with its item count and item size, 4 bytes each, before the 6-byte entries.
    ByteWriter out;
    out.u32be(uint32_t(entries.size()));
    out.u32be(kDeltaSize);
    for (const DeltaEntry& entry : entries) {
        out.u8(uint8_t(entry.pos_table_index));
        out.u8(entry.slice);
        out.u32be(entry.element_delta);
    }
    metadata::set_item(segment, itag::kDeltaEntryArray, std::move(out).take());
}

// Replaces the stream offsets inside the existing array and leaves the other bytes of each entry
// alone. The caller must pass one offset per entry.
ContainerResult<void> write_index_segment(std::vector<metadata::Item>& segment,
                                          const std::vector<uint64_t>& stream_offsets)
{
    const uint64_t size = entry_size(segment);
    metadata::Item* array = find_item(segment, itag::kIndexEntryArray);
    if (!array)
        return fail(index_invalid("no index entries"));
    Bytes& value = array->value;
    // Checked before the value is moved out, so that a refused segment keeps its array.
    if (value.size() < 8 || load_u32be(value.data()) != stream_offsets.size() ||
        value.size() != stream_offsets.size() * size + 8)
        return fail(index_invalid("entry count mismatch"));
    ByteWriter patch(std::move(value));
    // Skips the 8-byte batch header and the 3 bytes before the offset. With 15-byte entries, the
    // offset of entry 2 is at 8 + 30 + 3 = 41.
    for (size_t i = 0; i < stream_offsets.size(); ++i)
        patch.patch_u64be(size_t(8 + i * size + 3), stream_offsets[i]);
    value = std::move(patch).take();
    return {};
}

} // namespace lum::mxf::write

namespace lum::mxf::embed {
namespace {

namespace itag = index_tag;

ContainerError index_invalid(std::string msg)
{
    return ContainerError::invalid("index table", std::move(msg));
}

/// Distance from each package's start to its ANC element, or to where a new
/// one would go.
std::vector<uint64_t> base_offsets(const Analysis& analysis)
{
    std::vector<uint64_t> base;
    base.reserve(analysis.packages.size());
    for (const PackageInfo& package : analysis.packages)
        base.push_back((package.anc ? package.anc->offset : package.insertion_point) - package.start);
    return base;
}

/// The offset within each package of the slice that holds its last element,
/// from the sliced VBR index segments (later segments win).
ContainerResult<std::vector<std::optional<uint64_t>>> slice_starts(const Analysis& analysis)
{
    std::vector<std::optional<uint64_t>> starts(analysis.packages.size());
    for (const PartitionInfo& partition : analysis.partitions) {
        for (const IndexItem& item : partition.index_items) {
            const auto* segment = std::get_if<IndexSegment>(&item);
            if (!segment)
                continue;
            const std::vector<DeltaEntry> deltas = write::delta_entry_array(segment->items);
            if (deltas.empty())
                continue;
            // The last delta entry describes the last indexed element, so its slice is the one a
            // new ANC element would join.
            const uint8_t last_slice = deltas.back().slice;
            const uint64_t g = metadata::integer_item(segment->items, itag::kIndexStartPosition);
            const std::vector<IndexEntry> entries = TRY(write::index_entry_array(segment->items));
            // Entries for edit units past the last package are ignored here; plan_index_table
            // refuses them.
            for (size_t i = 0; i < entries.size() && g + i < starts.size(); ++i) {
                // Slice 0 begins with the package and has no stored offset, so slice n is found at
                // position n - 1.
                if (last_slice == 0) {
                    starts[g + i] = 0;
                } else if (entries[i].slice_offsets.size() < last_slice) {
                    return fail(index_invalid("missing slice offset"));
                } else {
                    starts[g + i] = entries[i].slice_offsets[last_slice - 1u];
                }
            }
        }
    }
    return starts;
}

} // namespace

// Returns, for each package, the distance from its start to its ANC element. For a new element the
// distances are adjusted so that it lies equally far from the start of the last slice in each
// indexed package, because a single delta entry has to hold for all of them.
ContainerResult<std::vector<uint64_t>> read_index_entries(const Analysis& analysis, bool new_anc)
{
    std::vector<uint64_t> base = base_offsets(analysis);
    if (!new_anc)
        return base;
    const auto starts = TRY(slice_starts(analysis));
    std::vector<uint64_t> distances;
    for (size_t k = 0; k < base.size(); ++k) {
        // A package that no sliced entry covers has no slice start; it takes no part in the
        // alignment and keeps its offset.
        if (!starts[k])
            continue;
        if (*starts[k] > base[k])
            return fail(index_invalid("slice offset past the end of the content package"));
        distances.push_back(base[k] - *starts[k]);
    }
    // With fewer than two distances, or all of them equal, one delta already fits and no padding
    // is needed.
    if (distances.size() < 2 ||
        std::all_of(distances.begin(), distances.end(), [&](uint64_t d) { return d == distances.front(); }))
        return base;
    // A KAG of 0 would divide by zero below, so it counts as 1.
    const uint64_t step = std::max<uint32_t>(analysis.kag_size, 1);
    uint64_t h = *std::max_element(distances.begin(), distances.end());
    // The common distance starts as the largest one rounded up to the KAG: 1000 and 1500 with a
    // KAG of 512 give 1536.
    h = (h + step - 1) / step * step;
    // The gap before the ANC element must be either nothing or large enough for a fill KLV. If a
    // gap falls between the two, h grows by a whole KAG step, in the example to 2048. The loop
    // ends at the latest once h exceeds the largest distance by kMinFill.
    auto fits = [&] {
        return std::all_of(distances.begin(), distances.end(),
                           [&](uint64_t d) { return d == h || d + write::kMinFill <= h; });
    };
    while (!fits())
        h += step;
    for (size_t k = 0; k < base.size(); ++k)
        if (starts[k])
            base[k] = h + *starts[k];
    return base;
}

// Changes the segment in place, step by step. After an error it may already hold new sizes or
// offsets, so it must not be written then. anc_delta is carried from one call to the next, which
// makes all segments agree on one delta.
ContainerResult<void>
plan_index_table(std::vector<metadata::Item>& segment, const std::vector<uint64_t>& input_offsets,
                 const std::vector<uint64_t>& output_offsets, const std::vector<uint64_t>& output_sizes,
                 const std::vector<uint64_t>& anc_offsets, bool add_delta, std::optional<AncDelta>& anc_delta)
{
    // The new EditUnitByteCount is taken from the first output size alone, so a CBR segment relies
    // on all output packages being equally long.
    const uint64_t g = metadata::integer_item(segment, itag::kIndexStartPosition);
    const uint64_t w = metadata::integer_item(segment, itag::kEditUnitByteCount);
    const std::vector<IndexEntry> entries = TRY(write::index_entry_array(segment));
    // A CBR segment of a file without packages is left as it is.
    if (w != 0 && !output_sizes.empty() && output_sizes.front() != w)
        metadata::set_item(segment, itag::kEditUnitByteCount,
                           write::u32_value(uint32_t(output_sizes.front())));
    if (!entries.empty()) {
        const uint64_t j = entries.size();
        // g is compared first so that the subtraction cannot wrap. Only output_offsets is
        // measured, so input_offsets needs an entry for the same packages.
        if (g > output_offsets.size() || j > output_offsets.size() - g)
            return fail(ContainerError::unsupported("an index table longer than the essence"));
        for (uint64_t i = 0; i < j; ++i) {
            // Each old entry must point exactly at the start of its package. Otherwise the entries
            // do not count edit units the way the packages do, and new offsets would go to the
            // wrong ones.
            if (entries[i].stream_offset != input_offsets[g + i])
                return fail(ContainerError::unsupported(
                    fmt::format("index entry {} points at stream offset {}, but content package {} is at {} "
                                "(not frame-wrapped?)",
                                g + i, entries[i].stream_offset, g + i, input_offsets[g + i])));
        }
        TRY(write::write_index_segment(segment,
                                       std::vector<uint64_t>(output_offsets.begin() + ptrdiff_t(g),
                                                             output_offsets.begin() + ptrdiff_t(g + j))));
    }
    std::vector<DeltaEntry> deltas = write::delta_entry_array(segment);
    if (!add_delta || deltas.empty())
        return {};
    const uint8_t l = deltas.back().slice;
    // A segment without entries states one layout for all its units, so only the unit at its start
    // position is tested.
    const uint64_t units = entries.empty() ? 1 : entries.size();
    for (uint64_t i = 0; i < units; ++i) {
        const uint64_t u = g + i;
        uint64_t slice_start = 0;
        if (l != 0) {
            if (entries.empty() || entries[i].slice_offsets.size() < l)
                return fail(index_invalid("missing slice offset"));
            slice_start = entries[i].slice_offsets[l - 1u];
        }
        if (u >= anc_offsets.size())
            return fail(ContainerError::unsupported("an index table longer than the essence"));
        // Keeps the unsigned subtraction below from wrapping.
        if (anc_offsets[u] < slice_start)
            return fail(index_invalid("slice offset past the ANC element"));
        const uint32_t delta = uint32_t(anc_offsets[u] - slice_start);
        // The first unit sets the delta and each later one must match it. An ANC element at 150000
        // with its slice at 149000 gives 1000; another unit at 150100 with the same slice start
        // gives 1100 and is refused.
        if (anc_delta && (anc_delta->slice != l || anc_delta->element_delta != delta))
            return fail(
                ContainerError::unsupported("the ANC element would sit at a different offset in different "
                                            "edit units (irregular content packages)"));
        anc_delta = AncDelta{l, delta};
    }
    // The new entry joins the existing last slice, so SliceCount and the length of the index
    // entries stay valid. At least one unit has been through the loop, so anc_delta is set.
    deltas.push_back(DeltaEntry{0, l, anc_delta->element_delta});
    write::set_delta_entry_array(segment, deltas);
    return {};
}

namespace {

constexpr size_t kMaxIndexTexts = 20;

/// What the checks of a written file compare against, and where their
/// texts go (at most kMaxIndexTexts of them).
struct FileCheck {
    const Analysis& analysis;
    std::vector<uint64_t> stream_offset; ///< Per content package.
    // Empty when the file has no footer partition; FooterPartition is then not checked.
    std::optional<uint64_t> footer;
    std::vector<std::string> texts;

    // Texts beyond the limit are dropped without a sign, so a full list may not be the whole list.
    void add(std::string text)
    {
        if (texts.size() < kMaxIndexTexts)
            texts.push_back(std::move(text));
    }
};

// The checks are independent, so one partition can add several texts.
void check_partition_pack(FileCheck& c, size_t n)
{
    const auto& partitions = c.analysis.partitions;
    const PartitionInfo& partition = partitions[n];
    const PartitionPack& pack = partition.pack;
    if (pack.this_partition != partition.offset)
        c.add(fmt::format("partition {}: ThisPartition {} but it is at {}", n, pack.this_partition,
                          partition.offset));
    if (n > 0 && partition.previous_partition != partitions[n - 1].offset)
        c.add(fmt::format("partition {}: PreviousPartition {} but the previous is at {}", n,
                          partition.previous_partition, partitions[n - 1].offset));
    // A FooterPartition of 0 gives no position and is accepted.
    if (c.footer && pack.footer_partition != 0 && pack.footer_partition != *c.footer)
        c.add(fmt::format("partition {}: FooterPartition {} but the footer is at {}", n,
                          pack.footer_partition, *c.footer));
    // Only a partition that holds packages is compared; for an empty range, packages_begin could
    // lie past the end of stream_offset.
    if (pack.body_sid != 0 && partition.packages_begin != partition.packages_end &&
        partition.body_offset != c.stream_offset[partition.packages_begin])
        c.add(fmt::format("partition {}: BodyOffset {} but its essence starts at stream offset {}", n,
                          partition.body_offset, c.stream_offset[partition.packages_begin]));
}

// Reports only the first package of the wrong size and the first bad entry, since one shift
// usually puts every later entry out too.
void check_segment(FileCheck& c, const IndexSegment& segment)
{
    const uint64_t w = metadata::integer_item(segment.items, itag::kEditUnitByteCount);
    if (w != 0) {
        for (const PackageInfo& package : c.analysis.packages) {
            if (package.end - package.start != w) {
                c.add(fmt::format("CBR index says {} bytes per edit unit, but a package at {} is {}", w,
                                  package.start, package.end - package.start));
                break;
            }
        }
    }
    const auto entries = write::index_entry_array(segment.items);
    // An unreadable array becomes a text like any other finding, and the remaining segments are
    // still checked.
    if (!entries) {
        c.add(entries.error().display());
        return;
    }
    const uint64_t g = metadata::integer_item(segment.items, itag::kIndexStartPosition);
    for (size_t i = 0; i < entries->size(); ++i) {
        const uint64_t k = g + i;
        if (k >= c.stream_offset.size()) {
            c.add(fmt::format("index entry {} beyond the essence", k));
            return;
        }
        if ((*entries)[i].stream_offset != c.stream_offset[k]) {
            c.add(fmt::format("index entry {}: stream offset {}, package at {}", k,
                              (*entries)[i].stream_offset, c.stream_offset[k]));
            return;
        }
    }
}

} // namespace

// Returns an empty list when nothing disagrees.
std::vector<std::string> check_index_tables(const Analysis& analysis)
{
    FileCheck c{analysis, {}, {}, {}};
    c.stream_offset.reserve(analysis.packages.size());
    uint64_t sum = 0;
    for (const PackageInfo& package : analysis.packages) {
        // Stream offsets count essence bytes only, leaving out partition packs, metadata and index
        // areas: packages of 100, 120 and 100 bytes start at 0, 100 and 220.
        c.stream_offset.push_back(sum);
        sum += package.end - package.start;
    }
    // The footer has to be known before the loop below, because earlier partitions refer to it.
    for (const PartitionInfo& partition : analysis.partitions)
        if (!c.footer && partition.pack.kind == PartitionKind::Footer)
            c.footer = partition.offset;
    for (size_t n = 0; n < analysis.partitions.size(); ++n) {
        check_partition_pack(c, n);
        for (const IndexItem& item : analysis.partitions[n].index_items)
            if (const auto* segment = std::get_if<IndexSegment>(&item))
                check_segment(c, *segment);
    }
    return std::move(c.texts);
}

} // namespace lum::mxf::embed
