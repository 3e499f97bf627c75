// The engine host's start-up, frame and shutdown. The window side (process entry, window,
// message pump, main loop) lives in entrypoint_linux.cpp and reaches this state through the
// calls of jx_engine.h.
#include "entrypoint/jx_engine.h"
#include "entrypoint/entrypoint_linux.h"

#include "app/build_info.h"
#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "engine/diag/crash_header.h"
#include "engine/diag/progress.h"
#include "engine/diag/telemetry.h"
#include "engine/gpu/gpu.h"
#include "engine/host/host.h"
#include "engine/jx_command_registry.h"
#include "engine/perf_stats.h"
#include "engine/xr/xr.h"
#include "entrypoint/frame_pacer.h"
#include "entrypoint/jx_services.h"
#include "entrypoint/keyboard.h"
#include "lib/lane_plan.h"
#include "lib/multicore_runtime.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

static const u64 JX_DEFAULT_ARENA_RESERVE = 64ull << 20;
static const u64 JX_TEMP_COMMIT = 64ull << 10;
static const u32 JX_HOST_BUFFER_DEFAULT = 4u << 20;
static const u32 JX_WATCHDOG_CPU_DEVICE_S = 120;  // the CPU device's frame deadline, in seconds

// Stage-8 progress codes and their texts for the parent program, which matches them word for
// word.
static const char *const XR_MSG_NO_HEADSET =
    "No VR headset connected to this PC. Put on the Quest and turn on Quest Link (Quick Settings > "
    "Quest Link) with the Meta Horizon Link app running, or start SteamVR, then Run again.";
static const char *const XR_MSG_NO_RUNTIME =
    "No PC VR software on this PC. Install the Meta Horizon Link app (or SteamVR), then Run again.";
static const char *const XR_MSG_FAILED =
    "The VR runtime could not start this app. Show full log has its xr: lines.";

// There is one static instance, zeroed at program start. jx_init fills it field by field and does
// not wipe it, so arguments stored earlier by jx_set_args survive.
struct JxEngineHost {
    // Command line.
    i32 argc;
    // Borrowed from the caller of jx_set_args, so the array and its strings must outlive the host.
    char **argv;

    // Run flags. The quit word is written from signal context, the others on the main thread
    // and read by the lanes.
    std::atomic<u32> running;
    // The lanes' own copy of running. jx_frame updates it just before the frame's first barrier,
    // so that all lanes take the same decision for one frame even if running changes meanwhile.
    std::atomic<u32> lanes_running;
    std::atomic<u32> quit_request;
    // Counts calls of jx_console_ctrl, not calls of jx_request_quit, so a quit asked for by the
    // program does not use up the orderly first signal.
    std::atomic<u32> signals_seen;
    std::atomic<u32> exit_code;
    std::atomic<u32> app_active;
    // The activity seen by the previous frame, kept to find the one frame in which the app goes
    // inactive.
    u32 app_active_prev;
    u32 game_initialised;
    u32 gpu_enabled;
    u32 headless_kind;
    // Set when REQUIRED XR cannot start. jx_init still finishes and returns 1, but leaves running
    // at 0.
    u32 startup_failed;

    // Start-up facts.
    u64 start_ns;
    void *window;
    f32 device_dpr;
    f32 max_dpr;
    u32 max_pixels;
    // Threads below plan.lanes run the game's frame together; those from there up to plan.threads
    // are workers.
    LanePlan plan;
    u32 thread_arena_reserve;

    // Lanes.
    ThreadContext contexts[JX_MAX_LANES];
    OsThread *threads[JX_MAX_LANES];
    char arena_names[JX_MAX_LANES][2][16];
    Barrier all_lanes;
    LaneTeam team;
    u32 frame_counter; // the word lane threads wait on; one atomic store per frame

    // Neighbours.
    JxProgressChannel progress;
    XrState *xr;
    u32 xr_mode;
    // 1 from xr_begin_frame until the matching xr_end_frame. Both ways out of jx_frame after the
    // first barrier check it, so a begun XR frame is ended once, and one that was not begun is not
    // ended.
    u32 xr_frame_begun;
    u32 xr_exit_requested;
    // The last state handed to gpu_suspend_vsync, so that the call and its log line happen only on
    // a change.
    u32 xr_pacing_applied;
    JxInputState xr_sim_input;
    void *gpu;
    // Written and handed out under host_lock.
    JxHostChannel *host_channel;
    std::atomic<u32> host_lock;

    JxPlatformInput platform_input;
    u64 frames_ended;

    // Steady pacing.
    FramePacer pacer;
    u32 pacing_started;
    // Stays set once the present interval is refused, so pacing is not tried again in this run and
    // the warning appears once.
    u32 pacing_refused;
    u32 refresh_read;
    u64 refresh_read_ns;
};

static JxEngineHost g_host;
static JxEngineContext g_context;
// Null until jx_init has filled the basic fields, and null again during jx_shutdown. Callers of
// jx_engine_context must expect null.
static std::atomic<JxEngineContext *> g_context_ptr{nullptr};

// ---- Command line ------------------------------------------------------------------------

void jx_set_args(i32 argc, char **argv)
{
    // A null argv counts as no arguments, so the searches below, all bounded by argc, do not touch
    // it.
    g_host.argc = argc > 0 && argv ? argc : 0;
    g_host.argv = argv;
}

i32 jx_argc(void)
{
    return g_host.argc;
}

const char *jx_argv(i32 i)
{
    return i >= 0 && i < g_host.argc ? g_host.argv[i] : nullptr;
}

u32 jx_has_arg(const char *text)
{
    if (!text) return 0;
    // Starts at 1 to skip the program name. The whole text must match, and an argument that is the
    // value of another option matches too.
    for (i32 i = 1; i < g_host.argc; ++i)
        if (g_host.argv[i] && strcmp(g_host.argv[i], text) == 0) return 1;
    return 0;
}

