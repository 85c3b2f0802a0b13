/*
 * Turns one caption file into a `SidecarCaptions` record on a worker thread and hands the outcome
 * to whoever polls. The extension picks the path: SCC and MCC become a caption track with a frame
 * rate, EBU STL becomes cues in seconds, and the other kinds go to the converter. Failures travel
 * up as text through `Result` until `run_loader` publishes either the record or the message. The
 * job handle and the worker share only the state object, which starts as `Loading` and is replaced
 * once.
 */
#include "orv-captions/sidecar/loader.h"

#include <array>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-formats/stl.h"
#include "lum-platform/files.h"
#include "orv-captions/scc.h"
#include "orv-captions/sidecar/converter.h"

namespace orv::captions::sidecar {

namespace {

// SMPTE 334-1: the ANC packet that carries a CDP.
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;

// EBU Tech 3264: the disk format codes of 25 and 30 frame timecode, the
// comment flag of a TTI block whose text is a comment, and the justification
// and vertical position codes the cue placement follows.
constexpr std::string_view kDfc25 = "STL25.01";
constexpr std::string_view kDfc30 = "STL30.01";
// The disk format code follows the three-byte code page number at the start of the GSI block.
constexpr size_t kDfcOffset = 3;
constexpr uint8_t kCommentBlock = 0x01;
constexpr uint8_t kLastTopRow = 7;

constexpr std::string_view kNotUtf8 = "the file is not UTF-8 text";

struct StlLanguage {
    std::string_view code;
    std::string_view name;
};

// Codes are two upper-case hexadecimal digits; `stl_language` upper-cases its input before
// comparing, so a lower-case row would never match.
constexpr std::array<StlLanguage, 12> kStlLanguages = {{
    {"07", "Danish"},
    {"08", "German"},
    {"09", "English"},
    {"0A", "Spanish"},
    {"0F", "French"},
    {"15", "Italian"},
    {"1D", "Dutch"},
    {"1E", "Norwegian"},
    {"21", "Polish"},
    {"22", "Portuguese"},
    {"27", "Finnish"},
    {"28", "Swedish"},
}};

lum::Result<std::string, std::string> read_utf8(const std::filesystem::path& path)
{
    auto text = lum::platform::read_text_file(path);
    if (!text)
        return lum::fail(text.error().text);
    if (!lum::is_valid_utf8(*text))
        return lum::fail(std::string(kNotUtf8));
    // The move is explicit because `*text` is an lvalue inside the result and would otherwise be
    // copied.
    return std::move(*text);
}

double frame_seconds(uint64_t frame, lum::FrameRate rate)
{
    return double(frame) * double(rate.den()) / double(rate.num());
}

/// Start and end of a track's captioned frames.
void set_track_span(SidecarCaptions& captions, const CaptionTrack& track, lum::FrameRate rate)
{
    if (const auto first = track.first_captioned_frame())
        captions.start = frame_seconds(*first, rate);
    // The last frame stays on screen until the next one begins, hence the + 1: last frame 299 at
    // 29.97 ends at 300 * 1001 / 30000 = 10.01 s. A track without captioned frames leaves both
    // times untouched.
    if (const auto last = track.last_captioned_frame())
        captions.end = frame_seconds(*last + 1, rate);
}

SidecarCaptions cc_data_captions(const std::filesystem::path& path, CaptionTrack track, bool drop_frame,
                                 lum::FrameRate rate, std::string_view label)
{
    SidecarCaptions captions;
    // The span has to be read before the track is moved into the content on the next line.
    set_track_span(captions, track, rate);
    captions.content = CcDataContent{std::move(track), drop_frame, rate};
    captions.path = path;
    captions.label = std::string(label);
    captions.family = FormatFamily::Broadcast;
    captions.drop_frame = drop_frame ? kDropFrameYes : kDropFrameNo;
    captions.frame_rate = rate.code();
    return captions;
}

} // namespace

lum::Result<SidecarCaptions, std::string> load_scc_file(const std::filesystem::path& path)
{
    const std::string text = TRY(read_utf8(path));
    auto scc = read_scc(text);
    if (!scc)
        return lum::fail(scc.error().text());
    SidecarCaptions captions =
        cc_data_captions(path, std::move(scc->track), scc->drop_frame, kSccFrameRate, "Scenarist SCC");
    captions.notes.push_back(fmt::format("{} byte pairs", scc->byte_pairs));
    if (scc->overlaps != 0)
        captions.notes.push_back(fmt::format("{} lines start before the previous line ends", scc->overlaps));
    return captions;
}

namespace {

/// The frame a data line's timecode names at the file's rate, counted from
/// 00:00:00:00 (drop-frame labels skipped at 29.97 and 59.94).
uint64_t mcc_frame_index(const lum::Timecode& tc, lum::FrameRate rate)
{
    const uint64_t minutes = 60 * uint64_t(tc.hours) + tc.minutes;
    uint64_t frame = (60 * minutes + tc.seconds) * rate.nominal_fps() + tc.frames;
    // Drop frame skips labels at each minute except every tenth. At 29.97, 00:01:00;02 counts 1802
    // - 2 * (1 - 0) = frame 1800, and 00:10:00;00 counts 18000 - 2 * (10 - 1) = 17982.
    if (tc.drop_frame)
        frame -= rate.drop_frame_labels() * (minutes - minutes / 10);
    return frame;
}

/// The rate the frames of an MCC file last. Its Time Code Rate names whole
/// rates only ("24" stands for 23.976 as well, "30" and "60" for 29.97 and
/// 59.94 counted without drop frame), so a packet's cdp_frame_rate
/// (SMPTE 334-2) that counts the same frames a second as the labels says
/// which of the two the media ran at. Drop-frame labels already name it.
lum::FrameRate mcc_media_rate(lum::FrameRate label_rate, bool drop_frame,
                              std::optional<lum::FrameRate> cdp_rate)
{
    // Frame numbers were counted with the label rate's nominal count, so a packet rate with
    // another count is ignored: "24" accepts 23.976 but not 29.97.
    if (drop_frame || !cdp_rate || cdp_rate->nominal_fps() != label_rate.nominal_fps())
        return label_rate;
    return *cdp_rate;
}

} // namespace

lum::Result<SidecarCaptions, std::string> load_mcc_file(const std::filesystem::path& path)
{
    const std::string text = TRY(read_utf8(path));
    auto file = lum::mcc::read_mcc(std::string_view(text));
    if (!file)
        return lum::fail(to_string(file.error()));
    const std::optional<lum::FrameRate> rate = lum::mcc::parse_time_code_rate(file->header.time_code_rate);
    if (!rate)
        return lum::fail(std::string("MCC header has no Time Code Rate"));
    const bool drop_frame = file->header.time_code_rate.ends_with("DF");

    CaptionTrack track;
    uint64_t broken = 0;
    // Taken from the first packet that parses; later packets do not change it.
    std::optional<lum::FrameRate> cdp_rate;
    for (const lum::mcc::MccLine& line : file->lines) {
        // Other ancillary packets are passed over without counting as broken, though they remain
        // in the line total of the notes.
        if (line.did != kCdpDid || line.sdid != kCdpSdid)
            continue;
        const auto cdp = lum::cdp::parse_cdp(line.data);
        if (!cdp) {
            ++broken;
            continue;
        }
        if (!cdp_rate)
            cdp_rate = cdp->frame_rate;
        // Gives the reference below a lasting empty list to bind to, so no triplets are copied. A
        // packet without caption data still reaches the track with its frame and timecode.
        static const std::vector<lum::CcTriplet> kNone;
        const std::vector<lum::CcTriplet>& triplets = cdp->cc_data ? *cdp->cc_data : kNone;
        track.push_cc_data(mcc_frame_index(line.timecode, *rate), line.timecode, triplets);
    }
    // The label rate has numbered the frames, and the media rate only sets how long they last:
    // frame 240 labelled at 24 starts at 10.01 s when the packets say 23.976.
    SidecarCaptions captions = cc_data_captions(
        path, std::move(track), drop_frame, mcc_media_rate(*rate, drop_frame, cdp_rate), "MacCaption MCC");
    captions.notes.push_back(fmt::format("{} lines", file->lines.size()));
    if (broken != 0)
        captions.notes.push_back(fmt::format("{} CDPs failed to parse", broken));
    return captions;
}

namespace {

// Two unrelated formats share this extension, so the content decides. The bytes serve the test and
// the EBU reader; the converter is given the path instead.
lum::Result<SidecarCaptions, std::string> load_stl(const std::filesystem::path& path)
{
    auto bytes = lum::platform::read_file(path);
    if (!bytes)
        return lum::fail(bytes.error().text);
    if (is_ebu_stl(*bytes))
        return read_ebu_stl(path, *bytes, "EBU STL");
    return convert_with_quilltool(path, "Spruce STL", FormatFamily::Broadcast);
}

// Labels are counted at the whole nominal rate and then timed at the real one. With 30 and 29.97,
// 00:01:00:00 is frame 1800 and gives 60.06 s.
double stl_seconds(const lum::stl::StlTime& time, uint32_t nominal, lum::FrameRate rate)
{
    const uint64_t seconds = 3600 * uint64_t(time.hours) + 60 * uint64_t(time.minutes) + time.seconds;
    return double(time.frames + nominal * seconds) * double(rate.den()) / double(rate.num());
}

Cue stl_cue(const std::vector<std::string>& rows, const lum::stl::StlSubtitle& subtitle, uint32_t nominal,
            lum::FrameRate rate)
{
    Cue cue;
    // Each display row becomes one line holding a single run.
    for (const std::string& row : rows)
        cue.lines.push_back({CueRun{row}});
    cue.start = stl_seconds(subtitle.time_in, nominal, rate);
    cue.end = stl_seconds(subtitle.time_out, nominal, rate);
    cue.horizontal = uint8_t(Align::Centre);
    // Justification only arranges the lines within the block, which itself stays centred. Codes
    // other than left and right fall back to centre.
    cue.alignment = subtitle.justification == lum::stl::kJustifyLeft    ? uint8_t(Align::Start)
                    : subtitle.justification == lum::stl::kJustifyRight ? uint8_t(Align::End)
                                                                        : uint8_t(Align::Centre);
    // Position 0 lies outside the range and goes to the bottom, as do 8 and above.
    const bool top = subtitle.vertical_position >= 1 && subtitle.vertical_position <= kLastTopRow;
    cue.vertical = uint8_t(top ? VerticalAlign::Top : VerticalAlign::Bottom);
    return cue;
}

} // namespace

bool is_ebu_stl(lum::ByteView bytes)
{
    constexpr std::string_view kMagic = "STL";
    // The size check must come first, since the comparison below reads bytes 3 to 5.
    if (bytes.size() < lum::stl::kGsiSize)
        return false;
    // Only the prefix is tested. A code such as "STL24.01" therefore counts as EBU STL here and
    // fails later in `read_ebu_stl` with the frame rate message, instead of going to the
    // converter.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + kDfcOffset, kMagic.size()) ==
           kMagic;
}

std::optional<std::string> stl_language(std::string_view code)
{
    std::string upper(lum::trim(code));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    if (upper.empty() || upper == "00")
        return std::nullopt;
    for (const StlLanguage& language : kStlLanguages)
        if (language.code == upper)
            return fmt::format("{} ({})", language.name, language.code);
    // An unlisted code is kept visible rather than dropped, so the user still sees what the file
    // states.
    return "code " + upper;
}

lum::Result<SidecarCaptions, std::string> read_ebu_stl(const std::filesystem::path& path, lum::ByteView bytes,
                                                       std::string_view label)
{
    auto file = lum::stl::read_stl(bytes);
    if (!file)
        return lum::fail(to_string(file.error()));
    const std::string dfc(lum::trim(file->dfc));
    if (dfc != kDfc25 && dfc != kDfc30)
        return lum::fail(std::string("STL has no frame rate (DFC)"));
    const bool thirty = dfc == kDfc30;
    // The two values differ for STL30.01: timecodes count 30 frames a second, while each frame
    // lasts 1001/30000 s.
    const uint32_t nominal = thirty ? 30 : 25;
    const lum::FrameRate rate = thirty ? lum::FrameRate::Fps29_97 : lum::FrameRate::Fps25;

    const lum::stl::CodeTable table = lum::stl::text_table(*file);
    std::vector<std::string> notes{"DFC " + dfc};
    if (std::optional<std::string> note = lum::stl::code_table_note(*file))
        notes.push_back(std::move(*note));
    std::vector<Cue> cues;
    for (const lum::stl::StlSubtitle& subtitle : file->subtitles) {
        if (subtitle.comment_flag == kCommentBlock)
            continue;
        const std::vector<std::string> rows = lum::stl::text_rows(subtitle, table);
        if (!rows.empty())
            cues.push_back(stl_cue(rows, subtitle, nominal, rate));
    }
    // Subtitles are collected in file order, which need not be time order.
    sort_by_start(cues);
    // The cues already carry seconds, so the record reports frame rate and drop frame as unknown
    // even though a rate was used to compute them.
    return cue_captions(std::move(cues), path, std::string(label), FormatFamily::Broadcast,
                        stl_language(file->lc), lum::FrameRate::kUnknownCode, kDropFrameUnknown,
                        std::move(notes));
}

lum::Result<SidecarCaptions, std::string> load_sidecar(const std::filesystem::path& path)
{
    const std::string extension = extension_of(path);
    const CaptionFileKind* kind = extension.empty() ? nullptr : find_kind(extension);
    // A missing extension ends here too, with a message that stops after the dot. Past this point
    // `kind` is not null, which the last return relies on.
    if (!kind)
        return lum::fail("unsupported caption file: ." + extension);
    // The extension is already lower-cased, so plain comparison also catches "SCC".
    if (extension == "scc")
        return load_scc_file(path);
    if (extension == "mcc")
        return load_mcc_file(path);
    if (extension == "stl")
        return load_stl(path);
    return convert_with_quilltool(path, kind->label, kind->family);
}

void run_loader(const std::filesystem::path& path, jobs::SharedState<SidecarState>& state)
{
    // Both outcomes must publish, or pollers would see `Loading` for good. The record is moved
    // into a shared const object, so each snapshot shares it instead of copying the captions.
    auto loaded = load_sidecar(path);
    if (loaded)
        state.publish({SidecarState::Loaded{std::make_shared<const SidecarCaptions>(std::move(*loaded))}});
    else
        state.publish({SidecarState::Failed{std::move(loaded).error()}});
}

SidecarJob spawn_loader(const std::filesystem::path& path)
{
    SidecarJob job{path, std::make_shared<jobs::SharedState<SidecarState>>(SidecarState{})};
    // The lambda holds its own copy of the path and a share of the state because this function
    // returns while the worker may still run. Dropping the job handle leaves the worker with a
    // valid state to publish into.
    jobs::spawn("orv-sidecar", "spawn sidecar loader",
                [path, state = job.state] { run_loader(path, *state); });
    return job;
}

SidecarState poll_loader(const SidecarJob& job)
{
    // Needs a job whose state is set, as `spawn_loader` returns it; a default-constructed job has
    // a null pointer here.
    return job.state->snapshot();
}

} // namespace orv::captions::sidecar
