// cook_shaders.cpp: jx-cook's shader job. Compiles the renderer's shaders and writes one C++
// source holding the embedded blobs (material shaders, variants, the GPU tier table) and the
// built-in pipeline descriptions, with their accessors.
//
//   jx-cook shaders --glslc PATH --spirv-val PATH --shaders DIR --work DIR --out FILE
//
// Any compile, validation or interface error stops with a message naming the entry. The
// output depends only on the inputs, so two runs write identical bytes.
#include "shader_job.h"
#include "cook_progress.h"

#include "engine/gpu/gpu_spirv.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/memory.h"

#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct Options {
    const char *glslc;
    const char *spirv_val;
    const char *shaders;
    const char *work;
    const char *out;
    const char *progress; // may be null
};

Options g_opt;

[[noreturn]] void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "jx-cook: shaders: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    exit(1);
}

// Starts a program with an argument vector (no shell); 0 when it cannot start.
pid_t start(char *const argv[])
{
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return 0;
    return pid;
}

struct Module {
    char key[160];   // source + keywords
    char source[128];
    char keywords[128];
    char spv[512];
    u8 *code;
    u32 size;
    SpirvInterface iface;
};

constexpr u32 MAX_MODULES = 256;
constexpr u32 MAX_RUNNING = 4;
// A module's compile takes about 13 times its validation; the blobs after them little.
constexpr u32 COMPILE_WEIGHT = 13;
constexpr u32 PROGRESS_MODULES = 950;
Module g_modules[MAX_MODULES];
CookProgress g_progress;
u32 g_module_count;

u8 *read_file(const char *path, u32 *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    u8 *data = (u8 *)malloc(n > 0 ? (size_t)n : 1);
    if (n < 0 || fread(data, 1, (size_t)n, f) != (size_t)n) {
        fclose(f);
        free(data);
        return nullptr;
    }
    fclose(f);
    *size = (u32)n;
    return data;
}

const char *stage_of(const char *source)
{
    if (strstr(source, ".vert.")) return "vert";
    if (strstr(source, ".frag.")) return "frag";
    if (strstr(source, ".comp.")) return "comp";
    fail("%s is not a .vert, .frag or .comp shader", source);
}

Module *find(ShaderModuleRef ref)
{
    char key[160];
    snprintf(key, sizeof key, "%s|%s", ref.source, ref.keywords ? ref.keywords : "");
    for (u32 i = 0; i < g_module_count; i++) {
        if (strcmp(g_modules[i].key, key) == 0) return &g_modules[i];
    }
    return nullptr;
}

// Enters a module to build (once per source and keyword set).
void want(ShaderModuleRef ref)
{
    if (!ref.source || find(ref)) return;
    if (g_module_count == MAX_MODULES) fail("more than %u shader modules", MAX_MODULES);
    Module *m = &g_modules[g_module_count];
    snprintf(m->key, sizeof m->key, "%s|%s", ref.source, ref.keywords ? ref.keywords : "");
    snprintf(m->source, sizeof m->source, "%s", ref.source);
    snprintf(m->keywords, sizeof m->keywords, "%s", ref.keywords ? ref.keywords : "");
    snprintf(m->spv, sizeof m->spv, "%s/module_%u.spv", g_opt.work, g_module_count);
    g_module_count++;
}

