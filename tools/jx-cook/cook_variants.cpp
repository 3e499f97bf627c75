// cook_variants.cpp: material shader sources compiled into ShaderVariantBlobAssets, their
// interface read back from the modules' names and decorations.
#include "cook_variants.h"
#include "cook_progress.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/reflect.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// At most this many glslc or spirv-val processes run at once; it is also the size of the slot
// arrays in cook_compile_variants.
constexpr u32 MAX_RUNNING = 4;
// Sizes the define and argument arrays in start_job. cook_compile_variants refuses a request with
// more keywords before it starts any process.
constexpr u32 MAX_DEFINES = 24;
// A module's compile takes about 13 times its validation (measured on the game's shaders).
constexpr u32 COMPILE_WEIGHT = 13;
// The register texture_place gives the cube view of the bindless table.
constexpr u32 CUBE_REGISTER = 32768;

// ---- the modules' interface ----------------------------------------------------------------

enum : u32 {
    // OP_ values are SPIR-V opcodes, DEC_ values decorations and SC_ values storage classes, so
    // their numbers are fixed by that standard. MAX_IDS and MAX_MEMBERS are limits of this reader.
    OP_NAME = 5, OP_TYPE_INT = 21, OP_TYPE_FLOAT = 22, OP_TYPE_VECTOR = 23, OP_TYPE_MATRIX = 24,
    OP_TYPE_IMAGE = 25, OP_TYPE_ARRAY = 28, OP_TYPE_RUNTIME_ARRAY = 29, OP_TYPE_STRUCT = 30, OP_TYPE_POINTER = 32,
    OP_CONSTANT = 43, OP_VARIABLE = 59, OP_DECORATE = 71, OP_MEMBER_DECORATE = 72,
    DEC_ARRAY_STRIDE = 6, DEC_MATRIX_STRIDE = 7, DEC_BINDING = 33, DEC_SET = 34, DEC_OFFSET = 35,
    SC_UNIFORM = 2, SC_PUSH_CONSTANT = 9, SC_STORAGE_BUFFER = 12, SC_UNIFORM_CONSTANT = 0,
    MAX_IDS = 1u << 16, MAX_MEMBERS = 64,
};

// What read_module keeps about one SPIR-V result id. An id that no handled instruction defines
// keeps op 0, which matches none of the OP_ values, so later lookups pass over it.
struct Id {
    u32 op;
    u32 a, b, c;           // operands by kind: width / component+count / element+length / ...
    u32 members[MAX_MEMBERS];
    u32 offsets[MAX_MEMBERS];
    u32 member_count;
    u32 matrix_stride;
    u32 array_stride;
    u32 set, binding;
    bool has_set, has_binding;
    const char *name;
};

// The ids array is indexed by SPIR-V id and has bound entries. Names in it point into words, so
// the module's bytes must outlive it.
struct Module {
    Id *ids;
    u32 bound;
    const u32 *words;
    u32 count;
};

// One binding as the renderer sees it, merged over both stages by add().
struct Resource {
    char name[64];
    u32 kind; // 0 block, 1 buffer, 2 single texture, 3 bindless, 4 sampler, 5 push constants
    // Counted from the start of the kind's own range, not the raw SPIR-V binding: a storage buffer
    // at 35 is stored as 3. It stays 0 for the bindless table and push constants.
    u32 binding;
    u32 size;  // block size or buffer stride
    // Set for bindless images only, where they tell apart several views of the same table.
    u32 dim, arrayed;
    // Bit 1 for vertex and bit 2 for fragment, so 3 means both stages use it.
    u32 stages;
};

// Must start zeroed: add() appends from count, and an empty problem makes the caller report a
// missing module instead.
struct Interface {
    Resource items[48];
    u32 count;
    char problem[256];
};

