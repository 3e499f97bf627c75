// renderer_instances.cpp: submesh and model instances, their GPU records, packed transforms,
// bone palettes, and the model rows that frame prepare points at their model.
//
// Records are dense (swap-remove) so prepare walks them without holes; everything indexed by
// slot (the GPU record, transform copy, bounds, skin record) stays put, so a handle's data
// never moves.
#include "engine/assets/assets.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Goes into the GPU record's bone_base when the skin record's palette_base is negative, so a real
// offset of 0 stays distinct from having no palette.
static const u32 NO_PALETTE = 0xFFFFFFFFu;
// The largest finite f32, so no finite value compared with row 0's limit can be above it.
static const f32 LOD_LIMIT_ROW0 = 3.4028235e38f;
// Written to lod_values when an instance is created, moved, shown or hidden. Being negative, it
// stands apart from the 0.0 that model_lod_value returns for a slot out of range.
static const f64 LOD_EVALUATE = -1.0;
// Fills lod_values for slots that hold no instance: all of them at init, and a slot again once its
// instance is destroyed.
static const f64 LOD_DESTROYED = 2e300;
static const u32 BONE_FLOATS = 12; // a 3 by 4 matrix

// Per-renderer model state; the functions below reach the pools, tables and dense arrays through
// it.
static RendererModelState *state(RendererState *r) { return r->models; }

// ---- Transforms and bounds. ----

static LocalTransform resolved_transform(const LocalTransform &t)
{
    // A scale of zero on all three axes is taken as a transform nobody filled in, and the whole of
    // it becomes the identity, position and rotation included. A scale that is zero on one or two
    // axes is kept as given.
    if (t.scale.x == 0 && t.scale.y == 0 && t.scale.z == 0) return LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    return t;
}

// Finds the tight world box without visiting eight corners: each matrix entry times the local
// interval on its axis adds its smaller product to the low side and its larger one to the high
// side. With no rotation, scale x -2, position x 10 and local x from 1 to 3, the products are -2
// and -6, so world x runs from 4 to 8.
aabb renderer_world_bounds(const aabb *local, const LocalTransform *t)
{
    const f32 x = t->rotation.x, y = t->rotation.y, z = t->rotation.z, w = t->rotation.w;
    // 2 / |q|^2, not 2 / |q|: the same for unit quaternions, and still a rotation for others.
    const f32 len2 = x * x + y * y + z * z + w * w;
    // A zero quaternion gives k = 0, which leaves R as the identity instead of dividing by zero.
    const f32 k = len2 > 0 ? 2.0f / len2 : 0.0f;
    const f32 R[3][3] = {{1 - k * (y * y + z * z), k * (x * y - z * w), k * (x * z + y * w)},
                         {k * (x * y + z * w), 1 - k * (x * x + z * z), k * (y * z - x * w)},
                         {k * (x * z - y * w), k * (y * z + x * w), 1 - k * (x * x + y * y)}};
    const f32 s[3] = {t->scale.x, t->scale.y, t->scale.z};
    const f32 mn[3] = {local->min.x, local->min.y, local->min.z};
    const f32 mx[3] = {local->max.x, local->max.y, local->max.z};
    const f32 p[3] = {t->position.x, t->position.y, t->position.z};
    f32 lo[3], hi[3];
    for (u32 i = 0; i < 3; i++) {
        lo[i] = hi[i] = p[i];
        for (u32 j = 0; j < 3; j++) {
            // Column j carries the scale of local axis j, so scale applies before rotation, and a
            // negative scale swaps which of a and b is the smaller.
            const f32 m = R[i][j] * s[j];
            const f32 a = m * mn[j], b = m * mx[j];
            lo[i] += fminf(a, b);
            hi[i] += fmaxf(a, b);
        }
    }
    return aabb{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
}

// Maps -1..1 to -32767..32767, clamping first and rounding halves away from zero: 0.5 scales to
// 16383.5 and packs as 16384. The cast through u16 keeps a negative value's sign bits out of the
// upper half, so that two results can be joined with a shift and an OR.
static u32 pack_s16(f32 v)
{
    v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
    const f32 scaled = v * 32767.0f;
    return (u32)(u16)(i16)(scaled >= 0 ? scaled + 0.5f : scaled - 0.5f);
}

// Packs a transform into six words: position as three raw floats, then x, y and z of the rotation
// as signed 16-bit values and the three scales as half floats. The w component is not stored, so q
// has to be a unit quaternion for it to be recoverable. A q of (0, 0, 0.6, -0.8) is stored as (0,
// 0, -0.6), the same rotation with w at 0.8.
void instance_pack_transform(u32 out[6], v3 position, quat q, v3 scale)
{
    // w is rebuilt as the non-negative root, so a negative (or NaN) w flips the stored part.
    if (!(q.w >= 0)) q = quat{-q.x, -q.y, -q.z, -q.w};
    memcpy(&out[0], &position.x, 4);
    memcpy(&out[1], &position.y, 4);
    memcpy(&out[2], &position.z, 4);
    out[3] = pack_s16(q.x) | pack_s16(q.y) << 16;
    // The third rotation component shares its word with scale x; the remaining two scales fill the
    // last word.
    out[4] = geometry_half(scale.x) | pack_s16(q.z) << 16;
    out[5] = geometry_half(scale.y) | (u32)geometry_half(scale.z) << 16;
}

// Tells the shadow provider that casters inside a world box changed. The callback is optional. A
// move needs two calls, one for the box left behind and one for the box entered.
static void invalidate(RendererState *r, const aabb &box)
{
    if (r->shadow_provider.caster_changed) r->shadow_provider.caster_changed(r->shadow_provider.user, &box);
}

// ---- Pools and tables. ----

static OaAllocation alloc_transform(RendererModelState *ms)
{
    // The pool hands out offsets in 32-bit words, the same unit as the stream buffer's stride of
    // 4, so an offset can index the buffer directly.
    OaAllocation a = oa_alloc(&ms->transform_pool, TRANSFORM_RECORD_WORDS);
    // model_instantiate reaches this after take_room has shown that a record fits, so running out
    // at this point means the two disagree.
    JX_ASSERTF(a != OA_NO_SPACE, "assert triggered: renderer: transform pool overflow (bump max_transform_records)");
    // The stream buffer starts smaller than the pool's range, so it has to grow to cover the end
    // of this record before anything is written there.
    gpu_stream_buffer_ensure_count(&ms->transforms, oa_offset(a) + TRANSFORM_RECORD_WORDS);
    return a;
}

// Fills count bones from base with identity matrices, which leave vertices where they are until a
// pose is written. Both base and count are in bones, not floats.
static void write_identities(RendererModelState *ms, u32 base, u32 count)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    f32 *m = (f32 *)arena_alloc(scope.arena, (u64)count * BONE_FLOATS * 4, 16, 1);
    // In a 3 by 4 matrix with rows of four floats the diagonal sits at 0, 5 and 10. Only those are
    // set, so the other nine rely on the block being allocated zeroed.
    for (u32 i = 0; i < count; i++) m[i * BONE_FLOATS + 0] = m[i * BONE_FLOATS + 5] = m[i * BONE_FLOATS + 10] = 1.0f;
    gpu_stream_buffer_write(&ms->palette, base, m, count);
    // The previous frame's palette is a second copy max_bones further on. With max_bones 1000, a
    // palette at 40 has its previous copy at 1040; writing both keeps a new instance from showing
    // motion it never had.
    if (ms->keep_previous) gpu_stream_buffer_write(&ms->palette, base + ms->max_bones, m, count);
    temp_scope_end(scope);
}

// Size of a table of n elements of e bytes in the pool's 8-byte units, rounded up: 3 elements of
// 12 bytes are 36 bytes and take 5 units. The product is 64-bit so that large counts do not wrap.
static u64 table_units(u32 n, u32 e)
{
    const u64 units = ((u64)n * e + 7) / 8;
    // An empty table still takes one unit, so each table has an allocation of its own to hand out
    // and free.
    return units ? units : 1;
}

