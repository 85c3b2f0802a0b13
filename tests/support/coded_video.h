#pragma once
// Real coded pictures for tests whose files FFmpeg must decode: a short clip
// coded by FFmpeg's MPEG-2 or H.264 encoder with two B-pictures between
// anchors, cut into pictures in decode order, and A/53 caption data
// (ATSC A/53 Part 4) put into a picture the way a caption encoder does:
// MPEG-2 user data after the picture's headers, or an SEI NAL unit before
// its first slice. The builders' pictures are stand-ins that no decoder
// reads; these are what FFmpeg's own caption output is checked on.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/frame_rate.h"
#include "lum-core/triplet.h"

namespace orv::test::video {

enum class Codec { Mpeg2, H264, Hevc };

/// How GOPs begin: closed at an I (H.264, MPEG-2) or IDR picture (HEVC), or
/// open at an HEVC CRA picture whose leading B-pictures refer back into the
/// GOP before it.
enum class Gop { Closed, Open };

struct CodedClip {
    /// Each picture in byte-stream form (start codes), in decode order; the
    /// first carries the sequence headers.
    std::vector<lum::Bytes> pictures;
    /// The presentation index of each picture.
    std::vector<size_t> presentation;
};

/// `frames` frames of a 128×96 test pattern at `rate` in GOPs of 15 (open
/// ones only for HEVC), MPEG-2 GOP headers counting from 01:00:00;00; or
/// nothing (with a test failure) when FFmpeg fails. `dir` takes the
/// encoder's output.
std::optional<CodedClip> encode_clip(Codec codec, lum::FrameRate rate, size_t frames,
                                     const std::filesystem::path& dir, Gop gop = Gop::Closed);

/// The clip as a recording that begins `skip` pictures (in decode order)
/// into it: the HEVC parameter sets of the first picture are repeated in
/// front of the first picture kept, as a recorder that caches them writes
/// them; presentation indexes stay those of the whole clip.
CodedClip cut_hevc_clip(const CodedClip& clip, size_t skip);

/// The HEVC NAL unit type of each unit of a byte-stream picture, in order.
std::vector<uint8_t> hevc_nal_types(const lum::Bytes& picture);

/// `picture` with A/53 cc_data of `triplets` (at most 31) put in before its
/// first slice.
lum::Bytes with_captions(Codec codec, const lum::Bytes& picture, std::span<const lum::CcTriplet> triplets);

/// The NAL units of a byte-stream picture as 4-byte length-prefixed units,
/// the form of an MP4 sample.
lum::Bytes length_prefixed(const lum::Bytes& picture);

} // namespace orv::test::video
