// hud-shot: draws a HUD page to a PNG, headless on any Vulkan device.
//     hud-shot --page NAME [--case N] [--size WxH] [--text-size I] [--frames N] [--check] --out FILE
//     hud-shot --help
// Exit codes: 0 written, 1 the device, the UI or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written), 3 --check found layout faults (each
// on stderr; the PNG is written).
#include "hud_shot.h"

#include "weather/hud/qv_hud_play.h"

#include "engine/gpu/gpu_vulkan.h"
#include "fakes/hud_fakes.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "support/png_file.h"

#include <stdio.h>
#include <stdlib.h>


void hud_shot_window_size(u32 width, u32 height);

static const ShotPage *g_page;
static void build_page(QvHudBuildContext *ctx) { g_page->build(ctx); }

// The game's frame order as far as the HUD takes part: requests, the pointer test, the tick,
// the UI frame around the HUD build, then the GPU frame.
static void run_frame(QvGame *game, QvHudState *state, QvHudFrame *frame, ShotTarget *target, const Camera *camera)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // The UI uploads glyph pages while its frame begins: inside the GPU frame, as in the game.
    gpu_begin_frame();
    qv_apply_requests(game);
    f32 point[2] = {frame->input->cursor_x, frame->input->cursor_y};
    state->pointer_over_hud = qv_hud_pointer_over_panels(state, point);
    qv_hud_input(state, frame);
    qv_tick(game, frame->dt);
    ui_begin_frame(frame->ui, frame->input, frame->dt);
    qv_hud_frame(state, frame);
    ui_end_frame(frame->ui);
    shot_draw(target, frame->ui, camera);
    gpu_end_frame();
    temp_scope_end(scope);
}

int main(int argc, char **argv)
{
    ShotOptions o;
    char error[256];
    if (!shot_parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "hud-shot: %s\n", error);
        shot_print_usage(stderr);
        return 2;
    }
    if (o.help) {
        shot_print_usage(stdout);
        return 0;
    }
    g_page = shot_find_page(o.page);

    static ThreadContext tctx;
    alignas(64) static Barrier barrier{};
    tctx_create(&tctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx.barrier = &barrier; // the font runtimes rasterise on the lanes: here the one lane
    tctx_bind(&tctx);
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) {
        fprintf(stderr, "hud-shot: no Vulkan device\n");
        return 1;
    }
    ShotTarget target{};
    if (!shot_target_create(&target, o.width, o.height)) {
        fprintf(stderr, "hud-shot: could not make a %ux%u target\n", o.width, o.height);
        return 1;
    }
    hud_shot_window_size(o.width, o.height);
    UIInitDesc ud{};
    ud.render_target = target.target;
    ud.font_cache_dir = ""; // a snapshot leaves nothing in the user's folders
    ud.max_glyphs = 16384; // the game's glyph buffer: a full page draws from its first frame
    ud.initial_glyphs = 8192;
    UISystem *ui = ui_create(&ud, nullptr);
    if (!ui || !ui->initialised || !shot_attach_ui(&target, ui)) {
        fprintf(stderr, "hud-shot: the UI system did not start\n");
        return 1;
    }

    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    QvHudState *state = (QvHudState *)calloc(1, sizeof(QvHudState));
    QvPresent *scene = (QvPresent *)calloc(1, sizeof(QvPresent));
    if (!game || !state || !scene) {
        fprintf(stderr, "hud-shot: out of memory\n");
        return 1;
    }
    qv_open_case_file(game, o.case_file);
    game->scripted = 1;
    qv_hud_init(state, ui, game, o.text_size, 1);
    // The page's set-up may put panels into the table.
    qv_hud_panels = QvHudPanels{};
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_panels.settings = build_page;
    g_page->setup(game, state);

    Camera camera{};
    QvPresentCamera camera_block{};
    hud_fake_camera(&camera, &camera_block, o.width, o.height);
    // Start-up, as the game's title frames: the HUD's glyphs are rasterised and uploaded before the
    // page's first frame.
    for (u32 i = 0; i < 64; i++) {
        gpu_begin_frame();
        JxInputState idle{};
        ui_begin_frame(ui, &idle, 1.0f / 60);
        u32 pending = qv_hud_warm_glyphs(ui);
        ui_end_frame(ui);
        shot_draw(&target, ui, &camera);
        gpu_end_frame();
        if (!pending) break;
    }

    QvAudioDirector audio{};
    JxInputState input{};
    input.cursor_x = input.cursor_y = -1000; // away from every control
    QvHudFrame frame{ui, &input, game, scene, &audio, &camera_block, o.width, o.height, 1.0f / 60};
    for (u32 i = 0; i < o.frames; i++) run_frame(game, state, &frame, &target, &camera);

    std::vector<std::string> faults;
    if (o.check) {
        Allocator a;
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        arena_allocator(&a, scope.arena);
        shot_check_layout(&faults, o.width, o.height, qv_hud_scale(o.width, o.height, o.text_size).ui_scale, &a);
        temp_scope_end(scope);
        for (const std::string &f : faults) fprintf(stderr, "hud-shot: check: %s\n", f.c_str());
    }
    std::vector<u8> pixels = shot_read_pixels(&target);
    if (pixels.empty() || !png_write(o.out, (int)o.width, (int)o.height, 4, pixels.data())) {
        fprintf(stderr, "hud-shot: could not write %s\n", o.out);
        return 1;
    }
    u32 errors = vulkan_validation_errors();
    if (errors) {
        fprintf(stderr, "hud-shot: %u validation errors (%s written)\n", errors, o.out);
        return 1;
    }
    printf("hud-shot: %s %ux%u -> %s\n", o.page, o.width, o.height, o.out);
    return faults.empty() ? 0 : 3;
}