const char *jx_arg_value(const char *option)
{
    if (!option) return nullptr;
    // The bound i + 1 < argc means an option in last place has no value and gives null. The first
    // match wins, and the next argument is returned whatever it looks like: "--lanes --no-xr"
    // gives "--no-xr".
    for (i32 i = 1; i + 1 < g_host.argc; ++i)
        if (g_host.argv[i] && strcmp(g_host.argv[i], option) == 0) return g_host.argv[i + 1];
    return nullptr;
}

// ---- Run state ---------------------------------------------------------------------------

i32 jx_console_ctrl(u32 event)
{
    (void)event;
    // The first signal asks for an orderly end; a later one is left to the default action, so
    // a run stuck before its next frame can still be interrupted.
    if (g_host.signals_seen.fetch_add(1, std::memory_order_relaxed) != 0) return 0;
    // Only raises a flag, which suits signal context. jx_frame reads it once per frame and does
    // the actual stopping.
    g_host.quit_request.store(1, std::memory_order_release);
    return 1;
}

void jx_request_quit(void)
{
    g_host.quit_request.store(1, std::memory_order_release);
}

u32 jx_quit_requested(void)
{
    return g_host.quit_request.load(std::memory_order_acquire);
}

u32 jx_running(void)
{
    return g_host.running.load(std::memory_order_acquire);
}

u32 jx_exit_code(void)
{
    return g_host.exit_code.load(std::memory_order_relaxed);
}

void jx_set_exit_code(u32 code)
{
    g_host.exit_code.store(code, std::memory_order_relaxed);
}

void jx_set_app_active(u32 active)
{
    // Stored as exactly 0 or 1, whatever non-zero value the caller passes.
    g_host.app_active.store(active ? 1u : 0u, std::memory_order_relaxed);
}

u32 jx_app_active(void)
{
    return g_host.app_active.load(std::memory_order_relaxed);
}

JxPlatformInput *jx_platform_input(void)
{
    return &g_host.platform_input;
}

XrState *jx_xr_state(void)
{
    return g_host.xr;
}

JxEngineContext *jx_engine_context(void)
{
    return g_context_ptr.load(std::memory_order_acquire);
}

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = JxWindowMetrics{
        .width = g_context.width,
        .height = g_context.height,
        .render_dpr = g_context.render_dpr,
        .device_dpr = g_host.device_dpr,
        .inset_top = g_context.inset_top,
        .inset_left = g_context.inset_left,
        .inset_bottom = g_context.inset_bottom,
        .inset_right = g_context.inset_right,
    };
    return out;
}

u32 jx_engine_system_register(JxEngineContext *ctx, u32 hash, void *system)
{
    // Registering a hash again replaces its pointer and keeps its index, so an index handed out
    // earlier stays valid. Neither this function nor the lookup takes a lock.
    for (u32 i = 0; i < ctx->system_count; ++i) {
        if (ctx->systems[i].hash == hash) {
            ctx->systems[i].system = system;
            return i;
        }
    }
    // A full registry is fatal only for a new hash; replacing an existing one has already returned
    // above.
    JX_ASSERTF(ctx->system_count < JX_ENGINE_SYSTEM_SLOTS,
               "assert triggered: engine system registry full (% slots)", JX_ENGINE_SYSTEM_SLOTS);
    u32 i = ctx->system_count++;
    ctx->systems[i] = JxEngineSystemSlot{.hash = hash, .reserved = 0, .system = system};
    return i;
}

void *jx_engine_system_find(const JxEngineContext *ctx, u32 hash)
{
    // The null test sits in the loop condition, so a null context simply finds nothing.
    for (u32 i = 0; ctx && i < ctx->system_count; ++i)
        if (ctx->systems[i].hash == hash) return ctx->systems[i].system;
    return nullptr;
}

f32 jx_dpr_cap(f32 device, u32 width, u32 height, f32 max_dpr, u32 max_pixels)
{
    // max_dpr can only lower the ratio, and 0 means no limit. The pixel limit then applies to the
    // ratio left over: a 1920x1080 window at device ratio 2 with max_dpr 1.5 would need 4665600
    // pixels, so max_pixels 2073600 brings it down to sqrt(2073600 / 2073600) = 1.
    f32 r = max_dpr > 0.0f && max_dpr < device ? max_dpr : device;
    f32 area = (f32)width * (f32)height;
    if (max_pixels != 0 && area > 0.0f && (f32)max_pixels < area * r * r)
        return sqrtf((f32)max_pixels / area);
    return r;
}

f32 jx_render_dpr_cap(f32 device, u32 width, u32 height)
{
    return jx_dpr_cap(device, width, height, g_host.max_dpr, g_host.max_pixels);
}

void jx_xr_required_fatal(const char *reason)
{
    // Logs and sets exit code 1, then returns. The caller must stop the run itself, which both
    // call paths do through startup_failed.
    JX_LOG_ERROR("entrypoint", "xr: JxAppConfig.xr is REQUIRED, but %; exiting", reason);
    jx_set_exit_code(1);
}

// Guards the host channel pointer against a host attaching from another thread.
static void host_lock(void)
{
    u32 expected = 0;
    while (!g_host.host_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange writes the value it found into expected. Left at 1, the next attempt
        // would swap 1 for 1 and succeed while another thread still holds the lock.
        expected = 0;
        __builtin_ia32_pause();
    }
}

static void host_unlock(void)
{
    g_host.host_lock.store(0, std::memory_order_release);
}

JxHostChannel *jx_engine_host_channel(void)
{
    // The lock covers only the read of the pointer; the caller uses the channel after it is
    // released.
    host_lock();
    JxHostChannel *channel = g_host.host_channel;
    host_unlock();
    return channel;
}

u32 jx_gpu_enabled(void)
{
    return g_host.gpu_enabled;
}

