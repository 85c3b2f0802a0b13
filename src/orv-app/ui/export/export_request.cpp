// What the Export window decides without drawing: the channels of a track,
// the timing choice and its texts, the option values, and the request made
// when Export is pressed.

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-app/ui/export/export_window.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-captions/dvb_ttml/loader.h"
#include "orv-captions/embed/payload.h"
#include "orv-captions/sidecar/kinds.h"

namespace orv::app::caption_export {

namespace exporting = captions::exporting;

namespace {

/// The option whose value follows the chosen CC channel.
constexpr std::string_view kChannelOption = "Channel";

// Used on both sides of the extension comparisons, so "SCC" and "scc" count as the same.
std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    // The cast matters: `std::tolower` is undefined for negative values, which a plain `char` can
    // hold for bytes above 127, as in UTF-8 names.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string text_of(const std::filesystem::path& path)
{
    return lum::platform::utf8_path(path);
}

/// The stem of a file path, "captions" when it has no file name.
std::string stem_text(const std::filesystem::path& path)
{
    if (path.filename().empty())
        return default_stem();
    return stem_of(path.stem());
}

/// The extension of a file name without its dot ("" when none).
std::string extension_text(const std::filesystem::path& path)
{
    const std::string ext = text_of(path.extension());
    // The empty case is returned as it is because `substr(1)` on an empty string throws.
    return ext.empty() ? ext : ext.substr(1);
}

/// A start timecode as a frame count at the media's nominal rate, with the
/// dropped labels taken off for a drop-frame timecode at 29.97 or 59.94.
int64_t frame_count(const lum::Timecode& tc, uint8_t rate_code)
{
    // An unknown rate code counts as 25 fps, the same fallback `start_texts` and `prepare_export`
    // use, so the three agree.
    const auto rate = lum::FrameRate::from_code(rate_code).value_or(lum::FrameRate::Fps25);
    const int64_t nominal = rate.nominal_fps();
    const int64_t minutes = int64_t(tc.hours) * 60 + tc.minutes;
    int64_t count = (minutes * 60 + tc.seconds) * nominal + tc.frames;
    if (tc.drop_frame && (rate_code == lum::FrameRate::Fps29_97 || rate_code == lum::FrameRate::Fps59_94)) {
        // Drop-frame skips labels, not pictures: 2 per minute at 29.97 and 4 at 59.94, except in
        // every tenth minute. 01:00:00;00 at 29.97 gives 60 minutes × 60 × 30 = 108000, less 2 ×
        // (60 − 6) = 108, so frame 107892.
        const int64_t dropped = rate_code == lum::FrameRate::Fps29_97 ? 2 : 4;
        count -= dropped * (minutes - minutes / 10);
    }
    return count;
}

/// The media's caption source as the caption loader opens it.
captions::timeline::MediaSource media_source(const Session& session)
{
    // For HLS this is the variant being played, not the master playlist that `media_path` gives
    // for naming and folders. An index past the variants falls back to the opened path.
    if (session.hls && session.hls->played < session.hls->master.variants.size())
        return session.hls->master.variants[session.hls->played];
    return session.media_path;
}

/// Step 5 of the request: the source of the window's choice, or the reason
/// in `last_error`.
std::optional<exporting::ExportSource> choose_source(ExportWindowState& window, const Session& session,
                                                     const CaptionChoice& choice)
{
    if (choice.track >= 1) {
        // Tracks count from 1, with 0 for the media's own captions, hence the upper bound check
        // here and the `- 1` below. `source_start` indexes the same way without checking, so it
        // relies on this having succeeded first.
        if (choice.track > session.tracks.size()) {
            window.last_error = "No such track";
            return std::nullopt;
        }
        return exporting::CaptionFile{session.tracks[choice.track - 1].loader.path, channel_name(choice)};
    }
    if (choice.kind == CaptionChoice::Text) {
        window.last_error = "Pick a caption channel";
        return std::nullopt;
    }
    if (choice.kind == CaptionChoice::DvbTtml) {
        const captions::dvb_ttml::StreamList streams = captions::dvb_ttml::current_cues(session.dvb_ttml);
        // The list can be absent, and the chosen index may lie outside it, so both are tested
        // before the stream is read.
        if (!streams || choice.index >= streams->size()) {
            window.last_error = "No such subtitle stream";
            return std::nullopt;
        }
        const captions::dvb_ttml::DvbTtmlStream& stream = (*streams)[choice.index];
        return exporting::Cues{stream.cues, stream.language};
    }
    return exporting::MediaCaptions{media_source(session), channel_name(choice)};
}

/// Where the save dialog starts: the last export folder while it is a real
/// folder, else the media's folder.
std::optional<std::filesystem::path> start_folder(const Session& session, const Prefs& prefs)
{
    // Passing an error code keeps a missing or unreadable folder from throwing; it just fails the
    // test. `symlink_status` doesn't follow links, so a link to a folder is not accepted either.
    std::error_code error;
    const std::filesystem::path last = lum::platform::path_from_utf8(prefs.export_dir);
    if (!prefs.export_dir.empty() &&
        std::filesystem::is_directory(std::filesystem::symlink_status(last, error)))
        return last;
    const std::filesystem::path folder = caption_embed::media_path(session).parent_path();
    if (folder.empty())
        return std::nullopt;
    return folder;
}

/// Where the source's captions start, in the frames the program counts.
int64_t source_start(const Session& session, const exporting::ExportSource& source, uint64_t track,
                     const StartTimecode& start)
{
    // The result is subtracted from the wanted start in `prepare_export`. A caption file starts at
    // its track's offset, or 0 without one, and subtitle cues count from 0.
    if (std::holds_alternative<exporting::CaptionFile>(source))
        return session.tracks[track - 1].offset.value_or(0);
    if (std::holds_alternative<exporting::Cues>(source))
        return 0;
    // Captions in the media start at the timeline's own start timecode, turned into frames at the
    // media's rate. Until a description exists the session's start frame stands in, which makes
    // the shift 0 when media timing is kept.
    if (const auto description = session.timeline.description())
        return frame_count(description->start, start.rate_code);
    return int64_t(start.frames);
}

void save_choices(Prefs& prefs, const exporting::ExportFormat& row, bool zero,
                  const std::vector<std::pair<std::string, exporting::OptionValue>>& options,
                  const std::filesystem::path& output)
{
    const std::string key(row.key);
    prefs.export_ext = std::string(row.ext);
    prefs.export_profile = key;
    prefs.export_timing[key] = zero ? "zero" : "media";
    // A fresh map replaces the whole saved set of this profile, so options it no longer has don't
    // linger. The channel option is left out because its value comes from the chosen channel each
    // time.
    std::map<std::string, std::string> saved;
    for (const auto& [name, value] : options) {
        if (name != kChannelOption)
            saved[name] = exporting::option_value_text(value);
    }
    prefs.export_options[key] = std::move(saved);
    // A bare file name has no folder to remember, so the earlier one is kept.
    if (output.has_parent_path())
        prefs.export_dir = text_of(output.parent_path());
}

} // namespace

// Choices keep the session's order. For track 0 a channel is listed only once it has captions; for
// a caption file each of its choices is listed.
std::vector<CaptionChoice> channels_for_track(const Session& session, uint64_t track)
{
    std::vector<CaptionChoice> channels;
    for (const std::optional<CaptionChoice>& choice : session.caption_choices()) {
        if (choice && choice->track == track && (track != 0 || session.choice_has_captions(*choice)))
            channels.push_back(*choice);
    }
    return channels;
}

// The saved profile wins if it exists for this extension; otherwise the first format with the
// extension is taken. When no format has it, the saved profile comes back unchanged, so the result
// may still fail `find_format`.
std::string profile_for_extension(std::string_view ext, std::string_view saved_profile)
{
    if (exporting::find_format(ext, saved_profile))
        return std::string(saved_profile);
    for (const exporting::ExportFormat& format : exporting::export_formats()) {
        if (format.ext == ext)
            return std::string(format.key);
    }
    return std::string(saved_profile);
}

// The first text is the media's start, the second the zero start. Both use drop-frame notation
// only when the flag is set and the rate is 29.97 or 59.94, so the zero text ends in ";00" exactly
// when the media's own start is drop-frame.
StartTexts start_texts(const std::optional<StartTimecode>& start)
{
    if (!start)
        return {"\u2014", "00:00:00:00"};
    const auto rate = lum::FrameRate::from_code(start->rate_code).value_or(lum::FrameRate::Fps25);
    const bool drop = start->drop_frame && (start->rate_code == lum::FrameRate::Fps29_97 ||
                                            start->rate_code == lum::FrameRate::Fps59_94);
    const lum::Timecode tc = captions::embedding::timecode_of_frame(start->frames, rate, drop);
    return {lum::to_string(tc), drop ? "00:00:00;00" : "00:00:00:00"};
}

// The answer is kept in the window together with its profile, so a choice made there holds until
// the profile changes. Then it is worked out again: the extension's default, overridden by a saved
// "zero" or "media"; any other saved text leaves the default.
bool starts_at_zero(ExportWindowState& window, const std::map<std::string, std::string>& export_timing)
{
    if (window.timing && window.timing->first == window.profile)
        return window.timing->second;
    bool zero = captions::sidecar::zero_timing_default(window.ext);
    if (const auto saved = export_timing.find(window.profile); saved != export_timing.end()) {
        if (saved->second == "zero")
            zero = true;
        else if (saved->second == "media")
            zero = false;
    }
    window.timing = std::pair{window.profile, zero};
    return zero;
}

std::optional<std::string> channel_name(const std::optional<CaptionChoice>& choice)
{
    if (!choice)
        return std::nullopt;
    // Index 0 of a 608 choice is channel 1, while a 708 index is already the service number and is
    // passed on as it is.
    if (choice->kind == CaptionChoice::Cea608)
        return exporting::cc_channel_name(unsigned(choice->index) + 1);
    if (choice->kind == CaptionChoice::Cea708)
        return exporting::service_channel_name(unsigned(choice->index));
    return std::nullopt;
}

// Builds the file name the save dialog suggests. Names from the media always carry a suffix, the
// channel key or the stream's language.
std::string proposed_name(const Session& session, const ExportWindowState& window,
                          const exporting::ExportSource& source)
{
    const std::string& ext = window.ext;
    const std::string key = window.channel ? caption_key(window.channel->kind, window.channel->index) : "";
    const std::string media_stem = stem_text(caption_embed::media_path(session));
    if (const auto* file = std::get_if<exporting::CaptionFile>(&source)) {
        const std::string stem = stem_text(file->path);
        const bool channel = window.channel && (window.channel->kind == CaptionChoice::Cea608 ||
                                                window.channel->kind == CaptionChoice::Cea708);
        // With several channels in one file the key keeps their exports apart.
        if (channel && channels_for_track(session, window.track).size() > 1)
            return fmt::format("{}-{}.{}", stem, key, ext);
        // The suffix keeps the proposal from being the source file's own name: "news.scc" exported
        // as scc becomes "news-export.scc", while exported as srt it is simply "news.srt".
        if (ascii_lower(extension_text(file->path)) == ascii_lower(ext))
            return fmt::format("{}-export.{}", stem, ext);
        return fmt::format("{}.{}", stem, ext);
    }
    if (const auto* cues = std::get_if<exporting::Cues>(&source))
        return fmt::format("{}-{}.{}", media_stem, cues->language, ext);
    return fmt::format("{}-{}.{}", media_stem, key, ext);
}

// Appends rather than replaces, so a dot in the chosen name survives: "show.v2" with "srt" becomes
// "show.v2.srt", and "show.SRT" stays as typed.
std::filesystem::path with_extension(const std::filesystem::path& chosen, std::string_view ext)
{
    if (ascii_lower(extension_text(chosen)) == ascii_lower(ext))
        return chosen;
    std::filesystem::path amended = chosen;
    amended += "." + std::string(ext);
    return amended;
}

void build_option_values(ExportWindowState& window, const std::vector<exporting::ExportOption>& options,
                         const Prefs& prefs)
{
    ExportOptionValues& values = window.values;
    // Edits made in the window live in these values, so they are rebuilt only when marked stale or
    // when the profile or channel differs from the one they were built for.
    if (!values.stale && values.profile == window.profile && same_channel(values.channel, window.channel))
        return;
    const auto saved = prefs.export_options.find(window.profile);
    std::map<std::string, exporting::OptionValue> built;
    for (const exporting::ExportOption& option : options) {
        std::optional<exporting::OptionValue> value;
        if (option.name == kChannelOption) {
            // The 0-based index becomes a two-digit name, so index 0 gives "ch01". For other kinds
            // of caption the value stays unset and the option's preselected one is used below.
            if (window.channel && window.channel->kind == CaptionChoice::Cea608)
                value =
                    exporting::parse_option_value(option, fmt::format("ch{:02}", window.channel->index + 1));
        } else if (saved != prefs.export_options.end()) {
            if (const auto text = saved->second.find(option.name); text != saved->second.end())
                value = exporting::parse_option_value(option, text->second);
        }
        // An option with no saved text, or whose text gives no value, falls back to its
        // preselected value.
        built.insert_or_assign(option.name, value ? std::move(*value) : option.selected);
    }
    values.values = std::move(built);
    values.profile = window.profile;
    values.channel = window.channel;
    values.stale = false;
}

// Returns none when there is no channel, format, start timecode or usable source, or when the
// operator cancels; only a failed source leaves a text in `last_error`. The source is settled
// before the dialog opens, so nobody picks a name for an export that can't be made.
std::optional<exporting::ExportRequest> prepare_export(ExportWindowState& window, const Session& session,
                                                       Prefs& prefs, SaveDialog save)
{
    if (!window.channel)
        return std::nullopt;
    const std::optional<exporting::ExportFormat> row = exporting::find_format(window.ext, window.profile);
    if (!row)
        return std::nullopt;
    const std::optional<StartTimecode> start = session.start_timecode();
    if (!start)
        return std::nullopt;
    const bool zero = starts_at_zero(window, prefs.export_timing);
    std::optional<exporting::ExportSource> source = choose_source(window, session, *window.channel);
    if (!source)
        return std::nullopt;

    ui::SaveFileDialog dialog;
    dialog.title = "Export captions";
    dialog.filters.push_back(ui::FileFilter{std::string(row->name), {std::string(row->ext)}});
    dialog.directory = start_folder(session, prefs);
    dialog.file_name = proposed_name(session, window, *source);
    const std::string ext(row->ext);
    const std::optional<std::filesystem::path> output = ask_save_path(
        save, dialog, [&](const std::filesystem::path& chosen) { return with_extension(chosen, ext); });
    if (!output)
        return std::nullopt;

    std::vector<std::pair<std::string, exporting::OptionValue>> options;
    // Values built for another profile are not sent, since their names and meanings belong to that
    // profile.
    if (!window.values.stale && window.values.profile == row->key)
        options.assign(window.values.values.begin(), window.values.values.end());
    // Reached only after a file was chosen, so cancelling leaves the preferences alone. It must
    // come before `options` is moved into the request, or nothing would be saved.
    save_choices(prefs, *row, zero, options, *output);

    exporting::ExportRequest request;
    // The shift that brings the source's start to the wanted one. With the media starting at frame
    // 90000 and a caption file at offset 89990, media timing gives 10 and zero timing gives
    // −89990.
    request.offset_frames =
        (zero ? 0 : int64_t(start->frames)) - source_start(session, *source, window.channel->track, *start);
    request.source = std::move(*source);
    request.output_path = *output;
    request.profile = std::string(row->key);
    request.options = std::move(options);
    request.drop_frame = start->drop_frame;
    request.rate = lum::FrameRate::from_code(start->rate_code).value_or(lum::FrameRate::Fps25);
    return request;
}

// Kilobytes are 1000 bytes and round up: 9999 shows as "9999 bytes", 10000 as "10 KB" and 10001 as
// "11 KB".
std::string size_text(uint64_t bytes)
{
    if (bytes < 10000)
        return fmt::format("{} bytes", bytes);
    return fmt::format("{} KB", (bytes + 999) / 1000);
}

} // namespace orv::app::caption_export
