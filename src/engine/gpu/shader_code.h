// shader_code.h: one embedded SPIR-V module, as jx_add_shaders generates them.
#pragma once

#include "lib/base.h"

struct JxShaderCode {
    const char *name;   // file name without ".glsl", e.g. "triangle.vert"
    const u32 *words;
    u32 size;           // bytes
};