// The instance tables, transform records and weights ranges one model row (and, for a new
// instance, its row list and shared transform) takes, reserved before anything is made, and
// what the row holds of each room for them. The tables are handed to the row build in the
// order it asks for them.
struct InstanceTake {
    // Allocation words in hand-out order: the row list (new instances only), the row's mesh
    // entries, then one handle array per mesh. The array lives in the caller's scratch scope,
    // which has to stay open until the row is built.
    u64 *tables;
    // table_count is how many words were reserved, next_table how many take_table has already
    // handed out.
    u32 table_count, next_table;
    u64 room[RENDERER_ROOMS];
};

// Gives every reserved table back and leaves table_count at 0. It fits only a refusal before the
// row build starts, since tables handed out by take_table belong to the row from then on.
static void release_tables(RendererModelState *ms, InstanceTake *t)
{
    while (t->table_count) oa_free(&ms->instance_table_pool, t->tables[--t->table_count]);
}

// Starts the tally of what a row will take; renderer_row_room_mesh then adds each mesh. The sums
// have to follow the same table sizes as take_room, because they are what the shares are checked
// against and what the row is later charged.
void renderer_row_room_begin(const RendererModelState *ms, u32 meshes, bool new_instance, u64 out[RENDERER_ROOMS])
{
    memset(out, 0, sizeof(u64) * RENDERER_ROOMS);
    // One record for the instance's shared transform. A detail row adds none, as it uses the
    // instance's.
    out[ROOM_TRANSFORMS] = new_instance ? 1 : 0;
    out[ROOM_INSTANCE_TABLES] = table_units(meshes, sizeof(ModelInstanceMesh)) +
                                (new_instance ? table_units(ms->rows_per_model_instance, sizeof(ModelInstanceRow)) : 0);
}

// Adds one mesh to a tally begun with renderer_row_room_begin. For a new instance with meshes of 3
// and 2 submeshes, the second attached to a joint, the totals are 5 submesh instances and 1 + 2 =
// 3 transform records.
void renderer_row_room_mesh(u64 out[RENDERER_ROOMS], u32 submeshes, bool attached)
{
    out[ROOM_SUBMESH_INSTANCES] += submeshes;
    // Submeshes of an attached mesh each own a transform record; those of other meshes borrow the
    // instance's.
    if (attached) out[ROOM_TRANSFORMS] += submeshes;
    out[ROOM_INSTANCE_TABLES] += table_units(submeshes, sizeof(u64));
}

static void row_room(const RendererModelState *ms, const RendererModel *model, bool new_instance,
                     u64 out[RENDERER_ROOMS])
{
    // Runs the same two-step tally over a loaded model's meshes, where an attach_joint of 0 or
    // more marks a mesh as attached.
    renderer_row_room_begin(ms, model->meshes.count, new_instance, out);
    for (u32 m = 0; m < model->meshes.count; m++) {
        const RendererModelMesh *mesh = &model->meshes.items[m];
        renderer_row_room_mesh(out, mesh->submeshes.count, mesh->attach_joint >= 0);
    }
}

// A row keeps what it took, and that is what goes back: its model's record may be gone by
// then, and the account it is charged to may be another model's or the stand-ins'.
static void row_held(const ModelInstanceRow *row, u64 out[RENDERER_ROOMS])
{
    // Bones stay at 0 because a palette belongs to the instance and not to a row; instance_held
    // adds it.
    memset(out, 0, sizeof(u64) * RENDERER_ROOMS);
    out[ROOM_SUBMESH_INSTANCES] = row->held_instances;
    out[ROOM_TRANSFORMS] = row->held_transforms;
    out[ROOM_INSTANCE_TABLES] = row->held_tables;
}

// What an instance holds on the account of its row 0: that row and the palette it owns.
static void instance_held(const RendererModelInstance *mi, u64 out[RENDERER_ROOMS])
{
    row_held(&mi->rows[0], out);
    // A borrowed palette is already counted with the instance that owns it, and counting it twice
    // would take the share down for bones that were allocated once.
    const bool owns_palette = mi->palette_base != -1 && !mi->palette_borrowed;
    out[ROOM_BONES] = owns_palette ? (u64)mi->bone_count + mi->extra_bones : 0;
}

// What an account holds grows and shrinks with the rows charged to it (a model already freed
// holds nothing).
static void charge(RendererModel *account, const u64 room[RENDERER_ROOMS], bool add)
{
    // The account may be null, since instance_account and renderer_get_mesh can return no record
    // for a model that is gone.
    if (!account) return;
    // Subtraction stops at zero instead of wrapping the unsigned count: taking 8 from a held 5
    // leaves 0, where a wrap would make the account look full.
    for (u32 i = 0; i < RENDERER_ROOMS; i++)
        account->held[i] = add ? account->held[i] + room[i] : account->held[i] > room[i] ? account->held[i] - room[i] : 0;
}

// The model whose shares a new instance of model is held to: charged_to when it is a live
// model from a file, else its own (0).
static u64 account_of(RendererState *r, const RendererModel *model, u64 charged_to)
{
    // A handle with generation 0 means none was given, so the lookup is skipped.
    const RendererModel *c = handle_generation(charged_to) ? renderer_get_mesh(r, charged_to) : nullptr;
    // Returns a handle and not a pointer, because the instance stores it and the model may be
    // freed before the instance is.
    return c && c != model && c->from_file ? charged_to : 0;
}

// Where an instance's row 0 and palette are held: the stand-ins' account, the model it stands
// in for, or its own.
static RendererModel *instance_account(RendererState *r, u64 model, u64 charged_to, b32 above_floors)
{
    if (above_floors) return &state(r)->stand_ins;
    return renderer_get_mesh(r, charged_to ? charged_to : model);
}

// Takes the tables; false with nothing taken and the room that ran out in why. The shares
// checked are account's (the model itself, the one it stands in for, or the stand-ins').
static bool take_room(RendererState *r, const RendererModel *model, const RendererModel *account, bool new_instance,
                      Arena *scratch, InstanceTake *t, char *why, u32 capacity)
{
    RendererModelState *ms = state(r);
    const u32 meshes = model->meshes.count;
    u64 room[RENDERER_ROOMS];
    row_room(ms, model, new_instance, room);
    const u64 submeshes = room[ROOM_SUBMESH_INSTANCES], transforms = room[ROOM_TRANSFORMS];
    // The share check writes its own reason into why.
    if (!renderer_model_share_fits(r, account, room, why, capacity)) return false;
    if (new_instance && ms->model_instances.count >= ms->max_model_instances) {
        fmt_buf(why, capacity, "the model instance table is full (max_model_instances %)", ms->max_model_instances);
        return false;
    }
    // The count never exceeds the maximum in a bounded array, so the subtraction cannot wrap, and
    // comparing against what is left avoids a sum that could.
    if (submeshes > ms->max_instances - ms->instances.count) {
        fmt_buf(why, capacity, "its % submesh instances do not fit (% of max_submesh_instances % in use)", submeshes,
                ms->instances.count, ms->max_instances);
        return false;
    }
    *t = InstanceTake{(u64 *)arena_alloc(scratch, ((u64)meshes + 2) * 8, 16, 0), 0, 0, {}};
    // Kept so that the row can record exactly what was checked, for the charge now and the refund
    // when it is destroyed.
    memcpy(t->room, room, sizeof room);
    u64 units[2] = {table_units(ms->rows_per_model_instance, sizeof(ModelInstanceRow)),
                    table_units(meshes, sizeof(ModelInstanceMesh))};
    // Starting at 1 skips the row list, which an existing instance already has. A new instance of
    // 3 meshes runs i from 0 to 4 and reserves five tables, which is the meshes + 2 the array was
    // sized for.
    for (u32 i = new_instance ? 0 : 1; i < 2 + meshes; i++) {
        const u64 n = i < 2 ? units[i] : table_units(model->meshes.items[i - 2].submeshes.count, sizeof(u64));
        // The pool counts in 32 bits, so a larger size is refused before the cast could cut it
        // down to something that fits.
        const OaAllocation a = n <= 0xFFFFFFFFull ? oa_alloc(&ms->instance_table_pool, (u32)n) : OA_NO_SPACE;
        if (a == OA_NO_SPACE) {
            // Tables reserved in earlier passes of this loop go back, so a refusal leaves the pool
            // as it was.
            release_tables(ms, t);
            fmt_buf(why, capacity, "the model instance tables have no room for its % meshes", meshes);
            return false;
        }
        t->tables[t->table_count++] = a;
    }
    // Transform records and weights ranges are tried and given back: records all have one size,
    // and a weights range the build then misses only leaves a mesh unmorphed.
    const u64 tries = transforms > meshes ? transforms : meshes;
    // One scratch array serves both trials, since got returns to 0 between them; that is why it is
    // sized by the larger of the two counts.
    OaAllocation *tried = (OaAllocation *)arena_alloc(scratch, (tries + 1) * 8, 16, 0);
    u32 got = 0;
    // All records have to be held at once for the trial to mean anything: freeing each before
    // trying the next would succeed with a single free record.
    while (got < transforms) {
        const OaAllocation a = oa_alloc(&ms->transform_pool, TRANSFORM_RECORD_WORDS);
        if (a == OA_NO_SPACE) break;
        tried[got++] = a;
    }
    // Taken before the next loop counts got back down to 0.
    const bool transforms_fit = got == transforms;
    while (got) oa_free(&ms->transform_pool, tried[--got]);
    if (!transforms_fit) {
        release_tables(ms, t);
        fmt_buf(why, capacity, "the transform records have no room for % more (max_transform_records)", transforms);
        return false;
    }
    // The same trial for the blend-shape weights, with one range for each morphed mesh, however
    // many submeshes it has.
    bool weights_fit = true;
    for (u32 m = 0; m < meshes && weights_fit; m++) {
        const RendererModelMesh *mesh = &model->meshes.items[m];
        if (!mesh->blendshape_set || !mesh->blendshape_target_count) continue;
        const OaAllocation a = oa_alloc(&ms->blendshapes->weight_pool, mesh->blendshape_target_count);
        if (a == OA_NO_SPACE) weights_fit = false;
        else tried[got++] = a;
    }
    while (got) oa_free(&ms->blendshapes->weight_pool, tried[--got]);
    // The trial ranges are already back by now, so only the tables remain to be returned.
    if (!weights_fit) {
        release_tables(ms, t);
        fmt_buf(why, capacity, "the blend-shape weights have no room (max_targets %)", ms->blendshapes->max_targets);
        return false;
    }
    return true;
}

