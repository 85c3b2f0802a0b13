/*
 * Runs one caption embed on a detached thread and shares its progress with whoever holds the
 * handle. `spawn_embed` claims the output and starts `run_embed_job`, which refuses an output
 * equal to the media, then builds the payload, runs the command and stores how it ended. Copies of
 * an `EmbedJob` share one lock, one state and one cancel flag, so the thread writes what `status`
 * reads. The cancel flag outranks the stored state everywhere, and a cancelled run ends in cleanup
 * instead of a final store.
 */
#include "orv-captions/embed/job.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "lum-cli/embed.h"
#include "lum-platform/files.h"
#include "lum-platform/thread.h"
#include "orv-captions/jobs.h"

namespace orv::captions::embedding {

namespace {

namespace fs = std::filesystem;
namespace cli = lum::cli::embed;
namespace output = lum::cli::output;

/// The job's phases as the window shows them.
constexpr uint8_t kPhasePreparing = 0;
constexpr uint8_t kPhaseEmbedding = 1;
constexpr uint8_t kPhaseVerifying = 2;

/// The teletext page the application's OP-47 embeds go to: 801.
constexpr uint8_t kTeletextMagazine = 8;
constexpr uint8_t kTeletextPage = 0x01;

void store(const EmbedJob& job, EmbedState state)
{
    // The old state ends up in the parameter, which outlives the guard, so its strings are freed
    // after the lock is released.
    std::lock_guard lock(*job.lock);
    std::swap(*job.state, state);
}

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error) && !error;
}

/// What a cancelled job leaves: a new output it wrote is removed; an output
/// that was there before is never touched (the command did not replace it,
/// or replaced it before the cancel, when removing it would lose both).
void remove_cancelled_output(const fs::path& output, bool output_existed, bool run_succeeded)
{
    if (output_existed)
        return;
    std::error_code error;
    // `symlink_status` does not follow links, so a link to a folder is judged as a link and the
    // folder behind it is not emptied.
    const fs::file_status status = fs::symlink_status(output, error);
    if (error)
        return;
    // A folder can be partly filled by a run that failed or stopped, so it goes either way. A
    // plain file goes only after a successful run, because otherwise nothing shows that this job
    // put it there.
    if (fs::is_directory(status))
        fs::remove_all(output, error);
    else if (run_succeeded)
        fs::remove(output, error);
}

cli::EmbedArgs embed_args(const EmbedRequest& request, const fs::path& payload)
{
    cli::EmbedArgs args;
    args.input = request.media;
    args.captions = payload;
    args.output = request.output;
    args.hls_language = request.language;
    args.teletext_magazine = kTeletextMagazine;
    args.teletext_page = kTeletextPage;
    args.replace = request.replace;
    args.sei = request.sei;
    args.verify = true;
    args.start_timecode = request_start_timecode(request);
    return args;
}

/// Everything of the job between the same-file check and the final store:
/// the report, or the message shown.
lum::Result<EmbedReport, std::string> embed(const EmbedRequest& request, const EmbedJob& job)
{
    set_running(job, kPhasePreparing, 0.0f);
    // Must outlive `run_embed`: the payload lies in a folder that `temp` owns, and that folder
    // goes when this function returns.
    TempFiles temp;
    const fs::path payload = TRY(build_payload(request, temp));
    set_running(job, kPhaseEmbedding, 0.0f);
    output::Progress sink([&job](const output::ProgressEvent& event) { on_progress_event(job, event); });
    // The command gets the same flag that `request_cancel` sets, so a cancel reaches it in the
    // middle of a run.
    sink.cancel = job.cancel;
    auto outcome = cli::run_embed(embed_args(request, payload), sink);
    if (!outcome)
        return lum::fail(outcome.error().text());
    return make_report(*outcome, request.output);
}

/// Releases a job's claim on its output when the job thread ends.
class OutputClaim {
public:
    OutputClaim(std::shared_ptr<EmbedOutputs> outputs, fs::path output)
        : outputs_(std::move(outputs)), output_(std::move(output))
    {
    }
    // Moving leaves the source's pointer null, so of all the objects a claim passes through, just
    // the last one releases it.
    OutputClaim(OutputClaim&& other) noexcept
        : outputs_(std::move(other.outputs_)), output_(std::move(other.output_))
    {
    }
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    OutputClaim& operator=(OutputClaim&&) = delete;
    ~OutputClaim()
    {
        if (outputs_)
            outputs_->release(output_);
    }

private:
    std::shared_ptr<EmbedOutputs> outputs_;
    fs::path output_;
};

} // namespace

fs::path EmbedOutputs::key(const fs::path& output)
{
    std::error_code error;
    fs::path key = fs::weakly_canonical(output, error);
    // The fallback works on the text of the path alone, so a claim still gets a comparable key
    // when links cannot be resolved.
    if (error)
        key = fs::absolute(output, error).lexically_normal();
    return key;
}

