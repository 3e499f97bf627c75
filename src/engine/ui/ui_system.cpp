// ui_system.cpp: creation, the frame, the GPU buffers with their growth, the frame allocator
// and the layout engine's error reports.
#include "engine/ui/ui_system.h"

#include "engine/input.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_text.h"
#include "engine/ui/ui_title_bar.h"
#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"
#include "lib/allocator_tlsf.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <string.h>

// Builds the UI system record, runs frames around the layout engine and sizes the GPU instance
// buffers. ui_create hands back a record even when the layout memory fails; initialised then stays
// unset, and the frame and pointer calls test it before touching the layout. A frame start resets
// the frame arena and opens a layout; ui_end_frame closes it and keeps the render commands, their
// text copied into that arena. A glyph batch that does not fit is dropped and leaves a growth
// request, which ui_track_buffers serves at a later frame start. Layout callbacks find the record
// again through user data and its magic number.
static const u32 k_default_font_slots = 32;
static const u32 k_default_max_quads = 32768;
static const u32 k_default_max_glyphs = 32768;
static const u32 k_default_initial_quads = 8192;
static const u32 k_default_initial_glyphs = 1024;
static const i32 k_default_max_elements = 8192;
static const i32 k_min_max_elements = 2048;
static const i32 k_measure_cache_words = 65536;
static const u32 k_default_page_budget = 25165824;
static const u32 k_small_buffer_entries = 256; // clip paths and paints
static const u32 k_glyph_staging_first = 1024;
static const char *k_fallback_font = "engine/fonts/inter/Inter-Regular.jxa";

// While set, ui_create acts as if the layout arena could not be made, so the path that returns an
// uninitialised record can be exercised.
static bool g_fail_layout_arena;

void ui_test_fail_layout_arena(bool on) { g_fail_layout_arena = on; }

// ---- Buffers ---------------------------------------------------------------------------------

static GpuBufferDesc buffer_desc(u32 elements, u32 stride, const char *label)
{
    GpuBufferDesc d{};
    d.type = GPU_BUFFER_STORAGE;
    d.usage = GPU_BUFFER_CPU_WRITE;
    d.size = elements * stride;
    d.stride = stride;
    d.label = label;
    return d;
}
static GpuBufferDesc quad_buffer_desc(u32 n) { return buffer_desc(n, UI_QUAD_INSTANCE_BYTES, "ui_quad: quads"); }
static GpuBufferDesc glyph_buffer_desc(u32 n) { return buffer_desc(n, UI_GLYPH_INSTANCE_BYTES, "ui_text: glyphs"); }
static GpuBufferDesc clip_path_buffer_desc(u32 n)
{
    return buffer_desc(n, UI_CLIP_PATH_RECORD_BYTES, "ui_quad: ui_clip_paths");
}
static GpuBufferDesc paint_buffer_desc(u32 n) { return buffer_desc(n, UI_PAINT_RECORD_BYTES, "ui_quad: ui_paints"); }

// Sets the handle and capacity and leaves ceiling, request and last_write alone, so ui_create may
// fill in the ceilings before it makes the buffers.
static void make_buffer(UIBuffer *b, u32 elements, UIBufferMaker maker)
{
    GpuBufferDesc d = maker(elements);
    b->buffer = gpu_make_buffer(&d);
    b->capacity = elements;
}

// Swaps in a new buffer of *request elements. The old contents are not carried over, so it must
// run before the frame writes anything to the buffer; grow_if_asked checks that for the buffers
// here.
void ui_grow_buffer(UISystem *ui, GpuBuffer *buffer, u32 *capacity, u32 *request,
                    UIBufferMaker maker, const char *name)
{
    (void)ui;
    // Taken and cleared before the attempt, so a failed growth is not repeated each frame; the
    // next overflow has to ask again.
    u32 want = *request;
    *request = 0;
    GpuBufferDesc d = maker(want);
    GpuBuffer grown = gpu_make_buffer(&d);
    // Generation 0 marks a handle that was not made. The old buffer and its capacity stay in use,
    // and drawing goes on at the old size.
    if (gpu_handle_generation(grown.id) == 0) {
        JX_LOG_ERROR("ui", "ui: failed to grow % buffer to % elements", name, want);
        return;
    }
    // The old buffer goes after its replacement exists, so a failure above never leaves the system
    // without one.
    gpu_destroy_buffer(*buffer);
    *buffer = grown;
    *capacity = want;
    JX_LOG_INFO("ui", "ui: grew % buffer to % elements", name, want);
}