// glslc, then spirv-val, for one module; returns the running process.
pid_t start_step(const Module *m, bool validate)
{
    if (validate) {
        char env[] = "--target-env";
        char vk[] = "vulkan1.3";
        char *val[] = {(char *)g_opt.spirv_val, env, vk, (char *)m->spv, nullptr};
        return start(val);
    }
    char src[512], stage[32], inc[512];
    snprintf(src, sizeof src, "%s/%s", g_opt.shaders, m->source);
    snprintf(stage, sizeof stage, "-fshader-stage=%s", stage_of(m->source));
    snprintf(inc, sizeof inc, "-I%s", g_opt.shaders);
    char defines[8][64];
    u32 define_count = 0;
    const char *p = m->keywords;
    while (*p) {
        while (*p == ' ') p++;
        const char *end = strchr(p, ' ');
        u32 len = end ? (u32)(end - p) : (u32)strlen(p);
        if (!len) break;
        if (define_count == 8 || len > 60) fail("too many or too long keywords in '%s'", m->keywords);
        snprintf(defines[define_count++], 64, "-D%.*s", (int)len, p);
        p += len;
    }
    char target[] = "--target-env=vulkan1.3";
    char out_flag[] = "-o";
    char *argv[24];
    u32 n = 0;
    argv[n++] = (char *)g_opt.glslc;
    argv[n++] = target;
    argv[n++] = inc;
    argv[n++] = stage;
    for (u32 i = 0; i < define_count; i++) argv[n++] = defines[i];
    argv[n++] = out_flag;
    argv[n++] = (char *)m->spv;
    argv[n++] = src;
    argv[n] = nullptr;
    return start(argv);
}

// Compiles and validates every wanted module, a few processes at a time, then reads each
// one's interface back.
void build_modules()
{
    u32 finished = 0;
    cook_progress_part(&g_progress, PROGRESS_MODULES);
    for (u32 phase = 0; phase < 2; phase++) {
        pid_t running[MAX_RUNNING] = {};
        u32 owner[MAX_RUNNING] = {};
        u32 next = 0, busy = 0;
        while (next < g_module_count || busy) {
            if (next < g_module_count && busy < MAX_RUNNING) {
                u32 slot = 0;
                while (running[slot]) slot++;
                running[slot] = start_step(&g_modules[next], phase == 1);
                if (!running[slot]) fail("cannot start %s", phase ? g_opt.spirv_val : g_opt.glslc);
                owner[slot] = next++;
                busy++;
                continue;
            }
            int status = 0;
            pid_t done = waitpid(-1, &status, 0);
            if (done <= 0) fail("lost track of a compiler process");
            for (u32 slot = 0; slot < MAX_RUNNING; slot++) {
                if (running[slot] != done) continue;
                running[slot] = 0;
                busy--;
                finished += phase ? 1 : COMPILE_WEIGHT;
                cook_progress_at(&g_progress, finished, g_module_count * (COMPILE_WEIGHT + 1),
                                 phase ? "validating shader modules" : "compiling shader modules");
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    const Module &m = g_modules[owner[slot]];
                    fail("%s failed on %s (keywords: %s)", phase ? "spirv-val" : "glslc", m.source,
                         m.keywords[0] ? m.keywords : "none");
                }
            }
        }
    }
    for (u32 i = 0; i < g_module_count; i++) {
        Module *m = &g_modules[i];
        m->code = read_file(m->spv, &m->size);
        if (!m->code || !spirv_reflect((const u32 *)m->code, m->size, &m->iface) || !m->iface.has_main) {
            fail("%s: the compiled module cannot be read back", m->source);
        }
    }
}

const Module *compile(ShaderModuleRef ref)
{
    const Module *m = find(ref);
    if (!m || !m->code) fail("%s was not built", ref.source);
    return m;
}

bool stage_covers(GpuShaderStage declared, u32 model)
{
    if (declared == GPU_STAGE_COMPUTE) return model == 5;
    if (model == 0) return declared == GPU_STAGE_VERTEX || declared == GPU_STAGE_VERTEX_FRAGMENT;
    if (model == 4) return declared == GPU_STAGE_FRAGMENT || declared == GPU_STAGE_VERTEX_FRAGMENT;
    return false;
}

bool is_global_table(const IfaceTexture &t)
{
    return t.mode == GPU_TEX_BIND_BINDLESS || t.mode == GPU_TEX_BIND_BINDLESS_ARRAY ||
           t.mode == GPU_TEX_BIND_BINDLESS_3D || t.space == 3;
}

