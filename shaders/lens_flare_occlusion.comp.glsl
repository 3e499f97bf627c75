#version 460
// One thread per source: the share of depth samples on a disc around it that see past the
// scene, eased over frames in the source's 48-byte record {visibility, target, age, 0} x 3.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8) in;

layout(set = 0, binding = 0, std140) uniform _LensFlareOcclusion
{
    vec4 sources[8];
    uint source_count, samples, frame_phase, flags;
    uint reset_mask, visible_mask, pad0, pad1;
    float aspect, occlusion_radius, pad2, pad3;
};
struct FlareRecord {
    vec4 visibility;  // eased, target, frames seen, 0
    vec4 screen;
    vec4 reserved;
};
layout(set = 0, binding = 64, std430) buffer _LensFlareState { FlareRecord records[]; };
layout(set = 0, binding = 128) uniform texture2D depth_tex;

// Far depth is 0; the linear attachment stores 0 or a huge distance for the sky.
bool open_sky(float d)
{
#ifdef JX_LINEAR_DEPTH
    return d <= 0.0 || d >= 1e30;
#else
    return d <= 0.0;
#endif
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= source_count || i >= 8u) return;
    if ((visible_mask & (1u << i)) == 0u) {
        records[i].visibility = vec4(0.0);
        return;
    }
    ivec2 size = textureSize(depth_tex, 0);
    vec2 centre = vec2(sources[i].x, -sources[i].y) * 0.5 + 0.5;
    uint n = max(samples, 1u);
    float open = 0.0;
    for (uint s = 0u; s < n; s++) {
        // A golden-angle spiral, turned a little each frame so the estimate settles smoothly.
        float t = (float(s) + 0.5) / float(n);
        float a = float(s) * 2.3999632 + float(frame_phase) * 0.785398;
        vec2 uv = centre + vec2(cos(a) / aspect, sin(a)) * sqrt(t) * occlusion_radius;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThanEqual(uv, vec2(1.0)))) {
            // Off screen counts as open only when the source may leave the screen.
            if ((flags & 2u) != 0u) open += 1.0;
            continue;
        }
        if (open_sky(texelFetch(depth_tex, ivec2(uv * vec2(size)), 0).r)) open += 1.0;
    }
    float target = open / float(n);
    FlareRecord r = records[i];
    bool restart = (reset_mask & (1u << i)) != 0u;
    float eased = restart ? target : mix(r.visibility.x, target, 0.3);
    records[i].visibility = vec4(eased, target, restart ? 1.0 : r.visibility.z + 1.0, 0.0);
    records[i].screen = sources[i];
}
