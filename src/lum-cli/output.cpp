/*
 * Writes a run's output through a temporary file and reports its progress as JSON events. An
 * output goes from create through writes, finish and an optional reopen to commit, which closes
 * the sink and moves the file; discard ends it without a move. Both ends put the shared state in
 * the same closed kind, after which writing stops the program. On the event side, the phase
 * callables feed emit_progress, which computes and throttles percentages, and emit_event delivers
 * the result to the callback or to standard error.
 */
#include "lum-cli/output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "lum-cli/input.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"

namespace lum::cli::output {

struct OutputFile::State {
    // Committed stands for closed in general: discard sets it too, and a new State starts with it
    // until create has its sink.
    enum class Kind : uint8_t { Stdout, File, Committed };

    Kind kind = Kind::Committed;
    std::filesystem::path target;
    std::filesystem::path temp;
    std::optional<platform::FileSink> sink;
    std::shared_ptr<const std::atomic<bool>> cancel;
};

namespace {

[[noreturn]] void stop_committed()
{
    std::fputs("not committed\n", stderr);
    std::abort();
}

std::string path_text(const std::filesystem::path& path)
{
    return platform::utf8_path(path);
}

} // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target)
{
    // The suffix is added to the whole name and replaces no extension, so "a.mov" gives
    // "a.mov.tmp" in the same directory.
    std::filesystem::path temp = target;
    temp += ".tmp";
    return temp;
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        // The output held so far is dropped first, or its temporary file would stay behind. The
        // self check keeps an object from discarding its own file.
        discard();
        state_ = std::move(other.state_);
    }
    return *this;
}

OutputFile::~OutputFile()
{
    discard();
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, const Progress& progress)
{
    auto state = std::make_unique<State>();
    state->cancel = progress.cancel;
    // Just the bare "-" selects standard output; "./-" is an ordinary file name.
    if (path == "-") {
        auto sink = platform::FileSink::standard_output(kBufferSize);
        if (!sink)
            return fail(Error::output(fmt::format("creating stdout: {}", sink.error().text)));
        state->kind = State::Kind::Stdout;
        state->sink.emplace(std::move(*sink));
        return OutputFile(std::move(state));
    }
    state->target = path;
    state->temp = temp_path_for(path);
    auto sink = platform::FileSink::create(state->temp, kBufferSize);
    if (!sink)
        return fail(Error::output(fmt::format("creating {}: {}", path_text(state->temp), sink.error().text)));
    state->kind = State::Kind::File;
    state->sink.emplace(std::move(*sink));
    return OutputFile(std::move(state));
}

OutputFile::State& OutputFile::live()
{
    // A moved-from object has no state and is stopped here just like a committed one.
    if (!state_ || state_->kind == State::Kind::Committed)
        stop_committed();
    return *state_;
}

const OutputFile::State& OutputFile::live() const
{
    if (!state_ || state_->kind == State::Kind::Committed)
        stop_committed();
    return *state_;
}

Result<void, IoError> OutputFile::write_all(ByteView bytes)
{
    State& state = live();
    // The state is checked before this return, so even an empty write stops the program once the
    // output is closed.
    if (bytes.empty())
        return {};
    return state.sink->write(bytes);
}

Result<void, IoError> OutputFile::flush()
{
    return live().sink->flush();
}

Result<void> OutputFile::finish()
{
    State& state = live();
    if (state.kind == State::Kind::Stdout) {
        auto flushed = state.sink->flush();
        if (!flushed)
            return fail(Error::output(fmt::format("writing to stdout: {}", flushed.error().text)));
        return {};
    }
    auto synced = state.sink->sync();
    if (!synced)
        return fail(Error::output(fmt::format("writing {}: {}", path_text(state.temp), synced.error().text)));
    return {};
}

Result<Reopened> OutputFile::reopen() const
{
    const State& state = live();
    if (state.kind == State::Kind::Stdout)
        return fail(Error::plain("stdout can't be read back"));
    // This reads what has reached the temporary file. Bytes still in the sink's buffer are not
    // there yet, so finish has to come first.
    auto file = io::FileReader::open(state.temp);
    if (!file)
        return fail(Error::plain(fmt::format("opening {}: {}", path_text(state.temp), file.error().text)));
    auto length = file->size();
    if (!length)
        return fail(Error(std::move(length).error()));
    Reopened reopened;
    reopened.length = *length;
    reopened.reader =
        std::make_unique<io::BufferedReader>(std::make_unique<io::FileReader>(std::move(*file)));
    return reopened;
}

