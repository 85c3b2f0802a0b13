#pragma once
/// The export job: writes one caption source into a caption file of the
/// chosen profile. Every export goes through the conversion program: the job
/// brings the source into a form the program reads (an MCC file for the
/// media's 608/708 captions, the loaded caption file itself, a caption
/// project for subtitle cues), runs the program once with a `ConverterJob`
/// and moves its output into place.
///
/// Temporary files live in folders of the job's own, made fresh for each run
/// and only the user can enter (the sources in the system's temporary
/// folder, the program's output inside the output's folder so that the final
/// rename stays on one file system). Nothing planted or left behind at a
/// predictable name can be written through or taken for a result, and every
/// temporary file goes when the run returns, whatever the outcome. The output
/// file is replaced, by a rename, only once a non-empty result exists.
///
/// `spawn_export` runs on the thread "orv-export" and publishes an
/// `ExportState` once; `run_export` is the blocking conversion, also used by
/// the embed job. A cancelled run stops between two caption frames, or kills
/// the conversion program, and fails with `kExportCancelled` once its
/// temporary files are gone, the output left as it was (a cancel that comes
/// after the output was moved into place changes nothing).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "orv-captions/export/request.h"
#include "orv-captions/jobs.h"

namespace orv::captions::exporting {

/// The creation program written into an intermediate MCC file.
inline constexpr std::string_view kCreationProgram = "Orvane 1.2.0";
/// Bytes buffered before the intermediate MCC file is written to.
inline constexpr size_t kMccBufferBytes = 8192;
/// The failure of a cancelled run.
inline constexpr std::string_view kExportCancelled = "Export cancelled";

struct ExportState {
    struct Running {};
    struct Done {
        std::filesystem::path output; ///< As the request gave it.
        uint64_t bytes = 0;           ///< Size of the written file.
    };
    struct Failed {
        std::string message;
    };
    std::variant<Running, Done, Failed> value;
};

/// The handle the application keeps while the job runs. Dropping it does
/// not stop the job.
struct ExportJob {
    std::filesystem::path output_path;
    std::shared_ptr<jobs::SharedState<ExportState>> state;
    jobs::CancelFlag cancel = jobs::make_cancel_flag();

    /// Asks the job to stop; it is `Failed` once it has cleaned up.
    void request_cancel() const { cancel->store(true); }
};

/// Starts the thread "orv-export" over the request and returns at once.
ExportJob spawn_export(ExportRequest request);
/// A copy of the job's state.
ExportState poll_export(const ExportJob& job);

/// The conversion, blocking: the size of the written output, or the message.
lum::Result<uint64_t, std::string> run_export(const ExportRequest& request);
/// The same with the conversion program already located (or absent), and
/// stopped once `cancel` (when given) is set.
lum::Result<uint64_t, std::string> run_export(const ExportRequest& request,
                                              const std::optional<std::filesystem::path>& program,
                                              const std::atomic<bool>* cancel = nullptr);

/// What the job tells the conversion program of its source.
struct PreparedSource {
    std::filesystem::path path;
    std::optional<std::string> profile; ///< "macCaption", "scenerist", "brindleProject"
    std::optional<std::string> channel; ///< Sent only with a known profile.
};

/// The job description handed to the program: members in ascending byte
/// order of their names (as `dump()` writes them).
nlohmann::json converter_job(const ExportRequest& request, const PreparedSource& source,
                             const std::filesystem::path& target);

/// The request's offset as the program's timecode text: the absolute frame
/// count in drop-frame numbering at 29.97 and 59.94 when `drop_frame` is set
/// ("01:00:00;00"), else plain ("00:59:56:12"); hours wrap at 24.
std::string offset_text(int64_t offset_frames, lum::FrameRate rate, bool drop_frame);

/// "orv-export-{process id}-{counter}.{extension}": the name of a source
/// file; every call takes the next value of the process-wide counter.
std::string temp_source_name(std::string_view extension);
/// ".{stem}.orv-{process id}-{counter}.{ext}": the name of the program's
/// output for `output` ("export" and "out" stand in for a missing stem or
/// extension).
std::string temp_target_name(const std::filesystem::path& output);

} // namespace orv::captions::exporting
