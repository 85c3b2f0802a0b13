#include "orv-ui/text_shaping.h"

#include <hb.h>

#include <algorithm>

#include "orv-ui/font_faces.h"

namespace orv::ui::detail {

void Shaper::BufferDeleter::operator()(hb_buffer_t* buffer) const
{
    hb_buffer_destroy(buffer);
}

Shaper::Shaper() : buffer_(hb_buffer_create()) {}

Shaper::~Shaper() = default;

bool Shaper::shape(const FaceStore& store, std::span<const uint32_t> faces, bool italic,
                   std::string_view text, uint32_t begin, uint32_t end, std::vector<ShapedGlyph>& out)
{
    if (begin >= end || faces.empty())
        return false;
    // The direction of the whole piece comes from its script (Hebrew and
    // Arabic run right to left); the fallback runs inside it keep it, so
    // their glyphs land where the first font's missing glyphs were.
    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), begin, int(end - begin));
    hb_buffer_guess_segment_properties(buffer);
    const hb_direction_t direction = hb_buffer_get_direction(buffer);
    shape_with(store, faces, 0, italic, text, begin, end, int(direction), out);
    return direction == HB_DIRECTION_RTL;
}

void Shaper::shape_with(const FaceStore& store, std::span<const uint32_t> faces, size_t index, bool italic,
                        std::string_view text, uint32_t begin, uint32_t end, int direction,
                        std::vector<ShapedGlyph>& out)
{
    const uint32_t regular = faces[index];
    const uint32_t face = italic ? store.italic_of(regular) : regular;
    const bool oblique = italic && !store.has_italic(regular);
    const float per_em = 1.0f / store.metrics(face).units_per_em;

    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), begin, int(end - begin));
    hb_buffer_set_direction(buffer, hb_direction_t(direction));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(store.hb_font(face), buffer, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // The buffer is reused by the fallback below: copy the result out first.
    std::vector<ShapedGlyph> shaped;
    shaped.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        shaped.push_back(ShapedGlyph{face, infos[i].codepoint, float(positions[i].x_advance) * per_em,
                                     float(positions[i].x_offset) * per_em,
                                     float(positions[i].y_offset) * per_em, infos[i].cluster, oblique});
    if (direction == HB_DIRECTION_RTL)
        std::reverse(shaped.begin(), shaped.end());

    const bool last = index + 1 == faces.size();
    size_t i = 0;
    while (i < shaped.size()) {
        // One cluster: the glyphs that share a cluster value.
        size_t j = i;
        bool missing = false;
        while (j < shaped.size() && shaped[j].cluster == shaped[i].cluster) {
            missing = missing || shaped[j].glyph == 0;
            ++j;
        }
        if (!missing) {
            out.insert(out.end(), shaped.begin() + ptrdiff_t(i), shaped.begin() + ptrdiff_t(j));
            i = j;
            continue;
        }
        if (last) {
            // No font of the family has it: the first font's missing-glyph box.
            const uint32_t first = italic ? store.italic_of(faces[0]) : faces[0];
            const float advance = store.advance(first, 0) / store.metrics(first).units_per_em;
            out.push_back(ShapedGlyph{first, 0, advance, 0, 0, shaped[i].cluster,
                                      italic && !store.has_italic(faces[0])});
            i = j;
            continue;
        }
        // A run of missing clusters goes to the next font as one piece, so
        // that it is shaped with its neighbours (joining, marks).
        size_t k = j;
        while (k < shaped.size()) {
            size_t m = k;
            bool next_missing = false;
            while (m < shaped.size() && shaped[m].cluster == shaped[k].cluster) {
                next_missing = next_missing || shaped[m].glyph == 0;
                ++m;
            }
            if (!next_missing)
                break;
            k = m;
        }
        const uint32_t run_begin = shaped[i].cluster;
        const uint32_t run_end = k < shaped.size() ? shaped[k].cluster : end;
        shape_with(store, faces, index + 1, italic, text, run_begin, run_end, direction, out);
        i = k;
    }
}

} // namespace orv::ui::detail