Result<void> OutputFile::commit()
{
    // A closed or moved-from output counts as success, and the cancel flag is not looked at again.
    if (!state_ || state_->kind == State::Kind::Committed)
        return {};
    // The flag is read once, before anything is closed. Setting it after this point no longer
    // holds back the move. For standard output, bytes already sent stay sent.
    if (state_->cancel && state_->cancel->load()) {
        discard();
        return fail(Error::plain("cancelled"));
    }
    State& state = *state_;
    // The kind changes before the close and the move, so if the move fails, the destructor's
    // discard finds a closed output and does not delete the temporary file.
    const State::Kind kind = std::exchange(state.kind, State::Kind::Committed);
    // The result of the close is dropped, so write failures have to be caught by calling finish
    // before commit. Closing comes before the move because some platforms refuse to rename an open
    // file.
    if (state.sink) {
        (void)state.sink->close();
        state.sink.reset();
    }
    if (kind == State::Kind::Stdout)
        return {};
    if (auto placed = lum::platform::replace_file(state.temp, state.target); !placed)
        return fail(
            Error::output(fmt::format("writing {}: {}", path_text(state.target), placed.error().text)));
    return {};
}

void OutputFile::discard()
{
    if (!state_ || state_->kind == State::Kind::Committed)
        return;
    State& state = *state_;
    // Marking the state first makes a second discard, such as the one in the destructor, do
    // nothing.
    const State::Kind kind = std::exchange(state.kind, State::Kind::Committed);
    if (state.sink) {
        (void)state.sink->close();
        state.sink.reset();
    }
    // Only a file output has something to delete. The error_code overload reports failure without
    // throwing, which matters because this runs in the destructor and in the noexcept move
    // assignment.
    if (kind == State::Kind::File) {
        std::error_code ignored;
        std::filesystem::remove(state.temp, ignored);
    }
}

bool OutputFile::is_stdout() const
{
    return state_ && state_->kind == State::Kind::Stdout;
}

bool OutputFile::is_committed() const
{
    return !state_ || state_->kind == State::Kind::Committed;
}

const std::filesystem::path& OutputFile::target_path() const
{
    // Needs an object that has not been moved from. The path stays readable after commit or
    // discard, since closing leaves State in place.
    return state_->target;
}

const std::filesystem::path& OutputFile::temp_path() const
{
    return state_->temp;
}

Result<void, IoError> CountingWriter::write_all(ByteView bytes)
{
    if (bytes.empty())
        return {};
    TRY(file_->write_all(bytes));
    // Reached only when the write succeeded; after a failure the position still marks the end of
    // the last successful write.
    position_ += bytes.size();
    return {};
}

// ---------------------------------------------------------------------------
// Progress events

namespace {

/// Standard error is shared by the whole process: one event, one locked write.
std::mutex& stderr_lock()
{
    static std::mutex lock;
    return lock;
}

/// A percent is a whole number of tenths; it is written with exactly one
/// decimal, whatever the JSON writer would make of the double.
void append_value(std::string& out, const nlohmann::json& value, bool is_percent);

void append_object(std::string& out, const nlohmann::json& object)
{
    out += '{';
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        out += nlohmann::json(it.key()).dump();
        out += ':';
        // The key alone selects the one-decimal form, at whatever depth the object is nested.
        append_value(out, it.value(), it.key() == "percent");
    }
    out += '}';
}

