#pragma once
/// Where a writer puts the bytes it produces: a file, a pipe, a buffer in
/// memory. Writers that stream large outputs (caption files, media) take a
/// `ByteSink&` that the caller owns and keeps after the writer is done.
/// A sink is used from one thread at a time.

#include <string_view>

#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Writes all of `bytes` or fails.
    virtual Result<void, IoError> write(ByteView bytes) = 0;
    /// Pushes anything the sink itself buffers on to its destination.
    virtual Result<void, IoError> flush() = 0;

    Result<void, IoError> write(std::string_view text)
    {
        return write(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

/// A sink that collects everything in memory.
class MemorySink final : public ByteSink {
public:
    using ByteSink::write;
    Result<void, IoError> write(ByteView bytes) override
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    Result<void, IoError> flush() override { return {}; }

    const Bytes& bytes() const { return bytes_; }
    std::string_view text() const
    {
        return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    }

private:
    Bytes bytes_;
};

} // namespace lum
