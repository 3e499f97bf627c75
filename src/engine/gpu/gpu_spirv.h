// gpu_spirv.h: reads the interface of a SPIR-V module: its entry point, the descriptor
// bindings it declares (set, binding, kind, array count), whether it has push constants, the
// locations of its inputs and whether it reads the view index. Used to check a module against
// the layout its pipeline description asks for, and by tools that describe shaders.
// The module is outside data: every word index is bounds-checked; a malformed module gives 0.
#pragma once

#include "lib/base.h"

enum SpirvResourceKind : u32 {
    SPIRV_UNIFORM_BUFFER,
    SPIRV_STORAGE_BUFFER,
    SPIRV_SAMPLED_IMAGE,
    SPIRV_STORAGE_IMAGE,
    SPIRV_SAMPLER,
    SPIRV_COMBINED_IMAGE_SAMPLER,
    SPIRV_OTHER,
};

struct SpirvResource {
    u32 set;
    u32 binding;
    SpirvResourceKind kind;
    u32 count;  // array length; 0 for a runtime array; 1 for a single resource
    b32 readonly;
};

static constexpr u32 SPIRV_MAX_RESOURCES = 64;
static constexpr u32 SPIRV_MAX_INPUTS = 32;

struct SpirvInterface {
    u32 execution_model;  // 0 vertex, 4 fragment, 5 compute (SPIR-V's numbers)
    b32 has_main;         // an entry point named "main"
    u32 resource_count;
    SpirvResource resources[SPIRV_MAX_RESOURCES];
    b32 push_constants;
    u32 input_count;
    u32 input_locations[SPIRV_MAX_INPUTS];
    b32 uses_view_index;
};

// 1 when words holds a readable module (magic, header, well-formed instructions); fills out.
u32 spirv_reflect(const u32 *words, u64 byte_size, SpirvInterface *out);
