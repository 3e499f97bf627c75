#version 460
// Bakes the water's detail texture: a tileable field of short directional waves. Every wave has
// a whole number of crests across the tile so the texture wraps without a seam. Texels hold the
// surface normal's x and y (0.5 + 0.5 n), a foam mask that peaks on the crests, and the height.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _WaterDetailParams {
    uint jx_size;     // texels per side
    uint jx_waves;    // waves summed
    uint jx_seed;
    float jx_strength; // normal strength
};
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D jx_detail;

const float TAU = 6.28318531;

uint hash(uint x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

float unit(uint x) { return float(hash(x) & 0xFFFFFFu) / 16777215.0; }

void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= jx_size || id.y >= jx_size) return;
    vec2 uv = (vec2(id) + 0.5) / float(jx_size);
    uint count = max(jx_waves, 1u);
    float height = 0.0;
    vec2 slope = vec2(0.0);
    float norm = 0.0;
    for (uint i = 0u; i < count; i++) {
        uint key = jx_seed * 977u + i * 131u;
        // Whole-number wave vectors from 2 to 14 crests per tile, in any direction.
        float angle = unit(key) * TAU;
        float crests = 2.0 + floor(unit(key + 1u) * 13.0);
        vec2 k = round(vec2(cos(angle), sin(angle)) * crests);
        if (k == vec2(0.0)) k = vec2(crests, 0.0);
        float phase = unit(key + 2u) * TAU;
        float len = length(k);
        float a = 1.0 / len;
        float arg = TAU * dot(k, uv) + phase;
        height += a * sin(arg);
        slope += a * cos(arg) * TAU * k;
        norm += a;
    }
    height /= norm;
    // Slopes per tile; the strength scales them back to a gentle ripple.
    slope *= jx_strength / (TAU * sqrt(float(count)));
    vec3 n = normalize(vec3(-slope, 1.0));
    float foam = smoothstep(0.25, 0.7, height);
    imageStore(jx_detail, ivec2(id), vec4(n.xy * 0.5 + 0.5, foam, height * 0.5 + 0.5));
}