// Hands out the next reserved table, cleared, and stores its allocation word where the owner will
// find it to free it. Calls have to come in the order take_room reserved them, as nothing but the
// position ties a table to its use.
static void *take_table(RendererModelState *ms, InstanceTake *t, u64 *word)
{
    // Running past the reserved count means the build and take_room walked the model differently.
    JX_ASSERTF(t->next_table < t->table_count, "assert triggered: renderer: a model row asked for a table it did not reserve");
    *word = t->tables[t->next_table++];
    const u32 units = oa_allocation_size(&ms->instance_table_pool, *word);
    void *p = ms->instance_tables + oa_offset(*word);
    // Pool memory is reused after a free, so it still holds an old row's data. The counts in rows
    // and entries start from this zero fill.
    memset(p, 0, (u64)units * 8);
    return p;
}

// The model's file for messages, or a stand-in for a model made in code.
static const char *model_name(RendererModelState *ms, u64 model)
{
    // The map is indexed by slot alone, so both slot and generation have to match; otherwise the
    // entry belongs to another model that used the slot and its path would mislead.
    const RendererAssetPair p = ms->asset_by_model[handle_slot(model)];
    const char *path = nullptr;
    if (ms->assets && p.model_slot == handle_slot(model) && p.model_generation == handle_generation(model))
        path = asset_get_path(ms->assets, handle_make(p.asset_slot, p.asset_generation));
    return path ? path : "<model made in code>";
}

// Points into the staged buffer's memory. Callers fetch it again for each use, and a write has to
// be followed by mark_dirty or, as in renderer_set_row_fade, by reporting the slot to the caller.
RendererInstanceData *renderer_instance_data(RendererState *r, u32 slot)
{
    return (RendererInstanceData *)gpu_staged_buffer_ptr(&state(r)->instance_data) + slot;
}

static void mark_dirty(RendererModelState *ms, u32 slot) { gpu_staged_buffer_mark_dirty(&ms->instance_data, slot, 1); }

// The first component goes in the low 16 bits and the second in the high 16.
static u32 pack_halves(v2 v) { return geometry_half(v.x) | (u32)geometry_half(v.y) << 16; }

static bool pipeline_transparent(RendererState *r, const RendererMaterial *m)
{
    // A pipeline index outside the table counts as opaque instead of being read.
    return m->pipeline_index < r->materials->pipeline_count && r->materials->pipelines[m->pipeline_index].is_transparent;
}

// ---- Submesh instances. ----