// Walks the instruction stream once and files what it needs under each result id. Names and
// decorations come before the types they describe, so each case sets only its own fields and
// leaves the others alone.
bool read_module(const u32 *w, u32 n, Module *m, Allocator *a)
{
    // A SPIR-V module opens with five header words, the fourth being the id bound. The bound sizes
    // the table below, so zero and anything above MAX_IDS are refused first.
    if (n < 5 || w[0] != 0x07230203u || w[3] == 0 || w[3] > MAX_IDS) return false;
    m->bound = w[3];
    // The array has to start as zeros, because op, name, has_set and has_binding are read later
    // even for ids that nothing filled in.
    m->ids = (Id *)a->alloc(a->user, (u64)m->bound * sizeof(Id), 16, 1);
    m->words = w;
    m->count = n;
    for (u32 at = 5; at < n;) {
        // The high half of an instruction's first word is its length in words, that word included,
        // and the low half is the opcode. 0x0004003B is thus four words of opcode 59, OP_VARIABLE,
        // leaving k = 3 operands.
        u32 len = w[at] >> 16, op = w[at] & 0xFFFF;
        // A zero length would keep the loop on the same word forever, and a length past the end
        // would read outside the module.
        if (len == 0 || at + len > n) return false;
        const u32 *o = w + at + 1;
        u32 k = len - 1;
        // Null for an id at or above the bound, so an instruction naming such an id is skipped.
        auto id = [&](u32 i) -> Id * { return i < m->bound ? &m->ids[i] : nullptr; };
        Id *t = nullptr;
        switch (op) {
        case OP_NAME:
            if (k >= 2 && (t = id(o[0]))) t->name = (const char *)(o + 1);
            break;
        case OP_TYPE_INT:
        case OP_TYPE_FLOAT:
        case OP_TYPE_VECTOR:
        case OP_TYPE_MATRIX:
        case OP_TYPE_ARRAY:
        case OP_TYPE_RUNTIME_ARRAY:
        case OP_TYPE_IMAGE:
        case OP_TYPE_POINTER:
            // Operand 0 is the result id. What a and b then hold depends on the type: a vector has
            // component type and count, an array element type and the id of its length constant, a
            // pointer storage class and pointee. A runtime array has no third operand, so b is 0.
            if (k >= 2 && (t = id(o[0]))) {
                t->op = op;
                t->a = o[1];
                t->b = k > 2 ? o[2] : 0;
                t->c = op == OP_TYPE_IMAGE && k > 4 ? o[4] : 0; // arrayed
            }
            break;
        case OP_TYPE_STRUCT:
            if (k >= 1 && (t = id(o[0]))) {
                t->op = op;
                t->member_count = k - 1 < MAX_MEMBERS ? k - 1 : MAX_MEMBERS;
                for (u32 i = 0; i < t->member_count; i++) t->members[i] = o[1 + i];
            }
            break;
        case OP_CONSTANT:
            // Constants and variables put their type first and their result id second, unlike the
            // type instructions above. Only the first value word is kept, which is enough for the
            // array lengths type_size looks up.
            if (k >= 3 && (t = id(o[1]))) {
                t->op = op;
                t->a = o[2];
            }
            break;
        case OP_VARIABLE:
            if (k >= 3 && (t = id(o[1]))) {
                t->op = op;
                t->a = o[0]; // pointer type
                t->b = o[2]; // storage class
            }
            break;
        case OP_DECORATE:
            // Decorations without a value, such as Block, have only two operands and are passed
            // over here.
            if (k >= 3 && (t = id(o[0]))) {
                if (o[1] == DEC_SET) t->set = o[2], t->has_set = true;
                if (o[1] == DEC_BINDING) t->binding = o[2], t->has_binding = true;
                if (o[1] == DEC_ARRAY_STRIDE) t->array_stride = o[2];
            }
            break;
        case OP_MEMBER_DECORATE:
            // The member number is checked because it indexes the fixed offsets array.
            if (k >= 4 && (t = id(o[0])) && o[1] < MAX_MEMBERS) {
                if (o[2] == DEC_OFFSET) t->offsets[o[1]] = o[3];
                if (o[2] == DEC_MATRIX_STRIDE) t->matrix_stride = o[3];
            }
            break;
        default: break;
        }
        at += len;
    }
    return true;
}

