#pragma once
/// The one output file of an embed run and its progress events.
///
/// `OutputFile` never writes to the target name: it writes "<target>.tmp"
/// through a 1 MiB buffer, can make that file durable (`finish`), open it
/// again for reading while it is still held (`reopen`, for verification),
/// and moves it over the target only on `commit`. Dropping a file output
/// that was not committed deletes the temporary file, so a failed or
/// abandoned run leaves the target as it was and nothing beside it. The
/// path "-" is standard output instead.
///
/// `Progress` is the sink of the run's events: "start", "progress" (phases
/// "scan", "write", "verify"), a final progress and "done". Each event is a
/// JSON object with its keys in ascending order; without a callback it goes
/// to standard error as one compact line. Percentages only rise within a
/// run and are throttled to one event per whole percent or per second.
///
/// Everything here is used from the one thread that runs the command; the
/// callback is called on it. Container writers take an `OutputFile` or a
/// `CountingWriter` as a `lum::ByteSink&`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lum-base/byte_sink.h"
#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-cli/error.h"
#include "lum-containers/io.h"

namespace lum::cli::output {

/// Capacity of the output buffer; pieces at least this large bypass it.
inline constexpr size_t kBufferSize = size_t(1) << 20;

struct Progress;

/// A reader over the written temporary file and its durable length.
struct Reopened {
    std::unique_ptr<io::BufferedReader> reader; ///< 1 MiB buffer, at byte 0.
    uint64_t length = 0;
};

class OutputFile final : public ByteSink {
public:
    /// "-" gives standard output; any other path creates (or truncates)
    /// "<path>.tmp". Failure: OutputError "creating {tmp}: {system error}".
    /// The file keeps the sink's cancel flag: once it is set, `commit`
    /// discards instead of moving the file into place.
    static Result<OutputFile> create(const std::filesystem::path& path, const Progress& progress);

    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    /// Discards an output that was not committed (see the file comment).
    ~OutputFile() override;

    /// Appends all bytes through the buffer. System errors come back as
    /// they are, without context; a write that takes no bytes is "failed to
    /// write whole buffer".
    Result<void, IoError> write_all(ByteView bytes);
    /// Writes out the buffer (and flushes standard output); no disk flush.
    Result<void, IoError> flush() override;

    using ByteSink::write;
    Result<void, IoError> write(ByteView bytes) override { return write_all(bytes); }

    /// Writes out the buffer and makes the data durable. OutputError
    /// "writing {tmp}: {}" or "writing to stdout: {}".
    Result<void> finish();
    /// Opens the temporary file a second time, read-only. Standard output is
    /// the plain error "stdout can't be read back"; an open failure the plain
    /// error "opening {tmp}: {}".
    Result<Reopened> reopen() const;
    /// Moves the temporary file over the target. The output is committed
    /// from here on whatever the outcome; a failed move is OutputError
    /// "writing {target}: {}" and leaves the temporary file in place.
    /// When the command was cancelled the file is discarded instead and the
    /// result is the plain error "cancelled": a cancelled command never
    /// replaces its target. Committing again does nothing.
    Result<void> commit();
    /// Drops an uncommitted output now (what the destructor does).
    void discard();

    bool is_stdout() const;
    bool is_committed() const;
    /// The target as given (empty for standard output).
    const std::filesystem::path& target_path() const;
    /// "<target>.tmp" (empty for standard output).
    const std::filesystem::path& temp_path() const;

private:
    struct State;
    explicit OutputFile(std::unique_ptr<State> state);
    State& live(); ///< Stops the program ("not committed") after a commit.
    const State& live() const;

    std::unique_ptr<State> state_;
};

/// The temporary name of a target: its path text with ".tmp" appended.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

/// A writer over an `OutputFile` that counts the bytes written through it,
/// for writers that need file offsets. It does not own the file.
class CountingWriter final : public ByteSink {
public:
    explicit CountingWriter(OutputFile& file, uint64_t start = 0) : file_(&file), position_(start) {}

