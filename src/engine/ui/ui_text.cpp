// Text runs: font-index queries, measuring, font-id resolution, fallback faces and glyph
// staging.
#include "engine/ui/ui_text.h"

#include "engine/font/font_runtime.h"
#include "engine/font/msdf_glyph.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "lib/utf.h"
#include "os/os_font.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <math.h>
#include <string.h>

// Turns strings and font ids into measured widths and positioned glyph instances. A run first
// resolves its id to a slot and family style; each code point is then looked up in the primary
// face, the family's fallback faces, a face the platform picks, and finally as the sentinel glyph.
// Measuring and staging decode, kern and advance the same way, so a change to one must be made in
// the other or text leaves its box. Drawing splits the command's transform, stages instances with
// a slot-and-page key for each, and submits them grouped by key, either to a list kept for the
// frame or straight into the GPU buffer. The UITextState carries the family and style stacks, the
// platform-face cache, the current matrix and the frame's lists; it must be created first, and its
// lists reset every frame.
static const u32 k_face_buckets_first = 64;
static const u32 k_face_values_first = 32;
static const u32 k_glyph_list_first = 256;
static const u32 k_glyph_batches_first = 32;
// All ones in the six family bits of a font id: the id then means the family stack's top, so pool
// slot 63 cannot be named by an id.
static const u32 k_current_family = 63;
static const u32 k_ellipsis = 0x2026;

// ---- State -----------------------------------------------------------------------------------

void ui_text_state_create(UISystem *ui, Arena *arena)
{
    UITextState *t = (UITextState *)arena_alloc(arena, sizeof(UITextState), 16, 1);
    // The platform-face cache lives here and not in the frame arena because its entries must
    // outlast the frame.
    t->arena = arena_create(JX_MB(64), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(t->arena, "assert triggered: ui: cannot make the text arena");
    arena_set_name(t->arena, "ui: text");
    ui->text_state = t;
}

UITextState *ui_text_state(UISystem *ui) { return ui->text_state; }

// The lists are forgotten, not freed: they sit in the frame arena, whose memory lasts only until
// the next frame begins. A pointer or capacity left over would make ui_append_glyphs write into
// memory since reused; zero capacity makes it allocate afresh.
void ui_text_begin_frame(UISystem *ui)
{
    UITextState *t = ui->text_state;
    t->glyphs = nullptr;
    t->glyph_count = t->glyph_capacity = 0;
    t->batches = nullptr;
    t->batch_count = t->batch_capacity = 0;
}

// The offset counts from the BlobPtr's own address, so p must point at the field inside the blob.
// A BlobPtr copied to a local would resolve to unrelated memory.
template <typename T> static T *blob_items(const BlobPtr *p) { return (T *)((const u8 *)p + p->offset); }

// ---- Font-index queries ----------------------------------------------------------------------

const MsdfGlyph *ui_font_find_glyph(const UIFontBlobAsset *index, u32 code_point)
{
    // Binary search for the first glyph whose code point is not below the wanted one, so the
    // blob's glyphs must be sorted by code point. The blob's size is in bytes, hence the division.
    if (!index) return nullptr;
    const MsdfGlyph *g = blob_items<const MsdfGlyph>(&index->glyphs);
    u32 lo = 0, hi = index->glyphs.size / sizeof(MsdfGlyph);
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (g[mid].codepoint < code_point) lo = mid + 1;
        else hi = mid;
    }
    // lo equals the count when every glyph is below code_point; the range test must come before
    // g[lo] is read.
    return lo < index->glyphs.size / sizeof(MsdfGlyph) && g[lo].codepoint == code_point ? &g[lo] : nullptr;
}

// Looks for the exact pair first, then for the pair of kerning classes; the result is per unit of
// font size, so callers multiply it by the size. Both glyphs must point into this index's own
// glyph array, because their positions in it form the search key.
f32 ui_font_kerning(const UIFontBlobAsset *index, const MsdfGlyph *left, const MsdfGlyph *right)
{
    const MsdfGlyph *glyphs = blob_items<const MsdfGlyph>(&index->glyphs);
    // Left position in the high half, right in the low half: glyphs 3 and 5 give
    // 0x0000000300000005. The exceptions must be sorted by left, then right, for the search to
    // work.
    u64 key = (u64)(left - glyphs) << 32 | (u64)(right - glyphs);
    const MsdfKernException *ex = blob_items<const MsdfKernException>(&index->kern_exceptions);
    u32 lo = 0, hi = index->kern_exceptions.size / sizeof(MsdfKernException);
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        u64 k = (u64)ex[mid].left << 32 | ex[mid].right;
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    // A listed pair ends the search even when its value is 0, so an exception can cancel the
    // kerning its classes would give.
    if (lo < index->kern_exceptions.size / sizeof(MsdfKernException) &&
        ((u64)ex[lo].left << 32 | ex[lo].right) == key)
        return ex[lo].value * index->kern_scale;
    u32 row = left->left_class, column = right->right_class;
    // Class 0 on either side means no class kerning. The row test also keeps offsets[row + 1] in
    // range, as the table holds one more offset than there are rows.
    if (row && column && row < index->kern_class1_count) {
        const u32 *offsets = blob_items<const u32>(&index->kern_row_offset);
        const MsdfKernMatrixEntry *m = blob_items<const MsdfKernMatrixEntry>(&index->kern_matrix);
        for (u32 i = offsets[row]; i < offsets[row + 1]; i++)
            if (m[i].right_class == column) return m[i].value * index->kern_scale;
    }
    return 0.0f;
}

// Ascent, gap and descent are rounded separately, then the gap is split evenly above and below.
// With ascender 0.95, descender -0.25, line height 1.3 and s 20: ascent 19, gap 2, descent 5, so
// the baseline is 20, below is 6 and the height 26. An odd gap puts the baseline on a half unit.
f32 ui_font_line_metrics(const UIFontBlobAsset *index, f32 s, f32 *baseline, f32 *below)
{
    f32 ascender = index->metrics[FONT_METRIC_ASCENDER], descender = index->metrics[FONT_METRIC_DESCENDER];
    f32 ascent = roundf(ascender * s);
    f32 gap = roundf((index->metrics[FONT_METRIC_LINE_HEIGHT] - (ascender - descender)) * s);
    f32 descent = roundf(-descender * s);
    f32 base = gap * 0.5f + ascent;
    f32 height = gap + descent + ascent;
    if (baseline) *baseline = base;
    if (below) *below = height - base;
    return height;
}

