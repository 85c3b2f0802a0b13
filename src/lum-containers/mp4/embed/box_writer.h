#pragma once
/// Boxes of ISO base media and QuickTime files written as bytes in memory
/// (ISO/IEC 14496-12, 4.2): the embedders build every box of a rebuilt moov
/// with these. Always the 8-byte header; nothing here writes a largesize.
///
/// Preconditions, left to the callers: a payload stays below 2^32 − 8 bytes
/// and a chunk-offset table below 2^32 entries (moov payloads are at most
/// 512 MiB), and every offset of an 'stco' is below 2^32.

#include <cstdint>
#include <span>

#include "lum-base/bytes.h"
#include "lum-containers/mp4/boxes.h"

namespace lum::mp4::boxes {

/// The box types (and handler types) the embedders look for or write.
namespace types {
inline constexpr FourCC kMoov = fourcc("moov");
inline constexpr FourCC kMvhd = fourcc("mvhd");
inline constexpr FourCC kTrak = fourcc("trak");
inline constexpr FourCC kTkhd = fourcc("tkhd");
inline constexpr FourCC kMdia = fourcc("mdia");
inline constexpr FourCC kMinf = fourcc("minf");
inline constexpr FourCC kStbl = fourcc("stbl");
inline constexpr FourCC kStco = fourcc("stco");
inline constexpr FourCC kCo64 = fourcc("co64");
inline constexpr FourCC kStsz = fourcc("stsz");
inline constexpr FourCC kDinf = fourcc("dinf");
inline constexpr FourCC kDref = fourcc("dref");
inline constexpr FourCC kSaio = fourcc("saio");
inline constexpr FourCC kMoof = fourcc("moof");
inline constexpr FourCC kMvex = fourcc("mvex");
inline constexpr FourCC kMdat = fourcc("mdat");
inline constexpr FourCC kFtyp = fourcc("ftyp");
inline constexpr FourCC kFree = fourcc("free");
inline constexpr FourCC kSkip = fourcc("skip");
inline constexpr FourCC kVide = fourcc("vide");
inline constexpr FourCC kTmcd = fourcc("tmcd");
} // namespace types

/// Big-endian u32 size (payload + 8), the fourcc, the payload.
Bytes make_box(FourCC type, ByteView payload);

/// A full box: version, two zero flag bytes, the low byte of `flags`, then
/// the payload.
Bytes make_full_box(FourCC type, uint8_t version, uint32_t flags, ByteView payload);

/// A 'co64' (when `co64`) or 'stco' box: the version-and-flags word, the
/// entry count, then each offset as u64 or as its low 32 bits.
Bytes chunk_offset_box(uint32_t version_flags, std::span<const uint64_t> offsets, bool co64);

} // namespace lum::mp4::boxes
