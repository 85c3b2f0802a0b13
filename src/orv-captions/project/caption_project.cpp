/*
 * Converts between a JSON caption project and cues, in both directions. Reading locates the event
 * array, turns each usable event into a cue by walking its HTML-like text with a small tag parser,
 * sorts the cues and adds the language, rate and drop-frame settings found beside the events.
 * Writing builds the same structure from cues, one paragraph per line with nested style tags. Both
 * directions share the placement codes 0, 1 and 2 for start, centre and end, and a colour value of
 * 0 for no colour, so a change to either has to be made on both sides.
 */
#include "orv-captions/project/caption_project.h"

#include <array>
#include <cctype>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"

namespace orv::captions::sidecar {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kNoEvents = "brdproj has no events";
/// An "&" starts an entity only when its ";" follows within this many characters.
constexpr size_t kEntityReach = 10;

struct NamedColour {
    std::string_view name;
    uint8_t red, green, blue;
};

// Names stand in lower case because the lookup compares them with an already lower-cased value.
constexpr std::array<NamedColour, 11> kColourNames = {{
    {"red", 255, 0, 0},
    {"lime", 0, 255, 0},
    {"green", 0, 255, 0},
    {"blue", 0, 0, 255},
    {"cyan", 0, 255, 255},
    {"aqua", 0, 255, 255},
    {"white", 255, 255, 255},
    {"black", 0, 0, 0},
    {"yellow", 255, 255, 0},
    {"magenta", 255, 0, 255},
    {"fuchsia", 255, 0, 255},
}};

bool is_ascii_alnum(char c)
{
    // The cast keeps bytes above 0x7F from arriving as negative values, for which isalnum is
    // undefined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The hyphen counts as part of a name, which is what makes "background-color" one word.
bool is_name_char(char c)
{
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

// Knows lower-case digits only, so callers lower the text first. They also limit the length: more
// than eight digits would overflow the 32-bit value, and empty text gives 0 rather than nothing.
std::optional<uint32_t> hex_value(std::string_view digits)
{
    uint32_t value = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                      : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + uint32_t(digit);
    }
    return value;
}

/// A lower-cased colour value: #rgb, #rrggbb, rgb(r, g, b) or a name.
uint32_t parse_colour(std::string_view value)
{
    if (value.size() == 4 && value[0] == '#') {
        const auto rgb = hex_value(value.substr(1));
        if (!rgb)
            return 0;
        // A single digit stands for itself doubled, which is a multiplication by 17: #f80 gives 15
        // * 17 = 255, 8 * 17 = 136 and 0.
        return CueRun::rgb(uint8_t((*rgb >> 8 & 0xF) * 17), uint8_t((*rgb >> 4 & 0xF) * 17),
                           uint8_t((*rgb & 0xF) * 17));
    }
    if (value.size() == 7 && value[0] == '#') {
        const auto rgb = hex_value(value.substr(1));
        if (!rgb)
            return 0;
        // The casts keep the low eight bits of each shift: for #ff8000 the shift by 8 gives
        // 0xFF80, cut to 0x80.
        return CueRun::rgb(uint8_t(*rgb >> 16), uint8_t(*rgb >> 8), uint8_t(*rgb));
    }
    if (value.starts_with("rgb(")) {
        std::string_view list = value.substr(4);
        while (list.ends_with(')'))
            list.remove_suffix(1);
        std::vector<uint8_t> parts;
        // A piece that is no number or exceeds 255 is left out, so rgb(255, 300, 0) ends with two
        // parts and yields 0, no colour.
        for (const std::string_view piece : lum::split(list, ',')) {
            const auto number = lum::parse_u64(lum::trim(piece));
            if (number && *number <= 255)
                parts.push_back(uint8_t(*number));
        }
        return parts.size() == 3 ? CueRun::rgb(parts[0], parts[1], parts[2]) : 0;
    }
    for (const NamedColour& named : kColourNames)
        if (named.name == value)
            return CueRun::rgb(named.red, named.green, named.blue);
    return 0;
}

/// The position just after the first "color" that stands as a whole name
/// (not inside "background-color" or "colorful").
std::optional<size_t> find_colour_name(std::string_view lower)
{
    constexpr std::string_view kName = "color";
    // A rejected match only moves the search on by one character. In "background-color: black;
    // color: red" the first match fails on the hyphen before it and the second is taken.
    for (size_t at = lower.find(kName); at != std::string_view::npos; at = lower.find(kName, at + 1)) {
        const size_t after = at + kName.size();
        const bool starts = at == 0 || !is_name_char(lower[at - 1]);
        const bool ends = after == lower.size() || !is_name_char(lower[after]);
        if (starts && ends)
            return after;
    }
    return std::nullopt;
}

// Receives the text between "&" and ";". An empty result tells the decoder to keep the characters
// as they were written.
std::optional<char32_t> entity_value(std::string_view name)
{
    if (name == "lt")
        return U'<';
    if (name == "gt")
        return U'>';
    if (name == "amp")
        return U'&';
    if (name == "quot")
        return U'"';
    if (name == "apos" || name == "#39")
        return U'\'';
    if (name == "nbsp")
        return U' ';
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    std::optional<uint64_t> value;
    if (name[1] == 'x' || name[1] == 'X') {
        const std::string lower = lum::to_lower_ascii(name.substr(2));
        // More than eight digits would not fit the 32 bits of hex_value, and no digits at all
        // would pass as 0.
        if (lower.empty() || lower.size() > 8)
            return std::nullopt;
        if (const auto hex = hex_value(lower))
            value = *hex;
    } else {
        value = lum::parse_u64(name.substr(1));
    }
    // Values past the last Unicode code point and the surrogate range are not characters that
    // UTF-8 can encode.
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
        return std::nullopt;
    return char32_t(*value);
}

/// The markup parser's state while it walks one event's text.
class StyledTextParser {
public:
    // Uses the parser up, hence the rvalue qualifier. Text after the last tag is still pending and
    // needs this flush; lines without text, such as the one opened by a final closing p, are
    // dropped.
    std::vector<CueLine> finish() &&
    {
        flush();
        std::erase_if(lines_, [](const CueLine& line) { return !line_has_text(line); });
        return std::move(lines_);
    }

    // Only collects; the style of this text is settled at the next flush, which a tag or the end
    // triggers.
    void text(std::string_view part) { pending_ += part; }

    void tag(std::string_view tag)
    {
        // The text so far belongs to the styles in force before this tag, so it is stored before
        // any counter or colour changes.
        flush();
        const bool closing = tag.starts_with('/');
        size_t pos = 0;
        while (pos < tag.size() && tag[pos] == '/')
            ++pos;
        // The name ends at the first character that is no letter or digit, so "br/" and "br /"
        // both give "br".
        size_t end = pos;
        while (end < tag.size() && is_ascii_alnum(tag[end]))
            ++end;
        const std::string name = lum::to_lower_ascii(tag.substr(pos, end - pos));

        // A paragraph breaks the line at its end, not at its start. Two paragraphs thus give their
        // two lines plus an empty one, which finish removes.
        if (name == "br" || (closing && (name == "p" || name == "div")))
            lines_.emplace_back();
        else if (name == "b" || name == "strong")
            count(bold_, closing);
        else if (name == "i" || name == "em")
            count(italic_, closing);
        else if (name == "u")
            count(underline_, closing);
        else if (name == "span" || name == "font") {
            // An opening tag without a colour pushes 0 all the same, so that its closing tag
            // removes its own entry and not that of an enclosing span.
            if (!closing)
                colours_.push_back(tag_colour(tag));
            else if (!colours_.empty())
                colours_.pop_back();
        }
    }

private:
    // Counting instead of a flag keeps a style on until the outermost of its nested tags closes. A
    // stray closing tag stops at zero, where the unsigned counter would otherwise wrap to a huge
    // value and switch the style on.
    static void count(unsigned& counter, bool closing)
    {
        if (!closing)
            ++counter;
        else if (counter > 0)
            --counter;
    }

    void flush()
    {
        // Adjacent tags leave nothing pending, and no empty run is stored for them.
        if (pending_.empty())
            return;
        CueRun run;
        run.text = decode_entities(pending_);
        run.colour = colours_.empty() ? 0 : colours_.back();
        run.italic = italic_ > 0;
        run.underline = underline_ > 0;
        run.bold = bold_ > 0;
        // back() is valid because lines_ starts with one line and only grows until finish.
        lines_.back().push_back(std::move(run));
        pending_.clear();
    }

    std::vector<CueLine> lines_ = std::vector<CueLine>(1);
    std::string pending_;
    unsigned italic_ = 0, underline_ = 0, bold_ = 0;
    std::vector<uint32_t> colours_;
};

// Missing, non-string and unknown words all give 1, the centre. The codes are indexes into the
// words the writer uses.
uint8_t horizontal_word(const Json& event, const char* key)
{
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string())
        return 1;
    const std::string& word = found->get_ref<const std::string&>();
    if (word == "left" || word == "start")
        return 0;
    if (word == "right" || word == "end")
        return 2;
    return 1;
}

// The fallback differs from the horizontal one: a missing or unknown word gives 2, the end, so
// "center" has to be matched explicitly.
uint8_t vertical_word(const Json& event)
{
    const auto found = event.find("yPos");
    if (found == event.end() || !found->is_string())
        return 2;
    const std::string& word = found->get_ref<const std::string&>();
    if (word == "start")
        return 0;
    if (word == "center")
        return 1;
    return 2;
}

// Gives nothing for an event that can't be shown: one that is no object, lacks a numeric start or
// end, has no text left after parsing, or does not end after it starts.
std::optional<Cue> event_cue(const Json& event)
{
    if (!event.is_object())
        return std::nullopt;
    const auto start = event.find("start");
    const auto end = event.find("end");
    if (start == event.end() || end == event.end() || !start->is_number() || !end->is_number())
        return std::nullopt;
    const auto text = event.find("text");
    Cue cue;
    cue.lines = parse_styled_text(
        text != event.end() && text->is_string() ? text->get_ref<const std::string&>() : std::string());
    if (cue.lines.empty())
        return std::nullopt;
    cue.start = start->get<double>();
    cue.end = end->get<double>();
    // Drops a cue of zero length, such as 12.0 to 12.0, as well as one with reversed times.
    if (!(cue.start < cue.end))
        return std::nullopt;
    cue.horizontal = horizontal_word(event, "xPos");
    cue.alignment = horizontal_word(event, "alignment");
    cue.vertical = vertical_word(event);
    return cue;
}

/// The nearest of the eight rates, the lower code on a tie.
uint8_t nearest_rate_code(double rate)
{
    // The unknown code doubles as the mark that no candidate has been taken, so the first is
    // accepted at any distance and later ones must be strictly nearer.
    uint8_t best = lum::FrameRate::kUnknownCode;
    double best_distance = 0;
    for (const lum::FrameRate candidate : lum::FrameRate::all()) {
        const double distance = std::abs(rate - candidate.fps());
        if (best == lum::FrameRate::kUnknownCode || distance < best_distance) {
            best = candidate.code();
            best_distance = distance;
        }
    }
    return best;
}

// Both pointers lead into the parsed document, which must outlive them and stay unmodified.
struct EventsFound {
    const Json* events = nullptr;
    // The object that holds the events and may also hold the settings; null when the events are a
    // bare array.
    const Json* container = nullptr;
};

// Accepts a bare array, an object with "events", or an object with "eventGroups". Of the groups
// only the first is read, and it may itself be an array or an object with "events".
std::optional<EventsFound> find_events(const Json& root)
{
    EventsFound found;
    if (root.is_array()) {
        found.events = &root;
    } else if (root.is_object() && root.contains("events")) {
        found.events = &root["events"];
        found.container = &root;
    } else if (root.is_object()) {
        const auto groups = root.find("eventGroups");
        if (groups == root.end() || !groups->is_array() || groups->empty())
            return std::nullopt;
        const Json& first = groups->front();
        if (first.is_array()) {
            found.events = &first;
        } else if (first.is_object()) {
            const auto events = first.find("events");
            if (events == first.end())
                return std::nullopt;
            found.events = &*events;
            found.container = &first;
        }
    }
    if (!found.events || !found.events->is_array())
        return std::nullopt;
    return found;
}

} // namespace

