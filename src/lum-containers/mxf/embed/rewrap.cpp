/*
 * Rewraps through one shared Plan that is filled first and then carried out. make_plan turns the
 * analysis and the payload sizes into package sizes, then offsets, then finished header, index and
 * pack bytes; each step reads what earlier ones stored, so their order matters. write_file then
 * walks the partitions in file order, mixing planned bytes with ranges copied from the input, and
 * calls write_package for the content packages. Packs and index tables go out before the packages
 * they point at, so the sizes computed while planning and the bytes produced while writing have to
 * agree exactly.
 */
#include "lum-containers/mxf/embed/rewrap.h"

#include <fmt/format.h>

#include "lum-containers/mxf/embed/copy.h"
#include "lum-containers/mxf/embed/header.h"
#include "lum-containers/mxf/embed/index.h"
#include "lum-containers/mxf/embed/packages.h"
#include "lum-containers/mxf/embed/write.h"

namespace lum::mxf::embed {
namespace {

/// New ANC element key: generic container data item, one element, ST 436
/// ANC, element number 1 (SMPTE ST 379-1, ST 436-1).
constexpr Key kNewAncKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                            0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
// Width of the length field in a new element. Planning uses it through anc_ber_size and
// write_package encodes with it, so both must keep the same value.
constexpr uint8_t kNewAncBerSize = 4;
/// Data-item-present flag of the System Metadata Bitmap (SMPTE ST 385).
constexpr uint8_t kDataItemFlag = 0x02;
constexpr uint64_t kProgressEvery = 256;
// The part of a wrapped CDP packet that does not grow with the CDP; size_packages adds the padded
// rest to it.
constexpr size_t kCdpPacketFixed = 14;

/// Partition pack value offsets (SMPTE ST 377-1, table 10).
constexpr size_t kThisPartition = 8;
constexpr size_t kPreviousPartition = 16;
constexpr size_t kFooterPartition = 24;
constexpr size_t kHeaderByteCount = 32;
constexpr size_t kIndexByteCount = 40;
constexpr size_t kBodyOffset = 52;
// The batch is the last field of the pack, which lets pack_value_with_label cut the value here and
// append a longer batch.
constexpr size_t kEssenceContainers = 80;

// The replacement areas of one partition. A header or index without a value means the input
// partition had none. The sizes include the padding behind the bytes, while the input lengths
// cover only the content parsed from the input, so that write_area can tell whether the old
// padding still fits.
struct PartitionPlan {
    Bytes pack_klv;
    uint64_t pack_area = 0;
    std::optional<Bytes> header;
    uint64_t header_input_length = 0;
    uint64_t header_size = 0;
    std::optional<Bytes> index;
    uint64_t index_input_length = 0;
    uint64_t index_size = 0;
    // Position in the output file, known only once the areas and packages of the partitions before
    // it have their sizes.
    uint64_t offset = 0;
};

// The result of the plan phase, read-only while writing. The first five vectors are indexed by
// content package across the whole file; partitions runs parallel to analysis.partitions.
struct Plan {
    // Sizes of whole elements: key, length field and value.
    std::vector<uint64_t> anc_sizes;
    std::vector<uint64_t> package_sizes;
    // Bytes from the start of a package to its ANC element in the output, counting a fill item in
    // front of the element.
    std::vector<uint64_t> before_anc;
    // Both offset vectors are running sums of package sizes from 0, so they are positions within
    // the essence, not in the file.
    std::vector<uint64_t> input_offsets;
    std::vector<uint64_t> output_offsets;
    std::vector<PartitionPlan> partitions;
    std::optional<Bytes> rip;
    // Partitions first; plan_rip adds the random index pack.
    uint64_t total = 0;
    bool new_track = false;
    RewrapReport report;
};

ContainerError output_error(IoError error)
{
    return ContainerError::output(std::move(error));
}

uint64_t package_size(const PackageInfo& package)
{
    return package.end - package.start;
}

uint8_t anc_ber_size(const PackageInfo& package)
{
    return package.anc ? package.anc->ber_size : kNewAncBerSize;
}

// Derives the element size from the payload size alone, before a payload is seen, and then the
// package size around it. Needs before_anc to be filled. Example: a 100-byte CDP, no kept packets
// and a 4-byte length field give packets of 14 + 104 = 118, a value of 2 + 0 + 118 = 120 and an
// element of 16 + 4 + 120 = 140 bytes.
void size_packages(const Analysis& analysis, const std::vector<uint32_t>& sizes, Plan& plan)
{
    const size_t n = analysis.packages.size();
    plan.anc_sizes.resize(n);
    plan.package_sizes.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const PackageInfo& package = analysis.packages[i];
        const uint64_t s = sizes[i];
        // The division rounds s + 3 up to a multiple of 4: s = 101 gives 104, s = 102 gives 108.
        // The other payload kind already consists of complete packets, so its size counts as it
        // is.
        const uint64_t packets =
            analysis.payload_kind == PayloadKind::Cdp ? kCdpPacketFixed + (s + 3 + 3) / 4 * 4 : s;
        // The 2 is the packet count that leads the element value.
        const uint64_t value = 2 + package.kept.kept_bytes + packets;
        plan.anc_sizes[i] = 16 + write::ber_size_for(value, anc_ber_size(package)) + value;
        const uint64_t need = plan.before_anc[i] + plan.anc_sizes[i];
        // With an unchanged element size the package keeps its size too, so the bytes behind the
        // element can be copied. Whether the element also stays in its place is not tested here
        // but in check_package_gaps.
        if (package.anc && package.anc->end - package.anc->offset == plan.anc_sizes[i])
            plan.package_sizes[i] = package_size(package);
        else
            plan.package_sizes[i] = write::padded_size(need, package_size(package), analysis.kag_size);
    }
}

/// A constant-bytes-per-edit-unit index needs every package the same size.
void equalise_packages(const Analysis& analysis, Plan& plan)
{
    // The empty test also guards the max_element call below, whose result could not be
    // dereferenced for an empty vector.
    if (!analysis.edit_unit_byte_count || plan.package_sizes.empty())
        return;
    // At least 1, because a step of 0 would leave m unchanged and the loop below without an end.
    const uint64_t step = std::max<uint32_t>(analysis.kag_size, 1);
    uint64_t m = *std::max_element(plan.package_sizes.begin(), plan.package_sizes.end());
    // Grows m until each package either ends exactly at its element or has room for a fill item.
    // Every increase restarts the scan, since a package that matched m exactly before may now be
    // left with a gap too small to fill.
    for (bool ok = false; !ok;) {
        ok = true;
        for (size_t j = 0; j < plan.package_sizes.size(); ++j) {
            const uint64_t need = plan.before_anc[j] + plan.anc_sizes[j];
            // Also true when m is below need, so the loop cannot settle on a size that cuts an
            // element off. If kMinFill were 20, m = 1010 against need = 1000 would leave 10 bytes
            // and m would grow by one step.
            if (m != need && m < need + write::kMinFill) {
                m += step;
                ok = false;
                break;
            }
        }
    }
    // This can enlarge a package whose element kept its size, which is why the later tail tests
    // compare the package size as well.
    std::fill(plan.package_sizes.begin(), plan.package_sizes.end(), m);
}

// Has to run after equalise_packages, because the output offsets add up the final package sizes.
// The index tables and the body offsets in the partition packs are built from these sums.
void running_offsets(const Analysis& analysis, Plan& plan)
{
    uint64_t in = 0;
    uint64_t out = 0;
    for (size_t i = 0; i < analysis.packages.size(); ++i) {
        plan.input_offsets.push_back(in);
        plan.output_offsets.push_back(out);
        in += package_size(analysis.packages[i]);
        out += plan.package_sizes[i];
        if (plan.package_sizes[i] != package_size(analysis.packages[i]))
            ++plan.report.resized_packages;
        plan.report.kept_packets += analysis.packages[i].kept.kept_packets;
    }
}

/// Whether `room` bytes between two parts of a package can be left as they
/// are (none) or hold a fill item.
bool fillable(uint64_t room)
{
    return room == 0 || room >= write::kMinFill;
}

/// Every gap the write phase leaves in a package, before its ANC element
/// and after it, must be empty or hold a fill item. Layouts the sizing does
/// not foresee can break this (an existing element that keeps its size but
/// has to move behind a fill item, with the package kept at its old size);
/// such a plan is refused before anything is written.
ContainerResult<void> check_package_gaps(const Analysis& analysis, const Plan& plan)
{
    for (size_t i = 0; i < analysis.packages.size(); ++i) {
        const PackageInfo& package = analysis.packages[i];
        // What write_package copies in front of the element: up to the old element, or up to the
        // insertion point when there is none.
        const uint64_t copied = (package.anc ? package.anc->offset : package.insertion_point) - package.start;
        const uint64_t element_end = plan.before_anc[i] + plan.anc_sizes[i];
        // The same condition as at the end of write_package. When it holds, the old tail is copied
        // as it stands and needs no fill item, so its length is not checked.
        const bool kept_tail = package.anc && package.anc->end == package.start + element_end &&
                               plan.package_sizes[i] == package_size(package);
        // The comparison comes first because the subtraction is unsigned: 90 - 100 would wrap to a
        // huge number that passes as fillable.
        if (plan.before_anc[i] < copied || !fillable(plan.before_anc[i] - copied))
            return fail(ContainerError::invalid(
                "rewrap",
                fmt::format(
                    "edit unit {}: the ANC element cannot start at byte {} behind {} bytes of essence", i,
                    plan.before_anc[i], copied)));
        if (!kept_tail &&
            (plan.package_sizes[i] < element_end || !fillable(plan.package_sizes[i] - element_end)))
            return fail(ContainerError::invalid(
                "rewrap",
                fmt::format("edit unit {}: a package of {} bytes cannot end its ANC element at byte {}", i,
                            plan.package_sizes[i], element_end)));
    }
    return {};
}

ContainerResult<std::optional<Packages>> packages_to_add(io::Reader& input, const Analysis& analysis,
                                                         bool new_track)
{
    // No value tells plan_header to rewrite the metadata without adding packages.
    if (!new_track)
        return std::optional<Packages>();
    const Bytes block = TRY(read_header_block(input, analysis));
    // Checked by hand rather than with TRY: GCC 12 at -O1 takes the moved
    // error's destructor for a free of a non-heap object.
    auto header = metadata::parse_header_metadata(block);
    if (!header)
        return fail(std::move(header.error()));
    return std::optional<Packages>(TRY(resolve_packages(*header, analysis.body_sid)));
}

// Plans the header metadata of one partition. first_header is shared by the calls for all
// partitions: only the first header metadata found must accept the new track, and later copies may
// come back without an update.
ContainerResult<void> plan_header(io::Reader& input, const Analysis& analysis, const PartitionInfo& partition,
                                  const std::optional<Packages>& packages, bool& first_header,
                                  PartitionPlan& out)
{
    if (partition.header_byte_count == 0)
        return {};
    const Bytes area = TRY(io::read_exact_at(input, partition.header_start, partition.header_byte_count));
    HeaderRewrite rewrite = TRY(write_header_metadata(area, packages ? &*packages : nullptr));
    if (packages && first_header && !rewrite.updated)
        return fail(ContainerError::invalid("header metadata",
                                            "could not find the packages and descriptor to update"));
    // Not reached for a partition without header metadata, so the strict check waits for the first
    // one that has some.
    first_header = false;
    out.header_size =
        write::padded_size(rewrite.bytes.size(), partition.header_byte_count, analysis.kag_size);
    out.header_input_length = rewrite.input_length;
    out.header = std::move(rewrite.bytes);
    return {};
}

// Re-encodes the index segments of one partition with the new offsets. anc_delta is handed from
// partition to partition, so the partitions have to be planned in file order with the same
// variable.
ContainerResult<void> plan_index(const Analysis& analysis, const PartitionInfo& partition, Plan& plan,
                                 std::optional<AncDelta>& anc_delta, PartitionPlan& out)
{
    if (partition.index_byte_count == 0)
        return {};
    // The item count stands for "no segment found"; the test in the loop below then drops every
    // raw item.
    size_t last_segment = partition.index_items.size();
    for (size_t i = 0; i < partition.index_items.size(); ++i)
        if (std::holds_alternative<IndexSegment>(partition.index_items[i]))
            last_segment = i;
    ByteWriter bytes;
    uint64_t input_length = 0;
    for (size_t i = 0; i < partition.index_items.size(); ++i) {
        const IndexItem& item = partition.index_items[i];
        if (const auto* raw = std::get_if<RawKlv>(&item)) {
            input_length += raw->bytes.size();
            // Raw items survive only in front of the last segment. For raw, segment, raw,
            // last_segment is 1: item 0 is written, item 2 is left out, and write_area pads the
            // space behind the segment again. input_length counts both.
            if (last_segment < partition.index_items.size() && i < last_segment)
                bytes.bytes(raw->bytes);
            continue;
        }
        const auto& segment = std::get<IndexSegment>(item);
        // Encoded with its own length field width only to measure the space the segment took in
        // the input.
        input_length += TRY(write::encode_set(segment.key, segment.items, segment.ber_size)).size();
        // A copy, since the analysis is const and plan_index_table changes the items.
        std::vector<metadata::Item> items = segment.items;
        TRY(plan_index_table(items, plan.input_offsets, plan.output_offsets, plan.package_sizes,
                             plan.before_anc, plan.new_track, anc_delta));
        bytes.bytes(TRY(write::encode_set(segment.key, items, 4)));
    }
    out.index_input_length = input_length;
    out.index_size = write::padded_size(bytes.size(), partition.index_byte_count, analysis.kag_size);
    out.index = std::move(bytes).take();
    return {};
}

bool lists_anc_label(const PartitionPack& pack)
{
    for (const Ul& label : pack.essence_containers)
        if (is_anc_essence_container(label))
            return true;
    return false;
}

/// The pack value with the ANC label appended when a track is added.
ContainerResult<Bytes> pack_value_with_label(const PartitionInfo& partition, bool new_track)
{
    // Unchanged when no track is added or the label is already listed, so the label is never
    // listed twice by this step.
    Bytes value = partition.pack_value;
    if (!new_track || lists_anc_label(partition.pack))
        return value;
    const Bytes batch =
        TRY(write::append_to_batch(ByteView(value).subspan(kEssenceContainers), kAncEssenceContainer));
    value.resize(kEssenceContainers);
    value.insert(value.end(), batch.begin(), batch.end());
    return value;
}

// Size of a whole KLV: a 16-byte key, the length field and the value. A value of 120 bytes with a
// 4-byte length field gives 140.
uint64_t klv_size(uint64_t value_length, uint8_t ber_size)
{
    return 16 + write::ber_size_for(value_length, ber_size) + value_length;
}

// Works in three rounds: sizes of all areas, then offsets, then pack values. They cannot be
// merged, because a pack names the footer, which lies behind it, and an offset depends on every
// size before it.
ContainerResult<void> plan_partitions(io::Reader& input, const Analysis& analysis, Plan& plan)
{
    const auto packages = TRY(packages_to_add(input, analysis, plan.new_track));
    std::optional<AncDelta> anc_delta;
    bool first_header = true;
    // Pack values held back until the offsets are known; same order as plan.partitions.
    std::vector<Bytes> values;
    for (const PartitionInfo& partition : analysis.partitions) {
        PartitionPlan out;
        TRY(plan_header(input, analysis, partition, packages, first_header, out));
        TRY(plan_index(analysis, partition, plan, anc_delta, out));
        values.push_back(TRY(pack_value_with_label(partition, plan.new_track)));
        // Uses the value with the label already appended, as the extra label can push the pack
        // into a larger area.
        out.pack_area = write::padded_size(klv_size(values.back().size(), partition.pack_ber_size),
                                           partition.pack_area, analysis.kag_size);
        plan.partitions.push_back(std::move(out));
    }
    // Offsets, then the pack values that name them.
    uint64_t offset = 0;
    std::optional<uint64_t> footer;
    for (size_t n = 0; n < analysis.partitions.size(); ++n) {
        const PartitionInfo& partition = analysis.partitions[n];
        PartitionPlan& out = plan.partitions[n];
        out.offset = offset;
        if (!footer && partition.pack.kind == PartitionKind::Footer)
            footer = offset;
        // The last term is the stretch between the start of the essence and the first package,
        // which write_file copies unchanged.
        offset += out.pack_area + out.header_size + out.index_size +
                  (partition.first_package_offset - partition.essence_start);
        for (size_t k = partition.packages_begin; k < partition.packages_end; ++k)
            offset += plan.package_sizes[k];
    }
    for (size_t n = 0; n < analysis.partitions.size(); ++n) {
        const PartitionInfo& partition = analysis.partitions[n];
        PartitionPlan& out = plan.partitions[n];
        ByteWriter value(std::move(values[n]));
        value.patch_u64be(kThisPartition, out.offset);
        // The first partition has no predecessor and gets 0.
        value.patch_u64be(kPreviousPartition, n > 0 ? plan.partitions[n - 1].offset : 0);
        // A pack that left the footer position at 0 in the input keeps 0.
        value.patch_u64be(kFooterPartition, partition.pack.footer_partition != 0 ? footer.value_or(0) : 0);
        value.patch_u64be(kHeaderByteCount, out.header_size);
        value.patch_u64be(kIndexByteCount, out.index_size);
        // Counted within the essence, hence output_offsets and not the file offset. Partitions
        // without packages keep the value they had.
        if (partition.pack.body_sid != 0 && partition.packages_begin != partition.packages_end)
            value.patch_u64be(kBodyOffset, plan.output_offsets[partition.packages_begin]);
        out.pack_klv = write::klv(partition.pack_key, std::move(value).take(), partition.pack_ber_size);
        // Each comparison adds 0 or 1, so one partition counts for at most 3 regions.
        plan.report.resized_regions += (out.pack_area != partition.pack_area) +
                                       (out.header_size != partition.header_byte_count) +
                                       (out.index_size != partition.index_byte_count);
    }
    plan.total = offset;
    return {};
}

// Rebuilds the random index pack from the planned partition offsets and adds its size to the
// total, so it has to follow plan_partitions.
ContainerResult<void> plan_rip(io::Reader& input, const Analysis& analysis, Plan& plan)
{
    if (!analysis.ends_with_rip)
        return {};
    const klv::Klv old = TRY(klv::read_klv(input, analysis.rip_offset, analysis.file_length));
    // Each partition takes 12 bytes, 4 for the body SID and 8 for the offset, and 4 more hold the
    // closing length. Three partitions give 40.
    const uint64_t value_length = 12 * analysis.partitions.size() + 4;
    ByteWriter value;
    for (size_t n = 0; n < analysis.partitions.size(); ++n) {
        value.u32be(analysis.partitions[n].pack.body_sid);
        value.u64be(plan.partitions[n].offset);
    }
    // The closing length covers the whole pack with key and length field: 16 + 4 + 40 = 60 for
    // three partitions and a 4-byte length field.
    value.u32be(uint32_t(klv_size(value_length, old.ber_size)));
    plan.rip = write::klv(old.key, std::move(value).take(), old.ber_size);
    plan.total += plan.rip->size();
    return {};
}

ContainerResult<Plan> make_plan(io::Reader& input, const Analysis& analysis,
                                const std::vector<uint32_t>& sizes, const RewrapOptions& options)
{
    // Later steps index sizes by package without a bounds check, so the counts must match here.
    if (sizes.size() != analysis.packages.size())
        return fail(ContainerError::invalid("captions", fmt::format("{} CDPs for {} content packages",
                                                                    sizes.size(), analysis.packages.size())));
    if (analysis.has_anc_track && !options.replace)
        return fail(
            ContainerError::unsupported("the file already has an ANC track; pass --replace to rebuild it"));
    Plan plan;
    plan.new_track = !analysis.has_anc_track;
    // Comes before the sizing, which adds the element size to these positions.
    plan.before_anc = TRY(read_index_entries(analysis, plan.new_track));
    size_packages(analysis, sizes, plan);
    equalise_packages(analysis, plan);
    TRY(check_package_gaps(analysis, plan));
    running_offsets(analysis, plan);
    TRY(plan_partitions(input, analysis, plan));
    TRY(plan_rip(input, analysis, plan));
    plan.report.edit_units = analysis.packages.size();
    plan.report.output_bytes = plan.total;
    // Converted before subtracting, because the output can be smaller than the input.
    plan.report.size_change = int64_t(plan.total) - int64_t(analysis.file_length);
    plan.report.added_track = plan.new_track;
    plan.report.cbr_index = analysis.edit_unit_byte_count.has_value();
    return plan;
}

/// Writes the planned bytes of an area; reuses the input's trailing bytes
/// when the area kept its size and content length, else fills the rest.
struct Area {
    // A view into the plan, which has to outlive the write.
    ByteView bytes;
    uint64_t input_length;
    uint64_t planned;
    uint64_t input_start;
    uint64_t input_size;
};

/// A fill item of `n` bytes, refused when it would run past the planned
/// output size: a size that wrapped round must never reach the disk.
ContainerResult<void> fill(write::CountingWriter& out, uint64_t n, uint64_t planned_total)
{
    // The first test keeps planned_total - n from wrapping. A planned size 8 below its content
    // arrives here as 2^64 - 8 and is refused.
    if (n > planned_total || out.written() > planned_total - n)
        return fail(ContainerError::invalid("rewrap", fmt::format("a fill of {} bytes at byte {} runs past "
                                                                  "the planned {} bytes",
                                                                  n, out.written(), planned_total)));
    return write::write_fill(out, n);
}

ContainerResult<void> write_area(const Area& area, InputCopier& in, write::CountingWriter& out,
                                 uint64_t planned_total)
{
    if (auto w = out.write_all(area.bytes); !w)
        return fail(output_error(w.error()));
    // Both lengths must match for the old tail to fit. With 300 content bytes in a 512-byte area
    // the last 212 are copied; if the content grows to 360 in the same area, a fill of 152 is
    // written instead.
    if (area.bytes.size() == area.input_length && area.planned == area.input_size)
        return in.copy(area.input_start + area.input_length, area.input_start + area.input_size, out);
    return fill(out, area.planned - area.bytes.size(), planned_total);
}

// Bundles references for the write functions and owns nothing, so all it refers to must live until
// write_file returns.
struct Writer {
    const Analysis& analysis;
    const Plan& plan;
    InputCopier& in;
    write::CountingWriter& out;
    const PayloadSource& payloads;
    const std::vector<uint32_t>& sizes;
    const RewrapOptions& options;
    const ProgressFn& progress;
};

// Builds the element value around the payload. A CDP is wrapped into one packet, on the line of
// the CDP it replaces if there was one, else on the line from the options. An OP-47 payload
// already holds packets and only needs counting. Without an old value the element is built from
// scratch.
ContainerResult<Bytes> new_anc_value(Writer& w, const PackageInfo& package, ByteView payload,
                                     std::optional<ByteView> old)
{
    if (w.analysis.payload_kind == PayloadKind::Cdp) {
        const Bytes packet = cdp_anc_packet(package.kept.cdp_line.value_or(w.options.anc_line), payload);
        return rebuild_anc_element(old, PayloadKind::Cdp, package.kept.caption_position, 1, packet);
    }
    const uint16_t count = TRY(count_anc_packets(payload));
    return rebuild_anc_element(old, PayloadKind::Op47, package.kept.caption_position, count, payload);
}

ContainerResult<void> write_package(Writer& w, size_t i)
{
    const PackageInfo& package = w.analysis.packages[i];
    // Each call takes the next payload, so packages have to be written once each and in order.
    const std::optional<Bytes> payload = w.payloads();
    if (!payload)
        return fail(ContainerError::invalid("captions", fmt::format("no CDP for edit unit {}", i)));
    // The element size is already fixed in offsets and index tables; a payload of another length
    // would shift everything behind it.
    if (payload->size() != w.sizes[i])
        return fail(ContainerError::invalid("captions",
                                            fmt::format("edit unit {}: CDP size changed between passes", i)));

    const uint64_t x = package.anc ? package.anc->offset : package.insertion_point;
    // system_pack is the position of the flag byte itself. It is patched only for a new track and
    // only when it lies in the copied range in front of the element.
    if (w.plan.new_track && package.system_pack && *package.system_pack < x) {
        const uint64_t flag_at = *package.system_pack;
        TRY(w.in.copy(package.start, flag_at, w.out));
        uint8_t flags = 0;
        TRY(w.in.read(flag_at, std::span(&flags, 1)));
        // Setting the bit leaves the other flags alone and changes nothing if it was set: 0x5C
        // becomes 0x5E, 0x5E stays.
        flags |= kDataItemFlag;
        if (auto r = w.out.write_all(ByteView(&flags, 1)); !r)
            return fail(output_error(r.error()));
        TRY(w.in.copy(flag_at + 1, x, w.out));
    } else {
        TRY(w.in.copy(package.start, x, w.out));
    }
    // check_package_gaps has shown that this difference is not negative and is 0 or large enough
    // for a fill item.
    TRY(fill(w.out, w.plan.before_anc[i] - (x - package.start), w.plan.total));

    Key key = kNewAncKey;
    uint8_t ber_size = kNewAncBerSize;
    std::optional<Bytes> old;
    if (package.anc) {
        // An existing element keeps its key and length field width; its old value is read in full
        // because it supplies the packets to keep.
        TRY(w.in.read(package.anc->offset, key));
        ber_size = package.anc->ber_size;
        const uint64_t value_at = package.anc->offset + 16 + ber_size;
        old.emplace(size_t(package.anc->end - value_at));
        TRY(w.in.read(value_at, *old));
    }
    const Bytes value =
        TRY(new_anc_value(w, package, *payload, old ? std::optional<ByteView>(*old) : std::nullopt));
    const Bytes element = write::klv(key, value, ber_size);
    // Compares the real size with the estimate of size_packages before the element is written.
    if (element.size() != w.plan.anc_sizes[i])
        return fail(
            ContainerError::invalid("ANC element", fmt::format("edit unit {}: size {} vs planned {}", i,
                                                               element.size(), w.plan.anc_sizes[i])));
    if (auto r = w.out.write_all(element); !r)
        return fail(output_error(r.error()));

    const uint64_t planned_end = w.plan.before_anc[i] + w.plan.anc_sizes[i];
    // The element ends where it used to and the package kept its size, so the bytes behind it are
    // still valid in place.
    if (package.anc && package.anc->end == package.start + planned_end &&
        w.plan.package_sizes[i] == package_size(package))
        return w.in.copy(package.anc->end, package.end, w.out);
    return fill(w.out, w.plan.package_sizes[i] - planned_end, w.plan.total);
}

// Emits each partition in the order plan_partitions added up the sizes: pack, header metadata,
// index, the bytes before the first package, then the packages. A change of order here needs the
// same change there.
ContainerResult<void> write_file(Writer& w)
{
    for (size_t n = 0; n < w.analysis.partitions.size(); ++n) {
        const PartitionInfo& partition = w.analysis.partitions[n];
        const PartitionPlan& pp = w.plan.partitions[n];
        // Length of the pack in the input without the padding behind it.
        const uint64_t input_pack = 16 + partition.pack_ber_size + partition.pack_value.size();
        TRY(write_area({pp.pack_klv, input_pack, pp.pack_area, partition.offset, partition.pack_area}, w.in,
                       w.out, w.plan.total));
        if (pp.header)
            TRY(write_area({*pp.header, pp.header_input_length, pp.header_size, partition.header_start,
                            partition.header_byte_count},
                           w.in, w.out, w.plan.total));
        if (pp.index)
            TRY(write_area({*pp.index, pp.index_input_length, pp.index_size, partition.index_start,
                            partition.index_byte_count},
                           w.in, w.out, w.plan.total));
        TRY(w.in.copy(partition.essence_start, partition.first_package_offset, w.out));
        for (size_t i = partition.packages_begin; i < partition.packages_end; ++i) {
            TRY(write_package(w, i));
            // i counts packages across the whole file, so reports follow units 0, 256, 512 and so
            // on.
            if (i % kProgressEvery == 0 && w.progress)
                w.progress(w.out.written(), w.plan.total);
        }
    }
    if (w.plan.rip)
        if (auto r = w.out.write_all(*w.plan.rip); !r)
            return fail(output_error(r.error()));
    // Catches a drift between plan and output that the checks on single elements miss, for example
    // in a copied range.
    if (w.out.written() != w.plan.total)
        return fail(ContainerError::invalid(
            "rewrap", fmt::format("wrote {} bytes, planned {}", w.out.written(), w.plan.total)));
    return {};
}

} // namespace

ContainerResult<RewrapReport> rewrap(io::Reader& input, const Analysis& analysis, ByteSink& output,
                                     const std::vector<uint32_t>& sizes, const PayloadSource& payloads,
                                     const RewrapOptions& options, const ProgressFn& progress)
{
    // A plan that fails returns here, before anything has gone to the sink.
    const Plan plan = TRY(make_plan(input, analysis, sizes, options));
    InputCopier in(input);
    write::CountingWriter out(output);
    Writer writer{analysis, plan, in, out, payloads, sizes, options, progress};
    TRY(write_file(writer));
    if (progress)
        progress(out.written(), out.written());
    return plan.report;
}

} // namespace lum::mxf::embed
