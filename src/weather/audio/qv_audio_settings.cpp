// qv_audio_settings.cpp: the player's four sound levels and mute flag, their file, the bus
// gains, previews, and the slider row the settings page declares for each level.
#include "weather/audio/qv_audio.h"

#include "engine/input.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_layout.h"
#include "engine/ui/ui_widgets.h"
#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/rules/qv_progress.h"

#include <math.h>
#include <string.h>

// Keeps the player's sound settings in step between the disk, the mixer and the settings page.
// Loading fills a plain record from the file or from defaults. Later changes, from a slider, a set
// level or the M key, copy the director's record, alter the copy and hand it to
// qv_audio_apply_settings, which stores it, sets the gains and starts a short countdown.
// qv_audio_settings_frame has to be called regularly, since it runs that countdown down to the
// write and also ends or re-levels a running preview.
JX_TYPE_DEFINE(QvAudioSettings, JX_FIELD(QvAudioSettings, master), JX_FIELD(QvAudioSettings, music),
               JX_FIELD(QvAudioSettings, ambience), JX_FIELD(QvAudioSettings, effects),
               JX_FIELD(QvAudioSettings, muted));

// The byte limit is checked before reading: a larger file is never opened for its content and ends
// in the defaults.
enum { SETTINGS_VERSION = 1, SETTINGS_MAX_BYTES = 4096 };

// Written so that NaN, which fails v > 0, comes out as 0; positive infinity comes out as 1.
static f32 clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Scripted runs -----------------------------------------------------------------------------

u32 qv_args_are_scripted(i32 argc, const char *const *argv)
{
    // Starts at 1 because argv[0] is the program itself.
    for (i32 i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        // The first test compares ten characters, the length of the flag, so "--commands=file"
        // counts too; the other two flags must match exactly.
        if (strncmp(a, "--commands", 10) == 0 || strcmp(a, "--no-save") == 0 || strcmp(a, "--headless") == 0)
            return 1;
    }
    return 0;
}

u32 qv_is_scripted_run(void)
{
    // The kernel's copy of the arguments: the same list the host was started with. Main thread
    // only, so one buffer serves.
    static char buf[32u << 10];
    // One byte is held back for the terminator written next, so a command line that fills the
    // buffer still ends in a zero.
    u32 n = os_read_file_range("/proc/self/cmdline", 0, sizeof buf - 1, buf);
    buf[n] = 0;
    const char *args[256];
    i32 argc = 0;
    // The kernel separates arguments with zero bytes, so each step skips one string and its zero.
    // With "game" and "--no-save" n is 15: at goes 0, 5, 15 and the loop ends with two arguments.
    // An empty argument still advances by one, and anything past 256 arguments is ignored.
    for (u32 at = 0; at < n && argc < 256;) {
        args[argc++] = buf + at;
        at += (u32)strlen(buf + at) + 1;
    }
    return qv_args_are_scripted(argc, args);
}

// The file ----------------------------------------------------------------------------------

const char *qv_audio_settings_path(char *buffer, u32 capacity)
{
    char folder[512];
    // A zero length means there is no data folder; the bare file name then resolves against the
    // working directory.
    u32 n = os_app_data_dir(nullptr, folder, sizeof folder);
    if (n) fmt_buf(buffer, capacity, "%/audio_settings.jxt", (const char *)folder);
    else fmt_buf(buffer, capacity, "audio_settings.jxt");
    return buffer;
}

static void defaults(QvAudioSettings *s) { *s = QvAudioSettings{1.0f, 1.0f, 1.0f, 1.0f, 0}; }

// The parser clears the record first, so a level whose line was lost (a file cut short, a
// damaged key that stops the reading) would read as 0: a game silent for no reason the player
// could see. Only a file with a line for every field is taken.
static bool every_field_read(String text, const JxtextReadReport &report)
{
    // Either report field being set rejects the file, even when the parse itself returned success.
    if (report.unknown_key_line || report.short_array_line) return false;
    const TypeDesc &t = jx_type_QvAudioSettings;
    for (u32 f = 0; f < t.field_count; f++) {
        const char *name = t.fields[f].name;
        u32 n = (u32)strlen(name);
        bool found = false;
        // The bound at + n < text.len keeps both the name comparison and the byte after the name
        // inside the text, which has no terminator to rely on. The space after the name is
        // required so that a longer key beginning with the same letters is not taken for this
        // field.
        for (u32 at = 0; at + n < text.len && !found; at++) {
            bool line_start = at == 0 || text.value[at - 1] == '\n';
            found = line_start && memcmp(text.value + at, name, n) == 0 && text.value[at + n] == ' ';
        }
        if (!found) return false;
    }
    return true;
}

