// Ui: layout, interaction and the text widgets.

#include <algorithm>
#include <cmath>

#include "orv-ui/context_impl.h"

namespace orv::ui {

namespace {

Rect empty_at(Vec2 p)
{
    return {p, p};
}

Rect union_rect(const Rect& a, const Rect& b, bool a_empty)
{
    // While nothing has been placed, `a` is only a starting point; including it would stretch the
    // result from there to the first item.
    if (a_empty)
        return b;
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

// Distance of an item from the start of the cross axis. Centring 40 points in 100 gives 30, and an
// item too large to centre starts at 0. With `Max` the offset may turn negative: 120 in 100 gives
// -20, so the end edges still line up and the excess hangs over the start.
float cross_offset(Align align, float space, float size, bool justify)
{
    if (justify)
        return 0;
    switch (align) {
    case Align::Min: return 0;
    case Align::Center: return std::max(0.0f, (space - size) * 0.5f);
    case Align::Max: return space - size;
    }
    return 0;
}

/// Byte offsets of the starts of UTF-8 characters, and the end.
std::vector<size_t> char_boundaries(std::string_view text)
{
    std::vector<size_t> cuts;
    // Continuation bytes have the form 10xxxxxx and are skipped. "aé" is the three bytes 61 C3 A9
    // and gives the cuts 0, 1 and 3; empty text gives the single cut 0.
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80)
            cuts.push_back(i);
    cuts.push_back(text.size());
    return cuts;
}

} // namespace

// ---- layout state

Rect Ui::State::place(Vec2 size)
{
    // Only computes where an item of `size` goes; nothing moves until the caller passes the result
    // to `advance`. Placing twice without advancing gives the same rectangle.
    const Rect& m = max_rect;
    if (grid) {
        // A cell: the item starts at the cell's origin.
        const Vec2 origin = vec(ImGui::GetCursorScreenPos());
        return Rect::from_min_size(origin, size);
    }
    switch (layout.main) {
    case Direction::TopDown:
    case Direction::BottomUp: {
        // A justified item takes the region's full width and its own width is ignored. For
        // bottom-up layouts the cursor marks the lower edge of the next item, hence the
        // subtraction of its height.
        const float w = layout.cross_justify ? m.width() : size.x;
        const float x = m.left() + cross_offset(layout.cross, m.width(), w, layout.cross_justify);
        float y = layout.main == Direction::TopDown ? cursor.y : cursor.y - size.y;
        // Centring on the main axis uses the whole region and disregards the cursor.
        if (layout.main_center)
            y = m.top() + std::max(0.0f, (m.height() - size.y) * 0.5f);
        return Rect::from_min_size({x, y}, {w, size.y});
    }
    case Direction::LeftToRight:
    case Direction::RightToLeft: {
        Vec2 c = cursor;
        float row_top = m.top();
        float row_height = m.height();
        // A wrapping row begins at the cursor instead of the region's top, and is at least as high
        // as an interactive widget.
        if (layout.wrap) {
            row_top = c.y;
            row_height = std::max(style->spacing.interact_size_y, size.y);
            // The first item never wraps, since a new row would offer it no more room. With the
            // right edge at 200 and the cursor at 150, a 60-point item ends at 210 and moves to a
            // new row; the half point absorbs rounding.
            if (has_items && c.x + size.x > m.right() + 0.5f) {
                c.x = m.left();
                row_top = row_bottom + item_spacing.y;
            }
        }
        const float h = layout.cross_justify ? row_height : size.y;
        // An item higher than its row starts at the row's top, so it can only overhang downwards.
        // In a 26-point row a centred 18-point item sits 4 points down.
        const float y =
            row_top + (h > row_height ? 0 : cross_offset(layout.cross, row_height, h, layout.cross_justify));
        float x = layout.main == Direction::LeftToRight ? c.x : c.x - size.x;
        if (layout.main_center)
            x = m.left() + std::max(0.0f, (m.width() - size.x) * 0.5f);
        return Rect::from_min_size({x, y}, {size.x, h});
    }
    }
    return Rect::from_min_size(cursor, size);
}

void Ui::State::advance(const Rect& r)
{
    // Must run before `has_items` is set below, because the first item replaces the empty
    // rectangle instead of joining it.
    min_rect = union_rect(min_rect, r, !has_items);
    switch (layout.main) {
    case Direction::TopDown: cursor.y = r.bottom() + item_spacing.y; break;
    case Direction::BottomUp: cursor.y = r.top() - item_spacing.y; break;
    case Direction::LeftToRight:
        if (layout.wrap && r.top() > cursor.y + 0.5f) {
            cursor.y = r.top();
            row_bottom = r.bottom();
        }
        cursor.x = r.right() + item_spacing.x;
        // The lowest edge so far is what `place` starts the next row from, so one high item pushes
        // the whole next row down.
        row_bottom = std::max(row_bottom, r.bottom());
        break;
    case Direction::RightToLeft: cursor.x = r.left() - item_spacing.x; break;
    }
    has_items = true;
    if (grid) {
        // The cell is used up: the next item has to enter a new column. ImGui is then told the
        // item's position and size, because the table sizes its rows and columns from its own
        // cursor, not from this state.
        grid->cell_entered = false;
        ImGui::SetCursorScreenPos(im(r.min));
        ImGui::ItemSize(im(r.size()));
    } else if (ImGuiWindow* window = ImGui::GetCurrentWindowRead()) {
        // Scroll areas size their content from the furthest item.
        window->DC.CursorMaxPos = ImMax(window->DC.CursorMaxPos, im(r.max));
    }
}

void Ui::State::enter_cell()
{
    // Repeated calls are harmless until `advance` closes the cell. Labels rely on this: they enter
    // the cell to measure its width, and `place_label` then calls again without skipping a column.
    if (!grid || grid->cell_entered)
        return;
    ImGui::TableNextColumn();
    grid->cell_entered = true;
}

Vec2 Ui::State::available() const
{
    const Rect& m = max_rect;
    // Inside an entered cell the room is measured from ImGui's cursor, up to the nearer of the
    // region's and the grid's right edge.
    if (grid && grid->cell_entered) {
        const Vec2 cell = vec(ImGui::GetCursorScreenPos());
        return {std::max(0.0f, std::min(m.right(), grid->right) - cell.x),
                std::max(0.0f, m.bottom() - cell.y)};
    }
    // Along the main axis only the rest beyond the cursor is left, never less than zero; across it
    // the whole region counts.
    switch (layout.main) {
    case Direction::TopDown: return {m.width(), std::max(0.0f, m.bottom() - cursor.y)};
    case Direction::BottomUp: return {m.width(), std::max(0.0f, cursor.y - m.top())};
    case Direction::LeftToRight: return {std::max(0.0f, m.right() - cursor.x), m.height()};
    case Direction::RightToLeft: return {std::max(0.0f, cursor.x - m.left()), m.height()};
    }
    return m.size();
}

Rect Ui::State::child_region()
{
    // In a grid this call itself moves to the next column, so it must run exactly once for each
    // child. The huge height leaves the child unbounded downwards, as a table row grows with its
    // contents.
    if (grid) {
        ImGui::TableNextColumn();
        const Vec2 origin = vec(ImGui::GetCursorScreenPos());
        return Rect::from_min_size(origin, {ImGui::GetContentRegionAvail().x, 1e6f});
    }
    const Rect& m = max_rect;
    switch (layout.main) {
    case Direction::TopDown: return {{m.left(), cursor.y}, m.max};
    case Direction::BottomUp: return {m.min, {m.right(), cursor.y}};
    case Direction::LeftToRight: {
        // Within a wrapping row a child continues at the cursor and is one widget high, instead of
        // spanning the region from its top.
        if (layout.wrap && has_items)
            return {{cursor.x, cursor.y}, {m.right(), cursor.y + style->spacing.interact_size_y}};
        return {{cursor.x, m.top()}, m.max};
    }
    // Items fill this layout from the right, so the free part lies between the left edge and the
    // cursor.
    case Direction::RightToLeft: return {m.min, {cursor.x, m.bottom()}};
    }
    return m;
}

// ---- Ui

Ui::Ui(Context& ctx, std::shared_ptr<State> state) : ctx_(&ctx), state_(std::move(state)) {}
Ui::~Ui() = default;
Ui::Ui(Ui&&) noexcept = default;
Ui& Ui::operator=(Ui&&) noexcept = default;

Context& Ui::ctx() const
{
    return *ctx_;
}
const Style& Ui::style() const
{
    return *state_->style;
}

Style& Ui::style_mut()
{
    // The style is shared with the parent and with children made earlier, so it is copied before
    // it can be changed; they keep the old one, while children made later inherit the new one.
    // Each call makes another copy, so don't hold on to the reference past the next call.
    auto copy = std::make_shared<Style>(*state_->style);
    Style& ref = *copy;
    state_->style = std::move(copy);
    return ref;
}

Id Ui::id() const
{
    return state_->id;
}
Id Ui::make_id(std::string_view text) const
{
    return state_->id.with(text);
}
Id Ui::make_id(uint64_t number) const
{
    return state_->id.with(number);
}
Rect Ui::max_rect() const
{
    return state_->max_rect;
}
Rect Ui::min_rect() const
{
    return state_->min_rect;
}
Vec2 Ui::available_size() const
{
    return state_->available();
}
Vec2 Ui::cursor() const
{
    return state_->cursor;
}
const Layout& Ui::layout() const
{
    return state_->layout;
}
Vec2 Ui::item_spacing() const
{
    return state_->item_spacing;
}
void Ui::set_item_spacing(Vec2 spacing)
{
    state_->item_spacing = spacing;
}

void Ui::set_min_width(float width)
{
    State& s = *state_;
    if (s.layout.main == Direction::RightToLeft)
        s.min_rect.min.x = std::min(s.min_rect.min.x, s.max_rect.right() - width);
    else
        s.min_rect.max.x = std::max(s.min_rect.max.x, s.max_rect.left() + width);
    s.max_rect.max.x = std::max(s.max_rect.max.x, s.max_rect.left() + width);
}

void Ui::set_min_height(float height)
{
    State& s = *state_;
    s.min_rect.max.y = std::max(s.min_rect.max.y, s.max_rect.top() + height);
}

void Ui::set_max_width(float width)
{
    State& s = *state_;
    // The edge where items start stays put and the other one moves in. The region can only shrink:
    // 300 points limited to 200 become 200, while a limit of 500 changes nothing.
    if (s.layout.main == Direction::RightToLeft)
        s.max_rect.min.x = std::max(s.max_rect.min.x, s.max_rect.right() - width);
    else
        s.max_rect.max.x = std::min(s.max_rect.max.x, s.max_rect.left() + width);
}

Rect Ui::clip_rect() const
{
    return state_->clip;
}
void Ui::set_clip_rect(const Rect& rect)
{
    state_->clip = rect;
}
bool Ui::enabled() const
{
    return state_->enabled;
}
void Ui::set_enabled(bool enabled)
{
    // Enabling works only downwards: once this region or its parent is disabled, passing true does
    // not bring it back.
    state_->enabled = state_->enabled && enabled;
}

void Ui::add_space(float points)
{
    State& s = *state_;
    const bool vertical = s.layout.main == Direction::TopDown || s.layout.main == Direction::BottomUp;
    // Only the cursor moves. The used rectangle does not grow, so space added after the last item
    // is not reported to the parent.
    switch (s.layout.main) {
    case Direction::TopDown: s.cursor.y += points; break;
    case Direction::BottomUp: s.cursor.y -= points; break;
    case Direction::LeftToRight: s.cursor.x += points; break;
    case Direction::RightToLeft: s.cursor.x -= points; break;
    }
    (void)vertical;
}

namespace {

std::shared_ptr<Ui::State> child_state(const Ui::State& parent, const Rect& region, const Layout& layout)
{
    auto child = std::make_shared<Ui::State>();
    // Callers raise `next_auto_id` first, so siblings get different ids. The high bit keeps these
    // apart from ids made from small plain numbers: child 3 hashes 3 + 2^40, not 3.
    child->id = parent.id.with(uint64_t(parent.next_auto_id) | (uint64_t(1) << 40));
    child->max_rect = region;
    child->layout = layout;
    child->item_spacing = parent.item_spacing;
    // The style is shared rather than copied, and the other settings are taken as they are now;
    // later changes in the parent do not reach this child. The grid is not handed on, so a child
    // inside a cell lays out its items by its own cursor.
    child->style = parent.style;
    child->enabled = parent.enabled;
    child->opacity = parent.opacity;
    child->clip = parent.clip;
    child->menu_level = parent.menu_level;
    // The cursor starts at the edge from which the layout fills: the right one for right-to-left,
    // the bottom one for bottom-up, else the top left corner.
    child->cursor = layout.main == Direction::RightToLeft ? Vec2{region.right(), region.top()}
                    : layout.main == Direction::BottomUp  ? Vec2{region.left(), region.bottom()}
                                                          : region.min;
    child->min_rect = empty_at(child->cursor);
    child->row_bottom = region.top();
    return child;
}

} // namespace

Rect Ui::with_layout(const Layout& layout, FunctionRef<void(Ui&)> add_contents)
{
    ++state_->next_auto_id;
    const Rect region = state_->child_region();
    Ui child(*ctx_, child_state(*state_, region, layout));
    add_contents(child);
    // A child that placed nothing counts as a rectangle of no size at its cursor. The parent still
    // advances over it, so the item spacing is added all the same.
    const Rect used = child.state_->has_items ? child.state_->min_rect : empty_at(child.state_->cursor);
    state_->advance(used);
    return used;
}

Rect Ui::horizontal(FunctionRef<void(Ui&)> add_contents)
{
    ++state_->next_auto_id;
    Rect region = state_->child_region();
    const float row = style().spacing.interact_size_y;
    // Without this cut the row would reach to the bottom of the parent, and its items would be
    // centred in all of the remaining height.
    if (state_->layout.main == Direction::TopDown)
        region.max.y = region.min.y + row;
    Ui child(*ctx_, child_state(*state_, region, Layout::left_to_right(Align::Center)));
    add_contents(child);
    Rect used = child.state_->has_items ? child.state_->min_rect : empty_at(region.min);
    // The row reports at least the standard height and starts at the region's left. A centred
    // 16-point label covers 5 to 21 of a 26-point row, yet the next row starts below 26; a higher
    // item enlarges the row.
    used.min.y = std::min(used.min.y, region.min.y);
    used.max.y = std::max(used.max.y, region.min.y + row);
    used.min.x = std::min(used.min.x, region.min.x);
    state_->advance(used);
    return used;
}

Rect Ui::horizontal_wrapped(FunctionRef<void(Ui&)> add_contents)
{
    Layout layout = Layout::left_to_right(Align::Center);
    layout.wrap = true;
    return with_layout(layout, add_contents);
}

Rect Ui::vertical(FunctionRef<void(Ui&)> add_contents)
{
    return with_layout(Layout::top_down(), add_contents);
}

Rect Ui::vertical_centered(FunctionRef<void(Ui&)> add_contents)
{
    return with_layout(Layout::top_down(Align::Center), add_contents);
}

Rect Ui::allocate_ui(Vec2 size, const Layout& layout, FunctionRef<void(Ui&)> add_contents)
{
    ++state_->next_auto_id;
    const Vec2 avail = available_size();
    // A request larger than the free room is cut to it, so an oversized value means "all that is
    // left".
    const Vec2 clamped{std::min(size.x, std::max(avail.x, 0.0f)), std::min(size.y, std::max(avail.y, 0.0f))};
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect region = state_->place(clamped);
    Ui child(*ctx_, child_state(*state_, region, layout));
    add_contents(child);
    // The parent advances over the reserved region, whatever the contents really used; contents
    // that are smaller or larger do not shift the next item.
    state_->advance(region);
    return region;
}

void Ui::child_at(const Rect& rect, const Layout& layout, FunctionRef<void(Ui&)> add_contents)
{
    // The parent's cursor and used rectangle stay as they are, so the child may lie over other
    // items. The counter still moves on to give the child an id of its own.
    ++state_->next_auto_id;
    Ui child(*ctx_, child_state(*state_, rect, layout));
    add_contents(child);
}

Rect Ui::scope(FunctionRef<void(Ui&)> add_contents)
{
    // The layout stays the same, but the child has a state of its own, so changes to style,
    // spacing, clip or opacity end with the scope.
    return with_layout(state_->layout, add_contents);
}

Rect Ui::add_enabled_ui(bool enabled, FunctionRef<void(Ui&)> add_contents)
{
    return scope([&](Ui& inner) {
        inner.set_enabled(enabled);
        add_contents(inner);
    });
}

Rect Ui::indent(FunctionRef<void(Ui&)> add_contents)
{
    ++state_->next_auto_id;
    Rect region = state_->child_region();
    region.min.x += style().spacing.indent;
    Ui child(*ctx_, child_state(*state_, region, state_->layout));
    add_contents(child);
    Rect used = child.state_->has_items ? child.state_->min_rect : empty_at(region.min);
    // The used rectangle reaches back over the indent. With the region's left at 10 and an indent
    // of 18, items start at 28 but the block is reported from 10.
    used.min.x = region.min.x - style().spacing.indent;
    state_->advance(used);
    return used;
}

Response Ui::frame(const FrameStyle& frame, FunctionRef<void(Ui&)> add_contents)
{
    ++state_->next_auto_id;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    // The background's size is known only after the contents have been laid out, yet it must lie
    // beneath them. The contents are therefore recorded in channel 1 and the background later in
    // channel 0, and merging puts channel 0 first. A splitter local to this call lets frames nest.
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    Rect region = state_->child_region();
    const Rect inner_region{{region.min.x + frame.margin.left, region.min.y + frame.margin.top},
                            {region.max.x - frame.margin.right, region.max.y - frame.margin.bottom}};
    Ui child(*ctx_, child_state(*state_, inner_region, state_->layout));
    add_contents(child);
    const Rect content = child.state_->has_items ? child.state_->min_rect : empty_at(inner_region.min);
    // The frame closes around what the contents used, not around the region offered: contents of
    // 100 × 20 with margins of 10 give 120 × 40.
    const Rect outer{{content.min.x - frame.margin.left, content.min.y - frame.margin.top},
                     {content.max.x + frame.margin.right, content.max.y + frame.margin.bottom}};
    splitter.SetCurrentChannel(list, 0);
    // This is the outer painter, so opacity or disabling applied inside the contents does not fade
    // the frame. Shadow, fill and stroke are painted in that order, each over the one before.
    Painter p = painter();
    if (frame.shadow)
        p.shadow(outer, frame.rounding, *frame.shadow);
    if (frame.fill)
        p.rect_filled(outer, frame.rounding, *frame.fill);
    if (frame.stroke.width > 0)
        p.rect_stroke(outer, frame.rounding, frame.stroke, StrokeKind::Inside);
    // The channels have to be merged before anything else is drawn to the list, or later items
    // would end up in the background channel.
    splitter.Merge(list);
    state_->advance(outer);
    return detail::interact(*ctx_, *state_, outer, Id{}, Sense::Hover);
}

Rect Ui::push_id(std::string_view id_text, FunctionRef<void(Ui&)> add_contents)
{
    return scope([&](Ui& inner) {
        // The id comes from the outer id and the text alone, and the automatic numbering restarts
        // at 0. Widgets inside thus keep their ids when items before the scope come and go, but
        // two scopes with the same text in one parent share theirs.
        inner.state_->id = state_->id.with(id_text);
        inner.state_->next_auto_id = 0;
        add_contents(inner);
    });
}

Rect Ui::push_id(uint64_t id_number, FunctionRef<void(Ui&)> add_contents)
{
    return scope([&](Ui& inner) {
        // Same scheme as with a text; a row's stable key suits better than its position when rows
        // can be reordered.
        inner.state_->id = state_->id.with(id_number);
        inner.state_->next_auto_id = 0;
        add_contents(inner);
    });
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense)
{
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place(size);
    // The cursor moves on before the interaction is evaluated, so the space is taken whatever the
    // pointer does.
    state_->advance(r);
    return detail::interact(*ctx_, *state_, r, state_->auto_id(), sense);
}

Response Ui::interact(const Rect& r, Id widget_id, Sense sense)
{
    // Takes no space in the layout: the caller picks the rectangle and must supply an id that is
    // stable and not in use elsewhere.
    return detail::interact(*ctx_, *state_, r, widget_id, sense);
}

void Ui::advance_to(const Rect& r)
{
    state_->advance(r);
}

Painter Ui::painter() const
{
    // Disabling multiplies with the opacity: 0.5 in a disabled region with the default factor of
    // 0.45 paints at 0.225.
    return Painter(*ctx_, ImGui::GetWindowDrawList(), state_->clip,
                   state_->opacity * (state_->enabled ? 1.0f : style().visuals.disabled_alpha));
}

Painter Ui::painter_at(const Rect& r) const
{
    return painter().with_clip_rect(r);
}

void Ui::multiply_opacity(float factor)
{
    // Factors accumulate and are held to 0 to 1, so a call can only fade further. Children copy
    // the value when they are made, so set it before adding them.
    state_->opacity *= std::clamp(factor, 0.0f, 1.0f);
}
float Ui::opacity() const
{
    return state_->opacity;
}

// ---- text

namespace detail {

namespace {

TextFormat format_for(const Style& style, const RichText& run, std::optional<TextStyle> fallback_style)
{
    TextFormat format;
    // The run's own font wins, then its style, then the fallback style, then body text. Size and
    // family are applied afterwards and so override single parts of whichever font was picked.
    format.font =
        run.font ? *run.font : style.font(run.style.value_or(fallback_style.value_or(TextStyle::Body)));
    if (run.size_points)
        format.font.size = *run.size_points;
    if (run.family_name)
        format.font.family = *run.family_name;
    // An explicit colour beats weak, and weak beats strong. A run with none of them gets no colour
    // here; the painting call supplies a fallback.
    if (run.color)
        format.colour = *run.color;
    else if (run.weak)
        format.colour = style.visuals.weak_text_color;
    else if (run.strong)
        format.colour = style.visuals.strong_text_color();
    format.italic = run.italic;
    format.underline = run.underline;
    return format;
}

} // namespace

LayoutJob make_job(const Style& style, const RichRuns& runs, Color default_color, float max_width,
                   std::optional<TextStyle> fallback_style)
{
    (void)default_color;
    LayoutJob job;
    job.max_width = max_width;
    // Each run becomes a section of its own, so fonts and colours can change within one line.
    for (const RichText& run : runs)
        job.append(run.text, format_for(style, run, fallback_style));
    return job;
}

LayoutJob make_job(const Style& style, const RichRuns& runs, Color default_color, float max_width)
{
    return make_job(style, runs, default_color, max_width, std::nullopt);
}

LayoutJob make_job(const Style& style, const RichText& text, Color default_color, float max_width)
{
    LayoutJob job;
    job.max_width = max_width;
    (void)default_color;
    job.append(text.text, format_for(style, text, std::nullopt));
    return job;
}

bool elide_to_width(Context& ctx, LayoutJob& job, std::string_view text, float width)
{
    // Text that fits, with half a point of tolerance for rounding, leaves the job untouched. The
    // job should be laid out without a width limit, since wrapped text would appear to fit.
    if (text.empty() || ctx.text().layout(job)->size().x <= width + 0.5f)
        return false;
    // The longest start of the text that fits with an ellipsis after it.
    const std::vector<size_t> cuts = char_boundaries(text);
    size_t lo = 0;
    // `lo` and `hi` count characters, as indexes into the cuts, so no multi-byte character is
    // split. For "héllo" the cuts are 0, 1, 3, 4, 5, 6 and `hi` is 5.
    size_t hi = cuts.size() - 1;
    // Needs a job with at least one section; only the first is measured and replaced, so the job
    // should hold just this text.
    const FontId font = job.sections.front().format.font;
    auto fits = [&](size_t n) {
        const std::string candidate = std::string(text.substr(0, cuts[n])) + "…";
        return ctx.text().text_width(candidate, font) <= width;
    };
    while (lo < hi) {
        // Rounding up guarantees progress: with `lo` 0 and `hi` 1, rounding down would test 0 for
        // ever. If three characters of "héllo" fit, 3 is tested and passes, 4 fails, and the
        // result is "hél…".
        const size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    // Zero characters are never tested, so the ellipsis remains even where it is wider than
    // `width` itself.
    job.sections.front().text = std::string(text.substr(0, cuts[lo])) + "…";
    return true;
}

void paint_galley(Context& ctx, ImDrawList& list, Vec2 pos, const Galley& galley, Color fallback,
                  const Ui::State& state, bool enabled)
{
    // Either flag alone fades the text, so a widget can be drawn disabled inside an enabled
    // region.
    const float faded = state.enabled && enabled ? 1.0f : state.style->visuals.disabled_alpha;
    ctx.text().draw(list, pos, galley, faded * state.opacity, fallback);
}

} // namespace detail

namespace {

Color label_color(const Style& style)
{
    return style.visuals.text_color(style.visuals.widgets.noninteractive);
}

/// Places a laid-out label of `size` in the layout, paints it in the label
/// colour (clipped to its own rectangle when `clip_to_place`, else to the
/// region's) and reports the pointer over it.
Response place_label(Ui& ui, const Galley& galley, Vec2 size, bool clip_to_place)
{
    Ui::State& state = ui.state();
    // Has to come before `place`, which in a grid reads the position of the current cell.
    state.enter_cell();
    const Rect r = state.place(size);
    state.advance(r);
    Painter p = clip_to_place ? ui.painter_at(r) : ui.painter();
    ImDrawList* list = p.draw_list();
    // The text goes straight to the draw list, past the painter, so the painter's clip is pushed
    // by hand, intersected with the clip in force. Fading is likewise left to `paint_galley`.
    list->PushClipRect(im(p.clip_rect().min), im(p.clip_rect().max), true);
    detail::paint_galley(ui.ctx(), *list, r.min, galley, label_color(ui.style()), state);
    list->PopClipRect();
    return detail::interact(ui.ctx(), state, r, Id{}, Sense::Hover);
}

} // namespace

Response Ui::label(const RichRuns& runs)
{
    // No width limit applies, so a long label stays on its line and may run past the region.
    const LayoutJob job = detail::make_job(style(), runs, label_color(style()), kUnlimitedWidth);
    const GalleyPtr galley = ctx_->text().layout(job);
    return place_label(*this, *galley, galley->size(), false);
}

Response Ui::label(const RichText& text)
{
    return label(RichRuns{text});
}

Response Ui::label_wrapped(const RichText& text)
{
    // The available width depends on the cell, so the cell must be entered before measuring. At
    // least 1 point is used, which keeps the wrap width positive when the row is already full.
    state_->enter_cell();
    const float width = std::max(available_width(), 1.0f);
    const LayoutJob job = detail::make_job(style(), text, label_color(style()), width);
    const GalleyPtr galley = ctx_->text().layout(job);
    return place_label(*this, *galley, galley->size(), false);
}

Response Ui::label_truncated(const RichText& text, std::optional<float> max_width)
{
    state_->enter_cell();
    // `max_width` can only narrow the label, never widen it beyond the free room.
    const float width = std::min(available_width(), max_width.value_or(available_width()));
    LayoutJob job = detail::make_job(style(), text, label_color(style()), kUnlimitedWidth);
    detail::elide_to_width(*ctx_, job, text.text, width);
    const GalleyPtr galley = ctx_->text().layout(job);
    // The label claims no more than the width allowed and is clipped to it, since an ellipsis
    // alone may already be wider than that.
    return place_label(*this, *galley, {std::min(galley->size().x, std::max(width, 0.0f)), galley->size().y},
                       true);
}

Response Ui::heading(std::string_view text)
{
    return label(RichText(text).heading());
}
Response Ui::weak(std::string_view text)
{
    return label(RichText(text).weak_color());
}
Response Ui::small(std::string_view text)
{
    return label(RichText(text).small());
}
Response Ui::monospace(std::string_view text)
{
    return label(RichText(text).monospace());
}
Response Ui::strong(std::string_view text)
{
    return label(RichText(text).strong_color());
}
Response Ui::section_heading(std::string_view text)
{
    return label(RichText(text).weak_color());
}

Response Ui::icon(char32_t glyph, float size, std::optional<Color> color, std::string_view family)
{
    RichText text = RichText::icon(glyph, size, family);
    // Without a colour the icon is painted in the label colour, like any other text.
    if (color)
        text.color = *color;
    return label(text);
}

RichText RichText::icon(char32_t glyph, float size, std::string_view family)
{
    RichText text;
    // Four bytes for the longest UTF-8 form plus the terminating zero that the assignment to the
    // text below relies on; a glyph of 0 therefore gives empty text.
    char utf8[5] = {};
    if (glyph < 0x80) {
        utf8[0] = char(glyph);
    } else if (glyph < 0x800) {
        utf8[0] = char(0xC0 | (glyph >> 6));
        utf8[1] = char(0x80 | (glyph & 0x3F));
    } else if (glyph < 0x10000) {
        // The lead byte holds the top 4 bits and two more bytes hold 6 bits each: U+20AC becomes
        // E2 82 AC.
        utf8[0] = char(0xE0 | (glyph >> 12));
        utf8[1] = char(0x80 | ((glyph >> 6) & 0x3F));
        utf8[2] = char(0x80 | (glyph & 0x3F));
    } else {
        utf8[0] = char(0xF0 | (glyph >> 18));
        utf8[1] = char(0x80 | ((glyph >> 12) & 0x3F));
        utf8[2] = char(0x80 | ((glyph >> 6) & 0x3F));
        utf8[3] = char(0x80 | (glyph & 0x3F));
    }
    text.text = utf8;
    // Setting the whole font makes the icon's size and family independent of the text styles.
    text.font = FontId{size, std::string(family)};
    return text;
}

} // namespace orv::ui