// Both ends of a range are included: U+200D lies in 200B to 200F and is ignorable. ui_text_glyph
// asks this before any face, so such a code point neither opens a fallback font nor shows the
// sentinel box.
bool ui_is_default_ignorable(u32 c)
{
    static const u32 ranges[][2] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto &r : ranges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

// A code point as messages write it after "U+": upper-case hex, at least four digits.
struct CodepointText {
    // Eight hex digits and the terminator need 9 bytes, so any u32 fits.
    char text[12];
};
// For example 0xe9 becomes 00E9 and 0x1f600 becomes 1F600. The struct is returned by value, so a
// caller that takes .text of the temporary may use it only within the same full expression.
static CodepointText codepoint_text(u32 cp)
{
    CodepointText t{};
    fmt_buf(t.text, sizeof t.text, "%", fmt_hex(cp, 4));
    for (char *c = t.text; *c; c++)
        if (*c >= 'a' && *c <= 'f') *c = (char)(*c - 'a' + 'A');
    return t;
}

// ---- Font-id resolution ----------------------------------------------------------------------

static UIFontFamily *default_family(UISystem *ui, u64 *handle)
{
    UITextState *t = ui->text_state;
    // Made on first use. When creation gives 0 the flag stays clear, so the next call tries again.
    if (!t->default_family_made) {
        t->default_family = ui_family_create_os(ui, nullptr, nullptr);
        t->default_family_made = t->default_family != 0;
    }
    *handle = t->default_family;
    return ui_font_family_get(ui, t->default_family);
}

// The family stack's top, else the default family.
static UIFontFamily *current_family(UISystem *ui, u64 *handle)
{
    UITextState *t = ui->text_state;
    if (t->family_stack_count) {
        *handle = t->family_stack[t->family_stack_count - 1];
        return ui_font_family_get(ui, *handle);
    }
    return default_family(ui, handle);
}

// Leaves r untouched when the family has no usable font for the style; callers detect that by
// r->style still being null. r->slot is left to the caller.
static void fill_style(UISystem *ui, UIResolvedFont *r, UIFontFamily *family, u64 handle, u32 style_word)
{
    UIFamilyStyle *style = ui_family_style_font(ui, family, style_word);
    if (!style || handle_generation(style->font) == 0) return;
    r->family = family;
    r->family_handle = handle;
    r->style = style;
    UIFontSlot *slot = ui_font_slot_get(ui, style->font);
    // The first family to reach a slot is recorded in it and later ones do not replace it.
    // ui_resolve_text_font reads this back when an id names the slot directly, to find which
    // fallbacks belong to it.
    if (slot && slot->family == 0) {
        slot->family = handle;
        slot->family_style = style_word;
    }
}

UIResolvedFont ui_resolve_text_font(UISystem *ui, u16 id, u32 *out_slot_index)
{
    // With bit 15 set the id packs a style: bits 0-3 weight in hundreds, bit 4 italic, bits 5-8
    // stretch, bits 9-14 family. 0xFE07 is thus the current family at weight 700, upright, stretch
    // 0. With bit 15 clear the id is a font slot index.
    UIResolvedFont r{};
    UITextState *t = ui->text_state;
    u32 slot_index = id;
    bool family_id = id & 0x8000;
    // Id 0 normally means slot 0, but while a family is pushed it means that family instead, so
    // text that names no font follows the stack.
    if (!family_id && id == 0 && t->family_stack_count) family_id = true;
    if (family_id) {
        u32 family_bits = id & 0x8000 ? (id >> 9) & 63 : k_current_family;
        u64 handle = 0;
        UIFontFamily *family = nullptr;
        if (family_bits == k_current_family) {
            family = current_family(ui, &handle);
        } else {
            HandleArray<UIFontFamily> *pool = &ui->font_families->pool;
            if (family_bits < pool->slot_high_water) {
                // The id has no room for a generation, so it names whichever family holds the pool
                // slot now.
                handle = handle_make(family_bits, pool->slots[family_bits].generation);
                family = ui_font_family_get(ui, handle);
            }
        }
        u32 weight = (id & 0x8000 ? id & 15 : 0) * 100;
        // Weight 0 means unspecified: the low 16 bits of the style stack's top decide, else 400.
        if (weight == 0) weight = t->style_stack_count ? t->style_stack[t->style_stack_count - 1] & 0xFFFF : 400;
        u32 italic = id & 0x8000 ? (id >> 4) & 1 : 0;
        u32 stretch = id & 0x8000 ? (id >> 5) & 15 : 0;
        if (family) fill_style(ui, &r, family, handle, ui_style_word(weight, italic, stretch));
        // A family id whose style gives no font falls back to slot 0, which is then treated like a
        // plain slot below.
        slot_index = r.style ? handle_slot(r.style->font) : 0;
    }
    UIFontSlot *slot = ui_font_slot_at(ui, slot_index);
    // A slot without its index cannot be measured or drawn, so r.slot stays null; callers check
    // for that and produce nothing.
    if (slot && slot->index) r.slot = slot;
    // An id that names a slot directly still needs a family style, since fallback faces hang off
    // it: the family recorded in the slot, or the default family at weight 400.
    if (r.slot && !r.style) {
        UIFontFamily *family = ui_font_family_get(ui, slot->family);
        if (family) {
            fill_style(ui, &r, family, slot->family, slot->family_style);
        } else {
            u64 handle = 0;
            if (UIFontFamily *d = default_family(ui, &handle)) fill_style(ui, &r, d, handle, 400);
        }
        r.slot = slot; // the plain slot stays primary
    }
    // Written even when r.slot is null, so the index alone does not show that the font can be
    // used.
    if (out_slot_index) *out_slot_index = slot_index;
    return r;
}

// ---- Fallback chain --------------------------------------------------------------------------

static bool fallback_is_open(UISystem *ui, const UIResolvedFont *font, u64 handle, u64 hash)
{
    // Hash 0 means unknown and matches nothing. The hash catches one platform face reached by two
    // routes, which the slot handle alone would miss. font->style must not be null.
    UIFontSlot *primary = font->slot;
    if (primary && (ui_font_slot_handle(ui, primary) == handle || (hash && primary->os_font_hash == hash)))
        return true;
    for (u32 i = 0; i < font->style->fallback_count; i++) {
        const UIFallbackEntry *e = &font->style->fallbacks[i];
        if (e->slot == handle) return true;
        UIFontSlot *s = ui_font_slot_get(ui, e->slot);
        if (hash && s && s->os_font_hash == hash) return true;
    }
    return false;
}

static const MsdfGlyph *find_open(UISystem *ui, const UIFamilyStyle *style, u32 cp, u32 first, u32 end,
                                  UIFontSlot **out)
{
    // Searches only faces already open whose candidate number lies in [first, end). The range lets
    // ui_font_fallback_glyph try the default family separately, after the platform's face.
    for (u32 i = 0; i < style->fallback_count; i++) {
        const UIFallbackEntry *e = &style->fallbacks[i];
        if (e->candidate < first || e->candidate >= end) continue;
        UIFontSlot *s = ui_font_slot_get(ui, e->slot);
        if (!s || !s->index) continue;
        if (const MsdfGlyph *g = ui_font_find_glyph(s->index, cp)) {
            *out = s;
            return g;
        }
    }
    return nullptr;
}

// Counts the names after the chosen one: 5 names with index 1 chosen leave 3. Until the family has
// settled on a name there are none. The comparison before the subtraction keeps a chosen last name
// from wrapping below zero.
static u32 fallback_name_count(const UIFontFamily *f)
{
    if (!f->fallback_settled) return 0;
    u32 n = f->fallback_name_count > UI_FAMILY_MAX_FALLBACKS ? UI_FAMILY_MAX_FALLBACKS : f->fallback_name_count;
    return n > f->fallback_chosen + 1 ? n - f->fallback_chosen - 1 : 0;
}

static u32 fallback_family_count(const UIFontFamily *f)
{
    return f->fallback_family_count > UI_FAMILY_MAX_FALLBACKS ? UI_FAMILY_MAX_FALLBACKS : f->fallback_family_count;
}

// The platform's description of a face for a family style (normal stretch is passed as 0).
static OsFontDesc style_desc(const UIFamilyStyle *st, const char *name)
{
    OsFontDesc d{};
    d.family = name;
    d.weight = st->weight;
    d.italic = st->italic;
    d.stretch = st->stretch == 5 ? 0 : st->stretch;
    d.bold = st->weight >= 600;
    return d;
}

// OPEN_NOTHING uses the candidate up for good; OPEN_PENDING leaves it in place to be tried again,
// because its family's asset has not loaded yet.
enum : i32 { OPEN_DONE = 0, OPEN_NOTHING = 1, OPEN_PENDING = 2 };

static i32 open_candidate(UISystem *ui, const UIResolvedFont *font, u32 candidate, u64 *out)
{
    // Candidates are numbered in order of preference: the names after the chosen one, then the
    // fallback families, then the default family. With 2 names and 1 family, 0 and 1 are names, 2
    // is the family and 3 the default.
    UIFontFamily *f = font->family;
    const UIFamilyStyle *st = font->style;
    u32 names = fallback_name_count(f);
    *out = 0;
    if (candidate < names) {
        const char *name = f->fallback_names[f->fallback_chosen + 1 + candidate];
        Arena *arena = font_runtime_arena_create();
        if (!arena) return OPEN_NOTHING;
        OsFontDesc d = style_desc(st, name);
        OsFont *face = os_font_open_system(&d, nullptr);
        // Different names can lead to a face that is already open; its hash exposes this before a
        // slot is spent on it. This path must release the face and its arena itself; past it both
        // are handed to the slot.
        if (!face || fallback_is_open(ui, font, 0, os_font_hash(face))) {
            os_font_close(face);
            arena_destroy(arena);
            return OPEN_NOTHING;
        }
        *out = ui_font_slot_for_os_font(ui, face, arena, ui_family_cache_folder(ui, f));
        return handle_generation(*out) ? OPEN_DONE : OPEN_NOTHING;
    }
    u64 handle = 0;
    UIFontFamily *other = nullptr;
    if (candidate < names + fallback_family_count(f)) {
        handle = f->fallback_families[candidate - names];
        other = ui_font_family_get(ui, handle);
    } else {
        other = default_family(ui, &handle);
    }
    // A family cannot be its own fallback, which also covers the default family falling back to
    // itself.
    if (!other || other == f) return OPEN_NOTHING;
    // Such a family can make a styled font at once; one with neither is still waiting for its
    // asset, or the asset failed.
    if (other->os_backed || other->style_count) {
        UIFamilyStyle *s = ui_family_style_font(ui, other, ui_style_word(st->weight, st->italic, st->stretch));
        if (!s || handle_generation(s->font) == 0) return OPEN_NOTHING;
        *out = s->font;
        return OPEN_DONE;
    }
    if (other->asset && ui->assets && asset_get_state(ui->assets, other->asset) != ASSET_STATE_FAILED)
        return OPEN_PENDING;
    return OPEN_NOTHING;
}

static const MsdfGlyph *open_next(UISystem *ui, const UIResolvedFont *font, u32 cp, u32 end, bool *pending,
                                  UIFontSlot **out)
{
    // Opens candidates in order, up to but not including end, until one has the glyph. Faces
    // opened on the way stay in the list even without it, so find_open can serve later code points
    // from them. The position is kept in the style, so a candidate that was opened or refused is
    // not tried again.
    UIFamilyStyle *st = font->style;
    u32 b = fallback_name_count(font->family) + fallback_family_count(font->family);
    while (st->next_candidate < end) {
        if (st->fallback_count >= UI_FAMILY_MAX_FALLBACKS) {
            JX_LOG_WARN("ui", "ui font fallback: % keeps % fallback fonts at most; the rest of its order is not opened",
                        font->family->name.value, UI_FAMILY_MAX_FALLBACKS);
            // Moves past the default family, the last candidate, so that neither the search nor
            // this warning repeats for the style.
            st->next_candidate = (u8)(b + 1);
            return nullptr;
        }
        u64 start = os_now_ns();
        u32 candidate = st->next_candidate;
        u64 handle = 0;
        i32 r = open_candidate(ui, font, candidate, &handle);
        // Stops here instead of skipping ahead: opening a later candidate now would let a less
        // preferred face take the code point.
        if (r == OPEN_PENDING) {
            *pending = true;
            return nullptr;
        }
        // Advances before the result is judged, so a candidate that fails is not reopened for
        // every missing glyph.
        st->next_candidate++;
        if (r != OPEN_DONE) continue;
        UIFontSlot *s = ui_font_slot_get(ui, handle);
        // A family candidate can return a font that is already the primary or in the list; adding
        // it again would waste one of the limited entries.
        if (!s || fallback_is_open(ui, font, handle, s->os_font_hash)) continue;
        st->fallbacks[st->fallback_count++] = UIFallbackEntry{handle, (u8)candidate, {}};
        JX_LOG_INFO("ui", "ui font fallback: % opened fallback % (candidate %) for U+% in % ms",
                    font->family->name.value, st->fallback_count, candidate, codepoint_text(cp).text,
                    fmt_prec((f64)(os_now_ns() - start) / 1e6, 2));
        if (const MsdfGlyph *g = s->index ? ui_font_find_glyph(s->index, cp) : nullptr) {
            *out = s;
            return g;
        }
    }
    return nullptr;
}

// Bits 0-20 hold the code point, 21-30 the weight, 31 italic, 32-35 stretch and 36 up the family
// slot. U+4E00 at weight 400, upright, stretch 0, family slot 2 gives 0x2032004E00. Two requests
// with the same key share one cached face.
static u64 platform_key(u32 cp, const UIFamilyStyle *st, u32 family_slot)
{
    return (u64)cp | (u64)(st->weight & 0x3FF) << 21 | (u64)(st->italic & 1) << 31 | (u64)(st->stretch & 15) << 32 |
           (u64)family_slot << 36;
}

// The slot for a key in the platform-face cache; inserted (with slot 0) when *inserted.
static UIPlatformFaceValue *face_cache_find(UITextState *t, u64 key, bool *inserted)
{
    *inserted = false;
    // Open addressing with linear probing. A bucket holds the value's index in its high half and
    // the low 32 bits of the key's hash in its low half; all ones means empty. Values sit densely
    // in insertion order, and a later insertion may move them, so the returned pointer is good
    // only until then.
    if (!t->buckets) {
        t->bucket_count = k_face_buckets_first;
        t->buckets = (u64 *)arena_alloc(t->arena, (u64)t->bucket_count * 8, 16, 0);
        memset(t->buckets, 0xFF, (u64)t->bucket_count * 8);
        t->value_capacity = k_face_values_first;
        t->values = (UIPlatformFaceValue *)arena_alloc(t->arena, (u64)t->value_capacity * sizeof(UIPlatformFaceValue), 16, 1);
    }
    u64 h = ui_hash_u64(key);
    // Works as a modulo because the bucket count starts at 64 and only doubles.
    u32 mask = t->bucket_count - 1;
    for (u32 i = (u32)h & mask;; i = (i + 1) & mask) {
        u64 b = t->buckets[i];
        if (b == ~0ull) break;
        // The 32 hash bits reject most mismatches without touching the values; the full key then
        // settles collisions.
        if ((u32)b == (u32)h && t->values[b >> 32].key == key) return &t->values[b >> 32];
    }
    // Keeps the table at most half full, so a probe always meets an empty bucket and ends. With 64
    // buckets the 33rd entry (2 * 33 > 64) makes it 128.
    if (t->bucket_count < 2 * (t->value_count + 1)) {
        u32 n = t->bucket_count * 2;
        u64 *grown = (u64 *)arena_alloc(t->arena, (u64)n * 8, 16, 0);
        memset(grown, 0xFF, (u64)n * 8);
        // Rebuilt from the dense values; keys are unique there, so finding an empty bucket is
        // enough.
        for (u32 v = 0; v < t->value_count; v++) {
            u64 vh = ui_hash_u64(t->values[v].key);
            u32 i = (u32)vh & (n - 1);
            while (grown[i] != ~0ull) i = (i + 1) & (n - 1);
            grown[i] = (u64)v << 32 | (u32)vh;
        }
        t->buckets = grown;
        t->bucket_count = n;
        mask = n - 1;
    }
    if (t->value_count == t->value_capacity) {
        t->values = (UIPlatformFaceValue *)arena_realloc(t->arena, t->values,
                                                         (u64)t->value_capacity * 2 * sizeof(UIPlatformFaceValue), 0);
        t->value_capacity *= 2;
    }
    // Probes again from the start, since growth may have replaced both the buckets and the mask.
    u32 i = (u32)h & mask;
    while (t->buckets[i] != ~0ull) i = (i + 1) & mask;
    t->buckets[i] = (u64)t->value_count << 32 | (u32)h;
    UIPlatformFaceValue *v = &t->values[t->value_count++];
    *v = UIPlatformFaceValue{key, 0};
    *inserted = true;
    return v;
}

// Asks the platform for a face that covers the code point, once per key. A failure is remembered
// too: the entry stays with slot 0, so the slow request is not repeated each time the text is
// measured or drawn.
static const MsdfGlyph *platform_face_glyph(UISystem *ui, const UIResolvedFont *font, u32 cp, UIFontSlot **out)
{
    UIFontFamily *f = font->family;
    const UIFamilyStyle *st = font->style;
    u32 family_slot = handle_slot(font->family_handle);
    bool inserted = false;
    UIPlatformFaceValue *v = face_cache_find(ui->text_state, platform_key(cp, st, family_slot), &inserted);
    if (inserted) {
        // Prefers the platform name the family settled on, else the family's own name; the range
        // tests guard the read from fallback_names.
        const char *name = f->fallback_settled && f->fallback_chosen < f->fallback_name_count &&
                                   f->fallback_chosen < UI_FAMILY_MAX_FALLBACKS
                               ? f->fallback_names[f->fallback_chosen]
                               : f->name.value;
        if (!f->face_name && !f->fallback_settled) name = nullptr; // the system's own UI face
        u64 start = os_now_ns();
        Arena *arena = font_runtime_arena_create();
        OsFontDesc d = style_desc(st, name);
        OsFont *face = arena ? os_font_open_for_codepoint(&d, cp, nullptr) : nullptr;
        if (face) {
            v->slot = ui_font_slot_for_os_font(ui, face, arena, ui_family_cache_folder(ui, f));
            JX_LOG_INFO("ui", "ui font fallback: % opened the platform's face for U+% in % ms", f->name.value,
                        codepoint_text(cp).text, fmt_prec((f64)(os_now_ns() - start) / 1e6, 2));
        } else if (arena) {
            arena_destroy(arena);
        }
    }
    UIFontSlot *s = ui_font_slot_get(ui, v->slot);
    if (!s || !s->index) return nullptr;
    // Checked on each call: a cached face need not hold the glyph in its index, and null lets the
    // caller go on to the default family.
    const MsdfGlyph *g = ui_font_find_glyph(s->index, cp);
    if (g) *out = s;
    return g;
}

// Tries the family's own fallbacks, open ones first and then unopened ones, next the platform's
// face for this code point, and the default family last. On failure *slot is the primary slot.
// Opening fonts happens inside this call, so the first use of a new script can be slow.
const MsdfGlyph *ui_font_fallback_glyph(UISystem *ui, const UIResolvedFont *font, u32 cp, UIFontSlot **slot)
{
    *slot = font->slot;
    if (!font->style || !font->family) return nullptr;
    // Counts the family's own candidates, which makes b the number of the default family: the
    // ranges below are [0, b) and then [b, b + 1).
    u32 b = fallback_name_count(font->family) + fallback_family_count(font->family);
    UIFontSlot *found = nullptr;
    if (const MsdfGlyph *g = find_open(ui, font->style, cp, 0, b, &found)) {
        *slot = found;
        return g;
    }
    bool pending = false;
    if (const MsdfGlyph *g = open_next(ui, font, cp, b, &pending, &found)) {
        *slot = found;
        return g;
    }
    // A preferred family is still loading. Going on would open other faces for a code point it may
    // cover, so the sentinel stands in until a later call.
    if (pending) return nullptr;
    if (const MsdfGlyph *g = platform_face_glyph(ui, font, cp, &found)) {
        *slot = found;
        return g;
    }
    if (const MsdfGlyph *g = find_open(ui, font->style, cp, b, b + 1, &found)) {
        *slot = found;
        return g;
    }
    if (const MsdfGlyph *g = open_next(ui, font, cp, b + 1, &pending, &found)) {
        *slot = found;
        return g;
    }
    return nullptr;
}

// Returns the glyph together with the face that owns it; callers need that face for kerning,
// metrics and textures. font->slot must not be null.
const MsdfGlyph *ui_text_glyph(UISystem *ui, const UIResolvedFont *font, u32 cp, UIFontSlot **face)
{
    *face = font->slot;
    if (ui_is_default_ignorable(cp)) return nullptr;
    if (const MsdfGlyph *g = ui_font_find_glyph(font->slot->index, cp)) return g;
    if (font->style) {
        if (const MsdfGlyph *g = ui_font_fallback_glyph(ui, font, cp, face)) return g;
    }
    *face = font->slot;
    // Control characters draw nothing when no face has them, while any other missing code point
    // gets the primary face's sentinel.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return nullptr;
    return ui_font_find_glyph(font->slot->index, MSDF_SENTINEL_CODEPOINT);
}

// ---- Measuring -------------------------------------------------------------------------------

// Decodes the code point at *pos (moving past it) and gives its glyph and face; null when it
// draws nothing, which breaks kerning.
static const MsdfGlyph *next_glyph(UISystem *ui, const UIResolvedFont *font, const char *text, u32 length, u32 *pos,
                                   UIFontSlot **face)
{
    u32 cp = 0;
    *pos += utf8_decode_one(text, length, *pos, &cp);
    // Malformed input is stepped over without advance or sentinel.
    return cp == UTF_INVALID ? nullptr : ui_text_glyph(ui, font, cp, face);
}

f32 ui_measure_run(UISystem *ui, const UIResolvedFont *font, const char *text, u32 length, f32 size, f32 spacing,
                   f32 *baseline_acc, f32 *below_acc)
{
    f32 pen = 0;
    const MsdfGlyph *prev = nullptr;
    UIFontSlot *prev_face = nullptr, *accumulated = font->slot;
    for (u32 pos = 0; pos < length;) {
        UIFontSlot *face = nullptr;
        const MsdfGlyph *g = next_glyph(ui, font, text, length, &pos, &face);
        if (!g) {
            prev = nullptr;
            continue;
        }
        // Kerning needs both glyphs in one glyph array, so a change of face breaks it.
        if (prev && prev_face == face) pen += ui_font_kerning(face->index, prev, g) * size;
        pen += size * g->advance + spacing;
        // Line metrics are worked out only when the face changes. accumulated starts as the
        // primary face because the caller has already put its metrics in.
        if (baseline_acc && below_acc && face != accumulated) {
            f32 base = 0, below = 0;
            ui_font_line_metrics(face->index, size, &base, &below);
            if (base > *baseline_acc) *baseline_acc = base;
            if (below > *below_acc) *below_acc = below;
            accumulated = face;
        }
        prev = g;
        prev_face = face;
    }
    return pen;
}

// The layout engine's measuring callback. The size stays zero for foreign user data or while the
// font has no index, so such text takes no room until it is measured again.
LayoutDimensions *ui_measure_text(LayoutDimensions *out, LayoutStringSlice *text, LayoutTextElementConfig *config,
                                   void *user_data)
{
    *out = LayoutDimensions{};
    UISystem *ui = (UISystem *)user_data;
    if (!ui || ui->magic != UI_SYSTEM_MAGIC || !ui->font_slots) return out;
    UIResolvedFont font = ui_resolve_text_font(ui, config->font_id, nullptr);
    if (!font.slot) return out;
    f32 baseline = 0, below = 0;
    ui_font_line_metrics(font.slot->index, config->font_size, &baseline, &below);
    // Without a set line height the line grows to hold the tallest fallback face used; with one,
    // the primary face's metrics alone count.
    bool grow = config->line_height == 0;
    f32 pen = ui_measure_run(ui, &font, text->chars, text->length > 0 ? (u32)text->length : 0, config->font_size,
                             config->letter_spacing, grow ? &baseline : nullptr, grow ? &below : nullptr);
    f32 p = config->text_padding;
    out->width = pen + 2 * p;
    out->height = baseline + below + 2 * p;
    out->baseline = baseline + p;
    return out;
}

// ---- Staging ---------------------------------------------------------------------------------

static void glyph_staging_reserve(UISystem *ui, u32 want)
{
    // Doubles from the present capacity, then clamps: 1024 entries asked for 3000 become 4096, if
    // the ceiling allows. The capacity can stay below want, at the ceiling or when memory is
    // refused; ui_stage_glyphs then draws in batches. The area may move, so call this before
    // taking a pointer to it.
    if (want <= ui->glyph_staging_capacity) return;
    u32 cap = ui->glyph_staging_capacity ? ui->glyph_staging_capacity : 1;
    while (cap < want) cap *= 2;
    if (cap > ui->glyphs.ceiling) cap = ui->glyphs.ceiling;
    void *grown = arena_realloc(ui->glyph_staging_arena, ui->glyph_staging, (u64)cap * sizeof(UIGlyphInstance), 0);
    if (!grown) return;
    ui->glyph_staging = grown;
    ui->glyph_staging_capacity = cap;
}

// The face the staging loop draws from.
struct StageFace {
    UIFontSlot *slot;
    // The slot index in the high 16 bits, ready to be joined with a page number into a grouping
    // key.
    u32 prefix;
    const MsdfGlyph *replacement; // cooked fonts: U+FFFD with a cell
    bool page0_ready;
};

static void stage_face(UISystem *ui, UIFontSlot *slot, StageFace *f)
{
    f->slot = slot;
    f->prefix = ui_font_slot_index(ui, slot) << 16;
    f->replacement = nullptr;
    f->page0_ready = false;
    // Runtime faces get their textures from the font runtime, so the page and replacement set-up
    // below is for cooked fonts only.
    if (slot->runtime) return;
    // Must run before slot->pages is read below.
    ui_font_prepare_pages(ui, slot);
    const MsdfGlyph *r = ui_font_find_glyph(slot->index, 0xFFFD);
    // It stands in with page 0's texture, so only a cell on page 0 can.
    f->replacement = r && r->has_cell && r->page == 0 ? r : nullptr;
    f->page0_ready = slot->pages && slot->pages[0].state == UI_PAGE_RESIDENT && gpu_texture_ready(slot->pages[0].texture);
}

static void write_instance(UISystem *ui, UIGlyphInstance *out, const UIFontBlobAsset *index, const MsdfGlyph *g,
                           f32 pen, f32 baseline, f32 sx, f32 sy)
{
    // Layout positions are in device-independent pixels and instances in target pixels; a ratio
    // not yet set counts as 1.
    f32 r = ui->pixel_ratio > 0 ? ui->pixel_ratio : 1.0f;
    f32 w = index->atlas[3], h = index->atlas[4];
    // Plane bounds are per unit of font size with y pointing up, while the screen's y points down,
    // hence the minus for top. With pen 10, plane_left 0.05, sx 20 and ratio 2, left is (10 + 1) *
    // 2 = 22.
    out->left = (pen + g->plane_left * sx) * r;
    out->top = (baseline - g->plane_top * sy) * r;
    out->width = (g->plane_right - g->plane_left) * sx * r;
    out->height = (g->plane_top - g->plane_bottom) * sy * r;
    out->u0 = g->atlas_left / w;
    out->v0 = g->atlas_top / h;
    out->u1 = g->atlas_right / w;
    out->v1 = g->atlas_bottom / h;
    out->distance_range = index->atlas[0];
    out->page_width = w;
    out->page_height = h;
    // The rotation ui_draw_text_command stored before staging; it is copied so that each instance
    // keeps its own when the next command changes it.
    memcpy(out->matrix, ui->text_state->matrix, sizeof out->matrix);
}

// White space draws nothing whatever its glyph's state: a run never waits for it.
static bool draws_nothing(u32 codepoint)
{
    return codepoint == ' ' || codepoint == '\t' || codepoint == 0xA0 || codepoint == 0x3000 ||
           (codepoint >= 0x2000 && codepoint <= 0x200B) || codepoint == 0x202F || codepoint == 0x205F;
}

// A runtime face's glyph that will draw once rasterised and uploaded: queued now if it was not.
// A glyph that fits no cell is done and never pending.
static bool runtime_glyph_pending(UIFontSlot *slot, const MsdfGlyph *g)
{
    FontRuntime *rt = slot->runtime;
    u32 index = (u32)(g - blob_items<const MsdfGlyph>(&slot->index->glyphs));
    if (!g->has_cell) {
        // Requested even for white space, though white space is not reported as pending.
        font_runtime_request_glyph(rt, index);
        if (draws_nothing(g->codepoint)) return false;
        return !(index < rt->glyph_count && rt->glyph_state[index] == 2);
    }
    GpuTexture texture = font_runtime_page_texture(rt, g->page);
    // Having a cell is not enough: its page's texture must exist and be ready as well.
    return !(gpu_handle_generation(texture.id) && gpu_texture_ready(texture));
}

// Queues the text's missing runtime glyphs and returns how many are not drawable yet, counting a
// repeated character each time. Cooked faces do not count. 0 also comes back for null arguments or
// an unresolved font, so it does not prove that the text can be drawn.
u32 ui_text_warm(UISystem *ui, const UITextDesc *desc, const char *text, u32 length)
{
    if (!ui || !desc || !text) return 0;
    UIResolvedFont font = ui_resolve_text_font(ui, ui_text_font_id(desc), nullptr);
    if (!font.slot) return 0;
    u32 pending = 0;
    for (u32 pos = 0; pos < length;) {
        UIFontSlot *slot = nullptr;
        const MsdfGlyph *g = next_glyph(ui, &font, text, length, &pos, &slot);
        if (g && slot && slot->runtime && runtime_glyph_pending(slot, g)) pending++;
    }
    return pending;
}

// Adds instances from position n on, with keys running parallel to them, and returns the new
// count. If the area fills midway its contents are submitted and counting restarts at 0, so the
// result covers only what is still unsubmitted. keys needs room for glyph_staging_capacity
// entries, and that must not be 0. pen is a copy: the caller has to measure to learn where the run
// ended.
u32 ui_stage_glyphs(UISystem *ui, const UIResolvedFont *font, const char *text, u32 length, f32 pen, f32 baseline,
                    f32 sx, f32 sy, f32 spacing, u32 n, u32 *keys, UITextDraw *draw)
{
    UIGlyphInstance *staged = (UIGlyphInstance *)ui->glyph_staging;
    const MsdfGlyph *prev = nullptr;
    StageFace face{};
    for (u32 pos = 0; pos < length;) {
        UIFontSlot *slot = nullptr;
        const MsdfGlyph *g = next_glyph(ui, font, text, length, &pos, &slot);
        if (!g) {
            prev = nullptr;
            continue;
        }
        // Either the face is unchanged and the pair is kerned, or it changed and the cached face
        // data is reloaded; the first glyph of the run takes the second branch.
        if (prev && face.slot == slot) pen += ui_font_kerning(slot->index, prev, g) * sx;
        else if (face.slot != slot) stage_face(ui, slot, &face);
        prev = g;
        const MsdfGlyph *drawn = nullptr;
        GpuTexture texture{};
        u32 page = g->page;
        if (slot->runtime) {
            // The flag covers the whole command: ui_draw_text_command holds back what is staged,
            // so a word does not appear letter by letter.
            if (runtime_glyph_pending(slot, g)) ui->text_state->run_pending = 1;
            if (g->has_cell) {
                texture = font_runtime_page_texture(slot->runtime, g->page);
                if (gpu_handle_generation(texture.id) && gpu_texture_ready(texture)) drawn = g;
            }
        } else if (g->has_cell) {
            UIFontPage *p = g->page < slot->page_count ? &slot->pages[g->page] : nullptr;
            if (p) {
                // Marks the page as used this frame and asks for it if nobody has; nothing is
                // loaded here, so the glyph may have to wait for a later frame.
                p->last_used = ui->frame;
                if (p->state == UI_PAGE_NOT_WANTED) p->state = UI_PAGE_WANTED;
                if (p->state == UI_PAGE_RESIDENT && gpu_texture_ready(p->texture)) drawn = g;
            }
            // Until the real page is there U+FFFD is drawn from page 0, and the key must name page
            // 0 to match. The pen still moves by the real glyph's advance, so nothing shifts when
            // the page arrives.
            if (!drawn && face.replacement && face.page0_ready) {
                drawn = face.replacement;
                page = 0;
            }
        }
        if (drawn) {
            if (n >= ui->glyph_staging_capacity) {
                JX_LOG_WARN("ui", "ui glyph staging: a text run past the % glyph ceiling (UIInitDesc.max_glyphs) draws in batches",
                            ui->glyphs.ceiling);
                ui_submit_glyphs(ui, n, keys, draw);
                n = 0;
            }
            write_instance(ui, &staged[n], slot->index, drawn, pen, baseline, sx, sy);
            // Slot index 2 with page 5 gives 0x00020005; instances with equal keys share a texture
            // and can be drawn together. Page numbers must stay below 65536.
            keys[n++] = face.prefix | page;
        }
        // Moves even when nothing was drawn, to stay in step with ui_measure_run.
        pen += sx * g->advance + spacing;
    }
    return n;
}

// Copies the glyphs to the end of the frame's list, records them as one batch and returns the
// first one's index. It is an index and not a pointer because later growth moves the list.
// Outgrown arrays are left in the frame arena.
u32 ui_append_glyphs(UISystem *ui, const UIGlyphInstance *glyphs, u32 count)
{
    UITextState *t = ui->text_state;
    if (t->glyph_count + count > t->glyph_capacity) {
        // Doubles until the total fits: 200 glyphs held in 256 plus 100 more need 512.
        u32 cap = t->glyph_capacity ? t->glyph_capacity : k_glyph_list_first;
        while (cap < t->glyph_count + count) cap *= 2;
        UIGlyphInstance *grown = (UIGlyphInstance *)arena_alloc(ui->frame_arena, (u64)cap * sizeof(UIGlyphInstance), 16, 0);
        if (t->glyph_count) memcpy(grown, t->glyphs, (u64)t->glyph_count * sizeof(UIGlyphInstance));
        t->glyphs = grown;
        t->glyph_capacity = cap;
    }
    if (t->batch_count == t->batch_capacity) {
        u32 cap = t->batch_capacity ? t->batch_capacity * 2 : k_glyph_batches_first;
        UIGlyphBatch *grown = (UIGlyphBatch *)arena_alloc(ui->frame_arena, (u64)cap * sizeof(UIGlyphBatch), 16, 0);
        if (t->batch_count) memcpy(grown, t->batches, (u64)t->batch_count * sizeof(UIGlyphBatch));
        t->batches = grown;
        t->batch_capacity = cap;
    }
    u32 first = t->glyph_count;
    memcpy(t->glyphs + first, glyphs, (u64)count * sizeof(UIGlyphInstance));
    t->glyph_count += count;
    t->batches[t->batch_count++] = UIGlyphBatch{first, count, 0, 0, 0};
    return first;
}

void ui_submit_glyphs(UISystem *ui, u32 count, const u32 *keys, UITextDraw *draw)
{
    if (count == 0) return;
    // May nest inside the scope in which ui_draw_text_command keeps its keys; ending this inner
    // one first leaves them intact.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    UIGlyphInstance *staged = (UIGlyphInstance *)ui->glyph_staging;
    // Sized for the worst case, in which every glyph has its own key.
    u32 *group_keys = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 *starts = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 *counts = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 groups = 0;
    const UIGlyphInstance *ordered = staged;
    bool one_key = true;
    // A run from a single page is already grouped, so the sorting and its copy are skipped.
    for (u32 i = 1; i < count && one_key; i++) one_key = keys[i] == keys[0];
    if (one_key) {
        group_keys[0] = keys[0];
        starts[0] = 0;
        counts[0] = count;
        groups = 1;
    } else {
        // Group by key in order of first appearance; glyphs keep their order within a key.
        for (u32 i = 0; i < count; i++) {
            u32 g = 0;
            while (g < groups && group_keys[g] != keys[i]) g++;
            if (g == groups) {
                group_keys[groups] = keys[i];
                counts[groups++] = 0;
            }
            counts[g]++;
        }
        // Running totals give each group its first position. Keys A B A count 2 and 1, so A starts
        // at 0 and B at 2, and the sorted order is glyphs 0, 2, 1.
        for (u32 g = 0, at = 0; g < groups; g++) {
            starts[g] = at;
            at += counts[g];
        }
        UIGlyphInstance *sorted = (UIGlyphInstance *)arena_alloc(scope.arena, (u64)count * sizeof(UIGlyphInstance), 16, 0);
        // Counts the glyphs placed so far in each group, so it has to start zeroed.
        u32 *fill = (u32 *)arena_alloc(scope.arena, (u64)groups * 4, 16, 1);
        for (u32 i = 0; i < count; i++) {
            u32 g = 0;
            while (group_keys[g] != keys[i]) g++;
            sorted[starts[g] + fill[g]++] = staged[i];
        }
        ordered = sorted;
    }
    u32 first = 0;
    // Without a direct draw the glyphs wait in the frame's list; a direct one writes them to the
    // GPU buffer now. first is an instance index in whichever of the two was used.
    if (!draw || !draw->direct) {
        first = ui_append_glyphs(ui, ordered, count);
    } else {
        u32 bytes = count * (u32)sizeof(UIGlyphInstance);
        // Must be asked before appending. A batch that does not fit is dropped whole, and the
        // scratch scope still has to be closed on this early return.
        if (ui_glyph_buffer_overflows(ui, bytes)) {
            temp_scope_end(scope);
            return;
        }
        // The append gives a byte offset; dividing by the instance size makes it an index.
        first = gpu_append_buffer(ui->glyphs.buffer, ordered, bytes) / (u32)sizeof(UIGlyphInstance);
    }
    ui_draw_glyph_groups(ui, draw, first, group_keys, starts, counts, groups);
    temp_scope_end(scope);
}

// ---- Drawing a text command ------------------------------------------------------------------

// Scale, offset and the unit-column rotation of a command's 2 x 3 transform; false when it is
// degenerate.
static bool decompose(const LayoutAffine *m, f32 *sx, f32 *sy, f32 *ox, f32 *oy, f32 rot[4])
{
    // Identity first, so the unrotated path and the degenerate one both leave a valid matrix
    // behind.
    rot[0] = 1, rot[1] = 0, rot[2] = 0, rot[3] = 1;
    // Without rotation or skew the scales keep their signs and the offset is used as it is.
    if (m->b == 0 && m->c == 0) {
        *sx = m->a, *sy = m->d, *ox = m->tx, *oy = m->ty;
        return true;
    }
    f32 det = m->a * m->d - m->c * m->b;
    f32 ha = m->a * m->a + m->b * m->b, hb = m->c * m->c + m->d * m->d, mm = sqrtf(ha * hb);
    // Compared with the product of the column lengths, so the test does not depend on scale. It
    // rejects zero or nearly parallel columns, which would otherwise cause a division by zero or
    // huge offsets below.
    if (fabsf(det) <= mm * 1e-6f) return false;
    *sx = sqrtf(ha), *sy = sqrtf(hb);
    // The columns at unit length. The shader matrix is applied after positioning, so the offset is
    // solved for in the rotated frame. A quarter turn at scale 2 (a 0, b 2, c -2, d 0) with tx 10,
    // ty 0 gives rot 0, 1, -1, 0 and offset (0, -10), which rot turns back into (10, 0).
    rot[0] = m->a / *sx, rot[1] = m->b / *sx, rot[2] = m->c / *sy, rot[3] = m->d / *sy;
    *ox = (rot[3] * m->tx - rot[2] * m->ty) * mm / det;
    *oy = (rot[0] * m->ty - rot[1] * m->tx) * mm / det;
    return true;
}

void ui_draw_text_command(UISystem *ui, const LayoutRenderCommand *command, const UIResolvedFont *font,
                          UITextDraw *draw)
{
    if (!font || !font->slot) return;
    const LayoutTextRenderData *t = &command->render_data.text;
    LayoutAffine identity{1, 0, 0, 1, 0, 0};
    // A transform whose four linear terms are all 0 stands for none: identity is used and its tx
    // and ty are ignored.
    const LayoutAffine *m = command->transform.a == 0 && command->transform.d == 0 && command->transform.b == 0 &&
                                     command->transform.c == 0
                                 ? &identity
                                 : &command->transform;
    f32 sx = 1, sy = 1, ox = 0, oy = 0;
    // Also stores the rotation in the text state, where write_instance reads it, so it must come
    // before staging. A degenerate transform draws nothing.
    if (!decompose(m, &sx, &sy, &ox, &oy, ui->text_state->matrix)) return;
    f32 x = command->bounding_box.x, y = command->bounding_box.y;
    if (sx != 1 || sy != 1 || ox != 0 || oy != 0) {
        x = x * sx + ox;
        y = y * sy + oy;
    }
    f32 pen = x + t->text_padding * sx;
    f32 baseline = y + t->baseline * sy;
    f32 size_x = t->font_size * sx, size_y = t->font_size * sy, spacing = t->letter_spacing * sx;
    u32 length = t->string_contents.length > 0 ? (u32)t->string_contents.length : 0;
    // The length in bytes bounds the number of glyphs, as a code point takes at least one byte;
    // the extra entries leave room for the ellipsis. 64 bits keep the sum from wrapping before it
    // is clamped to the ceiling.
    u64 want = (u64)length + 6;
    glyph_staging_reserve(ui, (u32)(want < ui->glyphs.ceiling ? want : ui->glyphs.ceiling));
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Allocated after the reserve because it must match the final staging capacity.
    u32 *keys = (u32 *)arena_alloc(scope.arena, (u64)ui->glyph_staging_capacity * 4, 16, 0);
    char ellipsis[4];
    u32 ellipsis_len = utf8_encode_one(k_ellipsis, ellipsis);
    const char *chars = t->string_contents.chars;
    u32 n = 0;
    // Cleared once per command, since the ellipsis and the text are staged separately but held
    // back together.
    ui->text_state->run_pending = 0;
    if (t->truncated && t->ellipsis_at_start) {
        n = ui_stage_glyphs(ui, font, ellipsis, ellipsis_len, pen, baseline, size_x, size_y, spacing, n, keys, draw);
        // Staging returns a count and not the pen, so the ellipsis is measured with the same
        // scaled size and spacing to find where the text starts.
        pen += ui_measure_run(ui, font, ellipsis, ellipsis_len, size_x, spacing, nullptr, nullptr);
        n = ui_stage_glyphs(ui, font, chars, length, pen, baseline, size_x, size_y, spacing, n, keys, draw);
    } else if (t->truncated) {
        n = ui_stage_glyphs(ui, font, chars, length, pen, baseline, size_x, size_y, spacing, n, keys, draw);
        // The text's measured width is where its last glyph left the pen, so the ellipsis follows
        // directly.
        f32 width = ui_measure_run(ui, font, chars, length, size_x, spacing, nullptr, nullptr);
        n = ui_stage_glyphs(ui, font, ellipsis, ellipsis_len, pen + width, baseline, size_x, size_y, spacing, n, keys,
                            draw);
    } else {
        n = ui_stage_glyphs(ui, font, chars, length, pen, baseline, size_x, size_y, spacing, n, keys, draw);
    }
    // One glyph that is not ready holds back everything still staged; its request is already
    // queued, so a later frame can draw the run. Batches submitted while staging are not recalled.
    if (!ui->text_state->run_pending) ui_submit_glyphs(ui, n, keys, draw);
    temp_scope_end(scope);
}
