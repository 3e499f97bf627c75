// The packed vertex layout: quantisers, octahedral normals, halves and the vertex packer.
#include "engine/rendering/geometry.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

// ---- the unpacked vertex records ----------------------------------------------------------

JX_TYPE_DEFINE(InterleavedVertex, JX_FIELD(InterleavedVertex, pos), JX_FIELD(InterleavedVertex, normal),
               JX_FIELD(InterleavedVertex, tangent), JX_FIELD(InterleavedVertex, uv));
JX_TYPE_DEFINE(SkinnedInterleavedVertex, JX_FIELD(SkinnedInterleavedVertex, pos),
               JX_FIELD(SkinnedInterleavedVertex, normal), JX_FIELD(SkinnedInterleavedVertex, tangent),
               JX_FIELD(SkinnedInterleavedVertex, uv),
               JX_FIELD_ARRAY(SkinnedInterleavedVertex, joint_indices, jx_type_u8),
               JX_FIELD(SkinnedInterleavedVertex, joint_weights));

// ---- quantisers ---------------------------------------------------------------------------

static f32 clamp01(f32 t) { return t > 0 ? (t < 1 ? t : 1) : 0; } // NaN gives 0
// NaN fails the first comparison just as low values do, so the t != t test tells them apart: NaN
// gives 0 and anything at or below -1 gives -1.
static f32 clamp11(f32 t) { return t > -1 ? (t < 1 ? t : 1) : (t != t ? 0 : -1); }

// Rounds to nearest by adding a half before truncating: 0.5 gives 32768 and 1 gives 65535. The
// clamp keeps the result within 16 bits, so callers can OR two of them into a word without
// masking.
u32 geometry_quant_u16(f32 t) { return (u32)(clamp01(t) * 65535.0f + 0.5f); }
u32 geometry_quant_u8(f32 t) { return (u32)(clamp01(t) * 255.0f + 0.5f); }

// Truncates towards zero, so -1 becomes -32767 (0x8001) and -32768 never appears. The cast goes
// through signed integers because converting a negative float straight to unsigned is undefined;
// the u16 step then drops the sign extension.
static u32 s16_trunc(f32 t) { return (u32)(u16)(i16)(i32)(clamp11(t) * 32767.0f); }

// Rounds halves away from zero, unlike s16_trunc: 0.5 gives 16384 here and 16383 there. Outline
// normals use this one and the main normal's x uses the other, so swapping them changes the packed
// bits.
static u32 s16_round(f32 t)
{
    f32 s = clamp11(t) * 32767.0f;
    return (u32)(u16)(i16)(i32)(s >= 0 ? s + 0.5f : s - 0.5f);
}

// No clamp by design: directions stay in -1..1. Far-out values only keep the conversion defined.
static u32 q10(f32 t)
{
    // Maps -1 to 0, 0 to 512 and 1 to 1023 after truncation. An input outside -1..1 wraps through
    // the mask: 1.1 gives 1074, which is stored as 50.
    f32 v = t * 511.5f + 512.0f;
    // Written as a negated range test so that NaN also lands on 0.
    if (!(v > -1e9f && v < 1e9f)) v = 0;
    return (u32)(i64)v & 1023u;
}

// Projects a direction onto the octahedron by dividing by the sum of its absolute components, so
// the input need not be unit length. The lower half (z < 0) is folded over the diagonals into the
// corners of the square: (0, 0, 1) gives (0, 0) and (0, 0, -1) gives (1, 1).
v2 geometry_octahedral(v3 d)
{
    f32 s = fabsf(d.x) + fabsf(d.y) + fabsf(d.z);
    // Keeps the division defined for a zero vector, which then encodes as (0, 0), the same as +z.
    if (!(s > 1e-7f)) s = 1e-7f;
    f32 ox = d.x / s, oy = d.y / s;
    if (!(d.z >= 0)) {
        // Each folded coordinate depends on the other unfolded one, so both are computed before ox
        // and oy are overwritten.
        f32 fx = ox >= 0 ? 1 - fabsf(oy) : fabsf(oy) - 1;
        f32 fy = oy >= 0 ? 1 - fabsf(ox) : fabsf(ox) - 1;
        ox = fx;
        oy = fy;
    }
    return v2{ox, oy};
}

// Rebiases the exponent from 127 to 15 (hence 112) and cuts the mantissa to 10 bits without
// rounding: 1.0 gives 0x3C00 and 65535 gives the bits of 65504. No half denormals are produced.
u16 geometry_half(f32 value)
{
    u32 bits;
    memcpy(&bits, &value, 4);
    u32 sign = (bits >> 16) & 0x8000u, e = (bits >> 23) & 0xFF;
    // Magnitudes below 2^-14 become a zero that keeps its sign.
    if (e <= 112) return (u16)sign;
    // Magnitudes from 65536 up become infinity, and so does NaN, since its exponent field is 255.
    if (e >= 143) return (u16)(sign | 0x7C00u);
    return (u16)(sign | ((e - 112) << 10) | ((bits >> 13) & 0x3FFu));
}

