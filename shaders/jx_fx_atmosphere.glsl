// jx_fx_atmosphere.glsl: the physical sky's mappings and media, shared by its lookup-table
// passes, the capture and the sky material. The includer declares the record first, as a block
// whose members are JX_ATMOSPHERE_MEMBERS and whose instance is named jx_atm. Distances are in
// kilometres; the sky view and aerial tables hold radiance per unit of sun illuminance.
#ifndef JX_FX_ATMOSPHERE_GLSL
#define JX_FX_ATMOSPHERE_GLSL

const float JX_ATM_PI = 3.14159265;

// Where a ray from (0, r, 0) along a direction with vertical cosine mu meets a sphere: the
// nearest non-negative distance, -1 when it misses. The difference of the squared radii is
// taken as a product, and the root near zero in the form that does not cancel.
float jx_atm_sphere(float r, float mu, float radius)
{
    float b = r * mu;
    float c = (r - radius) * (r + radius);
    float disc = b * b - c;
    if (disc < 0.0) return -1.0;
    float q = -(b + (b >= 0.0 ? 1.0 : -1.0) * sqrt(disc));
    float t0 = q, t1 = q != 0.0 ? c / q : 0.0;
    float lo = min(t0, t1), hi = max(t0, t1);
    if (lo >= 0.0) return lo;
    if (hi >= 0.0) return hi;
    return -1.0;
}

float jx_atm_ozone(float altitude)
{
    vec4 o = jx_atm.ozone_terms;
    return clamp(altitude < jx_atm.ozone_center ? o.x * altitude + o.y : o.z * altitude + o.w, 0.0, 1.0);
}

struct JxAtmMedium {
    vec3 rayleigh;    // scattering
    vec3 mie;         // scattering
    vec3 scattering;
    vec3 extinction;
};

JxAtmMedium jx_atm_medium(float altitude)
{
    float dr = exp(jx_atm.rayleigh_exp * altitude), dm = exp(jx_atm.mie_exp * altitude);
    JxAtmMedium m;
    m.rayleigh = jx_atm.rayleigh_scattering * dr;
    m.mie = jx_atm.mie_scattering * dm;
    m.scattering = m.rayleigh + m.mie;
    m.extinction = m.rayleigh + jx_atm.mie_extinction * dm + jx_atm.ozone_absorption * jx_atm_ozone(altitude);
    return m;
}

float jx_atm_rayleigh_phase(float c) { return 3.0 / (16.0 * JX_ATM_PI) * (1.0 + c * c); }

float jx_atm_mie_phase(float g, float c)
{
    float g2 = g * g;
    float k = 3.0 / (8.0 * JX_ATM_PI) * (1.0 - g2) / (2.0 + g2);
    return k * (1.0 + c * c) / pow(max(1.0 + g2 - 2.0 * g * c, 1e-4), 1.5);
}

// A table coordinate of [0, 1] kept half a texel inside the edges, and back.
vec2 jx_atm_to_texel(vec2 uv, vec2 size) { return (0.5 + uv * (size - 1.0)) / size; }

// ---- Transmittance to the top of the atmosphere: (r, mu) <-> uv. ----

vec2 jx_atm_transmittance_uv(float r, float mu)
{
    float bottom = jx_atm.bottom_radius, top = jx_atm.top_radius;
    float H = sqrt(max(top * top - bottom * bottom, 0.0));
    float rho = sqrt(max(r * r - bottom * bottom, 0.0));
    float d = max(jx_atm_sphere(r, mu, top), 0.0);
    float d_min = top - r, d_max = rho + H;
    vec2 uv = vec2((d - d_min) / max(d_max - d_min, 1e-6), rho / max(H, 1e-6));
    return jx_atm_to_texel(clamp(uv, 0.0, 1.0), jx_atm.lut_sizes.xy);
}

// The (r, mu) of a texel coordinate whose edges map to the table's ends.
void jx_atm_transmittance_params(vec2 uv, out float r, out float mu)
{
    float bottom = jx_atm.bottom_radius, top = jx_atm.top_radius;
    float H = sqrt(max(top * top - bottom * bottom, 0.0));
    float rho = H * uv.y;
    r = sqrt(rho * rho + bottom * bottom);
    float d_min = top - r, d_max = rho + H;
    float d = d_min + uv.x * (d_max - d_min);
    mu = d <= 0.0 ? 1.0 : clamp((H * H - rho * rho - d * d) / (2.0 * r * d), -1.0, 1.0);
}

vec3 jx_atm_transmittance(texture2D lut, sampler smp, float r, float mu)
{
    return textureLod(sampler2D(lut, smp), jx_atm_transmittance_uv(r, mu), 0.0).rgb;
}

// The sun's light reaching a point: none once the ground stands in the way.
vec3 jx_atm_sun_transmittance(texture2D lut, sampler smp, float r, float mu)
{
    if (jx_atm_sphere(r, mu, jx_atm.bottom_radius) > 0.0) return vec3(0.0);
    return jx_atm_transmittance(lut, smp, r, mu);
}

// ---- Multiple scattering: (sun cosine, height) <-> uv. ----

vec3 jx_atm_multi_scattering(texture2D lut, sampler smp, float r, float mu_sun)
{
    vec2 uv = vec2(mu_sun * 0.5 + 0.5, (r - jx_atm.bottom_radius) / (jx_atm.top_radius - jx_atm.bottom_radius));
    return textureLod(sampler2D(lut, smp), jx_atm_to_texel(clamp(uv, 0.0, 1.0), jx_atm.lut_sizes.zw), 0.0).rgb;
}