u32 jx_xr_session_running(void)
{
    XrState *xr = g_host.xr;
    // The simulator does not count, because it draws in the window and leaves the window's own
    // pacing in force.
    return xr && xr_session_running(xr) && !xr_is_simulator(xr) ? 1u : 0u;
}

void jx_window_apply_size(u32 pixel_width, u32 pixel_height, f32 device_ratio)
{
    // Sizes that arrive before jx_init has finished are ignored. The negated comparison also turns
    // away a NaN ratio.
    if (!jx_running() || !(device_ratio > 0.0f)) return;
    // Context sizes are logical pixels. 2560x1440 at ratio 2 becomes 1280x720; if the cap then
    // gives 1.5, the swapchain is resized to 1920x1080.
    u32 width = (u32)((f32)pixel_width / device_ratio), height = (u32)((f32)pixel_height / device_ratio);
    if (width == 0 || height == 0) return;
    // The insets given to jx_init are dropped on any valid size report, even one that changes
    // nothing else, which is why this comes before the equality test.
    g_context.inset_left = g_context.inset_top = g_context.inset_right = g_context.inset_bottom = 0.0f;
    if (width == g_context.width && height == g_context.height && device_ratio == g_host.device_dpr)
        return;
    f32 r = jx_render_dpr_cap(device_ratio, width, height);
    g_context.render_dpr = r;
    g_host.device_dpr = device_ratio;
    g_context.width = width;
    g_context.height = height;
    gpu_resize_swapchain((u32)((f32)width * r), (u32)((f32)height * r));
}

// ---- Lane and worker threads -----------------------------------------------------------

static void reset_temp_arenas_all_lanes(void)
{
    // Lane 0 resets its own arenas here, as the other lanes do in jx_lane_thread_main, and is
    // alone in making the lane-wide call.
    tctx_reset_temp_arenas();
    lane_wide_reset_temp_arenas();
}

void jx_lane_thread_main(void *slot)
{
    // The waits below pair one for one with lane 0's. The first two enclose qv_app_init in
    // jx_init; after that, each frame has the frame-start wait and the one at the top of the loop,
    // matched by the two in jx_frame. A wait added on one side only would leave the lanes out of
    // step.
    ThreadContext *ctx = (ThreadContext *)slot;
    tctx_bind(ctx);
    os_thread_set_priority(0);
    lane_apply_placement(&g_host.plan, ctx->home_lane);
    u32 lanes = g_host.plan.lanes;

    barrier_wait_all_lanes(&g_host.all_lanes, lanes);
    qv_app_init(&g_context);
    tctx_reset_temp_arenas();
    for (u32 i = 0;; ++i) {
        // On the first pass this closes the game's start-up; on later passes it closes the frame
        // just run. The arenas have been reset by then.
        barrier_wait_all_lanes(&g_host.all_lanes, lanes);
        barrier_wait_frame_start(&g_host.all_lanes, lanes, &g_host.frame_counter, i);
        // Read after the barrier, because lane 0 stores this frame's value just before entering
        // it. A lane that leaves here does not meet the end-of-frame barrier, and lane 0 skips
        // that barrier too.
        if (!g_host.lanes_running.load(std::memory_order_acquire)) return;
        qv_app_frame(&g_context);
        tctx_reset_temp_arenas();
    }
}

void jx_worker_thread_main(void *slot)
{
    // Workers set themselves up like lanes but do not run qv_app_init or qv_app_frame and do not
    // wait on all_lanes. They stay in the lane-wide scope loop.
    ThreadContext *ctx = (ThreadContext *)slot;
    tctx_bind(ctx);
    os_thread_set_priority(0);
    lane_apply_placement(&g_host.plan, ctx->home_lane);
    lane_wide_scope_loop();
}

// ---- Start-up ----------------------------------------------------------------------------

u64 jx_engine_build_hash(const char *text)
{
    u64 h = 0;
    // Takes at most 16 digits, enough to fill the 64 bits; longer text is cut there. "1a2b" gives
    // 0x1a2b, or 6699.
    for (u32 i = 0; text && i < 16 && text[i]; ++i) {
        char c = text[i];
        u32 d = c >= '0' && c <= '9' ? (u32)(c - '0')
                : c >= 'a' && c <= 'f' ? (u32)(c - 'a' + 10)
                                       : 16u;
        // One character outside 0-9 and a-f, an upper-case digit included, makes the whole hash 0
        // rather than a partial value.
        if (d == 16) return 0;
        h = h << 4 | d;
    }
    return h;
}

static void install_crash_capture(const JxAppConfig *cfg)
{
    // Without the capture installed there is nothing to attach a header to, so the session facts
    // are not gathered.
    if (!crash_report_install()) return;
    const JxBuildInfo *build = jx_build_info();
    u32 tool = cfg->app_kind == 1;
    const char *title = build_game_title();
    // A build without a title falls back to the configured name. A tool reports an empty game
    // title either way.
    const char *display = title && title[0] ? title : cfg->name;
    CrashBuildInfo crash_build = {.build_kind = 2, .engine_hash = jx_engine_build_hash(build->build_hash)};
    JxSessionInfo session = {
        .app_kind = (u8)(tool ? 1 : 3),
        .app_version = "",
        .engine_version = build_engine_version(),
        .game_title = tool ? "" : display,
        .bundle_id = build_bundle_id(),
    };
    crash_report_set_header(&crash_build, &session);
}

static void check_xr_declaration(const JxAppConfig *cfg)
{
    // Reports a mismatch between the project file and the app's configuration but changes neither;
    // start_xr goes on with the configured mode. Values other than 1 and 2 are passed over in
    // silence.
    u32 declared = jx_build_info()->xr_declared;
    if (declared == 1 && cfg->xr != JX_XR_OFF)
        JX_LOG_ERROR("entrypoint",
                     "xr: JxAppConfig.xr asks for XR but jxproject.jxt does not declare `xr true`: "
                     "its Android packages carry no XR entries and Dorvel Studio treats it as a "
                     "flat project. Add `xr true` to jxproject.jxt");
    if (declared == 2 && cfg->xr == JX_XR_OFF)
        JX_LOG_ERROR("entrypoint",
                     "xr: jxproject.jxt declares `xr true` but JxAppConfig.xr is OFF: its headset "
                     "packages declare XR and the app never starts it. Set JxAppConfig.xr, or "
                     "remove `xr true`");
}

