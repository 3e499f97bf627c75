// jx_fx_decals.glsl: the clustered decals over a lit surface. The includer declares
// _DecalRecords as jx_decal_records[] (JxDecalRecord), _DecalBitmask as jx_decal_bits[],
// _DecalImages as jx_decal_images[], jx_textures[] and a sampler jx_linear, and reads
// _JxLighting as jx_lighting.
//
// _JxDecals (jx_lighting.decals): tiles x, tiles y, words in use, visible count; the bitmask
// stride per view. Each tile holds words in use x 2 words, the decal bits in the first half;
// bit i is the i-th decal in priority order, so the first bits paint over the later ones.
#ifndef JX_FX_DECALS_GLSL
#define JX_FX_DECALS_GLSL

#ifndef JX_DECAL_RECORD_DECLARED
// Images and layers, RGBA8 colour, RGBA8 fades, emission and image high bits.
struct JxDecalRecord {
    vec4 planes[3];
    uvec4 packed_words;
};
#endif

struct JxDecalResult {
    vec3 albedo;    // the surface's albedo with the decals over it
    vec3 emission;  // linear, added to the lit colour
    float coverage; // 0 where no decal lies
};

// The image's descriptor index for image number i (0: none).
uint jx_decal_image(uint low, uint high) { return low | (high << 8); }

JxDecalResult jx_decals_apply(vec3 albedo, vec3 pos, vec3 n, vec2 frag, vec2 size, int view_index)
{
    JxDecalResult o;
    o.albedo = albedo;
    o.emission = vec3(0.0);
    o.coverage = 0.0;
    vec4 d0 = jx_lighting.decals[0], d1 = jx_lighting.decals[1];
    uint tiles_x = floatBitsToUint(d0.x), tiles_y = floatBitsToUint(d0.y);
    uint words = floatBitsToUint(d0.z), visible = floatBitsToUint(d0.w);
    uint stride = floatBitsToUint(d1.x);
    if (visible == 0u || words == 0u || tiles_x == 0u || tiles_y == 0u) return o;
    uint tx = min(uint(frag.x * float(tiles_x) / max(size.x, 1.0)), tiles_x - 1u);
    uint ty = min(uint(frag.y * float(tiles_y) / max(size.y, 1.0)), tiles_y - 1u);
    uint first = uint(view_index) * stride + (ty * tiles_x + tx) * words * 2u;
    // Front to back: a decal shows through what the ones before it leave uncovered.
    vec3 color = vec3(0.0);
    float covered = 0.0;
    for (uint w = 0u; w < words && covered < 0.999; w++) {
        uint mask = jx_decal_bits[first + w];
        while (mask != 0u && covered < 0.999) {
            uint i = w * 32u + uint(findLSB(mask));
            mask &= mask - 1u;
            if (i >= visible) break;
            JxDecalRecord d = jx_decal_records[i];
            vec3 local = vec3(dot(d.planes[0].xyz, pos) + d.planes[0].w, dot(d.planes[1].xyz, pos) + d.planes[1].w,
                              dot(d.planes[2].xyz, pos) + d.planes[2].w);
            if (any(greaterThan(abs(local), vec3(1.0)))) continue;
            vec4 tint = unpackUnorm4x8(d.packed_words.y);
            vec4 fades = unpackUnorm4x8(d.packed_words.z);
            // The box's upper and lower ends fade over these lengths (in half sizes).
            float upper = fades.x * 8.0, lower = fades.y * 8.0;
            float a = tint.a;
            if (upper > 0.0) a *= clamp((1.0 - local.y) / upper, 0.0, 1.0);
            if (lower > 0.0) a *= clamp((local.y + 1.0) / lower, 0.0, 1.0);
            // Surfaces turned from the projection axis (the box's y) fade out above normal_fade.
            if (fades.z > 0.0) {
                float facing = abs(dot(n, normalize(d.planes[1].xyz)));
                a *= clamp((facing - (1.0 - fades.z)) / max(fades.z, 1e-3), 0.0, 1.0);
            }
            uint high = d.packed_words.w >> 16u;
            uint albedo_image = jx_decal_image(d.packed_words.x & 255u, high & 31u);
            vec3 c = tint.rgb;
            if (albedo_image != 0u) {
                vec4 t = textureLod(sampler2D(jx_textures[nonuniformEXT(jx_decal_images[albedo_image])], jx_linear),
                                    local.xz * vec2(0.5, -0.5) + 0.5, 0.0);
                c *= t.rgb;
                a *= t.a;
            }
            float emission = unpackHalf2x16(d.packed_words.w & 0xFFFFu).x * 1024.0;
            a = clamp(a, 0.0, 1.0);
            float share = (1.0 - covered) * a;
            color += share * c;
            o.emission += share * c * emission;
            covered += share;
        }
    }
    o.albedo = color + (1.0 - covered) * albedo;
    o.coverage = covered;
    return o;
}

#endif
