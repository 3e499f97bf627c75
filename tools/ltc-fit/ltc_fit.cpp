// The fit: for a view direction, the BRDF lobe (divided by its integral) is matched by a
// cosine lobe seen through a 3 x 3 transform. The error between the two densities is estimated
// with a fixed set of samples drawn from both (balance heuristic), so the search over the
// transform's four free entries sees a smooth objective; a simplex search minimises it.
#include "ltc_fit.h"

#include <math.h>
#include <string.h>

namespace {

constexpr f64 PI = 3.14159265358979323846;
constexpr u32 SAMPLES = 24;  // per axis, from each density
// What the table may hold: at most this share of a lobe under the horizon, and at most this
// change of an entry from one view angle to the next.
constexpr f64 MAX_BELOW = 0.1, MAX_STEP = 0.15;

struct V3 {
    f64 x, y, z;
};

V3 normalize(V3 v)
{
    const f64 l = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return V3{v.x / l, v.y / l, v.z / l};
}

f64 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Brdf {
    f64 alpha;
    V3 v;
    f64 amplitude;
    LtcMasking masking;

    // Smith's lambda of a direction at cosine c to the normal; G1 = 1 / (1 + lambda).
    f64 lambda(f64 c) const
    {
        const f64 a2 = alpha * alpha;
        return 0.5 * (sqrt(a2 + (1.0 - a2) * c * c) / c - 1.0);
    }
    f64 masking_of(f64 lz) const
    {
        const f64 lv = lambda(v.z), ll = lambda(lz);
        if (masking == LTC_MASKING_SEPARABLE) return 1.0 / ((1.0 + lv) * (1.0 + ll));
        return 1.0 / (1.0 + lv + ll);
    }
    f64 distribution(f64 nh) const
    {
        const f64 a2 = alpha * alpha;
        const f64 d = nh * nh * (a2 - 1.0) + 1.0;
        return a2 / (PI * d * d);
    }
    // BRDF times the light's cosine.
    f64 eval(V3 l) const
    {
        if (l.z <= 0.0) return 0.0;
        const V3 h = normalize(V3{v.x + l.x, v.y + l.y, v.z + l.z});
        return distribution(h.z) * masking_of(l.z) / (4.0 * v.z);
    }
    // A light direction drawn by the distribution of normals, and its density.
    V3 sample(f64 u1, f64 u2, f64 *pdf) const
    {
        const f64 a2 = alpha * alpha;
        const f64 phi = 2.0 * PI * u1;
        const f64 ct = sqrt((1.0 - u2) / (1.0 + (a2 - 1.0) * u2));
        const f64 st = sqrt(fmax(0.0, 1.0 - ct * ct));
        const V3 h{st * cos(phi), st * sin(phi), ct};
        const f64 vh = dot(v, h);
        const V3 l{2.0 * vh * h.x - v.x, 2.0 * vh * h.y - v.y, 2.0 * vh * h.z - v.z};
        *pdf = distribution(ct) * ct / (4.0 * fabs(vh));
        return l;
    }
};

// The inverse transform P = [[a, 0, b], [0, 1, 0], [c, 0, d]] and its inverse.
struct Ltc {
    f64 p[4];
    f64 det;
    f64 m[4];  // inverse of the 2 x 2 block in x and z