// Works on the raw inside of a tag. For span style="color: #FF8000" it lowers the text, steps past
// the name, colon and space, and cuts at the closing quote, leaving #ff8000 to parse.
uint32_t tag_colour(std::string_view tag)
{
    const std::string lower = lum::to_lower_ascii(tag);
    const auto after = find_colour_name(lower);
    if (!after)
        return 0;
    size_t pos = *after;
    while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '"' || lower[pos] == '\'' ||
                                  lower[pos] == ':' || lower[pos] == '='))
        ++pos;
    // Ends the value at a quote or semicolon, so that further style properties stay out of it; an
    // unquoted value runs to the end of the tag.
    const size_t end = lower.find_first_of("\"';", pos);
    return parse_colour(lum::trim(
        std::string_view(lower).substr(pos, end == std::string::npos ? std::string::npos : end - pos)));
}

std::string decode_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, amp - pos);
        // The index counts from the character after "&". For "&lt;" at position 0 it is 2, so
        // decoding goes on at 0 + 2 + 2 = 4, just past the semicolon.
        const size_t semicolon = text.substr(amp + 1, kEntityReach).find(';');
        if (semicolon != std::string_view::npos) {
            if (const auto value = entity_value(text.substr(amp + 1, semicolon))) {
                lum::append_utf8(out, *value);
                pos = amp + semicolon + 2;
                continue;
            }
        }
        // An unrecognised "&" is plain text. Only this one character is consumed, so "Q&A"
        // survives and an entity close behind is still found.
        out += '&';
        pos = amp + 1;
    }
    return out;
}

