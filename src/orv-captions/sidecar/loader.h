#pragma once
/// The sidecar loader: one caption file into a `SidecarCaptions` record, on
/// a job thread "orv-sidecar" per file. SCC, MCC and EBU STL files are read
/// here (SCC and MCC into a caption track that the 608/708 decoders show,
/// EBU STL into cues); every other kind goes through the conversion program
/// and comes back as cues.
///
/// The job follows the background-job pattern (jobs.h): `spawn_loader`
/// returns at once, `poll_loader` costs one uncontended lock and hands out
/// the loaded record by shared reference; nobody changes it afterwards.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "orv-captions/jobs.h"
#include "orv-captions/sidecar/captions.h"

namespace orv::captions::sidecar {

/// Loads one caption file, dispatching on its extension. Fails with one
/// text ("unsupported caption file: .doc", the readers' texts, the system's
/// error for a file that cannot be read, the conversion's texts).
lum::Result<SidecarCaptions, std::string> load_sidecar(const std::filesystem::path& path);

/// Reads an SCC file into its caption track (29.97 frames/s).
lum::Result<SidecarCaptions, std::string> load_scc_file(const std::filesystem::path& path);
/// Reads an MCC file's CDPs into a caption track at the file's rate;
/// packets that do not parse are counted in the notes and skipped.
lum::Result<SidecarCaptions, std::string> load_mcc_file(const std::filesystem::path& path);

/// Whether the bytes are an EBU STL file (rather than a Spruce STL text
/// file under the same extension): a whole GSI block whose disk format code
/// begins with "STL".
bool is_ebu_stl(lum::ByteView bytes);

/// Reads an EBU STL file into cues. Comment blocks are not subtitles and
/// are skipped; so is every subtitle without display rows. Fails with the
/// STL reader's texts or "STL has no frame rate (DFC)" for a disk format
/// code other than STL25.01 and STL30.01.
lum::Result<SidecarCaptions, std::string> read_ebu_stl(const std::filesystem::path& path, lum::ByteView bytes,
                                                       std::string_view label);

/// The language text of an EBU STL language code: "French (0F)", "code 3A",
/// nothing for an empty code or "00".
std::optional<std::string> stl_language(std::string_view code);

/// Where a sidecar load stands.
struct SidecarState {
    struct Loading {};
    struct Loaded {
        std::shared_ptr<const SidecarCaptions> captions;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Loading, Loaded, Failed> value;
};

/// The handle of one load: the file and the state its worker publishes.
struct SidecarJob {
    std::filesystem::path path;
    std::shared_ptr<jobs::SharedState<SidecarState>> state;
};

/// Starts the load of `path` on the thread "orv-sidecar" and returns at once.
/// When the thread cannot be created the program stops ("spawn sidecar loader").
SidecarJob spawn_loader(const std::filesystem::path& path);
/// The state now: `Loading`, or the shared record, or the failure text.
SidecarState poll_loader(const SidecarJob& job);
/// The worker's body: loads the file and publishes the result once.
void run_loader(const std::filesystem::path& path, jobs::SharedState<SidecarState>& state);

} // namespace orv::captions::sidecar
