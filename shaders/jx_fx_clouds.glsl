// jx_fx_clouds.glsl: the cloud layers' density, shared by the cloud shadow, self-shadow and
// march passes. The includer declares the record as a block whose members begin with
// JX_CLOUDS_MEMBERS and whose instance is named jx_cl, and the textures jx_weather,
// jx_shape, jx_detail, jx_turbulence with a repeating sampler jx_repeat. Heights are metres
// above the ground; horizontal positions are world metres.
#ifndef JX_FX_CLOUDS_GLSL
#define JX_FX_CLOUDS_GLSL

float jx_clouds_saturate(float v) { return clamp(v, 0.0, 1.0); }

// Extinction-scaled density (per metre before the scattering and absorption coefficients) at
// a world position xz and height h; shadow_only keeps the layers that cast shadows; detail adds
// the erosion of the small noise.
float jx_clouds_density(vec2 xz, float h, bool shadow_only, bool detail)
{
    if (h < jx_cl.slab_bottom || h > jx_cl.slab_top) return 0.0;
    float sum = 0.0;
    vec4 weather = vec4(-1.0);
    for (int i = 0; i < 4; i++) {
        float scale = jx_cl.rows[0][i];
        if (scale <= 0.0 || (shadow_only && jx_cl.layer_shadow[i] < 0.5)) continue;
        float bottom = jx_cl.layer_bottom[i], top = jx_cl.layer_top[i];
        if (h < bottom || h > top) continue;
        float hf = (h - bottom) / max(top - bottom, 1e-3);
        if (weather.x < 0.0)
            weather = textureLod(sampler2D(jx_weather, jx_repeat), xz * jx_cl.weather_scale + jx_cl.weather_offset, 0.0);
        float filter_width = jx_cl.rows[5][i];
        float raw = pow(max(weather.r, 0.0), jx_cl.rows[3][i]);
        float threshold = (1.0 - jx_cl.coverage) * (1.0 + filter_width) - filter_width;
        float cover = smoothstep(threshold, threshold + filter_width, raw);
        if (cover <= 0.0) continue;
        // The profile over the layer's height, rounded at the bottom and the top.
        float profile = jx_clouds_saturate(jx_cl.rows[6][i] * exp(-jx_cl.rows[7][i] * hf) + jx_cl.rows[8][i] * hf +
                                           jx_cl.rows[9][i]);
        float round_off = jx_clouds_saturate(hf / max(jx_cl.rows[4][i], 1e-3)) * jx_clouds_saturate((1.0 - hf) * 4.0);
        vec2 turbulence = textureLod(sampler2D(jx_turbulence, jx_repeat),
                                     xz * jx_cl.weather_scale * jx_cl.turbulence_tiles, 0.0).xy * 2.0 - 1.0;
        vec3 p = vec3(xz.x, h, xz.y) + vec3(turbulence.x, 0.0, turbulence.y) * jx_cl.turbulence_displacement * hf;
        vec4 shape = textureLod(sampler3D(jx_shape, jx_repeat), p * jx_cl.shape_scale, 0.0);
        float cells = shape.g * 0.625 + shape.b * 0.25 + shape.a * 0.125;
        float base = mix(1.0, jx_clouds_saturate((shape.r - (1.0 - cells)) / max(cells, 1e-3)), jx_cl.rows[1][i]);
        float c = cover * round_off;
        float d = jx_clouds_saturate((base - (1.0 - c)) / max(c, 1e-3)) * c;
        if (detail && d > 0.0 && jx_cl.rows[2][i] > 0.0) {
            vec3 e = textureLod(sampler3D(jx_detail, jx_repeat), p * jx_cl.detail_scale, 0.0).rgb;
            float erosion = e.r * 0.625 + e.g * 0.25 + e.b * 0.125;
            d = jx_clouds_saturate(d - jx_cl.rows[2][i] * (1.0 - erosion) * 0.35 * (1.0 - d));
        }
        sum += d * profile * scale;
    }
    return sum;
}

float jx_clouds_extinction(float density) { return density * (jx_cl.scattering + jx_cl.absorption); }

// Dual Henyey-Greenstein: forward (x) and back (y) lobes blended by z.
float jx_clouds_hg(float g, float c)
{
    float g2 = g * g;
    return (1.0 - g2) / (12.5663706 * pow(max(1.0 + g2 - 2.0 * g * c, 1e-4), 1.5));
}

float jx_clouds_phase(float c, float eccentricity)
{
    vec3 a = jx_cl.scatter_anisotropy;
    return mix(jx_clouds_hg(a.x * eccentricity, c), jx_clouds_hg(a.y * eccentricity, c), a.z);
}

#endif
