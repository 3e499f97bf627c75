#version 460
// The blurred coverage tinted with the shadow's colour.
#include "ui_records.h"

layout(set = 0, binding = 0) uniform ShadowQuad {
    vec4 target;
    vec4 rect;
    vec4 uv;
    vec4 matrix;
} u_quad;
layout(set = 0, binding = 1) uniform ShadowColor {
    vec4 color; // linear rgb, alpha
    vec4 clip;  // clip reference, 0, 0, 0
} u_shadow;
layout(set = 0, binding = 33) readonly buffer ClipPaths { UIClipPathRecord c[]; } _ClipPaths;
layout(set = 0, binding = 128) uniform texture2D t_atlas;
layout(set = 0, binding = 160) uniform sampler s_linear;

#include "ui_clip.glsl"

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main()
{
    float alpha = u_shadow.color.a * texture(sampler2D(t_atlas, s_linear), v_uv).r;
    if (u_shadow.clip.x > 0.5) alpha *= ui_clip_chain(u_shadow.clip.x, gl_FragCoord.xy + u_quad.target.zw);
    o_color = vec4(u_shadow.color.rgb, alpha);
}
