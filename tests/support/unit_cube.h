// unit_cube.h: a 2 m cube centred on the origin with upward normals, uploaded as a submesh,
// for the tests that draw a silhouette. Header-only: only programs that link the renderer
// include it.
#pragma once

#include "engine/rendering/renderer_submesh.h"

inline u64 upload_unit_cube(RendererState *r)
{
    static const v3 pos[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    static const v3 nrm[8] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    static const u16 idx[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    SubMeshDesc d{};
    d.vertex_count = 8;
    d.index_count = 36;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = idx;
    d.positions = pos;
    d.normals = nrm;
    return renderer_upload_submesh(r, &d);
}
