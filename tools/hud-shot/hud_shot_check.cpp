// The layout check of hud-shot: the last frame's laid-out tree read back and held to its rules.
// A text's box holds all its lines. A text lies inside every box around it that paints a fill or a border, or clips (an axis a clip
// scrolls is left to the clip, from there outwards). No two panels overlap, except under a page
// that covers the screen. No world label overlaps a panel or a page. A footer or a button that no
// scroll view holds lies inside the window: nothing else brings it into view. A floating box
// attached inside a clip lies inside that clip, or is clipped with it. A panel faded out entirely
// (a desk panel the guide has not revealed yet) holds its place unseen and meets nothing. A tag
// never lies over a cloud's name label or another tag, and the guide's card never over a banner, even where it
// found no free place. No line of text in a desk column or the shift review's body is cut in half
// by its bottom, over the scroll cue or the footer. What a locked card on the board says lies in view.
// The title card holds what it tells without scrolling.
#include "hud_shot.h"

#include "engine/ui/ui_layout_internal.h"
#include "lib/fmt.h"

#include <math.h>
#include <string.h>

static const f32 k_slack = 0.5f; // sub-pixel rounding of the layout

// The scroll views that end on a whole line: the desk's columns over their "MORE BELOW" cue and
// the shift review's body over its footer.
static const char *const k_whole_line_views[] = {"QvLeftColumn", "QvRightColumn", "QvResultsBody"};
// Banners over the view: results of orders and the first rain.
static const char *const k_banners[] = {"QvOrderResult", "QvFirstRain"};

// The panels of the desk that live inside the root's columns.
static const char *const k_root_panels[] = {"QvTopBar", "QvObjectives", "QvLiveStrip", "QvForecast", "QvNotices",
                                            "QvToolTray", "QvToolHint", "QvHelp", "QvLost", "QvEmergency"};

struct CheckBox {
    LayoutBoundingBox box;
    const char *name; // a named element, or null
    u32 name_len;
    u8 scroll_x, scroll_y; // the axes this box scrolls
};

struct PanelBox {
    LayoutBoundingBox box;
    String name;
    u32 kind; // 0 panel, 1 page over the screen, 2 world label
};

struct CheckState {
    std::vector<std::string> *out;
    f32 width, height;
    std::vector<LayoutBoundingBox> inner; // per element: what its children show through
    f32 title_px; // texts from this pixel size up are titles, free to take two lines
    LayoutContext *context;
    CheckBox stack[64];
    u32 depth;
    PanelBox panels[256];
    u32 panel_count;
};

static LayoutBoundingBox intersect(const LayoutBoundingBox &a, const LayoutBoundingBox &b)
{
    f32 x0 = fmaxf(a.x, b.x), y0 = fmaxf(a.y, b.y);
    f32 x1 = fminf(a.x + a.width, b.x + b.width), y1 = fminf(a.y + a.height, b.y + b.height);
    return LayoutBoundingBox{x0, y0, fmaxf(x1 - x0, 0), fmaxf(y1 - y0, 0)};
}

// Cut only along the axes a clip clips: a column that scrolls up and down bounds nothing sideways.
static LayoutBoundingBox intersect_axes(const LayoutBoundingBox &a, const LayoutBoundingBox &b, bool x, bool y)
{
    LayoutBoundingBox r = intersect(a, b);
    if (!x) {
        r.x = a.x;
        r.width = a.width;
    }
    if (!y) {
        r.y = a.y;
        r.height = a.height;
    }
    return r;
}

static void problem(std::vector<std::string> *out, String text) { out->emplace_back(text.value, text.len); }

static const LayoutElementHashMapItem *item_of(const LayoutElement *e)
{
    LayoutContext *c = layout_current_context;
    if (e->hash_map_index <= 0 || e->hash_map_index > c->layout_elements_hash_map_internal.length) return nullptr;
    return &c->layout_elements_hash_map_internal.items[e->hash_map_index - 1];
}

static bool named(const LayoutElementHashMapItem *it, const char **name, u32 *len)
{
    const LayoutString &s = it->element_id.string_id;
    if (!s.chars || s.length <= 0 || s.length > 64) return false;
    *name = s.chars;
    *len = (u32)s.length;
    return true;
}