// ---- Sky view: latitude-longitude around the camera, azimuth measured from the sun's, with
// the rows packed toward the horizon (row 0 the zenith, the middle the horizon). ----

float jx_atm_horizon_zenith(float r)
{
    float b = jx_atm.bottom_radius / max(r, jx_atm.bottom_radius);
    return JX_ATM_PI - acos(sqrt(max(1.0 - b * b, 0.0)));
}

vec2 jx_atm_sky_view_uv(vec3 dir, vec3 sun, float r)
{
    float zenith = acos(clamp(dir.y, -1.0, 1.0));
    float horizon = jx_atm_horizon_zenith(r);
    float v;
    if (zenith < horizon) v = 0.5 * (1.0 - sqrt(max(1.0 - zenith / horizon, 0.0)));
    else v = 0.5 + 0.5 * sqrt(clamp((zenith - horizon) / max(JX_ATM_PI - horizon, 1e-6), 0.0, 1.0));
    vec2 a = dir.xz, s = sun.xz;
    float u = 0.0;
    if (dot(a, a) > 1e-10 && dot(s, s) > 1e-10) u = acos(clamp(dot(normalize(a), normalize(s)), -1.0, 1.0)) / JX_ATM_PI;
    return jx_atm_to_texel(vec2(u, v), jx_atm.sky_view_size);
}

// The direction of a texel in the frame where the sun's azimuth is +x.
vec3 jx_atm_sky_view_dir(vec2 uv, float r)
{
    float horizon = jx_atm_horizon_zenith(r);
    float zenith;
    if (uv.y < 0.5) {
        float c = 1.0 - 2.0 * uv.y;
        zenith = horizon * (1.0 - c * c);
    } else {
        float c = 2.0 * uv.y - 1.0;
        zenith = horizon + (JX_ATM_PI - horizon) * c * c;
    }
    float phi = uv.x * JX_ATM_PI;
    return vec3(sin(zenith) * cos(phi), cos(zenith), sin(zenith) * sin(phi));
}

vec3 jx_atm_sky_view(texture2D lut, sampler smp, vec3 dir, vec3 sun, float r)
{
    return textureLod(sampler2D(lut, smp), jx_atm_sky_view_uv(dir, sun, r), 0.0).rgb;
}

// ---- The single-scattering march with the multiple-scattering term, per unit of sun light. ----

struct JxAtmMarch {
    vec3 radiance;
    vec3 transmittance;
};

// From pos (planet space) along dir for at most t_limit, in samples steps spaced quadratically;
// the ground's reflection is added when the ray ends on it.
JxAtmMarch jx_atm_march(texture2D transmittance_lut, texture2D multi_lut, sampler smp, vec3 pos, vec3 dir, vec3 sun,
                        float t_limit, float samples)
{
    JxAtmMarch m;
    m.radiance = vec3(0.0);
    m.transmittance = vec3(1.0);
    float r = length(pos);
    float mu = dot(pos, dir) / r;
    float top = jx_atm_sphere(r, mu, jx_atm.top_radius);
    float ground = jx_atm_sphere(r, mu, jx_atm.bottom_radius);
    if (top < 0.0) return m;
    float t_max = ground > 0.0 ? min(ground, top) : top;
    bool hits_ground = ground > 0.0 && ground <= top && ground <= t_limit;
    t_max = min(t_max, t_limit);
    float c = dot(dir, sun);
    float phase_r = jx_atm_rayleigh_phase(c), phase_m = jx_atm_mie_phase(jx_atm.mie_g, c);
    float n = max(samples, 1.0);
    float t0 = 0.0;
    for (float i = 0.0; i < n; i += 1.0) {
        float a = (i + 1.0) / n;
        float t1 = a * a * t_max;
        float t = 0.5 * (t0 + t1), dt = t1 - t0;
        t0 = t1;
        vec3 p = pos + dir * t;
        float h = length(p);
        vec3 up = p / h;
        float mu_sun = dot(up, sun);
        JxAtmMedium med = jx_atm_medium(h - jx_atm.bottom_radius);
        vec3 sun_t = jx_atm_sun_transmittance(transmittance_lut, smp, h, mu_sun);
        vec3 psi = jx_atm_multi_scattering(multi_lut, smp, h, mu_sun) * jx_atm.multi_scattering_factor;
        vec3 s = (med.rayleigh * phase_r + med.mie * phase_m) * sun_t + med.scattering * psi;
        vec3 step_t = exp(-med.extinction * dt);
        vec3 e = max(med.extinction, vec3(1e-7));
        m.radiance += m.transmittance * (s - s * step_t) / e;
        m.transmittance *= step_t;
    }
    if (hits_ground) {
        vec3 p = pos + dir * t_max;
        vec3 up = normalize(p);
        float mu_sun = dot(up, sun);
        m.radiance += m.transmittance * jx_atm_transmittance(transmittance_lut, smp, jx_atm.bottom_radius, mu_sun) *
                      max(mu_sun, 0.0) * jx_atm.ground_albedo / JX_ATM_PI;
    }
    return m;
}

// Ray-march sample count: more for longer rays, within the record's bounds.
float jx_atm_samples(float t)
{
    return floor(mix(jx_atm.samples_min, jx_atm.samples_max, clamp(t / 100.0, 0.0, 1.0)));
}

#endif
