#version 460
// The element's shape in its quad: circle with rim, ring, rounded polygon or streak, with the
// edge offset and falloff shaping its edge.
#include "lens_flare_common.glsl"

layout(location = 0) in vec2 v_local;
layout(location = 1) flat in uint v_element;
layout(location = 2) flat in uint v_source;
layout(location = 0) out vec4 o_color;

float edge(float d, float offset, float power)
{
    return pow(clamp((1.0 - d) / max(1.0 - offset, 1e-3), 0.0, 1.0), power);
}

void main()
{
    vec4 terms = shape_terms[v_element];
    uint shape = shape_flags[v_element].x;
    float rim_widen = placement[v_element].w;
    vec2 q = v_local * rim_widen;
    float d = length(q);
    float k = 0.0;
    if (shape == 0u) {
        k = edge(d, terms.x, terms.y);
        if (terms.z > 0.0) k += terms.z * exp(-pow((d - 1.0) * 12.0, 2.0));
    } else if (shape == 1u) {
        float w = max(terms.z, 0.02);
        k = exp(-pow((d - (1.0 - w)) / w, 2.0)) * edge(d, terms.x, terms.y * 0.25);
    } else if (shape == 2u) {
        float sides = max(terms.w, 3.0);
        float a = atan(q.y, q.x);
        float sector = 6.2831853 / sides;
        float poly = cos(sector * 0.5) / cos(a - sector * (floor(a / sector) + 0.5));
        float r = mix(d / poly, d, terms.z);
        k = edge(r, terms.x, terms.y);
    } else if (shape == 3u) {
        float w = max(terms.z, 0.01);
        k = exp(-abs(q.y) / w) * pow(clamp(1.0 - abs(q.x), 0.0, 1.0), max(terms.w, 0.1));
    }
    float seen = records[v_source].visibility.x;
    vec3 c = color_rotation[v_element].rgb * source_color[v_source].rgb * seen * k;
    o_color = vec4(max(c, vec3(0.0)), 1.0);
}
