// The ECS world: creation, the component registry, the entity index, lane records, deferred
// mode and query matching.
#include "engine/ecs/ecs.h"

#include "lib/thread_context.h"
#include "lib/threads.h"
#include "os/os_log.h"

#include <new>
#include <string.h>

// Sets up and tears down a world and keeps its component registry, entity index, lane records and
// queries. The index maps an id to a paged record and a place in the dense array, where alive ids
// come before dead ones; components take their ids from the same index. In deferred mode new ids
// come from an atomic counter and the work is recorded per lane, until ecs_apply_deferred replays
// it once the mode is off. Queries are matched against existing tables when created and against
// later ones as those are initialized, so walking a query only follows a list.
static const u32 ECS_NO_OP = 0xFFFFFFFFu;
// Each lane records into an arena of its own, so lanes never share an allocator.
static const u64 ECS_LANE_ARENA_RESERVE = JX_MB(256);

static void *world_alloc(EcsWorld *w, u64 size, u32 zero)
{
    return w->allocator.alloc(w->allocator.user, size, 16, zero);
}

// Both allocators draw on the lane's one arena. This also runs after that arena is reset, when
// every pointer in the old record is void, so nothing of it is kept.
static void lane_record_init(EcsLaneRecord *lane, Arena *arena)
{
    memset(lane, 0, sizeof *lane);
    arena_allocator(&lane->map_allocator, arena);
    arena_allocator(&lane->data_allocator, arena);
    grow_array_init(&lane->op_pages, &lane->data_allocator, 0);
    grow_array_init(&lane->spawns, &lane->data_allocator, 0);
}

EcsWorld *ecs_world_create(Allocator *allocator, u32 lane_count)
{
    JX_ASSERT(lane_count >= 1 && lane_count <= JX_MAX_LANES);
    EcsWorld *w = (EcsWorld *)allocator->alloc(allocator->user, sizeof(EcsWorld), 16, 1);
    // The world comes from raw zeroed memory, so its atomics have to be constructed in place.
    new (&w->max_id) std::atomic<u64>(0);
    new (&w->deferred_spawn_count) std::atomic<i32>(0);
    w->allocator = *allocator;
    // Points at the copy inside the world, as the table map's pointer does, so the world must stay
    // at its address.
    w->index_allocator = &w->allocator;
    // Dense position 0 is reserved: a record's position 0 means "not in the index".
    w->dense_capacity = 64;
    w->dense = (u64 *)world_alloc(w, (u64)w->dense_capacity * sizeof(u64), 1);
    w->dense_count = 1;
    w->alive_count = 1;
    w->big_column_threshold = JX_MB(16);
    w->next_component_id = ECS_FIRST_COMPONENT_ID;
    // Only the count is set here; the first insert allocates the buckets, which is why the count
    // can still be changed before that.
    w->table_map.bucket_count = 64;
    w->table_map.allocator = &w->allocator;
    w->lane_count = lane_count;
    w->lanes = (EcsLaneRecord *)world_alloc(w, (u64)lane_count * sizeof(EcsLaneRecord), 1);
    w->lane_arenas = (Arena **)world_alloc(w, (u64)lane_count * sizeof(Arena *), 1);
    for (u32 i = 0; i < lane_count; i++) {
        w->lane_arenas[i] = arena_create(ECS_LANE_ARENA_RESERVE, 0, __FILE__, __LINE__);
        arena_set_name(w->lane_arenas[i], "ecs: lane records");
        lane_record_init(&w->lanes[i], w->lane_arenas[i]);
    }
    w->registry_mutex = mutex_create();
    return w;
}

void ecs_world_destroy(EcsWorld *world)
{
    if (!world) return;
    // Only tables on this list own arenas; other columns came from the world's allocator.
    for (u32 i = 0; i < world->big_table_count; i++) {
        EcsTable *t = world->big_tables[i];
        arena_destroy(t->entity_arena);
        for (i32 c = 0; c < t->column_count; c++) arena_destroy(t->columns[c].arena);
    }
    for (u32 i = 0; i < world->lane_count; i++) arena_destroy(world->lane_arenas[i]);
    mutex_destroy(world->registry_mutex);
}

