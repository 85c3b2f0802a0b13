#pragma once
/// The one entry through which the system reads the captions of a media
/// file: recognises the container from its first 1,024 bytes, refuses what it
/// cannot read, runs the MOV/MP4, MXF or MPEG-TS/PS branch, and returns the
/// extraction whose caption source reads the rest of the file lazily, one
/// frame per call.
///
/// Runs on its caller's thread and starts none. Before returning it reads
/// only a bounded prefix: the head; for MPEG the first 512 pictures (or the
/// whole stream when shorter); for MXF the first 50 content packages, or on
/// to the first caption when those hold none but may be followed by some; for
/// MOV/MP4 the box headers, the moov and one probe of the first video sample.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "lum-containers/extract/types.h"
#include "lum-containers/io.h"

namespace lum::extract {

/// Bytes of the head from which the container is recognised.
inline constexpr uint64_t kHeadBytes = 1024;
/// MPEG pictures read before the rate and placement are settled.
inline constexpr size_t kProbePictures = 512;

/// UnsupportedContainer "an HLS playlist: open it by path so its segments
/// can be read": a playlist handed over as the media itself.
ContainerError hls_playlist_refusal();

/// The captions of an input of `input_len` bytes, which the extraction takes
/// over (its source keeps reading it).
ContainerResult<CaptionExtraction> open_captions(std::unique_ptr<io::Reader> input, uint64_t input_len,
                                                 const ExtractOptions& options);

/// The same for a local file, opened read-only (others may go on reading,
/// writing or deleting it); failing to open it or to learn its length is
/// `Io`. With `stop`, every read of the file, the probe's and the source's,
/// fails once it is set (`io::StoppableReader`): the owner that gives up on
/// a long programme without captions stops the walk at its next read.
ContainerResult<CaptionExtraction> extract_from_path(const std::filesystem::path& path,
                                                     const ExtractOptions& options,
                                                     const std::atomic<bool>* stop = nullptr);

} // namespace lum::extract