Id *id_of(const Module *m, u32 i) { return i < m->bound ? &m->ids[i] : nullptr; }

// Bytes of a type as laid out in a block; 0 for a runtime array. Depth-limited.
u32 type_size(const Module *m, u32 type, u32 matrix_stride, u32 depth = 0)
{
    // The depth limit ends the recursion on a malformed module whose types refer to each other in
    // a circle.
    Id *t = id_of(m, type);
    if (!t || depth > 16) return 0;
    switch (t->op) {
    case OP_TYPE_INT:
    // The operand is a width in bits, so 32 gives 4 bytes.
    case OP_TYPE_FLOAT: return t->a / 8;
    case OP_TYPE_VECTOR: return t->b * type_size(m, t->a, 0, depth + 1);
    // The stride is a decoration on the struct member, not on the matrix type, so the caller
    // passes it down. Four columns at stride 16 take 64 bytes.
    case OP_TYPE_MATRIX: return t->b * (matrix_stride ? matrix_stride : 16);
    case OP_TYPE_ARRAY: {
        Id *len = id_of(m, t->b);
        // The stride already includes padding between elements, so the element type is not
        // measured. Ten elements at stride 16 take 160 bytes.
        return (len ? len->a : 0) * t->array_stride;
    }
    case OP_TYPE_STRUCT: {
        u32 end = 0;
        for (u32 i = 0; i < t->member_count; i++) {
            // The size is the furthest end of any member, since offsets need not rise in member
            // order. A 4x4 matrix at 0 and a three-float vector at 64 end at 64 and 76, so the
            // struct is 76 bytes, with no rounding up.
            u32 e = t->offsets[i] + type_size(m, t->members[i], t->matrix_stride, depth + 1);
            if (e > end) end = e;
        }
        return end;
    }
    default: return 0;
    }
}

// Merges a binding that was already seen, in this stage or the other. The first entry's name and
// position stay, and since the vertex module is reflected first, they come from the vertex stage
// when both use the binding.
void add(Interface *s, const Resource &r, u32 stage)
{
    for (u32 i = 0; i < s->count; i++) {
        Resource &e = s->items[i];
        if (e.kind == r.kind && e.binding == r.binding && e.dim == r.dim && e.arrayed == r.arrayed) {
            e.stages |= stage;
            // The stages may declare blocks of different length at one binding; the larger size
            // covers both.
            if (r.size > e.size) e.size = r.size;
            return;
        }
    }
    if (s->count < JX_COUNTOF(s->items)) {
        s->items[s->count] = r;
        s->items[s->count++].stages = stage;
    }
}

