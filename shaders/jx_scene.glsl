// jx_scene.glsl: the _SceneParams block, one 880-byte view per rendered view.
#ifndef JX_SCENE_GLSL
#define JX_SCENE_GLSL
#include "jx_common.glsl"
JX_UB(0) uniform _SceneParams { JxSceneView jx_views[JX_VIEW_COUNT]; };
#endif
