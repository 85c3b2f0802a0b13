/*
 * Opens an MXF file and turns it into a caption extraction: a report plus a source that delivers
 * the captions or teletext pages. extract_mxf reads the header partition and metadata, then
 * run_probe pulls content packages from the reader and fold gathers what they hold into one Probe.
 * That Probe decides the carriage, the payload form, the error texts and, through choose_timing,
 * part of the timing. Finally the reader and the probed packages move together into the source, so
 * packages already read are not lost. Notes pile up along the way and must be complete before they
 * move into the report.
 */
#include "lum-containers/mxf/extract.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-containers/extract/timing.h"
#include "lum-containers/mxf/captions.h"
#include "lum-containers/mxf/klv.h"
#include "lum-containers/mxf/metadata.h"
#include "lum-containers/mxf/package_reader.h"
#include "lum-containers/mxf/timing.h"
#include "lum-core/cdp.h"

namespace lum::mxf {
namespace {

using captions::ContentPackage;
using captions::PackageCaptions;
using extract::Carriage;
using extract::CarriageKind;

/// Essence container label of VC-3 (SMPTE ST 2019-4), bytes 8 to 13, and
/// byte 14 of its clip-wrapped form.
constexpr std::array<uint8_t, 6> kVc3Mapping = {0x0D, 0x01, 0x03, 0x01, 0x02, 0x11};
constexpr uint8_t kClipWrapped = 0x02;

// The values index kKinds, kModes and kCarriages in extract_mxf, so a change of order or a new
// value must be made in all three tables as well.
enum class ChosenKind : uint8_t { Anc, Vc3, Line21 };

// The first wanted captions the probe met. The payload is a copy, because the package itself moves
// on into the queue.
struct Chosen {
    ChosenKind kind = ChosenKind::Anc;
    PackageCaptions payload;
};

// The first ST 12-2 timecode and the index of the package that held it, which choose_timing needs
// to work back to the start.
struct St12Find {
    Timecode timecode;
    uint64_t index = 0;
};

/// What the probe saw across its packages.
struct Probe {
    /// The packages read, in file order; past the first `kProbePackages`,
    /// only those that carry something for a caption source.
    std::deque<ContentPackage> queue;
    /// Packages read, kept or not.
    uint64_t looked_at = 0;
    // Set by ANC data that was read, with or without captions in it. may_carry_later relies on
    // that to go on past an opening without captions.
    bool anc_elements = false;
    bool vc3_frames = false;
    // Unlike the plain presence flags, this one also requires that ANC is wanted, because it can
    // end the probe.
    bool op47 = false;
    bool vbi = false;
    bool op47_in_header = false;
    bool ten_bit = false;
    bool vc3_fallback = false;
    bool d10 = false;
    // Only the first failure is kept; it serves as the sample reason in the "no captions" message.
    std::optional<std::string> line21_failure;
    std::optional<St12Find> st12;
    std::optional<Chosen> chosen;
    /// The line 21 decodes of the D-10 pictures read past the first
    /// `kProbePackages` and not kept, counted for the source's report.
    captions::Line21Stats unkept_line21;
    /// The error that ended the walk within the probe (a file cut short).
    std::optional<ContainerError> walk_error;
};

bool wants(Carriage wanted, Carriage carriage)
{
    return wanted == Carriage::Auto || wanted == carriage;
}

bool clip_wrapped_vc3(const PartitionPack& pack)
{
    // One matching label among the partition's essence containers is enough. Bytes 8 to 13 must
    // equal the mapping and byte 14 the clip-wrapped value, so labels with another byte 14 pass.
    return std::any_of(pack.essence_containers.begin(), pack.essence_containers.end(), [](const Ul& label) {
        return std::equal(kVc3Mapping.begin(), kVc3Mapping.end(), label.begin() + 8) &&
               label[14] == kClipWrapped;
    });
}

/// The header partition's metadata when it is final, else the footer's when
/// it has some.
ContainerResult<metadata::HeaderMetadata> choose_metadata(io::Reader& input, const Partition& header,
                                                          uint64_t input_len, std::vector<std::string>& notes)
{
    metadata::HeaderMetadata metadata = TRY(read_header_metadata(input, header, input_len));
    // Metadata that is closed and complete but empty does not count as final, so the footer is
    // tried then too.
    if (header.klv.key[kPartitionStatusByte] == kClosedComplete && !metadata.empty())
        return metadata;
    const uint64_t footer_at = header.pack.footer_partition;
    // An offset of 0 means the footer position is not recorded. The offset is used as a plain file
    // position, which fits because the header partition is required at byte 0.
    if (footer_at == 0 || footer_at >= input_len)
        return metadata;
    // A footer that cannot be read, is of another kind or has no header metadata falls back to
    // what the header gave. Once it claims metadata, though, a failure to read that metadata fails
    // the whole call.
    const auto footer = read_partition_at(input, footer_at, input_len);
    if (!footer || footer->pack.kind != PartitionKind::Footer || footer->pack.header_byte_count == 0)
        return metadata;
    metadata::HeaderMetadata from_footer = TRY(read_header_metadata(input, *footer, input_len));
    if (from_footer.empty())
        return metadata;
    notes.push_back("header metadata read from the footer partition");
    return from_footer;
}

// Merges one package into the probe. The flags accumulate over all packages, while line21_failure,
// st12 and chosen each keep their first find.
void fold(Probe& probe, const ContentPackage& package, Carriage wanted)
{
    ++probe.looked_at;
    probe.anc_elements |= package.anc_read;
    probe.vc3_frames |= package.vc3_frame;
    probe.op47 |= !package.op47_packets.empty() && wants(wanted, Carriage::Anc);
    probe.vbi |= package.vbi_present;
    probe.op47_in_header |= package.op47_present;
    probe.ten_bit |= package.anc_unsupported;
    probe.vc3_fallback |= package.vc3_fallback;
    // A D-10 picture whose decode failed counts too: otherwise a file whose
    // every picture fails would be reported as carrying nothing at all.
    probe.d10 |= package.line21_result.has_value() || package.line21_error.has_value();
    if (!probe.line21_failure && package.line21_error)
        probe.line21_failure = package.line21_error;
    if (!probe.st12 && package.st12_timecode)
        probe.st12 = St12Find{*package.st12_timecode, package.index};
    if (probe.chosen)
        return;
    if (!captions::is_absent(package.anc) && wants(wanted, Carriage::Anc))
        probe.chosen = Chosen{ChosenKind::Anc, package.anc};
    else if (!captions::is_absent(package.vc3) && wants(wanted, Carriage::Vc3))
        probe.chosen = Chosen{ChosenKind::Vc3, package.vc3};
    else if (package.line21 && wants(wanted, Carriage::Line21))
        probe.chosen = Chosen{ChosenKind::Line21, captions::Cc608{*package.line21}};
}

/// Whether the packages after the probe's may still bring the wanted
/// captions: a programme that opens with bars, slate and black has ANC
/// elements (AFD, timecode or none at all), D-10 pictures or VC-3 frames
/// long before its first caption.
bool may_carry_later(const Probe& probe, Carriage wanted)
{
    return (probe.anc_elements && wants(wanted, Carriage::Anc)) ||
           (probe.d10 && wants(wanted, Carriage::Line21)) || (probe.vc3_frames && wants(wanted, Carriage::Vc3));
}

/// Whether a package read past the first `kProbePackages` holds anything a
/// caption source takes from it: a payload, OP-47 packets or an error to
/// report. The others are many in a long programme without captions and are
/// not kept; of a D-10 picture only its line 21 decode is counted.
bool worth_keeping(const ContentPackage& package)
{
    return !captions::is_absent(package.anc) || !captions::is_absent(package.vc3) || package.line21 ||
           !package.op47_packets.empty() || package.error || package.line21_error;
}

/// Reads `kProbePackages` packages, fewer once a payload and an ST 12-2
/// timecode are known. When they hold no captions but the essence may carry
/// them, reads on to the first package with captions or OP-47 subtitles, or
/// to the end of the essence. An error of the walk ends the probe without
/// failing it: the packages before it still hold captions.
Probe run_probe(captions::PackageReader& reader, Carriage wanted)
{
    Probe probe;
    bool past_probe = false;
    while (true) {
        // Tested before each read and only until past_probe is set, so the decision to read on is
        // made once. A file without any essence that could carry the wanted captions stops here
        // instead of being read to its end.
        if (!past_probe && probe.looked_at >= kProbePackages) {
            if (probe.chosen || probe.op47 || !may_carry_later(probe, wanted))
                break;
            past_probe = true;
        }
        auto package = reader.next();
        if (!package) {
            // The error is stored, not returned, and extract_mxf decides whether it is fatal or
            // goes back to the reader.
            probe.walk_error = std::move(package.error());
            break;
        }
        // An empty result without an error is the end of the essence.
        if (!*package)
            break;
        // Must come before the package is moved into the queue, as fold reads its fields.
        fold(probe, **package, wanted);
        // Past the first kProbePackages the queue can have gaps, so a position in it is not a
        // package number.
        if (!past_probe || worth_keeping(**package))
            probe.queue.push_back(std::move(**package));
        else if ((*package)->line21_result)
            probe.unkept_line21.add(**package);
        // With both known, nothing more is needed, and the probe may end well below
        // kProbePackages. Captions without a timecode let it run to the limit.
        if (probe.chosen && probe.st12)
            break;
        // Beyond the limit a timecode is no longer waited for: the first captions or OP-47 packets
        // end the reading.
        if (past_probe && (probe.chosen || probe.op47))
            break;
    }
    return probe;
}

// Judges by the queued packages and not by the wanted carriage, so it also lists carriages the
// user did not ask for. This works past the probe limit because worth_keeping retains packages
// with any of these payloads. OP-47 packets alone count as ANC.
std::vector<CarriageKind> found_carriages(const Probe& probe)
{
    std::vector<CarriageKind> found;
    const auto& q = probe.queue;
    if (std::any_of(q.begin(), q.end(), [](const ContentPackage& p) {
            return !captions::is_absent(p.anc) || !p.op47_packets.empty();
        }))
        found.push_back(CarriageKind::Mxf436mAnc);
    if (std::any_of(q.begin(), q.end(), [](const ContentPackage& p) { return !captions::is_absent(p.vc3); }))
        found.push_back(CarriageKind::Vc3HeaderAnc);
    if (std::any_of(q.begin(), q.end(), [](const ContentPackage& p) { return p.line21.has_value(); }))
        found.push_back(CarriageKind::Line21Vbi);
    return found;
}

std::string joined_names(const std::vector<CarriageKind>& kinds)
{
    if (kinds.empty())
        return "none";
    return fmt::format("{}", fmt::join(extract::carriage_names(kinds), ", "));
}

// Lists each thing that was seen but yielded nothing, so several reasons can appear in one
// message, joined by semicolons.
ContainerError no_captions_auto(const Probe& probe)
{
    std::vector<std::string> parts;
    parts.push_back(
        fmt::format("no CEA-608/708 captions or OP-47 subtitles found in the first {} content packages",
                    probe.looked_at));
    if (probe.vbi)
        parts.push_back("ST 436 VBI elements are present (VBI decoding is not supported yet)");
    if (probe.ten_bit)
        parts.push_back("10-bit ST 436 ANC packets are present (not decoded yet)");
    if (probe.op47_in_header)
        parts.push_back("OP-47 packets in the VC-3 frame header are not supported yet");
    if (probe.d10) {
        if (probe.line21_failure)
            parts.push_back(fmt::format("the D-10 (IMX) pictures' line 21 rows could not be decoded ({})",
                                        *probe.line21_failure));
        else
            parts.push_back("the D-10 (IMX) pictures carry no line 21 waveform");
    }
    return ContainerError::no_captions(fmt::format("{}", fmt::join(parts, "; ")));
}

// ---- Frame rate and start timecode ------------------------------------------

struct Timing {
    FrameRate rate = FrameRate::Fps29_97;
    Timecode start;
    std::string timecode_source;
};

// Settles the frame rate first, since both timecode candidates are computed for that rate, and
// then the start label. Differences between the candidates only add a note.
ContainerResult<Timing> choose_timing(const PictureTiming& picture, const Probe& probe,
                                      const extract::ExtractOptions& options, std::vector<std::string>& notes)
{
    std::optional<FrameRate> cdp_rate;
    // Only a CDP payload states a frame rate. With byte pairs, or a CDP that does not parse,
    // cdp_rate stays empty.
    if (probe.chosen)
        if (const auto* cdp = std::get_if<captions::CdpBytes>(&probe.chosen->payload))
            if (const auto parsed = cdp::parse_cdp(cdp->cdp))
                cdp_rate = parsed->frame_rate;
    std::optional<FrameRate> edit_rate;
    if (picture.edit_rate)
        edit_rate = FrameRate::from_ratio(picture.edit_rate->num, picture.edit_rate->den);
    const auto rate = captions::no_edit_rate_note(edit_rate, notes, cdp_rate);
    // Without a rate from the picture or the CDP no label can be computed, so the extraction fails
    // here.
    if (!rate)
        return fail(extract::unknown_frame_rate());

    std::optional<Timecode> component;
    if (const auto& tc = picture.timecode)
        component = extract::match_timecode_rate(*rate, notes,
                                                 {tc->start_timecode, tc->rounded_base, tc->drop_frame});
    std::optional<Timecode> st12;
    // The timecode belongs to the package it was found in, perhaps well into the file, so it is
    // rewound by that package's index to get the start label.
    if (probe.st12)
        st12 = extract::rewind_timecode(*rate, probe.st12->index, probe.st12->timecode);
    if (component && st12) {
        if (*component == *st12)
            notes.push_back(fmt::format("ST 12-2 ancillary timecode agrees with the timecode component ({})",
                                        *component));
        else
            notes.push_back(fmt::format("ST 12-2 ancillary timecode implies a start of {}, but the timecode "
                                        "component says {}; labels follow the timecode component",
                                        *st12, *component));
    }
    Timing timing{*rate, {}, {}};
    // The start comes from the user's option, then the timecode component, then ST 12-2, then the
    // default. The source text must name the same choice, as the report shows both.
    if (options.start) {
        timing.start = *options.start;
        timing.timecode_source = "user option";
    } else if (component) {
        timing.start = *component;
        timing.timecode_source = fmt::format("MXF {} timecode component", picture.timecode_package);
    } else if (st12) {
        timing.start = *st12;
        timing.timecode_source = "ST 12-2 ancillary timecode";
    } else {
        notes.push_back("no timecode component; starting at 00:00:00:00");
        timing.start = extract::default_start(*rate);
        timing.timecode_source = "default";
    }
    return timing;
}

std::string element_label(const captions::ElementKey& key)
{
    const uint8_t number[4] = {key[0], key[1], key[2], key[3]};
    return extract::element_label(number);
}

// Gives the --carriage value that selects a kind, for use in hints. The default branch serves ANC,
// the one other kind that found_carriages returns.
std::string carriage_option(CarriageKind kind)
{
    switch (kind) {
    case CarriageKind::Vc3HeaderAnc: return "vc3";
    case CarriageKind::Line21Vbi: return "line21";
    default: return "anc";
    }
}

} // namespace

} // namespace lum::mxf