static void grow_if_asked(UISystem *ui, UIBuffer *b, u64 gpu_frame, UIBufferMaker maker, const char *name)
{
    // A buffer already written in this GPU frame may have draws recorded against it, so the
    // request waits. One posted in GPU frame 7 after a write in frame 7 is served at the first
    // call that sees another index.
    if (b->request && b->last_write != gpu_frame)
        ui_grow_buffer(ui, &b->buffer, &b->capacity, &b->request, maker, name);
}

// Closes the books on the previous GPU frame, then serves growth requests. begin_build calls it
// before the layout opens, ahead of the new frame's drawing.
void ui_track_buffers(UISystem *ui)
{
    u64 gpu_frame = gpu_get_frame_index();
    // Several UI frames can start within one GPU frame; the counters and warning flags are reset
    // for the first of them, so later ones add to the same totals.
    if (gpu_frame != ui->gpu_frame_seen) {
        ui->glyph_full_warned = ui->quad_full_warned = 0;
        ui->clip_path_full_warned = ui->paint_full_warned = 0;
        ui->glyphs_dropped = ui->quads_dropped = 0;
        ui->gpu_frame_seen = gpu_frame;
        bool raised = false;
        if (ui->quads_written > ui->peak_quads) {
            ui->peak_quads = ui->quads_written;
            raised = true;
        }
        // glyphs_asked also counts dropped batches, so this peak can exceed the capacity and shows
        // the size that would have been enough. The quad peak is taken from quads_written.
        if (ui->glyphs_asked > ui->peak_glyphs) {
            ui->peak_glyphs = ui->glyphs_asked;
            raised = true;
        }
        if (raised)
            JX_LOG_INFO("ui", "ui: peak use % quads (capacity %), % glyphs (capacity %)", ui->peak_quads,
                        ui->quads.capacity, ui->peak_glyphs, ui->glyphs.capacity);
        ui->quads_written = 0;
        ui->glyphs_asked = 0;
    }
    // Outside the test above on purpose of timing: a request still pending is looked at again on
    // each call, even when the GPU frame has not moved on.
    grow_if_asked(ui, &ui->glyphs, gpu_frame, glyph_buffer_desc, "glyph");
    grow_if_asked(ui, &ui->quads, gpu_frame, quad_buffer_desc, "quad");
    grow_if_asked(ui, &ui->clip_paths, gpu_frame, clip_path_buffer_desc, "clip-path");
    grow_if_asked(ui, &ui->paints, gpu_frame, paint_buffer_desc, "paint");
}

// Tells the caller whether a batch of glyph bytes must be dropped. A batch that fits marks the
// buffer as written in this GPU frame, which holds growth back; one that does not fit raises the
// growth request.
bool ui_glyph_buffer_overflows(UISystem *ui, u32 bytes)
{
    u32 n = bytes / UI_GLYPH_INSTANCE_BYTES;
    UIBuffer *b = &ui->glyphs;
    ui->glyphs_asked += n;
    if (!gpu_buffer_would_overflow(b->buffer, bytes)) {
        b->last_write = gpu_get_frame_index();
        return false;
    }
    ui->glyphs_dropped += n;
    if (b->capacity < b->ceiling) {
        // The request covers the capacity plus what this GPU frame has dropped so far, is at least
        // double, and stops at the ceiling. With capacity 1024 and ceiling 32768, 100 dropped
        // glyphs give 1124, raised to 2048; 3000 dropped give 4024. The sum is 64-bit so that
        // doubling cannot wrap before the clamp.
        u64 want = (u64)b->capacity + ui->glyphs_dropped;
        if (want < 2ull * b->capacity) want = 2ull * b->capacity;
        if (want > b->ceiling) want = b->ceiling;
        // Keeps the largest request, since several batches can overflow before the buffer is next
        // grown.
        if (b->request < want) b->request = (u32)want;
    }
    if (!ui->glyph_full_warned) {
        ui->glyph_full_warned = 1;
        JX_LOG_WARN("ui",
                    "ui: glyph buffer full at % elements (ceiling %), dropping a batch — this frame renders "
                    "short. raise UIInitDesc.initial_glyphs; max_glyphs is only the ceiling",
                    b->capacity, b->ceiling);
    }
    return true;
}

