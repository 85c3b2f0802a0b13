#pragma once
/// The caption sources of MXF files, fed by the content-package reader:
/// `ContentPackageCaptions` turns each package's CEA-608/708 payload (ST 436
/// ANC, VC-3 header ANC or D-10 line 21) into one CDP per video frame;
/// `SubtitlePages` decodes OP-47 teletext subtitles into timed pages.
///
/// Both take over a reader that the MXF extraction has already advanced,
/// together with the packages its probe read. Frame indexes are package
/// positions in the essence; timecodes are derived from the start the
/// extraction chose. One thread at a time; notes go to the shared lists.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/extract/types.h"
#include "lum-containers/mxf/package_reader.h"
#include "lum-core/frame_rate.h"
#include "lum-core/teletext/decoder.h"
#include "lum-core/timecode.h"

namespace lum::mxf::captions {

/// Which payload a source takes from each package.
enum class CaptionCarriage : uint8_t {
    Any = 0, ///< The first present of ANC, VC-3 header and line 21.
    Anc = 1,
    Vc3 = 2,
    Line21 = 3,
};

/// Counters over the line 21 decodes of a D-10 file.
struct Line21Stats {
    std::optional<std::string> first_error; ///< "frame {}: {}" of the first failure.
    uint64_t pictures = 0;                  ///< Pictures for which a decode ran.
    uint64_t first_field_pictures = 0;
    uint64_t second_field_pictures = 0;
    uint64_t first_field_off_row = 0;  ///< Found on a row other than line 21.
    uint64_t second_field_off_row = 0; ///< Found on a row other than line 284.
    uint64_t first_field_parity = 0;   ///< Bytes whose odd parity failed.
    uint64_t second_field_parity = 0;
    uint64_t undecodable = 0;

    void add(const ContentPackage& package);
    /// The note lines, in order.
    std::vector<std::string> report() const;
};

/// The CEA-608/708 caption source of an MXF file.
class ContentPackageCaptions final : public extract::CaptionSource {
public:
    /// `counted`: the line 21 decodes of packages that the extraction read
    /// ahead and did not keep (pictures without a waveform or with null
    /// pairs, none of them failed), which the line 21 report includes.
    ContentPackageCaptions(PackageReader reader, std::deque<ContentPackage> queued, extract::NoteList notes,
                           FrameRate rate, Timecode start, CaptionCarriage carriage, Line21Stats counted = {});

    extract::CaptionItem next() override;

    const Line21Stats& stats() const { return stats_; }

private:
    /// The frame of one package, nothing when it has no payload for the carriage.
    std::optional<ContainerResult<CaptionFrame>> frame_of(ContentPackage& package);

    PackageReader reader_;
    std::deque<ContentPackage> queued_;
    Line21Stats stats_;
    extract::NoteList notes_;
    uint16_t sequence_ = 0;
    FrameRate rate_;
    Timecode start_;
    bool done_ = false;
    CaptionCarriage carriage_;
};

/// One decoded subtitle page with the timecodes of its first and end frames.
struct TimedPage {
    teletext::decoder::TeletextPage page;
    Timecode shown_timecode;
    Timecode cleared_timecode;
};

/// What the OP-47 source counted and found on its way through the essence.
struct SubtitleStats {
    /// The page decoder's counters.
    teletext::decoder::DecoderCounters decoder;
    uint64_t invalid_sdps = 0;
    uint64_t bad_checksum_sdps = 0;
    uint64_t packets_without_run_in = 0;
    /// "frame {}: {}" of the first SDP that did not parse.
    std::optional<std::string> first_invalid_sdp;
    /// The page followed, once the decoder has locked onto one.
    std::optional<teletext::decoder::TeletextPageNumber> selected;
    /// Every page seen with the subtitle flag, ascending.
    std::vector<teletext::decoder::TeletextPageNumber> subtitle_pages;
    /// Character set groups other than Latin designated for shown pages.
    std::vector<uint8_t> unsupported_groups;
    /// A subtitle was still on screen when the essence ended.
    bool ended_on_screen = false;
};

/// The OP-47 teletext subtitle source of an MXF file: an iterator of pages,
/// not a `CaptionSource`. Ends at the first error.
class SubtitlePages {
public:
    SubtitlePages(PackageReader reader, std::deque<ContentPackage> queued,
                  std::optional<teletext::decoder::TeletextPageNumber> requested, extract::NoteList notes,
                  extract::NoteList pages, FrameRate rate, Timecode start);

    /// The next page, an error, or nothing at the end.
    std::optional<ContainerResult<TimedPage>> next();

    /// The counts so far; whole once `next` has returned nothing.
    SubtitleStats stats() const;

private:
    void feed(const ContentPackage& package);
    void end_of_essence();
    TimedPage timed(teletext::decoder::TeletextPage page) const;

    PackageReader reader_;
    std::deque<ContentPackage> queued_;
    std::deque<teletext::decoder::TeletextPage> pending_;
    teletext::decoder::TeletextDecoder decoder_;
    std::optional<std::string> first_invalid_sdp_;
    uint64_t invalid_sdps_ = 0;
    uint64_t bad_checksum_sdps_ = 0;
    uint64_t packets_without_run_in_ = 0;
    extract::NoteList notes_;
    extract::NoteList pages_;
    uint64_t frames_seen_ = 0;
    Timecode start_;
    FrameRate rate_;
    bool done_ = false;
};

} // namespace lum::mxf::captions