u64 renderer_instantiate_submesh(RendererState *r, const SubMeshInstanceDesc *d, const u64 *borrowed_transform_word)
{
    // Builds a submesh instance in two stages: first everything that can run out, then the record
    // and its per-slot data. A borrowed transform word makes the instance share its owner's record
    // instead of allocating one. Returns 0 when refused.
    RendererModelState *ms = state(r);
    // A refused upload left the builder no submesh: it said why already.
    if (!handle_generation(d->submesh)) return 0;
    const RendererSubMesh *sub = renderer_get_submesh(r, d->submesh);
    JX_ASSERTF(sub, "assert triggered: instantiate: invalid submesh handle");
    JX_ASSERTF(!(d->bone_count && d->borrowed_palette),
               "assert triggered: instantiate: an instance owns its palette or borrows one, not both");
    // A material in the description wins over the one stored with the submesh.
    const MaterialHandle material = handle_generation(d->material) ? d->material : sub->material;
    const MaterialHandleRecord *hrec = renderer_material_handle_record(r, material);
    const RendererMaterial *mat = renderer_material_record(r, material);
    JX_ASSERTF(hrec && mat, "assert triggered: instantiate: no valid material");

    // The tables are shared with everything the program builds, so a full one refuses this piece.
    char full[96] = {};
    // Both start as not allocated, which lets the refusal path tell what has to be given back.
    OaAllocation palette = OA_NO_SPACE, transform = OA_NO_SPACE;
    if (ms->instances.count >= ms->max_instances)
        fmt_buf(full, sizeof full, "the submesh instance table is full (max_submesh_instances %)", ms->max_instances);
    else if (!borrowed_transform_word &&
             (transform = oa_alloc(&ms->transform_pool, TRANSFORM_RECORD_WORDS)) == OA_NO_SPACE)
        fmt_buf(full, sizeof full, "the transform records are full (max_transform_records %)",
                ms->max_transform_records);
    else if (d->bone_count && (palette = oa_alloc(&ms->palette_pool, d->bone_count)) == OA_NO_SPACE)
        fmt_buf(full, sizeof full, "the bone palette has no room for % bones (max_bones %)", d->bone_count,
                ms->max_bones);
    // The palette is the last thing tried, so when anything fails the transform record is the only
    // allocation that can be held.
    if (full[0]) {
        if (transform != OA_NO_SPACE) oa_free(&ms->transform_pool, transform);
        JX_LOG_ERROR("rendering", "renderer: an instance of a submesh of % vertices is refused: %; it is not drawn",
                     sub->range.vertex_count, full);
        return 0;
    }

    RendererSubMeshInstance inst{};
    inst.transform = resolved_transform(d->transform);
    inst.flags = INSTANCE_VISIBLE | INSTANCE_TRANSFORM_CHANGED;
    // With shadows off in the renderer neither shadow flag is set, whatever the description asks
    // for.
    if (r->shadows_enabled && d->casts_shadow) inst.flags |= INSTANCE_CASTER;
    if (r->shadows_enabled && d->static_shadow) inst.flags |= INSTANCE_STATIC_CASTER;
    if (pipeline_transparent(r, mat)) inst.flags |= INSTANCE_TRANSPARENT;
    if (borrowed_transform_word) inst.flags |= INSTANCE_BORROWED_TRANSFORM;
    // Skinned submeshes are given the model's box by the row build, because a pose can move
    // vertices out of the submesh's own range.
    const aabb local = d->bounds ? *d->bounds : aabb{sub->range.aabb_min, sub->range.aabb_max};
    // A borrowed palette leaves owned_bones at 0, which is how renderer_destroy_instance knows not
    // to free it.
    RendererSkinRecord skin{d->submesh, d->borrowed_palette ? *d->borrowed_palette : -1, 0, 0, d->sort_bias, 0};
    if (d->bone_count) {
        write_identities(ms, oa_offset(palette), d->bone_count);
        skin.palette_base = (i32)oa_offset(palette);
        skin.owned_bones = d->bone_count;
        // The upper half of the allocation word; together with palette_base as the lower half it
        // rebuilds the word that the pool needs for freeing.
        skin.palette_node = (u32)(palette >> 32);
    }
    inst.world_bounds = renderer_world_bounds(&local, &inst.transform);
    // Draw templates are shared and counted, so each acquire is paired with a release when the
    // instance is destroyed or changes material.
    inst.draw_template = renderer_acquire_draw_template(r, hrec->data, mat, sub->range.index_first, sub->range.index_count);
    inst.lod_state = 255;
    inst.lod_cascades = 15;
    inst.last_cascades = 0;
    // A mask of 0 would match no view, so it falls back to the first bit.
    inst.view_mask = d->view_mask ? d->view_mask : 1;
    // The slot is known only after the insert, so everything indexed by slot is filled in below
    // this point.
    const u64 h = handle_array_insert(&ms->instances, inst);
    const u32 slot = handle_slot(h);
    if ((inst.flags & INSTANCE_CASTER) && (inst.flags & INSTANCE_STATIC_CASTER)) invalidate(r, inst.world_bounds);

    ms->instance_transform[slot] = inst.transform;
    // The previous transform starts equal to the current one, so the first frame sees no motion.
    ms->instance_previous[slot] = inst.transform;
    ms->instance_local_bounds[slot] = local;
    ms->instance_skin[slot] = skin;
    material_link_instance(r, material, slot);
    if (borrowed_transform_word) {
        // Only the word is copied. The record stays with the model instance, which frees it;
        // INSTANCE_BORROWED_TRANSFORM stops this instance from doing so.
        ms->instance_transform_word[slot] = *borrowed_transform_word;
    } else {
        gpu_stream_buffer_ensure_count(&ms->transforms, oa_offset(transform) + TRANSFORM_RECORD_WORDS);
        ms->instance_transform_word[slot] = transform;
    }

    // Has to come before the record pointer is taken, since the pointer is only good for a buffer
    // that covers the slot.
    JX_ASSERTF(gpu_staged_buffer_ensure_count(&ms->instance_data, slot + 1),
               "assert triggered: renderer: instance buffer cannot hold slot %", slot);
    RendererInstanceData *g = renderer_instance_data(r, slot);
    const GeometryRange &range = sub->range;
    g->first_vertex_word = range.vertex_first;
    g->vertex_stride = range.stride;
    g->material_offset = mat->buffer_view.first;
    g->bone_base = skin.palette_base < 0 ? NO_PALETTE : (u32)skin.palette_base;
    g->pos_min = range.aabb_min;
    g->pos_extent = v3{range.aabb_max.x - range.aabb_min.x, range.aabb_max.y - range.aabb_min.y,
                       range.aabb_max.z - range.aabb_min.z};
    g->uv_min = pack_halves(range.uv_min);
    g->uv_extent = pack_halves(range.uv_extent);
    // All ones means no blend-shape data; the row build overwrites it for meshes that have a set.
    g->bs_vertex_base = 0xFFFFFFFFu;
    g->bs_weights_base = 0;
    // A full assignment, so no bits remain from an earlier user of the slot. The top byte at 0xFF
    // is the same value renderer_set_row_fade writes for no fade.
    g->flags = geometry_range_format_bits(&range) | 0xFF000000u;
    g->transform_offset = oa_offset(ms->instance_transform_word[slot]);
    mark_dirty(ms, slot);
    return h;
}

// Both flags are needed: renderer_set_instance_casts_shadow clears the caster flag and leaves the
// static one, so the static flag alone does not mean the instance casts.
static bool is_static_caster(const RendererSubMeshInstance *i)
{
    return (i->flags & INSTANCE_CASTER) && (i->flags & INSTANCE_STATIC_CASTER);
}

// Returns all that the instance owns and then removes its record. A stale handle does nothing, so
// destroying twice is harmless.
void renderer_destroy_instance(RendererState *r, u64 h)
{
    RendererModelState *ms = state(r);
    RendererSubMeshInstance *inst = handle_array_get(&ms->instances, h);
    if (!inst) return;
    const u32 slot = handle_slot(h);
    // A hidden instance has no shadow to take away; hiding it through
    // renderer_set_instance_visible already reported its box.
    if ((inst->flags & INSTANCE_VISIBLE) && is_static_caster(inst)) invalidate(r, inst->world_bounds);
    if (!(inst->flags & INSTANCE_BORROWED_TRANSFORM)) oa_free(&ms->transform_pool, ms->instance_transform_word[slot]);
    RendererSkinRecord *skin = &ms->instance_skin[slot];
    if (skin->owned_bones)
        oa_free(&ms->palette_pool, (u64)skin->palette_node << 32 | (u32)skin->palette_base);
    renderer_release_draw_template(r, inst->draw_template);
    material_unlink_instance(r, slot);
    // One bit per slot in 64-bit words: slot 70 is bit 6 of word 1. The bit, mark_count and bit 23
    // of the GPU flags have to change together, or the next instance in the slot would start out
    // marked.
    u64 &bits = ms->marks[slot / 64];
    if (bits & (1ull << (slot % 64))) {
        bits &= ~(1ull << (slot % 64));
        ms->mark_count--;
        renderer_instance_data(r, slot)->flags &= ~(1u << 23);
        mark_dirty(ms, slot);
    }
    *skin = RendererSkinRecord{};
    ms->instance_transform_word[slot] = 0;
    // Removal comes last because it moves another record into this one's place, after which inst
    // would point at the wrong instance.
    handle_array_remove(&ms->instances, h);
}

// The pointer goes into the dense array, so an insert or a removal can leave it pointing at
// another record or at old memory. Keep the handle, not the pointer.
RendererSubMeshInstance *renderer_get_instance_record(RendererState *r, u64 h)
{
    return handle_array_get(&state(r)->instances, h);
}

u64 renderer_get_instance_material(RendererState *r, u64 h)
{
    // The material map is indexed by slot only, so the handle is checked first; a stale one would
    // otherwise read the material of the slot's next user.
    if (!renderer_get_instance_record(r, h)) return 0;
    return r->materials->instance_material[handle_slot(h)];
}

// Swaps the template, material link, transparency flag and GPU material offset. An invalid
// instance or material leaves the instance as it was.
void renderer_set_instance_material(RendererState *r, u64 h, MaterialHandle material)
{
    RendererModelState *ms = state(r);
    RendererSubMeshInstance *inst = handle_array_get(&ms->instances, h);
    const MaterialHandleRecord *hrec = renderer_material_handle_record(r, material);
    const RendererMaterial *mat = renderer_material_record(r, material);
    if (!inst || !hrec || !mat || inst->draw_template == DRAW_TEMPLATE_NONE) return;
    const u32 slot = handle_slot(h);
    // A copy and not a reference, because the acquire and release below work on the same table.
    // The index range carries over, as the geometry does not change.
    const DrawTemplate old = ms->templates.items[inst->draw_template];
    // Acquire first: a template shared with other instances must not drop to zero in between.
    const u16 fresh = renderer_acquire_draw_template(r, hrec->data, mat, old.first_index, old.index_count);
    renderer_release_draw_template(r, inst->draw_template);
    inst->draw_template = fresh;
    // The link is left alone when the material is the same, but the rest still runs:
    // renderer_rebind_instance passes the current material to refresh what is derived from it.
    if (r->materials->instance_material[slot] != material) {
        material_unlink_instance(r, slot);
        material_link_instance(r, material, slot);
    }
    inst->flags = (u8)(pipeline_transparent(r, mat) ? inst->flags | INSTANCE_TRANSPARENT : inst->flags & ~INSTANCE_TRANSPARENT);
    renderer_instance_data(r, slot)->material_offset = mat->buffer_view.first;
    mark_dirty(ms, slot);
}