void qv_audio_load_settings(QvAudioSettings *settings)
{
    // Set first, so a missing file simply leaves full levels and no mute.
    defaults(settings);
    char path[640];
    qv_audio_settings_path(path, sizeof path);
    OsFileInfo info = os_file_info(path);
    if (info.exists) {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        Allocator alloc;
        arena_allocator(&alloc, scope.arena);
        OsFileData data{};
        // For an oversized file data stays zeroed, so data.ok is false and the branch below falls
        // to the warning.
        if (info.size <= SETTINGS_MAX_BYTES) data = os_read_file(path, &alloc);
        // Parsed into a separate record, so a reading that fails halfway never reaches the
        // caller's settings.
        QvAudioSettings read{};
        u32 version = 0;
        String text{(const char *)data.data, (u32)data.size};
        JxtextReadReport report{};
        if (data.ok && jxtext_parse_report(text, &jx_type_QvAudioSettings, &read, &version, nullptr, &report) &&
            every_field_read(text, report)) {
            *settings = read;
        } else {
            JX_LOG_WARN("weather", "audio settings % unreadable, using defaults", (const char *)path);
            defaults(settings);
        }
        temp_scope_end(scope);
    }
    // A non-finite level reads as silence rather than as a value no comparison can handle.
    settings->master = clamp01(settings->master);
    settings->music = clamp01(settings->music);
    settings->ambience = clamp01(settings->ambience);
    settings->effects = clamp01(settings->effects);
}

// Does nothing in a scripted run either, so an automated session cannot overwrite the player's
// levels. A failed write is logged, not reported to the caller.
void qv_audio_save_settings(const QvAudioSettings *settings)
{
    // A second game on a busy career leaves the first one's settings alone.
    if (qv_is_scripted_run() || !qv_career_writable()) return;
    char path[640], tmp[660];
    qv_audio_settings_path(path, sizeof path);
    // The temporary name lies in the same folder as the target, as a rename cannot cross file
    // systems. The buffer is larger than path to leave room for the suffix.
    fmt_buf(tmp, sizeof tmp, "%.tmp", (const char *)path);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator alloc;
    arena_allocator(&alloc, scope.arena);
    StringBuilder sb;
    sb_create(&sb, 512, &alloc);
    jxtext_write(&sb, &jx_type_QvAudioSettings, settings, SETTINGS_VERSION);
    // Written beside the file and renamed over it, so a cut-short save never leaves half a file.
    bool ok = os_write_temp_file(tmp, sb_data(&sb), sb_len(&sb)) && os_move_file(tmp, path);
    temp_scope_end(scope);
    if (!ok) {
        // Clears away whatever the failed write or rename left behind.
        os_delete_file(tmp);
        JX_LOG_WARN("weather", "could not write audio settings %", (const char *)path);
    }
}

// Applying ----------------------------------------------------------------------------------

void qv_audio_set_bus_gains(QvAudioDirector *audio)
{
    const QvAudioSettings &s = audio->settings;
    // Mute touches only the master gain, so the four stored levels survive it and come back when
    // it is lifted.
    audio_bus_set_volume(&audio->engine, AUDIO_BUS_MASTER, s.muted ? 0.0f : s.master);
    audio_bus_set_volume(&audio->engine, AUDIO_BUS_MUSIC, s.music);
    audio_bus_set_volume(&audio->engine, AUDIO_BUS_UI, s.effects);
    // Stays at full gain because ambience and world cues share this bus and carry their own level
    // in each voice's volume; a gain here would scale both.
    audio_bus_set_volume(&audio->engine, AUDIO_BUS_SFX, 1.0f);
}

