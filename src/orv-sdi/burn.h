#pragma once
/// Burn-in of captions and safe-area guides into the SDI picture.
///
/// For each output frame the captions of the chosen channel are decoded up
/// to the frame's source picture and laid out, together with the guides, as
/// an overlay display list (orv-overlay). The list is rasterised to RGBA
/// (premultiplied), reduced to the v210 groups it touches (`BurnSpans`,
/// 10-bit video-range Y′CbCr with BT.601 weights in SD and BT.709 in HD) and
/// blended into a copy of the picture, or into the picture itself when the
/// playout thread has just packed it (`draw_in_place`). Results are clamped
/// to 4 … 1019 so that no reserved SDI code (0–3, 1020–1023) is ever
/// produced.
///
/// Work shared with the previous frame is cached: an unchanged overlay
/// reuses its spans (no layout, no rasterisation), and the same picture
/// with the same spans returns the very same output picture.
///
/// Threads: a `BurnState` belongs to the playout thread. The caption track
/// is shared with the caption loader and read under its read lock only
/// while the decoder is brought forward and the screen copied out.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orv-captions/decoder_state.h"
#include "orv-captions/track_loader.h"
#include "orv-media/v210.h"
#include "orv-overlay/burn_in.h"
#include "orv-overlay/display_list.h"

namespace orv::sdi {

/// A packed picture shared read-only by every frame that shows it.
using Picture = std::shared_ptr<const media::v210::V210Frame>;

/// Which captions burn-in draws.
struct CaptionPick {
    enum Kind : uint8_t { Cea608 = 0, Cea708 = 1, None = 2 };
    uint8_t kind = None;
    /// Lay 708 windows out on the 42-column 16:9 grid.
    bool wide = false;
    /// 608: channel 0–3 for CC1–CC4 (above 3 counts as 3); 708: service
    /// 1–6 (0 counts as 1, above 6 as 6).
    uint8_t number = 0;
};

/// One touched v210 group (six pixels, 16 bytes) of the overlay:
/// premultiplied 10-bit values and their alphas, per pixel for luma and per
/// pixel pair for chroma.
struct BurnSpan {
    uint64_t row = 0;   ///< Picture line.
    uint64_t group = 0; ///< Group index within the line.
    float alpha_y[6]{};
    float value_y[6]{};
    float alpha_c[3]{};
    float value_cb[3]{};
    float value_cr[3]{};
    /// Every alpha is 1, so the group becomes these four words whatever it
    /// held: the blend of the values, worked out once (by `make_spans`).
    bool opaque = false;
    uint32_t opaque_words[4]{};
};
using BurnSpans = std::vector<BurnSpan>;

/// Spans of one row for groups side by side, in span order: when all are
/// opaque with the same words (a caption background), the run is blended
/// without reading its spans again.
struct BlendRun {
    uint64_t row = 0;
    uint64_t group = 0; ///< The first group.
    uint32_t count = 0; ///< Groups, and spans.
    size_t first_span = 0;
    bool opaque = false; ///< Every span opaque with the first one's words.
};
using BlendPlan = std::vector<BlendRun>;

/// A picture that burn-in drew into itself: one that the playout thread
/// had just packed, before anything else held it, so that the card gets the
/// burnt picture without a copy of the whole frame. The bytes of the groups
/// under the overlay are kept, so that a clean picture can be made again
/// when the overlay changes or burn-in is turned off while the picture is
/// still on air; the drawn picture itself is never written again.
struct DrawnPicture {
    std::shared_ptr<media::v210::V210Frame> picture;
    /// The spans drawn; null when nothing is recorded.
    std::shared_ptr<const BurnSpans> spans;
    /// 16 bytes for each span, in span order: its group before the blend.
    std::vector<uint8_t> clean;
};

/// What burn-in draws and the caches it keeps between frames.
struct BurnState {
    /// The captions' own decoder, blank at creation; it stays where it is
    /// between frames so that consecutive frames decode incrementally.
    captions::DecoderState decoder;
    /// The opened file's caption track, when it has one.
    std::shared_ptr<const captions::timeline::SharedTrack> track;
    CaptionPick pick;
    bool burn_captions = false;
    /// `overlay::raster::push_guides` arguments: 0 none, 1 SMPTE ST 2046-1,
    /// other values the legacy pair; the 4:3 centre-cut lines.
    uint8_t safe_area = 0;
    bool centre_cut = false;
    /// The picture's place in the output raster; the overlay canvas.
    media::v210::Placement rect;
    /// The output raster is below 720 lines: BT.601 weights, else BT.709.
    bool sd = false;

