#version 460
// One quad instance: 6 vertices around its box (grown for antialiasing and shadows), or for
// drop shadows 24 vertices forming a ring of 4 quads around the box, which the fill covers.
#include "ui_common.glsl"

layout(location = 0) out vec2 v_local; // pixels from the box centre, unrotated
layout(location = 1) flat out int v_quad;

void main()
{
    int index = int(u_params.target.z) + gl_InstanceIndex;
    UIQuadInstance q = _Quads.q[index];
    vec2 half_size = q.rect.zw * 0.5;
    vec2 centre = q.rect.xy + half_size;
    int mode = int(mod(q.mode.x, 4.0));
    float grow = 1.0;
    if (mode == 1) {
        vec2 off = abs(q.shadow.xy);
        grow = ceil(max(off.x, off.y) + max(q.shadow.w, 0.0) + 3.0 * q.shadow.z) + 2.0;
    }
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    vec2 outer = half_size + grow;
    vec2 lo = -outer, hi = outer;
    if (mode == 1) {
        float rmax = max(max(q.radii.x, q.radii.y), max(q.radii.z, q.radii.w));
        vec2 inner = max(half_size - rmax - 1.0, vec2(0.0));
        int band = gl_VertexIndex / 6;
        if (band == 0) {
            hi.y = -inner.y;
        } else if (band == 1) {
            lo.y = inner.y;
        } else {
            lo.y = -inner.y;
            hi.y = inner.y;
            if (band == 2) hi.x = -inner.x;
            else lo.x = inner.x;
        }
    }
    vec2 local = mix(lo, hi, corners[gl_VertexIndex % 6]);
    mat2 rot = mat2(q.rotation.xy, q.rotation.zw);
    // The rectangle lies in the rotated frame: rotating it about the origin applies the
    // element's transform.
    vec2 pixel = rot * (centre + local);
    vec2 ndc = (pixel - u_params.origin.xy) / u_params.target.xy * 2.0 - 1.0;
    // The device keeps +y up in clip space (a flipped viewport); pixels run downwards.
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    v_local = local;
    v_quad = index;
}