// ---- Reports ---------------------------------------------------------------------------------

bool ui_warn_once(UISystem *ui, UIWarnOnceSet *set, u32 id)
{
    // Returns true the first time an id is seen and false after that. The set is an open-addressed
    // table of slots, each holding an id and its index in ids, the list of ids in order of
    // arrival. When memory runs out it returns true without recording the id, so a report may
    // repeat but is not lost.
    Allocator *al = &ui->heap_allocator;
    if (!set->slots) {
        set->slots = (UIWarnSlot *)al->alloc(al->user, 64 * sizeof(UIWarnSlot), 8, 0);
        set->ids = (u32 *)al->alloc(al->user, 32 * sizeof(u32), 4, 0);
        if (!set->slots || !set->ids) {
            if (set->slots) al->free(al->user, set->slots);
            if (set->ids) al->free(al->user, set->ids);
            *set = UIWarnOnceSet{};
            return true; // nowhere to remember it: report rather than stay silent
        }
        // Filling with 0xFF gives each slot the index 0xFFFFFFFF, the mark of an empty slot.
        // Emptiness is judged by index and not by id, so any id value can be stored.
        memset(set->slots, 0xFF, 64 * sizeof(UIWarnSlot));
        set->mask = 63;
        set->id_capacity = 32;
    }
    // Linear probing from the id's home slot. The loop has no bound of its own; it ends because
    // the growth rule below always leaves empty slots.
    for (u32 i = id & set->mask;; i = (i + 1) & set->mask) {
        if (set->slots[i].index == 0xFFFFFFFFu) break;
        if (set->slots[i].id == id) return false;
    }
    // Keeps the table at most half full. With 64 slots, the 32nd id still fits (2 * 31 + 2 = 64),
    // while the 33rd needs 66 and doubles the table to 128.
    if (set->mask + 1 < 2 * set->count + 2) {
        u32 size = 2 * set->mask + 2;
        UIWarnSlot *grown = (UIWarnSlot *)al->alloc(al->user, (u64)size * sizeof(UIWarnSlot), 8, 0);
        if (!grown) return true;
        memset(grown, 0xFF, (u64)size * sizeof(UIWarnSlot));
        // Rebuilt from ids, so the old slots need not be scanned. Sizes are powers of two, which
        // lets size - 1 serve as the mask.
        for (u32 k = 0; k < set->count; k++) {
            u32 i = set->ids[k] & (size - 1);
            while (grown[i].index != 0xFFFFFFFFu) i = (i + 1) & (size - 1);
            grown[i] = UIWarnSlot{set->ids[k], k};
        }
        al->free(al->user, set->slots);
        set->slots = grown;
        set->mask = size - 1;
    }
    // The doubled list is stored after the realloc succeeds. If it fails, count is unchanged and
    // the table, grown or not, still matches the list.
    if (set->count == set->id_capacity) {
        u32 *ids = (u32 *)al->realloc(al->user, set->ids, (u64)set->id_capacity * 2 * sizeof(u32), 0);
        if (!ids) return true;
        set->ids = ids;
        set->id_capacity *= 2;
    }
    // Probes afresh, because the mask may have changed since the lookup above.
    u32 i = id & set->mask;
    while (set->slots[i].index != 0xFFFFFFFFu) i = (i + 1) & set->mask;
    set->slots[i] = UIWarnSlot{id, set->count};
    set->ids[set->count++] = id;
    return true;
}

// Works out how an id was declared by hashing its name again and comparing. The text is allocated
// from the given allocator and lives as long as that does.
String ui_describe_id(const LayoutElementId *id, Allocator *allocator)
{
    const LayoutString &name = id->string_id;
    if (name.length <= 0 || !name.chars) return fmt_alloc(allocator, "<anonymous 0x%>", fmt_hex(id->id));
    FmtArg text = fmt_str(name.chars, (u64)name.length);
    // The plain form is tried first, then the indexed form with its fixed seed. An id that matches
    // neither is described as scoped to its parent.
    if (layout_hash_string(name, 0, 0).id == id->id) return fmt_alloc(allocator, "ui_id(\"%\")", text);
    if (layout_hash_string(name, id->offset, 0x9E3779B9u).id == id->id)
        return fmt_alloc(allocator, "ui_idi(\"%\", %)", text, id->offset);
    return fmt_alloc(allocator, "\"%\"[%] (parent-scoped)", text, id->offset);
}

