/*
 * Replaces the mesh builder, renderer, material and asset calls with ones that write to the single
 * record g_rec. Each primitive call appends a RecPart; begin marks where the current build starts
 * in that list, and finish turns the parts added since then into submesh handles grouped by slot.
 * Submeshes, instances and materials draw their handles from one counter, so no two share a value
 * until rec_reset starts it again at 1. Because begin and finish share one mark, a build has to be
 * finished before the next one begins.
 */
#include "town_doubles.h"

#include <math.h>
#include <string>

#include "engine/assets/assets.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"

static RecordingWorld g_rec;
static m4 identity() { m4 m{}; m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1; return m; }

RecordingWorld &rec() { return g_rec; }
void rec_reset() { g_rec = RecordingWorld{}; }

std::vector<RecPart> rec_slot(u32 slot, size_t from)
{
    std::vector<RecPart> out;
    for (size_t i = from; i < g_rec.parts.size(); i++)
        if (g_rec.parts[i].slot == slot) out.push_back(g_rec.parts[i]);
    return out;
}

v3 rec_position(const RecPart &p) { return v3{p.matrix.m[12], p.matrix.m[13], p.matrix.m[14]}; }

// A null matrix stands for identity, as the cone and cylinder calls pass it. Shape fields a
// primitive does not fill stay zero.
static RecPart base(RecPrim prim, const MeshBuilderPart *part, const mat4 *m)
{
    RecPart r{};
    r.prim = prim;
    r.slot = part->slot;
    r.matrix = m ? *m : identity();
    r.color = part->color;
    r.bottom = part->gradient_bottom;
    r.top = part->gradient_top;
    r.flat = part->flat;
    return r;
}

void mesh_builder_begin(MeshBuilder *builder, Arena *arena, const MeshBuilderDesc *desc)
{
    *builder = MeshBuilder{};
    builder->arena = arena;
    builder->slot_count = desc->slot_count;
    // Parts of earlier builds stay in the list, so this index is what keeps them out of the next
    // finish.
    g_rec.begun_at = g_rec.parts.size();
    g_rec.begin_calls++;
}

void mesh_builder_box(MeshBuilder *, const MeshBuilderPart *part, const mat4 *m, const v3 *size)
{
    RecPart r = base(REC_BOX, part, m);
    r.size = *size;
    g_rec.parts.push_back(r);
}

void mesh_builder_round_box(MeshBuilder *, const MeshBuilderPart *part, const mat4 *m, const v3 *size, f32 radius)
{
    RecPart r = base(REC_ROUND_BOX, part, m);
    r.size = *size;
    r.extra = radius;
    g_rec.parts.push_back(r);
}

void mesh_builder_sphere(MeshBuilder *, const MeshBuilderPart *part, const mat4 *m, u32 w, u32 h)
{
    RecPart r = base(REC_SPHERE, part, m);
    r.size = v3{(f32)w, (f32)h, 0};
    g_rec.parts.push_back(r);
}

void mesh_builder_polyhedron(MeshBuilder *, const MeshBuilderPart *part, const mat4 *m, u32 kind, u32 detail)
{
    RecPart r = base(REC_POLY, part, m);
    r.size = v3{(f32)kind, (f32)detail, 0};
    g_rec.parts.push_back(r);
}

void mesh_builder_torus(MeshBuilder *, const MeshBuilderPart *part, const mat4 *m, const PgTorusDesc *t)
{
    RecPart r = base(REC_TORUS, part, m);
    r.size = v3{t->radius, t->tube, (f32)t->tubular_segments};
    r.sides = t->radial_segments;
    g_rec.parts.push_back(r);
}

void mesh_builder_cone(MeshBuilder *, const MeshBuilderPart *part, const v3 *from, const v3 *to, f32 radius, u32 sides)
{
    RecPart r = base(REC_CONE, part, nullptr);
    r.from = *from, r.to = *to, r.r0 = radius, r.sides = sides;
    g_rec.parts.push_back(r);
}

void mesh_builder_cylinder(MeshBuilder *, const MeshBuilderPart *part, const v3 *from, const v3 *to, f32 r0, f32 r1,
                           u32 sides)
{
    RecPart r = base(REC_CYLINDER, part, nullptr);
    r.from = *from, r.to = *to, r.r0 = r0, r.r1 = r1, r.sides = sides;
    g_rec.parts.push_back(r);
}