static void start_xr(const JxAppConfig *cfg)
{
    check_xr_declaration(cfg);
    u32 mode = cfg->xr;
    // --no-xr wins when both are given. --xr and --xr-sim raise the mode to REQUIRED, so a run
    // that asks for XR on the command line fails rather than falling back to flat.
    if (jx_has_arg("--no-xr")) mode = JX_XR_OFF;
    else if (jx_has_arg("--xr-sim") || jx_has_arg("--xr")) mode = JX_XR_REQUIRED;
    g_host.xr_mode = mode;
    if (mode == JX_XR_OFF) return;

    i32 reason = 0;
    // Without a GPU xr_init is skipped and the pointer stays null, so the run takes the same path
    // below as a failed start.
    if (g_host.gpu_enabled) {
        XrDesc desc = {
            .app_name = cfg->name,
            .origin = cfg->xr_stage ? 2u : 0u,
            .no_depth = cfg->xr_option,
            .resolution_scale = cfg->xr_resolution_scale,
            .simulator = jx_has_arg("--xr-sim"),
            .failure_reason = &reason,
        };
        g_host.xr = xr_init(&desc);
    }
    if (g_host.xr) return;
    if (mode == JX_XR_REQUIRED) {
        if (!g_host.gpu_enabled) {
            jx_xr_required_fatal("the app runs without a GPU");
        } else {
            jx_xr_required_fatal("no OpenXR runtime with a headset (see the xr: lines above)");
            // The reason filled in by xr_init picks the code, and each code has its own text: 12
            // for no headset, 13 for no runtime, 14 for the rest.
            if (reason == XR_INIT_NO_HEADSET)
                jx_progress_send(&g_host.progress, 8, 0, 0, 12, 0, XR_MSG_NO_HEADSET);
            else if (reason == XR_INIT_NO_RUNTIME)
                jx_progress_send(&g_host.progress, 8, 0, 0, 13, 0, XR_MSG_NO_RUNTIME);
            else
                jx_progress_send(&g_host.progress, 8, 0, 0, 14, 0, XR_MSG_FAILED);
        }
        // Only recorded here. jx_init turns it into running = 0 once the other threads have been
        // started.
        g_host.startup_failed = 1;
    } else {
        JX_LOG_INFO("entrypoint", "xr: OPTIONAL and unavailable at boot; running flat until restart");
    }
}

static void start_threads(void)
{
    u32 lanes = g_host.plan.lanes, threads = g_host.plan.threads;
    // Thread 0 is the caller and already has its context. With 4 lanes and 8 threads, 1 to 3
    // become lanes on the all_lanes barrier and 4 to 7 become workers on the team's wide barrier.
    for (u32 i = 1; i < threads; ++i) {
        ThreadContext *ctx = &g_host.contexts[i];
        if (i < lanes)
            tctx_create(ctx, i, lanes, &g_host.all_lanes, &g_host.team,
                        g_host.thread_arena_reserve, JX_TEMP_COMMIT);
        else
            tctx_create(ctx, i, threads, &g_host.team.wide_barrier, &g_host.team,
                        g_host.thread_arena_reserve, JX_TEMP_COMMIT);
        ctx->home_lane_count = (u8)threads;
        // The names, like everything else in the context, are set before os_thread_create, because
        // the new thread binds the context and uses it at once.
        for (u32 k = 0; k < 2; ++k) {
            snprintf(g_host.arena_names[i][k], sizeof g_host.arena_names[i][k], "t%u temp[%u]", i, k);
            arena_set_name(ctx->temp[k], g_host.arena_names[i][k]);
        }
        OsThread *t = os_thread_create(i < lanes ? jx_lane_thread_main : jx_worker_thread_main, ctx);
        // A missing lane cannot be tolerated: the barriers wait for plan.lanes threads and would
        // not open.
        JX_ASSERTF(t != nullptr, "assert triggered: lane thread % could not be started", i);
        char name[16];
        snprintf(name, sizeof name, "Thread %u", i);
        os_thread_set_name(t, name);
        g_host.threads[i] = t;
    }
}

