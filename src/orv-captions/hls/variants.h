#pragma once
/// The names under which the user interface shows an HLS variant, and the
/// reader that makes a variant's segment files look like one media file.

#include <string>

#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-containers/hls/mod.h"
#include "orv-captions/hls/playlists.h"

namespace orv::captions::hls {

/// "1280×720", else the file name of the variant's playlist, else "variant".
std::string variant_name(const HlsVariant& variant);
/// The name, with " · 2.5 Mb/s" or " · 128 kb/s" when the bandwidth is known.
std::string variant_label(const HlsVariant& variant);
/// "720p", or "Auto" without a height.
std::string variant_short_label(const HlsVariant& variant);

/// One input over all segment files of the variant, in playlist order, whose
/// length is the sum of the sizes recorded when the playlist was read. Every
/// segment is checked up front: the first that cannot be opened is the
/// failure. Then the segments are opened one at a time as reading reaches
/// them, so that a variant of any number of segments holds one file handle.
/// A variant whose segments could not be resolved fails with that text.
lum::Result<lum::hls::Input, lum::IoError> open_variant_segments(const HlsVariant& variant);

} // namespace orv::captions::hls