// Every resource the module uses must be one the interface declares, at the binding the
// GPU layer gives it and visible to the module's stage.
void check_module(const char *entry, const Module *m, const ShaderInterface &s, u32 tile_input, bool multiview)
{
    const SpirvInterface &si = m->iface;
    for (u32 i = 0; i < si.resource_count; i++) {
        const SpirvResource &r = si.resources[i];
        bool ok = false;
        if (r.set == 1) {
            for (u32 t = 0; t < s.texture_count && !ok; t++) ok = s.has_srv_heap && is_global_table(s.textures[t]);
            ok = ok && r.binding == 0 && r.kind == SPIRV_SAMPLED_IMAGE;
        } else if (r.set == 0 && r.binding < 32 && r.kind == SPIRV_UNIFORM_BUFFER) {
            for (u32 b = 0; b < s.block_count && !ok; b++) {
                ok = s.blocks[b].binding == r.binding && stage_covers(s.blocks[b].stage, si.execution_model);
            }
        } else if (r.set == 0 && r.binding >= 32 && r.binding < 64 && r.kind == SPIRV_STORAGE_BUFFER) {
            for (u32 b = 0; b < s.buffer_count && !ok; b++) {
                ok = s.buffers[b].binding == r.binding - 32 && r.readonly &&
                     stage_covers(s.buffers[b].stage, si.execution_model);
            }
        } else if (r.set == 0 && r.binding >= 64 && r.binding < 96 && r.kind == SPIRV_STORAGE_BUFFER) {
            for (u32 b = 0; b < s.rw_buffer_count && !ok; b++) {
                ok = s.rw_buffers[b].binding == r.binding - 64 && si.execution_model == 5;
            }
        } else if (r.set == 0 && r.binding >= 96 && r.binding < 128 && r.kind == SPIRV_STORAGE_IMAGE) {
            for (u32 b = 0; b < s.image_count && !ok; b++) ok = s.images[b].binding == r.binding - 96;
        } else if (r.set == 0 && r.binding >= 128 && r.binding < 160 && r.kind == SPIRV_SAMPLED_IMAGE) {
            for (u32 t = 0; t < s.texture_count && !ok; t++) {
                ok = s.textures[t].mode == GPU_TEX_BIND_SINGLE && s.textures[t].reg == r.binding - 128;
            }
        } else if (r.set == 0 && r.binding >= 160 && r.binding < 192 && r.kind == SPIRV_SAMPLER) {
            for (u32 t = 0; t < s.sampler_count && !ok; t++) ok = s.samplers[t].reg == r.binding - 160;
        } else if (r.set == 0 && (r.binding == 192 || r.binding == 193) && r.kind == SPIRV_SAMPLED_IMAGE) {
            ok = tile_input != 0 && (r.binding == 192 || (tile_input & 4));
        }
        if (!ok) fail("%s: %s uses set %u binding %u, which its interface lacks", entry, m->key, r.set, r.binding);
    }
    if (si.push_constants && s.push_size == 0) fail("%s: %s uses push constants it does not declare", entry, m->key);
    if (si.uses_view_index && !multiview) fail("%s: %s reads the view index in a single-view entry", entry, m->key);
}

// ---- Blobs. ----

void fill_blocks(const ShaderInterface &s, GpuUniformBlockDesc *out)
{
    for (u32 i = 0; i < s.block_count; i++) {
        const IfaceBlock &b = s.blocks[i];
        out[i] = GpuUniformBlockDesc{b.stage, b.size, b.binding, 0, fnv1a32(b.name)};
    }
}

void fill_buffers(const ShaderInterface &s, GpuStructuredBufferDesc *out)
{
    for (u32 i = 0; i < s.buffer_count; i++) {
        const IfaceBuffer &b = s.buffers[i];
        out[i] = GpuStructuredBufferDesc{b.stage, b.binding, 1, b.stride, fnv1a32(b.name)};
    }
}

void fill_textures(const ShaderInterface &s, GpuTextureBindingDesc *out)
{
    for (u32 i = 0; i < s.texture_count; i++) {
        const IfaceTexture &t = s.textures[i];
        out[i] = GpuTextureBindingDesc{};
        out[i].stage = GPU_STAGE_FRAGMENT;
        out[i].texture_binding = t.reg;
        out[i].register_space = t.space;
        out[i].array_size = t.mode == GPU_TEX_BIND_SINGLE ? 1 : 0;
        out[i].bind_mode = t.mode;
    }
}