u32 jx_init(const JxInitDesc *desc)
{
    // The numbered steps depend on their order. The result is 0 only when no GPU device could be
    // made; a failed REQUIRED XR start still gives 1 with running at 0, so callers must look at
    // jx_running as well.
    const JxAppConfig *cfg = &jx_app_config;

    // 1-2: platform, clock, kind.
    os_init();
    // The origin for the first-frame time that jx_frame sends on the progress channel.
    g_host.start_ns = os_now_ns();
    g_host.headless_kind = desc->headless;
    g_host.gpu_enabled = desc->headless != JX_HEADLESS_NO_GPU;
    g_host.window = desc->window;
    // Set long before the lanes exist, because the first frame starts with a test of it.
    g_host.lanes_running.store(1);
    pacer_init(&g_host.pacer);

    // 3: reflected types.
    jx_register_engine_types();
    qv_register_types();
    // Runs after both registrations, so the table holds the engine's and the game's types when it
    // is finalized.
    type_table_finalize();

    // 4: host channel, only for a game that declares messages.
    u32 schema_count = 0;
    const JxHostSchemaEntry *schema = qv_host_schema(&schema_count);
    if (schema_count != 0) {
        // The channel is created under the lock, so jx_engine_host_channel on another thread waits
        // for the finished pointer.
        host_lock();
        JxHostChannelDesc channel = {
            .buffer_size = cfg->host_buffer_size ? cfg->host_buffer_size : JX_HOST_BUFFER_DEFAULT,
            .schema_hash = qv_host_schema_hash(),
            .schema = schema,
            .schema_count = schema_count,
        };
        g_host.host_channel = jx_host_channel_create(&channel);
        host_unlock();
    }

    // 5: render pixel ratio.
    g_host.max_dpr = cfg->max_dpr > 0.0f ? cfg->max_dpr : 0.0f;
    g_host.max_pixels = cfg->max_pixels;
    g_host.device_dpr = desc->device_pixel_ratio;
    f32 render_dpr = jx_render_dpr_cap(desc->device_pixel_ratio, desc->width, desc->height);
    if (render_dpr != desc->device_pixel_ratio)
        JX_LOG_INFO("entrypoint", "render dpr capped: device % -> % (max_dpr %, max_pixels %)",
                    desc->device_pixel_ratio, render_dpr, g_host.max_dpr, g_host.max_pixels);

    // 6-7: lane plan, with a replay file's recorded count below --lanes and JX_LANES.
    u32 app_lanes = cfg->lanes;
    if (const char *replay = jx_arg_value("--replay")) {
        // A result of 0 keeps the configured lane count. A recorded count replaces only the app's
        // own wish, and --lanes is still handed to lane_plan_make separately.
        u32 recorded = jx_input_replay_lanes(replay);
        if (recorded != 0) {
            JX_LOG_INFO("entrypoint", "input replay: % lanes, as recorded (--lanes or JX_LANES override)",
                        recorded);
            app_lanes = recorded;
        }
    }
    lane_plan_make(&g_host.plan, jx_arg_value("--lanes"), app_lanes);
    u32 lanes = g_host.plan.lanes, threads = g_host.plan.threads;

    // 8: temp-arena reserve.
    g_host.thread_arena_reserve = cfg->thread_arena_reserve ? cfg->thread_arena_reserve
                                  : desc->thread_arena_reserve ? desc->thread_arena_reserve
                                                               : (u32)JX_DEFAULT_ARENA_RESERVE;

    // 9: the context.
    g_context = JxEngineContext{};
    g_context.width = desc->width;
    g_context.height = desc->height;
    g_context.render_dpr = render_dpr;
    g_context.inset_top = desc->inset_top;
    g_context.inset_left = desc->inset_left;
    g_context.inset_bottom = desc->inset_bottom;
    g_context.inset_right = desc->inset_right;
    g_context.native_handle2 = desc->native_handle2;
    g_context.app_active = 1;
    g_context.headless = desc->headless != JX_HEADLESS_NONE;
    // Published once sizes and flags are in place, though the game state is attached only later: a
    // reader on another thread can see a context whose game_state is still null.
    g_context_ptr.store(&g_context, std::memory_order_release);

    // 10-12: lane 0.
    JX_LOG_INFO("entrypoint", "Starting with % lanes of % threads", lanes, threads);
    // The barrier must be cleared before the contexts take its address and before a thread can
    // wait on it.
    memset((void *)&g_host.all_lanes, 0, sizeof g_host.all_lanes);
    lane_watchdog_configure(10, 1);  // raised once the device is known to be a CPU device
    ThreadContext *main_ctx = &g_host.contexts[0];
    tctx_create(main_ctx, 0, lanes, &g_host.all_lanes, &g_host.team, g_host.thread_arena_reserve,
                JX_TEMP_COMMIT);
    // The home lane count is the number of all threads, workers included, just as start_threads
    // sets it for the others.
    main_ctx->home_lane_count = (u8)threads;
    tctx_bind(main_ctx);

    // 13-16: crash capture, CPU and lane lines, placement, arena names, progress channel.
    install_crash_capture(cfg);
    os_cpu_topology_log(os_cpu_topology());
    lane_plan_log(&g_host.plan, os_cpu_topology());
    lane_apply_placement(&g_host.plan, 0);
    arena_set_name(main_ctx->temp[0], "t0 temp[0]");
    arena_set_name(main_ctx->temp[1], "t0 temp[1]");
    // Opened before XR starts, since start_xr may already have a failure to send on it.
    g_host.progress = jx_progress_open();

    // 17: XR.
    start_xr(cfg);

    // 18: GPU device, swapchain and the asset loaders' locks.
    if (g_host.gpu_enabled) {
        // 0 means the default of 8, and values above 16 are cut to 16.
        u32 max_aniso = cfg->max_anisotropy == 0 ? 8 : cfg->max_anisotropy > 16 ? 16 : cfg->max_anisotropy;
        u32 pw = (u32)((f32)desc->width * render_dpr), ph = (u32)((f32)desc->height * render_dpr);
        // XR is started before the device because its binding goes into this description. The size
        // is in render pixels: 1280x720 at ratio 1.5 gives 1920x1080.
        GpuInitDesc gd = {
            .window = (u64)(uintptr_t)desc->window,
            .width = pw,
            .height = ph,
            .vsync = desc->vsync,
            .xr_binding = xr_gpu_binding(g_host.xr),
            .max_buffers = desc->max_buffers,
            .max_textures = desc->max_textures,
            .max_anisotropy = max_aniso,
            .max_frame_latency = cfg->max_frame_latency,
        };
        g_host.gpu = gpu_init(&gd);
        // This query doubles as the test for whether a device exists. The return comes before
        // start_threads, so no lane is left waiting at a barrier.
        if (!gpu_supports_pass_resolve()) {
            JX_LOG_ERROR("entrypoint", "jx_init: no GPU device could be created; exiting");
            return 0;
        }
        gpu_resize_swapchain(pw, ph);
        // A CPU device draws on the same cores as the lanes: a busy machine can hold a lane in
        // a pipeline compile or a frame far past 10 s without anything being stuck.
        if (gpu_adapter_info().kind == GPU_ADAPTER_SOFTWARE) {
            lane_watchdog_configure(JX_WATCHDOG_CPU_DEVICE_S, 1);
            JX_LOG_INFO("entrypoint", "lane watchdog: % s on a CPU device", lane_watchdog_threshold());
        }
    }
    // The loaders' locks need no device, and the asset system runs without a GPU too.
    asset_loaders_init();

    // 19: the other threads.
    start_threads();

    // 20: the XR session.
    if (g_host.xr && !xr_create_session(g_host.xr)) {
        // Only REQUIRED ends the run. In both modes the XR state is shut down and the pointer
        // cleared below, so the later tests of g_host.xr see a flat run.
        if (g_host.xr_mode == JX_XR_REQUIRED) {
            jx_xr_required_fatal("the session could not be created (see the xr: lines above)");
            jx_progress_send(&g_host.progress, 8, 0, 0, 14, 0, XR_MSG_FAILED);
            g_host.startup_failed = 1;
        } else {
            JX_LOG_WARN("entrypoint", "xr: OPTIONAL session creation failed; running flat until restart");
        }
        xr_shutdown(g_host.xr);
        g_host.xr = nullptr;
    }

    // 21-23: running, XR commands, game state.
    g_host.running.store(g_host.startup_failed ? 0u : 1u, std::memory_order_release);
    if (g_host.xr) jx_xr_commands_register();
    u64 state_size = qv_app_state_size();
    // Memory from the caller is used as it stands and must hold qv_app_state_size bytes; only
    // memory allocated here is zeroed. A size of 0 without caller memory leaves the state null.
    void *state = desc->game_memory;
    if (!state && state_size) {
        state = os_mem_alloc(state_size);
        JX_ASSERTF(state != nullptr, "assert triggered: no memory for the game state (% bytes)",
                   state_size);
        memset(state, 0, state_size);
    }
    // Must be set before the barrier below, since each lane enters qv_app_init with this same
    // context.
    g_context.game_state = state;
    g_context.game_state_size = state_size;

    // 24: the game's start-up on every lane.
    barrier_wait_all_lanes(&g_host.all_lanes, lanes);
    // Lane 0 runs this at the same time as the other lanes. The barrier after it holds back
    // services and the first frame until each lane has finished.
    qv_app_init(&g_context);
    reset_temp_arenas_all_lanes();
    barrier_wait_all_lanes(&g_host.all_lanes, lanes);

    // 25-26: services, activity.
    g_host.game_initialised = 1;
    jx_services_start(jx_build_info()->api_key, jx_build_info());
    g_host.app_active.store(1);
    // Starting from 1 means that an app which goes inactive before its first frame still gets
    // release_all in that frame.
    g_host.app_active_prev = 1;
    return 1;
}

