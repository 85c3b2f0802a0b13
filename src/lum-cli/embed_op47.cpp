/*
 * Turns the subtitles of an STL file into teletext and writes it into an MXF file as two ANC
 * packets per edit unit, one for each field. subtitle_schedule moves the subtitles from time of
 * day to frames counted from the start of the video, and Op47Plan plays that schedule through the
 * encoder one frame at a time. The schedule is played twice by separate plans, once to measure the
 * payloads and once to write them, and both must give the same bytes. Analysis, rewrap and
 * verification go through the steps shared with the CDP run.
 */
#include "lum-cli/embed_op47.h"

#include <fmt/format.h>

#include "lum-containers/mxf/embed/anc_build.h"
#include "lum-containers/mxf/embed/verify.h"
#include "lum-core/sdp.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {
namespace {

namespace me = lum::mxf::embed;

constexpr uint64_t kFramesPerSecond = 25;
// 25 * 86400 = 2160000 frames. The fixed rate holds because run_op47_stl refuses an STL that is
// not STL25.01 and analyse_media refuses media that is not 25 fps.
constexpr uint64_t kFramesPerDay = kFramesPerSecond * 86400;
/// Where the two subtitling data packets of an edit unit go: ST 436 line
/// numbers of field 1 and field 2, and the VBI line their descriptors name
/// (SMPTE RDD 8; teletext subtitles on line 21 of each field).
constexpr uint16_t kField1AncLine = 12;
constexpr uint16_t kField2AncLine = 575;
constexpr uint8_t kVbiLine = 21;
constexpr std::string_view kStl25 = "STL25.01";

// 01:00:00:10 gives 3600 * 25 + 10 = 90010. The hours are widened first, so the whole sum is done
// in 64 bits.
uint64_t frames_of(const stl::StlTime& t)
{
    return ((uint64_t(t.hours) * 60 + t.minutes) * 60 + t.seconds) * kFramesPerSecond + t.frames;
}

// A plain count with no drop-frame correction, which is right for 25 fps alone.
uint64_t frames_of(const Timecode& t)
{
    return ((uint64_t(t.hours) * 60 + t.minutes) * 60 + t.seconds) * kFramesPerSecond + t.frames;
}

Bytes sdp_for(const teletext::encoder::WstPacket& packet, uint8_t field, uint16_t counter)
{
    sdp::Sdp out;
    out.counter = counter;
    sdp::SdpPacket carried;
    carried.field = field;
    carried.line = kVbiLine;
    // The whole packet is copied, so the data field must have room for at least as many bytes as a
    // packet has.
    std::copy(packet.begin(), packet.end(), carried.data.begin());
    out.packets.push_back(carried);
    return sdp::write_sdp(out);
}

// The parser takes the file as one block of bytes, so everything is collected before parsing. Read
// errors keep their own code, while a file that does not parse becomes CorruptInput.
Result<stl::StlFile> read_stl_file(const EmbedArgs& args)
{
    input::OpenInput file = TRY(input::open(args.captions));
    Bytes bytes;
    std::array<uint8_t, 64 * 1024> chunk;
    for (;;) {
        auto n = file.input.read(chunk);
        if (!n)
            return fail(Error(std::move(n).error()).context(context::reading(args.captions)));
        if (*n == 0)
            break;
        // Only the first `*n` bytes belong to this read; the rest of the chunk may be left from an
        // earlier one.
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + ptrdiff_t(*n));
    }
    auto read = stl::read_stl(bytes);
    if (!read)
        return fail(
            Error::coded(ErrorCode::CorruptInput,
                         fmt::format("{}: {}", input::display_path(args.captions), to_string(read.error()))));
    return std::move(*read);
}

} // namespace