void fill_samplers(const ShaderInterface &s, GpuSamplerBindingDesc *out)
{
    for (u32 i = 0; i < s.sampler_count; i++) {
        out[i] = GpuSamplerBindingDesc{GPU_STAGE_FRAGMENT, s.samplers[i].type, s.samplers[i].reg, 0};
    }
}

void put_code(BlobBuilder *b, BlobPtr *field, const Module *m)
{
    void *dst = blob_builder_array(b, field, m->size, 1, 4, fnv1a32("u8"));
    memcpy(dst, m->code, m->size);
}

template <typename T>
T *put_array(BlobBuilder *b, BlobPtr *field, u32 count, const char *type)
{
    return (T *)blob_builder_array(b, field, count, sizeof(T), alignof(T), fnv1a32(type));
}

struct Blob {
    char accessor[80];
    const char *type;
    void *data;
    u32 size;
};

constexpr u32 MAX_BLOBS = 80;
Blob g_blobs[MAX_BLOBS];
u32 g_blob_count;

Arena *g_arena;
Allocator g_alloc;

void finish(BlobBuilder *b, BlobAssetHeader *root, const char *type, const char *accessor)
{
    Blob &out = g_blobs[g_blob_count++];
    snprintf(out.accessor, sizeof out.accessor, "%s", accessor);
    out.type = type;
    out.data = blob_builder_finish(b, root, type, &g_alloc, &out.size);
}

void variant_blob(const VariantEntry &v)
{
    const Module *vs = compile(v.vs);
    const Module *fs = compile(v.fs);
    check_module(v.accessor, vs, v.iface, v.tile_input, v.multiview);
    check_module(v.accessor, fs, v.iface, v.tile_input, v.multiview);
    if (v.multiview && !vs->iface.uses_view_index && !fs->iface.uses_view_index) {
        fail("%s: a stereo variant whose code never reads the view index", v.accessor);
    }

    BlobBuilder b;
    blob_builder_begin(&b, g_arena);
    auto *root = (ShaderVariantBlobAsset *)blob_builder_alloc(&b, sizeof(ShaderVariantBlobAsset), 8).ptr;
    root->has_vs = 1;
    root->has_fs = 1;
    put_code(&b, &root->vs_bytecode, vs);
    put_code(&b, &root->fs_bytecode, fs);
    const ShaderInterface &s = v.iface;
    fill_blocks(s, put_array<GpuUniformBlockDesc>(&b, &root->uniform_blocks, s.block_count, "GpuUniformBlockDesc"));
    fill_buffers(s, put_array<GpuStructuredBufferDesc>(&b, &root->srv_buffers, s.buffer_count,
                                                       "GpuStructuredBufferDesc"));
    StringBlob *names = put_array<StringBlob>(&b, &root->srv_names, s.buffer_count, "StringBlob");
    for (u32 i = 0; i < s.buffer_count; i++) {
        blob_builder_string(&b, &names[i], s.buffers[i].name, (u32)strlen(s.buffers[i].name));
    }
    fill_textures(s, put_array<GpuTextureBindingDesc>(&b, &root->texture_bindings, s.texture_count,
                                                      "GpuTextureBindingDesc"));
    fill_samplers(s, put_array<GpuSamplerBindingDesc>(&b, &root->sampler_bindings, s.sampler_count,
                                                      "GpuSamplerBindingDesc"));
    root->push_constants_size = s.push_size;
    root->push_constants_stage = GPU_STAGE_VERTEX;
    root->push_constants_binding = s.push_binding;
    root->push_constants_base_instance = 1;
    root->has_srv_heap = s.has_srv_heap;
    root->fs_output_mask = v.fs_output_mask;
    root->uses_view_index = v.multiview;
    root->tile_input = v.tile_input;
    char accessor[80];
    snprintf(accessor, sizeof accessor, "jx_embedded_%s", v.accessor);
    finish(&b, &root->header, "ShaderVariantBlobAsset", accessor);
}

