// fx_demo_water_vs.glsl: the demo water's vertex stage: the mesh's world position moved by the
// summed waves at its rest point.
#include "jx_geometry.glsl"
#include "jx_scene.glsl"
#include "jx_fx_water.glsl"

#define JX_STAGE_IO out
#include "fx_demo_water_io.glsl"

void main()
{
    uint slot;
    JxDrawData d = jx_draw_record(slot);
    JxVertex v = jx_fetch_vertex(d);
    JxSceneView view = jx_views[JX_VIEW_INDEX];
    JxTransform tr = jx_fetch_transform(d, view.transform_half);
    vec3 rest = jx_transform_point(tr, v.position);
    vec3 world = rest + jx_water_waves_at(rest.xz).offset;
    v_world_pos = world;
    v_rest_xz = rest.xz;
    v_material = d.material_offset;
    gl_Position = view.view_proj * vec4(world, 1.0);
}