void qv_audio_relevel_effects(QvAudioDirector *audio)
{
    f32 level = audio->settings.effects;
    // Settings are applied for changes to other levels and mute as well; the voices are walked
    // only when the effects level itself differs.
    if (level == audio->world_effects_level) return;
    audio->world_effects_level = level;
    u32 count = 0;
    for (u32 i = 0; i < QV_AUDIO_WORLD_SLOTS; i++) {
        if (!audio->world_voice[i]) continue;
        // A finished voice gives up its slot here, so its old handle is not used again.
        if (!audio_voice_is_playing(&audio->engine, audio->world_voice[i])) {
            audio->world_voice[i] = 0;
            continue;
        }
        // The slot's own gain is kept apart from the level, so repeated changes do not compound:
        // gain 0.8 at level 0.5 gives 0.4, and back at level 1 gives 0.8. The floor keeps the
        // volume just above zero.
        audio_voice_set_volume(&audio->engine, audio->world_voice[i], fmaxf(level * audio->world_gain[i], 0.0001f));
        count++;
    }
    if (count) JX_LOG_INFO("weather", "audio: effects % re-levelled % live world cue(s)", level, count);
}

void qv_audio_apply_settings(QvAudioDirector *audio, const QvAudioSettings *settings)
{
    // Works on a copy, so the caller's record is not altered by the clamping.
    QvAudioSettings s = *settings;
    s.master = clamp01(s.master);
    s.music = clamp01(s.music);
    s.ambience = clamp01(s.ambience);
    s.effects = clamp01(s.effects);
    audio->settings = s;
    // With the audio not ready there are no gains or voices to set, so the record is stored and
    // written at once.
    if (!audio->ready) {
        qv_audio_save_settings(&audio->settings);
        return;
    }
    qv_audio_set_bus_gains(audio);
    qv_audio_relevel_effects(audio);
    // Each change restarts the half second, so a drag that alters the level frame after frame
    // leads to one write after it rests.
    audio->save_delay = 0.5f;
}

static f32 *level_of(QvAudioSettings *s, u32 category)
{
    // An unknown category falls to the master level, so the result is never null.
    switch (category) {
    case QV_AUDIO_MUSIC: return &s->music;
    case QV_AUDIO_AMBIENCE: return &s->ambience;
    case QV_AUDIO_EFFECTS: return &s->effects;
    default: return &s->master;
    }
}

f32 qv_audio_set_level(QvAudioDirector *audio, u32 category, f32 value)
{
    // Snaps to whole percents: 0.456 becomes 45.6, then 46, then 0.46.
    f32 v = roundf(clamp01(value) * 100.0f) * 0.01f;
    QvAudioSettings s = audio->settings;
    *level_of(&s, category) = v;
    // Applied before the preview, which reads its levels from the director.
    qv_audio_apply_settings(audio, &s);
    qv_audio_preview(audio, category);
    JX_LOG_INFO("weather", "audio: level % -> %", category, v);
    return v;
}

// Previews ----------------------------------------------------------------------------------

static f32 category_level(const QvAudioSettings *s, u32 category)
{
    // Callers multiply the result by the master level themselves. Returning master here would
    // square it: 0.02 would count as 0.0004 and be treated as silent.
    if (category == QV_AUDIO_MASTER) return 1.0f;
    return *level_of(const_cast<QvAudioSettings *>(s), category);
}

void qv_audio_cut_preview(QvAudioDirector *audio, f32 fade)
{
    if (audio->preview_voice && audio_voice_is_playing(&audio->engine, audio->preview_voice))
        audio_voice_fade_out(&audio->engine, audio->preview_voice, fade);
    // The handle is dropped while the fade still runs, which frees the field for the next preview
    // at once.
    audio->preview_voice = 0;
    audio->preview_timer = 0.0f;
}

