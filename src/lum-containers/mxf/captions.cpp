#include "lum-containers/mxf/captions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-core/cdp.h"
#include "lum-core/sdp.h"

namespace lum::mxf::captions {
namespace {

/// The next content package: first those the probe looked ahead at, then the
/// reader's; nothing at the end of the essence.
Result<std::optional<ContentPackage>, ContainerError> take_package(std::deque<ContentPackage>& queued,
                                                                   PackageReader& reader)
{
    if (queued.empty())
        return reader.next();
    // Moved out before pop_front destroys the queue's element.
    ContentPackage package = std::move(queued.front());
    queued.pop_front();
    return package;
}

using teletext::decoder::TeletextPage;
using teletext::decoder::TeletextPageNumber;

/// The payload of a package for a carriage, moved out of it; nothing when it
/// has none there.
std::optional<PackageCaptions> take_payload(ContentPackage& package, CaptionCarriage carriage)
{
    auto line21 = [&]() -> std::optional<PackageCaptions> {
        if (!package.line21)
            return std::nullopt;
        return Cc608{std::move(*package.line21)};
    };
    auto present = [](PackageCaptions& p) -> std::optional<PackageCaptions> {
        if (is_absent(p))
            return std::nullopt;
        return std::move(p);
    };
    switch (carriage) {
    case CaptionCarriage::Anc: return present(package.anc);
    case CaptionCarriage::Vc3: return present(package.vc3);
    case CaptionCarriage::Line21: return line21();
    case CaptionCarriage::Any:
        if (!is_absent(package.anc))
            return std::move(package.anc);
        if (!is_absent(package.vc3))
            return std::move(package.vc3);
        return line21();
    }
    return std::nullopt;
}

// Used when 608 byte pairs could not be built into a caption packet; the frame index tells the
// user where.
ContainerError caption_packet_error(uint64_t index, const CdpError& error)
{
    return ContainerError::invalid("608 caption packet", fmt::format("frame {}: {}", index, error));
}

ContainerError package_error(uint64_t index, const ContainerError& error)
{
    return ContainerError::invalid("mxf content package", fmt::format("frame {}: {}", index, error));
}

/// "888": the magazine digit and the page number in hexadecimal.
std::string page_text(const TeletextPageNumber& number)
{
    // The page is padded to two digits, so magazine 1 with page 0x05 reads "105".
    return fmt::format("{}{:02X}", number.magazine, number.page);
}

} // namespace

// ---- Line 21 statistics -----------------------------------------------------

void Line21Stats::add(const ContentPackage& package)
{
    // A picture that could not be decoded still counts as a picture, and only the first message is
    // kept. Packages with neither an error nor a result leave the totals alone.
    if (package.line21_error) {
        ++pictures;
        ++undecodable;
        if (!first_error)
            first_error = fmt::format("frame {}: {}", package.index, *package.line21_error);
    }
    if (const auto& result = package.line21_result) {
        ++pictures;
        // Gives 0, 1 or 2: the number of bytes in the pair whose parity failed.
        auto count = [](const line21::Line21Pair& pair) {
            return uint64_t(!pair.parity1_ok) + !pair.parity2_ok;
        };
        if (result->first_decode) {
            ++first_field_pictures;
            // The comparison adds 1 when the waveform was found on another row. Such a pair still
            // counts as a picture with that field.
            first_field_off_row += result->first_row != kLine21Row;
            first_field_parity += count(*result->first_decode);
        }
        if (result->second_decode) {
            ++second_field_pictures;
            second_field_off_row += result->second_row != kLine284Row;
            second_field_parity += count(*result->second_decode);
        }
    }
}

std::vector<std::string> Line21Stats::report() const
{
    std::vector<std::string> lines;
    // This line is written even when all counts are zero; the ones below appear only for counts
    // above zero.
    lines.push_back(
        fmt::format("line 21 waveform in {} of {} pictures in field 1 (line 21), {} in field 2 (line 284)",
                    first_field_pictures, pictures, second_field_pictures));
    constexpr auto kOffRow = "{} field {} waveform(s) found on a row other than line {}";
    constexpr auto kParity = "{} field {} byte(s) with a parity error (kept as read)";
    if (first_field_off_row)
        lines.push_back(fmt::format(kOffRow, first_field_off_row, 1, 21));
    if (first_field_parity)
        lines.push_back(fmt::format(kParity, first_field_parity, 1));
    if (second_field_off_row)
        lines.push_back(fmt::format(kOffRow, second_field_off_row, 2, 284));
    if (second_field_parity)
        lines.push_back(fmt::format(kParity, second_field_parity, 2));
    if (undecodable)
        lines.push_back(fmt::format("{} picture(s) whose line 21 rows could not be decoded; first: {}",
                                    undecodable, first_error.value_or("")));
    return lines;
}

// ---- CEA-608/708 source -----------------------------------------------------

ContentPackageCaptions::ContentPackageCaptions(PackageReader reader, std::deque<ContentPackage> queued,
                                               extract::NoteList notes, FrameRate rate, Timecode start,
                                               CaptionCarriage carriage, Line21Stats counted)
    : reader_(std::move(reader)), queued_(std::move(queued)), stats_(std::move(counted)),
      notes_(std::move(notes)), rate_(rate), start_(start), carriage_(carriage)
{
}

extract::CaptionItem ContentPackageCaptions::next()
{
    // Loops because a package may hold nothing for this carriage; the caller sees only frames,
    // errors or the end.
    while (!done_) {
        auto next_package = take_package(queued_, reader_);
        if (!next_package)
            return fail(std::move(next_package.error()));
        std::optional<ContentPackage>& package = *next_package;
        if (!package) {
            // Set before the report is pushed, so a further call returns nothing and the notes are
            // not written twice.
            done_ = true;
            if (carriage_ == CaptionCarriage::Line21)
                for (std::string& line : stats_.report())
                    extract::push_note(notes_, std::move(line));
            return std::nullopt;
        }
        if (package->error)
            return fail(package_error(package->index, *package->error));
        // Queued packages are counted here as well, so the statistics given to the constructor
        // must not already include them.
        if (carriage_ == CaptionCarriage::Line21)
            stats_.add(*package);
        if (auto frame = frame_of(*package))
            return std::move(*frame);
    }
    return std::nullopt;
}

// Nothing means that the package has no payload for the carriage, which is different from an
// error. The payload is moved out, so a package can be used only once.
std::optional<ContainerResult<CaptionFrame>> ContentPackageCaptions::frame_of(ContentPackage& package)
{
    auto payload = take_payload(package, carriage_);
    if (!payload)
        return std::nullopt;
    // A ready-made CDP is passed on as it is, without involving sequence_. What is left must be
    // Cc608, since std::get throws for any other alternative.
    if (auto* cdp = std::get_if<CdpBytes>(&*payload))
        return caption_frame_at(std::move(cdp->cdp), package.index, start_, rate_);
    const std::vector<CcTriplet>& triplets = std::get<Cc608>(*payload).triplets;
    auto bytes = cdp::next_frame_packet(rate_, sequence_, triplets);
    if (!bytes)
        return fail(caption_packet_error(package.index, bytes.error()));
    // The frame is placed by package index, not by a count of frames returned, so gaps in the
    // captions do not shift later ones.
    return caption_frame_at(std::move(*bytes), package.index, start_, rate_);
}

// ---- OP-47 teletext source ---------------------------------------------------

SubtitlePages::SubtitlePages(PackageReader reader, std::deque<ContentPackage> queued,
                             std::optional<TeletextPageNumber> requested, extract::NoteList notes,
                             extract::NoteList pages, FrameRate rate, Timecode start)
    : reader_(std::move(reader)), queued_(std::move(queued)), decoder_(requested), notes_(std::move(notes)),
      pages_(std::move(pages)), start_(start), rate_(rate)
{
}

std::optional<ContainerResult<TimedPage>> SubtitlePages::next()
{
    for (;;) {
        // Pending pages go out before done_ is looked at: end_of_essence sets done_ and may queue
        // the last pages in the same step.
        if (!pending_.empty()) {
            TeletextPage page = std::move(pending_.front());
            pending_.pop_front();
            return timed(std::move(page));
        }
        if (done_)
            return std::nullopt;
        auto next_package = take_package(queued_, reader_);
        if (!next_package) {
            // An error ends this source for good. The decoder is not finished then, so no closing
            // notes are written.
            done_ = true;
            return fail(std::move(next_package.error()));
        }
        std::optional<ContentPackage>& package = *next_package;
        if (!package) {
            // Goes round again to hand out the pages that finishing the decoder has queued.
            end_of_essence();
            continue;
        }
        if (package->error) {
            done_ = true;
            return fail(package_error(package->index, *package->error));
        }
        feed(*package);
    }
}

void SubtitlePages::feed(const ContentPackage& package)
{
    // Updated even for packages without teletext, so the end passed to the decoder is one past the
    // last package: index 249 gives 250.
    frames_seen_ = package.index + 1;
    for (const Bytes& words : package.op47_packets) {
        auto sdp = sdp::parse_sdp(words);
        if (!sdp) {
            // An unreadable SDP costs only itself; the remaining ones of the frame are still
            // decoded.
            ++invalid_sdps_;
            if (!first_invalid_sdp_)
                first_invalid_sdp_ = fmt::format("frame {}: {}", package.index, sdp.error());
            continue;
        }
        // A bad checksum is only counted, and the packets of that SDP are decoded all the same.
        if (!sdp->checksum_ok)
            ++bad_checksum_sdps_;
        for (const sdp::SdpPacket& packet : sdp->packets) {
            if (!packet.framing_ok) {
                ++packets_without_run_in_;
                continue;
            }
            // Most of the state lives in the decoder; a page is queued only when a packet makes it
            // return one.
            if (auto page = decoder_.push_packet(packet.data, package.index))
                pending_.push_back(std::move(*page));
        }
    }
}

void SubtitlePages::end_of_essence()
{
    done_ = true;
    // The decoder is finished before its counters and page lists are read, so that the notes
    // describe the whole essence.
    for (TeletextPage& page : decoder_.finish(frames_seen_))
        pending_.push_back(std::move(page));

    const auto& seen = decoder_.subtitle_pages();
    // This list names every subtitle page seen, the selected one included; the note below names
    // only the others.
    for (const TeletextPageNumber& number : seen)
        extract::push_note(pages_, page_text(number));
    if (const auto selected = decoder_.selected()) {
        extract::push_note(notes_, fmt::format("teletext subtitle page {}", page_text(*selected)));
        std::vector<std::string> others;
        for (const TeletextPageNumber& number : seen)
            if (number != *selected)
                others.push_back(page_text(number));
        if (!others.empty())
            extract::push_note(notes_, fmt::format("other teletext subtitle pages: {} (choose one with "
                                                   "--teletext-page)",
                                                   fmt::join(others, ", ")));
    } else {
        extract::push_note(notes_,
                           "no teletext subtitle page found (no page header with the subtitle flag, or "
                           "not the requested page)");
    }

    const auto& counters = decoder_.counters();
    // Each entry becomes a note only if its count is not zero: 3 with the first text gives "3
    // invalid SDP(s) skipped".
    const std::pair<uint64_t, const char*> counts[] = {
        {invalid_sdps_, "invalid SDP(s) skipped"},
        {bad_checksum_sdps_, "SDP(s) with a bad checksum"},
        {packets_without_run_in_, "teletext packet(s) without run-in/framing code skipped"},
        {counters.address_errors, "teletext packet(s) with an uncorrectable address"},
        {counters.header_errors, "page header(s) with uncorrectable control bits"},
        {counters.parity_errors, "character(s) with a parity error, shown as spaces"},
        {counters.x26_packets, "X/26 enhancement packet(s) not applied"},
        {counters.hidden_rows, "row(s) hidden under a double-height row"},
        {counters.replaced_pages, "page(s) replaced in the frame they appeared"},
    };
    for (const auto& [count, text] : counts)
        if (count)
            extract::push_note(notes_, fmt::format("{} {}", count, text));
    if (first_invalid_sdp_)
        extract::push_note(notes_, fmt::format("first invalid SDP: {}", *first_invalid_sdp_));
    // The tripled braces print a literal pair around the list, so groups 1 and 2 read "{1, 2}".
    if (!decoder_.groups_seen().empty())
        extract::push_note(notes_,
                           fmt::format("character set group(s) {{{}}} designated by X/28 or M/29 are not "
                                       "supported; decoded as Latin",
                                       fmt::join(decoder_.groups_seen(), ", ")));
    if (decoder_.ended_on_screen())
        extract::push_note(notes_, "the last subtitle was still on screen at the end of the essence");
}

// A snapshot of the counters so far; the figures are final only once next() has reached the end of
// the essence.
SubtitleStats SubtitlePages::stats() const
{
    SubtitleStats stats;
    stats.decoder = decoder_.counters();
    stats.invalid_sdps = invalid_sdps_;
    stats.bad_checksum_sdps = bad_checksum_sdps_;
    stats.packets_without_run_in = packets_without_run_in_;
    stats.first_invalid_sdp = first_invalid_sdp_;
    stats.selected = decoder_.selected();
    stats.subtitle_pages.assign(decoder_.subtitle_pages().begin(), decoder_.subtitle_pages().end());
    stats.unsupported_groups.assign(decoder_.groups_seen().begin(), decoder_.groups_seen().end());
    stats.ended_on_screen = decoder_.ended_on_screen();
    return stats;
}

TimedPage SubtitlePages::timed(TeletextPage page) const
{
    // Both times are worked out before the page is moved into the result. At 25 frames per second,
    // a page starting at frame 50 is shown two seconds after start_.
    const Timecode shown = Timecode::add_frames(start_, page.start, rate_);
    const Timecode cleared = Timecode::add_frames(start_, page.end, rate_);
    return TimedPage{std::move(page), shown, cleared};
}

} // namespace lum::mxf::captions