// Alternates between text and tags. A "<" that no ">" follows is text to the end, so "a < b" stays
// whole.
std::vector<CueLine> parse_styled_text(std::string_view text)
{
    StyledTextParser parser;
    size_t pos = 0;
    // The position equals the size after a final tag; that last pass adds empty text and ends the
    // loop.
    while (pos <= text.size()) {
        const size_t open = text.find('<', pos);
        if (open == std::string_view::npos) {
            parser.text(text.substr(pos));
            break;
        }
        parser.text(text.substr(pos, open - pos));
        const size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) {
            parser.text(text.substr(open));
            break;
        }
        parser.tag(text.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return std::move(parser).finish();
}

lum::Result<SidecarCaptions, std::string> parse_caption_project(const std::filesystem::path& caption_path,
                                                                std::string_view label, FormatFamily family,
                                                                std::string_view text)
{
    Json root;
    // The JSON library throws on malformed text; the exception is turned into the failure result
    // here.
    try {
        root = Json::parse(text);
    } catch (const Json::exception& error) {
        return lum::fail("brdproj: " + std::string(error.what()));
    }
    const auto found = find_events(root);
    if (!found)
        return lum::fail(std::string(kNoEvents));

    std::vector<Cue> cues;
    // Unusable events are skipped silently, so an event array that yields no cue is not refused at
    // this point.
    for (const Json& event : *found->events)
        if (auto cue = event_cue(event))
            cues.push_back(std::move(*cue));
    sort_by_start(cues);

    std::optional<std::string> language;
    uint8_t rate = lum::FrameRate::kUnknownCode;
    uint8_t drop_frame = kDropFrameUnknown;
    // Without a container the settings keep their unknown values, and so does a setting whose JSON
    // type is not the expected one.
    if (const Json* container = found->container) {
        if (const auto value = container->find("language"); value != container->end() && value->is_string())
            language = value->get<std::string>();
        if (const auto value = container->find("frameRate"); value != container->end() && value->is_number())
            rate = nearest_rate_code(value->get<double>());
        if (const auto value = container->find("dropFrame"); value != container->end() && value->is_boolean())
            drop_frame = value->get<bool>() ? kDropFrameYes : kDropFrameNo;
    }
    return cue_captions(std::move(cues), caption_path, std::string(label), family, std::move(language), rate,
                        drop_frame, {std::string(kConvertedNote)});
}

} // namespace orv::captions::sidecar

