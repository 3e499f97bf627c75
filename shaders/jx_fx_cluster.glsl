// jx_fx_cluster.glsl: the cluster grid that the light passes and the lit materials agree on.
// Tiles split the screen evenly; slices are logarithmic in view depth: log2(d) x s + bias runs
// from 0 at the near plane to the slice count at the clustered far distance.
#ifndef JX_FX_CLUSTER_GLSL
#define JX_FX_CLUSTER_GLSL

#extension GL_EXT_samplerless_texture_functions : require

#define JX_RW(u) layout(set = 0, binding = 64 + u, std430)

vec2 jx_cluster_slice_scale_bias(float near_plane, float clustered_far, uint slices)
{
    float n = max(near_plane, 0.000001);
    float s = float(slices) / log2(max(clustered_far, 2.0 * n) / n);
    return vec2(s, -log2(n) * s);
}

float jx_cluster_slice_depth(uint k, vec2 sb) { return exp2((float(k) - sb.y) / sb.x); }

// Reverse depth as this renderer projects it, back to the distance along the view axis.
float jx_cluster_linear_depth(float z, float n, float f) { return n * f / max(z * (f - n) - n, 1e-20); }

#endif
