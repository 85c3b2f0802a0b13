#pragma once
/// Captions carried inside the video of an MP4/MOV file: every access unit of
/// an H.264 or HEVC track receives one SEI NAL unit with an ATSC A/53 caption
/// message for its frame, directly in front of its first coded slice; with
/// replace, existing A/53 messages are taken out first (units holding only
/// A/53 are removed, mixed ones rebuilt without it).
///
/// The new file is a sorted list of byte edits at input offsets (insert an
/// SEI, replace or remove a NAL unit, rewrite a box header, put the new moov
/// in place of the old) applied while the input is copied; no sample is held
/// whole. The video stsz is rebuilt, every chunk offset behind an edit moves,
/// and the moov is recomputed until its size settles (at most 16 passes).
///
/// `analyse` reads the input once (a 4096-byte window per sample) into the
/// `SeiScan`; `embed_a53_sei` plans; `write_sei_plan` streams the plan to a
/// byte sink with the payloads the caller builds per frame. Single-threaded.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mp4 {

/// `Invalid` {"mp4", "video sample entry has no valid avcC/hvcC"}.
ContainerError error_invalid_avcc();

} // namespace lum::mp4

namespace lum::mp4::sei_embed {

/// The largest NAL unit in front of a slice that is read whole (1 MiB).
inline constexpr uint64_t kMaxPrefixNal = uint64_t(1) << 20;
/// The window through which a sample's NAL headers are read.
inline constexpr size_t kAccessUnitWindow = 4096;
/// The most changed SEI NAL units in one sample.
inline constexpr size_t kMaxRemovalsPerSample = 65535;

/// A NAL unit in front of the first coded slice.
struct PrefixNal {
    /// Of its length field, within the sample.
    uint64_t offset = 0;
    /// The NAL unit with its header, without its length field.
    Bytes bytes;
    friend bool operator==(const PrefixNal&, const PrefixNal&) = default;
};

struct AccessUnitNals {
    std::vector<PrefixNal> nals;
    /// Of the first coded slice's length field within the sample; the sample
    /// size when there is no coded slice.
    uint64_t slice_offset = 0;
    /// The slice's NAL header (second byte 0 for H.264).
    std::array<uint8_t, 2> slice_header{};
};

struct SampleScan {
    uint64_t offset = 0;
    /// Into `SeiScan::removals`.
    uint32_t first_removal = 0;
    uint16_t removal_count = 0;
    uint32_t size = 0;
    /// The insertion point.
    uint32_t slice_offset = 0;
    /// The NAL header of the SEI to insert (one byte used for H.264).
    std::array<uint8_t, 2> sei_header{};
};

/// A change to an existing A/53 SEI NAL unit.
struct SeiRemoval {
    /// The rebuilt unit behind its own length field; none removes the unit.
    std::optional<Bytes> replacement;
    /// Of the old unit's length field, within the sample.
    uint32_t offset = 0;
    /// The old unit with its length field.
    uint32_t length = 0;
};

/// The analysis of an input for SEI embedding.
struct SeiScan {
    std::vector<boxes::BoxHeader> boxes;
    /// The raw 32-bit size field of each top-level box.
    std::vector<uint32_t> size_fields;
    size_t moov_index = 0;
    Bytes moov;
    /// Among the traks of the moov.
    size_t video_trak_index = 0;
    uint32_t video_track_id = 0;
    /// Decode order.
    std::vector<SampleScan> samples;
    std::vector<SeiRemoval> removals;
    /// For each sample in decode order, its frame in presentation order.
    std::vector<uint32_t> frame_of_sample;
    /// Samples with at least one SEI carrying A/53 data.
    uint64_t access_units_with_a53 = 0;
    /// A/53-bearing SEI NAL units that cannot be rebuilt without it.
    uint64_t unparseable_a53_nals = 0;
    uint64_t input_size = 0;
    bool moov_after_media = false;
    bool hevc = false;
    uint8_t nal_length_size = 4;