void material_shader_blob(const MaterialShaderEntry &e)
{
    BlobBuilder b;
    blob_builder_begin(&b, g_arena);
    auto *root = (MaterialShaderBlobAsset *)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8).ptr;
    root->material_data_size = e.data_words;
    auto *props = put_array<MaterialShaderPropertyBlob>(&b, &root->properties, e.prop_count,
                                                        "MaterialShaderPropertyBlob");
    for (u32 i = 0; i < e.prop_count; i++) {
        const MaterialShaderProp &p = e.props[i];
        blob_builder_string(&b, &props[i].name, p.name, (u32)strlen(p.name));
        props[i].type = p.type;
        props[i].offset = p.offset;
        props[i].default_texture = p.default_texture;
        props[i].texture_kind = p.texture_kind;
    }
    char accessor[80];
    snprintf(accessor, sizeof accessor, "jx_embedded_%s", e.accessor);
    finish(&b, &root->header, "MaterialShaderBlobAsset", accessor);
}

void tier_table_blob()
{
    u32 n;
    const TierRow *rows = shader_job_tier_rows(&n);
    BlobBuilder b;
    blob_builder_begin(&b, g_arena);
    auto *root = (GpuTierTableBlob *)blob_builder_alloc(&b, sizeof(GpuTierTableBlob), 8).ptr;
    auto *entries = put_array<GpuTierEntryBlob>(&b, &root->entries, n, "GpuTierEntryBlob");
    for (u32 i = 0; i < n; i++) {
        blob_builder_string(&b, &entries[i].name, rows[i].name, (u32)strlen(rows[i].name));
        blob_builder_string(&b, &entries[i].model, rows[i].model, (u32)strlen(rows[i].model));
        entries[i].fps_1080p = rows[i].fps_1080p;
        entries[i].mobile = rows[i].mobile;
    }
    finish(&b, &root->header, "GpuTierTableBlob", "jx_embedded_gpu_tier_table");
}

// ---- Output. ----

FILE *g_out;

void emit_words(const void *data, u32 size, const char *name, u32 word_size)
{
    u32 count = (size + word_size - 1) / word_size;
    fprintf(g_out, "alignas(16) static const %s %s[%u] = {", word_size == 8 ? "u64" : "u32", name, count ? count : 1);
    for (u32 i = 0; i < count; i++) {
        u64 w = 0;
        u32 take = size - i * word_size < word_size ? size - i * word_size : word_size;
        memcpy(&w, (const u8 *)data + (u64)i * word_size, take);
        if (i % 8 == 0) fprintf(g_out, "\n   ");
        if (word_size == 8) fprintf(g_out, " 0x%016llxull,", (unsigned long long)w);
        else fprintf(g_out, " 0x%08xu,", (u32)w);
    }
    fprintf(g_out, "\n};\n");
}

const char *stage_name(GpuShaderStage s)
{
    static const char *const names[] = {"GPU_STAGE_NONE", "GPU_STAGE_VERTEX", "GPU_STAGE_FRAGMENT",
                                        "GPU_STAGE_VERTEX_FRAGMENT", "GPU_STAGE_COMPUTE"};
    return names[s];
}

void emit_module_code(const Module *m, char *name, u32 cap)
{
    snprintf(name, cap, "k_code_%u", (u32)(m - g_modules));
    static bool emitted[MAX_MODULES];
    if (emitted[m - g_modules]) return;
    emitted[m - g_modules] = true;
    emit_words(m->code, m->size, name, 4);
}

