#include "lum-cli/caption_input.h"

#include <algorithm>

#include "lum-base/unicode_space.h"
#include "lum-cli/input.h"
#include "lum-core/cadence.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"

namespace lum::cli::embed {

namespace {

/// Read buffer of the caption file.
constexpr size_t kReadBuffer = 8 * 1024;

// SMPTE 334-2 caption data in an MCC file: ANC DID 0x61, SDID 0x01.
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;

/// The MCC reader's buffered input over the caption file.
class LineInput {
public:
    explicit LineInput(hls::Input input) : input_(std::move(input)), buffer_(kReadBuffer) {}

    Result<ByteView, IoError> fill_buffer()
    {
        if (begin_ == end_) {
            begin_ = end_ = 0;
            end_ = TRY(input_.read(buffer_));
        }
        return ByteView(buffer_).subspan(begin_, end_ - begin_);
    }
    void consume(size_t count) { begin_ = std::min(end_, begin_ + count); }

private:
    hls::Input input_;
    Bytes buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

bool is_comment(std::string_view line)
{
    return line.starts_with("//");
}

/// The timecode of a data line is written drop frame: ';', ',' or '.' before
/// its frames ("HH:MM:SS;FF").
bool written_drop_frame(std::string_view line)
{
    if (line.size() < 11)
        return false;
    const char separator = line[8];
    return separator == ';' || separator == ',' || separator == '.';
}

/// Caption items a CDP brings into the cadence's queues: valid non-null
/// 608 pairs and valid DTVCC triplets.
uint64_t caption_items(const cdp::Cdp& packet)
{
    if (!packet.cc_data)
        return 0;
    uint64_t items = 0;
    for (const CcTriplet& t : *packet.cc_data) {
        if (!cc_valid(t))
            continue;
        if (is_608(t) && (t[1] & 0x7F) == 0 && (t[2] & 0x7F) == 0)
            continue;
        ++items;
    }
    return items;
}

/// One CDP line placed on the time axis of the media.
struct TimedCdp {
    int64_t time = 0;
    cdp::Cdp packet;
};

CaptionTimingStats to_timing_stats(const cadence::CadenceStats& s, uint64_t unread_items,
                                   uint64_t unread_early)
{
    CaptionTimingStats out;
    out.first_field_pairs = s.pairs_out[0];
    out.second_field_pairs = s.pairs_out[1];
    out.cdps_read = s.source_frames;
    out.frames = s.frames_out;
    out.dtvcc_triplets = s.dtvcc_out;
    out.before_start = s.negative + unread_early;
    out.out_of_order = s.out_of_order;
    out.max_delay = s.max_latency;
    out.late = s.late;
    out.after_end = s.left_over + unread_items;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Timelines

Timecode start_on_timeline(Timecode start, FrameRate video_rate, FrameRate caption_rate, bool drop_frame)
{
    const uint32_t v = video_rate.nominal_fps();
    const uint32_t m = caption_rate.nominal_fps();
    uint32_t frames = (uint32_t(start.frames) * m + v / 2) / v;
    frames = std::min(frames, m - 1);
    const bool drop = drop_frame && caption_rate.supports_drop_frame();
    if (drop && start.seconds == 0 && start.minutes % 10 != 0)
        frames = std::max(frames, caption_rate.drop_frame_labels());
    return Timecode{drop, start.hours, start.minutes, start.seconds, uint8_t(frames)};
}

int64_t label_frame_number(const Timecode& label, FrameRate rate, bool drop_frame)
{
    const int64_t m = rate.nominal_fps();
    const int64_t minutes = int64_t(label.hours) * 60 + label.minutes;
    int64_t n = (minutes * 60 + label.seconds) * m + label.frames;
    if (drop_frame && rate.supports_drop_frame())
        n -= int64_t(rate.drop_frame_labels()) * (minutes - minutes / 10);
    return n;
}

int64_t frames_per_day(FrameRate rate, bool drop_frame)
{
    return label_frame_number(Timecode{drop_frame, 24, 0, 0, 0}, rate, drop_frame);
}

// ---------------------------------------------------------------------------
// The iterator

struct CaptionFrames::State {
    LineInput input;
    std::string rate_text;    ///< The header's Time Code Rate, for the line parser.
    bool header_drop = false; ///< The header's Time Code Rate counts drop frame.
    uint64_t line_number = 0;
    FrameRate mcc_rate;
    FrameRate video_rate;
    int64_t start_number = 0; ///< N0: the start's frame number on the MCC timeline.
    int64_t day_frames = 0;   ///< Labels in 24 hours on the MCC timeline.
    int64_t media_span = 0;   ///< The video's length in ticks.
    uint64_t video_frames = 0;
    cadence::CadenceConverter converter;
    uint16_t sequence = 0;
    bool ended = false;
    bool source_ended = false;

    /// The CDP read at opening, until the cadence asks for it.
    std::optional<TimedCdp> first;
    /// The last CDP handed to the cadence: its time and items, to tell
    /// afterwards whether the cadence still held it unread.
    std::optional<std::pair<int64_t, uint64_t>> last_handed;

    std::shared_ptr<std::optional<Error>> error;
    std::shared_ptr<CaptionTimingStats> stats;
    std::shared_ptr<uint64_t> skipped_lines;

    State(LineInput in, FrameRate mcc, FrameRate video, uint64_t frames)
        : input(std::move(in)), mcc_rate(mcc), video_rate(video), video_frames(frames),
          converter(video, frames)
    {
    }

    /// The time of a line's label on the media's axis. A label that wrapped
    /// past midnight inside the media's span is counted on the next day.
    int64_t time_of(const Timecode& label, bool drop) const
    {
        int64_t n = label_frame_number(label, mcc_rate, drop);
        const auto ticks = int64_t(mcc_rate.frame_ticks());
        if (n < start_number && (n + day_frames - start_number) * ticks < media_span)
            n += day_frames;
        return (n - start_number) * ticks;
    }

    /// The next CDP line, or nothing at the end of the file or on an error
    /// (which is returned in the outer result).
    Result<std::optional<TimedCdp>> read_cdp_line()
    {
        std::string buffer;
        for (;;) {
            buffer.clear();
            const uint64_t taken = TRY(with_context(mcc::read_line_limited(input, buffer, line_number + 1),
                                                    [] { return context::kReadingMcc; }));
            if (taken == 0)
                return std::optional<TimedCdp>();
            ++line_number;
            const std::string_view line = trim_end_unicode(buffer);
            if (line.empty() || is_comment(line))
                continue;
            auto timed = TRY(timed_cdp(line, line_number));
            if (timed)
                return timed;
        }
    }

    /// A data line as a timed CDP; nothing (and counted) when its packet is
    /// not a CDP.
    Result<std::optional<TimedCdp>> timed_cdp(std::string_view line, uint64_t number)
    {
        const mcc::MccLine parsed =
            TRY(with_context(mcc::parse_line(line, number, rate_text), [] { return context::kReadingMcc; }));
        if (parsed.did != kCdpDid || parsed.sdid != kCdpSdid) {
            ++*skipped_lines;
            return std::optional<TimedCdp>();
        }
        auto packet = cdp::parse_cdp(parsed.data);
        if (!packet)
            return fail(Error::format("line {}: {}", number, packet.error())
                            .context(CodedError{ErrorCode::CorruptInput,
                                                fmt::format("invalid CDP on MCC line {}", number)}));
        const bool drop = header_drop || written_drop_frame(line);
        return std::optional<TimedCdp>(TimedCdp{time_of(parsed.timecode, drop), std::move(*packet)});
    }

    void store(Error e)
    {
        if (!*error)
            *error = std::move(e);
    }

    /// The cadence's source: one timed CDP after another.
    std::optional<cadence::SourceFrame> next_source()
    {
        if (source_ended)
            return std::nullopt;
        std::optional<TimedCdp> timed = std::move(first);
        first.reset();
        if (!timed) {
            auto read = read_cdp_line();
            if (!read) {
                store(std::move(read).error());
                source_ended = true;
                return std::nullopt;
            }
            timed = std::move(*read);
        }
        if (!timed) {
            source_ended = true;
            return std::nullopt;
        }
        last_handed.emplace(timed->time, caption_items(timed->packet));
        cadence::SourceFrame frame;
        frame.time = timed->time;
        frame.rate = timed->packet.frame_rate;
        frame.cc_data = std::move(timed->packet.cc_data);
        frame.svc_info = std::move(timed->packet.svc_info);
        frame.caption_service_active = timed->packet.caption_service_active;
        return frame;
    }

    /// Once the last video frame is out: counts what the file still held
    /// after it, the CDP the cadence read ahead and every line never read.
    /// Lines are read to the end for this, so a damaged line there is
    /// reported like one met earlier.
    Result<std::pair<uint64_t, uint64_t>> count_unread()
    {
        const int64_t end = int64_t(video_frames * video_rate.frame_ticks());
        uint64_t items = 0;
        uint64_t early = 0;
        auto count = [&](int64_t time, uint64_t n) {
            if (time < 0)
                ++early;
            else
                items += n;
        };
        if (first)
            count(first->time, caption_items(first->packet));
        else if (last_handed && last_handed->first >= end)
            count(last_handed->first, last_handed->second);
        first.reset();
        while (!source_ended) {
            auto timed = TRY(read_cdp_line());
            if (!timed)
                break;
            count(timed->time, caption_items(timed->packet));
        }
        source_ended = true;
        return std::pair(items, early);
    }

    std::optional<Bytes> next()
    {
        if (ended || *error)
            return std::nullopt;
        auto captions = converter.next_frame([this] { return next_source(); });
        if (*error) {
            ended = true;
            return std::nullopt;
        }
        if (!captions) {
            finish();
            return std::nullopt;
        }
        const uint64_t counter = converter.frame_index() - 1;
        auto bytes = cdp::write_cdp(cdp::Cdp::make(std::move(*captions), video_rate, sequence));
        if (!bytes) {
            store(Error::format("building CDP for frame {}: {}", counter, bytes.error()));
            ended = true;
            return std::nullopt;
        }
        ++sequence;
        // The statistics are published with the last frame, so that a run
        // that takes exactly the frames it planned finds them without asking
        // for one more.
        if (converter.frame_index() >= video_frames)
            finish();
        return std::move(*bytes);
    }

    /// The frame limit is reached: counts what is left and publishes the
    /// statistics (or stores the error met while counting).
    void finish()
    {
        ended = true;
        // At the limit the converter only notes what its queues still hold;
        // it asks the source for nothing more.
        (void)converter.next_frame([] { return std::optional<cadence::SourceFrame>(); });
        auto unread = count_unread();
        if (!unread) {
            store(std::move(unread).error());
            return;
        }
        *stats = to_timing_stats(converter.stats(), unread->first, unread->second);
    }
};

CaptionFrames::CaptionFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptionFrames::CaptionFrames(CaptionFrames&&) noexcept = default;
CaptionFrames& CaptionFrames::operator=(CaptionFrames&&) noexcept = default;
CaptionFrames::~CaptionFrames() = default;

std::optional<Bytes> CaptionFrames::next()
{
    return state_ ? state_->next() : std::nullopt;
}

// ---------------------------------------------------------------------------
// Opening

namespace {

Error no_cdp_lines(const EmbedArgs& args)
{
    return Error::coded(ErrorCode::NoCaptions,
                        fmt::format("{} has no CDP lines", input::display_path(args.captions)));
}

/// Reads on to the next line that is neither blank nor a comment; false at
/// the end of the file. `number` counts the lines read.
Result<bool> next_data_line(LineInput& lines, std::string& buffer, uint64_t& number)
{
    for (;;) {
        buffer.clear();
        const uint64_t taken = TRY(with_context(mcc::read_line_limited(lines, buffer, number + 1),
                                                [] { return context::kReadingMcc; }));
        if (taken == 0)
            return false;
        ++number;
        const std::string_view line = trim_end_unicode(buffer);
        if (!line.empty() && !is_comment(line))
            return true;
    }
}

/// The first CDP line with its text, counting the data lines before it
/// (other packets) in `skipped`.
struct FirstCdpLine {
    mcc::MccLine line;
    std::string text;
};

Result<FirstCdpLine> first_cdp_line(const EmbedArgs& args, LineInput& lines, const mcc::HeaderEnd& header,
                                    uint64_t& number, uint64_t& skipped)
{
    if (!header.first_data_line)
        return fail(no_cdp_lines(args));
    const std::string& rate_text = header.header.time_code_rate;
    std::string text = header.first_data_line->first;
    uint64_t line_number = header.first_data_line->second;
    std::string buffer;
    for (;;) {
        mcc::MccLine parsed = TRY(
            with_context(mcc::parse_line(text, line_number, rate_text), [] { return context::kReadingMcc; }));
        if (parsed.did == kCdpDid && parsed.sdid == kCdpSdid)
            return FirstCdpLine{std::move(parsed), std::move(text)};
        ++skipped;
        if (!TRY(next_data_line(lines, buffer, number)))
            return fail(no_cdp_lines(args));
        text = std::string(trim_end_unicode(buffer));
        line_number = number;
    }
}

/// The captions' frame rate: the one given on the command line, else the
/// first CDP's, else the header's, else 29.97.
FrameRate caption_rate(const EmbedArgs& args, const mcc::MccLine& first, std::string_view rate_text)
{
    if (args.source_rate)
        return *args.source_rate;
    if (auto probed = cdp::probe(first.data); probed && probed->frame_rate)
        return *probed->frame_rate;
    if (auto named = mcc::parse_time_code_rate(rate_text))
        return *named;
    return FrameRate::Fps29_97;
}

} // namespace

Result<CaptionInput> open_caption_input(const EmbedArgs& args, FrameRate video_rate, Timecode start,
                                        uint64_t video_frames)
{
    input::OpenInput opened = TRY(input::open(args.captions));
    LineInput lines(std::move(opened.input));

    uint64_t number = 0;
    mcc::HeaderEnd header =
        TRY(with_context(mcc::read_header(lines, number), [&] { return context::reading(args.captions); }));
    const std::string rate_text = header.header.time_code_rate;
    auto skipped = std::make_shared<uint64_t>(0);
    FirstCdpLine first = TRY(first_cdp_line(args, lines, header, number, *skipped));
    number = std::max(number, first.line.line);

    const FrameRate mcc_rate = caption_rate(args, first.line, rate_text);
    // Files that declare "30DF" or "60DF" often write every timecode with
    // ':' all the same; they count drop frame like the player reads them.
    const bool header_drop = mcc::is_drop_frame_rate(rate_text);
    const bool mcc_drop = mcc_rate.supports_drop_frame() && (header_drop || written_drop_frame(first.text));
    const Timecode captions_start = start_on_timeline(start, video_rate, mcc_rate, mcc_drop);

    auto state = std::make_unique<CaptionFrames::State>(std::move(lines), mcc_rate, video_rate, video_frames);
    state->rate_text = rate_text;
    state->header_drop = header_drop;
    state->line_number = number;
    state->start_number = label_frame_number(captions_start, mcc_rate, mcc_drop);
    state->day_frames = frames_per_day(mcc_rate, mcc_drop);
    state->media_span = int64_t(video_frames * video_rate.frame_ticks());
    state->error = std::make_shared<std::optional<Error>>();
    state->stats = std::make_shared<CaptionTimingStats>();
    state->skipped_lines = skipped;
    state->first = TRY(state->timed_cdp(first.text, first.line.line));

    CaptionInput result{CaptionFrames(nullptr), state->error, state->stats, skipped, mcc_rate,
                        captions_start};
    result.frames = CaptionFrames(std::move(state));
    return result;
}

Result<void> require_caption_data(const EmbedArgs& args, const CaptionTimingStats& stats,
                                  uint64_t video_frames, Timecode start)
{
    if (stats.first_field_pairs != 0 || stats.second_field_pairs != 0 || stats.dtvcc_triplets != 0)
        return {};
    return fail(Error::coded(ErrorCode::NoCaptions,
                             fmt::format("{} has no caption data within the video ({} frames from {})",
                                         input::display_path(args.captions), video_frames, start)));
}

} // namespace lum::cli::embed