// `start` is the frame of the day on which the video begins. Each page covers the frames from
// `start` up to but not including `end`, relative to the video and cut to its length.
SubtitleSchedule subtitle_schedule(const stl::StlFile& stl, uint64_t start, uint64_t edit_units)
{
    SubtitleSchedule schedule;
    schedule.national_subset = stl::national_subset(stl.lc);
    const stl::CodeTable table = stl::text_table(stl);
    schedule.code_table_note = stl::code_table_note(stl);
    // A video from 23:59:00:00 starts at frame 2158500; with 3000 edit units it ends at 2161500,
    // past 2160000, so its last minute carries times of the next day.
    const bool crosses_midnight = start + edit_units > kFramesPerDay;
    for (const stl::StlSubtitle& subtitle : stl.subtitles) {
        uint64_t in = frames_of(subtitle.time_in);
        uint64_t out = frames_of(subtitle.time_out);
        // In that video a subtitle at 00:00:10:00 is frame 250. It lies before the start, and 250
        // + 2160000 = 2160250 is still inside, so it moves to the next day and lands on video
        // frame 1750. A subtitle that would miss the video even after the move keeps its time and
        // is dropped below.
        if (crosses_midnight && in < start && in + kFramesPerDay < start + edit_units) {
            in += kFramesPerDay;
            out += kFramesPerDay;
        }
        // Covers a subtitle that begins before midnight and ends after it: 23:59:58:00 to
        // 00:00:02:00 is 2159950 to 50, and the end becomes 2160050.
        if (out < in && crosses_midnight)
            out += kFramesPerDay;
        // A subtitle already showing when the video begins starts at frame 0. The test also keeps
        // the unsigned subtraction from wrapping.
        const uint64_t first = in > start ? in - start : 0;
        // The order matters: `start < out` has to hold before `out - start` is computed. The other
        // two tests drop subtitles that begin after the video or have no length. With start 1000
        // and 500 units, a subtitle from 900 to 1100 passes and covers frames 0 to 99.
        if (!(start < out && first < edit_units && first < out - start)) {
            ++schedule.outside_video;
            continue;
        }
        teletext::encoder::TeletextSubtitle page;
        // Rows are laid out after the range test, so subtitles outside the video do not reach the
        // layout counts.
        page.rows = stl::teletext_rows(subtitle, schedule.national_subset, table, schedule.layout);
        page.start = first;
        page.end = std::min(out - start, edit_units);
        // A page without rows is counted and still added, so schedule_with_text has to look at the
        // rows and not at the number of pages.
        schedule.without_rows += page.rows.empty();
        schedule.pages.push_back(std::move(page));
    }
    schedule.on_page = teletext::compose_pages(schedule.pages);
    return schedule;
}

Op47Plan::Op47Plan(uint8_t magazine, uint8_t page, const SubtitleSchedule& schedule, uint64_t edit_units)
    : encoder_(magazine, page, schedule.national_subset, schedule.on_page.pages), edit_units_(edit_units)
{
}

// Gives one element for each edit unit, also where no subtitle is showing, and nothing after the
// last. The encoder moves on with every call, so a plan can be played once.
std::optional<Bytes> Op47Plan::next_element()
{
    if (index_ == edit_units_)
        return std::nullopt;
    ++index_;
    const auto packets = encoder_.next_frame();
    // Separate statements fix the order of the counter: field 1 takes the earlier value, field 2
    // the next. The value passes through a 16-bit parameter, so 65535 is followed by 0.
    const Bytes first = sdp_for(packets[0], 1, ++counter_);
    const Bytes second = sdp_for(packets[1], 2, ++counter_);
    return me::op47_anc_packets({{kField1AncLine, 1, first}, {kField2AncLine, 2, second}});
}

namespace {

/// The analysis of the media, with the refusals that depend on it alone.
Result<me::Analysis> analyse_media(const EmbedArgs& args, io::BufferedReader& reader, uint64_t size)
{
    me::Analysis analysed =
        TRY(mxf_run::analyse_for_embed(args, reader, size, me::PayloadKind::Op47, ", such as 608/708,"));
    if (analysed.frame_rate != FrameRate::Fps25)
        return fail(Error(ContainerError::unsupported(
            fmt::format("OP-47 needs 25 fps video, not {}", analysed.frame_rate.label()))));
    return analysed;
}

/// The schedule, refused when no subtitle inside the video has text.
Result<SubtitleSchedule> schedule_with_text(const EmbedArgs& args, const stl::StlFile& stl, Timecode start,
                                            uint64_t units)
{
    SubtitleSchedule schedule = subtitle_schedule(stl, frames_of(start), units);
    // Pages may exist and all be without rows; writing them would give a teletext service that
    // shows no text.
    const bool any_rows = std::any_of(schedule.pages.begin(), schedule.pages.end(),
                                      [](const auto& page) { return !page.rows.empty(); });
    if (!any_rows)
        return fail(
            Error::coded(ErrorCode::NoCaptions,
                         fmt::format("{} has no subtitles with text within the video ({} frames from {})",
                                     input::display_path(args.captions), units, to_string(start))));
    return schedule;
}

/// The sizing pass: every edit unit's payload size and caption fingerprint.
struct Measured {
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> fingerprints;
};

Result<Measured> measure(const EmbedArgs& args, const SubtitleSchedule& schedule, uint64_t units)
{
    Measured measured;
    measured.sizes.reserve(units);
    measured.fingerprints.reserve(units);
    // This plan is used up by the measuring. The writing pass builds another from the same
    // arguments and so begins with the same encoder state.
    Op47Plan sizing(args.teletext_magazine, args.teletext_page, schedule, units);
    while (std::optional<Bytes> element = sizing.next_element()) {
        measured.sizes.push_back(uint32_t(element->size()));
        auto fingerprint = me::payload_fingerprint(*element, me::PayloadKind::Op47);
        if (!fingerprint)
            return fail(Error(std::move(fingerprint).error()).context(context::embedding_into(args.input)));
        measured.fingerprints.push_back(*fingerprint);
    }
    return measured;
}

Op47StlReport report_of(const EmbedArgs& args, const me::Analysis& analysis, const SubtitleSchedule& schedule,
                        const Op47Plan& plan, const mxf_run::Written& written, StartTimecode start)
{
    Op47StlReport report;
    report.facts = mxf_run::facts_of(analysis);
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = lum::platform::utf8_path(args.output);
    report.magazine = args.teletext_magazine;
    report.page = args.teletext_page;
    report.national_subset = schedule.national_subset;
    report.subtitles_scheduled = schedule.pages.size();
    report.outside_video = schedule.outside_video;
    report.without_rows = schedule.without_rows;
    report.rows_overlapped = schedule.on_page.rows_overlapped;
    report.code_table_note = schedule.code_table_note;
    report.layout = schedule.layout;
    // Taken from the plan that fed the rewrap, so it has to be read after the writing is done.
    report.encoder = plan.counters();
    // One packet per field whether or not a subtitle is showing: 1500 edit units give 3000.
    report.teletext_packets = 2 * written.rewrap.edit_units;
    report.rewrap = written.rewrap;
    report.verification = written.verification;
    report.summary = mxf_run::summary_of(written, start);
    return report;
}

} // namespace

