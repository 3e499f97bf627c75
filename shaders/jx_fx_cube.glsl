// jx_fx_cube.glsl: the direction through a texel of a cube face (faces +X, -X, +Y, -Y, +Z, -Z
// as the layers of the face array), shared by the environment filters.
#ifndef JX_FX_CUBE_GLSL
#define JX_FX_CUBE_GLSL

vec3 jx_cube_dir(uint face, vec2 uv)
{
    vec2 p = uv * 2.0 - 1.0;
    vec3 d;
    if (face == 0u) d = vec3(1.0, -p.y, -p.x);
    else if (face == 1u) d = vec3(-1.0, -p.y, p.x);
    else if (face == 2u) d = vec3(p.x, 1.0, p.y);
    else if (face == 3u) d = vec3(p.x, -1.0, -p.y);
    else if (face == 4u) d = vec3(p.x, -p.y, 1.0);
    else d = vec3(-p.x, -p.y, -1.0);
    return normalize(d);
}

#endif