// stage: 1 vertex, 2 fragment.
bool reflect_into(const u32 *words, u32 n, u32 stage, Interface *s, Allocator *a)
{
    Module m{};
    // Only a module that cannot be parsed ends here; layout errors found below set their own
    // message.
    if (!read_module(words, n, &m, a)) {
        snprintf(s->problem, sizeof s->problem, "a compiled module cannot be read back");
        return false;
    }
    for (u32 i = 0; i < m.bound; i++) {
        Id *v = &m.ids[i];
        if (v->op != OP_VARIABLE) continue;
        Id *ptr = id_of(&m, v->a);
        // A variable's type is always a pointer, so the block, image or sampler type is the
        // pointee.
        Id *type = ptr ? id_of(&m, ptr->b) : nullptr;
        if (!type) continue;
        Resource r{};
        if (v->b == SC_PUSH_CONSTANT) {
            // Push constants have no set or binding, so they are handled before the test for
            // those. Their binding stays 0, which lets add() merge both stages into one entry.
            r.kind = 5;
            r.size = type_size(&m, ptr->b, 0);
            add(s, r, stage);
            continue;
        }
        // Stage inputs, outputs and built-ins are variables too, but lack a set and binding and
        // are not resources.
        if (!v->has_set || !v->has_binding) continue;
        // The name is that of the type, not of the variable: for a GLSL block "uniform Foo { ... }
        // foo;" it is Foo.
        snprintf(r.name, sizeof r.name, "%s", type->name ? type->name : "");
        if (v->set == 1 && v->binding == 0) {
            // The table is declared as an array of images, so the element type carries the
            // dimension; a lone image is accepted as well.
            Id *image = type->op == OP_TYPE_RUNTIME_ARRAY || type->op == OP_TYPE_ARRAY ? id_of(&m, type->a) : type;
            if (!image || image->op != OP_TYPE_IMAGE) {
                snprintf(s->problem, sizeof s->problem, "the bindless table holds something other than images");
                return false;
            }
            r.kind = 3;
            r.dim = image->b;
            r.arrayed = image->c;
        } else if (v->set != 0) {
            snprintf(s->problem, sizeof s->problem, "set %u binding %u is outside the renderer's layout", v->set,
                     v->binding);
            return false;
        } else if (v->binding < 32 && v->b == SC_UNIFORM) {
            r.kind = 0;
            r.binding = v->binding;
            r.size = type_size(&m, ptr->b, 0);
        } else if (v->binding >= 32 && v->binding < 64 && v->b == SC_STORAGE_BUFFER) {
            r.kind = 1;
            r.binding = v->binding - 32;
            Id *last = type->member_count ? id_of(&m, type->members[type->member_count - 1]) : nullptr;
            // A buffer that ends in a runtime array has that array's stride as its element size:
            // an open array of four-float vectors with stride 16 gives 16. Otherwise the whole
            // struct counts as one element.
            r.size = last && last->op == OP_TYPE_RUNTIME_ARRAY ? last->array_stride : type_size(&m, ptr->b, 0);
        } else if (v->binding >= 128 && v->binding < 160) {
            r.kind = 2;
            // Each kind has a range of 32 bindings, so binding 133 becomes texture register 5.
            r.binding = v->binding - 128;
        } else if (v->binding >= 160 && v->binding < 192) {
            r.kind = 4;
            r.binding = v->binding - 160;
        } else {
            // Reached by bindings 64 to 127 and from 192 up, and by a lower binding whose storage
            // class does not fit its range.
            snprintf(s->problem, sizeof s->problem, "binding %u is outside the renderer's layout", v->binding);
            return false;
        }
        // build_blob writes a hash of the name into the descriptor, so the modules must be
        // compiled with their names kept.
        if ((r.kind == 0 || r.kind == 1) && !r.name[0]) {
            snprintf(s->problem, sizeof s->problem, "the block at binding %u has no name", v->binding);
            return false;
        }
        add(s, r, stage);
    }
    return true;
}

GpuShaderStage stage_of(u32 stages)
{
    // Takes the stages bits of a Resource: 3 is both, 2 fragment alone, anything else vertex.
    return stages == 3 ? GPU_STAGE_VERTEX_FRAGMENT : stages == 2 ? GPU_STAGE_FRAGMENT : GPU_STAGE_VERTEX;
}

// What a forward, gbuffer, TAAU or motion fragment stage writes, as the renderer's passes
// expect (the motion variant writes the motion target alone).
u32 output_mask(const char *const *keywords, u32 n)
{
    bool gbuffer = false, taau = false, multiview = false, motion = false;
    for (u32 i = 0; i < n; i++) {
        gbuffer |= !strcmp(keywords[i], "JX_RENDERER_GBUFFER");
        taau |= !strcmp(keywords[i], "JX_RENDERER_TAAU");
        multiview |= !strcmp(keywords[i], "JX_MULTIVIEW");
        motion |= !strcmp(keywords[i], "JX_RENDERER_MOTION");
    }
    // The order decides when several keywords are set: motion wins over TAAU, TAAU over gbuffer,
    // gbuffer over multiview. A gbuffer variant with JX_MULTIVIEW therefore gets 0x7, not 0x3.
    return motion ? 0x1 : taau ? 0x3F : gbuffer ? 0x7 : multiview ? 0x3 : 0x1;
}

// ---- the blob -------------------------------------------------------------------------------

template <typename T> T *put_array(BlobBuilder *b, BlobPtr *field, u32 count, const char *type)
{
    return (T *)blob_builder_array(b, field, count, sizeof(T), alignof(T), fnv1a32(type));
}

