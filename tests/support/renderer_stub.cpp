/*
 * Stands in for the renderer's submesh upload in tests: it checks each description, copies its
 * arrays into a record and returns a new handle. A broken requirement does not stop the call; it
 * is reported to GoogleTest as a non-fatal failure and kept as a message, and the mesh is still
 * recorded. The records and messages are shared by the whole program without a lock, so a test
 * should call renderer_stub_reset before it looks at its own uploads.
 */
#include "support/renderer_stub.h"

#include <gtest/gtest.h>

#include <string.h>

static std::vector<RecordedSubMesh> g_uploads;
static std::vector<std::string> g_violations;
// A reset leaves this alone, so handles keep counting across tests and do not start at 1 again; 0
// is not given out.
static u64 g_next_handle = 1;

std::vector<RecordedSubMesh> &renderer_stub_uploads(void) { return g_uploads; }
std::vector<std::string> &renderer_stub_violations(void) { return g_violations; }

void renderer_stub_reset(void)
{
    g_uploads.clear();
    g_violations.clear();
}

RendererState *renderer_stub_renderer(void)
{
    static u64 dummy;
    return (RendererState *)&dummy;
}

static void violation(const std::string &message)
{
    g_violations.push_back(message);
    ADD_FAILURE() << message;
}

template <typename T> static std::vector<T> copy_of(const T *data, u32 n)
{
    return data ? std::vector<T>(data, data + n) : std::vector<T>();
}

// Kit programs link with --wrap for the renderer's upload (see tests/kit/kit.cmake): their
// calls land here, while the renderer keeps the one definition of the real upload.
u64 renderer_stub_upload_submesh(RendererState *, const SubMeshDesc *desc) __asm__(RENDERER_STUB_WRAPPED_UPLOAD);

u64 renderer_stub_upload_submesh(RendererState *, const SubMeshDesc *desc)
{
    RecordedSubMesh r;
    r.desc = *desc;
    u32 n = desc->vertex_count;
    if (n == 0) violation("renderer_upload_submesh: vertex_count is zero");
    // The limit holds for u32 indices as well.
    if (n > 65535) violation("renderer_upload_submesh: " + std::to_string(n) + " vertices is past the u16 index limit");
    if (!desc->positions || !desc->normals)
        violation("renderer_upload_submesh: positions and normals are required");
    if (!desc->indices || desc->index_count == 0)
        violation("renderer_upload_submesh: " + std::to_string(desc->index_count) +
                  " indices (a mesh needs at least one triangle)");
    // With an unknown format the element size is unknown too, so the indices are neither read nor
    // copied.
    if (desc->index_format != GPU_INDEX_FORMAT_U16 && desc->index_format != GPU_INDEX_FORMAT_U32)
        violation("renderer_upload_submesh: indices must be u16 or u32");
    else if (desc->indices) {
        for (u32 i = 0; i < desc->index_count; i++) {
            u32 v = desc->index_format == GPU_INDEX_FORMAT_U16 ? ((const u16 *)desc->indices)[i]
                                                               : ((const u32 *)desc->indices)[i];
            if (v >= n) {
                violation("renderer_upload_submesh: index " + std::to_string(i) + " is " +
                          std::to_string(v) + " but the mesh has " + std::to_string(n) + " vertices");
                // One bad index is enough; going on could report a failure for each index of a
                // broken mesh.
                break;
            }
        }
        if (desc->index_format == GPU_INDEX_FORMAT_U16)
            r.indices16 = copy_of((const u16 *)desc->indices, desc->index_count);
        else
            r.indices32 = copy_of((const u32 *)desc->indices, desc->index_count);
    }
    const aabb &b = desc->bounds;
    // All-zero bounds count as not given and skip the check. Otherwise each position must lie
    // inside, and one exactly on a face passes.
    bool zero = b.min.x == 0 && b.min.y == 0 && b.min.z == 0 && b.max.x == 0 && b.max.y == 0 &&
                b.max.z == 0;
    if (!zero && desc->positions) {
        for (u32 i = 0; i < n; i++) {
            v3 p = desc->positions[i];
            if (p.x < b.min.x || p.y < b.min.y || p.z < b.min.z || p.x > b.max.x ||
                p.y > b.max.y || p.z > b.max.z) {
                violation("renderer_upload_submesh: bounds do not contain position " + std::to_string(i));
                break;
            }
        }
    }
    r.positions = copy_of(desc->positions, n);
    r.normals = copy_of(desc->normals, n);
    r.tangents = copy_of(desc->tangents, n);
    r.uvs = copy_of(desc->uvs, n);
    r.colors = copy_of(desc->colors, n);
    r.aux = copy_of(desc->aux, n);
    r.outline_normals = copy_of(desc->outline_normals, n);
    // The flags record whether the caller passed an array, which an empty copy alone would not
    // tell when vertex_count is zero. The second uvs, joints and material leave only a flag, not a
    // copy.
    r.has_tangents = desc->tangents != nullptr;
    r.has_uvs = desc->uvs != nullptr;
    r.has_uvs1 = desc->uvs1 != nullptr;
    r.has_colors = desc->colors != nullptr;
    r.has_aux = desc->aux != nullptr;
    r.has_outline_normals = desc->outline_normals != nullptr;
    r.has_joints = desc->joint_indices != nullptr || desc->joint_weights != nullptr;
    r.has_material = desc->material != nullptr;
    // The caller's arrays may be gone after the call, so the record must not keep pointers to
    // them.
    memset(&r.desc.indices, 0, sizeof r.desc.indices);
    r.desc.positions = r.desc.normals = r.desc.outline_normals = nullptr;
    r.desc.tangents = r.desc.colors = r.desc.joint_weights = nullptr;
    r.desc.uvs = r.desc.uvs1 = nullptr;
    r.desc.aux = nullptr;
    r.desc.joint_indices = nullptr;
    r.handle = g_next_handle++;
    // The push can move the whole vector, so a reference to an earlier record does not survive the
    // next upload. r is moved from here, hence the handle is read back from the stored record.
    g_uploads.push_back(std::move(r));
    return g_uploads.back().handle;
}
