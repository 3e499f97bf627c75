// One glyph instance: 6 vertices over its box. The coverage prepass draws the text unrotated
// into the shadow atlas; the matrix is applied to the blurred quad instead.
#include "ui_text_common.glsl"

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec2 v_local;     // pixels before the matrix
layout(location = 2) flat out float v_range; // the field's whole range in output pixels

void main()
{
    uint index = floatBitsToUint(u_params.target.z) + uint(gl_InstanceIndex);
    UIGlyphInstance g = _Glyphs.g[index];
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    vec2 c = corners[gl_VertexIndex % 6];
    vec2 local = g.rect.xy + c * g.rect.zw + u_params.offset.xy;
#ifdef UI_COVERAGE
    vec2 pixel = local;
#else
    vec2 pixel = mat2(g.matrix.xy, g.matrix.zw) * local;
#endif
    vec2 p = pixel * u_params.map.xy + u_params.map.zw - u_params.offset.zw;
    vec2 ndc = p / u_params.target.xy * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0); // +y is up in clip space
    v_uv = mix(g.uv.xy, g.uv.zw, c);
    float texels = abs(g.uv.z - g.uv.x) * g.info.y;
    v_range = g.info.x * g.rect.z / max(texels, 1e-6) * u_params.map.x;
    v_local = local;
}
