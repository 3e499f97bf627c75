// The packed vertex layout: quantisers, octahedral normals, halves and the vertex packer.
#include "engine/rendering/geometry.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

// ---- quantisers ---------------------------------------------------------------------------

static f32 clamp01(f32 t) { return t > 0 ? (t < 1 ? t : 1) : 0; } // NaN gives 0
static f32 clamp11(f32 t) { return t > -1 ? (t < 1 ? t : 1) : (t != t ? 0 : -1); }

u32 geometry_quant_u16(f32 t) { return (u32)(clamp01(t) * 65535.0f + 0.5f); }
u32 geometry_quant_u8(f32 t) { return (u32)(clamp01(t) * 255.0f + 0.5f); }

static u32 s16_trunc(f32 t) { return (u32)(u16)(i16)(i32)(clamp11(t) * 32767.0f); }

static u32 s16_round(f32 t)
{
    f32 s = clamp11(t) * 32767.0f;
    return (u32)(u16)(i16)(i32)(s >= 0 ? s + 0.5f : s - 0.5f);
}

// No clamp by design: directions stay in -1..1. Far-out values only keep the conversion defined.
static u32 q10(f32 t)
{
    f32 v = t * 511.5f + 512.0f;
    if (!(v > -1e9f && v < 1e9f)) v = 0;
    return (u32)(i64)v & 1023u;
}

v2 geometry_octahedral(v3 d)
{
    f32 s = fabsf(d.x) + fabsf(d.y) + fabsf(d.z);
    if (!(s > 1e-7f)) s = 1e-7f;
    f32 ox = d.x / s, oy = d.y / s;
    if (!(d.z >= 0)) {
        f32 fx = ox >= 0 ? 1 - fabsf(oy) : fabsf(oy) - 1;
        f32 fy = oy >= 0 ? 1 - fabsf(ox) : fabsf(ox) - 1;
        ox = fx;
        oy = fy;
    }
    return v2{ox, oy};
}

u16 geometry_half(f32 value)
{
    u32 bits;
    memcpy(&bits, &value, 4);
    u32 sign = (bits >> 16) & 0x8000u, e = (bits >> 23) & 0xFF;
    if (e <= 112) return (u16)sign;
    if (e >= 143) return (u16)(sign | 0x7C00u);
    return (u16)(sign | ((e - 112) << 10) | ((bits >> 13) & 0x3FFu));
}

// From memory: a v4 passed by value arrives in two halves that a vector load would stall on.
static u32 pack_weights(const v4 *p)
{
    const v4 w = *p;
    f32 s = (w.x + w.y) + (w.z + w.w);
    if (!(s > 0)) return 0;
    // The four quotients at once: the same correctly rounded division, product and sum per weight.
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_div_ps(_mm_loadu_ps(&p->x), _mm_set1_ps(s)),
                                           _mm_set1_ps(255.0f)),
                                _mm_set1_ps(0.5f));
    // v > 0 ? (v < 1e6 ? (u32)v : 255) : 0, NaN giving 0.
    const __m128 positive = _mm_cmpgt_ps(v, _mm_setzero_ps()), small = _mm_cmplt_ps(v, _mm_set1_ps(1e6f));
    const __m128i t = _mm_cvttps_epi32(_mm_and_ps(v, small));
    const __m128i q4 = _mm_and_si128(_mm_castps_si128(positive),
                                     _mm_or_si128(_mm_and_si128(_mm_castps_si128(small), t),
                                                  _mm_andnot_si128(_mm_castps_si128(small), _mm_set1_epi32(255))));
    alignas(16) u32 q[4];
    _mm_store_si128((__m128i *)q, q4);
    u32 m = w.y > w.x ? 1 : 0;
    const f32 ws[4] = {w.x, w.y, w.z, w.w};
    if (ws[2] > ws[m]) m = 2;
    if (ws[3] > ws[m]) m = 3;
    q[m] += 255u - (q[0] + q[1] + q[2] + q[3]);
    return (q[0] & 0xFF) | (q[1] & 0xFF) << 8 | (q[2] & 0xFF) << 16 | (q[3] & 0xFF) << 24;
}