// ---- Frame -------------------------------------------------------------------------------

// XR events and frame timing; may replace dt with the runtime's frame period.
static void frame_xr_begin(f32 *dt)
{
    XrState *xr = g_host.xr;
    if (!xr) return;
    // Cleared before the early ways out, so a frame without xr_begin_frame does not end one.
    g_host.xr_frame_begun = 0;
    xr_poll_events(xr);
    // An ended session stops the run when XR is REQUIRED or when the end was asked for; otherwise
    // the run goes on flat. Only a lost instance that nobody asked to leave sets exit code 1.
    if (xr_ended(xr)) {
        if (g_host.xr_mode == JX_XR_REQUIRED || g_host.xr_exit_requested)
            g_host.running.store(0, std::memory_order_release);
        if (xr_instance_lost(xr) && g_host.xr_mode == JX_XR_REQUIRED && !g_host.xr_exit_requested) {
            JX_LOG_ERROR("entrypoint", "xr: the runtime instance was lost; JxAppConfig.xr is REQUIRED, exiting");
            jx_set_exit_code(1);
        }
        JX_LOG_INFO("entrypoint", "xr: the runtime ended the session; %",
                    jx_running() ? "continuing flat" : "quitting");
        // The session is destroyed before the state that holds it, and the pointer is cleared last
        // so that the rest of this frame already runs flat.
        xr_destroy_session(xr);
        xr_shutdown(xr);
        g_host.xr = nullptr;
        return;
    }
    // When the runtime gives no frame, the game's frame still runs, with the caller's dt and
    // without a matching xr_end_frame.
    if (xr_wait_frame(xr, nullptr)) {
        const XrFrameInfo *frame = xr_current_frame(xr);
        // The runtime's period replaces the main loop's measured time, but only when it is
        // positive, so dt cannot become 0 through it.
        if (frame && frame->dt > 0.0f) *dt = frame->dt;
        xr_begin_frame(xr);
        g_host.xr_frame_begun = 1;
    }
}

static u32 key_down(const JxInputState *s, u32 key)
{
    return s->keys[key].down;
}

// The simulator's controls from the mouse and keyboard.
static void frame_xr_simulator(void)
{
    XrState *xr = g_host.xr;
    if (!xr || !xr_is_simulator(xr)) return;
    JxInputState *s = &g_host.xr_sim_input;
    // Reads g_context.input, so frame_input must have run. The simulator keeps its own input
    // state, apart from any the game derives from the same input.
    jx_input_update(s, &g_context.input, (f32)g_host.frames_ended);
    XrSimControls c = {};
    // Shift switches the controls from hand to movement. Opposite keys cancel, as D and A together
    // give 1 - 1 = 0, and W gives -1 on z. A right-drag of 100 counts turns the yaw by -0.45.
    if (key_down(s, JX_KEY_LEFT_SHIFT) || key_down(s, JX_KEY_RIGHT_SHIFT)) {
        c.move_x = (f32)key_down(s, JX_KEY_D) - (f32)key_down(s, JX_KEY_A);
        c.move_y = (f32)key_down(s, JX_KEY_E) - (f32)key_down(s, JX_KEY_Q);
        c.move_z = (f32)key_down(s, JX_KEY_S) - (f32)key_down(s, JX_KEY_W);
        if (key_down(s, JX_KEY_MOUSE_RIGHT)) {
            c.look_yaw = -0.0045f * s->raw_dx;
            c.look_pitch = -0.0045f * s->raw_dy;
        }
    } else {
        c.trigger = key_down(s, JX_KEY_MOUSE_LEFT) ? 1.0f : 0.0f;
        c.squeeze = key_down(s, JX_KEY_MOUSE_RIGHT) ? 1.0f : 0.0f;
        c.wheel = s->wheel_y * 0.05f;
    }
    f32 view[2] = {0.0f, 0.0f};
    c.cursor_inside = xr_mirror_window_to_view(xr, g_context.width, g_context.height, s->cursor_x,
                                               s->cursor_y, view) ? 1u : 0u;
    c.cursor_x = view[0];
    c.cursor_y = view[1];
    xr_sim_set_controls(xr, &c);
}

