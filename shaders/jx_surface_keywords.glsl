// jx_surface_keywords.glsl: what the renderer's surface keywords do to a lit or scene fragment
// before it is written.
//
// JX_RENDERER_ALPHA_COVERAGE_HW / _MASK (cutouts with alpha-to-coverage): the alpha is sharpened
// against its change across the pixel, so the cut edge stays about a pixel wide at any distance
// and a flat alpha is a plain test at 0.5. The hardware turns the sharpened alpha into coverage;
// the mask variant writes the sample mask itself. A pixel with no coverage is discarded, so it
// writes no depth either (one sample, or a device without the hardware path).
//
// JX_RENDERER_LOD_FADE: the instance's LOD fade (flags bits 24-31, 255 drawn whole) keeps an
// ordered-dither share of the pixels. The row fading out (flags bit 22) keeps the other half of
// the same dither, so a row fading in and the one fading out cover each pixel once.
#ifndef JX_SURFACE_KEYWORDS_GLSL
#define JX_SURFACE_KEYWORDS_GLSL

#if defined(JX_RENDERER_ALPHA_COVERAGE_HW) || defined(JX_RENDERER_ALPHA_COVERAGE_MASK)
float jx_cutout_alpha(float alpha) { return clamp((alpha - 0.5) / max(fwidth(alpha), 1e-4) + 0.5, 0.0, 1.0); }
#endif

// The alpha to write; discards what the keywords cut. samples is the pass's sample count.
float jx_surface_coverage(float alpha, uint samples)
{
#if defined(JX_RENDERER_ALPHA_COVERAGE_HW)
    alpha = jx_cutout_alpha(alpha);
    if (alpha <= 0.0) discard;
#elif defined(JX_RENDERER_ALPHA_COVERAGE_MASK)
    alpha = jx_cutout_alpha(alpha);
    uint n = min(uint(alpha * float(max(samples, 1u)) + 0.5), 32u);
    if (n == 0u) discard;
    gl_SampleMask[0] = n >= 32u ? -1 : int((1u << n) - 1u);
    alpha = 1.0;
#endif
    return alpha;
}

#ifdef JX_RENDERER_LOD_FADE
// fade as jx_lod_fade_of (jx_geometry.glsl) hands it on.
void jx_lod_fade_clip(float fade)
{
    const float bayer[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    float t = (bayer[p.y * 4 + p.x] + 0.5) / 16.0;
    if (fade >= 0.0 ? t >= fade : 1.0 - t >= -fade) discard;
}
#endif

#endif
