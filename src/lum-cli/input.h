#pragma once
/// The input side shared by every embed run: opening local files, the text
/// by which messages name a path, and the open media handed to a run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lum-cli/error.h"
#include "lum-containers/hls/mod.h"
#include "lum-containers/io.h"

namespace lum::cli::input {

/// An open local file and its size in bytes.
struct OpenInput {
    hls::Input input;
    uint64_t size = 0;
};

/// Opens a local file for reading. A URL is refused with
/// `remote_unsupported()`; every failure carries the context "opening {}".
Result<OpenInput> open(const std::filesystem::path& path);

/// The path, read as UTF-8, begins with "http://" or "https://" (any case).
bool is_url(const std::filesystem::path& path);

/// The refusal of remote inputs.
ContainerError remote_unsupported();

/// The text messages show for a path: a URL up to its first "?" or "#", any
/// other path as the platform displays it.
std::string display_path(const std::filesystem::path& path);

/// The open media handed to a container run: one 1 MiB buffered reader over
/// the local file (the runs address it by absolute position), its size, and
/// the path it was opened by. The run owns and closes it.
struct MediaInput {
    std::filesystem::path path;
    std::unique_ptr<io::BufferedReader> reader;
    uint64_t size = 0;
};

/// `open` behind the 1 MiB buffered reader.
Result<MediaInput> open_media(const std::filesystem::path& path);

/// Absolute seek of a buffered reader: drops its buffered bytes; a local
/// file moves to `position`, other inputs store it for their next read.
Result<uint64_t, IoError> seek(io::BufferedReader& reader, uint64_t position);

} // namespace lum::cli::input
