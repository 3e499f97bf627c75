// A recording stand-in for the renderer's procedural submesh upload, for tests without a
// device. Programs that use it link with --wrap=RENDERER_STUB_UPLOAD_SYMBOL, so the callers'
// renderer_upload_submesh reaches the stub: every call is checked against the renderer's own requirements (each broken one is
// a test failure carrying the renderer's message) and copied, arrays included, since the
// caller's temp arrays vanish when the call returns. Handles count up from 1.
#pragma once

#include "engine/rendering/renderer_submesh.h"

#include <string>

// The upload's linker name, and the name --wrap gives its stand-in.
#define RENDERER_STUB_UPLOAD_SYMBOL "_Z23renderer_upload_submeshP13RendererStatePK11SubMeshDesc"
#define RENDERER_STUB_WRAPPED_UPLOAD "__wrap_" RENDERER_STUB_UPLOAD_SYMBOL
#include <vector>

struct RecordedSubMesh {
    SubMeshDesc desc; // its array pointers are cleared; the copies are below
    std::vector<u16> indices16;
    std::vector<u32> indices32;
    std::vector<v3> positions, normals, outline_normals;
    std::vector<v4> tangents, colors;
    std::vector<v2> uvs;
    std::vector<u32> aux;
    bool has_tangents = false, has_uvs = false, has_uvs1 = false, has_colors = false;
    bool has_aux = false, has_outline_normals = false, has_joints = false, has_material = false;
    u64 handle = 0;
};

// The calls since the last reset, in order.
std::vector<RecordedSubMesh> &renderer_stub_uploads(void);
// Messages of the requirements broken since the last reset.
std::vector<std::string> &renderer_stub_violations(void);
void renderer_stub_reset(void);
// A renderer pointer for callers that need a non-null one; the stub never reads it.
RendererState *renderer_stub_renderer(void);