// Reapplies a slot's own material, so that its template, transparency and buffer offset follow a
// change in the material's record.
void renderer_rebind_instance(RendererState *r, u32 slot)
{
    RendererModelState *ms = state(r);
    if (!ms || slot >= ms->instances.capacity) return;
    // Builds a handle from the slot's current generation; the lookup that follows drops a slot
    // without a live instance.
    const u64 h = handle_make(slot, ms->instances.slots[slot].generation);
    if (renderer_get_instance_record(r, h)) renderer_set_instance_material(r, h, r->materials->instance_material[slot]);
}

void renderer_set_instance_transform(RendererState *r, u64 h, const LocalTransform *t)
{
    RendererModelState *ms = state(r);
    RendererSubMeshInstance *inst = handle_array_get(&ms->instances, h);
    // The comparison is bytewise, so 0 and -0 count as different, which costs an update but never
    // misses one. Equal transforms return without touching the shadows or the changed flag.
    if (!inst || memcmp(&inst->transform, t, sizeof(LocalTransform)) == 0) return;
    // The old box has to be reported before world_bounds is overwritten, or the shadow would stay
    // where the instance was.
    if (is_static_caster(inst)) invalidate(r, inst->world_bounds);
    inst->transform = *t;
    inst->world_bounds = renderer_world_bounds(&ms->instance_local_bounds[handle_slot(h)], t);
    if (is_static_caster(inst)) invalidate(r, inst->world_bounds);
    // Nothing is packed for the GPU at this point; the flag marks the instance so that the work
    // can be done once, however often it moved.
    inst->flags |= INSTANCE_TRANSFORM_CHANGED;
}

void renderer_set_instance_visible(RendererState *r, u64 h, b32 visible)
{
    RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
    if (!inst) return;
    const bool was = (inst->flags & INSTANCE_VISIBLE) != 0;
    // Reported in both directions, because showing an instance adds a shadow and hiding it removes
    // one. A call that changes nothing reports nothing.
    if (was != (visible != 0) && is_static_caster(inst)) invalidate(r, inst->world_bounds);
    inst->flags = (u8)(visible ? inst->flags | INSTANCE_VISIBLE : inst->flags & ~INSTANCE_VISIBLE);
}

void renderer_set_instance_casts_shadow(RendererState *r, u64 h, b32 casts)
{
    RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
    if (!inst) return;
    // A request to cast while shadows are off in the renderer clears the flag instead of setting
    // it.
    const u8 flags = (u8)(r->shadows_enabled && casts ? inst->flags | INSTANCE_CASTER : inst->flags & ~INSTANCE_CASTER);
    if (flags == inst->flags) return;
    inst->flags = flags;
    inst->last_cascades = 0;
    // Tests the static flag alone, because the caster flag has just flipped: is_static_caster
    // would miss the case where casting was turned off.
    if (inst->flags & INSTANCE_STATIC_CASTER) invalidate(r, inst->world_bounds);
}

// ---- Model instances. ----

static MaterialHandle row_material(RendererModelState *ms, const RendererSubMesh *sub, const RendererModelMesh *mesh)
{
    // The submesh's own material comes first. Without one the built-in is chosen by mesh kind, and
    // blend shapes win over skinning when a mesh has both.
    if (handle_generation(sub->material)) return sub->material;
    if (mesh->blendshape_set) return ms->builtin_blendshape;
    return mesh->skinned ? ms->builtin_skinned : ms->builtin_static;
}

static void renderer_build_model_row(RendererState *r, RendererModelInstance *mi, const RendererModel *model,
                                     u32 lod, b32 visible, InstanceTake *take, ModelInstanceRow *row)
{
    // Fills a zeroed row from room already reserved. The instance's transform word, palette,
    // shadow settings and view mask have to be set in mi beforehand, because every submesh
    // instance copies or borrows them.
    RendererModelState *ms = state(r);
    const u32 mesh_count = model->meshes.count;
    // Each fits in 32 bits: the take had room for it in pools counted in 32 bits.
    row->held_instances = (u32)take->room[ROOM_SUBMESH_INSTANCES];
    row->held_transforms = (u32)take->room[ROOM_TRANSFORMS];
    row->held_tables = (u32)take->room[ROOM_INSTANCE_TABLES];
    row->capacity = mesh_count;
    // The first table a row asks for; the per-mesh handle arrays follow in mesh order, which
    // matches the reservation.
    row->entries = (ModelInstanceMesh *)take_table(ms, take, &row->table_word);
    for (u32 m = 0; m < mesh_count; m++) {
        const RendererModelMesh *mesh = &model->meshes.items[m];
        // row->count rises once per mesh, so entry m belongs to mesh m.
        // renderer_refresh_row_bounds depends on that.
        ModelInstanceMesh *entry = &row->entries[row->count];
        const u32 n = mesh->submeshes.count;
        entry->capacity = n ? n : 1;
        entry->instances = (u64 *)take_table(ms, take, &entry->table_word);
        for (u32 k = 0; k < n; k++) {
            const RendererSubMesh *sub = renderer_get_submesh(r, mesh->submeshes.items[k]);
            // A submesh whose record is gone is left out, and count then stays below capacity.
            if (!sub) continue;
            SubMeshInstanceDesc d{};
            d.submesh = mesh->submeshes.items[k];
            d.material = row_material(ms, sub, mesh);
            d.transform = mi->transform;
            d.static_shadow = mi->static_shadow;
            d.casts_shadow = mi->casts_shadow;
            d.sort_bias = mi->sort_bias;
            d.view_mask = mi->view_mask;
            if (mesh->skinned) {
                d.bounds = &model->bounds;
                // The pointer is read during the call and not kept, so it may point into an
                // instance that still lives on the caller's stack.
                if (mi->palette_base != -1) d.borrowed_palette = &mi->palette_base;
            }
            // A mesh attached to a joint gets a record of its own, since it moves apart from the
            // instance. All others share the instance's record, so one write moves them together.
            const u64 h = renderer_instantiate_submesh(r, &d, mesh->attach_joint < 0 ? &mi->transform_word : nullptr);
            entry->instances[entry->count++] = h;
            const u32 slot = handle_slot(h);
            // The row index goes into the flags from bit 8, capped at 7 so that it fits in three
            // bits: row 9 is stored as 7.
            renderer_instance_data(r, slot)->flags |= (lod < 7 ? lod : 7) << 8;
            mark_dirty(ms, slot);
            // Detail rows are built hidden. The flag is cleared on the record itself, since a row
            // that was never shown has no visibility change to report.
            if (!visible) renderer_get_instance_record(r, h)->flags &= (u8)~INSTANCE_VISIBLE;
        }
        if (mesh->blendshape_set) {
            // One weights range serves all submeshes of the mesh; each GPU record gets the same
            // weights base and its own vertex base.
            entry->weights = blendshapes_alloc_weights(ms->blendshapes, mesh->blendshape_set);
            const BlendshapeWeights *w = handle_array_get(&ms->blendshapes->weights, entry->weights);
            entry->weights_base = w ? w->base : 0;
            entry->target_count = mesh->blendshape_target_count;
            for (u32 k = 0; k < entry->count; k++) {
                const u32 slot = handle_slot(entry->instances[k]);
                const RendererSubMesh *sub = renderer_get_submesh(r, mesh->submeshes.items[k]);
                RendererInstanceData *g = renderer_instance_data(r, slot);
                g->bs_vertex_base = sub ? sub->blendshape_vertex_base : 0xFFFFFFFFu;
                g->bs_weights_base = entry->weights_base;
                mark_dirty(ms, slot);
            }
        }
        row->count++;
    }
}

