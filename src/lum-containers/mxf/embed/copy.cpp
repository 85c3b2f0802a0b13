/*
 * Reads and copies ranges of the input, tracking the position so that consecutive ranges need no
 * seek.
 */
#include "lum-containers/mxf/embed/copy.h"

#include <algorithm>

namespace lum::mxf::embed {

ContainerResult<void> InputCopier::read(uint64_t offset, std::span<uint8_t> out)
{
    if (pos_ != offset) {
        // Unknown until the seek succeeds, so that a failed one forces a new seek next time.
        pos_ = kUnknown;
        TRY(input_.seek(offset));
        pos_ = offset;
    }
    const auto done = io::read_exact(input_, out);
    if (!done) {
        pos_ = kUnknown;
        return fail(ContainerError(done.error()));
    }
    pos_ += out.size();
    return {};
}

// The view is into buffer_ and lasts until the next piece or copy; from must not exceed to.
ContainerResult<ByteView> InputCopier::piece(uint64_t from, uint64_t to)
{
    const size_t n = size_t(std::min<uint64_t>(to - from, kPiece));
    TRY(read(from, std::span(buffer_).first(n)));
    return ByteView(buffer_).first(n);
}

ContainerResult<void> InputCopier::copy(uint64_t from, uint64_t to, write::CountingWriter& out)
{
    while (from < to) {
        const ByteView bytes = TRY(piece(from, to));
        const auto written = out.write_all(bytes);
        if (!written)
            return fail(ContainerError::output(written.error()));
        from += bytes.size();
    }
    return {};
}

} // namespace lum::mxf::embed
