/*
 * Splits a program stream into units by start code and writes them back in input order, with only
 * the payloads of the video PES packets passed through the edit state. PsUnits keeps a sliding
 * window over the reader and hands out views into it, so each unit has to be used before the next
 * call. rewrite_stream pulls units until none is left, copies the non-video ones, and sends video
 * through InsertState::insert_a53 and write_pes. The elementary stream position it passes along
 * counts input bytes, which is how the planned edits find their place. Everything leaves through
 * the writer's stage, which is flushed at the end.
 */
#include "lum-containers/mpeg/embed/ps_rewrite.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "lum-base/bytes.h"
#include "lum-containers/mpeg/embed/ts_rewrite.h"
#include "lum-containers/mpeg/pes.h"
#include "lum-containers/mpeg/ps.h"

namespace lum::mpeg::embed::ps {

namespace {

constexpr std::string_view kPsWhat = "MPEG-PS";
constexpr size_t kMpeg2PackHeader = 14;
constexpr size_t kMpeg1PackHeader = 12;
// MPEG-2 continuations have 3 header bytes after the length field: 65532 + 3 = 65535, the largest
// 16-bit length.
constexpr size_t kMpeg2ContinuationMax = 0xFFFC;
// MPEG-1 continuations have one such byte: 65534 + 1 = 65535.
constexpr size_t kMpeg1ContinuationMax = 0xFFFE;

bool is_video_stream(uint8_t code)
{
    return code >= mpeg::ps::kFirstVideoStreamId && code <= mpeg::ps::kLastVideoStreamId;
}

} // namespace

PsUnits::PsUnits(io::Reader& input) : input_(input), buf_(kUnitsBuffer) {}

ContainerResult<void> PsUnits::refill()
{
    // The threshold of 70,000 bytes exceeds the largest PES packet (65,541). After a refill,
    // either a whole unit is in the window or the input has ended, so next() may treat a unit that
    // does not fit as the cut-off tail.
    while (!eof_ && end_ - pos_ < kUnitsRefillBelow) {
        // Moving the window and growing the buffer both invalidate the view handed out before.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (buf_.size() < end_ + kUnitsReadBlock)
            buf_.resize(end_ + kUnitsReadBlock);
        for (;;) {
            auto got = input_.read(std::span<uint8_t>(buf_.data() + end_, kUnitsReadBlock));
            if (!got) {
                if (got.error().kind == IoErrorKind::Interrupted)
                    continue;
                return fail(ContainerError(got.error()));
            }
            read_ += *got;
            end_ += *got;
            eof_ = *got == 0;
            break;
        }
    }
    return {};
}

PsUnit PsUnits::take(size_t n, PsUnit::Kind kind)
{
    const PsUnit unit{kind, ByteView(buf_.data() + pos_, n)};
    pos_ += n;
    return unit;
}

// Drains the window and the remaining input into one last unit, and marks the splitter as done.
// The bytes live in `rest_` because the returned view must outlast this call.
ContainerResult<std::optional<PsUnit>> PsUnits::take_rest()
{
    done_ = true;
    rest_.assign(buf_.begin() + ptrdiff_t(pos_), buf_.begin() + ptrdiff_t(end_));
    pos_ = end_;
    Bytes block(kUnitsReadBlock);
    while (!eof_) {
        auto got = input_.read(block);
        if (!got) {
            if (got.error().kind == IoErrorKind::Interrupted)
                continue;
            return fail(ContainerError(got.error()));
        }
        if (*got == 0)
            eof_ = true;
        read_ += *got;
        rest_.insert(rest_.end(), block.begin(), block.begin() + ptrdiff_t(*got));
    }
    if (rest_.empty())
        return std::optional<PsUnit>{};
    return std::optional<PsUnit>(PsUnit{PsUnit::Kind::Other, rest_});
}

ContainerResult<std::optional<PsUnit>> PsUnits::next()
{
    if (done_)
        return std::optional<PsUnit>{};
    TRY(refill());
    const size_t n = end_ - pos_;
    if (n < 4)
        return take_rest();
    const uint8_t* p = buf_.data() + pos_;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
        // The search starts one byte on, so the result is shifted back by 1: with 00 00 00 01 it
        // finds index 0 and one byte is taken, leaving the window at the start code.
        if (const auto found = mpeg::find_start_code(ByteView(p + 1, n - 1)))
            return std::optional<PsUnit>(take(*found + 1, PsUnit::Kind::Other));
        if (eof_)
            return take_rest();
        // The last two bytes stay behind because they may be the 00 00 of a start code whose 01
        // has not been read yet.
        return std::optional<PsUnit>(take(n - 2, PsUnit::Kind::Other));
    }
    const uint8_t c = p[3];
    size_t length = 0;
    if (c < mpeg::ps::kProgramEndCode) {
        // Codes below the end code have no length field here. Only the prefix is taken; the code
        // byte and what follows go out with the next search for a start code.
        length = 3;
    } else if (c == mpeg::ps::kProgramEndCode) {
        if (eof_) {
            // The end code at the end: it and whatever follows it, as it is.
            done_ = true;
            return std::optional<PsUnit>(take(n, PsUnit::Kind::Other));
        }
        length = 4;
    } else if (c == mpeg::ps::kPackStartCode) {
        if (n <= 13)
            return take_rest();
        // The low three bits of byte 13 count the stuffing bytes after an MPEG-2 pack header, so
        // it spans 14 to 21 bytes.
        length = (p[4] & 0xC0) == 0x40 ? kMpeg2PackHeader + (p[13] & 7) : kMpeg1PackHeader;
    } else {
        if (n <= 5)
            return take_rest();
        length = 6 + load_u16be(p + 4);
    }
    if (length > n)
        return take_rest();
    PsUnit::Kind kind = PsUnit::Kind::Other;
    // The first video stream_id met is locked in; PES packets of other video streams are then
    // copied like any other unit.
    if (is_video_stream(c) && (!video_ || *video_ == c)) {
        video_ = c;
        kind = PsUnit::Kind::Video;
    }
    return std::optional<PsUnit>(take(length, kind));
}