namespace lum::mxf::captions {

// Returns the edit rate unchanged when there is one and adds no note. The CDP rate handed back
// otherwise may be empty too, so callers must test the result.
std::optional<FrameRate> no_edit_rate_note(std::optional<FrameRate> edit_rate,
                                           std::vector<std::string>& notes, std::optional<FrameRate> cdp_rate)
{
    if (edit_rate)
        return edit_rate;
    notes.push_back("no picture edit rate in the header metadata; using the CDP rate");
    return cdp_rate;
}

} // namespace lum::mxf::captions

namespace lum::mxf {

ContainerResult<extract::CaptionExtraction> extract_mxf(std::shared_ptr<io::Reader> input, uint64_t input_len,
                                                        const extract::ExtractOptions& options,
                                                        io::ByteCounter progress,
                                                        captions::PictureRowDecoder row_decoder)
{
    // The header partition is looked for at byte 0 only, so a file with bytes in front of it is
    // rejected.
    const Partition header = TRY(read_partition_at(*input, 0, input_len));
    if (header.pack.kind != PartitionKind::Header)
        return fail(ContainerError::invalid(
            "mxf", "file does not start with a header partition pack (run-in is not supported)"));
    if (clip_wrapped_vc3(header.pack))
        return fail(ContainerError::unsupported("clip-wrapped VC-3 essence is not supported yet"));

    std::vector<std::string> notes;
    const metadata::HeaderMetadata metadata = TRY(choose_metadata(*input, header, input_len, notes));
    PictureTiming picture = picture_timecode_origin(metadata);
    notes.insert(notes.end(), picture.notes.begin(), picture.notes.end());

    // fold matches neither of these two carriages, so without this check the essence would be
    // probed for nothing and the message would blame missing captions.
    if (options.carriage == Carriage::Track || options.carriage == Carriage::Sei)
        return fail(ContainerError::unsupported(fmt::format(
            "MXF carries captions in ST 436 ANC, VC-3 header ANC or line 21, not {}", options.carriage)));

    // Reading starts right after the header partition pack. ReadMode::All lets the probe see every
    // carriage, even with one requested, so that the notes and errors can name the others;
    // set_mode narrows it later.
    captions::PackageReader reader(input, header.klv.end(), input_len, header.pack.footer_partition,
                                   captions::ReadMode::All, std::move(row_decoder));
    Probe probe = run_probe(reader, options.carriage);

    const bool op47_found = std::any_of(probe.queue.begin(), probe.queue.end(),
                                        [](const ContentPackage& p) { return !p.op47_packets.empty(); });
    // Captions take priority over teletext unless a page is requested. A file with both yields its
    // captions and a note about OP-47; with teletext_page set it yields the teletext.
    const bool op47 = op47_found && wants(options.carriage, Carriage::Anc) &&
                      (!probe.chosen || options.teletext_page.has_value());
    const std::vector<CarriageKind> found = found_carriages(probe);
    // A walk that failed before anything usable was seen explains itself
    // better than "no captions"; otherwise the source meets the error again
    // after the probed packages, as it would after any others.
    if (probe.walk_error && !op47 && !probe.chosen)
        return fail(std::move(*probe.walk_error));
    if (probe.walk_error)
        reader.hold_error(std::move(*probe.walk_error));

    extract::ExtractionReport report;
    // The order matters. The two branches for an empty choice return before the teletext one, so
    // that one is reached only when captions exist but the requested teletext does not, and the
    // last branch can rely on probe.chosen.
    if (op47) {
        report.carriage = CarriageKind::Mxf436mAnc;
        report.payload = extract::PayloadForm::Op47Sdp;
    } else if (!probe.chosen && options.carriage != Carriage::Auto) {
        return fail(ContainerError::no_captions(
            fmt::format("--carriage {}: no captions there in the first {} content packages (found: {})",
                        options.carriage, probe.looked_at, joined_names(found))));
    } else if (!probe.chosen) {
        return fail(no_captions_auto(probe));
    } else if (options.teletext_page) {
        return fail(ContainerError::no_captions(fmt::format(
            "a teletext page was requested, but no OP-47 packets were found in the first {} content "
            "packages",
            probe.looked_at)));
    } else {
        static constexpr CarriageKind kKinds[] = {CarriageKind::Mxf436mAnc, CarriageKind::Vc3HeaderAnc,
                                                  CarriageKind::Line21Vbi};
        report.carriage = kKinds[size_t(probe.chosen->kind)];
        // The form of the first payload stands for the whole report: a CDP gives Cdp, anything
        // else byte pairs.
        report.payload = std::holds_alternative<captions::CdpBytes>(probe.chosen->payload)
                             ? extract::PayloadForm::Cdp
                             : extract::PayloadForm::Cea608BytePairs;
    }

    for (const CarriageKind kind : found) {
        if (kind == report.carriage)
            continue;
        // ANC is listed in found for OP-47 packets alone as well. When all_packages_empty holds,
        // the hint to use --carriage anc is left out, and the OP-47 note after the loop is given
        // instead.
        if (kind == CarriageKind::Mxf436mAnc && op47_found && captions::all_packages_empty(probe.queue))
            continue;
        notes.push_back(fmt::format("captions are also present in {}; extract them with --carriage {}", kind,
                                    carriage_option(kind)));
    }
    if (op47_found && !op47)
        notes.push_back("OP-47 teletext is also present; extract it with --teletext-page (STL output)");
    if (probe.vc3_fallback)
        notes.push_back("a VC-3 user data area did not match the known layout; it was scanned instead");

    // Needs the probe's payload and timecode, and may add notes, so it runs after the probe and
    // before the notes move into the report.
    const Timing timing = TRY(choose_timing(picture, probe, options, notes));

    const bool picture_carriage =
        report.carriage == CarriageKind::Vc3HeaderAnc || report.carriage == CarriageKind::Line21Vbi;
    // The source names the element of the first queued package in which the chosen carriage was
    // examined, which need not be one with captions. Teletext takes the ANC element.
    for (const ContentPackage& package : probe.queue) {
        if (picture_carriage ? package.picture_examined : package.anc_read) {
            report.source = element_label(picture_carriage ? package.picture_key : package.anc_key);
            break;
        }
    }
    report.timecode_source = timing.timecode_source;
    report.start = timing.start;
    report.drop_frame = timing.start.drop_frame;
    report.carriages = found;
    report.notes = std::move(notes);
    report.kind = ContainerKind::Mxf{};
    // An unknown duration is reported as 0 frames.
    report.frames = picture.duration.value_or(0);
    report.rate = timing.rate;

    const extract::ExtractionProgress progress_value{extract::ExtractionProgress::Bytes{progress, input_len}};
    if (op47) {
        // The mode has to be set before the reader moves into the pages object below.
        reader.set_mode(captions::ReadMode::Anc);
        std::optional<teletext::decoder::TeletextPageNumber> requested;
        if (options.teletext_page)
            requested = teletext::decoder::TeletextPageNumber{options.teletext_page->first,
                                                              options.teletext_page->second};
        // Built with a null source first, because the pages object takes the extraction's own
        // notes and pages, which exist only once the report has moved in.
        auto extraction = extract::CaptionExtraction::with_teletext(std::move(report), nullptr);
        extraction.teletext = std::make_shared<captions::SubtitlePages>(
            std::move(reader), std::move(probe.queue), requested, extraction.notes, extraction.pages,
            timing.rate, timing.start);
        extraction.progress = progress_value;
        return extraction;
    }
    static constexpr captions::ReadMode kModes[] = {captions::ReadMode::Anc, captions::ReadMode::Vc3,
                                                    captions::ReadMode::Line21};
    static constexpr captions::CaptionCarriage kCarriages[] = {
        captions::CaptionCarriage::Anc, captions::CaptionCarriage::Vc3, captions::CaptionCarriage::Line21};
    // probe.chosen is set here: without it, either op47 was true and returned above, or one of the
    // error branches did.
    const size_t chosen = size_t(probe.chosen->kind);
    reader.set_mode(kModes[chosen]);
    auto extraction = extract::CaptionExtraction::with_source(std::move(report), nullptr);
    extraction.source = std::make_unique<captions::ContentPackageCaptions>(
        std::move(reader), std::move(probe.queue), extraction.notes, timing.rate, timing.start,
        kCarriages[chosen], std::move(probe.unkept_line21));
    extraction.progress = progress_value;
    return extraction;
}

} // namespace lum::mxf