    // Caches: the last overlay and its spans, and the last blended picture.
    std::optional<overlay::raster::ShapeList> cached_shapes;
    /// Made as a writable list and only handed out read-only, so that its
    /// storage can serve the next overlay's spans once nothing else holds it.
    std::shared_ptr<const BurnSpans> cached_spans;
    Picture cached_input;
    std::shared_ptr<const BurnSpans> cached_input_spans;
    /// The blend plan of `cached_plan_spans`.
    BlendPlan cached_plan;
    std::shared_ptr<const BurnSpans> cached_plan_spans;
    Picture cached_output;
    /// Storage for the burned pictures.
    media::v210::PicturePool pictures;
    /// Copy and blend the rows of large pictures in parallel when no
    /// other crew is lent (a still on air); started on first use.
    media::v210::RowWorkers rows;
};

namespace burn {

/// Where the source picture sits in the output raster: the v210 fitting
/// rule with the output pixel aspect 12/11 for 720 × 576, 10/11 for
/// 720 × 486, else 1/1, and the source sample aspect (when unknown, 10/11
/// for 720 × 480 and 720 × 486 sources, 12/11 for 720 × 576, else 1/1); the
/// whole raster when the sizes are equal.
media::v210::Placement picture_rect(uint32_t source_width, uint32_t source_height, int32_t sar_num,
                                    int32_t sar_den, uint32_t output_width, uint32_t output_height);

/// The overlay of source frame `source_frame`: guides, then the chosen
/// captions brought to that frame.
overlay::raster::ShapeList build_shapes(BurnState& state, uint64_t source_frame);

/// Reduces a premultiplied RGBA raster of rect.width × rect.height to the
/// v210 groups that hold a visible pixel.
BurnSpans make_spans(const std::vector<uint8_t>& rgba, const media::v210::Placement& rect, bool sd);
/// The same, its rows shared out on `workers`; the very same spans.
BurnSpans make_spans(const std::vector<uint8_t>& rgba, const media::v210::Placement& rect, bool sd,
                     media::v210::RowWorkers& workers);

/// Rasterises `shapes` at rect.width × rect.height and reduces the picture
/// to its spans, in bands of rows on `workers`, each band drawn and reduced
/// by one thread: the spans `make_spans` gives for `rasterize`'s picture.
/// The calling thread's rasteriser keeps the picture for the next overlay.
BurnSpans draw_spans(const overlay::raster::ShapeList& shapes, const media::v210::Placement& rect, bool sd,
                     media::v210::RowWorkers& workers);
/// The same into `spans`, whose storage is reused.
void draw_spans(const overlay::raster::ShapeList& shapes, const media::v210::Placement& rect, bool sd,
                media::v210::RowWorkers& workers, BurnSpans& spans);

/// The spans of the overlay of source frame `source_frame`: the cached ones
/// while its display list is unchanged, else rasterised and reduced anew
/// (on `workers`); null when there is nothing to draw.
std::shared_ptr<const BurnSpans> overlay_spans(BurnState& state, uint64_t source_frame,
                                               media::v210::RowWorkers& workers);

/// Blends `spans` into `picture` itself, which nobody else may hold yet,
/// and records in `drawn` what undoes it. The picture's bytes end up those
/// that `blend` gives.
void draw_in_place(std::shared_ptr<media::v210::V210Frame> picture, std::shared_ptr<const BurnSpans> spans,
                   DrawnPicture& drawn, media::v210::RowWorkers& workers);
/// The same with the spans' plan (`plan_blend`), made once for many pictures.
void draw_in_place(std::shared_ptr<media::v210::V210Frame> picture, std::shared_ptr<const BurnSpans> spans,
                   const BlendPlan& plan, DrawnPicture& drawn, media::v210::RowWorkers& workers);

/// The runs of `spans`, in their order.
BlendPlan plan_blend(const BurnSpans& spans);
/// The plan of `spans`, kept in `state` while the spans stay the same.
const BlendPlan& blend_plan(BurnState& state, const std::shared_ptr<const BurnSpans>& spans);

/// A new picture holding what `drawn.picture` held before it was drawn into.
std::shared_ptr<media::v210::V210Frame> clean_copy(const DrawnPicture& drawn);

/// Blends spans into a copy of `picture`; records outside it are skipped.
media::v210::V210Frame blend(const media::v210::V210Frame& picture, const BurnSpans& spans);
/// The same into `out`, whose storage is reused.
void blend_into(const media::v210::V210Frame& picture, const BurnSpans& spans, media::v210::V210Frame& out);
/// The same in bands of rows on `workers` (spans in row order, as
/// `make_spans` gives them; others are blended on the calling thread).
void blend_into(const media::v210::V210Frame& picture, const BurnSpans& spans, media::v210::V210Frame& out,
                media::v210::RowWorkers& workers);

/// The burned picture: the input itself when nothing is drawn, the cached
/// output when neither picture nor overlay changed, else a new picture.
/// The input is never modified.
Picture burn_frame(BurnState& state, const Picture& picture, uint64_t source_frame);
/// The same with the rows shared out on `workers` instead of the state's
/// own: a playing segment lends its converter's, so that one crew of
/// threads serves the packing and the burn-in that follow each other on
/// the playout thread.
Picture burn_frame(BurnState& state, const Picture& picture, uint64_t source_frame,
                   media::v210::RowWorkers& workers);
/// The second half of `burn_frame`, for spans that `overlay_spans` gave
/// (not null): the cached output when neither picture nor spans changed,
/// else a new blended copy.
Picture blend_copy(BurnState& state, const Picture& picture, const std::shared_ptr<const BurnSpans>& spans,
                   media::v210::RowWorkers& workers);

} // namespace burn
} // namespace orv::sdi