void put_code(BlobBuilder *b, BlobPtr *field, const u8 *code, u32 size)
{
    // The elements are bytes, but the alignment is 4 because SPIR-V is read as 32-bit words.
    memcpy(blob_builder_array(b, field, size, 1, 4, fnv1a32("u8")), code, size);
}

// Maps the sampler registers the shaders may use to their types. A shader that uses a new register
// fails to cook until it has a case here.
bool sampler_type(u32 reg, GpuSamplerType *out)
{
    switch (reg) {
    case 0: *out = GPU_SAMPLER_LINEAR; return true;
    case 4: *out = GPU_SAMPLER_DEPTH; return true;
    case 6: *out = GPU_SAMPLER_LINEAR_CLAMP; return true;
    default: return false;
    }
}

// Fills the descriptor for a single texture or for one view of the bindless table, and returns
// false for an image dimension it does not know.
bool texture_place(const Resource &r, GpuTextureBindingDesc *t)
{
    *t = GpuTextureBindingDesc{};
    t->stage = GPU_STAGE_FRAGMENT;
    if (r.kind == 2) {
        t->texture_binding = r.binding;
        t->register_space = 2;
        t->array_size = 1;
        t->bind_mode = GPU_TEX_BIND_SINGLE;
        return true;
    }
    // The bindless table seen as 2D (dim 1), 3D (2), cube (3) or 2D array.
    if (r.dim == 1 && !r.arrayed) *t = {GPU_STAGE_FRAGMENT, 0, 2, 0, GPU_TEX_BIND_BINDLESS, 0, 0, 0};
    else if (r.dim == 1) *t = {GPU_STAGE_FRAGMENT, 2, 4, 0, GPU_TEX_BIND_BINDLESS_ARRAY, 0, 0, 0};
    else if (r.dim == 2) *t = {GPU_STAGE_FRAGMENT, 1, 5, 0, GPU_TEX_BIND_BINDLESS_3D, 0, 0, 0};
    else if (r.dim == 3) *t = {GPU_STAGE_FRAGMENT, CUBE_REGISTER, 3, 0, GPU_TEX_BIND_CUBE, 0, 0, 0};
    else return false;
    return true;
}

