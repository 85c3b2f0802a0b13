#include "orv-media/video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "lum-base/checked.h"
#include "lum-containers/mxf/anc.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace orv::media {
namespace {

using lum::int128;

/// The codec id that FFmpeg releases which decode SMPTE ST 436 data give
/// the MXF ANC stream. The value is unused by releases without it, which
/// mark the stream by its "data_type" metadata instead.
constexpr int kCodecIdSmpte436mAnc = 0x1800D;
constexpr std::string_view kAncDataType = "vbi_vanc_smpte_436M";

/// Back-offs of the seek, in microseconds before the wanted time: demuxers
/// that land on the first keyframe after a time need a point before it.
constexpr int64_t kSeekBackoffs[] = {0, 500'000, 1'000'000, 2'000'000, 4'000'000, 8'000'000, 16'000'000};

/// Reads in a row that fail with invalid data without moving the input
/// before the input is taken to have ended: damaged packets are skipped,
/// but a demuxer stuck on one place must not hold the decoder forever.
constexpr int kMaxStalledReads = 64;

/// How far before the stream's start the last seek attempt asks for, in
/// microseconds: more than any decoding delay.
constexpr int64_t kBeforeStart = 1'000'000;

/// The HLS start scan covers about this many seconds of packets.
constexpr double kHlsScanSeconds = 2.0;

/// SMPTE ST 2016-3 AFD and bar data: DID, SDID, and the 8 user data words.
constexpr uint8_t kDidAfd = 0x41;
constexpr uint8_t kSdidAfd = 0x05;
constexpr size_t kAfdWords = 8;
/// A display aspect ratio above this counts as a 16:9 coded picture.
constexpr double kWideAspect = 1.55;

std::optional<int64_t> positive(int64_t value)
{
    return value > 0 ? std::optional(value) : std::nullopt;
}

Rational rational(AVRational r)
{
    return {r.num, r.den};
}

/// The stream's sample aspect ratio: the container's (a MOV or MP4 pixel
/// aspect box, an MXF picture descriptor) when it states a valid one, else
/// the bitstream's as the opened decoder has it. ProRes carries its shape
/// only in the container, and a file re-tagged without re-encoding keeps
/// the old ratio in its bitstream; this is the order in which FFmpeg's own
/// tools (av_guess_sample_aspect_ratio) and MediaInfo read it.
Rational stream_sample_aspect(const AVStream& stream, const AVCodecContext& decoder)
{
    const AVRational container = stream.sample_aspect_ratio;
    return rational(container.num > 0 && container.den > 0 ? container : decoder.sample_aspect_ratio);
}

std::string pixel_format_name(int format)
{
    switch (format) {
    case AV_PIX_FMT_NONE: return "None";
    case AV_PIX_FMT_MONOWHITE: return "MonoWhite";
    case AV_PIX_FMT_MONOBLACK: return "MonoBlack";
    case AV_PIX_FMT_GRAY8: return "GRAY8"; // FFmpeg names it "gray"
    default: break;
    }
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    std::string text = name ? name : "None";
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string field_order_name(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT:
    case AV_FIELD_TB: return "top field first";
    case AV_FIELD_BB:
    case AV_FIELD_BT: return "bottom field first";
    default: return "unknown";
    }
}

std::optional<std::string> tag(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? std::optional<std::string>(entry->value) : std::nullopt;
}

bool is_anc_stream(const AVStream& stream)
{
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_DATA)
        return false;
    if (static_cast<int>(stream.codecpar->codec_id) == kCodecIdSmpte436mAnc)
        return true;
    return tag(stream.metadata, "data_type") == kAncDataType;
}

bool is_hls(const AVFormatContext& context)
{
    std::string_view names = context.iformat->name;
    while (!names.empty()) {
        const size_t comma = names.find(',');
        if (names.substr(0, comma) == "hls")
            return true;
        if (comma == std::string_view::npos)
            break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

int64_t io_position(AVFormatContext& context)
{
    return context.pb ? avio_tell(context.pb) : 0;
}

/// `av_read_frame`, skipping packets the demuxer reports as invalid data
/// for as long as it keeps moving through the input.
int read_packet(AVFormatContext& context, AVPacket& packet)
{
    int stalled = 0;
    int64_t position = io_position(context);
    for (;;) {
        const int code = av_read_frame(&context, &packet);
        if (code != AVERROR_INVALIDDATA)
            return code;
        const int64_t now = io_position(context);
        stalled = now == position ? stalled + 1 : 0;
        position = now;
        if (stalled >= kMaxStalledReads)
            return code;
    }
}

lum::Result<av::CodecContext, MediaError> open_decoder(const AVStream& stream)
{
    av::CodecContext decoder(avcodec_alloc_context3(nullptr));
    if (!decoder)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    if (int code = avcodec_parameters_to_context(decoder.get(), stream.codecpar); code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec)
        return lum::fail(MediaError::ffmpeg(AVERROR_DECODER_NOT_FOUND));
    decoder->pkt_timebase = stream.time_base;
    // Frame threading keeps presentation order; slices help intra codecs.
    decoder->thread_count = 0;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    if (decoder->codec_type != AVMEDIA_TYPE_VIDEO)
        return lum::fail(MediaError::ffmpeg(AVERROR_INVALIDDATA));
    return decoder;
}

VideoInfo describe(const AVFormatContext& context, const AVStream& stream, const AVCodecContext& decoder)
{
    VideoInfo info;
    info.frame_count = positive(stream.nb_frames);
    if (context.duration > 0)
        info.duration = static_cast<double>(context.duration) / AV_TIME_BASE;
    info.codec = decoder.codec ? decoder.codec->name : "";
    info.pixel_format = pixel_format_name(decoder.pix_fmt);
    info.timecode = tag(stream.metadata, "timecode");
    if (!info.timecode)
        info.timecode = tag(context.metadata, "timecode");
    info.field_order = field_order_name(stream.codecpar->field_order);
    info.stream_index = static_cast<uint32_t>(stream.index);
    info.sample_aspect = stream_sample_aspect(stream, decoder);
    info.frame_rate = rational(stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate);
    info.time_base = rational(stream.time_base);
    info.start_pts = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    info.width = decoder.width;
    info.height = decoder.height;
    info.rate_code = frame_rate_code(info.frame_rate.num, info.frame_rate.den);
    return info;
}

bool indexable(const VideoInfo& info)
{
    return info.frame_rate.num > 0 && info.frame_rate.den > 0 && info.time_base.num > 0 &&
           info.time_base.den > 0;
}

/// HLS demuxers may report a start before the first video packet: the
/// smallest pts among about two seconds of video packets is the start.
std::optional<int64_t> scan_hls_start(AVFormatContext& context, const VideoInfo& info, AVPacket& packet)
{
    const double fps = static_cast<double>(info.frame_rate.num) / std::max(info.frame_rate.den, 1);
    const int wanted = static_cast<int>(std::ceil(kHlsScanSeconds * std::max(fps, 1.0)));
    std::optional<int64_t> smallest;
    for (int counted = 0; counted < wanted;) {
        if (read_packet(context, packet) < 0)
            break;
        if (packet.stream_index == static_cast<int>(info.stream_index)) {
            if (packet.pts != AV_NOPTS_VALUE)
                smallest = std::min(smallest.value_or(packet.pts), packet.pts);
            ++counted;
        }
        av_packet_unref(&packet);
    }
    return smallest;
}

int128 clamp_nonnegative(int128 value)
{
    return value < 0 ? 0 : value;
}

uint64_t saturate_u64(int128 value)
{
    if (value < 0)
        return 0;
    if (value > static_cast<int128>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

int64_t saturate_i64(int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

void collect_afd(VideoInput& input, const AVPacket& packet)
{
    const auto afd = afd_from_anc({packet.data, static_cast<size_t>(packet.size)});
    if (!afd)
        return;
    const Rational tb = input.info.time_base;
    const Rational anc = input.anc_stream->time_base;
    if (tb.num < 1 || anc.den < 1)
        return;
    const int128 p =
        static_cast<int128>(packet.pts) * anc.num * tb.den / (static_cast<int128>(anc.den) * tb.num);
    input.afd_map[frame_index(input.info, saturate_i64(p))] = *afd;
    while (input.afd_map.size() > kMaxAfdEntries)
        input.afd_map.erase(input.afd_map.begin());
}

/// Feeds the decoder one packet of the video stream, or the end-of-stream
/// marker once the input has ended.
lum::Result<void, MediaError> feed(VideoInput& input, AVPacket& packet)
{
    for (;;) {
        if (read_packet(*input.input, packet) < 0) {
            input.drained = true;
            if (int code = avcodec_send_packet(input.decoder.get(), nullptr); code < 0 && code != AVERROR_EOF)
                return lum::fail(MediaError::ffmpeg(code));
            return {};
        }
        const int stream = packet.stream_index;
        if (stream == static_cast<int>(input.info.stream_index)) {
            const int code = avcodec_send_packet(input.decoder.get(), &packet);
            av_packet_unref(&packet);
            if (code < 0)
                return lum::fail(MediaError::ffmpeg(code));
            return {};
        }
        if (input.anc_stream && stream == input.anc_stream->index && packet.data && packet.size > 0 &&
            packet.pts != AV_NOPTS_VALUE)
            collect_afd(input, packet);
        av_packet_unref(&packet);
    }
}

int64_t picture_timestamp(const VideoInfo& info, const AVFrame& picture)
{
    if (picture.best_effort_timestamp != AV_NOPTS_VALUE)
        return picture.best_effort_timestamp;
    if (picture.pts != AV_NOPTS_VALUE)
        return picture.pts;
    return info.start_pts;
}

std::optional<AfdPayload> side_data_afd(const AVFrame& picture)
{
    const AVFrameSideData* side = av_frame_get_side_data(&picture, AV_FRAME_DATA_AFD);
    if (!side || side->size < 1)
        return std::nullopt;
    const AVRational sar = picture.sample_aspect_ratio;
    const double pixel = sar.num > 0 && sar.den > 0 ? static_cast<double>(sar.num) / sar.den : 1.0;
    const double aspect = pixel * picture.width / std::max(picture.height, 1);
    AfdPayload afd{};
    afd[0] = static_cast<uint8_t>(((side->data[0] & 0x0F) << 3) | (aspect > kWideAspect ? 0x04 : 0));
    return afd;
}

std::optional<AfdPayload> picture_afd(VideoInput& input, const AVFrame& picture, uint64_t index)
{
    if (input.anc_stream) {
        auto& map = input.afd_map;
        map.erase(map.begin(), map.lower_bound(index));
        if (auto it = map.find(index); it != map.end())
            return it->second;
    }
    return side_data_afd(picture);
}

/// Repositions the demuxer so that reading starts at or before `wanted`
/// microseconds; the FFmpeg code on failure.
int reposition(AVFormatContext& context, int64_t wanted)
{
    AVIOContext* io = context.pb;
    const bool exited = io && io->error == AVERROR_EXIT;
    const int saved_eof = exited ? io->eof_reached : 0;
    if (exited) {
        io->eof_reached = 0;
        io->error = 0;
    }
    const int code =
        avformat_seek_file(&context, -1, std::numeric_limits<int64_t>::min(), wanted, wanted + 1, 0);
    if (code < 0 && exited) {
        io->eof_reached = saved_eof;
        io->error = AVERROR_EXIT;
    }
    return code;
}

void restart_decoding(VideoInput& input)
{
    avcodec_flush_buffers(input.decoder.get());
    input.drained = false;
    input.afd_map.clear();
}

/// Decodes forward from a landing point to the first picture at or after
/// `target` (or the last one before the end) into `found`. False when the
/// landing was too late: the very first picture already lay past the
/// target, or no picture came at all.
lum::Result<bool, MediaError> decode_to(VideoInput& input, uint64_t target, std::optional<VideoFrame>& found)
{
    found.reset();
    for (;;) {
        auto next = decode_next_video(input);
        if (!next)
            return lum::fail(next.error());
        if (!*next)
            return found.has_value();
        const bool first = !found.has_value();
        found.swap(*next);
        if (found->index >= target)
            return !(first && found->index > target);
    }
}

/// The times, in microseconds, that a seek to `t` asks the demuxer for, in
/// order: `t` less each back-off while that stays after the stream's start,
/// then the start itself and a while before it. Demuxers that search by
/// decoding time stamps need the second, since the first keyframe is
/// decoded before the start, which counts presentation time; HLS refuses
/// any time before its start and needs the first.
std::vector<int64_t> seek_times(int64_t t, std::optional<int64_t> start)
{
    std::vector<int64_t> times;
    for (const int64_t backoff : kSeekBackoffs) {
        if (start && t - backoff <= *start)
            break;
        times.push_back(t - backoff);
    }
    if (start) {
        times.push_back(*start);
        times.push_back(*start - kBeforeStart);
    }
    return times;
}

} // namespace

lum::Result<VideoInput, MediaError> open_video(const std::filesystem::path& path)
{
    auto opened = open_input(path);
    if (!opened)
        return lum::fail(MediaError::ffmpeg(opened.error()));
    VideoInput video;
    video.input = std::move(*opened);
    video.packet = av::make_packet();
    if (!video.packet)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    AVFormatContext& context = *video.input;

    const int chosen = av_find_best_stream(&context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (chosen < 0)
        return lum::fail(MediaError::no_video_stream());
    const AVStream& stream = *context.streams[chosen];
    video.decoder = TRY(open_decoder(stream));
    video.info = describe(context, stream, *video.decoder);
    if (!indexable(video.info))
        return lum::fail(MediaError::ffmpeg(AVERROR_INVALIDDATA));

    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (is_anc_stream(*context.streams[i])) {
            video.anc_stream = AncStream{static_cast<int>(i), rational(context.streams[i]->time_base)};
            break;
        }
    }

    if (is_hls(context)) {
        if (auto first = scan_hls_start(context, video.info, *video.packet);
            first && *first > video.info.start_pts)
            video.info.start_pts = *first;
        auto reopened = open_input(path);
        if (!reopened)
            return lum::fail(MediaError::ffmpeg(reopened.error()));
        video.input = std::move(*reopened);
    }
    return video;
}

lum::Result<std::optional<VideoFrame>, MediaError> decode_next_video(VideoInput& input)
{
    av::Frame picture = av::make_frame();
    if (!picture)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    for (;;) {
        const int code = avcodec_receive_frame(input.decoder.get(), picture.get());
        if (code == AVERROR(EAGAIN)) {
            if (input.drained)
                return std::nullopt;
            TRY(feed(input, *input.packet));
            continue;
        }
        if (code == AVERROR_EOF)
            return std::nullopt;
        if (code < 0)
            return lum::fail(MediaError::ffmpeg(code));
        break;
    }
    VideoFrame frame;
    frame.pts = picture_timestamp(input.info, *picture);
    frame.index = frame_index(input.info, frame.pts);
    frame.afd = picture_afd(input, *picture, frame.index);
    frame.picture = std::move(picture);
    return frame;
}

lum::Result<std::optional<VideoFrame>, MediaError> seek_video(VideoInput& input, uint64_t target)
{
    const Rational tb = input.info.time_base;
    const int64_t pts = frame_to_pts(input.info, target);
    const int64_t t = saturate_i64(static_cast<int128>(tb.num) * pts * AV_TIME_BASE / std::max(tb.den, 1));
    const AVFormatContext& context = *input.input;
    const auto start =
        context.start_time == AV_NOPTS_VALUE ? std::nullopt : std::optional(context.start_time);

    int last_code = AVERROR_UNKNOWN;
    bool repositioned = false;
    std::optional<VideoFrame> found;
    std::optional<VideoFrame> late;
    for (const int64_t wanted : seek_times(t, start)) {
        if (int code = reposition(*input.input, wanted); code < 0) {
            last_code = code;
            continue;
        }
        repositioned = true;
        restart_decoding(input);
        if (TRY(decode_to(input, target, found)))
            return found;
        // Landed after the target's keyframe: back off further, but keep
        // this picture in case no earlier landing can be made.
        if (found)
            late.swap(found);
    }
    if (!repositioned)
        return lum::fail(MediaError::ffmpeg(last_code));
    return late;
}

uint64_t frame_index(const VideoInfo& info, int64_t ts)
{
    const Rational fr = info.frame_rate;
    const Rational tb = info.time_base;
    const int128 d = clamp_nonnegative(static_cast<int128>(ts) - info.start_pts);
    const int128 g = static_cast<int128>(tb.den) * fr.den;
    if (g <= 0)
        return 0;
    return saturate_u64((d * fr.num * tb.num + g / 2) / g);
}

int64_t frame_to_pts(const VideoInfo& info, uint64_t frame)
{
    const Rational fr = info.frame_rate;
    const Rational tb = info.time_base;
    const int128 divisor = static_cast<int128>(tb.num) * fr.num;
    if (divisor == 0)
        return info.start_pts;
    return saturate_i64(info.start_pts + static_cast<int128>(frame) * fr.den * tb.den / divisor);
}

double frame_to_seconds(const VideoInfo& info, uint64_t frame)
{
    const Rational tb = info.time_base;
    return static_cast<double>(tb.num) * static_cast<double>(frame_to_pts(info, frame)) / std::max(tb.den, 1);
}

double seconds_to_frame(const VideoInfo& info, double seconds)
{
    const Rational fr = info.frame_rate;
    const Rational tb = info.time_base;
    const double fps = static_cast<double>(fr.num) / std::max(fr.den, 1);
    const double start =
        static_cast<double>(tb.num) * static_cast<double>(info.start_pts) / std::max(tb.den, 1);
    const double position = fps * (seconds - start) + 0.000001;
    return position >= 0 ? position : 0.0; // NaN fails the comparison too
}

uint8_t frame_rate_code(int32_t num, int32_t den)
{
    // The caption frame-rate codes 0–7, in code order.
    constexpr double kNominal[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    constexpr double kTolerance = 0.05;
    if (num < 1 || den < 1)
        return 255;
    const double rate = static_cast<double>(num) / den;
    uint8_t best = 255;
    double best_distance = kTolerance;
    for (uint8_t code = 0; code < std::size(kNominal); ++code) {
        const double distance = std::abs(kNominal[code] - rate);
        if (distance < best_distance) {
            best = code;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<AfdPayload> afd_from_anc(std::span<const uint8_t> element)
{
    namespace mxfc = lum::mxf::captions;
    auto packets = mxfc::parse_anc_element(element);
    if (!packets)
        return std::nullopt;
    for (const mxfc::St436Packet& packet : *packets) {
        const auto words = mxfc::usable_words(packet);
        if (!words || words->did != kDidAfd || words->sdid != kSdidAfd)
            continue;
        if (words->user_data.size() < kAfdWords)
            return std::nullopt;
        AfdPayload afd;
        std::copy_n(words->user_data.begin(), kAfdWords, afd.begin());
        return afd;
    }
    return std::nullopt;
}

} // namespace orv::media
