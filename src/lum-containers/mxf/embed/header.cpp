/*
 * Re-emits a header metadata block, either unchanged or with references to a new ANC track merged
 * in. split_block cuts the block into KLVs and finds where the trailing fill begins;
 * write_header_metadata then walks the KLVs, and extend_set decides for each local set whether it
 * gains a reference. A set that gains nothing is copied as raw bytes, and the new sets follow the
 * last KLV that is not fill.
 */
#include "lum-containers/mxf/embed/header.h"

#include <fmt/format.h>

#include "lum-containers/mxf/embed/write.h"

namespace lum::mxf::embed {
namespace {

using metadata::InstanceUid;
using metadata::Item;
namespace tag = metadata::tag;

constexpr size_t kPrefaceKindByte = 14;

struct BlockKlv {
    Key key{};
    size_t offset = 0;
    size_t value_start = 0;
    size_t end = 0;
    uint8_t ber_size = 1;
};

// Cuts the block into KLVs and sets input_length to the end of the last one that is not fill. With
// sets at 0..100 and 200..300 and fill at 100..200 and 300..512, input_length is 300: the inner
// fill counts, the trailing fill does not.
ContainerResult<std::vector<BlockKlv>> split_block(ByteView bytes, uint64_t& input_length)
{
    std::vector<BlockKlv> items;
    input_length = 0;
    size_t p = 0;
    // A KLV needs at least 17 bytes, a key and one length byte; a shorter rest is ignored.
    while (bytes.size() > 16 && bytes.size() - p >= 17) {
        const klv::BerLength ber = TRY(klv::decode_ber_length(bytes.subspan(p + 16)));
        const uint64_t value = p + 16 + ber.size;
        // The first test keeps the subtraction in the second from wrapping.
        if (value > bytes.size() || ber.length > bytes.size() - value)
            return fail(ContainerError::invalid("header metadata", fmt::format("KLV at {} overruns", p)));
        BlockKlv item;
        std::copy_n(bytes.begin() + ptrdiff_t(p), 16, item.key.begin());
        item.offset = p;
        item.value_start = size_t(value);
        item.end = size_t(value + ber.length);
        item.ber_size = ber.size;
        if (!klv::is_fill_key(item.key))
            input_length = item.end;
        items.push_back(item);
        p = item.end;
    }
    return items;
}

std::optional<InstanceUid> instance_uid(const std::vector<Item>& items)
{
    for (const Item& item : items) {
        if (item.tag != tag::kInstanceUid)
            continue;
        // The first InstanceUID item decides: with a wrong length the set counts as having none.
        if (item.value.size() != 16)
            return std::nullopt;
        InstanceUid uid{};
        std::copy(item.value.begin(), item.value.end(), uid.begin());
        return uid;
    }
    return std::nullopt;
}

Bytes empty_batch()
{
    return write::batch(16, {});
}

/// Appends `item` to the batch held by `tag` (an empty batch when missing).
ContainerResult<void> append_reference(std::vector<Item>& items, uint16_t wanted, ByteView item)
{
    const Item* found = nullptr;
    for (const Item& candidate : items)
        if (candidate.tag == wanted && !found)
            found = &candidate;
    // A copy, because found points into the vector that set_item changes.
    const Bytes current = found ? found->value : empty_batch();
    metadata::set_item(items, wanted, TRY(write::append_to_batch(current, item)));
    return {};
}

bool lists_anc_container(const std::vector<Item>& items)
{
    for (const Item& item : items)
        if (item.tag == tag::kEssenceContainers) {
            // Only the first EssenceContainers item is looked at. A label already listed must not
            // be appended a second time.
            for (const ByteView label : metadata::batch_items(item.value))
                if (is_anc_essence_container(label))
                    return true;
            return false;
        }
    return false;
}

/// The changes a set gets, if any; false when it stays as it is.
ContainerResult<bool> extend_set(std::vector<Item>& items, const Key& key, const Packages& packages)
{
    // The UID tests come before the key test, and a set takes at most one of the four branches.
    const auto uid = instance_uid(items);
    if (uid && *uid == packages.material_package) {
        TRY(append_reference(items, tag::kTracks, packages.material_track));
        return true;
    }
    if (uid && *uid == packages.file_package) {
        TRY(append_reference(items, tag::kTracks, packages.file_track));
        return true;
    }
    if (uid && *uid == packages.multiple_descriptor) {
        TRY(append_reference(items, tag::kSubDescriptorUids, packages.anc_descriptor));
        return true;
    }
    if (key[kPrefaceKindByte] == metadata::kind::kPreface) {
        if (!lists_anc_container(items))
            TRY(append_reference(items, tag::kEssenceContainers, kAncEssenceContainer));
        TRY(append_reference(items, tag::kIdentifications, packages.identification));
        return true;
    }
    return false;
}

} // namespace

ContainerResult<HeaderRewrite> write_header_metadata(ByteView bytes, const Packages* packages)
{
    HeaderRewrite out;
    const std::vector<BlockKlv> items = TRY(split_block(bytes, out.input_length));
    const ByteView used = bytes.first(size_t(out.input_length));
    // All three sets must be there exactly once before anything is changed; otherwise some
    // references would be added and others not, or one would be added twice.
    const bool holds_sets = packages &&
                            metadata::count_sets_with_uid(bytes, packages->material_package) == 1 &&
                            metadata::count_sets_with_uid(bytes, packages->file_package) == 1 &&
                            metadata::count_sets_with_uid(bytes, packages->multiple_descriptor) == 1;
    if (!holds_sets) {
        out.bytes.assign(used.begin(), used.end());
        return out;
    }
    ByteWriter block;
    for (const BlockKlv& item : items) {
        // From here on there is only trailing fill, which must not end up between the old sets and
        // the new ones.
        if (item.offset >= out.input_length)
            break;
        const ByteView raw = bytes.subspan(item.offset, item.end - item.offset);
        if (!metadata::is_local_set_key(item.key)) {
            block.bytes(raw);
            continue;
        }
        std::vector<Item> set =
            TRY(metadata::parse_local_set(bytes.subspan(item.value_start, item.end - item.value_start)));
        // Only changed sets are encoded again, with the BER length size they had.
        if (TRY(extend_set(set, item.key, *packages)))
            block.bytes(TRY(write::encode_set(item.key, set, item.ber_size)));
        else
            block.bytes(raw);
    }
    block.bytes(packages->new_sets);
    out.bytes = std::move(block).take();
    out.updated = true;
    return out;
}

} // namespace lum::mxf::embed