namespace orv::captions::exporting {

namespace {

using Json = nlohmann::json;

// The order is the code: index 0, 1 and 2 are the values the reader gives for these words.
constexpr std::array<std::string_view, 3> kPlacementWords = {"start", "center", "end"};

/// Caption-area thirds that a region's vertical centre falls into.
constexpr float kTopThird = 0.34f;
constexpr float kMiddleThird = 0.66f;

// A code beyond the table is written as "center" instead of reading past its end.
std::string_view placement_word(uint8_t value)
{
    return kPlacementWords[value < kPlacementWords.size() ? value : 1];
}

// Closes the tags in the reverse of the order in which they were opened, so that the markup nests.
std::string run_markup(const CueRun& run)
{
    std::string out;
    // The colour value holds red in bits 8 to 15, green in 16 to 23 and blue in 24 to 31; the
    // lowest byte is not written.
    if (run.has_colour())
        out += fmt::format("<span style=\"color: #{:02x}{:02x}{:02x}\">", run.colour >> 8 & 0xFF,
                           run.colour >> 16 & 0xFF, run.colour >> 24 & 0xFF);
    if (run.bold)
        out += "<strong>";
    if (run.italic)
        out += "<em>";
    if (run.underline)
        out += "<u>";
    // Escaped so that a "<" or "&" in the caption is not taken for markup when the project is
    // read.
    out += lum::escape_markup(run.text);
    if (run.underline)
        out += "</u>";
    if (run.italic)
        out += "</em>";
    if (run.bold)
        out += "</strong>";
    if (run.has_colour())
        out += "</span>";
    return out;
}

// A cue with a region is placed by the region's centre instead of its vertical code: y 0.8 with
// height 0.1 gives 0.85, hence "end", while 0.4 with 0.2 gives 0.5, "center".
std::string_view vertical_word(const Cue& cue)
{
    if (!cue.has_region())
        return placement_word(cue.vertical);
    const float centre = cue.y + cue.height / 2;
    return centre < kTopThird ? "start" : centre < kMiddleThird ? "center" : "end";
}

Json event_json(const Cue& cue)
{
    std::string text;
    // One paragraph per line is what the reader's rule for a closing p turns back into separate
    // lines.
    for (const CueLine& line : cue.lines) {
        text += "<p>";
        for (const CueRun& run : line)
            text += run_markup(run);
        text += "</p>";
    }
    Json event = Json::object();
    event["alignment"] = placement_word(cue.alignment);
    event["end"] = cue.end;
    event["recipients"] = Json::array();
    event["speakers"] = Json::array();
    event["start"] = cue.start;
    event["style"] = "Pop-On";
    event["tags"] = Json::array();
    event["text"] = std::move(text);
    event["xPos"] = placement_word(cue.horizontal);
    event["yPos"] = vertical_word(cue);
    return event;
}

} // namespace

std::string write_caption_project(const std::vector<Cue>& cues, lum::FrameRate frame_rate, bool drop_frame,
                                  const std::optional<std::string>& language)
{
    // The request alone is not enough: the flag is written as true only for a rate that has
    // drop-frame labels.
    const bool counts_drop = drop_frame && frame_rate.drop_frame_labels() != 0;
    Json root = Json::object();
    root["dropFrame"] = counts_drop;
    Json events = Json::array();
    bool rtl = false;
    for (const Cue& cue : cues) {
        events.push_back(event_json(cue));
        // One right-to-left cue is enough to mark the whole project.
        rtl = rtl || cue.right_to_left();
    }
    root["events"] = std::move(events);
    // Rounds to three decimals, so 30000/1001 is written as 29.97; the reader maps it back to the
    // nearest known rate.
    root["frameRate"] = std::round(frame_rate.fps() * 1000) / 1000;
    root["language"] = language.value_or("en");
    root["name"] = "Orvane export";
    root["rtl"] = rtl;
    root["type"] = "subtitle";
    // Compact output with UTF-8 left unescaped. The replace handler substitutes invalid bytes in a
    // caption, where the default handler would throw and lose the export.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace orv::captions::exporting
