// ui_destroy.cpp: taking a UI system apart for tests and tools that end with the device alive
// and its leak report clean. The game never calls it: its UI lives until the process ends.
//
// Order matters: the renderer first (it must not call a freed system), then the GPU objects and
// font runtimes, the font assets while the asset system still holds them, and the arenas last
// (the system record, the layer state and the font records live in them). The GPU layer keeps
// what it releases until the frames that used it are done, so nothing here waits.
#include "engine/font/font_runtime.h"
#include "engine/gpu/gpu_teardown.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "lib/allocator_tlsf.h"

#include <initializer_list>

static void destroy_buffer(UIBuffer *b)
{
    gpu_destroy_and_clear(&b->buffer);
    *b = UIBuffer{};
}

static void destroy_layers(UILayerState *s)
{
    if (!s) return;
    for (GpuRenderTarget &t : s->targets) gpu_destroy_and_clear(&t);
    for (GpuPipeline &p : s->quad_layer) gpu_destroy_and_clear(&p);
    for (GpuPipeline *p : {&s->text_layer, &s->text_shadow_layer, &s->clear, &s->composite}) gpu_destroy_and_clear(p);
    s->pipelines_made = 0;
    for (Arena *&a : s->arenas) {
        arena_destroy(a);
        a = nullptr;
    }
}

static void destroy_gpu_objects(UISystem *ui)
{
    for (GpuPipeline &p : ui->quad_pipelines) gpu_destroy_and_clear(&p);
    for (GpuPipeline *p : {&ui->text_pipeline, &ui->text_shadow_pipeline, &ui->text_coverage_pipeline,
                           &ui->shadow_blur_pipeline, &ui->backdrop_down_pipeline, &ui->backdrop_blur_pipeline}) {
        gpu_destroy_and_clear(p);
    }
    for (GpuRenderTarget *t : {&ui->text_shadow_atlas, &ui->text_shadow_blur, &ui->backdrop_atlas, &ui->backdrop_blur})
        gpu_destroy_and_clear(t);
    gpu_destroy_and_clear(&ui->backdrop_copy);
    gpu_destroy_and_clear(&ui->white_texture);
    for (UIBuffer *b : {&ui->quads, &ui->glyphs, &ui->clip_paths, &ui->paints}) destroy_buffer(b);
    destroy_layers(ui->layer_state);
}

static void release_asset(UISystem *ui, AssetHandle *h)
{
    if (ui->assets && *h) asset_release(ui->assets, *h);
    *h = 0;
}

// Runtime fonts own their pages; cooked fonts hold the index asset and their resident pages, and
// pages waiting out their retirement sit in the retire list.
static void destroy_fonts(UISystem *ui)
{
    UIFontSlots *slots = ui->font_slots;
    if (!slots) return;
    HandleArray<UIFontSlot> *pool = &slots->pool;
    for (u32 i = 0; i < pool->count; i++) {
        UIFontSlot *s = &pool->items[i];
        if (s->runtime) {
            font_runtime_destroy(s->runtime);
            s->runtime = nullptr;
            continue;
        }
        for (u32 p = 0; s->pages && p < s->page_count; p++) {
            gpu_destroy_and_clear(&s->pages[p].texture);
            release_asset(ui, &s->pages[p].asset);
        }
        release_asset(ui, &s->asset);
    }
    if (UIPageRetireList *r = (UIPageRetireList *)ui->page_retire_list) {
        for (u32 i = 0; i < r->count; i++) {
            gpu_destroy_and_clear(&r->items[i].texture);
            release_asset(ui, &r->items[i].asset);
        }
        r->count = 0;
        arena_destroy(r->arena);
    }
    if (ui->text_state) arena_destroy(ui->text_state->arena);
    if (ui->font_families) arena_destroy(ui->font_families->arena);
    arena_destroy(slots->data_arena);
    arena_destroy(slots->arena);
    // The slot, family, retire and text records themselves.
    arena_destroy(slots->records);
    ui->font_slots = nullptr;
    ui->font_families = nullptr;
    ui->page_retire_list = nullptr;
    ui->text_state = nullptr;
}

void ui_destroy(UISystem *ui)
{
    if (!ui) return;
    JX_ASSERTF(!ui->renderer, "assert triggered: ui_destroy: must not be called while a renderer draws the UI");
    if (ui->attached && ui->renderer_detach) ui->renderer_detach(ui->attached, ui->attached_feature);
    if (ui->layout && layout_current_context == ui->layout) layout_set_current_context(nullptr);
    destroy_gpu_objects(ui);
    destroy_fonts(ui);
    for (Arena *a : {ui->layout_arena, ui->frame_arena, ui->paint_arena, ui->quad_staging_arena,
                     ui->glyph_staging_arena, ui->text_shadow_job_arena, ui->backdrop_job_arena}) {
        arena_destroy(a);
    }
    tlsf_destroy(ui->heap);
    arena_destroy(ui->arena);
}
