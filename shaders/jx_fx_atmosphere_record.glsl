// jx_fx_atmosphere_record.glsl: the members of the 224-byte _JxAtmosphere record, for the blocks
// that carry it (alone, or at the head of a pass's own record).
#ifndef JX_FX_ATMOSPHERE_RECORD_GLSL
#define JX_FX_ATMOSPHERE_RECORD_GLSL
#define JX_ATMOSPHERE_MEMBERS                                   \
    vec3 rayleigh_scattering; float bottom_radius;              \
    vec3 mie_scattering; float top_radius;                      \
    vec3 mie_extinction; float mie_g;                           \
    vec3 mie_absorption; float rayleigh_exp;                    \
    vec3 ozone_absorption; float mie_exp;                       \
    vec3 ground_albedo; float ozone_center;                     \
    vec4 ozone_terms;                                           \
    vec3 sun_direction; float multi_scattering_factor;          \
    vec3 sun_illuminance; float sun_angular_radius;             \
    vec3 camera; float sun_inverse_solid_angle;                 \
    vec4 lut_sizes;                                             \
    vec2 sky_view_size; float samples_min; float samples_max;   \
    uvec4 reserved0;                                            \
    float reserved1; float time; uvec2 reserved2;
#endif
