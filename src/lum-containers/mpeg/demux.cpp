/*
 * Opens a transport or program stream reader by container kind and answers the questions that need
 * the reader's own type. Those go through typed_, a plain pointer to the object reader_ owns, so
 * that object must still be alive when they are asked.
 */
#include "lum-containers/mpeg/demux.h"

#include <fmt/format.h>

namespace lum::mpeg {

ContainerResult<Demux> Demux::open(std::unique_ptr<io::Reader> input, const ContainerKind& kind,
                                   bool record_layout, bool keep_es)
{
    if (const auto* ts = kind.get_if<ContainerKind::MpegTs>())
        return Demux(std::make_unique<ts::TsVideo>(
            std::move(input), ts::TsVideoOptions{ts->packet_size, record_layout, keep_es}));
    if (kind.is<ContainerKind::MpegPs>())
        return Demux(
            std::make_unique<ps::PsVideo>(std::move(input), ps::PsVideoOptions{record_layout, keep_es}));
    return fail(ContainerError::invalid("container", fmt::format("{} is not MPEG-TS/PS", kind.debug())));
}

std::optional<uint16_t> Demux::video_pid() const
{
    // get_if gives null when the other form is held, so a program stream has no PID.
    auto* const* ts = std::get_if<ts::TsVideo*>(&typed_);
    return ts ? (*ts)->video_pid() : std::nullopt;
}

std::optional<uint8_t> Demux::video_stream_id() const
{
    auto* const* ps = std::get_if<ps::PsVideo*>(&typed_);
    return ps ? (*ps)->video_stream_id() : std::nullopt;
}

const std::optional<Bytes>& Demux::es_copy() const
{
    // The return type is spelled out because a plain lambda would return a copy, and the reference
    // handed on would dangle.
    return std::visit([](const auto* reader) -> const std::optional<Bytes>& { return reader->es_copy(); },
                      typed_);
}

void Demux::clear_es_copy()
{
    std::visit([](auto* reader) { reader->clear_es_copy(); }, typed_);
}

} // namespace lum::mpeg