// Counts the resources of each kind, allocates arrays of exactly those sizes, then fills them in a
// second pass. Both passes must sort kinds the same way, or the fill would run past an array.
bool build_blob(VariantRequest *q, const u8 *vs, u32 vs_size, const u8 *fs, u32 fs_size, const Interface &s,
                Allocator *a)
{
    u32 blocks = 0, buffers = 0, textures = 0, samplers = 0, push = 0;
    for (u32 i = 0; i < s.count; i++) {
        const Resource &r = s.items[i];
        blocks += r.kind == 0;
        buffers += r.kind == 1;
        textures += r.kind == 2 || r.kind == 3;
        samplers += r.kind == 4;
        if (r.kind == 5) push = r.size;
    }
    // Scratch space for building only. It is destroyed before the return, so the finished blob has
    // to come from the caller's allocator.
    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    auto *root = (ShaderVariantBlobAsset *)blob_builder_alloc(&b, sizeof(ShaderVariantBlobAsset), 8).ptr;
    root->has_vs = 1;
    root->has_fs = 1;
    put_code(&b, &root->vs_bytecode, vs, vs_size);
    put_code(&b, &root->fs_bytecode, fs, fs_size);
    auto *ub = put_array<GpuUniformBlockDesc>(&b, &root->uniform_blocks, blocks, "GpuUniformBlockDesc");
    auto *sb = put_array<GpuStructuredBufferDesc>(&b, &root->srv_buffers, buffers, "GpuStructuredBufferDesc");
    auto *names = put_array<StringBlob>(&b, &root->srv_names, buffers, "StringBlob");
    auto *tb = put_array<GpuTextureBindingDesc>(&b, &root->texture_bindings, textures, "GpuTextureBindingDesc");
    auto *sm = put_array<GpuSamplerBindingDesc>(&b, &root->sampler_bindings, samplers, "GpuSamplerBindingDesc");
    u32 nb = 0, ns = 0, nt = 0, nm = 0;
    bool ok = true;
    for (u32 i = 0; i < s.count && ok; i++) {
        const Resource &r = s.items[i];
        GpuShaderStage stage = stage_of(r.stages);
        if (r.kind == 0) ub[nb++] = GpuUniformBlockDesc{stage, r.size, r.binding, 0, fnv1a32(r.name)};
        if (r.kind == 1) {
            sb[ns] = GpuStructuredBufferDesc{stage, r.binding, 1, r.size, fnv1a32(r.name)};
            blob_builder_string(&b, &names[ns++], r.name, (u32)strlen(r.name));
        }
        if (r.kind == 2 || r.kind == 3) {
            ok = texture_place(r, &tb[nt++]);
            if (!ok) snprintf(q->problem, sizeof q->problem, "a texture of an unsupported kind");
        }
        if (r.kind == 4) {
            GpuSamplerType type = GPU_SAMPLER_LINEAR;
            ok = sampler_type(r.binding, &type);
            if (!ok) snprintf(q->problem, sizeof q->problem, "sampler register %u has no known type", r.binding);
            sm[nm++] = GpuSamplerBindingDesc{GPU_STAGE_FRAGMENT, type, r.binding, 0};
        }
        // One view of the bindless table is enough to mark the variant as needing the heap.
        if (r.kind == 3) root->has_srv_heap = 1;
    }
    root->push_constants_size = push;
    root->push_constants_stage = GPU_STAGE_VERTEX;
    // The binding is the number of uniform blocks: with blocks at 0, 1 and 2, push constants get
    // 3. Adding a block to a shader moves it.
    root->push_constants_binding = blocks;
    root->push_constants_base_instance = push ? 1 : 0;
    root->fs_output_mask = output_mask(q->keywords, q->keyword_count);
    // The keyword alone decides this; the code is not checked for reading the view index. The |=
    // needs the field to start at zero.
    for (u32 i = 0; i < q->keyword_count; i++) root->uses_view_index |= !strcmp(q->keywords[i], "JX_MULTIVIEW");
    // After an unsupported texture or sampler the request gets no blob, but the builder and arena
    // are still released below.
    if (ok) q->blob = blob_builder_finish(&b, &root->header, "ShaderVariantBlobAsset", a, &q->size);
    blob_builder_end(&b);
    arena_destroy(arena);
    return ok;
}

// ---- compiling ------------------------------------------------------------------------------

struct Job {
    u32 request;
    // Also picks the module's file name and the stage define.
    u32 stage; // 0 vertex, 1 fragment
    u32 step;  // 0 glslc, 1 spirv-val
    // Written by glslc in step 0, checked by spirv-val in step 1, then read and removed once all
    // jobs have passed.
    char spv[512];
};