void emit_interface_fields(const ShaderInterface &s, bool compute)
{
    fprintf(g_out, "    d.uniform_block_count = %u;\n", s.block_count);
    for (u32 i = 0; i < s.block_count; i++) {
        const IfaceBlock &b = s.blocks[i];
        fprintf(g_out, "    d.uniform_blocks[%u] = {%s, %u, %u, 0, 0x%08xu}; // %s\n", i, stage_name(b.stage), b.size,
                b.binding, fnv1a32(b.name), b.name);
    }
    fprintf(g_out, "    d.srv_buffer_count = %u;\n", s.buffer_count);
    for (u32 i = 0; i < s.buffer_count; i++) {
        const IfaceBuffer &b = s.buffers[i];
        fprintf(g_out, "    d.srv_buffers[%u] = {%s, %u, 1, %u, 0x%08xu};\n", i, stage_name(b.stage), b.binding,
                b.stride, fnv1a32(b.name));
        if (!compute) fprintf(g_out, "    d.srv_names[%u] = \"%s\";\n", i, b.name);
    }
    fprintf(g_out, "    d.texture_binding_count = %u;\n", s.texture_count);
    for (u32 i = 0; i < s.texture_count; i++) {
        const IfaceTexture &t = s.textures[i];
        fprintf(g_out, "    d.texture_bindings[%u] = {GPU_STAGE_FRAGMENT, %u, %u, %u, (GpuTexBindMode)%u, 0, 0, 0};\n", i,
                t.reg, t.space, t.mode == GPU_TEX_BIND_SINGLE ? 1u : 0u, (u32)t.mode);
    }
    fprintf(g_out, "    d.sampler_binding_count = %u;\n", s.sampler_count);
    for (u32 i = 0; i < s.sampler_count; i++) {
        fprintf(g_out, "    d.sampler_bindings[%u] = {GPU_STAGE_FRAGMENT, (GpuSamplerType)%u, %u, 0};\n", i,
                (u32)s.samplers[i].type, s.samplers[i].reg);
    }
    if (s.push_size) {
        fprintf(g_out, "    d.push_constants_size = %u;\n    d.push_constants_stage = GPU_STAGE_VERTEX;\n", s.push_size);
        fprintf(g_out, "    d.push_constants_binding = %u;\n", s.push_binding);
        if (!compute) fprintf(g_out, "    d.push_constants_base_instance = 1;\n");
    }
}

void emit_builtin(const BuiltinEntry &e, u32 index)
{
    char vs[32], fs[32], mvs[32], mfs[32];
    const Module *v = compile(e.vs);
    bool mv = e.mv_vs.source || e.mv_fs.source;
    check_module(e.name, v, e.iface, 0, false);
    emit_module_code(v, vs, sizeof vs);
    if (!e.fs.source) {
        // A compute entry's layered twin works on layered targets; it needs no view index.
        const Module *twin = e.mv_vs.source ? compile(e.mv_vs) : nullptr;
        char tw[32];
        if (twin) check_module(e.name, twin, e.iface, 0, false), emit_module_code(twin, tw, sizeof tw);
        fprintf(g_out, "static void fill_compute_%u(GpuComputePipelineDesc &d)\n{\n", index);
        fprintf(g_out, "    d.name = \"%s\";\n    d.code = %s;\n    d.code_len = %u;\n", e.name, vs, v->size);
        emit_interface_fields(e.iface, true);
        fprintf(g_out, "    d.uav_buffer_count = %u;\n", e.iface.rw_buffer_count);
        for (u32 i = 0; i < e.iface.rw_buffer_count; i++) {
            const IfaceBuffer &b = e.iface.rw_buffers[i];
            fprintf(g_out, "    d.uav_buffers[%u] = {GPU_STAGE_COMPUTE, %u, 0, %u, 0x%08xu};\n", i, b.binding, b.stride,
                    fnv1a32(b.name));
        }
        if (twin) fprintf(g_out, "    d.multiview_code = %s;\n    d.multiview_code_len = %u;\n", tw, twin->size);
        fprintf(g_out, "    d.storage_image_count = %u;\n", e.iface.image_count);
        for (u32 i = 0; i < e.iface.image_count; i++) {
            fprintf(g_out, "    d.storage_images[%u] = {%u, (GpuTextureFormat)%u, 0, 0, 0};\n", i,
                    e.iface.images[i].binding, (u32)e.iface.images[i].format);
        }
        fprintf(g_out, "    d.group_size_x = %u;\n    d.group_size_y = %u;\n    d.group_size_z = %u;\n}\n\n", e.group_x,
                e.group_y, e.group_z);
        return;
    }
    const Module *f = compile(e.fs);
    check_module(e.name, f, e.iface, 0, false);
    emit_module_code(f, fs, sizeof fs);
    const Module *mv_v = e.mv_vs.source ? compile(e.mv_vs) : nullptr;
    const Module *mv_f = e.mv_fs.source ? compile(e.mv_fs) : nullptr;
    if (mv_v) check_module(e.name, mv_v, e.iface, 0, true), emit_module_code(mv_v, mvs, sizeof mvs);
    if (mv_f) check_module(e.name, mv_f, e.iface, 0, true), emit_module_code(mv_f, mfs, sizeof mfs);
    if (mv && !(mv_v && mv_v->iface.uses_view_index) && !(mv_f && mv_f->iface.uses_view_index)) {
        fail("%s: its multiview code never reads the view index", e.name);
    }

    fprintf(g_out, "static void fill_graphics_%u(GpuPipelineDesc &d)\n{\n", index);
    fprintf(g_out, "    d.name = \"%s\";\n", e.name);
    fprintf(g_out, "    d.vs_code = %s;\n    d.vs_code_len = %u;\n", vs, v->size);
    fprintf(g_out, "    d.fs_code = %s;\n    d.fs_code_len = %u;\n", fs, f->size);
    if (mv_v) fprintf(g_out, "    d.multiview_vs_code = %s;\n    d.multiview_vs_code_len = %u;\n", mvs, mv_v->size);
    if (mv_f) fprintf(g_out, "    d.multiview_fs_code = %s;\n    d.multiview_fs_code_len = %u;\n", mfs, mv_f->size);
    if (mv_f) fprintf(g_out, "    d.multiview_fs_output_mask = 0x%xu;\n", e.fs_output_mask);
    emit_interface_fields(e.iface, false);
    fprintf(g_out, "    d.has_srv_heap = %u;\n    d.fs_output_mask = 0x%xu;\n", e.iface.has_srv_heap, e.fs_output_mask);
    if (e.depth) fprintf(g_out, "    d.cull_mode = GPU_CULL_BACK;\n    d.depth_test = 1;\n    d.depth_write = 1;\n");
    fprintf(g_out, "}\n\n");
}

