/*
 * Converts the documents of scanned DVB TTML streams into cue lists on one common clock.
 * `load_subtitles` reads the file and passes the scan to `convert_streams`, which picks a single
 * origin for all streams. For each stream, `convert_stream` works out how long every document is
 * current, parses it and lets `place_cues` shift and clip its cues. Only then does
 * `merge_repeated_cues` sort the collected cues and join repeats across document boundaries.
 */
#include "orv-captions/dvb_ttml/streams.h"

#include <algorithm>

#include "orv-captions/ttml/document.h"

namespace orv::captions::dvb_ttml {

namespace {

namespace mpeg = lum::mpeg::dvb_ttml;

// ISO/IEC 13818-1, 2.4.3.7: PTS are 33-bit counts of a 90 kHz clock.
constexpr uint64_t kPtsModulus = uint64_t(1) << 33;
// Differences from this value up count as negative, which leaves about 13 hours on either side of
// the origin.
constexpr uint64_t kPtsHalf = uint64_t(1) << 32;
constexpr double kPtsPerSecond = 90'000.0;

bool same_colour(const CueRun& a, const CueRun& b)
{
    if (a.has_colour() != b.has_colour())
        return false;
    // The shift drops the lowest 8 bits, so colours that differ only there count as equal. Two
    // runs without a colour match whatever their `colour` fields hold.
    return !a.has_colour() || (a.colour >> 8) == (b.colour >> 8);
}

bool same_run(const CueRun& a, const CueRun& b)
{
    return a.text == b.text && a.italic == b.italic && a.underline == b.underline && a.bold == b.bold &&
           same_colour(a, b);
}

bool same_lines(const Cue& a, const Cue& b)
{
    return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                      [](const CueLine& x, const CueLine& y) {
                          return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_run);
                      });
}

bool same_look(const Cue& a, const Cue& b)
{
    if (a.region != b.region || a.direction != b.direction || a.alignment != b.alignment)
        return false;
    // Without a region the rectangle is ignored, so differing coordinates do not keep two such
    // cues apart.
    if (a.has_region() && (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height))
        return false;
    return same_lines(a, b);
}

/// For each document, the index of the first later document with another
/// PTS, or none.
std::vector<std::optional<size_t>> next_other_pts(const std::vector<mpeg::TtmlDocument>& documents)
{
    std::vector<std::optional<size_t>> next(documents.size());
    // Walking backwards lets documents with equal PTS inherit the answer of their successor: for
    // PTS 10, 10, 20 both first entries become index 2, and the last stays empty.
    for (size_t i = documents.size(); i-- > 1;) {
        const size_t previous = i - 1;
        next[previous] = documents[i].pts != documents[previous].pts ? std::optional(i) : next[i];
    }
    return next;
}

/// Moves one document's cues into media time, clipped to [start, window_end).
void place_cues(std::vector<Cue>& document_cues, double time_base, double start, double window_end,
                std::vector<Cue>& out)
{
    for (Cue& cue : document_cues) {
        // With time base 10, start 100 and window end 105, a cue from 12 to 20 becomes 102 to 105.
        // A cue from 16 to 20 would start at 106 and end at 105, so the length check below drops
        // it.
        cue.start = std::max(cue.start - time_base + start, start);
        cue.end = std::min(cue.end - time_base + start, window_end);
        if (cue.end - cue.start < kMinCueSeconds)
            continue;
        cue.horizontal = uint8_t(Align::Centre);
        cue.vertical = uint8_t(VerticalAlign::Bottom);
        out.push_back(std::move(cue));
    }
}

} // namespace

double media_time(uint64_t pts, uint64_t origin)
{
    // The unsigned subtraction may wrap at 2^64, which is harmless because 2^33 divides it. For
    // PTS 0 and origin 90000 the remainder is 2^33 − 90000, read below as −90000, or −1 second.
    const uint64_t difference = (pts - origin) % kPtsModulus;
    const int64_t signed_difference =
        difference >= kPtsHalf ? int64_t(difference) - int64_t(kPtsModulus) : int64_t(difference);
    return double(signed_difference) / kPtsPerSecond;
}

uint64_t time_origin(const mpeg::TtmlScan& scan)
{
    if (scan.video_start_pts)
        return *scan.video_start_pts;
    std::optional<uint64_t> earliest;
    for (const mpeg::TtmlStream& stream : scan.streams)
        if (!stream.documents.empty())
            earliest =
                std::min(earliest.value_or(stream.documents.front().pts), stream.documents.front().pts);
    // Zero is returned only when no stream has a document, so no time is ever computed from it.
    return earliest.value_or(0);
}

