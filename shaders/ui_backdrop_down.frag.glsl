#version 460
// Box average of factor x factor texels of the copied region into one atlas texel; texels past
// the region's edge are left out so the border does not darken.
layout(set = 0, binding = 0) uniform LayerParams {
    vec4 target; // atlas width, height, 0, 0
    vec4 area;   // atlas rectangle
} u_layer;
layout(set = 0, binding = 1) uniform DownParams {
    vec4 region; // x, y, width, height on the target
    vec4 atlas;  // x, y, factor, 0
} u_down;
layout(set = 0, binding = 128) uniform texture2D t_source;
layout(set = 0, binding = 160) uniform sampler s_nearest;
layout(location = 0) out vec4 o_color;

void main()
{
    int factor = int(u_down.atlas.z);
    ivec2 cell = ivec2(gl_FragCoord.xy) - ivec2(u_down.atlas.xy);
    ivec2 origin = ivec2(u_down.region.xy) + cell * factor;
    ivec2 end = min(origin + factor, ivec2(u_down.region.xy + u_down.region.zw));
    vec4 sum = vec4(0.0);
    float count = 0.0;
    for (int y = origin.y; y < end.y; y++) {
        for (int x = origin.x; x < end.x; x++) {
            sum += texelFetch(sampler2D(t_source, s_nearest), ivec2(x, y), 0);
            count += 1.0;
        }
    }
    o_color = count > 0.0 ? sum / count : vec4(0.0);
}
