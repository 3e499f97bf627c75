// jx_fx_water.glsl: the water feature's wave block and the wave maths water materials share:
// summed directional (trochoidal) waves whose crests sharpen with the steepness, and the crest
// measure foam is cut from.
#ifndef JX_FX_WATER_GLSL
#define JX_FX_WATER_GLSL

JX_UB(2) uniform _JxWaterInput {
    vec4 jx_water_waves[8];        // sin(direction), cos(direction), wavelength, amplitude
    uint jx_water_count;           // 128
    float jx_water_time;
    float jx_water_steepness;
    uint jx_water_quality;
    vec2 jx_water_scroll;          // 144
    float jx_water_tile;
    float jx_water_detail_strength;
    float jx_water_foam_threshold; // 160
    float jx_water_foam_softness;
    uint jx_water_detail_index;
    uint jx_water_steps;
    float jx_water_amplitude_sum;  // 176
    uint jx_water_jittered;
    float jx_water_reflection_distance;
    uint jx_water_pad;
};

struct JxWaterSample {
    vec3 offset;  // displacement of the rest point
    vec3 normal;
    float height; // the summed heights over the amplitude sum, about -1..1
};

// The waves at rest point xz (world metres); directions lie in the x-z plane.
JxWaterSample jx_water_waves_at(vec2 xz)
{
    JxWaterSample s;
    s.offset = vec3(0.0);
    vec3 n = vec3(0.0, 1.0, 0.0);
    uint count = min(jx_water_count, 8u);
    float total = 0.0;
    for (uint i = 0u; i < count; i++) {
        vec4 w = jx_water_waves[i];
        if (w.w <= 0.0) continue;
        vec2 d = vec2(w.x, w.y);
        float k = 6.28318531 / w.z;
        float speed = sqrt(9.81 / k);
        float f = k * (dot(d, xz) - speed * jx_water_time);
        // Each wave's share of the steepness, so crests never loop over themselves.
        float q = jx_water_steepness / (k * w.w * float(count));
        float c = cos(f), sn = sin(f);
        s.offset += vec3(q * w.w * d.x * c, w.w * sn, q * w.w * d.y * c);
        float wa = k * w.w;
        n -= vec3(d.x * wa * c, q * wa * sn, d.y * wa * c);
        total += w.w * sn;
    }
    s.normal = normalize(n);
    s.height = jx_water_amplitude_sum > 0.0 ? total / jx_water_amplitude_sum : 0.0;
    return s;
}

// Foam from the crest measure: 0 below threshold - softness, 1 above threshold + softness.
float jx_water_foam(float crest)
{
    float soft = max(jx_water_foam_softness, 1e-3);
    return smoothstep(jx_water_foam_threshold - soft, jx_water_foam_threshold + soft, crest);
}

#endif