    bool set(const f64 q[4])
    {
        memcpy(p, q, sizeof p);
        det = p[0] * p[3] - p[1] * p[2];
        // A flipped transform mirrors the lobe through its own plane: the density may still
        // match, but the table's texels between a flipped and an upright fit would blend
        // through a degenerate matrix. Only upright transforms are fits.
        if (!(det > 0.0)) return false;
        m[0] = p[3] / det, m[1] = -p[1] / det, m[2] = -p[2] / det, m[3] = p[0] / det;
        return true;
    }
    f64 eval(V3 w) const
    {
        const V3 o{p[0] * w.x + p[1] * w.z, w.y, p[2] * w.x + p[3] * w.z};
        const f64 l2 = dot(o, o);
        const f64 l = sqrt(l2);
        if (o.z <= 0.0) return 0.0;
        return (o.z / l) / PI * det / (l2 * l);
    }
    V3 sample(f64 u1, f64 u2) const
    {
        const f64 r = sqrt(u1), phi = 2.0 * PI * u2;
        const V3 o{r * cos(phi), r * sin(phi), sqrt(fmax(0.0, 1.0 - u1))};
        return normalize(V3{m[0] * o.x + m[1] * o.z, o.y, m[2] * o.x + m[3] * o.z});
    }
};

// The value of an IEEE half (subnormals included).
f64 half_value(u16 h)
{
    const f64 sign = h & 0x8000u ? -1.0 : 1.0;
    const u32 exp = (h >> 10) & 31, man = h & 1023;
    if (exp == 0) return sign * ldexp((f64)man, -24);
    if (exp == 31) return man ? NAN : sign * INFINITY;
    return sign * ldexp((f64)(man | 1024), (i32)exp - 25);
}

f64 stratum(u32 i) { return ((f64)i + 0.5) / SAMPLES; }

f64 error(const Brdf &b, const f64 q[4])
{
    Ltc t{};
    if (!t.set(q)) return 1e30;
    f64 sum = 0.0;
    for (u32 j = 0; j < SAMPLES; j++) {
        for (u32 i = 0; i < SAMPLES; i++) {
            const V3 w = t.sample(stratum(i), stratum(j));
            const f64 d1 = t.eval(w), d2 = b.eval(w) / b.amplitude;
            if (d1 + d2 > 0.0) sum += (d1 - d2) * (d1 - d2) / (d1 + d2);
            f64 pdf;
            const V3 l = b.sample(stratum(i), stratum(j), &pdf);
            const f64 e1 = t.eval(l), e2 = b.eval(l) / b.amplitude;
            if (e1 + e2 > 0.0) sum += (e1 - e2) * (e1 - e2) / (e1 + e2);
        }
    }
    return sum / (SAMPLES * SAMPLES);
}

// Nelder-Mead over four parameters with the usual coefficients.
void simplex(const Brdf &b, f64 x[4])
{
    constexpr u32 N = 4;
    f64 pts[N + 1][N], val[N + 1];
    for (u32 i = 0; i <= N; i++) {
        memcpy(pts[i], x, sizeof pts[i]);
        // Steps in proportion to the entry's row: the second row of a smooth lobe's transform
        // is as small as the lobe is narrow, and a fixed step would jump right past its fit.
        if (i) pts[i][i - 1] += 0.05 * (i <= 2 ? hypot(x[0], x[1]) : hypot(x[2], x[3]));
        val[i] = error(b, pts[i]);
    }
    for (u32 iter = 0; iter < 400; iter++) {
        // Order best first.
        for (u32 i = 1; i <= N; i++) {
            for (u32 j = i; j > 0 && val[j] < val[j - 1]; j--) {
                f64 t[N];
                memcpy(t, pts[j], sizeof t);
                memcpy(pts[j], pts[j - 1], sizeof t);
                memcpy(pts[j - 1], t, sizeof t);
                const f64 tv = val[j];
                val[j] = val[j - 1];
                val[j - 1] = tv;
            }
        }
        if (fabs(val[N] - val[0]) <= 1e-9 * (fabs(val[0]) + 1e-12)) break;
        f64 c[N] = {};
        for (u32 i = 0; i < N; i++)
            for (u32 k = 0; k < N; k++) c[k] += pts[i][k] / N;
        f64 r[N], e[N], k2[N];
        for (u32 k = 0; k < N; k++) r[k] = c[k] + (c[k] - pts[N][k]);
        const f64 fr = error(b, r);
        if (fr < val[0]) {
            for (u32 k = 0; k < N; k++) e[k] = c[k] + 2.0 * (c[k] - pts[N][k]);
            const f64 fe = error(b, e);
            if (fe < fr) memcpy(pts[N], e, sizeof e), val[N] = fe;
            else memcpy(pts[N], r, sizeof r), val[N] = fr;
            continue;
        }
        if (fr < val[N - 1]) {
            memcpy(pts[N], r, sizeof r), val[N] = fr;
            continue;
        }
        for (u32 k = 0; k < N; k++) k2[k] = c[k] + 0.5 * (pts[N][k] - c[k]);
        const f64 fc = error(b, k2);
        if (fc < val[N]) {
            memcpy(pts[N], k2, sizeof k2), val[N] = fc;
            continue;
        }
        for (u32 i = 1; i <= N; i++) {
            for (u32 k = 0; k < N; k++) pts[i][k] = pts[0][k] + 0.5 * (pts[i][k] - pts[0][k]);
            val[i] = error(b, pts[i]);
        }
    }
    memcpy(x, pts[0], sizeof pts[0]);
}

Brdf brdf_of(u32 x, u32 y, LtcMasking masking)
{
    const f64 roughness = (f64)x / (LTC_SIZE - 1);
    const f64 t = (f64)y / (LTC_SIZE - 1);
    // The last row would look along the surface: a hair above it.
    const f64 ct = fmax(1.0 - t * t, 0.001);
    Brdf b;
    b.alpha = fmax(roughness * roughness, (f64)LTC_MIN_ALPHA);
    b.v = V3{sqrt(1.0 - ct * ct), 0.0, ct};
    b.amplitude = 1.0;
    b.masking = masking;
    return b;
}

// The upright transform whose cosine lobe points along axis (ax, az): width wide across the
// plane of incidence and width / along within it.
void aimed(f64 ax, f64 az, f64 along, f64 width, f64 q[4])
{
    q[0] = along * az, q[1] = -along * ax, q[2] = width * ax, q[3] = width * az;
}

// Whether q stays upright as the table stores it: the tiniest entries of a smooth lobe at
// grazing angles round to a few units of a subnormal half, and a shear of the same size can
// then turn the stored transform over.
bool stored_upright(const f64 q[4])
{
    f64 h[4];
    for (u32 i = 0; i < 4; i++) h[i] = half_value(ltc_float_to_half((f32)q[i]));
    return h[0] * h[3] - h[1] * h[2] > 0.0;
}

// Turns transform q about the y axis so that its lobe points along (ax, az) instead of its own
// axis, keeping the lobe's shape.
void turned(const f64 q[4], f64 ax, f64 az, f64 out[4])
{
    // The lobe's axis is the transform's image of the normal: (-q1, q0) up to scale.
    const f64 d = atan2(-q[1], q[0]) - atan2(ax, az);
    const f64 c = cos(d), s = sin(d);
    out[0] = q[0] * c - q[1] * s, out[1] = q[0] * s + q[1] * c;
    out[2] = q[2] * c - q[3] * s, out[3] = q[2] * s + q[3] * c;
}

// The share of the lobe of transform q under the horizon: cosine samples through it.
f64 share_below(const f64 q[4])
{
    constexpr u32 N = 128;
    Ltc t{};
    if (!t.set(q)) return 1.0;
    u32 below = 0;
    for (u32 j = 0; j < N; j++)
        for (u32 i = 0; i < N; i++) below += t.sample(((f64)i + 0.5) / N, ((f64)j + 0.5) / N).z < 0.0;
    return (f64)below / (N * N);
}

}  // namespace

