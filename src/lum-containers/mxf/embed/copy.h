#pragma once
/// Sequential reading of an input for the MXF rewrap and verification: the
/// input is repositioned only when a read does not continue where the last
/// one ended, so that a buffered input serves runs of small pieces from its
/// buffer; large pieces go through one 4 MiB buffer.

#include <cstdint>
#include <span>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/embed/write.h"

namespace lum::mxf::embed {

class InputCopier {
public:
    static constexpr size_t kPiece = size_t(4) << 20;

    explicit InputCopier(io::Reader& input) : input_(input), buffer_(kPiece) {}

    /// Fills `out` from `offset`; a short input is an `Io` error.
    ContainerResult<void> read(uint64_t offset, std::span<uint8_t> out);
    /// Bytes `from` .. `to` of the input, in one piece (at most 4 MiB).
    ContainerResult<ByteView> piece(uint64_t from, uint64_t to);
    /// Copies bytes `from` .. `to` to `out` in pieces of at most 4 MiB.
    ContainerResult<void> copy(uint64_t from, uint64_t to, write::CountingWriter& out);
    /// Forgets the position, after someone else has read the input.
    void reset() { pos_ = kUnknown; }

private:
    static constexpr uint64_t kUnknown = ~uint64_t(0);
    io::Reader& input_;
    Bytes buffer_;
    uint64_t pos_ = kUnknown;
};

} // namespace lum::mxf::embed