static bool name_is(const LayoutElementHashMapItem *it, const char *want)
{
    const char *n;
    u32 len;
    return named(it, &n, &len) && len == strlen(want) && !memcmp(n, want, len);
}

static bool name_starts(const LayoutElementHashMapItem *it, const char *prefix)
{
    const char *n;
    u32 len;
    u32 p = (u32)strlen(prefix);
    return named(it, &n, &len) && len >= p && !memcmp(n, prefix, p);
}

// The element's own opacity: 1 unless it fades.
static f32 opacity_of(const LayoutElement *e)
{
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_SHARED);
    return shared ? shared->opacity : 1.0f;
}

static const f32 k_unseen = 0.01f; // below this opacity nothing of a box shows

static bool paints_box(const LayoutElement *e)
{
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_SHARED);
    if (shared && shared->background_color.a > 0) return true;
    const LayoutBorderElementConfig *border =
        (const LayoutBorderElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_BORDER);
    return border && border->color.a > 0 &&
           (border->width.left > 0 || border->width.right > 0 || border->width.top > 0 || border->width.bottom > 0);
}

// The nearest named box around the text, for the message.
static String where(const CheckState *st, Allocator *a)
{
    for (u32 i = st->depth; i-- > 0;)
        if (st->stack[i].name) return fmt_alloc(a, "%", String{st->stack[i].name, st->stack[i].name_len});
    return fmt_alloc(a, "(unnamed)");
}

// A text or a painted box against the boxes around it, innermost first. A clip's scrolled axis
// is left to the clip, from the clip itself outwards.
static void check_inside(CheckState *st, const LayoutElement *e, const LayoutBoundingBox &t, Allocator *a)
{
    if (t.width <= 0 || t.height <= 0) return;
    bool check_x = true, check_y = true;
    for (u32 i = st->depth; i-- > 0 && (check_x || check_y);) {
        const CheckBox &b = st->stack[i];
        if (b.scroll_x) check_x = false;
        if (b.scroll_y) check_y = false;
        bool out_x = check_x && (t.x < b.box.x - k_slack || t.x + t.width > b.box.x + b.box.width + k_slack);
        bool out_y = check_y && (t.y < b.box.y - k_slack || t.y + t.height > b.box.y + b.box.height + k_slack);
        if (!out_x && !out_y) continue;
        String what = fmt_alloc(a, "box");
        if (layout_element_is_text(e)) {
            const LayoutString &s = e->text_element_data->text;
            what = fmt_alloc(a, "text '%'", String{s.chars, (u32)(s.length > 48 ? 48 : s.length)});
        } else {
            const char *n;
            u32 len;
            const LayoutElementHashMapItem *it = item_of(e);
            if (it && named(it, &n, &len)) what = fmt_alloc(a, "box %", String{n, len});
        }
        problem(st->out, fmt_alloc(a, "% (% % % x %) outside % (% % % x %) in %", what, t.x, t.y, t.width, t.height,
                                   b.name ? String{b.name, b.name_len} : String{"a box", 5}, b.box.x, b.box.y,
                                   b.box.width, b.box.height, where(st, a)));
        return;
    }
}

// The nearest named box around the text is a button.
static bool in_button(const CheckState *st)
{
    for (u32 i = st->depth; i-- > 0;)
        if (st->stack[i].name) {
            const CheckBox &b = st->stack[i];
            return b.name_len > 3 && !memcmp(b.name + b.name_len - 3, "Btn", 3);
        }
    return false;
}

// A short label (a word or two, under the title size of 18 design pixels) or a button's label
// that breaks over lines was squeezed by its box.
static void check_label(CheckState *st, const LayoutElement *e, Allocator *a)
{
    const LayoutTextElementData *t = e->text_element_data;
    const LayoutTextElementConfig *config =
        (const LayoutTextElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_TEXT);
    if (!t || !config || t->wrapped_lines.length <= 1) return;
    bool button = in_button(st);
    if (!button && (config->font_size >= st->title_px || t->text.length > 24)) return;
    u32 spaces = 0;
    for (i32 i = 0; i < t->text.length; i++) {
        if (t->text.chars[i] == '\n') return;
        spaces += t->text.chars[i] == ' ';
    }
    if (spaces > 1 && !button) return;
    const LayoutElementHashMapItem *it = item_of(e);
    f32 box = it ? it->bounding_box.width : 0;
    problem(st->out, fmt_alloc(a, "label '%' (% px wide) breaks over % lines in % px in %",
                               String{t->text.chars, (u32)t->text.length}, t->preferred_dimensions.width,
                               t->wrapped_lines.length, box, where(st, a)));
}

