#pragma once
/// A reader that forwards to one its owner keeps, so that code which takes
/// ownership of a reader can read from a caller's.

#include "lum-containers/io.h"

namespace lum::mpeg::embed {

class ReaderRef final : public io::Reader {
public:
    explicit ReaderRef(io::Reader& inner) : inner_(inner) {}
    Result<size_t, IoError> read(std::span<uint8_t> buffer) override { return inner_.read(buffer); }
    Result<uint64_t, IoError> seek(uint64_t offset) override { return inner_.seek(offset); }

private:
    io::Reader& inner_;
};

} // namespace lum::mpeg::embed