static void frame_input(f32 dt)
{
    g_context.dt = dt;
    // The lanes work from this copy, taken before the frame barrier, so platform events that
    // arrive during the frame do not change it under them.
    g_context.input = g_host.platform_input;
    u32 active = g_host.app_active.load(std::memory_order_relaxed);
    g_context.app_active = active;
    g_context.labels = jx_keyboard_labels();
    // Raised for a single frame: with prev 1 and active 0 it is 1, and on the next frame prev is 0
    // as well. Keys held when the app went inactive can be let go this way.
    g_context.input.release_all = g_host.app_active_prev && !active ? 1u : 0u;
    if (!active) {
        // While inactive, sticks and buttons read as zero, but connected is kept so that the game
        // does not take it for an unplugged pad.
        for (JxGamepadState &pad : g_context.input.pads) pad = JxGamepadState{.connected = pad.connected};
    }
    g_host.app_active_prev = active;
}

void jx_frame_pacing_update(void)
{
    if (g_host.pacing_refused || !gpu_vsync_enabled()) return;
    if (!g_host.pacing_started) {
        g_host.pacing_started = 1;
        // Interval 1 matches the level pacer_init starts with. It is set once up front, because
        // later calls come only with level changes.
        if (!gpu_set_present_interval(1)) {
            JX_LOG_WARN("entrypoint", "frame pacing: STEADY needs vsync and a backend with a present "
                                      "interval (d3d12); running uncapped");
            g_host.pacing_refused = 1;
            return;
        }
    }
    FramePacer *p = &g_host.pacer;
    u64 now = os_now_ns();
    // The rate is read again at most once a second, enough to follow a change of display. A rate
    // of 0 or 1 keeps the earlier period; 60 gives 16.67 ms.
    if (!g_host.refresh_read || os_elapsed_ns(now, g_host.refresh_read_ns) >= 1000000000ull) {
        g_host.refresh_read = 1;
        g_host.refresh_read_ns = now;
        u32 rate = jx_window_refresh_rate();
        if (rate > 1) pacer_set_refresh_period(p, 1000.0 / (f64)rate);
    }
    // Added before the refreshes are recorded, because recording runs the decision and should see
    // this frame's GPU time.
    pacer_add_gpu_sample(p, (f32)gpu_frame_time_ms());
    if (!pacer_record_refreshes(p, os_ns_to_ms(now), gpu_present_interval_measured())) return;
    // Reached only when the level changed. Level 2 at 60 Hz presents every 33.3 ms, or 30 fps.
    gpu_set_present_interval(p->level);
    JX_LOG_INFO("entrypoint", "frame pacing: every % refresh(es) of % ms, % fps (%)", p->level,
                p->period_ms, 1000.0 / ((f64)p->level * p->period_ms), p->reason ? p->reason : "");
}

static void report_device_lost(void)
{
    JX_LOG_ERROR("entrypoint", "gpu device lost — shutting down. see gpu device-lost log above");
    jx_set_exit_code(1);
    // From the check after gpu_begin_frame this stops the current frame, since running is read
    // right after it; from the check at the frame's end it takes effect in the next call.
    g_host.running.store(0, std::memory_order_release);
}