void qv_audio_preview(QvAudioDirector *audio, u32 category)
{
    if (!audio->ready) return;
    const QvAudioSettings &s = audio->settings;
    // Tests the product of both levels, so a category at full is still silent under a master at 0.
    // A preview already sounding is cut as well.
    if (s.muted || s.master * category_level(&s, category) <= 0.001f) {
        qv_audio_cut_preview(audio, 0.03f);
        JX_LOG_INFO("weather", "audio: preview skipped (category % at 0)", category);
        return;
    }
    // Limits how often previews start. last_preview moves only when a request gets past these
    // checks, so refused requests do not prolong the wait.
    if (audio->clock - audio->last_preview < 0.3) return;
    if (category == QV_AUDIO_MUSIC && audio->grid_live) return; // the music already plays
    audio->last_preview = audio->clock;
    qv_audio_cut_preview(audio, 0.08f);

    AudioSourceHandle source = 0;
    AudioVoiceParams p{};
    p.protected_ = 1;
    // Stays 0 for the one-shot sounds, which end by themselves; the looped ones need a time at
    // which to fade.
    f32 timer = 0.0f;
    switch (category) {
    case QV_AUDIO_MUSIC:
        source = audio->layers[QV_LAYER_MUSIC_WILLOW].source;
        // The music level is left out of the volume because the music bus already applies it.
        p.volume = 0.6f, p.bus = AUDIO_BUS_MUSIC, p.loop = 1, p.fade_in_s = 0.1f, timer = 1.2f;
        break;
    case QV_AUDIO_AMBIENCE:
        source = audio->layers[QV_LAYER_AMB_RAIN].source;
        // The SFX bus has no ambience gain, so the level goes into the voice itself.
        p.volume = s.ambience, p.bus = AUDIO_BUS_SFX, p.loop = 1, p.fade_in_s = 0.1f, timer = 1.0f;
        // A random start point keeps repeated previews from opening on the same moment of the
        // loop.
        p.start_offset_s = rng_range_f32(&audio->rng, 0.0f, 10.0f);
        break;
    case QV_AUDIO_EFFECTS:
        source = audio->cue_source[QV_CUE_TOOL_RAIN];
        p.volume = 0.85f, p.bus = AUDIO_BUS_UI;
        break;
    default:
        source = audio->cue_source[QV_CUE_UI_CLICK];
        p.volume = 0.45f, p.bus = AUDIO_BUS_SFX;
        break;
    }
    audio->preview_category = category;
    // The frame update multiplies this by the current ambience level, so for ambience it must not
    // contain the level already: at 0.5 that would give 0.25.
    audio->preview_gain = category == QV_AUDIO_AMBIENCE ? 1.0f : p.volume;
    // Written as a negated comparison so that a NaN length is refused along with zero. The cut
    // above has already cleared the voice handle.
    if (!(qv_audio_clip_seconds(audio, source) > 0.0f) || p.volume <= 0.0005f) {
        audio->preview_timer = 0.0f;
        return;
    }
    audio->preview_voice = audio_play(&audio->engine, source, &p);
    audio->preview_timer = timer;
    JX_LOG_INFO("weather", "audio: preview category % at volume %", category, p.volume);
}

void qv_audio_settings_frame(QvAudioDirector *audio, const JxInputState *input, f32 dt)
{
    // M pressed twice in one slow frame mutes and unmutes.
    if (input && (input->keys[JX_KEY_M].presses & 1u)) {
        // Goes through the same apply path as the sliders, so the mute flag is saved too.
        QvAudioSettings s = audio->settings;
        s.muted = !s.muted;
        qv_audio_apply_settings(audio, &s);
        JX_LOG_INFO("weather", "audio: muted %", s.muted);
    }
    if (audio->save_delay > 0.0f) {
        audio->save_delay -= dt;
        if (audio->save_delay <= 0.0f) {
            audio->save_delay = 0.0f;
            qv_audio_save_settings(&audio->settings);
        }
    }
    if (audio->preview_timer > 0.0f) {
        audio->preview_timer -= dt;
        if (audio->preview_timer <= 0.0f) {
            audio->preview_timer = 0.0f;
            // The handle is kept during this fade, so a mute can still cut the sound short; the
            // check below clears it once the voice has ended.
            if (audio->preview_voice) audio_voice_fade_out(&audio->engine, audio->preview_voice, 0.25f);
        }
    }
    if (audio->preview_voice) {
        const QvAudioSettings &s = audio->settings;
        if (!audio_voice_is_playing(&audio->engine, audio->preview_voice)) {
            audio->preview_voice = 0;
        } else if (s.muted || s.master * category_level(&s, audio->preview_category) <= 0.001f) {
            u32 category = audio->preview_category;
            qv_audio_cut_preview(audio, 0.03f);
            JX_LOG_INFO("weather", "audio: preview silenced (category % at 0)", category);
        } else if (audio->preview_category == QV_AUDIO_AMBIENCE) {
            // Only ambience needs this; the music and effects previews follow the gain of their
            // bus.
            audio_voice_set_volume(&audio->engine, audio->preview_voice, fmaxf(s.ambience * audio->preview_gain, 0.0001f));
        }
    }
}

// The slider row ----------------------------------------------------------------------------