// A text whose box is shorter than its lines was squeezed by a column out of room: its lines are
// drawn over the texts below it.
static void check_height(CheckState *st, const LayoutElement *e, const LayoutBoundingBox &t, Allocator *a)
{
    const LayoutTextElementData *d = e->text_element_data;
    const LayoutTextElementConfig *config =
        (const LayoutTextElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_TEXT);
    if (!d || !config || d->wrapped_lines.length <= 0) return;
    f32 line = config->line_height > 0 ? config->line_height : d->preferred_dimensions.height;
    f32 need = line * (f32)d->wrapped_lines.length;
    if (t.height + k_slack >= need) return;
    String what = fmt_alloc(a, "text '%'", String{d->text.chars, (u32)(d->text.length > 48 ? 48 : d->text.length)});
    problem(st->out, fmt_alloc(a, "% needs % lines (% px) in a box % px high in %", what, (u32)d->wrapped_lines.length,
                               need, t.height, where(st, a)));
}

// A text wider than the element holding it runs into its neighbours, painted or not (a cell of a
// table). A box that scrolls sideways is left to its clip.
static void check_width(CheckState *st, const LayoutElement *e, const LayoutBoundingBox &t,
                        const LayoutBoundingBox &parent, bool parent_scrolls, Allocator *a)
{
    if (parent_scrolls || t.width <= 0) return;
    if (t.x >= parent.x - k_slack && t.x + t.width <= parent.x + parent.width + k_slack) return;
    const LayoutString &s = e->text_element_data->text;
    problem(st->out, fmt_alloc(a, "text '%' (% px wide) overruns its cell (x % width %) in %",
                               String{s.chars, (u32)(s.length > 48 ? 48 : s.length)}, t.width, parent.x, parent.width,
                               where(st, a)));
}

// A line of a text in a desk column or the review's body that its bottom cuts shows as half a
// line over the scroll cue or the footer.
static void check_cut_lines(CheckState *st, const LayoutElement *e, const LayoutBoundingBox &t, Allocator *a)
{
    const CheckBox *clip = nullptr;
    for (u32 i = st->depth; i-- > 0 && !clip;)
        if (st->stack[i].scroll_y) clip = &st->stack[i];
    if (!clip || !clip->name) return;
    bool column = false;
    for (const char *n : k_whole_line_views) column |= clip->name_len == strlen(n) && !memcmp(clip->name, n, clip->name_len);
    const LayoutTextElementData *d = e->text_element_data;
    const LayoutTextElementConfig *config =
        (const LayoutTextElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_TEXT);
    if (!column || !d || !config || d->wrapped_lines.length <= 0) return;
    f32 line = config->line_height > 0 ? config->line_height : t.height / (f32)d->wrapped_lines.length;
    f32 bottom = clip->box.y + clip->box.height;
    // The glyphs stand in the middle of their line: an edge through the leading cuts nothing.
    f32 glyphs = config->font_size > 0 && config->font_size < line ? (f32)config->font_size : line;
    for (i32 i = 0; i < d->wrapped_lines.length; i++) {
        f32 top = t.y + line * (f32)i + 0.5f * (line - glyphs);
        if (!(top < bottom - k_slack && top + glyphs > bottom + k_slack)) continue;
        problem(st->out, fmt_alloc(a, "text '%' line % (% to %) is cut in half by % at %",
                                   String{d->text.chars, (u32)(d->text.length > 48 ? 48 : d->text.length)}, (u32)i + 1,
                                   top, top + glyphs, String{clip->name, clip->name_len}, bottom));
        return;
    }
}

static bool name_ends(const char *n, u32 len, const char *tail)
{
    u32 t = (u32)strlen(tail);
    return len >= t && !memcmp(n + len - t, tail, t);
}

