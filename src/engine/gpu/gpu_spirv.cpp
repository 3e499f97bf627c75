// gpu_spirv.cpp: the SPIR-V interface reader. One pass records the ids it needs (types,
// constants, variables, decorations) in tables sized by the module's id bound; a second
// step walks the variables. Ids past the bound or instructions past the end fail the read.
#include "engine/gpu/gpu_spirv.h"

#include <stdlib.h>
#include <string.h>

// The OP_, DEC_, BUILTIN_ and SC_ values are SPIR-V's own numbers and must match the
// specification. MAX_IDS is a limit of this reader: the id bound comes from the module, and the
// cap keeps the table at 4194304 entries of 36 bytes, 144 MiB.
enum : u32 {
    OP_ENTRY_POINT = 15,
    OP_TYPE_INT = 21,
    OP_TYPE_IMAGE = 25,
    OP_TYPE_SAMPLER = 26,
    OP_TYPE_SAMPLED_IMAGE = 27,
    OP_TYPE_ARRAY = 28,
    OP_TYPE_RUNTIME_ARRAY = 29,
    OP_TYPE_STRUCT = 30,
    OP_TYPE_POINTER = 32,
    OP_CONSTANT = 43,
    OP_VARIABLE = 59,
    OP_DECORATE = 71,
    OP_MEMBER_DECORATE = 72,
    DEC_BLOCK = 2,
    DEC_BUFFER_BLOCK = 3,
    DEC_BUILTIN = 11,
    DEC_NON_WRITABLE = 24,
    DEC_LOCATION = 30,
    DEC_BINDING = 33,
    DEC_SET = 34,
    BUILTIN_VIEW_INDEX = 4440,
    SC_UNIFORM_CONSTANT = 0,
    SC_INPUT = 1,
    SC_UNIFORM = 2,
    SC_PUSH_CONSTANT = 9,
    SC_STORAGE_BUFFER = 12,
    MAX_IDS = 1u << 22,
};

// One entry per SPIR-V id, filled by the first pass and read by the second. An op of 0 means no
// recorded instruction defined the id.
struct IdInfo {
    u32 op;       // defining opcode (types, constants, variables)
    // Pointer: a is the storage class, b the pointee type. Variable: a is the pointer type, b the
    // storage class. Array: a is the element type, b the id of the length constant. Constant: a is
    // the first literal word. Image: a is the dimension, b the sampled operand.
    u32 a, b, c;  // operands as each opcode needs them
    u32 set, binding, location;
    u8 has_set, has_binding, has_location, block, buffer_block, builtin_view, non_writable;
};