// Runs the program without a shell, so paths and keywords need no quoting. It returns 0 on
// failure, which no child has as its pid, so 0 can also mark a free slot.
pid_t start(char *const argv[])
{
    pid_t pid;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

pid_t start_job(const VariantCompiler *c, const VariantRequest *q, const Job *j)
{
    if (j->step == 1) {
        // The environment must match the --target-env given to glslc below, or modules would be
        // checked against other rules than they were built for.
        char env[] = "--target-env", vk[] = "vulkan1.3";
        char *argv[] = {(char *)c->spirv_val, env, vk, (char *)j->spv, nullptr};
        return start(argv);
    }
    char stage[32], stage_define[32], includes[2][600], defines[MAX_DEFINES][128];
    snprintf(stage, sizeof stage, "-fshader-stage=%s", j->stage ? "frag" : "vert");
    snprintf(stage_define, sizeof stage_define, "-D%s", j->stage ? "JX_STAGE_FRAGMENT" : "JX_STAGE_VERTEX");
    char target[] = "--target-env=vulkan1.3", out[] = "-o";
    // Exactly enough at the limits: 2 for program and target, 2 includes, 2 for the stage, 24
    // keywords, 3 for output and source and the closing null make 34. A new fixed argument needs a
    // larger array.
    char *argv[8 + 2 + MAX_DEFINES];
    u32 n = 0;
    argv[n++] = (char *)c->glslc;
    argv[n++] = target;
    // The list ends at the first null, so a second directory counts only when the first is set.
    for (u32 i = 0; i < 2 && c->include_dirs[i]; i++) {
        snprintf(includes[i], sizeof includes[i], "-I%s", c->include_dirs[i]);
        argv[n++] = includes[i];
    }
    // glslc applies the stage to the input files that follow it, so this must come before the
    // source file.
    argv[n++] = stage;
    // Both stages are compiled from the same source file, and this define lets it select the code
    // for one of them.
    argv[n++] = stage_define;
    for (u32 i = 0; i < q->keyword_count && i < MAX_DEFINES; i++) {
        snprintf(defines[i], sizeof defines[i], "-D%s", q->keywords[i]);
        argv[n++] = defines[i];
    }
    argv[n++] = out;
    argv[n++] = (char *)j->spv;
    argv[n++] = (char *)q->source_file;
    argv[n] = nullptr;
    return start(argv);
}

u8 *read_all(const char *path, u32 *size, Allocator *a)
{
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    // An empty file is treated as a failure. The alignment of 16 lets the caller read the bytes as
    // 32-bit words.
    u8 *data = n > 0 ? (u8 *)a->alloc(a->user, (u64)n, 16, 0) : nullptr;
    bool ok = data && fread(data, 1, (size_t)n, f) == (size_t)n;
    fclose(f);
    *size = ok ? (u32)n : 0;
    return ok ? data : nullptr;
}

// Accepts plain identifiers of up to 100 characters. "A=1" is refused, so a keyword can be defined
// but not given a value. With "-D" and the terminator the longest takes 103 of the 128 bytes
// start_job reserves.
bool keyword_usable(const char *k)
{
    if (!*k || strlen(k) > 100) return false;
    for (const char *p = k; *p; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_'))
            return false;
    return !(k[0] >= '0' && k[0] <= '9');
}

} // namespace

// Returns 1 when every request has its blob, which includes a count of zero. Otherwise it returns
// 0, with failed set to a request's index and that request's problem filled in; requests before it
// may already hold blobs.
u32 cook_compile_variants(const VariantCompiler *c, VariantRequest *requests, u32 count, u32 *failed, Allocator *a)
{
    // All keywords are checked before the first process starts, so a bad one costs no compile
    // time.
    for (u32 i = 0; i < count; i++) {
        VariantRequest *q = &requests[i];
        q->problem[0] = 0;
        bool bad = q->keyword_count > MAX_DEFINES;
        for (u32 k = 0; k < q->keyword_count && !bad; k++) bad = !keyword_usable(q->keywords[k]);
        if (bad) {
            snprintf(q->problem, sizeof q->problem, "a keyword is not a name a shader can define (or there are "
                     "more than %u)", MAX_DEFINES);
            *failed = i;
            return 0;
        }
    }
    u32 job_count = count * 2;
    Job *jobs = (Job *)a->alloc(a->user, (u64)(job_count ? job_count : 1) * sizeof(Job), 16, 1);
    for (u32 i = 0; i < job_count; i++) {
        // Each request owns two neighbouring jobs, vertex then fragment: request 3 has jobs 6 and
        // 7. The read-back loop at the end relies on this order.
        jobs[i].request = i / 2;
        jobs[i].stage = i % 2;
        snprintf(jobs[i].spv, sizeof jobs[i].spv, "%s/variant_%u_%u.spv", c->work, i / 2, i % 2);
    }
    // Every module is compiled, then validated, a few processes at a time.
    u32 finished = 0;
    // Validation begins only after every compile has succeeded, because spirv-val reads the files
    // glslc writes.
    for (u32 step = 0; step < 2; step++) {
        pid_t running[MAX_RUNNING] = {};
        u32 owner[MAX_RUNNING] = {};
        u32 next = 0, busy = 0;
        i32 first_failure = -1;
        // After a failure no new job starts, but the loop goes on until the running ones have been
        // collected.
        while ((next < job_count && first_failure < 0) || busy) {
            // Fills the free slots first and waits only when all are busy or nothing is left to
            // start. Since busy is below MAX_RUNNING here, the search for a free slot always ends
            // inside the array.
            if (next < job_count && first_failure < 0 && busy < MAX_RUNNING) {
                u32 slot = 0;
                while (running[slot]) slot++;
                jobs[next].step = step;
                running[slot] = start_job(c, &requests[jobs[next].request], &jobs[next]);
                if (!running[slot]) {
                    VariantRequest *q = &requests[jobs[next].request];
                    snprintf(q->problem, sizeof q->problem, "cannot start %s", step ? c->spirv_val : c->glslc);
                    first_failure = (i32)next;
                    continue;
                }
                owner[slot] = next++;
                busy++;
                continue;
            }
            int status = 0;
            // Waits for any child of this process, so the caller must not have children of its own
            // whose exit status it still needs.
            pid_t done = waitpid(-1, &status, 0);
            if (done <= 0) break;
            for (u32 slot = 0; slot < MAX_RUNNING; slot++) {
                if (running[slot] != done) continue;
                running[slot] = 0;
                busy--;
                // With 2 requests there are 4 jobs and a total of 4 * 14 = 56: the compiles bring
                // it to 52 and the validations add the last 4.
                finished += step ? 1 : COMPILE_WEIGHT;
                if (c->progress)
                    cook_progress_at(c->progress, finished, job_count * (COMPILE_WEIGHT + 1),
                                     step ? "validating shader modules" : "compiling shader modules");
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
                const Job &j = jobs[owner[slot]];
                VariantRequest *q = &requests[j.request];
                snprintf(q->problem, sizeof q->problem, "%s failed on its %s stage", step ? "spirv-val" : "glslc",
                         j.stage ? "fragment" : "vertex");
                // Jobs start in order, so every job before a failed one has been started and will
                // be collected. Keeping the lowest index makes the reported request independent of
                // which process ends first.
                if (first_failure < 0 || owner[slot] < (u32)first_failure) first_failure = (i32)owner[slot];
            }
        }
        if (first_failure >= 0) {
            *failed = jobs[first_failure].request;
            return 0;
        }
    }
    for (u32 i = 0; i < count; i++) {
        VariantRequest *q = &requests[i];
        u32 vs_size = 0, fs_size = 0;
        u8 *vs = read_all(jobs[2 * i].spv, &vs_size, a);
        u8 *fs = read_all(jobs[2 * i + 1].spv, &fs_size, a);
        // The bytes are in memory by now, so the files can go whether or not the rest succeeds.
        remove(jobs[2 * i].spv);
        remove(jobs[2 * i + 1].spv);
        // One zeroed interface is shared by both stages of a request, which is how add() can merge
        // their bindings.
        Interface *s = (Interface *)a->alloc(a->user, sizeof(Interface), 16, 1);
        // The order matters: the vertex module goes first, so its resources lead the blob's
        // arrays. Sizes must be whole 32-bit words, as reflect_into counts in words.
        bool ok = vs && fs && vs_size % 4 == 0 && fs_size % 4 == 0 &&
                  reflect_into((const u32 *)vs, vs_size / 4, 1, s, a) &&
                  reflect_into((const u32 *)fs, fs_size / 4, 2, s, a);
        if (ok) ok = build_blob(q, vs, vs_size, fs, fs_size, *s, a);
        else snprintf(q->problem, sizeof q->problem, "%s", s->problem[0] ? s->problem : "a module is missing");
        if (!ok) {
            *failed = i;
            // This request's files are already gone, so only those of the later requests are left
            // to remove.
            for (u32 k = i + 1; k < count; k++) remove(jobs[2 * k].spv), remove(jobs[2 * k + 1].spv);
            return 0;
        }
    }
    return 1;
}
