#version 460
// View-space bounding spheres of the local lights; radius 0 marks a light that is off.
layout(local_size_x = 64) in;

struct JxClusterLight { vec4 words[3]; };
layout(set = 0, binding = 0, std140) uniform _ClusterLightBoundsParams
{
    mat4 view;
    uint light_count;
    uint pad0, pad1, pad2;
};
layout(set = 0, binding = 32, std430) readonly buffer _LightBuffer { JxClusterLight lights[]; };
layout(set = 0, binding = 64, std430) writeonly buffer _LightBounds { vec4 bounds[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= light_count) return;
    JxClusterLight l = lights[i];
    float radius = l.words[0].w;
    float w = l.words[2].w;
    vec3 center = (view * vec4(l.words[0].xyz, 1.0)).xyz;
    if (!(radius > 0.0)) {
        bounds[i] = vec4(0.0);
        return;
    }
    if (w > 0.0) {
        // A spot: the tighter of the cone's two bounding spheres.
        vec3 scaled = l.words[2].xyz;
        float a = 1.0 / max(length(scaled), 1e-20);
        vec3 axis = (mat3(view) * scaled) * a;
        float c = clamp((w - 1.0) * a, 0.0, 1.0);
        if (c < 0.70710678) {
            center += axis * radius * c;
            radius *= sqrt(max(1.0 - c * c, 0.0));
        } else {
            float r = radius / (2.0 * c);
            center += axis * r;
            radius = r;
        }
    }
    bounds[i] = vec4(center, radius);
}
