#version 460
// Reads two storage buffers, a texture and a uniform block: the shape of a typical draw.
layout(set = 0, binding = 0) uniform Draw { vec4 tint; mat3x4 pad; } u_draw;
layout(set = 0, binding = 32) readonly buffer A { vec4 a[]; } s_a;
layout(set = 0, binding = 33) readonly buffer B { vec4 b[]; } s_b;
layout(set = 0, binding = 128) uniform texture2D t_albedo;
layout(set = 0, binding = 160) uniform sampler s_linear;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    o_color = u_draw.tint * s_a.a[0] * s_b.b[0] * texture(sampler2D(t_albedo, s_linear), v_uv);
}