static LayoutElementId hashed(const char *name, u32 index)
{
    // The row index enters the hash, so rows can share a name and still get distinct ids.
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

void qv_audio_settings_panel(QvHudBuildContext *ctx, u32 row, const char *label, f32 level)
{
    QvHudState *hud = ctx->state;
    QvAudioDirector *audio = ctx->frame ? ctx->frame->audio : nullptr;
    f32 s = ctx->ui_scale;
    // The row number doubles as the sound category further down, so the rows must be numbered like
    // the categories.
    u32 r = row < 4 ? row : 0;
    QvSliderRecord *rec = qv_settings_slider(hud, r);
    // Read before the drag is updated, so that a release in this frame can be noticed at the end.
    u32 was_dragging = rec->slider.drag.active;

    UIElementDesc d{};
    d.id = hashed("QvSliderRow", r);
    d.direction = LAYOUT_LEFT_TO_RIGHT;
    d.padding = LayoutPadding{6 * s, 6 * s, 6 * s, 6 * s};
    d.child_gap = (u16)(14 * s);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    bool focused = qv_settings_focused(hud, r);
    if (focused) d.background = UIColor{240, 200, 112, 28};
    qv_ui_open(&d);
    if (focused) {
        UIColor c{240, 200, 112, 255};
        qv_hud_text(ctx, "\xE2\x86\x92", 3, 13, &c, 700);
    }

    UIElementDesc l{};
    l.width = qv_ui_fixed(110 * s);
    qv_ui_open(&l);
    UIColor text{236, 238, 230, 255};
    qv_hud_text(ctx, label, (u32)strlen(label), 15, &text, 600);
    layout_close_element();

    UIElementDesc t{};
    t.id = hashed("QvSliderTrack", r);
    t.width = qv_ui_fixed(260 * s);
    t.height = qv_ui_fixed(8 * s);
    t.corner_radius = qv_ui_radius(4 * s);
    t.background = UIColor{48, 76, 92, 255};
    qv_ui_open(&t);
    {
        // The knob is placed from the value the last frame left; the drag moves it from here.
        f32 free_track = 240 * s;
        // The knob is 20 wide on a track of 260, which leaves 240 to travel. At 50 percent the
        // offset is 120, at 100 it is 240 and the knob ends flush with the track.
        f32 offset = fminf(fmaxf(rec->slider.value, 0.0f), 100.0f) * 0.01f * free_track;
        UIElementDesc f{};
        // The filled part reaches to the middle of the knob, half its width past the offset.
        f.width = qv_ui_fixed(offset + 10 * s);
        f.height = qv_ui_fixed(8 * s);
        f.corner_radius = qv_ui_radius(4 * s);
        f.background = UIColor{112, 176, 232, 255};
        qv_ui_open(&f);
        layout_close_element();

        UIElementDesc k{};
        k.id = hashed("QvSlider", r);
        k.width = qv_ui_fixed(20 * s);
        k.height = qv_ui_fixed(20 * s);
        k.corner_radius = qv_ui_radius(10 * s);
        k.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
        k.floating_offset[0] = offset;
        // Centres the knob on the thinner track: (8 - 20) / 2 = -6.
        k.floating_offset[1] = -6 * s;
        k.background = rec->slider.drag.active ? UIColor{240, 200, 112, 255} : UIColor{236, 238, 230, 255};
        qv_ui_open(&k);
        ui_slider_drag(&rec->slider, 0.0f, 100.0f, 260 * s, 20 * s, ctx->frame ? ctx->frame->input : nullptr);
        if (rec->slider.drag.hovered || rec->slider.drag.active) hud->pointer.cursor = QV_CURSOR_HAND;
        layout_close_element();
    }
    layout_close_element();

    // The UI keeps the text until the frame is drawn: frame memory, not the stack.
    String pct = fmt_alloc(&ctx->scratch, "%%", (i32)(rec->slider.value + 0.5f), '%');
    UIElementDesc v{};
    v.width = qv_ui_fixed(52 * s);
    qv_ui_open(&v);
    qv_hud_text_s(ctx, pct, 15, &text, 700);
    layout_close_element();
    layout_close_element();

    rec->shown_percent = rec->slider.value;
    if (audio && audio->ready) {
        f32 val = clamp01(rec->slider.value * 0.01f);
        // The tolerance absorbs rounding between percents and levels. Without it an idle row could
        // apply its value each frame and keep pushing the save back.
        if (fabsf(val - level) > 0.001f) {
            QvAudioSettings st = audio->settings;
            *level_of(&st, r) = val;
            // No preview here, so a drag changes the gains silently and the sample is played once,
            // on release.
            qv_audio_apply_settings(audio, &st);
        }
        if (was_dragging && !rec->slider.drag.active) qv_audio_preview(audio, r);
    }
}
