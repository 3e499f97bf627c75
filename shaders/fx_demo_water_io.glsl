// fx_demo_water_io.glsl: what the demo water's vertex stage hands its fragment stage.
layout(location = 0) JX_STAGE_IO vec3 v_world_pos;
layout(location = 1) JX_STAGE_IO vec2 v_rest_xz;
layout(location = 2) flat JX_STAGE_IO uint v_material;
