/*
 * Runs a caption export from request to finished file, either directly or on a background thread
 * whose state the caller polls. The source is first brought into a form the conversion program
 * reads: media become a temporary MCC file, cues a temporary project file, and an existing caption
 * file is used in place. The program then gets a JSON job and writes into a private folder beside
 * the output, and the result replaces the output only after the checks on cancellation, signals
 * and size. TempFiles must outlive the conversion, because its destruction removes those folders.
 */
#include "orv-captions/export/job.h"

#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-formats/mcc.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "lum-platform/private_dir.h"
#include "lum-platform/process.h"
#include "orv-captions/project/caption_project.h"
#include "orv-captions/sidecar/converter.h"

namespace orv::captions::exporting {

namespace {

namespace fs = std::filesystem;

using lum::platform::PrivateDirectory;

/// The next number of the process-wide count of temporary names, shared by
/// every export and embed.
uint64_t next_name_number()
{
    // Relaxed order is enough: the atomic increment alone makes the numbers distinct, and no other
    // data is passed between threads through the counter.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Used when the program left no usable output and gave no failure detail, so the message can only
// suggest a likely cause.
constexpr std::string_view kNoCaptionsInRange =
    "quilltool wrote nothing: the track may have no captions in range (an offset that moves them before "
    "00:00:00:00 drops them)";

/// The private folders of one run, removed with their contents when the run
/// returns, whatever the outcome.
class TempFiles {
public:
    /// A new folder in the system's temporary folder.
    lum::Result<fs::path, std::string> temporary_folder()
    {
        auto folder = PrivateDirectory::create_temporary("orv-export-");
        if (!folder)
            return lum::fail("temporary file: " + folder.error().text);
        return keep(std::move(*folder));
    }
    /// A new folder inside `parent`.
    lum::Result<fs::path, lum::IoError> folder_in(const fs::path& parent)
    {
        auto folder = PrivateDirectory::create(parent, ".orv-export-");
        if (!folder)
            return lum::fail(std::move(folder).error());
        return keep(std::move(*folder));
    }

private:
    // Takes ownership of the folder and returns its path by value, because a reference into the
    // vector would dangle once a later push_back reallocates it.
    fs::path keep(PrivateDirectory folder)
    {
        folders_.push_back(std::move(folder));
        return folders_.back().path();
    }
    std::vector<PrivateDirectory> folders_;
};

// A null pointer means the export cannot be cancelled. The load is relaxed because the flag
// carries no other data with it.
bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

std::string path_text(const fs::path& path)
{
    return lum::platform::utf8_path(path);
}

/// A component of a file name, when it is usable text.
std::optional<std::string> name_part(const fs::path& part)
{
    std::optional<std::string> text = lum::platform::utf8_text_of_path(part);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// For NoCaptions and Failed the view points into the status itself, so the status must outlive it;
// write_media_mcc copies the text before returning.
std::string_view status_message(const JobStatus& status)
{
    switch (status.kind) {
    case JobStatus::Kind::NoCaptions:
    case JobStatus::Kind::Failed: return status.message;
    case JobStatus::Kind::Running: return "Running";
    case JobStatus::Kind::Done: return "Done";
    case JobStatus::Kind::Cancelled: return "Cancelled";
    }
    return status.message;
}

std::string mcc_text(lum::mcc::MccError error)
{
    return lum::mcc::to_string(error);
}

// Wraps the error as an MCC I/O error, so a failure on closing the file reads like one raised
// while writing it.
std::string close_text(lum::IoError error)
{
    return mcc_text(lum::mcc::MccError{lum::mcc::MccError::Io{std::move(error)}});
}

/// Writes every caption frame of the media into `path` as MCC.
lum::Result<void, std::string> write_media_mcc(const MediaCaptions& media, const fs::path& path,
                                               const std::atomic<bool>* cancel)
{
    // The result holds either a status explaining why there is nothing to read or the opened
    // extraction, so the status has to be ruled out before std::get is used.
    auto opened = timeline::open_source(media.source, {});
    if (const auto* status = std::get_if<JobStatus>(&opened))
        return lum::fail(std::string(status_message(*status)));
    auto& extraction = std::get<lum::extract::CaptionExtraction>(opened);
    if (extraction.teletext)
        return lum::fail(std::string("OP-47 teletext can't be exported yet"));

    // The file is created only after the source has opened and teletext has been refused, so those
    // failures leave nothing on disk.
    auto sink = lum::platform::FileSink::create(path, kMccBufferBytes);
    if (!sink)
        return lum::fail("temporary file: " + sink.error().text);
    const lum::extract::ExtractionReport& report = extraction.report;
    auto writer = lum::mcc::MccWriter::create(*sink, report.rate, report.drop_frame,
                                              lum::mcc::header_now(kCreationProgram));
    if (!writer)
        return lum::fail(mcc_text(std::move(writer).error()));

    uint64_t lines = 0;
    // The loop ends when the source returns no item. An item may itself be an error, which is
    // checked before the frame is used. Cancellation is looked at once per item, so a long file
    // stops between frames.
    while (lum::extract::CaptionItem item = extraction.source->next()) {
        if (cancelled(cancel))
            return lum::fail(std::string(kExportCancelled));
        // A source that fails part-way must not pass for a complete export.
        if (!*item)
            return lum::fail(item->error().display());
        const lum::CaptionFrame& frame = **item;
        // Frames without caption data are not written and not counted, so a file made up of such
        // frames ends in the "No 608/708 captions" error below.
        if (frame.cdp.empty())
            continue;
        if (auto written = writer->write_frame(frame.cdp, frame.frame_index, frame.timecode); !written)
            return lum::fail(mcc_text(std::move(written).error()));
        ++lines;
    }
    // The writer must finish before the sink closes, since finishing may still produce output.
    // Closing is checked too, because buffered bytes can fail to reach the disk as late as that.
    if (auto finished = writer->finish(); !finished)
        return lum::fail(mcc_text(std::move(finished).error()));
    if (auto closed = sink->close(); !closed)
        return lum::fail(close_text(std::move(closed).error()));
    // The count is known only at the end, so an MCC file without captions already exists here; it
    // lies in the temporary folder and goes with it.
    if (lines == 0)
        return lum::fail(std::string("No 608/708 captions in this file"));
    return {};
}

lum::Result<PreparedSource, std::string> prepare(const MediaCaptions& media, const ExportRequest&,
                                                 TempFiles& temp, const std::atomic<bool>* cancel)
{
    // TRY returns from this function with the error when its expression fails, so the path is
    // handed on only after the MCC file is complete.
    const fs::path folder = TRY(temp.temporary_folder());
    const fs::path path = folder / temp_source_name("mcc");
    TRY(write_media_mcc(media, path, cancel));
    return PreparedSource{path, "macCaption", media.channel};
}

lum::Result<PreparedSource, std::string> prepare(const CaptionFile& file, const ExportRequest&, TempFiles&,
                                                 const std::atomic<bool>*)
{
    // The extension is lowered first, so "Movie.SCC" is recognised as well. For any other
    // extension the profile stays empty and converter_job leaves out "source_profile".
    const std::string extension = lum::to_lower_ascii(path_text(file.path.extension()));
    std::optional<std::string> profile;
    if (extension == ".scc")
        profile = "scenerist";
    else if (extension == ".mcc")
        profile = "macCaption";
    // A channel can only be named in a source whose kind the program is told.
    return PreparedSource{file.path, profile, profile ? file.channel : std::nullopt};
}

lum::Result<PreparedSource, std::string> prepare(const Cues& cues, const ExportRequest& request,
                                                 TempFiles& temp, const std::atomic<bool>*)
{
    // Checked before any folder is made, so an empty cue list costs no disk work.
    if (cues.cues.empty())
        return lum::fail(std::string("No cues to export"));
    const fs::path folder = TRY(temp.temporary_folder());
    const fs::path path = folder / temp_source_name("brdproj");
    const std::string project =
        write_caption_project(cues.cues, request.rate, request.drop_frame, cues.language);
    if (auto written = lum::platform::write_file_atomic(path, project); !written)
        return lum::fail("temporary file: " + written.error().text);
    return PreparedSource{path, "brindleProject", std::nullopt};
}

lum::Result<PreparedSource, std::string> prepare(const ExportRequest& request, TempFiles& temp,
                                                 const std::atomic<bool>* cancel)
{
    // The overload is chosen by the type held in request.source. A new kind of source needs a
    // prepare overload of its own.
    return std::visit([&](const auto& value) { return prepare(value, request, temp, cancel); },
                      request.source);
}

/// Where the program writes: a fresh folder beside the output.
lum::Result<fs::path, std::string> reserve_target(const fs::path& output, TempFiles& temp)
{
    fs::path parent = output.parent_path();
    // A bare name such as "out.srt" has an empty parent, so the current folder is named
    // explicitly.
    if (parent.empty())
        parent = ".";
    // The folder is made beside the output rather than in the system's temporary folder, which may
    // be on another file system, where a finished file could not simply be renamed into place.
    auto folder = temp.folder_in(parent);
    if (!folder)
        return lum::fail(fmt::format("writing {}: {}", path_text(output), folder.error().text));
    return *folder / temp_target_name(output);
}

/// The size of the program's output, when it wrote a non-empty regular file.
std::optional<uint64_t> written_size(const fs::path& target)
{
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at the target does not count as
    // written output. The error_code overloads report failures without throwing.
    const fs::file_status status = fs::symlink_status(target, error);
    if (error || !fs::is_regular_file(status))
        return std::nullopt;
    const uint64_t size = fs::file_size(target, error);
    if (error || size == 0)
        return std::nullopt;
    return size;
}

lum::Result<uint64_t, std::string> convert(const ExportRequest& request, const fs::path& program,
                                           const PreparedSource& source, const fs::path& target,
                                           const std::atomic<bool>* cancel)
{
    // Invalid UTF-8 in the job's texts is replaced; the default handler would throw while the JSON
    // is being written.
    const std::string job =
        converter_job(request, source, target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto run = TRY(converter::run(program, {"-C", job}, cancel));
    // Whatever the program left, a cancelled export replaces nothing.
    if (cancelled(cancel))
        return lum::fail(std::string(kExportCancelled));
    // A program that was killed may have left half a file.
    if (converter::ended_by_signal(run))
        return lum::fail("quilltool was ended by a signal" + converter::failure_detail(run));
    const auto size = written_size(target);
    // Reached when the target is missing, empty or not a regular file. The program's own detail is
    // preferred, and the general hint is the fallback.
    if (!size) {
        const std::string detail = converter::failure_detail(run);
        if (!detail.empty())
            return lum::fail("quilltool failed" + detail);
        return lum::fail(std::string(kNoCaptionsInRange));
    }
    // The output path is first touched here, so each earlier failure leaves an existing file as it
    // was. The size was taken beforehand because the target is moved away by this step.
    if (auto placed = lum::platform::replace_file(target, request.output_path); !placed)
        return lum::fail(fmt::format("writing {}: {}", path_text(request.output_path), placed.error().text));
    return *size;
}

/// Frames of a count in drop-frame numbering (the labels skipped at the start
/// of every minute but each tenth, SMPTE 12-1).
uint64_t drop_frame_numbering(uint64_t frames, uint64_t fps, uint64_t dropped)
{
    // Ten minutes hold 600 * fps labels, less those dropped in nine of the ten minutes. At 30 fps
    // with 2 dropped that is 18000 - 18 = 17982 frames.
    const uint64_t per_ten_minutes = 600 * fps - 9 * dropped;
    const uint64_t tens = frames / per_ten_minutes;
    const uint64_t rest = frames % per_ten_minutes;
    frames += 9 * dropped * tens;
    // The first minute of each ten is full length, and subtracting the dropped labels lines it up
    // with the shorter ones. At 30 fps with 2 dropped, 1799 frames give 1797 / 1798 = 0 and stay
    // 1799, while 1800 give 1798 / 1798 = 1 and become 1802, the label 00:01:00;02. The guard
    // keeps the unsigned subtraction from wrapping.
    if (rest > dropped)
        frames += dropped * ((rest - dropped) / (60 * fps - dropped));
    return frames;
}

} // namespace

ExportJob spawn_export(ExportRequest request)
{
    auto state = std::make_shared<jobs::SharedState<ExportState>>(ExportState{ExportState::Running{}});
    // The output path is copied into the job here, before the request is moved into the closure
    // below.
    ExportJob job{request.output_path, state};
    // The closure holds a share of the state and its own copy of the cancel handle, so the thread
    // can still publish after the caller has dropped the ExportJob.
    jobs::spawn("orv-export", "spawn export", [request = std::move(request), state, cancel = job.cancel]() {
        auto result = run_export(request, converter::locate(), cancel.get());
        // There is no separate outcome for cancellation: a cancelled run returns an error like any
        // other and is published as Failed with that text.
        if (result)
            state->publish({ExportState::Done{request.output_path, *result}});
        else
            state->publish({ExportState::Failed{std::move(result).error()}});
    });
    return job;
}

ExportState poll_export(const ExportJob& job)
{
    return job.state->snapshot();
}

lum::Result<uint64_t, std::string> run_export(const ExportRequest& request)
{
    return run_export(request, converter::locate());
}

lum::Result<uint64_t, std::string> run_export(const ExportRequest& request,
                                              const std::optional<std::filesystem::path>& program,
                                              const std::atomic<bool>* cancel)
{
    if (!program)
        return lum::fail(std::string("quilltool not found (set ORV_QUILLTOOL)"));
    // Declared ahead of both steps that create folders, so its destructor runs on every return
    // below, after convert has moved the result out.
    TempFiles temp;
    const PreparedSource source = TRY(prepare(request, temp, cancel));
    const fs::path target = TRY(reserve_target(request.output_path, temp));
    return convert(request, *program, source, target, cancel);
}

nlohmann::json converter_job(const ExportRequest& request, const PreparedSource& source,
                             const std::filesystem::path& target)
{
    const std::string rate(request.rate.label());
    const bool drop_frame = request.drop_frame && request.rate.supports_drop_frame();
    // Created explicitly as an array, so a request without options sends an empty list rather than
    // null.
    nlohmann::json encoding = nlohmann::json::array();
    for (const auto& [name, value] : request.options)
        encoding.push_back({{"name", name}, {"selected", value}});
    nlohmann::json decoding = nlohmann::json::array();
    if (source.channel && source.profile)
        decoding.push_back({{"name", "Channel"}, {"selected", *source.channel}});

    // nlohmann::json builds an object from this list because every element is a pair that starts
    // with a string. One element of another shape would turn the whole value into an array.
    nlohmann::json job = {
        {"job_type", "convert"},
        {"source", path_text(source.path)},
        {"target", path_text(target)},
        {"target_profile", request.profile},
        {"encoding_options", std::move(encoding)},
        {"decoding_options", std::move(decoding)},
        {"source_frameRate", rate},
        {"target_frameRate", rate},
        {"source_dropFrame", drop_frame},
        {"target_dropFrame", drop_frame},
    };
    if (source.profile)
        job["source_profile"] = *source.profile;
    if (request.offset_frames != 0) {
        // The text carries the magnitude and "offset_type" the direction: -30 frames at 30 fps
        // without drop-frame become "00:00:01:00" with "subtract". A zero offset leaves out both
        // keys.
        job["offset"] = offset_text(request.offset_frames, request.rate, request.drop_frame);
        job["offset_type"] = request.offset_frames > 0 ? "add" : "subtract";
    }
    return job;
}

std::string offset_text(int64_t offset_frames, lum::FrameRate rate, bool drop_frame)
{
    const uint64_t fps = rate.nominal_fps();
    // Negating after the conversion to unsigned is well defined even for the smallest int64_t,
    // whose positive counterpart does not fit in that type.
    uint64_t frames = offset_frames < 0 ? uint64_t(0) - uint64_t(offset_frames) : uint64_t(offset_frames);
    char separator = ':';
    if (drop_frame && rate.supports_drop_frame()) {
        frames = drop_frame_numbering(frames, fps, rate.drop_frame_labels());
        separator = ';';
    }
    const uint64_t seconds = frames / fps;
    // Hours wrap at 24. At a nominal 30 fps, 1800 frames give "00:01:00:00", or "00:01:00;02" in
    // drop-frame numbering with 2 dropped labels.
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60,
                       separator, frames % fps);
}

// The process number separates names of processes running at the same time, and the counter
// separates names within one process, as in "orv-export-4242-0.mcc".
std::string temp_source_name(std::string_view extension)
{
    return fmt::format("orv-export-{}-{}.{}", lum::platform::current_process_id(), next_name_number(),
                       extension);
}

std::string temp_target_name(const std::filesystem::path& output)
{
    const fs::path name = output.filename();
    const std::string stem = name_part(name.stem()).value_or("export");
    std::string extension = name_part(name.extension()).value_or(".");
    // The extension comes with its dot, which is cut off here. The "." fallback therefore ends up
    // empty, as does the extension of "name.", and both become "out". "Movie.srt" gives a name
    // like ".Movie.orv-4242-7.srt".
    extension.erase(0, 1);
    if (extension.empty())
        extension = "out";
    return fmt::format(".{}.orv-{}-{}.{}", stem, lum::platform::current_process_id(), next_name_number(),
                       extension);
}

} // namespace orv::captions::exporting
