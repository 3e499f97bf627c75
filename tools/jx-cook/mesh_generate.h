// mesh_generate.h: the cook's procedural models. A CookModel description (jxtext) lists meshes
// of generated shapes (box, UV sphere, hemisphere, cylinder, cone, plane, strip), each shape a
// submesh with optional second uvs, colours, 8- or 16-bit skinning, a joint attachment and
// blendshape targets; the cook writes it as a ModelBlobAsset with compressed payloads.
// Unit shapes span -0.5..0.5 (the hemisphere 0..0.5 in y; plane and strip lie at y = 0) before
// size and offset apply.
#pragma once

#include "engine/assets/asset_types.h"
#include "lib/math_types.h"

struct Allocator;

enum CookShapeKind : u32 {
    COOK_SHAPE_BOX = 0,
    COOK_SHAPE_SPHERE = 1,
    COOK_SHAPE_HEMISPHERE = 2,
    COOK_SHAPE_CYLINDER = 3,
    COOK_SHAPE_CONE = 4,
    COOK_SHAPE_PLANE = 5,
    COOK_SHAPE_STRIP = 6,
    COOK_SHAPE_COUNT = 7,
};

struct CookShape {
    u32 shape;    // CookShapeKind
    v3 size;      // scale of the unit shape; 0 reads as 1
    v3 offset;
    u32 segments; // around (sphere, cylinder, cone, hemisphere) or along (plane, strip); 0: 32
    u32 rings;    // sphere and hemisphere rings, plane rows; 0: 16
    b32 second_uvs;
    b32 colors;
    u32 joint_bits; // 0, 8 or 16
    StringBlob material;
};

struct CookMesh {
    StringBlob name;
    BlobPtr shapes; // CookShape, one submesh each
    u32 attach_joint_plus_one;
    u32 blendshape_targets; // target t moves every vertex along its normal by 0.05 x (t + 1)
};

struct CookModel {
    BlobAssetHeader header;
    BlobPtr meshes; // CookMesh
    u32 joint_count; // a chain of joints, each the child of the one before
};

JX_TYPE_DECLARE(CookShape);
JX_TYPE_DECLARE(CookMesh);
JX_TYPE_DECLARE(CookModel);

// One generated shape's streams (from the allocator).
struct GeneratedShape {
    u32 vertex_count;
    u32 index_count;
    u16 *indices;
    v3 *positions;
    v3 *normals;
    v4 *tangents;
    v2 *uvs;
    v2 *uvs1;
    v4 *colors;
    u16 *joint_indices;
    v4 *joint_weights;
    u32 joint_bits;
};

// The shape's streams, or vertex_count 0 when its parameters are out of range (*problem set).
GeneratedShape cook_generate_shape(const CookShape *shape, u32 joint_count, Allocator *alloc, const char **problem);
// The ModelBlobAsset of a description; null with *problem set on bad parameters.
void *cook_model_blob(const CookModel *model, Allocator *alloc, u32 *out_size, const char **problem);
// The ModelBlobAsset of one mesh (name) of one submesh of the given streams, naming material
// (none when empty). The streams must hold whole triangles below 65,536 vertices.
struct MeshEncodeInput;
void *cook_single_mesh_blob(const char *name, const MeshEncodeInput *in, const char *material, Allocator *alloc,
                            u32 *out_size);
