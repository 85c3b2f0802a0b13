#pragma once
/// The MPEG-TS/PS run: the captions of an MCC file carried as A/53 caption
/// data inside the video itself (MPEG-2 user data, or A/53 SEI in H.264 and
/// HEVC); every other byte of the file stays as it was. The run scans the
/// video once for its pictures, rate and time code, checks the captions in a
/// first pass, rewrites the video PES packets with a second pass's A/53
/// units, verifies the written file when asked and commits it.
///
/// Stream parsing, planning, rewriting and comparison are the MPEG
/// container's (lum-containers/mpeg/embed); this run decides the order, the
/// start timecode, the progress weights and the error wording.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lum-base/bytes.h"
#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-cli/input.h"
#include "lum-cli/output.h"
#include "lum-containers/io.h"
#include "lum-containers/mpeg/embed/plan.h"
#include "lum-containers/mpeg/embed/verify.h"
#include "lum-containers/mpeg/embed/write.h"

namespace lum::cli::embed {

struct MpegEmbedReport {
    RunSummary summary;
    std::string input;     ///< Display path of the media.
    std::string captions;  ///< Display path of the caption file.
    std::string output;    ///< As the caller wrote it.
    std::string container; ///< "mpeg-ts" or "mpeg-ps".
    std::string codec;     ///< "mpeg2", "h264" or "hevc".
    std::string order;     ///< "pts" or "gop".
    uint64_t pictures = 0;
    uint64_t video_frames = 0;
    FrameRate frame_rate = FrameRate::Fps29_97;
    mpeg::embed::EmbedStats stats;
    /// Present when the output was verified.
    std::optional<mpeg::embed::VerifyReport> verification;
    Timecode end_timecode; ///< The label of the last video frame.
    uint64_t elapsed_ms = 0;
};

/// Runs the embed into `media` of the recognised `kind` (`MpegTs` or
/// `MpegPs`) and commits the output.
Result<MpegEmbedReport> run_mpeg(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                 output::Clock::time_point started, ContainerKind kind);

struct CaptionInput;

namespace embed_mpeg {

/// The A/53 carriage of a codec: SEI payloads for H.264 and HEVC, MPEG-2
/// user data otherwise.
enum class A53Kind : uint8_t { Sei, UserData };
A53Kind a53_kind_of(mpeg::embed::VideoCodec codec);

/// The body of one frame's A/53 unit from its CDP: "frame {}: {}" when the
/// CDP does not parse, "frame {}: {} triplets" when it holds 32 or more.
Result<Bytes> a53_for_frame(A53Kind kind, ByteView cdp, uint64_t frame);

/// Builds the A/53 unit of every frame left in the pass `captions`: fails
/// with the first that does not build, or with the error that ended the
/// pass (in the context of conforming `args.captions`).
Result<void> check_a53_units(const EmbedArgs& args, CaptionInput& captions, A53Kind kind);

/// The A/53 units of one pass of the caption input, frame after frame. A
/// frame whose unit cannot be built ends the stream; its error waits in
/// `error`.
class A53Frames {
public:
    using NextCdp = std::function<std::optional<Bytes>()>;
    A53Frames(NextCdp cdps, A53Kind kind) : cdps_(std::move(cdps)), kind_(kind) {}
    std::optional<Bytes> next();
    std::shared_ptr<std::optional<Error>> error() const { return error_; }

private:
    NextCdp cdps_;
    A53Kind kind_;
    uint64_t frame_ = 0;
    std::shared_ptr<std::optional<Error>> error_ = std::make_shared<std::optional<Error>>();
};

} // namespace embed_mpeg

} // namespace lum::cli::embed