// From memory: a v4 passed by value arrives in two halves that a vector load would stall on.
static u32 pack_weights(const v4 *p)
{
    const v4 w = *p;
    f32 s = (w.x + w.y) + (w.z + w.w);
    // Also catches a NaN sum, so the division below has a positive divisor.
    if (!(s > 0)) return 0;
    // The four quotients at once: the same correctly rounded division, product and sum per weight.
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_div_ps(_mm_loadu_ps(&p->x), _mm_set1_ps(s)),
                                           _mm_set1_ps(255.0f)),
                                _mm_set1_ps(0.5f));
    // v > 0 ? (v < 1e6 ? (u32)v : 255) : 0, NaN giving 0.
    const __m128 positive = _mm_cmpgt_ps(v, _mm_setzero_ps()), small = _mm_cmplt_ps(v, _mm_set1_ps(1e6f));
    // Lanes that are too large or NaN are zeroed before the conversion, which would otherwise
    // yield 0x80000000 for them; the large ones get 255 in the next step.
    const __m128i t = _mm_cvttps_epi32(_mm_and_ps(v, small));
    const __m128i q4 = _mm_and_si128(_mm_castps_si128(positive),
                                     _mm_or_si128(_mm_and_si128(_mm_castps_si128(small), t),
                                                  _mm_andnot_si128(_mm_castps_si128(small), _mm_set1_epi32(255))));
    alignas(16) u32 q[4];
    _mm_store_si128((__m128i *)q, q4);
    // Finds the largest weight, the lowest index winning a tie, because a correction of a unit or
    // two is least noticeable there.
    u32 m = w.y > w.x ? 1 : 0;
    const f32 ws[4] = {w.x, w.y, w.z, w.w};
    if (ws[2] > ws[m]) m = 2;
    if (ws[3] > ws[m]) m = 3;
    // Puts the rounding error on the largest weight so the sum comes to 255. Four weights of 0.25
    // each round to 64, a sum of 256; the unsigned difference wraps to -1 and the bytes become 63,
    // 64, 64, 64.
    q[m] += 255u - (q[0] + q[1] + q[2] + q[3]);
    return (q[0] & 0xFF) | (q[1] & 0xFF) << 8 | (q[2] & 0xFF) << 16 | (q[3] & 0xFF) << 24;
}

u32 pack_joint_weights_u8(v4 w) { return pack_weights(&w); }

// Must agree with the number of words geometry_pack_vertices writes per vertex. Joints count their
// index words plus one word of weights, so 16-bit indices take 3 and bytes take 2; with every
// stream present and half colours the total is 12.
u32 geometry_pack_stride(const MeshPackVerticesDesc *d)
{
    u32 joints = d->joint_indices ? (d->joint_index_bits == 16 ? 3 : 2) : 0;
    return 4 + !!d->uvs1 + (d->colors ? (d->colors_f16 ? 2 : 1) : 0) + !!d->aux + !!d->outline_normals + joints;
}

// The first four words (position, normal, tangent, uv) of four vertices at once, with the
// same operations in the same order as the scalar quantisers above, lane by lane.
static __m128 select_ps(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// The greater-than mask clears NaN and non-positive lanes to zero, matching clamp01.
static __m128i quant_u16_4(__m128 t)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 c = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), select_ps(_mm_cmplt_ps(t, one), t, one));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
}

// The final mask does the work of the scalar u16 cast, removing the sign extension of negative
// lanes.
static __m128i s16_trunc_4(__m128 t)
{
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    const __m128 nan_or_low = select_ps(_mm_cmpunord_ps(t, t), _mm_setzero_ps(), minus_one);
    const __m128 c = select_ps(_mm_cmpgt_ps(t, minus_one), select_ps(_mm_cmplt_ps(t, one), t, one), nan_or_low);
    return _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(c, _mm_set1_ps(32767.0f))), _mm_set1_epi32(0xFFFF));
}

// A 32-bit conversion is enough where the scalar goes through i64, because the surviving lanes are
// within 1e9 in magnitude.
static __m128i q10_4(__m128 t)
{
    __m128 v = _mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(511.5f)), _mm_set1_ps(512.0f));
    const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(v, _mm_set1_ps(-1e9f)), _mm_cmplt_ps(v, _mm_set1_ps(1e9f)));
    v = _mm_and_ps(inside, v);
    return _mm_and_si128(_mm_cvttps_epi32(v), _mm_set1_epi32(1023));
}