// Turns callback user data back into the system, or null when the magic does not match. The
// pointer must be null or readable, since the magic is read through it.
static UISystem *as_ui(void *user_data)
{
    UISystem *ui = (UISystem *)user_data;
    return ui && ui->magic == UI_SYSTEM_MAGIC ? ui : nullptr;
}

void ui_report_duplicate_id(UISystem *ui, const LayoutErrorData *error)
{
    // With a system, an id is reported once over its lifetime and not once per frame. Without one
    // there is nowhere to remember it, so each call reports.
    if (ui && !ui_warn_once(ui, &ui->duplicate_reported, error->element_id.id)) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator al;
    arena_allocator(&al, scope.arena);
    String first = ui_describe_id(&error->element_id, &al);
    String second = ui_describe_id(&error->previous_element_id, &al);
    const char *location = "";
    // Equal descriptions mean one name was declared twice, as when both read ui_id("row").
    // Different descriptions mean two distinct names landed on the same hash, which calls for
    // another message.
    if (first.len == second.len && memcmp(first.value, second.value, first.len) == 0) {
        JX_LOG_ERROR("ui",
                     "ui: duplicate id 0x% % declared twice in one frame%; the second is hit-tested and "
                     "scrolled as the first, give it a distinct name or index",
                     fmt_hex(error->element_id.id), first, location);
    } else {
        JX_LOG_ERROR("ui", "ui: id hash collision 0x%: % and % hash to the same id%; rename one",
                     fmt_hex(error->element_id.id), first, second, location);
    }
    temp_scope_end(scope);
}

// Receives the layout engine's errors; ui_create registers it with the system as user data. A null
// system is allowed for and loses the once-per-id filtering.
void ui_layout_error_handler(LayoutErrorData *error)
{
    UISystem *ui = as_ui(error->user_data);
    switch (error->error_type) {
    case LAYOUT_ERROR_DUPLICATE_ID:
        ui_report_duplicate_id(ui, error);
        break;
    case LAYOUT_ERROR_SKEW_CLAMPED: {
        // Leaves before the temporary scope is opened, so the scope's begin and end stay paired.
        if (ui && !ui_warn_once(ui, &ui->skew_reported, error->element_id.id)) break;
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        Allocator al;
        arena_allocator(&al, scope.arena);
        JX_LOG_WARN("ui", "ui: % declares a skew of 90 degrees or more; clamped to %",
                    ui_describe_id(&error->element_id, &al), 89.9);
        temp_scope_end(scope);
        break;
    }
    case LAYOUT_ERROR_INVALID_SIZE: // a warning, sent once per context
        // The engine's text is passed as an argument, so a % inside it is not read as a
        // placeholder. A negative length counts as 0, since the cast to u64 would make it
        // enormous.
        JX_LOG_WARN("ui", "%",
                    fmt_str(error->error_text.chars, (u64)(error->error_text.length > 0 ? error->error_text.length : 0)));
        break;
    default:
        JX_LOG_ERROR("ui", "layout: type=% text=%", error->error_type,
                     fmt_str(error->error_text.chars, (u64)(error->error_text.length > 0 ? error->error_text.length : 0)));
        break;
    }
}

// ---- Creation --------------------------------------------------------------------------------

static Arena *named_arena(u64 reserve, u64 commit, const char *name)
{
    // A failed arena comes back as null and unnamed; the caller decides what that means.
    // required_arena asserts, while ui_create reports it for the layout.
    Arena *a = arena_create(reserve, commit, __FILE__, __LINE__);
    if (a) arena_set_name(a, name);
    return a;
}

// Arenas below the layout's are small reservations; a null one is a broken machine.
static Arena *required_arena(u64 reserve, u64 commit, const char *name)
{
    Arena *a = named_arena(reserve, commit, name);
    JX_ASSERTF(a, "assert triggered: ui: cannot make the % arena", name);
    return a;
}