// Registry ------------------------------------------------------------------------------------

u32 ecs_name_hash(const char *name)
{
    // FNV-1a: XOR first, then multiply, wrapping at 32 bits. Reading the name as unsigned bytes
    // gives the same hash whether or not char is signed.
    u32 h = 0x811c9dc5u;
    for (const u8 *p = (const u8 *)name; *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

// The lookup and the registration happen under one lock, so two threads registering the same name
// get the same id.
u64 ecs_register_component(EcsWorld *world, u32 size, u32 align, const char *name)
{
    u64 hash = ecs_name_hash(name);
    mutex_lock(world->registry_mutex);
    for (u32 id = ECS_FIRST_COMPONENT_ID; id < ECS_MAX_COMPONENTS; id++) {
        const EcsComponentInfo *e = &world->registry[id];
        // Only hashes are compared, not the names themselves; a free entry is recognized by id 0.
        if (e->id == 0 || e->name_hash != hash) continue;
        // Equal hashes share an id; a different layout would make callers copy rows of
        // another size into the first one's columns.
        JX_ASSERTF(e->size == size && e->align == align,
                   "assert triggered: ecs_register_component: \"%\" (% bytes, align %) has the "
                   "name hash of \"%\" (% bytes, align %)",
                   name, size, align, e->name, e->size, e->align);
        mutex_unlock(world->registry_mutex);
        return id;
    }
    // Component ids share the entity id space: skip ids that entities hold.
    u64 id = world->next_component_id;
    while (id < ECS_MAX_COMPONENTS && ecs_entity_record(world, id)->dense != 0) id++;
    JX_ASSERTF(id < ECS_MAX_COMPONENTS,
               "assert triggered: ecs_register_component: all 248 component ids are taken");
    // Puts the id into the index as alive, so entity creation will not reuse it. If the first
    // component takes 8, max_id becomes 8 and the next entity gets 9; a second component then
    // finds 9 held and takes 10.
    ecs_entity_make_alive(world, id);
    world->next_component_id = id + 1;

    EcsComponentInfo *info = &world->registry[id];
    info->size = size;
    info->align = align;
    info->name_hash = hash;
    info->id = id;
    info->name = name;
    world->component_count++;
    EcsComponentRecord *rec = &world->component_index[id];
    // Starts with an empty table list; ecs_table_init adds a node for each table that holds the
    // component.
    memset(rec, 0, sizeof *rec);
    rec->id = id;
    rec->info = info;
    mutex_unlock(world->registry_mutex);
    return id;
}

// Entity index --------------------------------------------------------------------------------

EcsEntityRecord *ecs_entity_page(EcsWorld *world, u32 id)
{
    // Id 5000 lies on page 4, entry 904. Pages stay where they are when the page array grows, so
    // record pointers remain valid.
    i32 page = (i32)(id >> 10);
    if (page >= world->page_capacity) {
        i32 cap = world->page_capacity * 2;
        // The capacity starts at 0, where doubling does nothing, and an id may also lie far past
        // the last page.
        if (cap < page + 1) cap = page + 1;
        EcsEntityRecord **pages =
            (EcsEntityRecord **)world->index_allocator->alloc(world->index_allocator->user,
                                                              (u64)cap * sizeof(void *), 16, 1);
        if (world->pages_in_use) memcpy(pages, world->pages, (u64)world->pages_in_use * sizeof(void *));
        world->pages = pages;
        world->page_capacity = cap;
    }
    // This is the highest page touched plus one, gaps included, so the copy above carries over
    // every page made so far.
    if (world->pages_in_use < page + 1) world->pages_in_use = page + 1;
    // The page must be zeroed: a dense position of 0 marks an id that is not in the index.
    if (!world->pages[page])
        world->pages[page] = (EcsEntityRecord *)world->index_allocator->alloc(
            world->index_allocator->user, ECS_ENTITY_PAGE_SIZE * sizeof(EcsEntityRecord), 16, 1);
    return world->pages[page];
}

// Even a plain lookup makes the page when it is missing, so the result is not null but the call
// may allocate. Only the low 32 bits of the id are used.
EcsEntityRecord *ecs_entity_record(EcsWorld *world, u64 id)
{
    return &ecs_entity_page(world, (u32)id)[(u32)id & (ECS_ENTITY_PAGE_SIZE - 1)];
}

static void dense_reserve(EcsWorld *world, i32 needed)
{
    if (needed <= world->dense_capacity) return;
    i32 cap = world->dense_capacity * 2;
    if (cap < needed) cap = needed;
    // The array may move here, so no pointer into it may be held across a call.
    world->dense = (u64 *)world->index_allocator->realloc(world->index_allocator->user, world->dense,
                                                          (u64)cap * sizeof(u64), 0);
    world->dense_capacity = cap;
}

// Exchanges two entries and updates both records, keeping dense[record.dense] equal to the id.
// Swapping a position with itself changes nothing.
static void dense_swap(EcsWorld *world, u32 a, u32 b)
{
    u64 ea = world->dense[a], eb = world->dense[b];
    world->dense[a] = eb;
    world->dense[b] = ea;
    ecs_entity_record(world, ea)->dense = b;
    ecs_entity_record(world, eb)->dense = a;
}

// Handles an id that is unknown, dead or already alive; the last is left untouched, so repeated
// calls do no harm.
void ecs_entity_make_alive(EcsWorld *world, u64 id)
{
    EcsEntityRecord *rec = ecs_entity_record(world, id);
    if (rec->dense == 0) {
        dense_reserve(world, world->dense_count + 1);
        world->dense[world->dense_count] = (u32)id;
        rec->dense = (u32)world->dense_count;
        world->dense_count++;
        u64 max = world->max_id.load(std::memory_order_relaxed);
        // An id chosen by the caller may lie above the counter, which then has to rise so that
        // later ids start beyond it.
        if (id > max) world->max_id.store(id, std::memory_order_relaxed);
        // Appended past the dead ids it would count as dead and be handed out again by
        // ecs_entity_new: move it into the alive part as below.
    }
    if (rec->dense < (u32)world->alive_count) return;
    // The first dead id trades places with this one. With 8 alive and a dense count of 10, a new
    // id is put at 10 and swapped with the one at 8; the alive part then ends at 9 and the dead
    // ids sit at 9 and 10.
    dense_swap(world, rec->dense, (u32)world->alive_count);
    world->alive_count++;
}

u64 ecs_entity_new(EcsWorld *world)
{
    if (world->deferred) {
        // The dense array is shared and unguarded, so a deferring lane takes a new id from the
        // atomic counter instead of reusing a dead one.
        u64 id = world->max_id.fetch_add(1) + 1;
        EcsLaneRecord *lane = ecs_lane_record(world);
        EcsDeferredOp op{};
        op.kind = 0;
        op.entity = id;
        u32 index = ecs_lane_push_op(lane, &op);
        // An entity's creation is mapped under component 0.
        ecs_lane_op_map_set(lane, id, 0, index);
        return id;
    }
    if (world->alive_count < world->dense_count) {
        // A dead id keeps its dense position, so moving the boundary past it is enough and its
        // record needs no change.
        u64 id = world->dense[world->alive_count];
        world->alive_count++;
        return id;
    }
    u64 id = world->max_id.fetch_add(1) + 1;
    dense_reserve(world, world->dense_count + 1);
    world->dense[world->dense_count] = (u32)id;
    // Without dead ids the alive count equals the dense count, so this is the position just
    // written.
    ecs_entity_record(world, id)->dense = (u32)world->alive_count;
    world->alive_count++;
    world->dense_count++;
    return (u32)id;
}

// Lane records --------------------------------------------------------------------------------

EcsLaneRecord *ecs_lane_record(EcsWorld *world)
{
    ThreadContext *ctx = tctx_get();
    // A thread without a context records on lane 0.
    u32 lane = ctx ? ctx->home_lane : 0;
    JX_ASSERT(lane < world->lane_count);
    return &world->lanes[lane];
}

// Mixes the entity, shifted to the upper half, with the component so that all input bits reach the
// low ones; the map masks off everything else.
u64 ecs_op_map_hash(u64 entity, u64 component)
{
    u64 z = ((entity << 32) ^ component) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Op 5000 is entry 904 of page 1. Pages do not move as more are added, so the pointer holds until
// the lane's arena is reset.
EcsDeferredOp *ecs_lane_op(const EcsLaneRecord *lane, u32 index)
{
    return &lane->op_pages.data[index / ECS_OP_PAGE_SIZE][index % ECS_OP_PAGE_SIZE];
}

u32 ecs_lane_push_op(EcsLaneRecord *lane, const EcsDeferredOp *op)
{
    // True exactly when the next op would open a new page: with 4,096 ops and one page, 4096 /
    // 4096 equals 1.
    if (lane->op_count / ECS_OP_PAGE_SIZE == lane->op_pages.count) {
        Allocator *al = &lane->data_allocator;
        EcsDeferredOp *page =
            (EcsDeferredOp *)al->alloc(al->user, ECS_OP_PAGE_SIZE * sizeof(EcsDeferredOp), 16, 0);
        grow_array_push(&lane->op_pages, page);
    }
    *ecs_lane_op(lane, lane->op_count) = *op;
    return lane->op_count++;
}

// Inserts or updates without growing; the caller made room.
static void op_map_put(EcsLaneRecord *lane, u64 entity, u64 component, u32 op_index)
{
    // The mask works as a modulo only because slot_count is a power of two.
    u32 mask = lane->slot_count - 1;
    u32 tag = (u32)lane->tag;
    for (u32 s = (u32)ecs_op_map_hash(entity, component) & mask;; s = (s + 1) & mask) {
        EcsOpSlot *slot = &lane->slots[s];
        if (slot->tag == tag) {
            // A slot stores no key; the entity and component are read back from its op. The op
            // must therefore be pushed before it is mapped, and under the same pair.
            const EcsDeferredOp *op = ecs_lane_op(lane, slot->op);
            if (op->entity == entity && op->component == component) {
                slot->op = op_index;
                return;
            }
            continue;
        }
        // A slot with another tag is left from before a clear, or was never used, and counts as
        // free. The loop has no other end for a new key, so the map must never be full.
        slot->tag = tag;
        slot->op = op_index;
        lane->used_slots++;
        return;
    }
}

void ecs_lane_op_map_set(EcsLaneRecord *lane, u64 entity, u64 component, u32 op_index)
{
    // Keeps the map at most half full after the insert. With 1,024 slots and 511 used the bound is
    // 1,024 and fits; with 512 used it is 1,026, and the map doubles to 2,048.
    u64 bound = 2ull * lane->used_slots + 2;
    if (lane->slot_count < bound) {
        u32 size = lane->slot_count ? lane->slot_count : 1024;
        while (size < bound) size *= 2;
        Allocator *al = &lane->map_allocator;
        EcsOpSlot *old = lane->slots;
        u32 old_count = lane->slot_count;
        lane->slots = (EcsOpSlot *)al->alloc(al->user, (u64)size * sizeof(EcsOpSlot), 16, 1);
        lane->slot_count = size;
        // Fresh slots are zeroed, so a current tag of 0 would make them all look occupied.
        if (lane->tag == 0) lane->tag = 1;
        // op_map_put counts each entry again as it is moved over.
        lane->used_slots = 0;
        for (u32 i = 0; i < old_count; i++) {
            // Entries from before the last clear are dropped here instead of being carried along.
            if (old[i].tag != (u32)lane->tag) continue;
            const EcsDeferredOp *op = ecs_lane_op(lane, old[i].op);
            op_map_put(lane, op->entity, op->component, old[i].op);
        }
    }
    op_map_put(lane, entity, component, op_index);
}

u32 ecs_lane_op_map_get(const EcsLaneRecord *lane, u64 entity, u64 component)
{
    if (!lane->slot_count) return ECS_NO_OP;
    u32 mask = lane->slot_count - 1;
    for (u32 s = (u32)ecs_op_map_hash(entity, component) & mask, n = 0; n < lane->slot_count;
         s = (s + 1) & mask, n++) {
        const EcsOpSlot *slot = &lane->slots[s];
        // Entries are not removed one by one, so the first free slot on the probe path proves that
        // the key is absent.
        if (slot->tag != (u32)lane->tag) return ECS_NO_OP;
        const EcsDeferredOp *op = ecs_lane_op(lane, slot->op);
        if (op->entity == entity && op->component == component) return slot->op;
    }
    return ECS_NO_OP;
}

void ecs_lane_op_map_clear(EcsLaneRecord *lane)
{
    // Takes the same time whatever the map's size, as no slot is touched. The ops themselves stay
    // on the lane.
    lane->tag++;
    if (lane->tag == 0) lane->tag = 1; // tag 0 would make every zeroed slot occupied
    lane->used_slots = 0;
}

// A plain flag that ecs_spawn and ecs_entity_new read without a lock, so switch it only while no
// lane is calling them.
void ecs_defer_begin(EcsWorld *world) { world->deferred = 1; }
void ecs_defer_end(EcsWorld *world) { world->deferred = 0; }

void ecs_apply_deferred(EcsWorld *world)
{
    // With the flag still set, ecs_spawn would record each spawn again on a lane instead of making
    // it.
    JX_ASSERTF(!world->deferred, "assert triggered: ecs_apply_deferred: the lanes are still deferring");
    // Lanes are replayed in index order, and each lane's entity ops before its spawns, so the
    // order of rows follows lane numbers and not the timing of the threads.
    for (u32 l = 0; l < world->lane_count; l++) {
        EcsLaneRecord *lane = &world->lanes[l];
        for (u32 i = 0; i < lane->op_count; i++) {
            const EcsDeferredOp *op = ecs_lane_op(lane, i);
            if (op->kind == 0) ecs_entity_make_alive(world, op->entity);
        }
        for (u32 i = 0; i < lane->spawns.count; i++) {
            const EcsDeferredSpawn *s = &lane->spawns.data[i];
            // Passes on the id taken at recording time, so the ids already returned to callers
            // stay right.
            EcsSpawnDesc d{s->first_entity, s->count, s->components, s->component_count};
            ecs_spawn(world, &d);
        }
        // Everything the lane recorded lives in its arena.
        arena_reset(world->lane_arenas[l]);
        // The page list, spawn list and op map all pointed into the arena just reset, so the
        // record starts over empty.
        lane_record_init(lane, world->lane_arenas[l]);
    }
    world->deferred_spawn_count.store(0);
}

// Queries -------------------------------------------------------------------------------------

static const EcsTableNode *table_node(const EcsWorld *world, u64 id, const EcsTable *table)
{
    if (id >= ECS_MAX_COMPONENTS) return nullptr;
    const EcsComponentRecord *rec = &world->component_index[id];
    // by_table grows only when a table holding the component is made, so a table index past its
    // end means that the component is absent.
    if (rec->id == 0 || (i64)table->index >= rec->by_table_capacity) return nullptr;
    return rec->by_table[table->index];
}

static void fill_field(i8 field, i16 column, i16 *columns, u32 *mask)
{
    if (field < 0) return;
    // A present tag stores column -1 but still sets its mask bit; the mask is what tells it from
    // an absent optional term.
    columns[(u32)field] = column;
    *mask |= 1u << (u32)field;
}

bool ecs_query_match_terms(const EcsQuery *query, const EcsTable *table,
                           i16 columns[ECS_QUERY_MAX_TERMS], u32 *field_mask)
{
    // A cheap rejection before any lookup. Ids 64 apart share a bit, so passing it proves nothing
    // and each and-term is still checked below.
    if ((query->required & table->id_mask) != query->required) return false;
    for (u32 i = 0; i < ECS_QUERY_MAX_TERMS; i++) columns[i] = -1;
    *field_mask = 0;
    const EcsWorld *world = query->world;
    for (i32 t = 0; t < query->term_count; t++) {
        const EcsTerm *term = &query->terms[t];
        if (term->source_kind >= 5 && term->source_kind <= 7) continue;
        const EcsTableNode *node = table_node(world, term->id, table);
        switch (term->op) {
        case ECS_TERM_AND:
            // The outputs may be partly filled by now, so callers must ignore them when the result
            // is false.
            if (!node) return false;
            fill_field(term->field, node->column, columns, field_mask);
            break;
        case ECS_TERM_NOT:
            if (node) return false;
            break;
        case ECS_TERM_OPTIONAL:
            if (node) fill_field(term->field, node->column, columns, field_mask);
            break;
        case ECS_TERM_OR: {
            i32 n = term->or_length;
            if (n <= 0) break;
            // A group that runs past the last term matches no table.
            if (t + n > query->term_count) return false;
            const EcsTableNode *found = nullptr;
            for (i32 k = 0; k < n && !found; k++)
                found = table_node(world, query->terms[t + k].id, table);
            if (!found) return false;
            // The first member present in the table wins, and its column goes to the field of the
            // group's head.
            fill_field(term->field, found->column, columns, field_mask);
            // Skips the other members, which would otherwise be evaluated on their own: a head at
            // 2 with length 3 sets t to 4, and the loop goes on at 5.
            t += n - 1;
            break;
        }
        default: break;
        }
    }
    return true;
}

// Appends at the tail, so matches follow the order in which tables were made. It does not look for
// an existing match, so each table must be offered once.
void ecs_query_match_table(EcsQuery *query, EcsTable *table)
{
    i16 columns[ECS_QUERY_MAX_TERMS];
    u32 mask;
    if (!ecs_query_match_terms(query, table, columns, &mask)) return;
    EcsWorld *w = query->world;
    EcsQueryMatch *m = (EcsQueryMatch *)world_alloc(w, sizeof(EcsQueryMatch), 1);
    m->table = table;
    memcpy(m->columns, columns, sizeof columns);
    m->field_mask = mask;
    // One word per column plus word 0 for the row set, the same layout as the table's own array.
    u32 words = (u32)table->column_count + 1;
    m->versions = (u64 *)world_alloc(w, (u64)words * sizeof(u64), 1);
    memcpy(m->versions, table->versions, (u64)words * sizeof(u64));
    // A table that already has rows counts as changed on the query's first pass.
    if (table->rows > 0) m->versions[0] = 0;
    if (query->last) query->last->next = m;
    else query->first = m;
    query->last = m;
    query->match_count++;
}

EcsQuery *ecs_query_create(EcsWorld *world, const EcsTerm *terms, i32 count)
{
    JX_ASSERT(count >= 0 && count <= (i32)ECS_QUERY_MAX_TERMS);
    EcsQuery *q = (EcsQuery *)world_alloc(world, sizeof(EcsQuery), 1);
    q->world = world;
    q->term_count = count;
    for (i32 i = 0; i < count; i++) {
        q->terms[i] = terms[i];
        bool evaluated = !(terms[i].source_kind >= 5 && terms[i].source_kind <= 7);
        // Only terms that matching really evaluates may add bits, or tables would be rejected for
        // a skipped term. Ids 9 and 70 set bits 9 and 6.
        if (terms[i].op == ECS_TERM_AND && evaluated) q->required |= 1ull << (terms[i].id % 64);
    }
    if (world->query_count == world->query_capacity) {
        i32 cap = world->query_capacity ? world->query_capacity * 2 : 8;
        // Only the list of pointers is replaced, so queries already handed out keep their
        // addresses.
        EcsQuery **list = (EcsQuery **)world_alloc(world, (u64)cap * sizeof(void *), 0);
        if (world->query_count) memcpy(list, world->queries, (u64)world->query_count * sizeof(void *));
        world->queries = list;
        world->query_capacity = cap;
    }
    world->queries[world->query_count++] = q;
    // Covers the tables that exist now; ecs_table_init offers each later one through the list just
    // extended.
    for (i32 t = 0; t < world->table_count; t++) ecs_query_match_table(q, ecs_table_at(world, t));
    return q;
}

const EcsQueryMatch *ecs_query_next(const EcsQuery *query, const EcsQueryMatch *prev)
{
    // The link is read at each step, so a match appended during a walk is still reached if the
    // walk has not ended.
    return prev ? prev->next : query->first;
}