// Writes words 0 to 3 of vertices i to i + 3 and leaves their optional words alone. All four
// vertices must exist. Results have to stay bit-identical to the scalar tail in
// geometry_pack_vertices, so a change to either belongs in both.
static void pack_first_words4(u32 *dst, u32 stride, u32 i, const MeshPackVerticesDesc *d, __m128 ipx, __m128 ipy,
                              __m128 ipz, __m128 iux, __m128 iuy)
{
    const v3 *p = d->positions + i, *n = d->normals + i;
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), sign = _mm_set1_ps(-0.0f);
    // Gathered by component because a v3 is 12 bytes: a four-float load at the last vertex would
    // read past the array.
    const __m128 px = _mm_setr_ps(p[0].x, p[1].x, p[2].x, p[3].x), py = _mm_setr_ps(p[0].y, p[1].y, p[2].y, p[3].y),
                 pz = _mm_setr_ps(p[0].z, p[1].z, p[2].z, p[3].z);
    const __m128 nx = _mm_setr_ps(n[0].x, n[1].x, n[2].x, n[3].x), ny = _mm_setr_ps(n[0].y, n[1].y, n[2].y, n[3].y),
                 nz = _mm_setr_ps(n[0].z, n[1].z, n[2].z, n[3].z);
    __m128 tx = one, ty = zero, tz = zero, tw = one;
    if (d->tangents) {
        __m128 r0 = _mm_loadu_ps(&d->tangents[i].x), r1 = _mm_loadu_ps(&d->tangents[i + 1].x),
               r2 = _mm_loadu_ps(&d->tangents[i + 2].x), r3 = _mm_loadu_ps(&d->tangents[i + 3].x);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        tx = r0, ty = r1, tz = r2, tw = r3;
    }
    __m128 ux = zero, uy = zero;
    if (d->uvs) {
        const v2 *u = d->uvs + i;
        ux = _mm_setr_ps(u[0].x, u[1].x, u[2].x, u[3].x);
        uy = _mm_setr_ps(u[0].y, u[1].y, u[2].y, u[3].y);
    }

    // geometry_octahedral
    __m128 s = _mm_add_ps(_mm_add_ps(_mm_andnot_ps(sign, nx), _mm_andnot_ps(sign, ny)), _mm_andnot_ps(sign, nz));
    s = select_ps(_mm_cmpgt_ps(s, _mm_set1_ps(1e-7f)), s, _mm_set1_ps(1e-7f));
    __m128 ox = _mm_div_ps(nx, s), oy = _mm_div_ps(ny, s);
    // Taken from the unfolded ox and oy, which both fold formulas need.
    const __m128 ax = _mm_andnot_ps(sign, ox), ay = _mm_andnot_ps(sign, oy);
    const __m128 fx = select_ps(_mm_cmpge_ps(ox, zero), _mm_sub_ps(one, ay), _mm_sub_ps(ay, one));
    const __m128 fy = select_ps(_mm_cmpge_ps(oy, zero), _mm_sub_ps(one, ax), _mm_sub_ps(ax, one));
    const __m128 fold = _mm_cmpnge_ps(nz, zero); // !(z >= 0), NaN included
    ox = select_ps(fold, fx, ox);
    oy = select_ps(fold, fy, oy);

    const __m128i w0 = _mm_or_si128(quant_u16_4(_mm_mul_ps(_mm_sub_ps(px, _mm_set1_ps(d->pos_min.x)), ipx)),
                                    _mm_slli_epi32(quant_u16_4(_mm_mul_ps(_mm_sub_ps(py, _mm_set1_ps(d->pos_min.y)), ipy)), 16));
    const __m128i w1 = _mm_or_si128(quant_u16_4(_mm_mul_ps(_mm_sub_ps(pz, _mm_set1_ps(d->pos_min.z)), ipz)),
                                    _mm_slli_epi32(s16_trunc_4(ox), 16));
    const __m128i bit = _mm_set1_epi32(1);
    // A comparison yields all ones, so the AND leaves a single bit, 1 for zero or positive. Only
    // the sign of tangent z is stored.
    const __m128i zs = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(tz, zero)), bit),
                  ws = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(tw, zero)), bit);
    // Bits 0-9 hold normal y, 10-19 tangent x, 20-29 tangent y, 30 and 31 the signs. The default
    // tangent (1, 0, 0, 1) gives 0xE00FFC00 with normal y in the low bits.
    const __m128i w2 = _mm_or_si128(_mm_or_si128(_mm_or_si128(q10_4(oy), _mm_slli_epi32(q10_4(tx), 10)),
                                                 _mm_or_si128(_mm_slli_epi32(q10_4(ty), 20), _mm_slli_epi32(zs, 30))),
                                    _mm_slli_epi32(ws, 31));
    const __m128i w3 = _mm_or_si128(quant_u16_4(_mm_mul_ps(_mm_sub_ps(ux, _mm_set1_ps(d->uv_min.x)), iux)),
                                    _mm_slli_epi32(quant_u16_4(_mm_mul_ps(_mm_sub_ps(uy, _mm_set1_ps(d->uv_min.y)), iuy)), 16));
    __m128i a = w0, b = w1, c = w2, e = w3;
    // Transpose words to vertices: vertex k's four words are lane k of w0..w3.
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, e), t2 = _mm_unpackhi_epi32(a, b),
            t3 = _mm_unpackhi_epi32(c, e);
    // The stride is at least 4 words, so a 16-byte store never reaches into the next vertex.
    _mm_storeu_si128((__m128i *)(dst + (u64)i * stride), _mm_unpacklo_epi64(t0, t1));
    _mm_storeu_si128((__m128i *)(dst + (u64)(i + 1) * stride), _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128((__m128i *)(dst + (u64)(i + 2) * stride), _mm_unpacklo_epi64(t2, t3));
    _mm_storeu_si128((__m128i *)(dst + (u64)(i + 3) * stride), _mm_unpackhi_epi64(t2, t3));
}