LtcTexel ltc_fit_texel(u32 x, u32 y, const LtcTexel *start, LtcMasking masking)
{
    Brdf b = brdf_of(x, y, masking);
    // The integrals over the normals, on a grid in w with theta_h = atan(alpha tan(w pi / 2)):
    // it gathers the points where the lobe is, however narrow, and still reaches normals at
    // the horizon, whose light a rough surface seen at a grazing angle mostly reflects (the
    // normals' own distribution as the grid's density left them out and lost up to 3 % of
    // the integral there). With them the lobe's mean direction, where the fit's starts aim.
    constexpr u32 FINE = 256;
    f64 norm = 0.0, fresnel = 0.0, mean_x = 0.0, mean_z = 0.0;
    for (u32 j = 0; j < FINE; j++) {
        const f64 w = ((f64)j + 0.5) / FINE;
        const f64 tw = tan(0.5 * PI * w);
        const f64 theta = atan(b.alpha * tw);
        // d theta / d w, times the solid angle's sin theta and the azimuth's step.
        const f64 dtheta = b.alpha * 0.5 * PI * (1.0 + tw * tw) / (1.0 + b.alpha * b.alpha * tw * tw);
        const f64 weight = dtheta * sin(theta) / FINE * (2.0 * PI / FINE);
        for (u32 i = 0; i < FINE; i++) {
            const f64 phi = 2.0 * PI * ((f64)i + 0.5) / FINE;
            const V3 h{sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta)};
            const f64 vh = dot(b.v, h);
            if (vh <= 0.0) continue;
            const V3 l{2.0 * vh * h.x - b.v.x, 2.0 * vh * h.y - b.v.y, 2.0 * vh * h.z - b.v.z};
            if (l.z <= 0.0) continue;
            // Light directions per normal direction: d omega_l = 4 (v.h) d omega_h.
            const f64 f = b.eval(l) * 4.0 * vh * weight;
            norm += f;
            fresnel += f * pow(1.0 - vh, 5.0);
            mean_x += f * l.x, mean_z += f * l.z;
        }
    }
    b.amplitude = norm > 1e-12 ? norm : 1e-12;
    const f64 mean_len = hypot(mean_x, mean_z);
    const f64 ax = mean_len > 0.0 ? mean_x / mean_len : 0.0, az = mean_len > 0.0 ? mean_z / mean_len : 1.0;

    // Starts: the neighbour's fit as it is and turned onto this lobe's axis, and the mirror
    // lobe on that axis: reflection doubles the normals' width, and seen from the view angle
    // the lobe is narrower across the plane of incidence by its cosine. Near grazing angles a
    // smooth lobe moves by more than its own width from one view angle to the next, so the
    // neighbour alone can start the search where the error only falls by widening the lobe,
    // which ends on a broad lobe mostly under the horizon.
    f64 starts[3][4];
    u32 count = 0;
    aimed(ax, az, b.v.z, fmin(2.0 * b.alpha, 1.0) * b.v.z, starts[count++]);
    if (start) {
        f64 q[4];
        for (u32 i = 0; i < 4; i++) q[i] = start->matrix[i];
        Ltc t{};
        if (t.set(q)) {
            memcpy(starts[count++], q, sizeof q);
            turned(q, ax, az, starts[count++]);
        }
    }
    // Each start is searched, and the fits and the starts themselves are ranked: only those
    // that stay upright as stored count; those whose lobe sinks more than a tenth under the
    // horizon come last (the shader clips that part away, so it would shade with light the
    // surface cannot reflect), before them those that move an entry more than MAX_STEP from
    // the neighbour's fit (the texture filter blends neighbours, and a jump bends every
    // lookup between them), and within a rank the error decides. Near a smooth lobe at the
    // horizon the error is too coarse to choose alone: its best can be sunken or far off.
    f64 fits[6][4];
    for (u32 k = 0; k < count; k++) {
        memcpy(fits[k], starts[k], sizeof fits[k]);
        memcpy(fits[count + k], starts[k], sizeof fits[k]);
        simplex(b, fits[k]);
    }
    f64 best[4] = {1.0, 0.0, 0.0, 1.0}, best_err = INFINITY;
    u32 best_rank = ~0u;
    for (u32 k = 0; k < 2 * count; k++) {
        if (!stored_upright(fits[k])) continue;
        bool jumped = false;
        for (u32 i = 0; start && i < 4; i++) jumped = jumped || fabs(fits[k][i] - start->matrix[i]) > MAX_STEP;
        const u32 rank = (share_below(fits[k]) > MAX_BELOW ? 2u : 0u) + (jumped ? 1u : 0u);
        const f64 e = error(b, fits[k]);
        if (rank < best_rank || (rank == best_rank && e < best_err))
            best_rank = rank, best_err = e, memcpy(best, fits[k], sizeof best);
    }
    const f64 *q = best;

    LtcTexel out;
    for (u32 i = 0; i < 4; i++) out.matrix[i] = (f32)q[i];
    out.amplitude[0] = (f32)norm;
    out.amplitude[1] = (f32)fresnel;
    out.amplitude[2] = 0.0f;
    out.amplitude[3] = (f32)share_below(q);
    return out;
}

