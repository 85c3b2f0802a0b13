#pragma once
/// Owners of the FFmpeg objects that the video side of the media layer
/// keeps: each frees its object with FFmpeg's own free function when it goes
/// out of scope. Plain `std::unique_ptr`s, so they move and compare to null.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orv::media::av {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FilterGraphFree {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

/// A new, empty frame; null only when memory is exhausted.
inline Frame make_frame()
{
    return Frame(av_frame_alloc());
}

/// A new, empty packet; null only when memory is exhausted.
inline Packet make_packet()
{
    return Packet(av_packet_alloc());
}

} // namespace orv::media::av