// The code table note comes first, then a sentence for each count above zero: a `rows_moved` of 3
// gives "3 row(s) were moved down to keep rows two apart." With nothing to tell, the list is
// empty.
std::vector<std::string> op47_notes(const Op47StlReport& report)
{
    struct Count {
        uint64_t count;
        std::string_view words;
    };
    const Count counts[] = {
        {report.layout.replaced, "character(s) that teletext cannot show were written as \"?\""},
        {report.layout.unaccented, "character(s) were written without their accent"},
        {report.layout.rows_lost, "row(s) were cut at 40 characters or fell below row 23"},
        {report.layout.rows_moved, "row(s) were moved down to keep rows two apart"},
        {report.outside_video, "subtitle(s) outside the video were left out"},
        {report.without_rows, "subtitle(s) had no row to show and were left out"},
        {report.rows_overlapped, "row(s) gave way to a later subtitle's row in the same place"},
    };
    std::vector<std::string> notes;
    if (report.code_table_note)
        notes.push_back(*report.code_table_note + ".");
    for (const Count& c : counts)
        if (c.count > 0)
            notes.push_back(fmt::format("{} {}.", c.count, c.words));
    return notes;
}

Result<Op47StlReport> run_op47_stl(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                   output::Clock::time_point started)
{
    // The caption file is read and its format checked before the media is analysed, so a wrong STL
    // is refused early.
    const stl::StlFile stl = TRY(read_stl_file(args));
    if (stl.dfc != kStl25)
        return fail(Error(ContainerError::unsupported(
            fmt::format("OP-47 is 625-line teletext: the STL must be STL25.01, not {}", stl.dfc))));

    io::BufferedReader& reader = *media.reader;
    const me::Analysis analysis = TRY(analyse_media(args, reader, media.size));
    const StartTimecode start = mxf_run::start_timecode(args, analysis, false);
    const uint64_t units = analysis.packages.size();
    const SubtitleSchedule schedule = TRY(schedule_with_text(args, stl, start.timecode, units));
    const Measured measured = TRY(measure(args, schedule, units));

    output::OutputFile output = TRY(output::OutputFile::create(args.output, progress));
    Op47Plan plan(args.teletext_magazine, args.teletext_page, schedule, units);
    const mxf_run::WriteJob job{args,
                                reader,
                                analysis,
                                output,
                                measured.sizes,
                                measured.fingerprints,
                                me::RewrapOptions{mxf_run::kCdpLine, args.replace},
                                progress};
    // The plan works on a schedule already in memory and has no error to hand over, so the error
    // callback returns nothing.
    const mxf_run::Written written = TRY(mxf_run::write_and_verify(
        job, [&]() { return plan.next_element(); }, []() -> std::optional<Error> { return std::nullopt; }));
    TRY(output.commit());

    Op47StlReport report = report_of(args, analysis, schedule, plan, written, start);
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done(progress, report.output, report.summary.frames_written, report.summary.output_bytes,
                      report.elapsed_ms, op47_notes(report));
    return report;
}

} // namespace lum::cli::embed