bool EmbedOutputs::claim(const fs::path& output)
{
    std::lock_guard lock(mutex_);
    // Inserting tests and claims in one step under the lock: of two threads asking for the same
    // key, one gets true and the other false.
    return claimed_.insert(key(output)).second;
}

void EmbedOutputs::release(const fs::path& output)
{
    std::lock_guard lock(mutex_);
    claimed_.erase(key(output));
}

EmbedState EmbedJob::status() const
{
    // The flag is read first, so a job that stored `Done` just before the cancel still reports
    // `Cancelled`.
    if (cancel->load())
        return EmbedState{EmbedState::Cancelled{}};
    std::lock_guard guard(*lock);
    return *state;
}

void set_running(const EmbedJob& job, uint8_t phase, float fraction)
{
    if (job.cancel->load())
        return;
    store(job, EmbedState{EmbedState::Running{phase, fraction}});
}

void on_progress_event(const EmbedJob& job, const output::ProgressEvent& event)
{
    // Events of another shape or kind are ignored, leaving the last state in place. A progress
    // event without a phase counts as embedding, and one without a number as 0 percent.
    if (!event.is_object())
        return;
    const auto kind = event.find("event");
    if (kind == event.end() || !kind->is_string() || kind->get<std::string>() != "progress")
        return;
    const auto phase_value = event.find("phase");
    const bool verifying =
        phase_value != event.end() && phase_value->is_string() && phase_value->get<std::string>() == "verify";
    const auto percent_value = event.find("percent");
    double percent = 0.0;
    if (percent_value != event.end() && percent_value->is_number())
        percent = percent_value->get<double>();
    // Clamped to 0..1: 42.5 percent becomes 0.425, and 130 percent becomes 1.0.
    const float fraction = float(std::clamp(percent / 100.0, 0.0, 1.0));
    set_running(job, verifying ? kPhaseVerifying : kPhaseEmbedding, fraction);
}

lum::Timecode request_start_timecode(const EmbedRequest& request)
{
    const lum::FrameRate rate = lum::FrameRate::from_code(request.rate).value_or(lum::FrameRate::Fps29_97);
    return timecode_of_frame(request.start_frame, rate, request.drop_frame);
}

void run_embed_job(const EmbedRequest& request, const EmbedJob& job, bool output_existed)
{
    lum::Result<EmbedReport, std::string> result =
        same_file(request.media, request.output)
            ? lum::Result<EmbedReport, std::string>(
                  lum::fail(std::string("The output must be a new file, not the media itself")))
            : embed(request, job);
    // Tested after the run, whatever its result. Nothing is stored here, since `status` already
    // answers from the flag.
    if (job.cancel->load()) {
        remove_cancelled_output(request.output, output_existed, result.has_value());
        return;
    }
    if (result)
        store(job, EmbedState{EmbedState::Done{std::move(*result)}});
    else
        store(job, EmbedState{EmbedState::Failed{std::move(result).error()}});
}

EmbedJob spawn_embed(EmbedRequest request, std::shared_ptr<EmbedOutputs> outputs)
{
    EmbedJob job;
    job.output = request.output;
    job.lock = std::make_shared<std::mutex>();
    job.state = std::make_shared<EmbedState>(EmbedState{EmbedState::Running{kPhasePreparing, 0.0f}});
    job.cancel = std::make_shared<std::atomic<bool>>(false);

    // Must be read before the thread starts; later, a file found here could be the job's own, and
    // cancelling could no longer tell the two apart.
    const bool output_existed = path_exists(request.output);
    if (!outputs->claim(request.output)) {
        store(job, EmbedState{EmbedState::Failed{fmt::format("Another embed is already writing {}",
                                                             lum::platform::utf8_path(request.output))}});
        return job;
    }
    // Built only after the claim succeeded, so a refused job never releases the claim of the job
    // that holds the output. It also has to copy the path before `request` is moved into the body.
    OutputClaim claim(outputs, request.output);
    auto body = [request = std::move(request), job, output_existed, claim = std::move(claim)]() {
        run_embed_job(request, job, output_existed);
    };
    // The body cannot be copied because it holds an `OutputClaim`; the shared pointer gives a
    // callable that can. The claim is released when the last copy of that callable goes, whether
    // or not the body ran.
    auto started = lum::platform::spawn_detached(
        "orv-embed", jobs::kJobStackBytes,
        [body = std::make_shared<decltype(body)>(std::move(body))] { (*body)(); });
    if (!started)
        store(job, EmbedState{EmbedState::Failed{
                       fmt::format("The embed couldn't start: {}", started.error().text)}});
    return job;
}

} // namespace orv::captions::embedding
