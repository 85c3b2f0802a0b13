#pragma once
/// The application's embed job: one embed for the Embed window on the
/// background thread "orv-embed". It writes the chosen caption track as an
/// MCC payload, runs the embed command in this process on the open media,
/// turns the command's progress events into a small state that the window
/// reads every frame, and ends with a summary or a failure message.
///
/// Cancelling takes effect at once for the window (`status` says
/// `Cancelled`) and for the command, which then never moves its output into
/// place: an existing output stays as it was. What a cancelled job wrote
/// into a new output is removed; a folder that existed before is kept.
///
/// At most one job writes a given output at a time: `spawn_embed` refuses a
/// second one while the first runs (the claims are held by the caller's
/// `EmbedOutputs`). A job whose thread cannot be started is `Failed`.
///
/// Threads: the job thread (which also runs the progress callback) and the
/// user-interface thread (`status`, the cancel flag). The state is guarded by
/// one lock held only to copy or replace it; the flag is atomic.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "lum-cli/output.h"
#include "lum-core/timecode.h"
#include "orv-captions/embed/payload.h"

namespace orv::captions::embedding {

/// Where a job stands.
struct EmbedState {
    /// Phase 0 prepares the captions, 1 embeds (scan and write), 2 verifies.
    struct Running {
        uint8_t phase = 0;
        float fraction = 0.0f;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Done {
        EmbedReport report;
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// Never stored; `status` returns it once the cancel flag is set.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    std::variant<Running, Done, Failed, Cancelled> value = Running{};

    friend bool operator==(const EmbedState&, const EmbedState&) = default;
};

/// The outputs that running jobs write, shared by every job of the
/// application. Thread-safe.
class EmbedOutputs {
public:
    /// Claims `output` for a job; false when another job holds it.
    bool claim(const std::filesystem::path& output);
    void release(const std::filesystem::path& output);

    /// The key under which an output is claimed: absolute, normalised, with
    /// links resolved as far as the path exists.
    static std::filesystem::path key(const std::filesystem::path& output);

private:
    std::mutex mutex_;
    std::set<std::filesystem::path> claimed_;
};

/// The handle the window keeps.
struct EmbedJob {
    std::filesystem::path output;
    std::shared_ptr<std::mutex> lock;
    std::shared_ptr<EmbedState> state;
    std::shared_ptr<std::atomic<bool>> cancel;

    /// A copy of the state, or `Cancelled` once the flag is set.
    EmbedState status() const;
    /// Asks the job to cancel (the window's Cancel button).
    void request_cancel() const { cancel->store(true); }
};

/// Starts the job thread over the request and returns at once. The job is
/// `Failed` from the start when another job writes the same output or when
/// the thread cannot be started.
EmbedJob spawn_embed(EmbedRequest request, std::shared_ptr<EmbedOutputs> outputs);

/// The body of the job thread (also called directly by tests).
void run_embed_job(const EmbedRequest& request, const EmbedJob& job, bool output_existed);

/// Turns one progress event of the command into the job's running state.
void on_progress_event(const EmbedJob& job, const lum::cli::output::ProgressEvent& event);

/// Stores `Running` with the phase and fraction unless the job is cancelled.
void set_running(const EmbedJob& job, uint8_t phase, float fraction);

/// The media's start timecode from the request's frame count, rate code and
/// drop-frame flag.
lum::Timecode request_start_timecode(const EmbedRequest& request);

} // namespace orv::captions::embedding