// The font cache folder into the record's field: the given one when it fits, else the per-user
// one. A folder that does not fit is refused whole (never cut to a different folder).
static void set_font_cache_dir(UISystem *ui, const char *given)
{
    // An empty field means the cache is off, so each early return below leaves it off. ui_create
    // turns an empty field into a null folder for the font loader.
    ui->font_cache_dir[0] = 0;
    if (given) {
        u64 n = strlen(given);
        // The terminator needs a byte too, so the longest folder that fits has
        // UI_FONT_CACHE_DIR_BYTES - 1 characters.
        if (n >= UI_FONT_CACHE_DIR_BYTES) {
            JX_LOG_WARN("ui", "ui: font cache folder longer than % bytes; the font cache is off",
                        UI_FONT_CACHE_DIR_BYTES - 1);
            return;
        }
        memcpy(ui->font_cache_dir, given, n + 1);
        return;
    }
    // Larger than a common path needs, so that a folder too long for the field can still be
    // fetched and reported with its own message.
    char path[4096];
    u32 n = os_app_data_dir("fontcache", path, sizeof path);
    if (n == 0) {
        JX_LOG_WARN("ui", "ui: no per-user data folder for the font cache; the font cache is off");
        return;
    }
    if (n >= UI_FONT_CACHE_DIR_BYTES) {
        JX_LOG_WARN("ui", "ui: font cache folder longer than % bytes; the font cache is off",
                    UI_FONT_CACHE_DIR_BYTES - 1);
        return;
    }
    memcpy(ui->font_cache_dir, path, (u64)n + 1);
}

static void read_window_size(UISystem *ui)
{
    JxWindowMetrics m{};
    jx_window_metrics(&m);
    ui->width = m.width;
    ui->height = m.height;
    ui->pixel_ratio = m.render_dpr;
}

// A valid render target means drawing goes to it and the window is ignored. It reads
// ui->render_target, so ui_create must store that field before asking.
static bool offscreen(const UISystem *ui) { return gpu_handle_generation(ui->render_target.id) != 0; }

// Zero stands for "not given", so a caller cannot ask for a count of zero through these fields.
static u32 or_default(u32 v, u32 fallback) { return v ? v : fallback; }