    /// As `OutputFile::write_all`; the position grows by every byte accepted.
    Result<void, IoError> write_all(ByteView bytes);
    Result<void, IoError> flush() override { return file_->flush(); }
    using ByteSink::write;
    Result<void, IoError> write(ByteView bytes) override { return write_all(bytes); }

    uint64_t position() const { return position_; }
    OutputFile& file() { return *file_; }

private:
    OutputFile* file_;
    uint64_t position_;
};

// ---------------------------------------------------------------------------
// Progress events

using Clock = std::chrono::steady_clock;
/// One event: a JSON object (a sorted map, so its keys are in ascending order).
using ProgressEvent = nlohmann::json;
using EventCallback = std::function<void(const ProgressEvent&)>;

/// The progress sink of one embed command; owned by its caller.
struct Progress {
    /// Events are produced only when true.
    bool json = true;
    /// Where events go; absent means standard error.
    EventCallback callback;
    /// Percent of the last "progress" event emitted; -1 before the first.
    double last_percent = -1.0;
    Clock::time_point last_emit = Clock::now();
    /// The total of the "start" event.
    std::optional<uint64_t> total_bytes;
    /// Set by another thread to cancel the command; every output file of
    /// the command then refuses to commit. Absent: not cancellable.
    std::shared_ptr<const std::atomic<bool>> cancel;

    bool cancelled() const { return cancel && cancel->load(); }

    /// Events on standard error.
    Progress() = default;
    /// Events to `callback` (an empty function means standard error).
    explicit Progress(EventCallback on_event) : callback(std::move(on_event)) {}
    /// A sink that emits nothing.
    static Progress silent();
};

/// Records the total and emits {"event":"start","input","output","total_bytes"}
/// (null total when the input could not be opened). Not throttled.
void emit_start(Progress& sink, const std::filesystem::path& input, const std::filesystem::path& output,
                std::optional<uint64_t> total);
/// Emits {"bytes","event":"progress","percent","phase","total_bytes"} with
/// percent = base + weight × 100 × done / total (1 when total is 0),
/// truncated to tenths, never below the last one; throttled as above.
void emit_progress(Progress& sink, std::string_view phase, uint64_t done, uint64_t total, double weight,
                   double base);
/// The final progress event when the last one was below 100, then
/// {"elapsed_ms","event":"done","frames_written","output","output_bytes"},
/// with "notes" (sentences on what the run changed or left out) when there
/// are any.
void emit_done(Progress& sink, std::string_view output, uint64_t frames_written, uint64_t output_bytes,
               uint64_t elapsed_ms, const std::vector<std::string>& notes = {});
/// The same with "track_id" (the caption track written by the MOV/MP4 run).
void emit_done_with_track(Progress& sink, std::string_view output, uint64_t frames_written,
                          uint64_t output_bytes, uint64_t elapsed_ms, uint32_t track_id);
/// The common tail: hands the event on, then notes the time.
void emit_event(Progress& sink, const ProgressEvent& event);

/// The text an event is written as on standard error (without line feed):
/// compact JSON, keys ascending, "percent" with exactly one decimal.
std::string event_text(const ProgressEvent& event);

/// Milliseconds since `started`.
uint64_t elapsed_ms(Clock::time_point started);

// ---------------------------------------------------------------------------
// Progress callbacks for the writers and verifiers of the container layer,
// which take a callable over (done, total). Each holds the sink by reference.

using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

/// "verify", base 50, weight 0.5 (MOV/MP4 track, MXF, OP-47, MPEG).
ProgressFn verify_half(Progress& sink);
/// "verify", base 55, weight 0.45 (MOV/MP4 A/53 SEI).
ProgressFn verify_late(Progress& sink);
/// "write", base 0, the run's write weight (MXF, OP-47).
ProgressFn write_phase(Progress& sink, double weight);
/// "write", base 5, the run's write weight (MOV/MP4 A/53 SEI).
ProgressFn write_after_scan(Progress& sink, double weight);
/// A callable that does nothing.
ProgressFn no_progress();
/// A callable over `done` alone that calls `inner(done, total)`.
std::function<void(uint64_t done)> with_total(ProgressFn inner, uint64_t total);

} // namespace lum::cli::output