DvbTtmlStream convert_stream(const mpeg::TtmlStream& stream, uint64_t origin)
{
    DvbTtmlStream out;
    out.pid = stream.pid;
    out.language = stream.descriptor.language;
    out.profiles.assign(stream.descriptor.profiles.begin(), stream.descriptor.profiles.end());
    out.purpose = stream.descriptor.subtitle_purpose;
    out.tts_suitability = stream.descriptor.tts_suitability;
    out.stream_problems = stream.problems;
    out.documents = stream.documents.size();

    const std::vector<std::optional<size_t>> next = next_other_pts(stream.documents);
    std::vector<Cue> kept;
    for (size_t i = 0; i < stream.documents.size(); ++i) {
        const mpeg::TtmlDocument& document = stream.documents[i];
        out.crc_errors += document.crc_ok ? 0 : 1;
        out.gzip_documents += document.compressed ? 1 : 0;

        const double start = media_time(document.pts, origin);
        double window_end = start + kDocumentWindowSeconds;
        // A successor shortens the window only if it lies later on the signed clock: from start
        // 10, one at 12 ends the window at 12, while one at 9 leaves it at 15.
        if (next[i]) {
            const double replaced = media_time(stream.documents[*next[i]].pts, origin);
            if (replaced > start)
                window_end = std::min(replaced, window_end);
        }

        // A document that fails here or has no cues still ends the window of the one before it,
        // because `next` was built from all documents.
        auto parsed = ttml::parse_document(document.text);
        if (!parsed) {
            ++out.failed_documents;
            if (!out.first_error)
                out.first_error = parsed.error().text();
            continue;
        }
        if (parsed->language && std::find(out.document_languages.begin(), out.document_languages.end(),
                                          *parsed->language) == out.document_languages.end())
            out.document_languages.push_back(*parsed->language);
        if (parsed->cues.empty())
            ++out.empty_documents;
        // A header value of 25000 gives a time base of 2.5 seconds.
        place_cues(parsed->cues, double(document.header) / kTimeBaseUnitsPerSecond, start, window_end, kept);
    }
    out.cues = merge_repeated_cues(std::move(kept));
    return out;
}

std::vector<DvbTtmlStream> convert_streams(const mpeg::TtmlScan& scan)
{
    const uint64_t origin = time_origin(scan);
    std::vector<DvbTtmlStream> streams;
    streams.reserve(scan.streams.size());
    for (const mpeg::TtmlStream& stream : scan.streams)
        streams.push_back(convert_stream(stream, origin));
    return streams;
}

std::vector<Cue> merge_repeated_cues(std::vector<Cue> cues)
{
    // Joining relies on this order: a kept cue never starts after the current one, so extending
    // its end is enough and `kept` stays sorted.
    sort_by_start(cues);
    std::vector<Cue> kept;
    for (Cue& cue : cues) {
        // Limiting the look-back to the size of `kept` keeps the reverse iterator from running
        // past the beginning.
        const size_t look_back = std::min(kept.size(), kJoinLookBack);
        // The search runs from the newest kept cue backwards. A cue ending at 5.0 takes in an
        // equal one starting at 5.0005, but not one at 5.002; overlapping equal cues join too.
        auto earlier = std::find_if(kept.rbegin(), kept.rbegin() + ptrdiff_t(look_back), [&](const Cue& k) {
            return k.end + kJoinGapSeconds >= cue.start && same_look(k, cue);
        });
        if (earlier != kept.rbegin() + ptrdiff_t(look_back))
            earlier->end = std::max(earlier->end, cue.end);
        else
            kept.push_back(std::move(cue));
    }
    return kept;
}

TtmlState load_subtitles(const std::filesystem::path& media)
{
    auto scan = mpeg::read_ttml_subtitles(media);
    if (!scan) {
        if (scan.error().is<lum::ContainerError::UnsupportedContainer>())
            return TtmlNotTransportStream{};
        return TtmlFailed{scan.error().display()};
    }
    return TtmlLoaded{std::make_shared<const std::vector<DvbTtmlStream>>(convert_streams(*scan))};
}

} // namespace orv::captions::dvb_ttml