// Sets up the system in a fixed order, because later steps use earlier ones: the heap and the font
// cache folder come before the fonts, and the layout context before the measure callback. Check
// initialised on the result, not null. A null descriptor selects the defaults.
UISystem *ui_create(const UIInitDesc *desc_in, AssetSystem *assets)
{
    UIInitDesc desc = desc_in ? *desc_in : UIInitDesc{};
    u32 max_quads = or_default(desc.max_quad_instances, k_default_max_quads);
    u32 max_glyphs = or_default(desc.max_glyphs, k_default_max_glyphs);
    u32 initial_quads = or_default(desc.initial_quad_instances, k_default_initial_quads);
    u32 initial_glyphs = or_default(desc.initial_glyphs, k_default_initial_glyphs);
    // A buffer must not start above its own ceiling, as the growth logic assumes capacity is at
    // most the ceiling.
    if (initial_quads > max_quads) initial_quads = max_quads;
    if (initial_glyphs > max_glyphs) initial_glyphs = max_glyphs;
    // Zero picks 8192 and anything below 2048 is raised to it, so 500 and a negative count both
    // give 2048.
    i32 max_elements = desc.max_elements ? desc.max_elements : k_default_max_elements;
    if (max_elements < k_min_max_elements) max_elements = k_min_max_elements;

    // 1-2: the record and the heap.
    Arena *arena = required_arena(JX_MB(16), JX_KB(64), "ui: system + layout");
    UISystem *ui = (UISystem *)arena_alloc(arena, sizeof(UISystem), 64, 1);
    ui->magic = UI_SYSTEM_MAGIC;
    ui->arena = arena;
    ui->heap = tlsf_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    tlsf_allocator(&ui->heap_allocator, ui->heap);

    // 3-4: fonts.
    set_font_cache_dir(ui, desc.font_cache_dir);
    ui->font_slot_count = or_default(desc.font_slot_count, k_default_font_slots);
    ui_font_slots_create(ui, ui->font_slot_count);
    ui_font_families_create(ui, ui->font_slot_count);

    // 5: staging and job areas.
    ui->quad_staging_arena = required_arena(JX_MB(1), JX_KB(4), "ui: quad staging");
    ui->quad_staging = arena_alloc(ui->quad_staging_arena, JX_MB(1), 16, 1);
    ui->glyph_staging_arena =
        required_arena((u64)max_glyphs * UI_GLYPH_INSTANCE_BYTES, JX_KB(4), "ui: glyph staging");
    // The arena reserves room for max_glyphs, but just the first 1024 entries, or fewer when
    // max_glyphs is lower, are taken now.
    ui->glyph_staging_capacity = max_glyphs < k_glyph_staging_first ? max_glyphs : k_glyph_staging_first;
    ui->glyph_staging = arena_alloc(ui->glyph_staging_arena,
                                    (u64)ui->glyph_staging_capacity * UI_GLYPH_INSTANCE_BYTES, 16, 1);
    ui->text_shadow_job_arena = required_arena(UI_TEXT_SHADOW_JOBS_MAX * sizeof(UITextShadowJob), 0,
                                               "ui: text-shadow jobs");
    ui->text_shadow_jobs = (UITextShadowJob *)arena_alloc(
        ui->text_shadow_job_arena, UI_TEXT_SHADOW_JOBS_MAX * sizeof(UITextShadowJob), 16, 1);
    ui->backdrop_job_arena =
        required_arena(UI_BACKDROP_JOBS_MAX * sizeof(UIBackdropJob), 0, "ui: backdrop jobs");
    ui->backdrop_jobs = (UIBackdropJob *)arena_alloc(ui->backdrop_job_arena,
                                                     UI_BACKDROP_JOBS_MAX * sizeof(UIBackdropJob), 16, 1);
    ui->frame_arena = required_arena(JX_MB(64), JX_KB(64), "ui: frame storage");
    ui->paint_arena = required_arena(JX_MB(64), JX_KB(64), "ui: paint records");
    arena_allocator(&ui->quad_staging_allocator, ui->quad_staging_arena);
    arena_allocator(&ui->glyph_staging_allocator, ui->glyph_staging_arena);
    arena_allocator(&ui->text_shadow_job_allocator, ui->text_shadow_job_arena);
    arena_allocator(&ui->backdrop_job_allocator, ui->backdrop_job_arena);
    arena_allocator(&ui->frame_allocator, ui->frame_arena);
    arena_allocator(&ui->paint_allocator, ui->paint_arena);
    ui->quads.ceiling = max_quads;
    ui->glyphs.ceiling = max_glyphs;

    // 6: the layout engine's memory.
    layout_set_current_context(nullptr);
    layout_set_max_element_count(max_elements);
    layout_set_max_measure_text_cache_word_count(k_measure_cache_words);
    u32 layout_bytes = layout_required_memory_size();
    ui->layout_arena = g_fail_layout_arena ? nullptr : named_arena(layout_bytes, JX_KB(64), "ui: layout");
    // The record goes back with initialised unset and without a layout context, pipelines, GPU
    // buffers or a default font.
    if (!ui->layout_arena) {
        JX_LOG_ERROR("ui", "ui: no memory for the layout engine");
        return ui;
    }
    void *layout_memory = arena_alloc(ui->layout_arena, layout_bytes, 16, 0);

    // 7: the layout size.
    ui->render_target = desc.render_target;
    if (offscreen(ui)) {
        GpuRenderTargetExtent e = gpu_get_render_target_extent(ui->render_target, 0);
        ui->width = (u32)e.width;
        ui->height = (u32)e.height;
        ui->pixel_ratio = 1.0f;
    } else {
        read_window_size(ui);
    }

    // 8-9: the context.
    LayoutArena layout_arena = layout_create_arena_with_capacity_and_memory(layout_bytes, layout_memory);
    LayoutDimensions dims{(f32)ui->width, (f32)ui->height, 0};
    LayoutErrorHandler handler{ui_layout_error_handler, ui};
    ui->layout = layout_initialize(&layout_arena, &dims, &handler);
    ui->assets = assets;
    ui->font_page_budget = or_default(desc.font_page_budget, k_default_page_budget);
    ui->backdrop_filters = desc.backdrop_filters;

    // 10-11: animation slots.
    ui->anim.slots = (UIAnimSlot *)arena_alloc(arena, UI_ANIM_SLOT_COUNT * sizeof(UIAnimSlot), 16, 1);
    ui->anim.count = UI_ANIM_SLOT_COUNT;
    // Starts at 1, and begin_build advances it before the first frame's declarations.
    ui->anim.frame = 1;
    ui->initialised = 1;

    // 12: the GPU side.
    ui_create_pipelines(ui);
    make_buffer(&ui->paints, k_small_buffer_entries, paint_buffer_desc);
    make_buffer(&ui->clip_paths, k_small_buffer_entries, clip_path_buffer_desc);
    ui->color_format = offscreen(ui) ? gpu_get_render_target_format(ui->render_target, 0) : GPU_TEXTURE_FORMAT_RGBA8;
    make_buffer(&ui->glyphs, initial_glyphs, glyph_buffer_desc);
    make_buffer(&ui->quads, initial_quads, quad_buffer_desc);
    static const u8 white[4] = {255, 255, 255, 255};
    GpuTextureDesc tex{};
    tex.data = white;
    tex.data_size = sizeof white;
    tex.data_type = GPU_TEXTURE_DATA_RGBA8;
    tex.width = 1;
    tex.height = 1;
    tex.label = "ui: white";
    ui->white_texture = gpu_make_texture(&tex);

    // 13-14: text.
    layout_set_measure_text_function(ui_measure_text, ui);
    // Without an asset system no font is loaded here. A font path in the descriptor is tried
    // alone; otherwise the platform's face comes first, and the bundled font stands in when that
    // gives 0.
    if (assets) {
        if (desc.font_path) {
            ui->default_font = ui_load_font(ui, desc.font_path);
        } else {
            ui->default_font = ui_load_platform_font(ui, ui->font_cache_dir[0] ? ui->font_cache_dir : nullptr);
            if (!ui->default_font) ui->default_font = ui_load_font(ui, k_fallback_font);
        }
    }
    return ui;
}