// One submesh per part added since the last begin, listed under its slot.
void mesh_builder_finish(MeshBuilderResult *result, MeshBuilder *builder, const MeshBuilderFinishDesc *desc)
{
    g_rec.finish_calls++;
    *result = MeshBuilderResult{};
    result->slot_count = builder->slot_count;
    result->slots = (MeshBuilderSlotResult *)desc->allocator->alloc(desc->allocator->user, 
        sizeof(MeshBuilderSlotResult) * builder->slot_count, 8, 1);
    for (u32 s = 0; s < builder->slot_count; s++) {
        MeshBuilderSlotResult *slot = &result->slots[s];
        *slot = MeshBuilderSlotResult{};
        u32 n = 0;
        // Counts the slot's parts first to size its array; the n + 1 below keeps the request above
        // zero bytes for an empty slot.
        for (size_t i = g_rec.begun_at; i < g_rec.parts.size(); i++) n += g_rec.parts[i].slot == s;
        slot->submeshes = (u64 *)desc->allocator->alloc(desc->allocator->user, sizeof(u64) * (n + 1), 8, 0);
        // Handles follow slot order, then the order of adding: parts in slots 0, 1, 0 with the
        // counter at 1 get low halves 1 and 2 for slot 0 and 3 for slot 1.
        for (size_t i = g_rec.begun_at; i < g_rec.parts.size(); i++)
            if (g_rec.parts[i].slot == s) slot->submeshes[slot->submesh_count++] = (1ull << 32) | g_rec.next_handle++;
    }
}

v4 mesh_builder_color_from_hex(u32 rgb)
{
    // Decodes one sRGB byte to linear: 0x0A is 0.039, under the 0.04045 knee, and becomes 0.0030;
    // 0x80 takes the power branch and becomes about 0.216.
    auto ch = [](u32 b) {
        f32 c = (f32)b / 255.0f;
        return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
    };
    return v4{ch((rgb >> 16) & 0xFF), ch((rgb >> 8) & 0xFF), ch(rgb & 0xFF), 1.0f};
}

void renderer_destroy_submesh(RendererState *, u64 submesh) { g_rec.destroyed_submeshes.push_back(submesh); }

u64 renderer_instantiate_submesh(RendererState *, const SubMeshInstanceDesc *desc, const u64 *)
{
    u64 h = (1ull << 32) | g_rec.next_handle++;
    // The trailing 1 and 0 mean that an instance starts visible and not destroyed.
    g_rec.instances[h] = RecInstance{desc->submesh, desc->material, (u32)desc->static_shadow, (u32)desc->casts_shadow, 1, 0};
    return h;
}

void renderer_destroy_instance(RendererState *, u64 instance)
{
    // The record is kept and only marked, so a test can still read a destroyed instance; an
    // unknown handle is ignored.
    auto it = g_rec.instances.find(instance);
    if (it != g_rec.instances.end()) it->second.destroyed = 1;
}

void renderer_set_instance_visible(RendererState *, u64 instance, b32 visible)
{
    g_rec.instance_visible_calls++;
    auto it = g_rec.instances.find(instance);
    if (it != g_rec.instances.end()) it->second.visible = visible ? 1 : 0;
}

void model_set_visible(RendererState *, u64 instance, b32 visible)
{
    g_rec.model_visible_calls++;
    g_rec.model_visible[instance] = visible ? 1 : 0;
}

static u32 g_paint_blob;

// Callers get the address of a zero word, not a real material; with paint_loaded off they see
// null, as for an asset without data.
void *asset_get_data(AssetSystem *, AssetHandle) { return g_rec.paint_loaded ? &g_paint_blob : nullptr; }
void *asset_get_data_as(AssetSystem *s, AssetHandle h, const char *) { return asset_get_data(s, h); }

MaterialHandle renderer_create_material_from_asset(RendererState *, AssetSystem *, MaterialBlobAsset *)
{
    g_rec.materials_made++;
    return (1ull << 32) | g_rec.next_handle++;
}

MaterialHandle renderer_create_material_instance(RendererState *, MaterialHandle)
{
    g_rec.materials_made++;
    return (1ull << 32) | g_rec.next_handle++;
}

void material_set_color4(RendererState *, MaterialHandle m, const char *name, const ColorF32 *c)
{
    g_rec.material_values[{m, name}] = v4{c->r, c->g, c->b, c->a};
}

void material_set_float(RendererState *, MaterialHandle m, const char *name, f32 value)
{
    // A float shares the map with colours and sits in x, with the rest zero; a later write to the
    // same material and name replaces it.
    g_rec.material_values[{m, name}] = v4{value, 0, 0, 0};
}
