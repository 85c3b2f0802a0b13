#pragma once
/// The video reader of an MPEG transport or program stream as the rewriting
/// and verifying code uses it: one value over either reader, opened from the
/// container kind, whose splitter and copied elementary stream are read
/// directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "lum-containers/io.h"
#include "lum-containers/mpeg/ps.h"
#include "lum-containers/mpeg/ts.h"

namespace lum::mpeg {

class Demux {
public:
    /// The transport form for `MpegTs` (with its packet size), the program
    /// form for `MpegPs`; any other kind is Invalid container "{kind:?} is not
    /// MPEG-TS/PS". `input` is read from its current position.
    static ContainerResult<Demux> open(std::unique_ptr<io::Reader> input, const ContainerKind& kind,
                                       bool record_layout, bool keep_es);

    /// One step of reading; false once the input is exhausted and flushed.
    ContainerResult<bool> next_unit() { return reader_->next_unit(); }
    essence::au::EsSplitter* splitter() { return reader_->state(); }
    ContainerError no_video_error() const { return reader_->no_video_error(); }

    /// The video PID (transport form).
    std::optional<uint16_t> video_pid() const;
    /// The video stream_id (program form).
    std::optional<uint8_t> video_stream_id() const;
    const std::optional<Bytes>& es_copy() const;
    /// Empties `es_copy` after its bytes have been used.
    void clear_es_copy();

    /// The reader as the caption source drains it.
    std::unique_ptr<essence::EsDemux> into_reader() && { return std::move(reader_); }

private:
    using Typed = std::variant<ts::TsVideo*, ps::PsVideo*>;
    template <typename R>
    explicit Demux(std::unique_ptr<R> reader) : typed_(reader.get()), reader_(std::move(reader))
    {
    }
    Typed typed_; ///< The same reader, by its own type.
    std::unique_ptr<essence::EsDemux> reader_;
};

} // namespace lum::mpeg