void jx_frame(f32 dt)
{
    // After the stopping frame the lanes are gone, and a wait at the barrier would have no
    // partners. Later calls do nothing.
    if (!g_host.lanes_running.load(std::memory_order_acquire)) return;
    // Advanced before the barrier, because the lanes wait for this word to move on from the frames
    // they have already run.
    __atomic_store_n(&g_host.frame_counter, g_host.frame_counter + 1, __ATOMIC_RELEASE);
    if (is_main_thread()) jx_services_pump();
    frame_xr_begin(&dt);

    if (g_host.gpu_enabled) {
        XrState *xr = g_host.xr;
        // A real headset session paces frames through xr_wait_frame, so the window's vsync is
        // suspended to keep it from pacing them a second time.
        u32 pacing = xr && xr_session_running(xr) && !xr_is_simulator(xr);
        if (pacing != g_host.xr_pacing_applied && jx_running()) {
            g_host.xr_pacing_applied = pacing;
            gpu_suspend_vsync(pacing != 0 ? 1u : 0u);
            if (gpu_vsync_enabled())
                JX_LOG_INFO("entrypoint", "xr: window vsync %",
                            pacing ? "off while the session paces frames" : "on (session stopped)");
        }
    }

    // Read here and acted on at the end, so a request that arrives in mid-frame gets one more
    // complete frame first.
    u32 quit = g_host.quit_request.load(std::memory_order_acquire);
    frame_input(dt);
    frame_xr_simulator();
    // Moves the platform input on only after frame_input has copied it into the context.
    jx_platform_input_next_frame(&g_host.platform_input);

    if (g_host.gpu_enabled) {
        gpu_begin_frame();
        if (gpu_device_lost() && jx_running()) report_device_lost();
    }
    u32 lanes = g_host.plan.lanes;
    // Read once and handed to the lanes before the barrier. Lane 0 must follow the same value
    // below, or it would wait for lanes that have left or leave lanes that still wait.
    u32 running = jx_running();
    g_host.lanes_running.store(running, std::memory_order_release);
    // Messages are delivered while the other lanes are still held at the barrier, so the handler
    // may change state that they read during the frame.
    if (running && g_host.host_channel)
        jx_host_channel_receive(g_host.host_channel, qv_host_message, &g_context);
    barrier_wait_all_lanes(&g_host.all_lanes, lanes);

    // The lanes have left, so there is no second barrier. The GPU and XR frames begun above still
    // have to be ended.
    if (!running) {
        if (g_host.gpu_enabled) gpu_end_frame();
        if (g_host.xr_frame_begun) {
            g_host.xr_frame_begun = 0;
            xr_end_frame(g_host.xr);
        }
        return;
    }

    // The CPU time covers lane 0's part of the frame, without the waits at either barrier. The GPU
    // query falls inside the span as well.
    u64 t0 = os_now_ns();
    qv_app_frame(&g_context);
    f64 gpu_ms = g_host.gpu_enabled ? gpu_frame_time_ms() : 0.0;
    f64 cpu_ms = os_ns_to_ms(os_elapsed_ns(os_now_ns(), t0));
    perf_stats_frame(dt * 1000.0f, (f32)cpu_ms, (f32)gpu_ms);
    reset_temp_arenas_all_lanes();
    barrier_wait_all_lanes(&g_host.all_lanes, lanes);

    // Flushed after the barrier, when no lane is still in qv_app_frame and could add to the
    // channel.
    if (g_host.host_channel) jx_host_channel_flush(g_host.host_channel);
    if (g_host.gpu_enabled) {
        const JxAppConfig *cfg = &jx_app_config;
        // The mirror is drawn into the window's frame and so has to come before gpu_end_frame. The
        // XR frame is ended after it.
        if (g_host.xr && !cfg->xr_no_mirror && g_host.headless_kind == JX_HEADLESS_NONE)
            xr_mirror_to_window(g_host.xr, (u32)((f32)g_context.width * g_context.render_dpr),
                                (u32)((f32)g_context.height * g_context.render_dpr));
        gpu_end_frame();
        if (g_host.xr_frame_begun) {
            g_host.xr_frame_begun = 0;
            xr_end_frame(g_host.xr);
        }
        // Steady pacing is for window runs only; headless runs have no display to match, and a
        // headset session has its own pacing.
        if (cfg->frame_pacing == 1 && g_host.headless_kind == JX_HEADLESS_NONE && !jx_xr_session_running())
            jx_frame_pacing_update();
        if (is_main_thread() && gpu_device_lost() && jx_running()) report_device_lost();
    }
    g_host.frames_ended += 1;
    // The count has just been raised, so this is true once, after the first complete frame. The
    // time runs from os_init to here.
    if (g_host.frames_ended == 1 && is_main_thread()) {
        u64 ms = os_elapsed_ns(os_now_ns(), g_host.start_ns) / 1000000ull;
        jx_progress_send(&g_host.progress, 6, ms, 0, 1, 1, "first_frame");
    }
    // The other lanes are idle between frames, so lane 0 can change the context without a lock.
    g_context.frame_index += 1;
    g_context.time += dt;
    // A flat run clears running here and the next jx_frame releases the lanes. With a session,
    // exit is requested once and running stays 1 until frame_xr_begin sees the session end;
    // xr_exit_requested keeps later frames in this branch even when the session has already
    // stopped running.
    if (quit) {
        // Once asked to exit, the session walks out over several polls; its end ends the run.
        if (g_host.xr && (xr_session_running(g_host.xr) || g_host.xr_exit_requested)) {
            if (!g_host.xr_exit_requested) {
                g_host.xr_exit_requested = 1;
                xr_request_exit(g_host.xr);
            }
        } else {
            g_host.running.store(0, std::memory_order_release);
        }
    }
}

// ---- Shutdown ----------------------------------------------------------------------------

void jx_shutdown(void)
{
    g_host.running.store(0, std::memory_order_release);
    if (is_main_thread()) {
        if (g_host.game_initialised) {
            // Cleared before the call, so a shutdown entered again from the game's own shutdown
            // does not call it twice.
            g_host.game_initialised = 0;
            qv_app_shutdown(&g_context);
        }
        // Services are told the exit code, so it must be final before jx_shutdown is called.
        jx_services_shutdown(jx_exit_code());
        jx_progress_close(&g_host.progress);
        if (g_host.gpu_enabled) {
            // The steps in the other branch work with the device, so with a lost one they are left
            // to the end of the process.
            if (gpu_device_lost()) {
                JX_LOG_INFO("entrypoint", "jx_shutdown: the gpu device is lost; skipping gpu teardown "
                                          "(XR session, mipgen, pipeline cache)");
            } else {
                // The XR session uses the GPU device, so it goes first, while the device is still
                // whole.
                if (g_host.xr) {
                    xr_destroy_session(g_host.xr);
                    xr_shutdown(g_host.xr);
                    g_host.xr = nullptr;
                }
                asset_loaders_shutdown();
                gpu_pipeline_cache_save();
            }
        }
    }
    g_context_ptr.store(nullptr, std::memory_order_release);
    // Skipped when a stopping frame has already cleared lanes_running: those lanes have returned,
    // and a wait for them here would not end.
    if (g_host.lanes_running.load(std::memory_order_acquire)) {
        g_host.lanes_running.store(0, std::memory_order_release);
        barrier_wait_all_lanes(&g_host.all_lanes, g_host.plan.lanes);
    }
    jx_window_shutdown();
    // Lane, worker and platform threads still run: end without exit handlers.
    fflush(stdout);
    // _exit does not flush stdio, so buffered log text would be lost without these two calls.
    fflush(stderr);
    _exit((int)jx_exit_code());
}