u64 model_instantiate(RendererState *r, const ModelInstanceDesc *d)
{
    // Reserves everything first, reports a refusal with its reason, and only then builds the
    // instance and its row 0. Returns 0 when refused.
    RendererModelState *ms = state(r);
    const RendererModel *model = renderer_get_mesh(r, d->model);
    JX_ASSERTF(model, "assert triggered: model_instantiate: invalid model handle");
    // A model's meshes, joints and submeshes come from its file, so one placed many times can
    // run any shared pool out: everything it takes is reserved first, and a refusal takes nothing.
    const u64 charged = account_of(r, model, d->charged_to);
    // A stand-in for a model with no record has no floor to be held to: were it held to its own
    // model's, what it takes there would be refused to that model's own placements.
    const b32 above_floors = d->stands_in && !charged && model->from_file;
    RendererModel *account = instance_account(r, d->model, charged, above_floors);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    InstanceTake take;
    char why[RENDERER_REFUSAL_BYTES];
    bool fits = take_room(r, model, account, true, scope.arena, &take, why, sizeof why);
    // An instance needs its own palette if its model has a skeleton or the caller asked for extra
    // bones, unless it borrows one from bone_source.
    const bool owns_palette = !handle_generation(d->bone_source) && (model->has_skeleton || d->extra_bones);
    OaAllocation palette = OA_NO_SPACE;
    // The palette is a room like the others: a model from a file holds a share of it.
    u64 bones[RENDERER_ROOMS] = {};
    bones[ROOM_BONES] = owns_palette ? model->bone_count + d->extra_bones : 0;
    // Bones are checked apart from the row's room, because row_room counts no palette. The tables
    // are already reserved by now and have to go back on refusal.
    if (fits && !renderer_model_share_fits(r, account, bones, why, sizeof why)) {
        release_tables(ms, &take);
        fits = false;
    }
    if (fits && owns_palette) {
        palette = oa_alloc(&ms->palette_pool, model->bone_count + d->extra_bones);
        if (palette == OA_NO_SPACE) {
            release_tables(ms, &take);
            fmt_buf(why, sizeof why, "the bone palette has no room for another % bones (max_bones %)",
                    model->bone_count + d->extra_bones, ms->max_bones);
            fits = false;
        }
    }
    // By now each failing path has returned its tables, so what is left is closing the scope and
    // choosing the message that names the account.
    if (!fits) {
        temp_scope_end(scope);
        if (charged) {
            JX_LOG_ERROR("rendering", "renderer: an instance of model '%' standing in for '%' is refused: %; it is not "
                         "placed", model_name(ms, d->model), model_name(ms, charged), why);
        } else if (above_floors) {
            JX_LOG_ERROR("rendering", "renderer: an instance of model '%' standing in for a model with no record is "
                         "refused (it may take only the room above the floors): %; it is not placed",
                         model_name(ms, d->model), why);
        } else {
            JX_LOG_ERROR("rendering", "renderer: an instance of model '%' is refused: %; it is not placed",
                         model_name(ms, d->model), why);
        }
        return 0;
    }
    if (owns_palette) write_identities(ms, oa_offset(palette), model->bone_count + d->extra_bones);
    RendererModelInstance mi{};
    mi.model = d->model;
    mi.transform = resolved_transform(d->transform);
    mi.local_bounds = model->bounds;
    mi.world_bounds = renderer_world_bounds(&model->bounds, &mi.transform);
    mi.world_bounds_at_creation = mi.world_bounds;
    mi.visible = 1;
    mi.static_shadow = r->shadows_enabled && d->static_shadow;
    mi.casts_shadow = r->shadows_enabled && d->casts_shadow;
    mi.sort_bias = d->sort_bias;
    mi.view_mask = d->view_mask ? d->view_mask : 1;
    // Zero and negative sizes both become 0.
    mi.cull_size = d->cull_size > 0 ? d->cull_size : 0;
    mi.core_value = d->core_value;
    // -1 means no palette, because 0 is a valid offset.
    mi.palette_base = -1;
    mi.charged_to = charged;
    mi.above_floors = above_floors;

    if (handle_generation(d->bone_source)) {
        const RendererModelInstance *src = model_get_instance(r, d->bone_source);
        JX_ASSERTF(src && src->palette_base != -1, "assert triggered: instantiate: bone_source owns no palette");
        JX_ASSERTF(!d->extra_bones, "assert triggered: instantiate: a borrowed palette cannot carry extra bones");
        // Only the offset is copied and no reference is counted, so the source has to outlive the
        // borrower.
        mi.palette_base = src->palette_base;
        mi.bone_count = src->bone_count;
        mi.palette_borrowed = 1;
    } else if (owns_palette) {
        mi.bone_count = model->bone_count;
        mi.extra_bones = d->extra_bones;
        mi.palette_base = (i32)oa_offset(palette);
        // The full allocation word is what the pool needs to free the palette; palette_base is
        // just its offset.
        mi.palette_word = palette;
    }
    const OaAllocation t = alloc_transform(ms);
    mi.transform_word = t;
    mi.transform_offset = oa_offset(t);
    // The shared record is written by the first prepare, like any changed transform.
    mi.transform_changed = MODEL_BOUNDS_DIRTY | MODEL_ROWS_DIRTY;

    mi.row_capacity = ms->rows_per_model_instance;
    // The row list is the first reserved table, so it has to be taken before the row build asks
    // for its own.
    mi.rows = (ModelInstanceRow *)take_table(ms, &take, &mi.rows_word);
    ModelInstanceRow *row0 = &mi.rows[0];
    renderer_build_model_row(r, &mi, model, 0, 1, &take, row0);
    // The reserved table words live in this scope, so it closes only after the row has taken them
    // all.
    temp_scope_end(scope);
    row0->model = d->model;
    row0->lod_limit = LOD_LIMIT_ROW0;
    row0->state = 15;
    mi.row_count = 1;

    JX_ASSERTF(ms->model_instances.count < ms->max_model_instances,
               "assert triggered: renderer: model instance count exceeds max_model_instances (%)", ms->max_model_instances);
    u64 held[RENDERER_ROOMS];
    // Read after the palette and row 0 are complete, so the charge equals what
    // model_destroy_instance will refund.
    instance_held(&mi, held);
    charge(account, held, true);
    const u64 h = handle_array_insert(&ms->model_instances, mi);
    ms->lod_values[handle_slot(h)] = LOD_EVALUATE;
    return h;
}

RendererModelInstance *model_get_instance(RendererState *r, u64 h) { return handle_array_get(&state(r)->model_instances, h); }

// Moves charges back when a model that others stood in for goes away: each affected placement
// leaves the old account and is held by its own model from then on.
void renderer_model_charges_return(RendererState *r, u64 model)
{
    RendererModelState *ms = state(r);
    RendererModel *gone = renderer_get_mesh(r, model);
    for (u32 i = 0; i < ms->model_instances.count; i++) {
        RendererModelInstance *mi = &ms->model_instances.items[i];
        // The stand-ins' account lets model's placements go with model, as model's own account
        // does: what stays placed of a model with no record holds no share.
        const bool stood_in_for = mi->charged_to == model;
        if (!stood_in_for && !(mi->above_floors && mi->model == model)) continue;
        // Both fields are cleared so that a later destroy finds the account the charge is moved to
        // below, and does not refund the old one.
        mi->charged_to = 0;
        mi->above_floors = 0;
        u64 held[RENDERER_ROOMS];
        instance_held(mi, held);
        // Either account may be null if its model no longer resolves, and charge then skips it.
        // Row 0 and the palette move; detail rows are charged to their own models and stay there.
        charge(stood_in_for ? gone : &ms->stand_ins, held, false);
        charge(renderer_get_mesh(r, mi->model), held, true);
    }
}

f64 model_lod_value(RendererState *r, u64 h)
{
    // Looks at the slot and not the generation, so a destroyed instance reads as LOD_DESTROYED
    // until the slot is used again, and after that as its new occupant's value.
    const u32 slot = handle_slot(h);
    return slot < state(r)->model_instances.capacity ? state(r)->lod_values[slot] : 0.0;
}

