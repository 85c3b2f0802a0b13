// The folder side of the HLS run: the refusals about paths and folders, the
// renditions of the playlists, the order in which files are written, the
// master playlist's closed-caption rendition, and the removal of what was
// written when the run fails.

#include "lum-cli/embed_hls.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "lum-cli/input.h"
#include "lum-platform/files.h"

namespace lum::cli::embed {

namespace fs = std::filesystem;

namespace embed_hls {

namespace {

// Serves both as the TYPE value of an EXT-X-MEDIA line and as the attribute name on a variant's
// line. Both are spelled the same, without quotes.
constexpr std::string_view kClosedCaptions = "CLOSED-CAPTIONS";

Error system_error(std::error_code code)
{
    return Error(IoError::from_error_code(code));
}

/// The form in which two paths of the run are compared: canonical where the
/// file system can say, else lexically normal.
fs::path comparable(const fs::path& path)
{
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and normalises the rest, so an
    // output not yet written can be compared too.
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

/// A text as a quoted literal: backslashes before quotes and backslashes,
/// escapes for control characters.
std::string quoted_literal(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (uint8_t(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", uint8_t(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// Takes off one pair of quotes, and only when both ends have one; a lone quote character has size
// 1 and comes back as it is.
std::string_view without_quotes(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// Unlike without_quotes, this takes off every quote at either end, paired or not, so the text may
// shrink to nothing.
std::string_view strip_quotes(std::string_view value)
{
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------
// Written files

WrittenFiles::~WrittenFiles()
{
    if (kept_)
        return;
    // Reached when a step failed before keep() was called. Newest files go first, and the
    // error_code overload keeps a failed removal, such as a file that is already gone, from
    // throwing out of the destructor.
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);
    }
}

void WrittenFiles::add(fs::path path)
{
    paths_.push_back(std::move(path));
}

// Compares by spelling after lexical normalisation, without asking the file system:
// "out/a/../b.ts" matches "out/b.ts", but two names joined by a symbolic link do not match.
bool WrittenFiles::contains(const fs::path& path) const
{
    const fs::path wanted = path.lexically_normal();
    for (const fs::path& p : paths_) {
        if (p.lexically_normal() == wanted)
            return true;
    }
    return false;
}

Result<void> ensure_parent(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    // A bare file name has an empty parent. That means the current folder, which needs no
    // creating, and create_directories would report an error for an empty path.
    if (parent.empty())
        return {};
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return fail(
            Error::output(fmt::format("creating {}: {}", lum::platform::utf8_path(parent), error.message())));
    return {};
}

// Writes a whole file through OutputFile and records it in `written`. An error at any step is
// returned, and the caller's WrittenFiles then removes what was recorded.
Result<void> write_file(const fs::path& path, ByteView bytes, WrittenFiles& written,
                        const output::Progress& progress)
{
    TRY(ensure_parent(path));
    output::OutputFile file = TRY(output::OutputFile::create(path, progress));
    if (auto wrote = file.write_all(bytes); !wrote)
        return fail(
            Error::output(fmt::format("writing {}: {}", lum::platform::utf8_path(path), wrote.error().text)));
    TRY(file.finish());
    // Recorded before the commit, so that a commit that fails part way still leaves the path on
    // the removal list. Recording a path with no file behind it does no harm, since removal errors
    // are ignored.
    written.add(path);
    return file.commit();
}

// ---------------------------------------------------------------------------
// Playlists

Result<ReadPlaylist> read_playlist(const fs::path& path)
{
    const auto reading = [&] { return context::reading(path); };
    std::error_code error;
    // The size is asked first so that an oversized file is refused with its own message before any
    // of it is read.
    const uint64_t size = fs::file_size(path, error);
    if (error)
        return fail(system_error(error).context(reading()));
    if (size > hls::kMaxPlaylistBytes)
        return fail(Error(ContainerError::unsupported(
            fmt::format("{} is too large for a playlist", input::display_path(path)))));
    Bytes text = TRY(with_context(platform::read_file(path, hls::kMaxPlaylistBytes), reading));
    hls::Playlist playlist = TRY(with_context(hls::parse_media_playlist(ByteView(text)), reading));
    // The text is returned beside the parsed form because a media playlist is later written out
    // from this text, not from the parsed lines.
    return ReadPlaylist{std::move(text), std::move(playlist)};
}

// Turns the segments of a media playlist into pairs of input and output paths, each resolved
// against the folder of its own playlist. The playlist text is written out as it was read, so its
// relative URIs have to lead to the new segments from the output folder just as they led to the
// old ones from the input folder.
Result<std::vector<HlsSegment>> resolve_rendition(const hls::Playlist& playlist,
                                                  const fs::path& input_playlist,
                                                  const fs::path& output_playlist)
{
    const hls::MediaPlaylist media =
        TRY(with_context(hls::check_supported(playlist), [&] { return context::reading(input_playlist); }));
    auto segments = hls::resolve_segment_paths(media.segments, input_playlist.parent_path(),
                                               output_playlist.parent_path());
    if (!segments)
        return fail(from_segment_error(std::move(segments).error()));
    return std::move(*segments);
}

namespace {

/// The group of an existing CC1 closed-caption rendition.
std::optional<std::string> existing_cc1_group(const std::vector<hls::Rendition>& renditions)
{
    for (const auto& [attributes, line] : renditions) {
        const auto type = attributes.get("TYPE");
        const auto instream = attributes.get_unquoted("INSTREAM-ID");
        // TYPE is an unquoted word and is compared as it stands, whereas INSTREAM-ID is a quoted
        // string and is compared without its quotes.
        if (!type || *type != kClosedCaptions || !instream || *instream != "CC1")
            continue;
        if (const auto group = attributes.get_unquoted("GROUP-ID"))
            return std::string(*group);
        return std::nullopt;
    }
    return std::nullopt;
}

/// "cc", or the first of "cc1", "cc2", ... that no rendition uses.
std::string new_group_id(const std::vector<hls::Rendition>& renditions)
{
    // Groups of every TYPE count as taken, not just closed captions: an audio group "cc" already
    // rules that name out. With "cc" and "cc1" taken the result is "cc2". The loop ends because
    // the set is finite.
    std::set<std::string, std::less<>> taken;
    for (const auto& [attributes, line] : renditions) {
        if (const auto group = attributes.get("GROUP-ID"))
            taken.emplace(without_quotes(*group));
    }
    if (!taken.contains("cc"))
        return "cc";
    for (uint64_t n = 1;; ++n) {
        std::string candidate = fmt::format("cc{}", n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

// Takes the given value or the fallback and refuses what a quoted playlist attribute can't hold: a
// quote would end the value early, and a line break would end the tag. `what` completes the option
// name in the message, so "name" gives --cc-name.
Result<std::string> playlist_value(std::string_view what, const std::optional<std::string>& given,
                                   std::string_view fallback)
{
    const std::string value = given ? *given : std::string(fallback);
    if (value.find_first_of("\"\n\r") != std::string::npos)
        return fail(Error::coded(
            ErrorCode::Usage, fmt::format("--cc-{} {} can't go in a playlist", what, quoted_literal(value))));
    return value;
}

/// Adds the closed-caption rendition line of `group`.
Result<void> insert_cc_rendition(hls::Playlist& master, const EmbedArgs& args, const std::string& group)
{
    const std::string name = TRY(playlist_value("name", args.hls_name, "English"));
    const std::string language = TRY(playlist_value("language", args.hls_language, "en"));
    const std::string line =
        fmt::format("#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"{}\",NAME=\"{}\",LANGUAGE="
                    "\"{}\",INSTREAM-ID=\"CC1\",DEFAULT=YES,AUTOSELECT=YES",
                    group, name, language);
    // The new line goes after the last EXT-X-MEDIA line, else before the first EXT-X-STREAM-INF,
    // else at the end. With media lines at indexes 2 and 3, `at` ends as 4.
    std::optional<size_t> at;
    for (size_t i = 0; i < master.lines.size(); ++i) {
        if (master.lines[i].is_tag("EXT-X-MEDIA"))
            at = i + 1;
    }
    if (!at) {
        for (size_t i = 0; i < master.lines.size() && !at; ++i) {
            if (master.lines[i].is_tag("EXT-X-STREAM-INF"))
                at = i;
        }
    }
    master.insert_line(at.value_or(master.lines.size()), line);
    return {};
}

/// Raises `key` of the variant on `line` by `added`; the change, if made.
Result<std::optional<std::pair<uint64_t, uint64_t>>> raise_bandwidth(hls::Playlist& master, size_t line,
                                                                     const hls::AttributeList& attributes,
                                                                     std::string_view key, uint64_t added)
{
    const auto old = attributes.get_u64(key);
    if (!old)
        return std::nullopt;
    // The sum stops at UINT64_MAX instead of wrapping round to a small number. An old value of
    // 5000000 with 12000 added gives 5012000. A variant without the attribute was left alone above
    // and gets none.
    const uint64_t raised = added > UINT64_MAX - *old ? UINT64_MAX : *old + added;
    TRY(master.set_attribute(line, key, fmt::format("{}", raised)));
    return std::pair{*old, raised};
}

// Makes one variant name the caption group and raises its bandwidth figures by what the captions
// added. An attribute other than NONE that names a different group is refused unless --replace is
// given; the same group or NONE needs no permission.
Result<void> point_variant(hls::Playlist& master, const hls::VariantStream& variant, const EmbedArgs& args,
                           const std::string& group, std::vector<HlsRenditionReport>& reports)
{
    if (const auto cc = variant.attributes.get(kClosedCaptions); cc && *cc != "NONE") {
        if (strip_quotes(*cc) != group && !args.replace)
            return fail(Error::coded(
                ErrorCode::Usage, fmt::format("variant {} already names closed captions {}; pass --replace "
                                              "to point it at the embedded ones",
                                              variant.uri, *cc)));
    }
    TRY(master.set_attribute(variant.line, kClosedCaptions, fmt::format("\"{}\"", group)));
    for (HlsRenditionReport& report : reports) {
        // Matching relies on the report carrying the variant's URI exactly as the playlist spells
        // it, which is the name collect_variants gives the rendition. Those names are unique, so
        // the search stops at the first match. When several variants share a URI, each line is
        // raised and the report keeps the figures of the last.
        if (report.name != variant.uri)
            continue;
        if (auto change = TRY(raise_bandwidth(master, variant.line, variant.attributes, "BANDWIDTH",
                                              report.peak_added_bit_rate)))
            report.bandwidth_change = change;
        if (auto change = TRY(raise_bandwidth(master, variant.line, variant.attributes, "AVERAGE-BANDWIDTH",
                                              report.average_added_bit_rate)))
            report.average_bandwidth_change = change;
        break;
    }
    return {};
}

} // namespace

// Changes `master` in place and returns the caption group its variants now name. An existing CC1
// group is reused; otherwise a rendition line is inserted for a new one. The reports must already
// hold the added bit rates, so this runs after all renditions are written, and it stores the
// bandwidth changes back into them.
Result<std::string> rewrite_master(hls::Playlist& master, const EmbedArgs& args,
                                   std::vector<HlsRenditionReport>& reports)
{
    const std::vector<hls::Rendition> renditions = TRY(master.media_renditions());
    std::optional<std::string> group = existing_cc1_group(renditions);
    if (!group) {
        group = new_group_id(renditions);
        TRY(insert_cc_rendition(master, args, *group));
    }
    // The variants are read only after the insertion above. That insertion can move the lines
    // below it, and point_variant edits lines by index, so positions taken earlier could hit the
    // wrong line.
    for (const hls::VariantStream& variant : TRY(master.variant_streams()))
        TRY(point_variant(master, variant, args, *group, reports));
    return std::move(*group);
}

namespace {

// ---------------------------------------------------------------------------
// The run's steps

/// The command's one "start" event: sent by the run once it knows its
/// total, or, when it fails before that, without a total.
class StartEvent {
public:
    StartEvent(output::Progress& sink, const EmbedArgs& args) : sink_(sink), args_(args) {}
    // A copy would have its own sent_ flag and could send a second event from its destructor.
    StartEvent(const StartEvent&) = delete;
    StartEvent& operator=(const StartEvent&) = delete;
    ~StartEvent()
    {
        // This covers the failures before the total is known. The object lives in run_hls, so an
        // early return from there still sends the event before the caller sees the error.
        if (!sent_)
            send(std::nullopt);
    }
    void send(std::optional<uint64_t> total)
    {
        sent_ = true;
        output::emit_start(sink_, args_.input, args_.output, total);
    }

private:
    output::Progress& sink_;
    const EmbedArgs& args_;
    bool sent_ = false;
};

// Refuses by the form of the arguments alone. It comes before any file access, because the steps
// after it treat the input as a local path and the output as a folder.
Result<void> check_forms(const EmbedArgs& args)
{
    if (input::is_url(args.input))
        return fail(Error(ContainerError::unsupported(
            "HLS from a URL is not supported yet; download the playlist folder first")));
    if (args.output == "-")
        return fail(Error::coded(ErrorCode::Usage,
                                 "an HLS embed writes a folder of playlists and segments, so "
                                 "-o must be a folder, not `-`"));
    return {};
}

/// An existing output must be an empty folder other than the playlist's.
Result<void> check_output_folder(const fs::path& output, const fs::path& input_folder)
{
    std::error_code error;
    const fs::file_status status = fs::status(output, error);
    if (!fs::exists(status))
        return {};
    if (!fs::is_directory(status))
        return fail(Error::coded(ErrorCode::Usage, fmt::format("{} is a file; an HLS embed writes a folder",
                                                               lum::platform::utf8_path(output))));
    std::error_code e1, e2;
    const fs::path a = fs::canonical(output, e1);
    // For an input given as a bare file name the parent path is empty, and canonical would fail on
    // that, so "." stands in for it.
    const fs::path b = fs::canonical(input_folder.empty() ? fs::path(".") : input_folder, e2);
    // The playlist's own folder holds at least the playlist, so the emptiness test below would
    // refuse it as well; comparing first gives the message that names the real reason. If either
    // path can't be resolved, the comparison is skipped.
    if (!e1 && !e2 && a == b)
        return fail(
            Error::coded(ErrorCode::Usage, "the output folder must be different from the playlist's folder"));
    fs::directory_iterator entries(output, error);
    if (error)
        return fail(system_error(error));
    // An iterator equal to the end iterator right after opening means the folder has no entries.
    if (entries != fs::directory_iterator())
        return fail(Error::coded(ErrorCode::Usage, fmt::format("the output folder {} is not empty",
                                                               lum::platform::utf8_path(output))));
    return {};
}

/// The renditions and copies the run works on.
struct Plan {
    // These get captions and are scanned, written and reported; the copies below are carried over
    // byte for byte.
    std::vector<HlsRendition> renditions;
    std::vector<HlsCopy> copies;
};

// Reads a playlist and resolves its segments, for captioned renditions as well as for those that
// are only copied. Either kind therefore fails the plan if its playlist can't be read or isn't
// supported.
Result<HlsRendition> read_rendition(std::string name, const fs::path& input_playlist,
                                    const fs::path& output_playlist)
{
    ReadPlaylist read = TRY(read_playlist(input_playlist));
    HlsRendition rendition;
    rendition.segments = TRY(resolve_rendition(read.playlist, input_playlist, output_playlist));
    rendition.name = std::move(name);
    rendition.input_playlist = input_playlist;
    rendition.output_playlist = output_playlist;
    rendition.playlist_text = std::move(read.text);
    return rendition;
}

/// The output paths of the captioned renditions, which no copy may replace.
std::set<fs::path> captioned_outputs(const std::vector<HlsRendition>& renditions)
{
    std::set<fs::path> outputs;
    for (const HlsRendition& rendition : renditions) {
        outputs.insert(comparable(rendition.output_playlist));
        for (const HlsSegment& segment : rendition.segments)
            outputs.insert(comparable(segment.output));
    }
    return outputs;
}

Result<void> collect_variants(const hls::Playlist& master, const fs::path& input_folder,
                              const fs::path& output, Plan& plan)
{
    std::set<std::string> taken;
    for (const hls::VariantStream& variant : TRY(master.variant_streams())) {
        // Several variants may name the same playlist, for instance with different audio groups.
        // It is captioned once, while rewrite_master still updates each of the variant lines.
        if (!taken.insert(variant.uri).second)
            continue;
        const fs::path relative = TRY(hls::check_segment_uri(variant.uri));
        // The same relative path is joined to both folders, so the output mirrors the input's
        // layout and the URIs in the master playlist stay valid.
        plan.renditions.push_back(
            TRY(read_rendition(variant.uri, input_folder / relative, output / relative)));
    }
    return {};
}

/// The EXT-X-MEDIA renditions with a URI become copies: their segments,
/// then their playlist. A rendition whose playlist is a captioned one's or
/// a file already copied is skipped; a file that a captioned rendition
/// writes, or that an earlier copy already takes, is not copied again.
Result<void> collect_copies(const hls::Playlist& master, const fs::path& input_folder, const fs::path& output,
                            Plan& plan)
{
    std::set<fs::path> inputs;
    for (const HlsRendition& rendition : plan.renditions)
        inputs.insert(comparable(rendition.input_playlist));
    // Starting from the captioned outputs makes the insertion in add_copy fail for them, so no
    // original segment is planned over a captioned one. If two audio playlists share a segment,
    // the first one plans its copy and the second adds only what is new.
    std::set<fs::path> outputs = captioned_outputs(plan.renditions);
    const auto add_copy = [&](const fs::path& from, const fs::path& to) {
        inputs.insert(comparable(from));
        if (outputs.insert(comparable(to)).second)
            plan.copies.push_back({from, to});
    };
    for (const auto& [attributes, line] : TRY(master.media_renditions())) {
        const auto uri = attributes.get("URI");
        // A rendition without a URI has no files of its own, as with closed captions carried
        // inside the video segments.
        if (!uri)
            continue;
        const fs::path relative = TRY(hls::check_segment_uri(without_quotes(*uri)));
        const fs::path input_playlist = input_folder / relative;
        if (!inputs.insert(comparable(input_playlist)).second)
            continue;
        // The name stays empty because a copied rendition gets no report; only its paths are used.
        const HlsRendition copied = TRY(read_rendition({}, input_playlist, output / relative));
        for (const HlsSegment& segment : copied.segments)
            add_copy(segment.input, segment.output);
        add_copy(copied.input_playlist, copied.output_playlist);
    }
    return {};
}

// Runs before the variants are read, so an unsupported master playlist is refused without opening
// the playlists it names.
Result<void> check_master(const hls::Playlist& master)
{
    for (const hls::Line& line : master.lines) {
        if (line.is_tag("EXT-X-I-FRAME-STREAM-INF"))
            return fail(Error(ContainerError::unsupported(
                "I-frame playlists (EXT-X-I-FRAME-STREAM-INF): their byte ranges would no longer match the "
                "rewritten segments")));
    }
    return {};
}

// Builds the work list. A master playlist gives one captioned rendition per distinct variant URI
// plus the copies. A media playlist gives a single rendition named after its file and no copies,
// and `output_playlist` is then where that rendition's playlist is written.
Result<Plan> plan_renditions(const EmbedArgs& args, const ReadPlaylist& input,
                             const fs::path& output_playlist)
{
    const fs::path input_folder = args.input.parent_path();
    Plan plan;
    if (input.playlist.is_master()) {
        TRY(check_master(input.playlist));
        TRY(collect_variants(input.playlist, input_folder, args.output, plan));
        TRY(collect_copies(input.playlist, input_folder, args.output, plan));
        return plan;
    }
    HlsRendition rendition;
    rendition.name = lum::platform::utf8_path(args.input.filename());
    rendition.input_playlist = args.input;
    rendition.output_playlist = output_playlist;
    rendition.playlist_text = input.text;
    rendition.segments = TRY(resolve_rendition(input.playlist, args.input, output_playlist));
    plan.renditions.push_back(std::move(rendition));
    return plan;
}

Result<void> copy_files(const std::vector<HlsCopy>& copies, WrittenFiles& written)
{
    for (const HlsCopy& copy : copies) {
        // The output folder started empty: a file already there is one this
        // run wrote, and a copy of an original must never replace it.
        if (written.contains(copy.output) || fs::exists(copy.output))
            continue;
        // Copies may lie in subfolders that no captioned rendition has created.
        TRY(ensure_parent(copy.output));
        std::error_code error;
        fs::copy_file(copy.input, copy.output, fs::copy_options::overwrite_existing, error);
        if (error)
            return fail(
                Error::output(fmt::format("copying {} to {}: {}", lum::platform::utf8_path(copy.input),
                                          lum::platform::utf8_path(copy.output), error.message())));
        written.add(copy.output);
    }
    return {};
}

// The size of the captioned segments only. Copies and playlists are not counted in the progress
// total.
uint64_t segment_bytes(const std::vector<HlsRendition>& renditions)
{
    uint64_t total = 0;
    for (const HlsRendition& rendition : renditions) {
        for (const HlsSegment& segment : rendition.segments)
            total += segment.size;
    }
    return total;
}

HlsReport make_report(const EmbedArgs& args, const Timeline& timeline, const CaptionCheck& captions,
                      std::vector<HlsRenditionReport> renditions)
{
    HlsReport report;
    report.input = input::display_path(args.input);
    report.captions = input::display_path(args.captions);
    report.output = input::display_path(args.output);
    // Summed before the vector is moved into the report below, after which it can't be relied on.
    // The frames add up across renditions: three that write 1500 frames each give 4500, while
    // report.frames holds the length of the shared timeline.
    for (const HlsRenditionReport& r : renditions) {
        report.summary.frames_written += r.frames_written;
        report.summary.output_bytes += r.output_bytes;
    }
    report.renditions = std::move(renditions);
    report.summary.stats = captions.stats;
    report.summary.start_timecode = timeline.start.timecode;
    report.summary.start_source = timeline.start.source;
    report.summary.verified = args.verify;
    report.frames = timeline.length;
    report.gap_frames = timeline.gap_frames;
    report.skipped_lines = captions.skipped_lines;
    report.mcc_rate = captions.mcc_rate;
    report.captions_start = captions.captions_start;
    report.frame_rate = timeline.reference.frame_rate;
    // The end is the timecode of the last frame, not of the one after it, so 1500 frames add 1499
    // to the start. The test for zero keeps an empty timeline from wrapping the unsigned
    // subtraction, and its end then equals its start.
    report.end_timecode = Timecode::add_frames(
        timeline.start.timecode, timeline.length ? timeline.length - 1 : 0, timeline.reference.frame_rate);
    return report;
}

} // namespace

} // namespace embed_hls

namespace embed_hls {
namespace {

/// What the run knows before it writes anything.
struct Prepared {
    ReadPlaylist input;
    fs::path output_playlist;
    Plan plan;
    // Sum of the captioned segments' sizes, announced in the start event and passed on to both the
    // scan and the writing.
    uint64_t total = 0;
    Timeline timeline;
    CaptionCheck captions;
};

/// Checks the request, reads every playlist, scans every segment and checks
/// the captions against the timeline; nothing is written.
Result<Prepared> prepare(const EmbedArgs& args, output::Progress& progress, StartEvent& start)
{
    TRY(check_forms(args));
    // Reading the playlist comes before the folder check, so a wrong input path is reported ahead
    // of any complaint about the output.
    Prepared p{TRY(read_playlist(args.input))};
    TRY(check_output_folder(args.output, args.input.parent_path()));
    if (args.input.filename().empty())
        return fail(Error::plain("the playlist path has no file name"));
    p.output_playlist = args.output / args.input.filename();
    p.plan = TRY(plan_renditions(args, p.input, p.output_playlist));
    p.total = segment_bytes(p.plan.renditions);
    // Sent before the scan, which already reports progress against this total. From here on the
    // StartEvent destructor does nothing.
    start.send(p.total);
    if (p.plan.renditions.empty())
        return fail(Error::plain("no segments"));
    // The scan yields the one timeline that the caption check and the writing of each rendition
    // then use, so it has to come first.
    p.timeline = TRY(scan_renditions(p.plan.renditions, args, progress, p.total));
    p.captions = TRY(check_captions(args, p.timeline));
    return p;
}

/// Writes the output folder: the captioned renditions, the copies and the
/// master playlist, then compares the renditions' captions. The files stay
/// only when every step succeeds.
Result<HlsReport> write_output(const EmbedArgs& args, const Prepared& p, output::Progress& progress)
{
    std::error_code error;
    fs::create_directories(args.output, error);
    if (error)
        return fail(Error::output(
            fmt::format("creating {}: {}", lum::platform::utf8_path(args.output), error.message())));

    // From here every early return, TRY included, destroys this object and removes the files
    // recorded in it; only the keep() call near the end prevents that.
    WrittenFiles written;
    WriteProgress writing{progress, 0, p.total};
    std::vector<HlsRenditionReport> reports;
    for (const HlsRendition& rendition : p.plan.renditions) {
        reports.push_back(TRY(write_rendition(rendition, args, p.timeline, written, writing)));
        // The playlist follows its segments and is written from the text as it was read, so its
        // durations, tags and URIs don't change.
        TRY(write_file(rendition.output_playlist, rendition.playlist_text, written, progress));
    }
    // Copies come after all captioned files, because copy_files leaves alone what is already in
    // the folder.
    TRY(copy_files(p.plan.copies, written));

    std::optional<std::string> group;
    if (p.input.playlist.is_master()) {
        // A copy is edited, since the prepared data is const here and rewrite_master changes the
        // playlist it is given.
        hls::Playlist master = p.input.playlist;
        group = TRY(rewrite_master(master, args, reports));
        TRY(write_file(p.output_playlist, master.to_bytes(), written, progress));
    }
    // With a single rendition there is nothing to compare. The comparison reads finished files but
    // still comes before keep(), so a mismatch removes the output like any other failure.
    if (args.verify && p.plan.renditions.size() >= 2)
        TRY(compare_renditions(p.plan.renditions, progress));
    written.keep();

    HlsReport report = make_report(args, p.timeline, p.captions, std::move(reports));
    // The group is set only for a master playlist, so an embed into a single media playlist leaves
    // both fields unset.
    if (group) {
        report.master_playlist = input::display_path(p.output_playlist);
        report.group_id = std::move(group);
    }
    report.copied_files = p.plan.copies.size();
    return report;
}

} // namespace
} // namespace embed_hls

// Prepares, writes and reports in that order; a refusal while preparing leaves the disk untouched.
// The done event is sent only on success, with the time counted from `started`, which the caller
// took before opening the input.
Result<HlsReport> run_hls(const EmbedArgs& args, output::Progress& progress,
                          output::Clock::time_point started)
{
    using namespace embed_hls;
    StartEvent start(progress, args);
    const Prepared prepared = TRY(prepare(args, progress, start));
    HlsReport report = TRY(write_output(args, prepared, progress));
    report.elapsed_ms = output::elapsed_ms(started);
    output::emit_done(progress, report.output, report.summary.frames_written, report.summary.output_bytes,
                      report.elapsed_ms);
    return report;
}

} // namespace lum::cli::embed