// A footer band or a button outside the window cannot be reached unless a scroll view holds it.
static void check_in_window(CheckState *st, const LayoutElementHashMapItem *it, bool in_scroll, Allocator *a)
{
    const char *n;
    u32 len;
    if (in_scroll || !named(it, &n, &len) || !(name_ends(n, len, "Footer") || name_ends(n, len, "Btn"))) return;
    const LayoutBoundingBox &b = it->bounding_box;
    if (b.width <= 0 || b.height <= 0) return;
    if (b.x >= -k_slack && b.y >= -k_slack && b.x + b.width <= st->width + k_slack && b.y + b.height <= st->height + k_slack)
        return;
    problem(st->out, fmt_alloc(a, "% (% % % x %) lies outside the % x % window", String{n, len}, b.x, b.y, b.width,
                               b.height, st->width, st->height));
}

// What a click answers on a locked card of the board, and the locked cards' captions, show where
// the click was: the scroll view around them shows them from top to bottom.
static void check_in_view(CheckState *st, const LayoutElement *e, const LayoutBoundingBox &b,
                          const LayoutBoundingBox &visible, Allocator *a)
{
    const LayoutString &t = e->text_element_data->text;
    String text{t.chars, (u32)(t.length > 0 ? t.length : 0)};
    static const char answer[] = "Locked until ", caption[] = " to open.";
    bool said = (text.len >= sizeof answer - 1 && !memcmp(text.value, answer, sizeof answer - 1)) ||
                (text.len >= sizeof caption - 1 &&
                 !memcmp(text.value + text.len - (sizeof caption - 1), caption, sizeof caption - 1));
    if (!said || b.height <= 0) return;
    if (b.y >= visible.y - k_slack && b.y + b.height <= visible.y + visible.height + k_slack) return;
    problem(st->out, fmt_alloc(a, "text '%' (% % % x %) lies out of view (% to %)", text, b.x, b.y, b.width, b.height,
                               visible.y, visible.y + visible.height));
}

static void walk(CheckState *st, i32 index, LayoutBoundingBox visible, const LayoutBoundingBox &parent,
                 bool parent_scrolls, bool in_scroll, f32 opacity, Allocator *a)
{
    LayoutContext *c = st->context;
    if (index < 0 || index >= c->layout_elements.length) return;
    const LayoutElement *e = &c->layout_elements.items[index];
    const LayoutElementHashMapItem *it = item_of(e);
    if (!it) return;
    check_in_window(st, it, in_scroll, a);
    if (!layout_element_is_text(e)) opacity *= opacity_of(e);
    // The desk's panels as far as their columns show them.
    for (const char *name : k_root_panels) {
        if (!name_is(it, name) || opacity < k_unseen || st->panel_count >= JX_COUNTOF(st->panels)) continue;
        LayoutBoundingBox b = intersect(it->bounding_box, visible);
        if (b.width > 1 && b.height > 1) st->panels[st->panel_count++] = PanelBox{b, fmt_alloc(a, "%", name), 0};
    }
    if (layout_element_is_text(e)) {
        check_inside(st, e, it->bounding_box, a);
        check_label(st, e, a);
        check_height(st, e, it->bounding_box, a);
        check_width(st, e, it->bounding_box, parent, parent_scrolls, a);
        check_cut_lines(st, e, it->bounding_box, a);
        check_in_view(st, e, it->bounding_box, visible, a);
        return;
    }
    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_CLIP);
    bool paints = paints_box(e);
    if (paints) check_inside(st, e, it->bounding_box, a);
    bool pushed = false;
    if ((paints || clip) && st->depth < JX_COUNTOF(st->stack)) {
        CheckBox &b = st->stack[st->depth++];
        b = CheckBox{it->bounding_box, nullptr, 0, 0, 0};
        named(it, &b.name, &b.name_len);
        b.scroll_x = clip && clip->horizontal;
        b.scroll_y = clip && clip->vertical;
        pushed = true;
    } else if (st->depth < JX_COUNTOF(st->stack) && named(it, &st->stack[st->depth].name, &st->stack[st->depth].name_len)) {
        // A named wrapper only names the texts below it: a box as large as the screen.
        CheckBox &b = st->stack[st->depth++];
        b.box = LayoutBoundingBox{-1e9f, -1e9f, 2e9f, 2e9f};
        b.scroll_x = b.scroll_y = 0;
        pushed = true;
    }
    if (clip) visible = intersect_axes(visible, it->bounding_box, clip->horizontal, clip->vertical);
    st->inner[(size_t)index] = visible;
    bool scrolls = clip && clip->horizontal;
    in_scroll = in_scroll || (clip && (clip->vertical || clip->horizontal));
    for (u32 i = 0; i < (u32)e->child_count && e->children; i++)
        walk(st, e->children[i], visible, it->bounding_box, scrolls, in_scroll, opacity, a);
    if (pushed) st->depth--;
}

