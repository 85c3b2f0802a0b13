#pragma once
/// The header metadata of a rewritten MXF file: each block re-emitted without
/// its trailing fill and, when an ANC data track is being added, with the
/// Preface, the packages and the MultipleDescriptor extended to refer to the
/// new sets, which are appended. The primer pack is never changed: the new
/// sets use only standard local tags.

#include <cstdint>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/packages.h"

namespace lum::mxf::embed {

struct HeaderRewrite {
    Bytes bytes;               ///< The new block, without trailing fill.
    uint64_t input_length = 0; ///< The input block up to the end of its last non-fill KLV.
    bool updated = false;      ///< The additions were merged.
};

/// Rewrites one header metadata block. Without `packages`, or when the block
/// does not hold exactly one set for each of the material package, the file
/// package and the MultipleDescriptor, the block is returned unchanged (up
/// to `input_length`) with `updated` false.
ContainerResult<HeaderRewrite> write_header_metadata(ByteView bytes, const Packages* packages);

} // namespace lum::mxf::embed
