/*
 * Reads a picture element in growing prefixes until macroblock row 1 decodes, then looks for a
 * CEA-608 waveform on the rows of that band, once per field. The row decoder answers with rows, a
 * request for more bytes or the absence of a sequence header, and the read loop turns these into a
 * search, a longer read or an error. Every attempt starts again at the element's first byte, so no
 * decoder state passes from one to the next.
 */
#include "lum-containers/mxf/d10_line21.h"

#include <algorithm>
#include <array>

#include "lum-containers/essence/mpeg2_intra.h"

namespace lum::mxf::captions {
namespace {

/// The first read of a picture, and how much more each retry reads.
constexpr uint64_t kFirstRead = 16384;
constexpr uint64_t kRetryFactor = 4;

/// Macroblock row 1 holds frame rows 16 to 31, lines 21 and 284 among them.
constexpr uint32_t kBandFirstRow = 1;
constexpr uint32_t kBandEndRow = 2;

/// Rows searched for each field: the row of line 21 (line 284) first, then
/// one line above and below, then further up the vertical interval.
constexpr std::array<uint32_t, 8> kField1Rows = {28, 26, 30, 24, 22, 20, 18, 16};
// Even rows belong to field 1 and odd rows to field 2, so neither search can pick up the other
// field's waveform.
constexpr std::array<uint32_t, 8> kField2Rows = {29, 27, 31, 25, 23, 21, 19, 17};

struct FieldDecode {
    uint32_t row = 0;
    line21::Line21Pair pair;
};

template <size_t N>
std::optional<FieldDecode> search_rows(const LumaRows& rows, const std::array<uint32_t, N>& order)
{
    // The stride may be wider than the picture; the smaller value keeps padding out of the
    // waveform and the slice inside its row.
    const size_t width = std::min<size_t>(rows.stride, rows.horizontal_size);
    for (const uint32_t row : order) {
        if (row < rows.first_row || rows.stride == 0)
            continue;
        // With first row 16 and a stride of 720, row 28 starts at 12 * 720 = 8640. A row that is
        // not wholly in the samples is skipped.
        const uint64_t offset = uint64_t(row - rows.first_row) * rows.stride;
        if (offset + rows.stride > rows.samples.size())
            continue;
        const auto pair = line21::decode_line(ByteView(rows.samples).subspan(size_t(offset), width));
        if (pair)
            return FieldDecode{row, *pair};
    }
    return std::nullopt;
}

} // namespace

PictureRowDecoder mpeg2_row_decoder()
{
    return [](ByteView bytes, bool whole) -> Result<DecodedRows, ContainerError> {
        namespace intra = essence::mpeg2_intra;
        const std::optional<intra::IntraPicture> picture = TRY(intra::parse_picture(bytes));
        if (!picture)
            return NoSequenceHeader{};
        std::optional<intra::LumaRows> rows =
            TRY(intra::decode_line21_rows(bytes, *picture, kBandFirstRow, kBandEndRow, whole));
        if (!rows)
            return RowsIncomplete{};
        return LumaRows{std::move(rows->samples), rows->first_line, rows->stride, picture->width};
    };
}

bool is_d10_525_picture(ByteView head)
{
    return essence::mpeg2_intra::is_d10_525_sequence(head);
}

Result<Line21Result, ContainerError> decode_d10_line21(io::Reader& input, uint64_t length, uint64_t offset,
                                                       const PictureRowDecoder& decoder)
{
    uint64_t n = std::min(length, kFirstRead);
    for (;;) {
        const Bytes bytes = TRY(io::read_at(input, offset, n));
        // An input that ends inside the element has nothing more to give.
        const bool whole = n >= length || bytes.size() < n;
        const DecodedRows decoded = TRY(decoder(bytes, whole));
        if (std::holds_alternative<NoSequenceHeader>(decoded))
            return fail(
                ContainerError::unsupported("the picture does not start with an MPEG-2 sequence header"));
        if (std::holds_alternative<RowsIncomplete>(decoded)) {
            if (whole)
                return fail(ContainerError::invalid("MPEG-2 picture", "macroblock row 1 is incomplete"));
            // An element of 150000 bytes is tried with 16384, 65536 and then 150000 bytes. The
            // last try counts as whole, so the loop ends.
            n = std::min(length, kRetryFactor * n);
            continue;
        }
        const LumaRows& rows = std::get<LumaRows>(decoded);
        Line21Result result;
        // The size of the last request, not a sum over the retries, because each read starts again
        // at the same offset.
        result.bytes_read = n;
        // The fields are searched independently: one without a waveform keeps its defaults and
        // does not affect the other.
        if (const auto first = search_rows(rows, kField1Rows)) {
            result.first_found = true;
            result.first_row = first->row;
            result.first_decode = first->pair;
        }
        if (const auto second = search_rows(rows, kField2Rows)) {
            result.second_found = true;
            result.second_row = second->row;
            result.second_decode = second->pair;
        }
        return result;
    }
}

Result<Line21Result, ContainerError> decode_d10_line21(io::Reader& input, uint64_t length, uint64_t offset)
{
    return decode_d10_line21(input, length, offset, mpeg2_row_decoder());
}

} // namespace lum::mxf::captions