// ---- The frame -------------------------------------------------------------------------------

static void expire_anim_slots(UIAnimTable *t)
{
    // Advances the animation clock, then frees slots that have gone unused. A slot last used in
    // frame 10 survives frames 11 and 12 and is cleared in 13, where the difference reaches 3. Key
    // 0 marks a free slot.
    t->frame++;
    for (u32 i = 0; i < t->count; i++) {
        UIAnimSlot *s = &t->slots[i];
        if (s->key && t->frame - s->last_frame > 2) *s = UIAnimSlot{};
    }
}

// A frame's start. A turn of it (time_passes off) lays out again with the frame number, the dt,
// animations, fonts, window size and scroll momentum left where they are; drags still follow.
static void begin_build(UISystem *ui, const JxInputState *input, f32 dt, bool time_passes)
{
    if (!ui || !ui->initialised) return;
    layout_set_current_context(ui->layout);
    if (time_passes) ui_track_buffers(ui);
    // Rendering clears it too; a frame the renderer never drew must not stop later frames ending.
    ui->frame_ended = 0;
    if (time_passes) ui->frame++;
    ui->dt = dt;
    // Ends the life of memory from ui_frame_alloc and of the previous build's copied command
    // texts. Pointers into them must not be kept across this call, and a turn resets the arena
    // too.
    arena_reset(ui->frame_arena);
    ui->layers_built = 0;
    if (time_passes) {
        expire_anim_slots(&ui->anim);
        ui_update_fonts(ui);
        // Read before the layout dimensions are set, so a resized window takes effect in this
        // frame. An offscreen system keeps the size it got at creation.
        if (!offscreen(ui)) read_window_size(ui);
    }
    layout_set_dimensions(LayoutDimensions{(f32)ui->width, (f32)ui->height, 0});
    // With null input the pointer and scroll state are not updated, and the layout is built from
    // what it already holds.
    if (input) {
        layout_set_pointer_state(LayoutVector2{input->cursor_x, input->cursor_y},
                               input->keys[JX_KEY_MOUSE_LEFT].down != 0);
        if (time_passes) layout_update_scroll_containers(true, LayoutVector2{input->wheel_x, input->wheel_y}, dt);
        else layout_update_scroll_drags(true);
    }
    layout_begin();
}

void ui_begin_frame(UISystem *ui, const JxInputState *input, f32 dt) { begin_build(ui, input, dt, true); }

// Since time stands still in a turn, buffers are not grown and animation slots do not age either.
void ui_begin_turn(UISystem *ui, const JxInputState *input) { begin_build(ui, input, 0, false); }

// Gives 0 when the system is not initialised. Like the queries below, it makes this system's
// context current first, since the layout calls work on the current one.
u64 ui_pointer_over_key(UISystem *ui, f32 x, f32 y)
{
    if (!ui || !ui->initialised) return 0;
    layout_set_current_context(ui->layout);
    return layout_pointer_over_key(LayoutVector2{x, y});
}