// Refunds the accounts, then frees from the inside out, as each table holds the allocation words
// of the tables and instances below it.
void model_destroy_instance(RendererState *r, u64 h)
{
    RendererModelState *ms = state(r);
    RendererModelInstance *mi = model_get_instance(r, h);
    if (!mi) return;
    u64 held[RENDERER_ROOMS];
    // Has to run before the rows are freed, because it reads row 0 and the palette fields.
    instance_held(mi, held);
    charge(instance_account(r, mi->model, mi->charged_to, mi->above_floors), held, false);
    for (u32 i = 0; i < mi->row_count; i++) {
        ModelInstanceRow *row = &mi->rows[i];
        // Row 0 was refunded above with the instance; each detail row goes back to the model it
        // was built from.
        if (i) {
            row_held(row, held);
            charge(renderer_get_mesh(r, row->model), held, false);
        }
        for (u32 e = 0; e < row->count; e++) {
            ModelInstanceMesh *entry = &row->entries[e];
            for (u32 k = 0; k < entry->count; k++) renderer_destroy_instance(r, entry->instances[k]);
            if (entry->weights) blendshapes_free_weights(ms->blendshapes, entry->weights);
            oa_free(&ms->instance_table_pool, entry->table_word);
        }
        // The entries live in this table, so it can go only after every entry has been read and
        // its handle array freed.
        oa_free(&ms->instance_table_pool, row->table_word);
    }
    oa_free(&ms->instance_table_pool, mi->rows_word);
    oa_free(&ms->transform_pool, mi->transform_word);
    // A borrower leaves the palette to its owner.
    if (mi->palette_base != -1 && !mi->palette_borrowed) oa_free(&ms->palette_pool, mi->palette_word);
    ms->lod_values[handle_slot(h)] = LOD_DESTROYED;
    handle_array_remove(&ms->model_instances, h);
}

// Calls fn with each submesh instance handle of one row, mesh by mesh. A row index out of range
// visits nothing, so callers need no check of their own.
static void each_instance(RendererModelInstance *mi, u32 row_index, auto &&fn)
{
    if (row_index >= mi->row_count) return;
    ModelInstanceRow *row = &mi->rows[row_index];
    for (u32 e = 0; e < row->count; e++)
        for (u32 k = 0; k < row->entries[e].count; k++) fn(row->entries[e].instances[k]);
}

void model_set_material(RendererState *r, u64 h, MaterialHandle material)
{
    RendererModelInstance *mi = model_get_instance(r, h);
    if (!mi) return;
    // Every row is changed, not just the current one, so a later switch of detail keeps the
    // material.
    for (u32 i = 0; i < mi->row_count; i++)
        each_instance(mi, i, [&](u64 inst) { renderer_set_instance_material(r, inst, material); });
}

void model_set_transform(RendererState *r, u64 h, const LocalTransform *t)
{
    RendererModelInstance *mi = model_get_instance(r, h);
    // The same bytewise test as for submesh instances; an unchanged transform leaves the detail
    // value and the shadows alone.
    if (!mi || memcmp(&mi->transform, t, sizeof(LocalTransform)) == 0) return;
    const bool caster = mi->casts_shadow && mi->visible;
    if (caster) invalidate(r, mi->world_bounds);
    mi->transform = *t;
    mi->world_bounds = renderer_world_bounds(&mi->local_bounds, t);
    if (caster) invalidate(r, mi->world_bounds);
    // The submesh instances still hold the old transform after this. The flags record that bounds
    // and rows are out of date, and renderer_apply_row_transform brings a row up to date.
    mi->transform_changed = MODEL_BOUNDS_DIRTY | MODEL_ROWS_DIRTY;
    state(r)->lod_values[handle_slot(h)] = LOD_EVALUATE;
}

void model_set_visible(RendererState *r, u64 h, b32 visible)
{
    RendererModelInstance *mi = model_get_instance(r, h);
    // Both sides are reduced to true or false, so any non-zero value counts as visible.
    if (!mi || (mi->visible != 0) == (visible != 0)) return;
    if (mi->casts_shadow) invalidate(r, mi->world_bounds);
    mi->visible = visible ? 1 : 0;
    // mi->visible is set first because renderer_set_row_instance_flag reads it. Only the current
    // row is switched, so the other detail rows do not appear with it.
    renderer_set_row_instance_flag(r, mi, mi->current_row, INSTANCE_VISIBLE, mi->visible);
    if (!mi->visible && mi->lod_active) renderer_reset_row_states(r, mi);
    state(r)->lod_values[handle_slot(h)] = LOD_EVALUATE;
}

// ---- Rows. ----

void renderer_set_row_instance_flag(RendererState *r, RendererModelInstance *mi, u32 row, u8 flag, b32 on)
{
    // A hidden instance never has a flag turned on, whatever the caller asks; turning one off
    // works either way.
    const bool set = on && mi->visible;
    each_instance(mi, row, [&](u64 h) {
        RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
        if (inst) inst->flags = (u8)(set ? inst->flags | flag : inst->flags & ~flag);
    });
}

void renderer_set_row_cascade_mask(RendererState *r, RendererModelInstance *mi, u32 row, u8 mask)
{
    each_instance(mi, row, [&](u64 h) {
        RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
        if (inst) inst->lod_cascades = mask;
    });
}

// A row can fade only if each of its instances has a draw template whose material offers a fade
// pipeline and none is transparent. A row without instances counts as able to fade.
b32 renderer_row_can_fade(RendererState *r, RendererModelInstance *mi, u32 row)
{
    if (row >= mi->row_count) return 0;
    const RendererModelState *ms = state(r);
    bool all = true;
    each_instance(mi, row, [&](u64 h) {
        const RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
        // The template index is checked against the table before it is used to look up the
        // material.
        if (!inst || inst->draw_template >= ms->templates.used) {
            all = false;
            return;
        }
        const RendererMaterial *m = handle_array_get(&r->materials->records, ms->templates.items[inst->draw_template].material);
        all = all && m && m->lod_fade_pipeline_index != MATERIAL_NONE && !(inst->flags & INSTANCE_TRANSPARENT);
    });
    return all;
}

void renderer_set_row_fade(RendererState *r, RendererModelInstance *mi, u32 row, u8 fade, b32 out,
                           RendererList<u32> *changed)
{
    each_instance(mi, row, [&](u64 h) {
        RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
        if (!inst) return;
        const u32 slot = handle_slot(h);
        RendererInstanceData *g = renderer_instance_data(r, slot);
        // The fade amount sits in the top byte next to a direction bit. A fade of 0 means none and
        // is stored as 0xFF with the direction cleared, so the amount 128 gives a top byte of 0x80
        // and the amount 0 gives 0xFF.
        const u32 bits = fade ? (u32)fade << 24 | (out ? (u32)INSTANCE_DATA_FADE_OUT : 0u) : 0xFF000000u;
        inst->lod_fade = fade;
        // Records that already hold these bits are not reported, which keeps the list to slots
        // whose data differs. The record is not marked dirty in this function, so the caller has
        // to act on the list.
        if ((g->flags & (0xFF000000u | INSTANCE_DATA_FADE_OUT)) == bits) return;
        g->flags = (g->flags & ~(0xFF000000u | INSTANCE_DATA_FADE_OUT)) | bits;
        *renderer_list_push(changed) = slot;
    });
}

void renderer_reset_row_states(RendererState *r, RendererModelInstance *mi)
{
    // Returns every row to the state and cascade mask it was built with, so an old transition does
    // not carry on later.
    for (u32 i = 0; i < mi->row_count; i++) {
        mi->rows[i].state = 15;
        renderer_set_row_cascade_mask(r, mi, i, 15);
    }
    mi->lod_active = 0;
}

void renderer_refresh_row_bounds(RendererState *r, RendererModelInstance *mi, u32 row_index)
{
    if (row_index >= mi->row_count) return;
    const ModelInstanceRow *row = &mi->rows[row_index];
    const RendererModel *model = renderer_get_mesh(r, row->model);
    if (!model || model->meshes.count == 0) return;
    // The smaller of the two counts guards the paired walk over row entries and model meshes if
    // they differ.
    const u32 n = row->count < model->meshes.count ? row->count : model->meshes.count;
    for (u32 m = 0; m < n; m++) {
        // Other meshes keep the box that renderer_set_instance_transform computes from their own
        // local bounds.
        if (!model->meshes.items[m].skinned) continue;
        const ModelInstanceMesh *entry = &row->entries[m];
        for (u32 k = 0; k < entry->count; k++) {
            RendererSubMeshInstance *inst = renderer_get_instance_record(r, entry->instances[k]);
            if (!inst) continue;
            // Instances on the shared transform have the same box as the model instance; one with
            // its own record needs the model's box placed by its own transform.
            inst->world_bounds = (inst->flags & INSTANCE_BORROWED_TRANSFORM)
                                     ? mi->world_bounds
                                     : renderer_world_bounds(&mi->local_bounds, &inst->transform);
        }
    }
}

