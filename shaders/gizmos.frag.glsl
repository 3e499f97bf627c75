#version 460
// Gizmo shapes: the record's colour, shaded by how much the surface faces the camera.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec3 v_to_camera;
layout(location = 0) out vec4 o_color;
void main()
{
    float facing = abs(dot(normalize(v_normal), normalize(v_to_camera)));
    o_color = vec4(v_color.rgb * (0.45 + 0.55 * facing), v_color.a);
}