void ltc_fit_column(u32 x, LtcTexel out[LTC_SIZE], LtcMasking masking)
{
    for (u32 y = 0; y < LTC_SIZE; y++) out[y] = ltc_fit_texel(x, y, y ? &out[y - 1] : nullptr, masking);
}

u16 ltc_float_to_half(f32 v)
{
    u32 bits;
    memcpy(&bits, &v, 4);
    const u16 sign = (u16)((bits >> 16) & 0x8000u);
    const u32 mag = bits & 0x7FFFFFFFu;
    if (mag >= 0x7F800000u) return sign | (mag > 0x7F800000u ? 0x7E00u : 0x7C00u);
    if (mag >= 0x477FF000u) return sign | 0x7C00u;  // rounds past the largest half
    if (mag < 0x33000000u) return sign;            // below half the smallest subnormal
    const i32 exp = (i32)(mag >> 23) - 127;
    if (exp < -14) {
        // Subnormal: the mantissa with its hidden bit, shifted into place, rounded to even.
        const u32 m = (mag & 0x7FFFFFu) | 0x800000u;
        const u32 shift = (u32)(-exp - 14 + 13);
        u32 h = m >> shift;
        const u32 rest = m & ((1u << shift) - 1), half_way = 1u << (shift - 1);
        if (rest > half_way || (rest == half_way && (h & 1))) h++;
        return sign | (u16)h;
    }
    u32 h = (u32)(exp + 15) << 10 | ((mag >> 13) & 1023);
    const u32 rest = mag & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) h++;
    return sign | (u16)h;
}
