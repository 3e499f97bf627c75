// jx_fx_clouds_record.glsl: the members of the 448-byte _JxClouds record, for the blocks that
// carry it (the clouds' passes put it at the head of their own records).
#ifndef JX_FX_CLOUDS_RECORD_GLSL
#define JX_FX_CLOUDS_RECORD_GLSL
#define JX_CLOUDS_MEMBERS                                                   \
    vec4 layer_bottom; vec4 layer_top;                                      \
    vec4 rows[10];                                                          \
    vec4 layer_shadow; vec4 gap_start; vec4 gap_end;                        \
    vec3 scatter_anisotropy; float zero0;                                   \
    vec3 sun_direction; float planet_radius;                                \
    vec3 camera; float coverage;                                            \
    vec3 sun_illuminance; float scattering;                                 \
    vec3 shape_scale; float absorption;                                     \
    vec3 reserved0; float turbulence_displacement;                          \
    vec3 detail_scale; float slab_bottom;                                   \
    vec3 reserved1; float slab_top;                                         \
    vec2 weather_scale; vec2 weather_offset;                                \
    vec2 turbulence_tiles; float sky_light_scale; uint mode;                \
    uint weather_index; uint shadow_index; uvec2 reserved2;                 \
    float pixel_footprint; float shadow_size; float ground_bounce_scale;    \
    uint octaves;                                                           \
    uint clouds_index; uint after_march_depth; uvec2 reserved3;
#endif
