// SubRip and WebVTT: blocks of a time line and text lines, separated by
// blank lines. Their inline markup (b, i, u, font colours) is read with the
// caption project's tolerant markup reader.

#include <cmath>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "orv-captions/project/caption_project.h"
#include "quilltool/formats.h"

namespace quill {

namespace {

constexpr std::string_view kArrow = "-->";
constexpr std::string_view kWebVttSignature = "WEBVTT";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// "HH:MM:SS,mmm" or "HH:MM:SS.mmm", hours optional (WebVTT) and of any
/// number of digits.
std::optional<double> parse_timestamp(std::string_view text)
{
    text = lum::trim(text);
    // Either separator is accepted in both formats, so a SubRip file with points instead of commas
    // still reads.
    const size_t fraction_at = text.find_last_of(",.");
    if (fraction_at == std::string_view::npos)
        return std::nullopt;
    const std::string_view fraction = text.substr(fraction_at + 1);
    const auto millis = lum::parse_u64(fraction);
    // Exactly three digits are required, because the number is taken as milliseconds: "5" would
    // otherwise read as 0.005 and not as half a second.
    if (!millis || fraction.size() != 3)
        return std::nullopt;
    const auto fields = lum::split(text.substr(0, fraction_at), ':');
    if (fields.size() < 2 || fields.size() > 3)
        return std::nullopt;
    double seconds = 0;
    for (const std::string_view field : fields) {
        const auto value = lum::parse_u64(field);
        if (!value)
            return std::nullopt;
        // Each field shifts the earlier ones up by 60, so one loop serves both lengths.
        // "01:02:03,500" goes 1, 62, 3723 and ends at 3723.5; "02:03.500" ends at 123.5. Minutes
        // and seconds above 59 are not rejected.
        seconds = seconds * 60 + double(*value);
    }
    return seconds + double(*millis) / 1000;
}

// The settings are a view into the parsed line, so the file's text must outlive this.
struct TimeLine {
    double start = 0;
    double end = 0;
    std::string_view settings;
};

std::optional<TimeLine> parse_time_line(std::string_view line)
{
    const size_t arrow = line.find(kArrow);
    if (arrow == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = lum::trim(line.substr(arrow + kArrow.size()));
    // The end time stops at the first blank, and whatever follows becomes the settings. When there
    // is no blank, substr with npos takes the whole rest. parse_blocks uses the settings for
    // WebVTT only, so extra text after a SubRip end time is ignored.
    const size_t space = rest.find_first_of(" \t");
    const std::string_view end_text = rest.substr(0, space);
    const auto start = parse_timestamp(line.substr(0, arrow));
    const auto end = parse_timestamp(end_text);
    if (!start || !end)
        return std::nullopt;
    return TimeLine{*start, *end, space == std::string_view::npos ? std::string_view() : rest.substr(space)};
}

/// WebVTT cue settings that place the cue: align and line.
void apply_settings(Cue& cue, std::string_view settings)
{
    // The text begins with the blank that ended the time, and the empty pieces from splitting
    // match neither prefix. Unknown settings and values leave the cue's defaults in place.
    for (std::string_view setting : lum::split(settings, ' ')) {
        setting = lum::trim(setting);
        if (setting.starts_with("align:")) {
            const std::string_view value = setting.substr(6);
            if (value == "start" || value == "left")
                cue.horizontal = cue.alignment = uint8_t(orv::captions::Align::Start);
            else if (value == "end" || value == "right")
                cue.horizontal = cue.alignment = uint8_t(orv::captions::Align::End);
        } else if (setting.starts_with("line:")) {
            std::string_view value = setting.substr(5);
            // Cuts off an alignment after the position, as in "line:10%,start".
            value = value.substr(0, value.find(','));
            if (value.ends_with('%')) {
                const auto percent = lum::parse_f64(value.substr(0, value.size() - 1));
                // Percentages fall into rough thirds: 20 is top, 34 and 50 are middle, 66 and 90
                // are bottom.
                if (percent)
                    cue.vertical = uint8_t(*percent < 34   ? orv::captions::VerticalAlign::Top
                                           : *percent < 66 ? orv::captions::VerticalAlign::Middle
                                                           : orv::captions::VerticalAlign::Bottom);
            } else if (const auto line = lum::parse_i64(value); line && *line >= 0) {
                // Every line number from 0 up counts as top, even line:12. Negative numbers, which
                // WebVTT counts from the bottom, leave the default.
                cue.vertical = uint8_t(orv::captions::VerticalAlign::Top);
            }
        }
    }
}

/// The cue blocks of either format: a block is the lines between blank
/// lines; its time line may follow an identifier line.
lum::Result<Captions, std::string> parse_blocks(std::string_view text, bool webvtt)
{
    // Has to go before the signature test, since the first line would otherwise begin with the
    // mark and not with WEBVTT.
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    const std::vector<std::string_view> lines = lum::split_lines(text);
    size_t i = 0;
    if (webvtt) {
        if (lines.empty() || !lines[0].starts_with(kWebVttSignature))
            return lum::fail(std::string("not a WebVTT file (no WEBVTT line)"));
        // Skips the header up to its blank line, so that header text cannot be taken for a cue.
        while (i < lines.size() && !lum::trim(lines[i]).empty())
            ++i;
    }
    Captions captions;
    while (i < lines.size()) {
        if (lum::trim(lines[i]).empty()) {
            ++i;
            continue;
        }
        const size_t block_start = i;
        size_t block_end = i;
        while (block_end < lines.size() && !lum::trim(lines[block_end]).empty())
            ++block_end;
        // Moves past the block before it is examined, so that the continue below cannot loop on
        // the same lines.
        i = block_end;
        size_t time_at = block_start;
        std::optional<TimeLine> time = parse_time_line(lines[time_at]);
        // The second line is tried only if the block has one. time_at moves along with it, so the
        // cue's text starts after whichever line held the times, and an identifier never ends up
        // in the text.
        if (!time && block_start + 1 < block_end)
            time = parse_time_line(lines[++time_at]);
        if (!time)
            continue; // NOTE, STYLE, REGION or a stray block
        // The lines are joined into one string so that the markup reader sees the whole cue at
        // once, including a tag opened on one line and closed on another.
        std::string markup;
        for (size_t j = time_at + 1; j < block_end; ++j) {
            if (j > time_at + 1)
                markup += "<br>";
            markup += lines[j];
        }
        Cue cue;
        cue.lines = orv::captions::sidecar::parse_styled_text(markup);
        cue.start = time->start;
        cue.end = time->end;
        if (webvtt)
            apply_settings(cue, time->settings);
        // Cues without lines, or whose end is not after their start, are dropped without an error.
        // A file with no usable block gives empty captions, not a failure.
        if (!cue.lines.empty() && cue.start < cue.end)
            captions.cues.push_back(std::move(cue));
    }
    // Files may list cues in any order, but Captions promises them sorted by start.
    orv::captions::sort_by_start(captions.cues);
    return captions;
}

std::string timestamp(double seconds, char separator)
{
    // Rounding to whole milliseconds comes before splitting so that it carries: 59.9996 seconds
    // becomes 60000 and prints as 00:01:00,000. Negative times are written as zero.
    const int64_t millis = std::max<int64_t>(0, std::llround(seconds * 1000));
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", millis / 3600000, millis / 60000 % 60, millis / 1000 % 60,
                       separator, millis % 1000);
}

/// A run with its style tags; SubRip also carries colours as font tags.
std::string run_markup(const CueRun& run, bool webvtt)
{
    std::string open, close;
    if (!webvtt && run.has_colour()) {
        // Red sits in bits 8 to 15, green in 16 to 23 and blue in 24 to 31, so 0x332211FF is
        // written as #112233. The lowest byte is not written.
        open += fmt::format("<font color=\"#{:02x}{:02x}{:02x}\">", run.colour >> 8 & 0xFF,
                            run.colour >> 16 & 0xFF, run.colour >> 24 & 0xFF);
        close = "</font>" + close;
    }
    const auto tag = [&](bool on, std::string_view name) {
        if (!on)
            return;
        open += fmt::format("<{}>", name);
        // Closing tags are put in front of the earlier ones so that they nest: bold italic text
        // gives <b><i>text</i></b>, with a font tag outermost.
        close = fmt::format("</{}>", name) + close;
    };
    tag(run.bold, "b");
    tag(run.italic, "i");
    tag(run.underline, "u");
    // Only WebVTT text is escaped, since a literal < or & there would be read as markup; SubRip
    // text goes out unchanged.
    return open + (webvtt ? lum::escape_markup(run.text) : run.text) + close;
}

// Each line ends in a newline, the last one too. The newline that the writers add after this text
// therefore makes the blank line that ends the block.
std::string cue_text(const Cue& cue, bool webvtt)
{
    std::string text;
    for (const CueLine& line : cue.lines) {
        for (const CueRun& run : line)
            text += run_markup(run, webvtt);
        text += '\n';
    }
    return text;
}

// Each setting brings its own leading space, so the result can follow the end time directly and is
// empty for default placement. The values read back through apply_settings to the same placement:
// line:0 as top and line:50% as middle.
std::string webvtt_settings(const Cue& cue)
{
    std::string settings;
    if (cue.horizontal == uint8_t(orv::captions::Align::Start))
        settings += " align:start";
    else if (cue.horizontal == uint8_t(orv::captions::Align::End))
        settings += " align:end";
    if (cue.vertical == uint8_t(orv::captions::VerticalAlign::Top))
        settings += " line:0";
    else if (cue.vertical == uint8_t(orv::captions::VerticalAlign::Middle))
        settings += " line:50%";
    return settings;
}

} // namespace

// There is no signature to check, so text of any kind is accepted and blocks without a time line
// are passed over.
lum::Result<Captions, std::string> parse_srt(std::string_view text)
{
    return parse_blocks(text, false);
}

lum::Result<Captions, std::string> parse_webvtt(std::string_view text)
{
    return parse_blocks(text, true);
}

std::string write_srt(const Captions& captions)
{
    std::string out;
    size_t number = 0;
    for (const Cue& cue : captions.cues)
        out += fmt::format("{}\n{} --> {}\n{}\n", ++number, timestamp(cue.start, ','),
                           timestamp(cue.end, ','), cue_text(cue, false));
    return out;
}

std::string write_webvtt(const Captions& captions)
{
    // The blank line is needed: parse_blocks skips everything up to it as header, and would lose a
    // first cue that followed directly.
    std::string out = std::string(kWebVttSignature) + "\n\n";
    for (const Cue& cue : captions.cues)
        out += fmt::format("{} --> {}{}\n{}\n", timestamp(cue.start, '.'), timestamp(cue.end, '.'),
                           webvtt_settings(cue), cue_text(cue, true));
    return out;
}

std::string line_text(const CueLine& line)
{
    std::string text;
    for (const CueRun& run : line)
        text += run.text;
    return text;
}

} // namespace quill