    // What the embed command reports about the input.
    uint32_t media_timescale = 0;
    uint32_t sample_duration = 0;
    FrameRate frame_rate = FrameRate::Fps25;
    std::optional<Timecode> tmcd_timecode;
    bool quicktime = false;
    /// Presentation order differs from decode order.
    bool reordered = false;
};

struct ReplaceBytes {
    Bytes bytes;
    friend bool operator==(const ReplaceBytes&, const ReplaceBytes&) = default;
};
struct InsertSei {
    uint32_t frame = 0;
    std::array<uint8_t, 2> header{};
    friend bool operator==(const InsertSei&, const InsertSei&) = default;
};
struct NewMoov {
    friend bool operator==(const NewMoov&, const NewMoov&) = default;
};

/// One change at an input offset.
struct ByteEdit {
    std::variant<ReplaceBytes, InsertSei, NewMoov> kind;
    uint64_t offset = 0;
    /// Input bytes skipped at `offset`.
    uint64_t removed = 0;
};

struct SeiEmbedPlan {
    /// Sorted by offset.
    std::vector<ByteEdit> edits;
    /// Each edit's offset with the running growth after it.
    std::vector<std::pair<uint64_t, int64_t>> shifts;
    /// The new moov box.
    Bytes moov;
    uint64_t sample_count = 0;
    /// All inserted SEI NAL units with their length fields.
    uint64_t inserted_bytes = 0;
    uint64_t removed_seis = 0;
    uint64_t rebuilt_seis = 0;
    uint64_t old_moov_size = 0;
    uint64_t new_moov_size = 0;
    uint64_t header_edits = 0;
    /// Of those, 32-bit sizes turned into 64-bit ones.
    uint64_t promoted_headers = 0;
    uint64_t promoted_tables = 0;
    uint64_t output_size = 0;
    bool moov_after_media = false;
    /// Copied from the scan, for the writer.
    uint8_t nal_length_size = 4;
    bool hevc = false;
};

/// H.264 1 to 5, 14, 20; HEVC 0 to 31.
bool is_slice_nal(bool hevc, uint8_t nal_type);

/// The NAL units in front of the first slice of one sample: with `keep_all`
/// every one, otherwise only SEI units.
ContainerResult<AccessUnitNals> read_access_unit(io::Reader& input, uint64_t sample_offset,
                                                 uint64_t sample_size, uint8_t nal_length_size, bool hevc,
                                                 bool keep_all);

/// 4 bytes at each offset, big-endian.
ContainerResult<std::vector<uint32_t>> read_u32s_at(io::Reader& input, std::span<const uint64_t> offsets);

/// The last `width` (0 to 8) bytes of `value` in big-endian order.
Bytes be_bytes(uint64_t value, uint8_t width);

/// Copies [start, end) of `input` to `out` in pieces of the buffer's size,
/// adding each piece to `done` and reporting (done, total). A buffered
/// input moving forward keeps its buffered bytes.
ContainerResult<void> copy_range(io::Reader& input, ByteSink& out, uint64_t start, uint64_t end,
                                 std::span<uint8_t> buffer, const ProgressFn& progress, uint64_t& done,
                                 uint64_t total);

/// The relocation of an input offset: x plus the growth of the last edit
/// strictly below it.
uint64_t shift_after_edits(std::span<const std::pair<uint64_t, int64_t>> shifts, uint64_t x);

/// Reads and checks the input (fragments, codec, NAL length size, uniform
/// frame rate, chunk layout) and walks every sample. Progress is (samples
/// scanned, samples) every 1024 samples and at the end.
ContainerResult<SeiScan> analyse(io::Reader& input, uint64_t input_size, const ProgressFn& progress);

/// Plans the output; `payload_sizes` holds one SEI payload length per frame
/// in presentation order.
ContainerResult<SeiEmbedPlan> embed_a53_sei(const SeiScan& scan, std::span<const uint32_t> payload_sizes,
                                            bool replace);

/// Yields the next frame's SEI payload in presentation order, or nothing
/// when the captions have ended (or a payload failed: the caller keeps why).
using PayloadSource = std::function<std::optional<Bytes>()>;

/// Applies `plan` while copying `input` to `out`. Progress is (bytes written,
/// `plan.output_size`). Returns the bytes written; the sink is flushed.
ContainerResult<uint64_t> write_sei_plan(const SeiEmbedPlan& plan, std::span<const uint32_t> payload_sizes,
                                         io::Reader& input, uint64_t input_size,
                                         const PayloadSource& payloads, ByteSink& out,
                                         const ProgressFn& progress);

} // namespace lum::mp4::sei_embed