void renderer_apply_row_transform(RendererState *r, RendererModelInstance *mi, u32 row_index)
{
    each_instance(mi, row_index, [&](u64 h) {
        const RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
        // Instances with their own record follow a joint, and the model's transform would
        // overwrite their placement.
        if (inst && !(inst->flags & INSTANCE_BORROWED_TRANSFORM)) return;
        renderer_set_instance_transform(r, h, &mi->transform);
    });
}

// ---- Creation. ----

static void *zeroed(RendererState *r, u64 bytes)
{
    // A request for no bytes becomes 8, so that a maximum of 0 still gives a valid pointer and
    // does not trip the assert.
    void *p = r->allocator.alloc(r->allocator.user, bytes ? bytes : 8, 16, 1);
    JX_ASSERTF(p, "assert triggered: renderer: out of memory for % bytes of instance tables", bytes);
    return p;
}

void renderer_init_instances(RendererState *r, const RendererModelsDesc *d)
{
    RendererModelState *ms = state(r);
    const u32 n = d->max_submesh_instances;
    ms->max_instances = n;
    // The record array starts with at most 64 and can grow to n. The arrays indexed by slot below
    // are made at full size at once, so they need no growth and their data never moves.
    handle_array_init(&ms->instances, &r->allocator, n < 64 ? n : 64, n);
    ms->instance_transform = (LocalTransform *)zeroed(r, (u64)n * sizeof(LocalTransform));
    ms->instance_previous = (LocalTransform *)zeroed(r, (u64)n * sizeof(LocalTransform));
    ms->instance_local_bounds = (aabb *)zeroed(r, (u64)n * sizeof(aabb));
    ms->instance_skin = (RendererSkinRecord *)zeroed(r, (u64)n * sizeof(RendererSkinRecord));
    ms->instance_transform_word = (u64 *)zeroed(r, (u64)n * 8);
    // One bit per slot, rounded up to whole words: 100 instances need 2 words, or 16 bytes.
    ms->marks = (u64 *)zeroed(r, ((u64)n + 63) / 64 * 8);

    GpuStagedBufferDesc data{};
    data.type = GPU_BUFFER_STORAGE;
    data.stride = sizeof(RendererInstanceData);
    data.initial_count = n < 1024 ? n : 1024;
    // Batch instances get room in the same buffer on top of the submesh instances.
    data.max_count = n + d->max_batch_instances;
    data.storage = 1;
    data.label = "renderer: draw data buffer";
    gpu_staged_buffer_create(&ms->instance_data, &data);

    ms->max_batch_instances = d->max_batch_instances;
    const u64 transform_words = (u64)d->max_transform_records * TRANSFORM_RECORD_WORDS;
    const u64 batch_words = (u64)d->max_batch_instances * TRANSFORM_RECORD_WORDS;
    // Offsets are 32-bit word counts, so the sum is formed in 64 bits and checked before the casts
    // below.
    JX_ASSERTF(transform_words + batch_words <= 0xFFFFFFFFull, "assert triggered: renderer: max_transform_records % is too large",
               d->max_transform_records);
    GpuStreamBufferDesc tb{};
    tb.type = GPU_BUFFER_STORAGE;
    tb.stride = 4;
    tb.count = transform_words < 16384 ? (u32)transform_words : 16384;
    // The reserve covers batch records too, while the pool made below manages only the first
    // transform_words, so pool records and the batch range do not overlap.
    tb.reserve = (u32)(transform_words + batch_words);
    tb.allocator = &r->allocator;
    tb.label = "renderer: transforms (offset pool, cur+prev)";
    gpu_stream_buffer_create(&ms->transforms, &tb);
    oa_create(&ms->transform_pool, (u32)transform_words, d->max_transform_records, &r->allocator);
    ms->max_transform_records = d->max_transform_records;

    ms->max_bones = d->max_bones;
    ms->keep_previous = d->keep_previous;
    GpuStreamBufferDesc pb{};
    pb.type = GPU_BUFFER_STORAGE;
    pb.stride = BONE_FLOATS * 4;
    // Twice the bones when the previous pose is kept, matching the max_bones offset used by
    // write_identities.
    pb.count = d->max_bones * (d->keep_previous ? 2 : 1);
    pb.allocator = &r->allocator;
    pb.label = "renderer: bone palette";
    gpu_stream_buffer_create(&ms->palette, &pb);
    oa_create(&ms->palette_pool, d->max_bones, d->max_bone_palettes + 64, &r->allocator);

    // Rows, mesh entries (two per row on average) and handle arrays, all in 8-byte units, in
    // an arena of their own that commits only what is touched.
    const u64 rows = (u64)d->rows_per_model_instance * d->max_model_instances;
    // Each row is budgeted with its own record and two mesh entries in whole units, and the handle
    // arrays with two units per submesh instance. The total is a shared budget, so models with
    // many meshes can still exhaust it, and take_room then refuses.
    const u64 units = rows * ((sizeof(ModelInstanceRow) + 2 * sizeof(ModelInstanceMesh) + 7) / 8) + 2ull * n + 64;
    JX_ASSERTF(units <= 0xFFFFFFFFull, "assert triggered: renderer: instance tables of % units are too large", units);
    ms->instance_table_arena = arena_create(units * 8 + JX_KB(64), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(ms->instance_table_arena, "renderer: instance tables");
    ms->instance_tables = (u64 *)arena_alloc(ms->instance_table_arena, units * 8, 16, 0);
    ms->instance_table_units = (u32)units;
    // The last count bounds live allocations: one mesh table per row, one row list per instance,
    // and up to 2n handle arrays.
    oa_create(&ms->instance_table_pool, (u32)units, (u32)(rows + d->max_model_instances + 2ull * n), &r->allocator);

    ms->max_model_instances = d->max_model_instances;
    ms->rows_per_model_instance = d->rows_per_model_instance;
    handle_array_init(&ms->model_instances, &r->allocator, d->max_model_instances < 16 ? d->max_model_instances : 16,
                      d->max_model_instances);
    ms->lod_values = (f64 *)zeroed(r, (u64)d->max_model_instances * 8);
    // Slots that have never been used read as destroyed, not as a detail value of 0.
    for (u32 i = 0; i < d->max_model_instances; i++) ms->lod_values[i] = LOD_DESTROYED;
}

void model_add_lod_row(RendererState *r, u64 instance, u64 model, f32 threshold)
{
    RendererModelInstance *mi = model_get_instance(r, instance);
    const RendererModel *m = renderer_get_mesh(r, model);
    // Does nothing when a handle is stale or the row list is full; the list keeps the size it got
    // at creation.
    if (!mi || !m || mi->row_count >= mi->row_capacity) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    InstanceTake take;
    char why[RENDERER_REFUSAL_BYTES];
    // The row is held to the shares of the model it shows, even when the instance itself is
    // charged to another account.
    if (!take_room(r, m, m, false, scope.arena, &take, why, sizeof why)) {
        temp_scope_end(scope);
        JX_LOG_ERROR("rendering", "renderer: a detail row of model '%' is refused: %; the instance keeps its rows",
                     model_name(state(r), model), why);
        return;
    }
    ModelInstanceRow *row = &mi->rows[mi->row_count];
    // Built hidden, with its position in the list as its detail level. row_count rises only after
    // the build, so the row is not seen half made.
    renderer_build_model_row(r, mi, m, mi->row_count, 0, &take, row);
    temp_scope_end(scope);
    row->model = model;
    row->lod_limit = threshold;
    row->state = 15;
    mi->row_count++;
    u64 held[RENDERER_ROOMS];
    row_held(row, held);
    // Charged to the row's own model, which is where model_destroy_instance refunds it.
    charge(renderer_get_mesh(r, model), held, true);
}

void renderer_shutdown_instances(RendererState *r)
{
    RendererModelState *ms = state(r);
    gpu_staged_buffer_destroy(&ms->instance_data);
    gpu_stream_buffer_destroy(&ms->transforms);
    gpu_stream_buffer_destroy(&ms->palette);
    // The row lists, mesh entries and handle arrays live in this arena, so every table pointer
    // held by an instance is dead afterwards.
    arena_destroy(ms->instance_table_arena);
}