// A return of 0 can leave out partly filled, for example has_main set before a later instruction
// proved malformed, so callers must test the result before reading it.
u32 spirv_reflect(const u32 *words, u64 byte_size, SpirvInterface *out)
{
    *out = SpirvInterface{};
    // The header is five words, hence 20 bytes. A module of the opposite byte order fails the
    // magic test and is refused, not swapped.
    if (!words || byte_size < 20 || byte_size % 4 != 0 || words[0] != 0x07230203u) return 0;
    u64 n = byte_size / 4;
    u32 bound = words[3];
    if (bound == 0 || bound > MAX_IDS) return 0;
    IdInfo *ids = (IdInfo *)calloc(bound, sizeof(IdInfo));
    if (!ids) return 0;
    bool ok = true;
    // Instructions start after the header, and each first word holds the length in its high half
    // and the opcode in its low half: 0x00040020 is four words of opcode 32, a pointer type.
    for (u64 i = 5; i < n && ok;) {
        u32 count = words[i] >> 16, op = words[i] & 0xFFFF;
        // A zero length would keep the loop on the same word forever. Past this test w[0] to
        // w[count - 1] are readable, so each case only compares count with the operands it needs.
        if (count == 0 || i + count > n) {
            ok = false;
            break;
        }
        const u32 *w = words + i;
        auto id_ok = [&](u32 id) { return id < bound; };
        switch (op) {
        case OP_ENTRY_POINT:
            if (count >= 4) {
                // The name is a NUL-terminated string packed in words from w[3].
                const char *name = (const char *)(w + 3);
                u64 max = (count - 3) * 4ull;
                // The terminator must lie inside the instruction before strcmp may run. With count
                // 5 the name has 8 bytes, enough for "main" and its NUL. If several entry points
                // are named "main", the last one sets the execution model.
                if (strnlen(name, max) < max && strcmp(name, "main") == 0) {
                    out->has_main = 1;
                    out->execution_model = w[1];
                }
            }
            break;
        case OP_TYPE_IMAGE:
            if (count >= 9 && id_ok(w[1])) ids[w[1]] = IdInfo{op, w[3], w[7], 0};  // dim, sampled
            break;
        case OP_TYPE_SAMPLER:
        case OP_TYPE_SAMPLED_IMAGE:
        case OP_TYPE_INT:
        case OP_TYPE_STRUCT:
            // Decorations precede types in a module, so fields are set singly here: replacing the
            // entry would lose a buffer_block or non_writable already recorded.
            if (count >= 2 && id_ok(w[1])) ids[w[1]].op = op;
            break;
        case OP_TYPE_ARRAY:
            if (count >= 4 && id_ok(w[1])) ids[w[1]].op = op, ids[w[1]].a = w[2], ids[w[1]].b = w[3];
            break;
        case OP_TYPE_RUNTIME_ARRAY:
            if (count >= 3 && id_ok(w[1])) ids[w[1]].op = op, ids[w[1]].a = w[2];
            break;
        case OP_TYPE_POINTER:
            if (count >= 4 && id_ok(w[1])) ids[w[1]].op = op, ids[w[1]].a = w[2], ids[w[1]].b = w[3];
            break;
        case OP_CONSTANT:
            if (count >= 4 && id_ok(w[2])) ids[w[2]].op = op, ids[w[2]].a = w[3];
            break;
        case OP_VARIABLE:
            if (count >= 4 && id_ok(w[2])) ids[w[2]].op = op, ids[w[2]].a = w[1], ids[w[2]].b = w[3];
            break;
        case OP_DECORATE:
            if (count >= 3 && id_ok(w[1])) {
                IdInfo &d = ids[w[1]];
                // Decorations without a literal, such as DEC_BLOCK, are three words long and must
                // not read w[3].
                u32 v = count >= 4 ? w[3] : 0;
                switch (w[2]) {
                case DEC_SET: d.set = v, d.has_set = 1; break;
                case DEC_BINDING: d.binding = v, d.has_binding = 1; break;
                case DEC_LOCATION: d.location = v, d.has_location = 1; break;
                case DEC_BLOCK: d.block = 1; break;
                case DEC_BUFFER_BLOCK: d.buffer_block = 1; break;
                case DEC_NON_WRITABLE: d.non_writable = 1; break;
                case DEC_BUILTIN: d.builtin_view = v == BUILTIN_VIEW_INDEX; break;
                default: break;
                }
            }
            break;
        case OP_MEMBER_DECORATE:
            // A storage block read only when its members are NonWritable.
            if (count >= 4 && id_ok(w[1]) && w[3] == DEC_NON_WRITABLE) ids[w[1]].non_writable = 1;
            break;
        default: break;
        }
        i += count;
    }
    for (u32 id = 0; id < bound && ok; id++) {
        const IdInfo &v = ids[id];
        if (v.op != OP_VARIABLE) continue;
        u32 sc = v.b;
        // A variable whose pointer type does not resolve is skipped, and the read as a whole still
        // succeeds.
        if (v.a >= bound || ids[v.a].op != OP_TYPE_POINTER || ids[v.a].b >= bound) continue;
        u32 type = ids[v.a].b;
        if (sc == SC_PUSH_CONSTANT) {
            out->push_constants = 1;
            continue;
        }
        if (sc == SC_INPUT) {
            if (v.builtin_view) out->uses_view_index = 1;
            // Built-in inputs carry no location and are not listed. Locations past
            // SPIRV_MAX_INPUTS are dropped without failing the read.
            if (v.has_location && out->input_count < SPIRV_MAX_INPUTS) {
                out->input_locations[out->input_count++] = v.location;
            }
            continue;
        }
        if (sc != SC_UNIFORM_CONSTANT && sc != SC_UNIFORM && sc != SC_STORAGE_BUFFER) continue;
        SpirvResource r{v.set, v.binding, SPIRV_OTHER, 1, 0};
        // Peel arrays: a constant length, or a runtime array (count 0).
        for (u32 depth = 0; depth < 4 && type < bound; depth++) {
            if (ids[type].op == OP_TYPE_ARRAY) {
                u32 len = ids[type].b < bound ? ids[ids[type].b].a : 1;
                r.count *= len;
                type = ids[type].a;
            } else if (ids[type].op == OP_TYPE_RUNTIME_ARRAY) {
                r.count = 0;
                type = ids[type].a;
            } else {
                break;
            }
        }
        if (type >= bound) continue;
        const IdInfo &t = ids[type];
        // Storage buffers come in two encodings: the StorageBuffer class, or the older Uniform
        // class with a BufferBlock struct. The second must be tested before the plain uniform case
        // below.
        if (sc == SC_STORAGE_BUFFER || (sc == SC_UNIFORM && t.buffer_block)) {
            r.kind = SPIRV_STORAGE_BUFFER;
            r.readonly = t.non_writable;
        } else if (sc == SC_UNIFORM) {
            r.kind = SPIRV_UNIFORM_BUFFER;
        } else if (t.op == OP_TYPE_IMAGE) {
            // A sampled operand of 2 means the image is used without a sampler, as storage images
            // are.
            r.kind = t.b == 2 ? SPIRV_STORAGE_IMAGE : SPIRV_SAMPLED_IMAGE;
        } else if (t.op == OP_TYPE_SAMPLER) {
            r.kind = SPIRV_SAMPLER;
        } else if (t.op == OP_TYPE_SAMPLED_IMAGE) {
            r.kind = SPIRV_COMBINED_IMAGE_SAMPLER;
        }
        // Resources past SPIRV_MAX_RESOURCES are dropped and the result is still 1, so a full list
        // may be incomplete.
        if (out->resource_count < SPIRV_MAX_RESOURCES) out->resources[out->resource_count++] = r;
    }
    free(ids);
    return ok ? 1 : 0;
}