u32 ui_pointer_over_control(UISystem *ui, f32 x, f32 y, f32 local[2])
{
    // Cleared before the early return, so local holds defined values even when there is no layout
    // to ask.
    local[0] = local[1] = 0;
    if (!ui || !ui->initialised) return 0;
    layout_set_current_context(ui->layout);
    LayoutVector2 at{};
    u32 id = layout_pointer_over_control(LayoutVector2{x, y}, &at);
    local[0] = at.x;
    local[1] = at.y;
    return id;
}

bool ui_pointer_on_control(UISystem *ui, f32 x, f32 y)
{
    if (!ui || !ui->initialised) return false;
    layout_set_current_context(ui->layout);
    return layout_pointer_on_control(LayoutVector2{x, y});
}

// Takes a point in a control's own coordinates, such as ui_pointer_over_control yields, back to
// layout coordinates. On false, out is left untouched.
bool ui_control_point(UISystem *ui, u32 control, const f32 local[2], f32 out[2])
{
    if (!ui || !ui->initialised) return false;
    layout_set_current_context(ui->layout);
    LayoutVector2 p{};
    if (!layout_control_point(control, LayoutVector2{local[0], local[1]}, &p)) return false;
    out[0] = p.x;
    out[1] = p.y;
    return true;
}

// Text commands point into whatever the caller declared them from; the frame arena keeps
// them readable until the frame has been drawn.
static void copy_command_texts(UISystem *ui)
{
    for (i32 i = 0; i < ui->commands.length; i++) {
        LayoutRenderCommand *c = &ui->commands.internal_array[i];
        if (c->command_type != LAYOUT_COMMAND_TEXT) continue;
        LayoutStringSlice *s = &c->render_data.text.string_contents;
        if (s->length <= 0) continue;
        // Copied without a terminator; readers must go by the slice's length.
        char *copy = (char *)arena_alloc(ui->frame_arena, (u64)s->length, 16, 1);
        memcpy(copy, s->chars, (u64)s->length);
        s->chars = copy;
        // Both pointers move to the copy, so base_chars now marks the start of this slice and no
        // longer the start of the caller's whole text.
        s->base_chars = copy;
    }
}

void ui_end_frame(UISystem *ui)
{
    // A second call before the next frame start does nothing, so the layout is not closed twice.
    if (!ui || ui->frame_ended) return;
    // Emptied first, so an uninitialised system ends with no commands or clip nodes and not with
    // stale ones.
    ui->commands = LayoutRenderCommandArray{};
    ui->clip_nodes = nullptr;
    ui->clip_node_count = 0;
    if (ui->initialised && !offscreen(ui)) {
        JxWindowChrome chrome{};
        // Declared while the layout is still open, after the caller's own elements, so layout_end
        // includes the title bar in this frame's commands.
        if (jx_window_chrome(&chrome)->engine_title_bar) ui_window_title_bar(ui, &chrome);
    }
    if (ui->initialised) {
        ui->commands = layout_end();
        LayoutClipPathNodeArray nodes = layout_get_clip_path_nodes();
        ui->clip_nodes = nodes.internal_array;
        ui->clip_node_count = nodes.length;
    }
    // Planning and the paint pass run after layout_end has supplied the commands and clip nodes,
    // and before the frame is marked as ended.
    ui_text_shadow_prepass_plan(ui);
    ui_post_layout_pass(ui);
    copy_command_texts(ui);
    ui->frame_ended = 1;
}

// Logs the first bad text size per system and stays silent for the rest, whatever the field. A
// static flag does the same job when no system can be found.
void ui_warn_text_size(const char *field, f32 value)
{
    static u32 warned_without_ui = 0;
    UISystem *ui = as_ui(layout_get_measure_text_user_data());
    u32 *warned = ui ? &ui->text_size_warned : &warned_without_ui;
    if (*warned) return;
    *warned = 1;
    JX_LOG_WARN("ui", "ui: a text's % of % is not a size; its default is used", field, value);
}

void *ui_frame_alloc(u32 size)
{
    // The system comes from the measure callback's user data, so callers need not pass it. Its
    // memory lasts until the next frame or turn begins. With no system, the memory comes from a
    // scratch arena and lasts no longer than that arena's enclosing scope.
    UISystem *ui = as_ui(layout_get_measure_text_user_data());
    if (ui) return arena_alloc(ui->frame_arena, size, 16, 1);
    return arena_alloc(scratch_arena(nullptr), size, 16, 1);
}