static bool overlap(const LayoutBoundingBox &a, const LayoutBoundingBox &b)
{
    return a.x < b.x + b.width - k_slack && b.x < a.x + a.width - k_slack && a.y < b.y + b.height - k_slack &&
           b.y < a.y + a.height - k_slack;
}

// Every floating box on the root that paints: pages, cards, labels.
static u32 collect_floating(PanelBox *out, u32 n, u32 cap, u32 width, u32 height, Allocator *a)
{
    LayoutContext *c = layout_current_context;
    for (i32 r = 1; r < c->layout_element_tree_roots.length && n < cap; r++) {
        const LayoutElementTreeRoot &root = c->layout_element_tree_roots.items[r];
        const LayoutElement *e = &c->layout_elements.items[root.layout_element_index];
        const LayoutFloatingElementConfig *f =
            (const LayoutFloatingElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_FLOATING);
        const LayoutElementHashMapItem *it = item_of(e);
        if (!f || !it || f->attach_to != LAYOUT_ATTACH_TO_ROOT) continue;
        // The tool's own stand-ins, and the blur laid under each panel on purpose.
        if (name_starts(it, "QvShot") || name_is(it, "QvPanelBackdrop") || opacity_of(e) < k_unseen) continue;
        const LayoutBoundingBox &b = it->bounding_box;
        if (b.width < 12 || b.height < 12) continue; // marks and dots, not panels
        bool seen = false;
        for (const char *name : k_root_panels) seen |= name_is(it, name);
        if (seen) continue;
        bool label = name_is(it, "QvWorldLabel") || name_is(it, "QvWorldTag");
        bool page = b.width >= (f32)width - 1 && b.height >= (f32)height - 1;
        if (!label && !page && !paints_box(e)) continue;
        const char *nm;
        u32 len;
        String name = named(it, &nm, &len) ? fmt_alloc(a, "%", String{nm, len}) : fmt_alloc(a, "floating #%", r);
        out[n++] = PanelBox{b, name, label ? 2u : page ? 1u : 0u};
    }
    return n;
}

static bool unbounded(const LayoutBoundingBox &b) { return b.width >= 1e9f && b.height >= 1e9f; }

static bool inside(const LayoutBoundingBox &b, const LayoutBoundingBox &in)
{
    return b.x >= in.x - k_slack && b.y >= in.y - k_slack && b.x + b.width <= in.x + in.width + k_slack &&
           b.y + b.height <= in.y + in.height + k_slack;
}

// A floating box attached to an element inside a clip, and not clipped with it, draws over
// whatever lies outside that clip: a marker of a bar scrolled out of its panel lands on the map.
static void check_floating_clips(CheckState *st, Allocator *a)
{
    LayoutContext *c = st->context;
    for (i32 r = 1; r < c->layout_element_tree_roots.length; r++) {
        const LayoutElementTreeRoot &root = c->layout_element_tree_roots.items[r];
        const LayoutElement *e = &c->layout_elements.items[root.layout_element_index];
        const LayoutFloatingElementConfig *f =
            (const LayoutFloatingElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_FLOATING);
        const LayoutElementHashMapItem *it = item_of(e);
        if (!f || !it || root.clip_element_id != 0 || f->attach_to == LAYOUT_ATTACH_TO_ROOT) continue;
        const LayoutElementHashMapItem *parent = layout_find_element_by_id(root.parent_id);
        if (!parent || layout_is_default_hash_map_item(parent) || !parent->layout_element) continue;
        i64 pi = parent->layout_element - c->layout_elements.items;
        if (pi < 0 || pi >= c->layout_elements.length) continue;
        const LayoutBoundingBox &clip = st->inner[(size_t)pi];
        // A ring drawn larger than its element on purpose is judged by the element's own box.
        LayoutBoundingBox b = it->bounding_box;
        b = LayoutBoundingBox{b.x + f->expand.width, b.y + f->expand.height, b.width - 2 * f->expand.width,
                               b.height - 2 * f->expand.height};
        if (unbounded(clip) || b.width <= 0 || b.height <= 0 || inside(b, clip)) continue;
        const char *n;
        u32 len;
        String name = named(it, &n, &len) ? String{n, len} : String{"a floating box", 14};
        String pname = named(parent, &n, &len) ? String{n, len} : String{"its parent", 10};
        problem(st->out, fmt_alloc(a, "% (% % % x %) of % is drawn outside its clip (% % % x %)", name, b.x, b.y,
                                   b.width, b.height, pname, clip.x, clip.y, clip.width, clip.height));
    }
}

