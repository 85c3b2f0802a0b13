#include "probe/caption_file.h"

#include "lum-base/text.h"
#include "lum-core/caption_frame.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/scc.h"
#include "orv-captions/track_loader.h"

namespace orv::probe {

namespace {

// SMPTE 334-1: the ANC packet of a CDP.
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;

lum::Result<CaptionFile> read_scc(const std::filesystem::path& path)
{
    auto text = lum::platform::read_text_file(path);
    if (!text)
        return lum::fail(lum::Error(text.error().text));
    auto scc = TRY(captions::sidecar::read_scc(*text));
    return CaptionFile{std::move(scc.track), captions::sidecar::kSccFrameRate};
}

lum::Result<CaptionFile> read_mcc(const std::filesystem::path& path)
{
    auto bytes = lum::platform::read_file(path);
    if (!bytes)
        return lum::fail(lum::Error(bytes.error().text));
    auto file = lum::mcc::read_mcc(lum::ByteView(*bytes));
    if (!file)
        return lum::fail(lum::Error(to_string(file.error())));
    const std::optional<lum::FrameRate> rate = file->header.frame_rate();
    if (!rate)
        return lum::fail(lum::Error("MCC header has no Time Code Rate"));

    captions::timeline::SharedTrack shared;
    captions::timeline::BatchWriter batch(shared);
    for (lum::mcc::MccLine& line : file->lines) {
        if (line.did != kCdpDid || line.sdid != kCdpSdid)
            continue;
        batch.add(
            lum::CaptionFrame{std::move(line.data), mcc_frame_index(line.timecode, *rate), line.timecode});
    }
    batch.flush();
    return CaptionFile{std::move(*shared.write()), *rate};
}

} // namespace

uint64_t mcc_frame_index(const lum::Timecode& tc, lum::FrameRate rate)
{
    const uint64_t minutes = 60 * uint64_t(tc.hours) + tc.minutes;
    const uint64_t seconds = 60 * minutes + tc.seconds;
    uint64_t frame = seconds * rate.nominal_fps() + tc.frames;
    if (tc.drop_frame)
        frame -= rate.drop_frame_labels() * (minutes - minutes / 10);
    return frame;
}

lum::Result<CaptionFile> read_caption_file(const std::filesystem::path& path)
{
    const std::string extension = lum::to_lower_ascii(path.extension().string());
    if (extension == ".scc")
        return read_scc(path);
    if (extension == ".mcc")
        return read_mcc(path);
    return lum::fail(lum::Error::format(
        "{}: not an SCC or MCC caption file (captions of media files are not read by this build yet)",
        path.string()));
}

} // namespace orv::probe