void write_output()
{
    char tmp[512];
    snprintf(tmp, sizeof tmp, "%s.tmp", g_opt.out);
    g_out = fopen(tmp, "wb");
    if (!g_out) fail("cannot write %s", tmp);
    fprintf(g_out, "// Generated by jx-cook shaders from shaders/*.glsl: do not edit.\n");
    fprintf(g_out, "#include \"engine/rendering/renderer_shader_blobs.h\"\n\n#include <string.h>\n\n");

    for (u32 i = 0; i < g_blob_count; i++) {
        char name[32];
        snprintf(name, sizeof name, "k_blob_%u", i);
        emit_words(g_blobs[i].data, g_blobs[i].size, name, 8);
        fprintf(g_out, "const %s *%s(void) { return (const %s *)(const void *)%s; }\n\n", g_blobs[i].type,
                g_blobs[i].accessor, g_blobs[i].type, name);
    }
    fprintf(g_out, "static const EmbeddedBlob k_blobs[] = {\n");
    for (u32 i = 0; i < g_blob_count; i++) {
        fprintf(g_out, "    {\"%s\", k_blob_%u, %u},\n", g_blobs[i].accessor, i, g_blobs[i].size);
    }
    fprintf(g_out, "};\n\nconst EmbeddedBlob *renderer_embedded_blobs(u32 *count)\n{\n");
    fprintf(g_out, "    *count = (u32)JX_COUNTOF(k_blobs);\n    return k_blobs;\n}\n\n");

    u32 n;
    const BuiltinEntry *builtins = shader_job_builtins(&n);
    u32 graphics = 0, compute = 0;
    for (u32 i = 0; i < n; i++) {
        emit_builtin(builtins[i], i);
        if (builtins[i].fs.source) graphics++;
        else compute++;
    }
    fprintf(g_out, "namespace {\n\nstruct Builtins {\n    GpuPipelineDesc graphics[%u];\n", graphics);
    fprintf(g_out, "    GpuComputePipelineDesc compute[%u];\n    const char *names[%u];\n", compute ? compute : 1,
            graphics);
    fprintf(g_out, "    Builtins()\n    {\n");
    graphics = compute = 0;
    for (u32 i = 0; i < n; i++) {
        if (builtins[i].fs.source) {
            fprintf(g_out, "        graphics[%u] = GpuPipelineDesc{};\n", graphics);
            fprintf(g_out, "        fill_graphics_%u(graphics[%u]);\n", i, graphics);
            fprintf(g_out, "        names[%u] = graphics[%u].name;\n", graphics, graphics);
            graphics++;
        } else {
            fprintf(g_out, "        compute[%u] = GpuComputePipelineDesc{};\n", compute);
            fprintf(g_out, "        fill_compute_%u(compute[%u]);\n", i, compute);
            compute++;
        }
    }
    fprintf(g_out, "    }\n};\n\n// Filled before main runs; read-only afterwards.\nconst Builtins g_builtins;\n\n}\n\n");
    fprintf(g_out,
            "const GpuPipelineDesc *renderer_builtin_pipeline(const char *name)\n{\n"
            "    for (const GpuPipelineDesc &d : g_builtins.graphics) {\n"
            "        if (name && strcmp(d.name, name) == 0) return &d;\n    }\n    return nullptr;\n}\n\n"
            "const GpuComputePipelineDesc *renderer_builtin_compute_pipeline(const char *name)\n{\n"
            "    for (u32 i = 0; i < %u; i++) {\n"
            "        if (name && strcmp(g_builtins.compute[i].name, name) == 0) return &g_builtins.compute[i];\n"
            "    }\n    return nullptr;\n}\n\n"
            "const char *const *renderer_builtin_pipeline_names(u32 *count)\n{\n"
            "    *count = %u;\n    return g_builtins.names;\n}\n",
            compute, graphics);
    if (fclose(g_out) != 0 || rename(tmp, g_opt.out) != 0) fail("cannot write %s", g_opt.out);
}

} // namespace

