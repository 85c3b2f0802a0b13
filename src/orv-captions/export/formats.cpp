/*
 * Offers a constant table of export profiles and turns a profile's options, as the conversion
 * program lists them, into typed values the user can edit. Callers ask spawn_options_reader for a
 * key; the first request for a new key reserves it in the shared OptionsCache and starts a
 * background job, which runs the program, parses its JSON and stores Ready or Failed. Later
 * requests get a copy of the cached state. What the user enters goes through parse_option_value,
 * and option_value_text gives the text form against which list entries are matched.
 */
#include "orv-captions/export/formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <utility>

#include "lum-base/text.h"
#include "orv-captions/jobs.h"
#include "orv-captions/sidecar/converter.h"

namespace orv::captions::exporting {

namespace {

// The conversion program's output profiles, by extension.
constexpr std::array<ExportFormat, 102> kFormats = {{
    {"890", "Cavena 890", "cavena890"},
    {"asc", "Cheetah (ASCII Text)", "cheetahAscii"},
    {"ass", "Advanced Substation Alpha", "subStationAlpha"},
    {"cap", "Cheetah (binary)", "cheetahBin"},
    {"cap", "Videotron Lambda", "videotronLambda"},
    {"csv", "Comma-Separated Values", "csv"},
    {"csv", "As-Broadcast Dialogue List CSV", "dialogueListCsv"},
    {"csv", "Davinci Resolve ADR Cue List", "davinciResolveAdrCueList"},
    {"csv", "Davinci Resolve Edit Index List", "davinciResolveEditIndexList"},
    {"dfxp", "Distribution Format Exchange Profile (DFXP)", "dfxp"},
    {"dfxp", "Netflix DFXP", "netflixDfxp"},
    {"dfxp", "Crunchyroll DFXP", "crunchyrollDfxp"},
    {"docx", "LMS Transcript", "lmsTranscript"},
    {"docx", "MS2 Transcript", "ms2Transcript"},
    {"docx", "As-Broadcast Dialogue List Word", "dialogueListWord"},
    {"docx", "Dialogue List Custom 01", "dialogueListCustom01"},
    {"edl", "Davinci Resolve Timeline Markers", "davinciResolveTimelineMarkers"},
    {"esf", "ESEF", "esef"},
    {"flc", "NCI Timed Roll Up Captions", "nciTimedRollUpCaptions"},
    {"imscr", "IMSC Rosetta", "imscRosetta"},
    {"itt", "iTunes Timed Text", "iTunesTimedText"},
    {"json", "JSON", "json"},
    {"mcc", "MacCaption 608/708", "macCaption"},
    {"mcc", "MacCaption 608/708 Advanced", "macCaptionAdvanced"},
    {"pac", "ScreenSystems Poliscript", "ssPoliscript"},
    {"raw", "608/708 VANC Data", "vancData"},
    {"sami", "Synchronized Accessible Media Interchange", "sami"},
    {"sbv", "SubViewer", "subViewer"},
    {"scc", "Scenarist V1.0", "scenerist"},
    {"scc", "Scenarist V1.0 Advanced", "sceneristAdvanced"},
    {"smi", "Synchronized Accessible Media Interchange", "sami"},
    {"srt", "SubRip Video Subtitle Script", "subRip"},
    {"ssa", "Substation Alpha", "subStationAlpha"},
    {"stl", "EBU STL", "ebuStl"},
    {"stl", "Spruce STL", "spruceStl"},
    {"sub", "SubViewer", "subViewer"},
    {"sub", "Sofni", "sofni"},
    {"sub", "Micro DVD", "uDvd"},
    {"sub", "DVD Architect", "dvdArch"},
    {"ttml", "Timed-Text Markup Language", "ttml"},
    {"ttml", "Verizon TTML", "ttmlVerizon"},
    {"ttml", "HBO GO TTML", "hboGoTtml"},
    {"ttml", "HBO MAX SMPTE", "hboMaxSmpte"},
    {"ttml", "HBO SMPTE TTML", "hboSmpteTtml"},
    {"ttml", "TTML Legacy", "ttmlLegacy"},
    {"ttml", "SMPTE TTML", "smpteTtml"},
    {"ttml", "YouTube TTML", "youtubeTtml"},
    {"ttml", "IMSC Text Captions", "imscTextCaptions"},
    {"ttml", "IMSC Text Subtitles", "imscTextSubtitles"},
    {"ttml", "IMSC Text Captions - JA", "imscTextCaptionsJa"},
    {"ttml", "IMSC 1.1 Text Profile", "imsc11"},
    {"ttml", "IMSC Rosetta", "imscRosetta"},
    {"ttml", "Ooona TTML", "ooonaTtml"},
    {"ttml", "IMSC 1.0 Basic", "imscBasic"},
    {"ttml", "TTML FooEngine", "ttmlFooEngine"},
    {"ttml", "Sandflow TTML", "sandflowTtml"},
    {"ttml", "Disney TTML", "disneyTtml"},
    {"ttml", "Broadstream TTML", "broadstreamTtml"},
    {"txt", "Avid DS", "avidDs"},
    {"txt", "Adobe Encore", "adobeEncore"},
    {"txt", "Apple DVD Studio Pro", "appleDvdStudioPro"},
    {"txt", "EZ Title", "ezTitle"},
    {"txt", "ProCap Transfer", "proCapTransfer"},
    {"txt", "PowerPixel Format", "powerPixel"},
    {"txt", "QuickTime Text", "quickTimeText"},
    {"txt", "Eclipse", "eclipse"},
    {"txt", "Text Transcript", "textTranscript"},
    {"vnl", "Vitac", "vitac"},
    {"vtt", "WebVTT", "webVtt"},
    {"vtt", "Able Player DV", "ablePlayerDv"},
    {"webvtt", "WebVTT", "webVtt"},
    {"webvtt", "Able Player DV", "ablePlayerDv"},
    {"xlsx", "DVW QC Script", "dvwQcScript"},
    {"xlsx", "DVW Studio Script", "dvwStudioScript"},
    {"xlsx", "ExAD", "exad"},
    {"xml", "Timed-Text Markup Language", "ttml"},
    {"xml", "Distribution Format Exchange Profile (DFXP)", "dfxp"},
    {"xml", "DLP Cinema", "dlpCinema"},
    {"xml", "Netflix TT Captions", "netflixTtCaptions"},
    {"xml", "Netflix TT Subtitles", "netflixTtSubtitles"},
    {"xml", "MAGIC TT", "magicTt"},
    {"xml", "EBU TT", "ebuTt"},
    {"xml", "HBO GO TTML", "hboGoTtml"},
    {"xml", "HBO MAX SMPTE", "hboMaxSmpte"},
    {"xml", "HBO SMPTE TTML", "hboSmpteTtml"},
    {"xml", "TTML Legacy", "ttmlLegacy"},
    {"xml", "SMPTE TTML", "smpteTtml"},
    {"xml", "YouTube TTML", "youtubeTtml"},
    {"xml", "FCP XML", "fcpXml"},
    {"xml", "IMSC Text Captions", "imscTextCaptions"},
    {"xml", "IMSC Text Subtitles", "imscTextSubtitles"},
    {"xml", "IMSC Text Captions - JA", "imscTextCaptionsJa"},
    {"xml", "IMSC 1.1 Text Profile", "imsc11"},
    {"xml", "IMSC Rosetta", "imscRosetta"},
    {"xml", "Ooona TTML", "ooonaTtml"},
    {"xml", "IMSC 1.0 Basic", "imscBasic"},
    {"xml", "TTML FooEngine", "ttmlFooEngine"},
    {"xml", "Sandflow TTML", "sandflowTtml"},
    {"xml", "Disney TTML", "disneyTtml"},
    {"xml", "Adobe TTML", "adobeTtml"},
    {"xml", "A&E TTML", "aeTtml"},
    {"xml", "Broadstream TTML", "broadstreamTtml"},
}};

/// Texts from the program keep what they can of text that is not UTF-8.
constexpr auto kLossy = nlohmann::json::error_handler_t::replace;

// An unknown type gives nothing, which makes parse_option drop that option while the rest of the
// profile's list survives.
std::optional<ExportOptionKind> option_kind(std::string_view type)
{
    if (type == "list")
        return ExportOptionKind::List;
    if (type == "text-input")
        return ExportOptionKind::TextInput;
    if (type == "number-input")
        return ExportOptionKind::NumberInput;
    return std::nullopt;
}

/// The power of ten of a decimal number's first significant digit (3 for
/// 1234.5, -2 for 0.012e0), for a number that `from_chars` accepted; the
/// exponent saturates far beyond any double's range.
int64_t decimal_magnitude(std::string_view text)
{
    // The sign has no bearing on magnitude, so it goes first and the positions below count from
    // the first digit or point.
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    const size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+'))
            digits.remove_prefix(1);
        // The cap of 2^40 is applied after every digit, so the next multiplication by ten stays
        // far inside int64_t however many exponent digits the text has.
        for (const char digit : digits)
            exponent = std::min<int64_t>(exponent * 10 + (digit - '0'), int64_t(1) << 40);
        if (negative)
            exponent = -exponent;
    }
    // Without a point, find returns npos and the minimum becomes the mantissa's length, as if the
    // point stood after the last digit.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_not_of("0.");
    // A mantissa of nothing but zeros has no significant digit, so the exponent alone is returned.
    if (first == std::string_view::npos)
        return exponent;
    // Digits before the point count down to zero at the units place; digits after it start at -1.
    // In "1234.5" the point is at 4 and the first digit at 0, giving 3. In "0.012" the point is at
    // 1 and the first nonzero digit at 3, giving -2.
    const int64_t position = first < point ? int64_t(point - first) - 1 : -int64_t(first - point);
    return exponent + position;
}

/// A decimal floating-point number with an optional sign, or one of the
/// words inf, infinity and nan in any case.
std::optional<double> parse_number(std::string_view text)
{
    // from_chars does not accept a leading plus, so one is removed here. The check for a minus
    // right after it keeps "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    // A second plus is refused, and so is any parenthesis, because from_chars would otherwise
    // accept the "nan(...)" form.
    if (text.empty() || text.front() == '+' || text.find('(') != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12px" is refused even though a number was read. This
    // test can come before the range check because from_chars also reports the end of the matched
    // number when the value is out of range.
    if (end != text.data() + text.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too large is infinite; too small is zero.
        const bool negative = text.starts_with('-');
        // from_chars reports overflow and underflow with the same error and leaves the value
        // unchanged, so the magnitude tells them apart: "1e999" has magnitude 999 and becomes
        // infinity, "1e-999" has -999 and becomes zero. The sign is kept in both cases.
        return decimal_magnitude(text) < 0 ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

// Body of the background job. Both outcomes end in a store that replaces the Reading entry left by
// find_or_reserve; without it the key would stay at Reading. The arguments are taken by value so
// that the job owns what it uses, including a share of the cache.
void options_reader_job(std::filesystem::path program, std::string key, std::shared_ptr<OptionsCache> cache)
{
    auto options = read_profile_options(program, key);
    if (options)
        cache->store(key, {OptionsState::Ready{
                              std::make_shared<const std::vector<ExportOption>>(std::move(*options))}});
    else
        cache->store(key, {OptionsState::Failed{std::move(options).error()}});
}

} // namespace

// The span refers to the constant table, whose texts are string literals, so it and the views in
// its rows stay valid for the life of the program.
std::span<const ExportFormat> export_formats()
{
    return kFormats;
}

std::vector<std::string> target_extensions()
{
    std::vector<std::string> extensions;
    for (const ExportFormat& format : kFormats)
        extensions.emplace_back(format.ext);
    // std::unique removes only adjacent duplicates, so the sort is needed for the result to be
    // distinct whatever the order of the table. The two "cap" rows, for instance, become one
    // entry.
    std::sort(extensions.begin(), extensions.end());
    extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
    return extensions;
}

// Both parts must match, byte for byte and case-sensitively. The key "ttml" is found under "ttml"
// and under "xml", but asking for it under "srt" gives nothing.
std::optional<ExportFormat> find_format(std::string_view ext, std::string_view key)
{
    for (const ExportFormat& format : kFormats) {
        if (format.ext == ext && format.key == key)
            return format;
    }
    return std::nullopt;
}

// The copy is made under the lock, so the caller can use it while a job replaces the entry.
// Copying a Ready state shares its option list rather than duplicating it.
std::optional<OptionsState> OptionsCache::find(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    if (const auto entry = entries_.find(key); entry != entries_.end())
        return entry->second;
    return std::nullopt;
}

std::optional<OptionsState> OptionsCache::find_or_reserve(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (const auto entry = entries_.find(key); entry != entries_.end())
        return entry->second;
    // Lookup and insertion share one lock. With a separate find and store, two callers could both
    // see the key as absent and both start a job.
    entries_.emplace(std::string(key), OptionsState{OptionsState::Reading{}});
    return std::nullopt;
}

// An existing entry is swapped with the parameter, which outlives the lock guard, so a large
// option list is not destroyed while other threads wait for the mutex.
void OptionsCache::store(std::string_view key, OptionsState state)
{
    std::lock_guard lock(mutex_);
    if (const auto entry = entries_.find(key); entry != entries_.end())
        std::swap(entry->second, state);
    else
        entries_.emplace(std::string(key), std::move(state));
    // The replaced state, if any, is released after the lock.
}

OptionsState spawn_options_reader(const std::shared_ptr<OptionsCache>& cache, const std::string& key)
{
    // The cache is tried before the program is located, so repeated calls for a known key skip
    // that search.
    if (auto known = cache->find(key))
        return std::move(*known);
    return spawn_options_reader(cache, key, converter::locate());
}

OptionsState spawn_options_reader(const std::shared_ptr<OptionsCache>& cache, const std::string& key,
                                  const std::optional<std::filesystem::path>& program)
{
    if (!program) {
        // A result obtained earlier stays usable even when the program can no longer be found.
        if (auto known = cache->find(key))
            return std::move(*known);
        return {OptionsState::Failed{"quilltool not found"}};
    }
    // Another caller may have added the key since the first lookup, so the decision to start a job
    // rests on this reservation and not on the earlier find.
    if (auto known = cache->find_or_reserve(key))
        return std::move(*known);
    // The closure holds its own copies of the path and key and a share of the cache, so none of
    // them depends on the caller's references once this function has returned.
    jobs::spawn("orv-export-options", "spawn options reader",
                [program = *program, key, cache] { options_reader_job(program, key, cache); });
    return {OptionsState::Reading{}};
}

lum::Result<std::vector<ExportOption>, std::string> read_profile_options(const std::filesystem::path& program,
                                                                         const std::string& key)
{
    const auto run = converter::run(program, {"--list", key});
    if (!run)
        return lum::fail(run.error());
    // The output is made valid UTF-8 before parsing, so a stray byte in it does not by itself make
    // the JSON parser reject the whole answer.
    auto options = parse_options_answer(converter::lossy_utf8(run->out));
    // Details of the program's own failure are added only when the answer cannot be parsed; an
    // answer that parses is used as it is.
    if (!options)
        return lum::fail(options.error() + converter::failure_detail(*run));
    return options;
}

lum::Result<std::vector<ExportOption>, std::string> parse_options_answer(std::string_view text)
{
    // Parsing starts at the first brace, which skips a banner or log text printed ahead of the
    // object.
    const size_t brace = text.find('{');
    if (brace == std::string_view::npos)
        return lum::fail(std::string("no options in quilltool's answer"));
    nlohmann::json answer;
    try {
        // Reading from a stream stops after the first value: whatever the
        // program prints after its object is not ours to judge.
        std::istringstream in{std::string(text.substr(brace))};
        in >> answer;
    } catch (const nlohmann::json::exception& error) {
        return lum::fail(std::string("options: ") + error.what());
    }
    std::vector<ExportOption> options;
    if (!answer.is_object())
        return options;
    const auto encode = answer.find("encode");
    if (encode == answer.end() || !encode->is_array())
        return options;
    for (const nlohmann::json& element : *encode) {
        // An element that parse_option refuses is left out silently; the others keep their order.
        if (auto option = parse_option(element))
            options.push_back(std::move(*option));
    }
    return options;
}

// The name and type must be strings and the type a known one. For example, a "list" element named
// "Channel" with values ["CC1", "CC2"] and no "selected" is accepted with "CC1" as its default.
std::optional<ExportOption> parse_option(const nlohmann::json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string())
        return std::nullopt;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string())
        return std::nullopt;
    const auto kind = option_kind(type->get_ref<const std::string&>());
    if (!kind)
        return std::nullopt;

    ExportOption option{name->get<std::string>(), *kind, {}, {}};
    if (const auto values = element.find("values"); values != element.end() && values->is_array())
        option.values.assign(values->begin(), values->end());
    // A list with nothing to pick from could never yield a value in parse_option_value, so it is
    // dropped.
    if (option.kind == ExportOptionKind::List && option.values.empty())
        return std::nullopt;
    // A missing or null "selected" falls back to the first value, then to a text. That last
    // fallback matters for number inputs, since a text default makes parse_option_value return
    // text.
    if (const auto selected = element.find("selected"); selected != element.end() && !selected->is_null())
        option.selected = *selected;
    else if (!option.values.empty())
        option.selected = option.values.front();
    else
        option.selected = "";
    return option;
}

std::optional<OptionValue> parse_option_value(const ExportOption& option, std::string_view text)
{
    switch (option.kind) {
    case ExportOptionKind::List:
        for (const OptionValue& value : option.values) {
            // Entries are compared by their text form, but the stored value is returned, so its
            // JSON type survives: picking "2" from [1, 2] gives the number 2. If two entries have
            // the same text, the first wins.
            if (option_value_text(value) == text)
                return value;
        }
        return std::nullopt;
    case ExportOptionKind::TextInput: return OptionValue(std::string(text));
    case ExportOptionKind::NumberInput: {
        const std::string_view trimmed = lum::trim(text);
        // The number is parsed even when the text itself will be returned, so text that is not a
        // number is refused in both forms. With the default "10", input " 12 " gives the string
        // "12"; with the default 10 it gives the floating-point number 12.
        const auto number = parse_number(trimmed);
        if (!number)
            return std::nullopt;
        // A default given as text keeps the program's text form.
        if (option.selected.is_string())
            return OptionValue(std::string(trimmed));
        // JSON has no infinity or NaN, so such input becomes null. With a text default the return
        // above comes first, and "inf" is kept as text.
        if (!std::isfinite(*number))
            return OptionValue(nullptr);
        return OptionValue(*number);
    }
    }
    return std::nullopt;
}

std::string option_value_text(const OptionValue& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // The lossy handler replaces invalid UTF-8 inside arrays or objects; the default handler would
    // throw.
    return value.dump(-1, ' ', false, kLossy);
}

} // namespace orv::captions::exporting
