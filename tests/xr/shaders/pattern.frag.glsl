#version 460
#extension GL_EXT_multiview : require
// View 0: red, green, blue and white quadrants clockwise from the top left; view 1 magenta.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    if (gl_ViewIndex != 0) {
        o_color = vec4(1.0, 0.0, 1.0, 1.0);
        return;
    }
    bool top = v_uv.y > 0.5, left = v_uv.x < 0.5;
    o_color = top ? (left ? vec4(1, 0, 0, 1) : vec4(0, 1, 0, 1)) : (left ? vec4(1, 1, 1, 1) : vec4(0, 0, 1, 1));
}
