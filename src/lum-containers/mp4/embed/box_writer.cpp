/*
 * Serialises boxes into byte buffers, writing a big-endian size that counts the header itself,
 * then the type, then the content.
 */
#include "lum-containers/mp4/embed/box_writer.h"

namespace lum::mp4::boxes {

Bytes make_box(FourCC type, ByteView payload)
{
    ByteWriter out;
    out.u32be(uint32_t(payload.size() + 8));
    out.bytes(type);
    out.bytes(payload);
    return std::move(out).take();
}

Bytes make_full_box(FourCC type, uint8_t version, uint32_t flags, ByteView payload)
{
    Bytes out;
    out.reserve(payload.size() + 12);
    ByteWriter w(std::move(out));
    // The 12 bytes are size, type, version and three flag bytes, so an empty payload gives a
    // 12-byte box.
    w.u32be(uint32_t(payload.size() + 12));
    w.bytes(type);
    w.u8(version);
    w.u8(0);
    w.u8(0);
    w.u8(uint8_t(flags));
    w.bytes(payload);
    return std::move(w).take();
}

Bytes chunk_offset_box(uint32_t version_flags, std::span<const uint64_t> offsets, bool co64)
{
    const size_t entry = co64 ? 8 : 4;
    Bytes out;
    out.reserve(16 + offsets.size() * entry);
    ByteWriter w(std::move(out));
    // The 16 bytes are size, type, version with flags, and entry count: three offsets make 28
    // bytes as stco and 40 as co64.
    w.u32be(uint32_t(16 + offsets.size() * entry));
    w.bytes(co64 ? fourcc("co64") : fourcc("stco"));
    w.u32be(version_flags);
    w.u32be(uint32_t(offsets.size()));
    for (const uint64_t offset : offsets) {
        if (co64)
            w.u64be(offset);
        else
            w.u32be(uint32_t(offset));
    }
    return std::move(w).take();
}

} // namespace lum::mp4::boxes