// Packs the common words four vertices at a time and the remainder one by one, while the optional
// streams are appended per vertex in both cases. With 10 vertices, blocks are packed at i = 0 and
// i = 4, and vertices 8 and 9 take the scalar path.
void geometry_pack_vertices(u32 *dst, const MeshPackVerticesDesc *d)
{
    const u32 stride = geometry_pack_stride(d);
    const v3 ip = {1.0f / d->pos_extent.x, 1.0f / d->pos_extent.y, 1.0f / d->pos_extent.z};
    const v2 iu = {1.0f / d->uv_extent.x, 1.0f / d->uv_extent.y};
    const __m128 ipx = _mm_set1_ps(ip.x), ipy = _mm_set1_ps(ip.y), ipz = _mm_set1_ps(ip.z), iux = _mm_set1_ps(iu.x),
                 iuy = _mm_set1_ps(iu.y);
    const u32 whole = d->vertex_count / 4 * 4;
    for (u32 i = 0; i < d->vertex_count; i++) {
        u32 *w = dst + (u64)i * stride;
        if (i < whole) {
            // Fills the common words of the next three vertices too, so their own iterations only
            // add optional words from word 4 on.
            if (i % 4 == 0) pack_first_words4(dst, stride, i, d, ipx, ipy, ipz, iux, iuy);
        } else {
            const v3 p = d->positions[i];
            const v2 n = geometry_octahedral(d->normals[i]);
            const v4 t = d->tangents ? d->tangents[i] : v4{1, 0, 0, 1};
            const v2 uv = d->uvs ? d->uvs[i] : v2{0, 0};
            w[0] = geometry_quant_u16((p.x - d->pos_min.x) * ip.x) | geometry_quant_u16((p.y - d->pos_min.y) * ip.y) << 16;
            w[1] = geometry_quant_u16((p.z - d->pos_min.z) * ip.z) | s16_trunc(n.x) << 16;
            w[2] = q10(n.y) | q10(t.x) << 10 | q10(t.y) << 20 | (u32)(t.z >= 0) << 30 | (u32)(t.w >= 0) << 31;
            w[3] = geometry_quant_u16((uv.x - d->uv_min.x) * iu.x) | geometry_quant_u16((uv.y - d->uv_min.y) * iu.y) << 16;
        }
        // The order of the appends below is the vertex layout; k must end equal to stride.
        u32 k = 4;
        // The second uv has no frame of its own: it is clamped to 0..1 directly.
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
        // joint_weights is read whenever joint_indices is set, so the two must come together. In
        // the byte form only the low 8 bits of an index are kept, which limits joints to 0..255.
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
    // Byte joints set no bit, so a range with 8-bit joints and one without joints get the same
    // joint bits here. The half-colour bit is dropped when there are no colours.
    return (r->has_uv1 ? GEOMETRY_FORMAT_UV1 : 0) | (r->joint_index_bits == 16 ? GEOMETRY_FORMAT_JOINTS16 : 0) |
           (r->has_colors ? GEOMETRY_FORMAT_COLORS : 0) |
           (r->has_colors && r->colors_f16 ? GEOMETRY_FORMAT_COLORS_F16 : 0) | (r->has_aux ? GEOMETRY_FORMAT_AUX : 0) |
           (r->has_outline ? GEOMETRY_FORMAT_OUTLINE : 0);
}