ContainerResult<void> write_pes(ByteView header, ByteView payload, ts::TsWriter& writer, EmbedStats& stats)
{
    const size_t h = header.size();
    // With a 19-byte header and a 70,000-byte payload, the first packet takes 65,522 bytes and its
    // length field is 65,535. The other 4,478 bytes go into one continuation of length 4,481.
    const size_t first = std::min(payload.size(), kMaxPesPacket - h);
    const size_t length = h - 6 + first;
    const std::array<uint8_t, 2> length_bytes = {uint8_t(length >> 8), uint8_t(length)};
    TRY(writer.write(header.first(4)));
    TRY(writer.write(length_bytes));
    TRY(writer.write(header.subspan(6)));
    TRY(writer.write(payload.first(first)));
    if (first == payload.size())
        return {};

    ++stats.pes_split;
    // Continuations carry no time stamps; MPEG-2 syntax keeps the flags of
    // the first packet without data_alignment_indicator.
    const bool mpeg2 = h > 6 && (header[6] & 0xC0) == 0x80;
    const size_t max = mpeg2 ? kMpeg2ContinuationMax : kMpeg1ContinuationMax;
    for (size_t at = first; at < payload.size();) {
        const size_t n = std::min(max, payload.size() - at);
        const size_t len = n + (mpeg2 ? 3 : 1);
        std::array<uint8_t, 9> head = {0x00, 0x00, 0x01, header[3], uint8_t(len >> 8), uint8_t(len)};
        size_t head_len = 6;
        if (mpeg2) {
            // The mask clears bit 2, the alignment flag, and leaves the leading 10 bits that mark
            // MPEG-2 syntax.
            head[head_len++] = uint8_t(header[6] & 0xBB);
            head[head_len++] = 0x00; // no PTS, DTS or extension
            head[head_len++] = 0x00; // PES_header_data_length
        } else {
            head[head_len++] = 0x0F; // no time stamps
        }
        TRY(writer.write(ByteView(head.data(), head_len)));
        TRY(writer.write(payload.subspan(at, n)));
        at += n;
    }
    return {};
}

ContainerResult<void> rewrite_stream(io::Reader& input, const VideoScan& scan, InsertState& state,
                                     ts::TsWriter& writer, const ProgressFn& progress)
{
    PsUnits units(input);
    uint64_t es_pos = 0;
    uint64_t video_packets = 0;
    Bytes payload;
    auto report = [&] {
        if (progress)
            progress(std::min(units.bytes_read(), scan.input_size), scan.input_size);
    };
    for (;;) {
        const std::optional<PsUnit> unit = TRY(units.next());
        if (!unit)
            break;
        if (unit->kind == PsUnit::Kind::Other) {
            TRY(writer.write(unit->bytes));
            continue;
        }
        if (units.video_stream_id() != scan.video_id)
            return fail(ContainerError::invalid(kPsWhat, "the video stream changed between passes"));
        const auto header = mpeg::parse_pes_header(unit->bytes);
        if (!header || header->header_len > unit->bytes.size() || header->header_len < 6)
            return fail(ContainerError::invalid(kPsWhat, "unreadable video PES header"));
        const ByteView body = unit->bytes.subspan(header->header_len);
        payload.clear();
        TRY(state.insert_a53(es_pos, body, payload));
        ++state.stats().pes_rewritten;
        TRY(write_pes(unit->bytes.subspan(0, header->header_len), payload, writer, state.stats()));
        // Advances by the input size, not by the edited size, since the edits are addressed by
        // input positions.
        es_pos += body.size();
        if (++video_packets % kProgressEveryPes == 0)
            report();
    }
    TRY(writer.finish());
    report();
    return {};
}

} // namespace lum::mpeg::embed::ps