int cook_shaders_main(int argc, char **argv)
{
    if (argc % 2 == 0) fail("every option needs a value");
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *k = argv[i], *v = argv[i + 1];
        if (strcmp(k, "--glslc") == 0) g_opt.glslc = v;
        else if (strcmp(k, "--spirv-val") == 0) g_opt.spirv_val = v;
        else if (strcmp(k, "--shaders") == 0) g_opt.shaders = v;
        else if (strcmp(k, "--work") == 0) g_opt.work = v;
        else if (strcmp(k, "--out") == 0) g_opt.out = v;
        else if (strcmp(k, "--progress") == 0) g_opt.progress = v;
        else fail("unknown option %s", k);
    }
    if (!g_opt.glslc || !g_opt.spirv_val || !g_opt.shaders || !g_opt.work || !g_opt.out) {
        fail("usage: jx-cook shaders --glslc PATH --spirv-val PATH --shaders DIR --work DIR --out FILE");
    }
    g_arena = arena_create_core(JX_MB(256), 0);
    arena_allocator(&g_alloc, g_arena);
    cook_progress_begin(&g_progress, g_opt.progress);

    u32 n;
    const VariantEntry *variants = shader_job_variants(&n);
    for (u32 i = 0; i < n; i++) want(variants[i].vs), want(variants[i].fs);
    const BuiltinEntry *builtins = shader_job_builtins(&n);
    for (u32 i = 0; i < n; i++) {
        want(builtins[i].vs), want(builtins[i].fs), want(builtins[i].mv_vs), want(builtins[i].mv_fs);
    }
    build_modules();

    const MaterialShaderEntry *shaders = shader_job_material_shaders(&n);
    for (u32 i = 0; i < n; i++) material_shader_blob(shaders[i]);
    variants = shader_job_variants(&n);
    for (u32 i = 0; i < n; i++) variant_blob(variants[i]);
    tier_table_blob();
    write_output();
    cook_progress_part(&g_progress, 1000);
    cook_progress_at(&g_progress, 1, 1, "written");
    return 0;
}