u32 pack_joint_weights_u8(v4 w) { return pack_weights(&w); }

u32 geometry_pack_stride(const MeshPackVerticesDesc *d)
{
    u32 joints = d->joint_indices ? (d->joint_index_bits == 16 ? 3 : 2) : 0;
    return 4 + !!d->uvs1 + (d->colors ? (d->colors_f16 ? 2 : 1) : 0) + !!d->aux + !!d->outline_normals + joints;
}

void geometry_pack_vertices(u32 *dst, const MeshPackVerticesDesc *d)
{
    const u32 stride = geometry_pack_stride(d);
    const v3 ip = {1.0f / d->pos_extent.x, 1.0f / d->pos_extent.y, 1.0f / d->pos_extent.z};
    const v2 iu = {1.0f / d->uv_extent.x, 1.0f / d->uv_extent.y};
    for (u32 i = 0; i < d->vertex_count; i++) {
        u32 *w = dst + (u64)i * stride;
        const v3 p = d->positions[i];
        const v2 n = geometry_octahedral(d->normals[i]);
        const v4 t = d->tangents ? d->tangents[i] : v4{1, 0, 0, 1};
        const v2 uv = d->uvs ? d->uvs[i] : v2{0, 0};
        w[0] = geometry_quant_u16((p.x - d->pos_min.x) * ip.x) | geometry_quant_u16((p.y - d->pos_min.y) * ip.y) << 16;
        w[1] = geometry_quant_u16((p.z - d->pos_min.z) * ip.z) | s16_trunc(n.x) << 16;
        w[2] = q10(n.y) | q10(t.x) << 10 | q10(t.y) << 20 | (u32)(t.z >= 0) << 30 | (u32)(t.w >= 0) << 31;
        w[3] = geometry_quant_u16((uv.x - d->uv_min.x) * iu.x) | geometry_quant_u16((uv.y - d->uv_min.y) * iu.y) << 16;
        u32 k = 4;
        if (d->uvs1) w[k++] = geometry_quant_u16(d->uvs1[i].x) | geometry_quant_u16(d->uvs1[i].y) << 16;
        if (d->colors) {
            const v4 c = d->colors[i];
            if (d->colors_f16) {
                w[k++] = (u32)geometry_half(c.x) | (u32)geometry_half(c.y) << 16;
                w[k++] = (u32)geometry_half(c.z) | (u32)geometry_half(c.w) << 16;
            } else {
                w[k++] = geometry_quant_u8(c.x) | geometry_quant_u8(c.y) << 8 | geometry_quant_u8(c.z) << 16 |
                         geometry_quant_u8(c.w) << 24;
            }
        }
        if (d->aux) w[k++] = d->aux[i];
        if (d->outline_normals) {
            const v2 o = geometry_octahedral(d->outline_normals[i]);
            w[k++] = s16_round(o.x) | s16_round(o.y) << 16;
        }
        if (d->joint_indices) {
            const u16 *j = d->joint_indices + 4ull * i;
            if (d->joint_index_bits == 16) {
                w[k++] = (u32)j[0] | (u32)j[1] << 16;
                w[k++] = (u32)j[2] | (u32)j[3] << 16;
            } else {
                w[k++] = (u32)(j[0] & 0xFF) | (u32)(j[1] & 0xFF) << 8 | (u32)(j[2] & 0xFF) << 16 |
                         (u32)(j[3] & 0xFF) << 24;
            }
            w[k++] = pack_weights(&d->joint_weights[i]);
        }
    }
}

u32 geometry_range_format_bits(const GeometryRange *r)
{
    return (r->has_uv1 ? GEOMETRY_FORMAT_UV1 : 0) | (r->joint_index_bits == 16 ? GEOMETRY_FORMAT_JOINTS16 : 0) |
           (r->has_colors ? GEOMETRY_FORMAT_COLORS : 0) |
           (r->has_colors && r->colors_f16 ? GEOMETRY_FORMAT_COLORS_F16 : 0) | (r->has_aux ? GEOMETRY_FORMAT_AUX : 0) |
           (r->has_outline ? GEOMETRY_FORMAT_OUTLINE : 0);
}