// The title card scrolls only in a window smaller than the game allows: in any other, what it
// tells and its buttons lie in view at once.
static void check_title_whole(CheckState *st, Allocator *a)
{
    LayoutScrollContainerData d = layout_get_scroll_container_data(qv_hud_id("QvTitleCard"));
    if (!d.found || d.content_dimensions.height <= d.scroll_container_dimensions.height + k_slack) return;
    problem(st->out, fmt_alloc(a, "QvTitleCard holds % px in % px: it scrolls", d.content_dimensions.height,
                               d.scroll_container_dimensions.height));
}

void shot_check_layout(std::vector<std::string> *out, u32 width, u32 height, f32 ui_scale, bool guide_covers,
                       Allocator *a)
{
    LayoutContext *c = layout_current_context;
    out->clear();
    if (!c) {
        problem(out, fmt_alloc(a, "no layout"));
        return;
    }
    CheckState st{};
    st.out = out;
    st.title_px = 18 * ui_scale;
    st.context = c;
    st.width = (f32)width;
    st.height = (f32)height;
    LayoutBoundingBox all{-1e9f, -1e9f, 2e9f, 2e9f};
    st.inner.assign((size_t)(c->layout_elements.length > 0 ? c->layout_elements.length : 0), all);
    for (i32 r = 0; r < c->layout_element_tree_roots.length; r++) {
        st.depth = 0;
        walk(&st, c->layout_element_tree_roots.items[r].layout_element_index, all, all, false, false, 1.0f, a);
    }
    check_floating_clips(&st, a);
    check_title_whole(&st, a);
    PanelBox *panels = st.panels;
    u32 n = collect_floating(panels, st.panel_count, JX_COUNTOF(st.panels), width, height, a);
    bool under_page = false;
    for (u32 i = 0; i < n; i++) under_page |= panels[i].kind == 1;
    for (u32 i = 0; i < n; i++)
        for (u32 j = i + 1; j < n; j++) {
            const PanelBox &p = panels[i], &q = panels[j];
            if (!overlap(p.box, q.box)) continue;
            bool labels = p.kind == 2 || q.kind == 2;
            // A tag over a cloud's name or over another tag (a place name) hides it; the cloud
            // names and forecast-end labels among themselves are not judged here.
            bool tag_on_label = string_equal(p.name, string_cstr("QvWorldTag")) ||
                                string_equal(q.name, string_cstr("QvWorldTag"));
            if (p.kind == 2 && q.kind == 2 && !tag_on_label) continue;
            // Pages are laid over the desk on purpose; what lies on the page is its own.
            if (!labels && (p.kind == 1 || q.kind == 1 || under_page)) continue;
            bool guide = string_equal(p.name, string_cstr("QvCoach")) || string_equal(q.name, string_cstr("QvCoach"));
            bool banner = false;
            for (const char *b : k_banners)
                banner |= string_equal(p.name, string_cstr(b)) || string_equal(q.name, string_cstr(b));
            if (guide && !labels && guide_covers && !banner) continue; // the least it could cover
            problem(out, fmt_alloc(a, "% (% % % x %) overlaps % (% % % x %)", p.name, p.box.x, p.box.y, p.box.width,
                                   p.box.height, q.name, q.box.x, q.box.y, q.box.width, q.box.height));
        }
}