void append_value(std::string& out, const nlohmann::json& value, bool is_percent)
{
    if (value.is_object()) {
        append_object(out, value);
    } else if (is_percent && value.is_number()) {
        // The value was already cut to tenths, and a double may hold it slightly low, so it is
        // rounded here: 66.6 becomes 666 tenths and prints as "66.6", and 100 prints as "100.0".
        const double tenths = std::round(value.get<double>() * 10.0);
        out += fmt::format("{:.1f}", tenths / 10.0);
    } else {
        // Invalid UTF-8, which a file name may contain, is written as replacement characters; the
        // default handler would throw. Arrays take this branch whole.
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

/// The throttle's clock reading may not go back; a reading before the last
/// emit counts as too soon.
bool too_soon(const Progress& sink)
{
    const Clock::time_point now = Clock::now();
    return now < sink.last_emit || now - sink.last_emit < std::chrono::seconds(1);
}

// The callable keeps the sink by reference and the phase as a view, so the sink must outlive it
// and the phase should be a literal. Base comes before weight here, while emit_progress takes them
// the other way round.
ProgressFn phase_fn(Progress& sink, std::string_view phase, double base, double weight)
{
    return [&sink, phase, base, weight](uint64_t done, uint64_t total) {
        emit_progress(sink, phase, done, total, weight, base);
    };
}

} // namespace

Progress Progress::silent()
{
    Progress sink;
    sink.json = false;
    return sink;
}

std::string event_text(const ProgressEvent& event)
{
    std::string out;
    append_value(out, event, false);
    return out;
}

void emit_event(Progress& sink, const ProgressEvent& event)
{
    if (!sink.json)
        return;
    if (sink.callback) {
        sink.callback(event);
    } else {
        std::string line = event_text(event);
        // The line feed joins the text before the write, so the lock covers one complete line.
        line += '\n';
        std::lock_guard lock(stderr_lock());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    // Every delivered event restarts the one-second window, "start" and "done" included.
    sink.last_emit = Clock::now();
}

void emit_start(Progress& sink, const std::filesystem::path& input, const std::filesystem::path& output,
                std::optional<uint64_t> total)
{
    sink.total_bytes = total;
    ProgressEvent event = {
        {"event", "start"},
        {"input", input::display_path(input)},
        {"output", platform::utf8_path(output)},
    };
    event["total_bytes"] = total ? ProgressEvent(*total) : ProgressEvent(nullptr);
    emit_event(sink, event);
}

void emit_progress(Progress& sink, std::string_view phase, uint64_t done, uint64_t total, double weight,
                   double base)
{
    if (!sink.json)
        return;
    // An empty total counts as complete, and done beyond total is held at 1.
    const double fraction = total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
    // With base 50, weight 0.5, done 1 and total 3 this is 50 + 16.66..., cut to 66.6.
    double percent = std::floor((base + weight * 100.0 * fraction) * 10.0) / 10.0;
    if (!std::isnan(sink.last_percent))
        percent = std::max(percent, sink.last_percent);
    percent = std::max(percent, 0.0);
    // After 66.6, a value of 66.9 within the same second is dropped, while 67.0 goes out at once.
    // The initial -1 lets the first event through even at 0 percent.
    if (!(std::floor(percent) > std::floor(sink.last_percent)) && too_soon(sink))
        return;
    // Set only for events that pass the throttle, so dropped values do not move the whole-percent
    // comparison.
    sink.last_percent = percent;
    emit_event(sink, ProgressEvent{
                         {"bytes", done},
                         {"event", "progress"},
                         {"percent", percent},
                         {"phase", phase},
                         {"total_bytes", total},
                     });
}

namespace {

ProgressEvent done_event(std::string_view output, uint64_t frames_written, uint64_t output_bytes,
                         uint64_t elapsed)
{
    return ProgressEvent{
        {"elapsed_ms", elapsed},
        {"event", "done"},
        {"frames_written", frames_written},
        {"output", output},
        {"output_bytes", output_bytes},
    };
}

void emit_final_progress(Progress& sink, uint64_t output_bytes)
{
    // This goes straight to emit_event, so the throttle cannot swallow the closing 100. It is also
    // sent when no progress event came before, as -1 is below 100.
    if (sink.last_percent < 100.0)
        emit_event(sink, ProgressEvent{{"bytes", output_bytes}, {"event", "progress"}, {"percent", 100.0}});
}

} // namespace

void emit_done(Progress& sink, std::string_view output, uint64_t frames_written, uint64_t output_bytes,
               uint64_t elapsed, const std::vector<std::string>& notes)
{
    emit_final_progress(sink, output_bytes);
    ProgressEvent event = done_event(output, frames_written, output_bytes, elapsed);
    // Added last, yet the sorted map places "notes" between "frames_written" and "output".
    if (!notes.empty())
        event["notes"] = notes;
    emit_event(sink, event);
}

void emit_done_with_track(Progress& sink, std::string_view output, uint64_t frames_written,
                          uint64_t output_bytes, uint64_t elapsed, uint32_t track_id)
{
    emit_final_progress(sink, output_bytes);
    ProgressEvent event = done_event(output, frames_written, output_bytes, elapsed);
    event["track_id"] = track_id;
    emit_event(sink, event);
}

uint64_t elapsed_ms(Clock::time_point started)
{
    const auto elapsed = Clock::now() - started;
    // A start time later than now gives 0; the unsigned conversion below would turn a negative
    // count into a huge one.
    if (elapsed.count() < 0)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ProgressFn verify_half(Progress& sink)
{
    // Runs from 50 to 100 and so follows a write phase of weight 0.5 without a jump.
    return phase_fn(sink, "verify", 50.0, 0.5);
}

ProgressFn verify_late(Progress& sink)
{
    // Runs from 55 to 100, which is where write_after_scan ends with weight 0.5: 5 + 0.5 × 100 =
    // 55.
    return phase_fn(sink, "verify", 55.0, 0.45);
}

ProgressFn write_phase(Progress& sink, double weight)
{
    return phase_fn(sink, "write", 0.0, weight);
}

ProgressFn write_after_scan(Progress& sink, double weight)
{
    // The first 5 percent are left to whatever comes before the write.
    return phase_fn(sink, "write", 5.0, weight);
}

ProgressFn no_progress()
{
    return [](uint64_t, uint64_t) {};
}

std::function<void(uint64_t)> with_total(ProgressFn inner, uint64_t total)
{
    // The callable owns its copy of inner, but a sink that inner refers to must still outlive it.
    return [inner = std::move(inner), total](uint64_t done) { inner(done, total); };
}

} // namespace lum::cli::output
