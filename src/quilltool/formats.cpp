/*
 * Turns caption files of several formats into Captions and writes Captions back, with a Format
 * value choosing the code path on both sides. Extensions and profile keys are looked up in two
 * tables to get that Format. On reading, each branch loads its file and ends in time-based cues,
 * and frame-based caption data goes through decoded_captions to get there. On writing, the whole
 * output is built as a string before the target is touched. Failures travel back as plain strings,
 * which TRY passes straight to the caller.
 */
#include "quilltool/formats.h"

#include <array>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-formats/stl.h"
#include "lum-platform/files.h"
#include "orv-captions/project/caption_project.h"
#include "orv-captions/sidecar/loader.h"
#include "orv-captions/ttml/document.h"
#include "quilltool/broadcast.h"

namespace quill {

namespace {

namespace sidecar = orv::captions::sidecar;

struct Named {
    std::string_view name;
    Format format;
};

// Names are compared exactly with what extension_of returns, so new entries take the same form:
// lower case, no dot. The array size has to match the list, since surplus entries would have an
// empty name and Format::Project.
constexpr std::array<Named, 12> kExtensions = {{
    {"brdproj", Format::Project},
    {"srt", Format::SubRip},
    {"vtt", Format::WebVtt},
    {"webvtt", Format::WebVtt},
    {"ttml", Format::Ttml},
    {"dfxp", Format::Ttml},
    {"xml", Format::Ttml},
    {"itt", Format::Ttml},
    {"imscr", Format::Ttml},
    {"scc", Format::Scc},
    {"mcc", Format::Mcc},
    {"stl", Format::EbuStl},
}};

// Keys match exactly, case included. The plain and Advanced variants of a profile share one
// Format, so nothing after the lookup can tell them apart. There is no TTML key: that format is
// reached by extension alone.
constexpr std::array<Named, 8> kProfiles = {{
    {"brindleProject", Format::Project},
    {"subRip", Format::SubRip},
    {"webVtt", Format::WebVtt},
    {"scenerist", Format::Scc},
    {"sceneristAdvanced", Format::Scc},
    {"macCaption", Format::Mcc},
    {"macCaptionAdvanced", Format::Mcc},
    {"ebuStl", Format::EbuStl},
}};

lum::Result<std::string, std::string> read_text(const std::filesystem::path& path)
{
    auto text = lum::platform::read_text_file(path);
    if (!text)
        return lum::fail(text.error().text);
    // The move avoids copying the whole file, because the text is a member of a Result and would
    // not be moved implicitly.
    return std::move(*text);
}

Captions from_sidecar(const sidecar::SidecarCaptions& loaded, const Channel& channel)
{
    // Content that is already time-based is taken as it is with its language, and the channel
    // plays no part.
    if (const auto* cues = std::get_if<sidecar::CueContent>(&loaded.content))
        return Captions{cues->cues, loaded.language};
    // Whatever is not CueContent is taken to be caption data; std::get throws if the variant holds
    // something else.
    const auto& cc = std::get<sidecar::CcDataContent>(loaded.content);
    return decoded_captions(cc.track, cc.frame_rate, channel);
}

/// Caption distribution packets in MCC lines (SMPTE 334-2).
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;

/// The frame rate of the first CDP of an MCC file, if it names one.
std::optional<lum::FrameRate> first_cdp_rate(const std::filesystem::path& path)
{
    // A failure to read or parse gives no rate instead of an error: the rate is only a hint here,
    // and mcc_frame_rate has the label rate to fall back on.
    const auto text = read_text(path);
    if (!text)
        return std::nullopt;
    const auto file = lum::mcc::read_mcc(std::string_view(*text));
    if (!file)
        return std::nullopt;
    for (const lum::mcc::MccLine& line : file->lines) {
        if (line.did != kCdpDid || line.sdid != kCdpSdid)
            continue;
        // The first CDP line decides. If its probe fails or it names no rate, the search ends
        // there without trying later lines.
        const auto info = lum::cdp::probe(line.data);
        return info ? info->frame_rate : std::nullopt;
    }
    return std::nullopt;
}

/// An MCC file's Time Code Rate names whole rates only: "24" stands for
/// 23.976 as well, "30" and "60" for 29.97 and 59.94 counted without drop
/// frame. Its labels count frames at that nominal rate, but a frame lasts as
/// long as the media's, which the job's source rate says, or else the
/// CDPs' own frame rate field. Either is taken only when it counts the same
/// frames a second as the labels do.
lum::FrameRate mcc_frame_rate(const std::filesystem::path& path, lum::FrameRate label_rate,
                              std::optional<lum::FrameRate> source_rate)
{
    // With labels counted at 24, a source rate of 23.976 fits because its nominal rate is 24 too,
    // while 25 does not and is ignored. A missing rate never fits.
    const auto fits = [&](std::optional<lum::FrameRate> rate) {
        return rate && rate->nominal_fps() == label_rate.nominal_fps();
    };
    if (fits(source_rate))
        return *source_rate;
    // The file is opened and parsed a second time here, but only when the source rate did not
    // settle the matter.
    if (const auto cdp_rate = first_cdp_rate(path); fits(cdp_rate))
        return *cdp_rate;
    return label_rate;
}

lum::Result<Captions, std::string> read_mcc_file(const std::filesystem::path& path, const Channel& channel,
                                                 std::optional<lum::FrameRate> source_rate)
{
    const sidecar::SidecarCaptions loaded = TRY(sidecar::load_mcc_file(path));
    const auto& cc = std::get<sidecar::CcDataContent>(loaded.content);
    // The loader's own rate serves only as the label rate; the cue times come from the rate chosen
    // here.
    return decoded_captions(cc.track, mcc_frame_rate(path, cc.frame_rate, source_rate), channel);
}

lum::Result<Captions, std::string> read_project(const std::filesystem::path& path)
{
    const std::string text = TRY(read_text(path));
    const auto loaded =
        TRY(sidecar::parse_caption_project(path, "caption project", sidecar::FormatFamily::Subtitle, text));
    // The empty Channel stands for CC1, which matters only if the project holds caption data
    // instead of cues.
    return from_sidecar(loaded, {});
}

lum::Result<Captions, std::string> read_ttml(const std::filesystem::path& path)
{
    const std::string text = TRY(read_text(path));
    auto cues = orv::captions::ttml::parse_ttml(text);
    if (!cues)
        return lum::fail(cues.error().text());
    // The parser's result is taken as cues alone, so captions read from TTML carry no language.
    return Captions{std::move(*cues), std::nullopt};
}

lum::Result<Captions, std::string> read_ebu_stl(const std::filesystem::path& path)
{
    auto bytes = lum::platform::read_file(path);
    if (!bytes)
        return lum::fail(bytes.error().text);
    // Two unrelated formats share the stl extension, so the bytes are checked before the EBU
    // reader gets them.
    if (!sidecar::is_ebu_stl(*bytes))
        return lum::fail(std::string("not an EBU STL file (Spruce STL needs the maker's quilltool)"));
    return from_sidecar(TRY(sidecar::read_ebu_stl(path, *bytes, "EBU STL")), {});
}

} // namespace

std::optional<Format> format_of_path(const std::filesystem::path& path)
{
    const std::string extension = sidecar::extension_of(path);
    for (const Named& named : kExtensions)
        if (named.name == extension)
            return named.format;
    return std::nullopt;
}

std::optional<Format> format_of_profile(std::string_view key)
{
    for (const Named& named : kProfiles)
        if (named.name == key)
            return named.format;
    return std::nullopt;
}

// Must agree with write_captions, which returns an error for the same two formats. convert relies
// on this answer to refuse a target before reading the source.
bool writable(Format format)
{
    return format != Format::Ttml && format != Format::EbuStl;
}

std::string_view format_name(Format format)
{
    // Without a default case the compiler can warn when a new Format has no name here.
    switch (format) {
    case Format::Project: return "caption project";
    case Format::SubRip: return "SubRip";
    case Format::WebVtt: return "WebVTT";
    case Format::Ttml: return "TTML";
    case Format::Scc: return "SCC";
    case Format::Mcc: return "MCC";
    case Format::EbuStl: return "EBU STL";
    }
    return "unknown";
}

lum::Result<Captions, std::string> read_captions(const std::filesystem::path& path, Format format,
                                                 const Channel& channel,
                                                 std::optional<lum::FrameRate> source_rate)
{
    // The channel reaches only SCC and MCC, and the source rate only MCC; the other formats ignore
    // both.
    switch (format) {
    case Format::Project: return read_project(path);
    case Format::SubRip: return parse_srt(TRY(read_text(path)));
    case Format::WebVtt: return parse_webvtt(TRY(read_text(path)));
    case Format::Ttml: return read_ttml(path);
    case Format::Scc: return from_sidecar(TRY(sidecar::load_scc_file(path)), channel);
    case Format::Mcc: return read_mcc_file(path, channel, source_rate);
    case Format::EbuStl: return read_ebu_stl(path);
    }
    return lum::fail(std::string("unknown format"));
}

lum::Result<void, std::string> write_captions(const std::filesystem::path& path, Format format,
                                              const Captions& captions, const Timing& timing)
{
    std::string text;
    // Project and MCC use the full timing, SCC only the drop-frame flag because its rate is fixed,
    // and SubRip and WebVTT none of it. When write_mcc fails, TRY returns before the file is
    // written, so an existing target stays as it was.
    switch (format) {
    case Format::Project:
        text = orv::captions::exporting::write_caption_project(captions.cues, timing.rate, timing.drop_frame,
                                                               captions.language);
        break;
    case Format::SubRip: text = write_srt(captions); break;
    case Format::WebVtt: text = write_webvtt(captions); break;
    case Format::Scc: text = write_scc(captions, timing.drop_frame); break;
    case Format::Mcc: text = TRY(write_mcc(captions, timing)); break;
    case Format::Ttml:
    case Format::EbuStl:
        return lum::fail(std::string(format_name(format)) + " output needs the maker's quilltool");
    }
    if (auto written = lum::platform::write_file_atomic(path, text); !written)
        return lum::fail(written.error().text);
    return {};
}

} // namespace quill
