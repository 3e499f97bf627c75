// Archetype tables (pool, map, columns and their growth) and spawning.
#include "engine/ecs/ecs.h"

#include "lib/thread_context.h"
#include "lib/wyhash.h"
#include "os/os_log.h"

#include <string.h>

// Stores entities in archetype tables and spawns blocks of them. ecs_spawn takes the ids and, in
// deferred mode, only records the request on the calling lane. Otherwise ecs_spawn_block finds or
// makes the table for the sorted component ids and reserves dense positions and rows,
// ecs_spawn_block_fill writes ids, records and column data into that space, and ecs_spawn then
// counts the reserved part as alive and as rows. That order matters, because fill writes only to
// places the block step reserved. A new table is linked into its components' records and offered
// to the existing queries while it is initialized.
static void *world_alloc(EcsWorld *w, u64 size, u32 zero)
{
    return w->allocator.alloc(w->allocator.user, size, 16, zero);
}

// Table pool and map ----------------------------------------------------------------------------

EcsTable *ecs_table_at(const EcsWorld *world, i32 index)
{
    if (index < 0 || index >= world->table_count) return nullptr;
    return &world->table_pages[index / ECS_TABLE_PAGE_SIZE][index % ECS_TABLE_PAGE_SIZE];
}

// Takes the next slot of a paged pool. Index 130, for instance, is slot 2 of page 2. Growth
// replaces only the array of page pointers, so an EcsTable pointer stays valid as more tables are
// made.
EcsTable *ecs_table_alloc(EcsWorld *world)
{
    i32 index = world->table_count;
    i32 page = index / ECS_TABLE_PAGE_SIZE;
    if (page >= world->table_page_capacity) {
        i32 cap = world->table_page_capacity ? world->table_page_capacity * 2 : 4;
        if (cap < page + 1) cap = page + 1;
        EcsTable **pages = (EcsTable **)world_alloc(world, (u64)cap * sizeof(void *), 1);
        if (world->table_pages_in_use)
            memcpy(pages, world->table_pages, (u64)world->table_pages_in_use * sizeof(void *));
        world->table_pages = pages;
        world->table_page_capacity = cap;
    }
    // Relies on the page array being allocated zeroed: a null entry means the page has not been
    // made yet.
    if (!world->table_pages[page]) {
        world->table_pages[page] =
            (EcsTable *)world_alloc(world, ECS_TABLE_PAGE_SIZE * sizeof(EcsTable), 1);
        world->table_pages_in_use = page + 1;
    }
    EcsTable *t = &world->table_pages[page][index % ECS_TABLE_PAGE_SIZE];
    // ecs_table_init ORs into id_mask, and ecs_table_grow reads null arenas and zero rows as an
    // empty table, so the slot must start zeroed.
    memset(t, 0, sizeof *t);
    t->index = (u64)index;
    world->table_count++;
    return t;
}

// Hashes the ids as raw bytes in the order given, so callers must pass them sorted or the same set
// lands under another key.
static u64 key_hash(const u64 *ids, i32 count) { return wyhash(ids, (u64)count * 8, 0); }

static bool key_equal(const EcsTableKey *k, const u64 *ids, i32 count)
{
    return k->count == count && (count == 0 || memcmp(k->ids, ids, (u64)count * 8) == 0);
}

// The bucket is chosen modulo bucket_count and nothing rehashes, so the count must stay fixed once
// the bucket array exists.
static EcsTableBucket *map_bucket(const EcsTableMap *map, const u64 *ids, i32 count)
{
    return &map->buckets[key_hash(ids, count) % (u64)map->bucket_count];
}

EcsTable *ecs_table_map_find(const EcsTableMap *map, const u64 *ids, i32 count)
{
    // The bucket array is made by the first insert; until then each lookup misses.
    if (!map->buckets) return nullptr;
    const EcsTableBucket *b = map_bucket(map, ids, count);
    for (i32 i = 0; i < b->count; i++)
        if (key_equal(&b->keys[i], ids, count)) return b->tables[i];
    return nullptr;
}

void ecs_table_map_insert(EcsTableMap *map, const u64 *ids, i32 count, EcsTable *table)
{
    Allocator *al = map->allocator;
    if (!map->buckets)
        map->buckets = (EcsTableBucket *)al->alloc(
            al->user, (u64)map->bucket_count * sizeof(EcsTableBucket), 16, 1);
    EcsTableBucket *b = map_bucket(map, ids, count);
    // A key already present keeps its entry and only has its table replaced, so a bucket holds one
    // entry per id set.
    for (i32 i = 0; i < b->count; i++) {
        if (key_equal(&b->keys[i], ids, count)) {
            b->tables[i] = table;
            return;
        }
    }
    if (b->count == b->capacity) {
        i32 cap = b->capacity ? b->capacity * 2 : 4;
        EcsTableKey *keys = (EcsTableKey *)al->alloc(al->user, (u64)cap * sizeof(EcsTableKey), 16, 1);
        EcsTable **tables = (EcsTable **)al->alloc(al->user, (u64)cap * sizeof(void *), 16, 1);
        if (b->count) {
            memcpy(keys, b->keys, (u64)b->count * sizeof(EcsTableKey));
            memcpy(tables, b->tables, (u64)b->count * sizeof(void *));
        }
        b->keys = keys;
        b->tables = tables;
        b->capacity = cap;
    }
    EcsTableKey *k = &b->keys[b->count];
    // The map keeps its own copy of the ids, since ecs_spawn_block passes an array from scratch
    // memory.
    k->ids = (u64 *)al->alloc(al->user, (u64)(count ? count : 1) * 8, 16, 1);
    if (count) memcpy(k->ids, ids, (u64)count * 8);
    k->count = count;
    b->tables[b->count++] = table;
}

// Tables ----------------------------------------------------------------------------------------

void ecs_table_init(EcsWorld *world, EcsTable *table, const u64 *ids, i32 count)
{
    table->ids = (u64 *)world_alloc(world, (u64)(count ? count : 1) * 8, 1);
    if (count) memcpy(table->ids, ids, (u64)count * 8);
    table->id_count = count;
    // Ids 64 apart share a bit, such as 8 and 72, so the mask can rule a table out but cannot
    // prove that it holds an id.
    for (i32 i = 0; i < count; i++) table->id_mask |= 1ull << (ids[i] % 64);

    table->column_map = (i16 *)world_alloc(world, ECS_MAX_COMPONENTS * sizeof(i16), 1);
    i32 columns = 0;
    for (i32 i = 0; i < count; i++) {
        u64 id = ids[i];
        if (id >= ECS_MAX_COMPONENTS) continue;
        // The complement keeps a tag's entry negative even at position 0: position 0 gives -1 and
        // position 3 gives -4, while 0 stays free to mean absent. The next pass overwrites the
        // entries of sized components.
        table->column_map[id] = (i16)~i;
        const EcsComponentRecord *rec = &world->component_index[id];
        if (rec->id != 0 && rec->info->size != 0) columns++;
    }
    table->columns = (EcsColumn *)world_alloc(world, (u64)(columns ? columns : 1) * sizeof(EcsColumn), 1);
    // Columns are numbered in id order, passing over tags. With 8 a tag and 9 and 10 sized, the
    // map holds -1 for 8, 1 for 9 and 2 for 10.
    i16 c = 0;
    for (i32 i = 0; i < count; i++) {
        u64 id = ids[i];
        if (id >= ECS_MAX_COMPONENTS) continue;
        EcsComponentRecord *rec = &world->component_index[id];
        if (rec->id == 0 || rec->info->size == 0) continue;
        table->columns[c].info = rec->info;
        table->column_map[id] = (i16)(c + 1);
        c++;
    }
    table->column_count = c;

    table->versions = (u64 *)world_alloc(world, (u64)(c + 1) * sizeof(u64), 0);
    // Starting at 1 leaves 0 free as a value that differs from a fresh table's, which
    // ecs_query_match_table uses to mark a table as changed.
    for (i32 i = 0; i <= c; i++) table->versions[i] = 1;

    // Runs after the column map is final, because each node copies its column number from it.
    for (i32 i = 0; i < count; i++) {
        u64 id = ids[i];
        if (id >= ECS_MAX_COMPONENTS) continue;
        EcsComponentRecord *rec = &world->component_index[id];
        if (rec->id == 0) continue;
        EcsTableNode *node = (EcsTableNode *)world_alloc(world, sizeof(EcsTableNode), 1);
        node->table = table;
        i16 entry = table->column_map[id];
        node->column = entry > 0 ? (i16)(entry - 1) : (i16)-1;
        node->position = (i16)i;
        // New nodes join at the newest end: next leads to older tables and prev to newer ones.
        node->next = rec->newest;
        if (rec->newest) rec->newest->prev = node;
        else rec->oldest = node;
        rec->newest = node;
        rec->node_count++;
        i64 index = (i64)table->index;
        if (index >= rec->by_table_capacity) {
            i64 cap = rec->by_table_capacity ? (i64)rec->by_table_capacity * 2 : 16;
            // Doubling may still fall short, because the array is indexed by table and not by node
            // count. A component first used by table 40 would get 16 entries, so the capacity
            // becomes 41.
            if (cap < index + 1) cap = index + 1;
            EcsTableNode **list = (EcsTableNode **)world_alloc(world, (u64)cap * sizeof(void *), 1);
            if (rec->by_table_capacity)
                memcpy(list, rec->by_table, (u64)rec->by_table_capacity * sizeof(void *));
            rec->by_table = list;
            rec->by_table_capacity = (i32)cap;
        }
        rec->by_table[index] = node;
    }

    // Must come last: matching looks the table up through by_table and copies its column count and
    // versions, all set above.
    for (i32 q = 0; q < world->query_count; q++) ecs_query_match_table(world->queries[q], table);
}

void *ecs_column_realloc(EcsWorld *world, Arena **arena_slot, void *old_data, u32 element_size,
                         i32 keep_rows, i32 new_capacity, bool big)
{
    // Returns storage for new_capacity elements with the first keep_rows preserved; the rest is
    // not cleared. The result may be at a new address, so callers must store it in place of the
    // old pointer.
    u64 needed = (u64)element_size * (u64)new_capacity;
    u64 keep = (u64)element_size * (u64)(keep_rows > 0 ? keep_rows : 0);
    // Small columns move to a new block at each growth, and the old block stays with the world's
    // allocator.
    if (!big) {
        void *data = world_alloc(world, needed ? needed : 1, 0);
        if (old_data && keep) memcpy(data, old_data, keep);
        return data;
    }
    Arena *arena = *arena_slot;
    if (arena && arena->reserved >= needed) {
        // In place while the data is the arena's last allocation.
        if (old_data) return arena_realloc(arena, old_data, needed, 0);
        return arena_alloc(arena, needed, 16, 0);
    }
    // Reserves eight times the present need, so that later doublings can stay in this arena
    // instead of copying into another.
    Arena *fresh = arena_create(needed * 8, JX_KB(64), __FILE__, __LINE__);
    arena_set_name(fresh, "ecs: table column");
    void *data = arena_alloc(fresh, needed, 16, 0);
    if (old_data && keep) memcpy(data, old_data, keep);
    // Comes after the copy, since old_data may live in the arena being destroyed.
    arena_destroy(arena);
    *arena_slot = fresh;
    return data;
}

void ecs_table_grow(EcsWorld *world, EcsTable *table, i32 new_capacity)
{
    // Once a table is big it stays big: its entity arena exists from then on, so the size test and
    // the registration below run once per table.
    bool big = table->entity_arena != nullptr;
    if (!big) {
        // A row costs 8 bytes for the entity id plus each component's size. With components of 12
        // and 16 bytes that is 36, so a 16 MiB threshold is first passed at a capacity of 466,034
        // rows.
        u64 row_bytes = 8;
        for (i32 c = 0; c < table->column_count; c++) row_bytes += table->columns[c].info->size;
        if ((u64)new_capacity * row_bytes > world->big_column_threshold) {
            big = true;
            if (world->big_table_count == world->big_table_capacity) {
                u32 cap = world->big_table_capacity ? world->big_table_capacity * 2 : 16;
                EcsTable **list = (EcsTable **)world_alloc(world, (u64)cap * sizeof(void *), 0);
                if (world->big_table_count)
                    memcpy(list, world->big_tables, (u64)world->big_table_count * sizeof(void *));
                world->big_tables = list;
                world->big_table_capacity = cap;
            }
            // ecs_world_destroy finds the column arenas through this list, so a table must be on
            // it before it gets any.
            world->big_tables[world->big_table_count++] = table;
        }
    }
    // Only committed rows are carried over, not pending ones, so growth has to happen before a
    // block's rows are filled.
    table->entities = (u64 *)ecs_column_realloc(world, &table->entity_arena, table->entities, 8,
                                                table->rows, new_capacity, big);
    for (i32 c = 0; c < table->column_count; c++) {
        EcsColumn *col = &table->columns[c];
        col->data = ecs_column_realloc(world, &col->arena, col->data, col->info->size, table->rows,
                                       new_capacity, big);
    }
    table->capacity = new_capacity;
}

void *ecs_table_column(const EcsTable *table, u64 component)
{
    if (component >= ECS_MAX_COMPONENTS) return nullptr;
    i16 entry = table->column_map[component];
    // Tags and absent components both have entries of 0 or less. The pointer holds until the table
    // next grows.
    return entry > 0 ? table->columns[entry - 1].data : nullptr;
}

// Spawning ------------------------------------------------------------------------------------

void ecs_spawn_block(EcsWorld *world, EcsSpawnBlock *block, Allocator *scratch)
{
    // Single-threaded preparation: it does the allocating and growing for the block, so that
    // ecs_spawn_block_fill has only to write. With no components the table stays null and the
    // entities get index entries but no row.
    u32 n = block->component_count;
    block->columns = (i16 *)scratch->alloc(scratch->user, (u64)(n ? n : 1) * sizeof(i16), 16, 0);
    if (n) {
        for (u32 i = 0; i < n; i++) {
            u64 id = block->components[i].id;
            JX_ASSERTF(id < ECS_MAX_COMPONENTS && world->registry[id].id != 0,
                       "assert triggered: ecs_spawn_block: column % is not a registered component", i);
        }
        u64 *sorted = (u64 *)scratch->alloc(scratch->user, (u64)n * 8, 16, 0);
        // Insertion sort, so that the order the caller lists components in does not matter: 12, 8,
        // 10 becomes 8, 10, 12 and finds the same table as any other order.
        for (u32 i = 0; i < n; i++) {
            u64 id = block->components[i].id;
            u32 k = i;
            while (k > 0 && sorted[k - 1] > id) {
                sorted[k] = sorted[k - 1];
                k--;
            }
            sorted[k] = id;
        }
        EcsTable *table = ecs_table_map_find(&world->table_map, sorted, (i32)n);
        if (!table) {
            table = ecs_table_alloc(world);
            ecs_table_init(world, table, sorted, (i32)n);
            ecs_table_map_insert(&world->table_map, sorted, (i32)n, table);
        }
        block->table = table;
        // The table's columns follow sorted ids while the caller's data follows its own order;
        // this array translates between them.
        for (u32 i = 0; i < n; i++) {
            i16 entry = table->column_map[block->components[i].id];
            block->columns[i] = entry > 0 ? (i16)(entry - 1) : (i16)-1;
        }
    }

    i32 count = block->count;
    if (count > 0) {
        u32 first = block->first_entity;
        u32 last = first + (u32)count - 1;
        // Makes each record page the block touches. For first 1000 and count 100 the last id is
        // 1099, so pages 0 and 1 are both made.
        for (u32 page = first >> 10; page <= (last >> 10); page++) ecs_entity_page(world, page << 10);
    }

    i32 needed = world->dense_count + count;
    if (needed > world->dense_capacity) {
        i32 cap = world->dense_capacity * 2;
        if (cap < needed) cap = needed;
        Allocator *al = world->index_allocator;
        world->dense = (u64 *)al->realloc(al->user, world->dense, (u64)cap * sizeof(u64), 0);
        world->dense_capacity = cap;
    }
    // Dead ids waiting at the block's place move up past it.
    u32 first_dense = (u32)(world->alive_count + world->reserved_count);
    // With 8 alive, a dense count of 10 and a block of 3, first_dense is 8 and two dead ids move
    // from positions 8 and 9 to 11 and 12.
    u32 dead = (u32)world->dense_count - first_dense;
    if (dead && count) {
        memmove(&world->dense[first_dense + (u32)count], &world->dense[first_dense], (u64)dead * 8);
        for (u32 i = 0; i < dead; i++) {
            u32 pos = first_dense + (u32)count + i;
            // Each moved id's record must follow it, or its dense position would point into the
            // new block.
            ecs_entity_record(world, world->dense[pos])->dense = pos;
        }
    }
    block->first_dense = first_dense;
    world->reserved_count += count;
    world->dense_count += count;

    if (block->table) {
        EcsTable *t = block->table;
        // Rows already pending are counted too, so this block starts behind them.
        i32 first_row = t->rows + t->pending;
        if (first_row + count > t->capacity) {
            i32 cap = t->capacity * 2;
            if (cap < first_row + count) cap = first_row + count;
            ecs_table_grow(world, t, cap);
        }
        t->pending += count;
        block->first_row = (u32)first_row;
    } else {
        block->first_row = 0;
    }
}

// Writes entries start to end - 1, counted within the block. Ranges that don't overlap touch
// separate dense positions, records and rows. The rows are not yet counted in the table; the
// caller does that afterwards.
void ecs_spawn_block_fill(EcsWorld *world, EcsSpawnBlock *block, u32 start, u32 end)
{
    EcsTable *t = block->table;
    for (u32 i = start; i < end; i++) {
        u64 entity = (u64)block->first_entity + i;
        u32 pos = block->first_dense + i;
        world->dense[pos] = entity;
        EcsEntityRecord *rec = ecs_entity_record(world, entity);
        rec->table = t;
        rec->row = t ? block->first_row + i : 0;
        rec->dense = pos;
        if (t) t->entities[block->first_row + i] = entity;
    }
    if (!t || end <= start) return;
    for (u32 c = 0; c < block->component_count; c++) {
        i16 column = block->columns[c];
        if (column < 0) continue;
        const EcsSpawnComponent *sc = &block->components[c];
        u32 s = t->columns[column].info->size;
        // Offset in bytes from the column's start: first_row 10, start 4 and 12-byte elements give
        // 14 * 12 = 168.
        u8 *dst = (u8 *)t->columns[column].data + (u64)(block->first_row + start) * s;
        u32 rows = end - start;
        if (sc->init) {
            // The callback gets the unshifted data pointer and the block's first entity, so it
            // must apply the start index itself.
            sc->init(sc->user, dst, sc->data, start, rows, block->first_entity);
        } else if (sc->single_value) {
            for (u32 r = 0; r < rows; r++) memcpy(dst + (u64)r * s, sc->data, s);
        } else {
            // The source holds one value per entity of the block, so it is offset by start but not
            // by first_row.
            memcpy(dst, (const u8 *)sc->data + (u64)start * s, (u64)rows * s);
        }
    }
}

u64 ecs_spawn(EcsWorld *world, const EcsSpawnDesc *desc)
{
    u64 first = desc->first_entity;
    // The atomic add returns the old maximum: from 20, a count of 5 yields first 21 and leaves the
    // counter at 25. A given id is used as it is, which lets ecs_apply_deferred replay a spawn
    // under the ids already handed out.
    if (first == 0) first = world->max_id.fetch_add(desc->count) + 1;

    if (world->deferred) {
        EcsLaneRecord *lane = ecs_lane_record(world);
        Allocator *al = &lane->data_allocator;
        u32 n = desc->component_count;
        // The component records are copied because the caller's array may be gone by the time they
        // are applied.
        EcsSpawnComponent *copy = (EcsSpawnComponent *)al->alloc(
            al->user, (u64)(n ? n : 1) * sizeof(EcsSpawnComponent), 16, 1);
        if (n) memcpy(copy, desc->components, (u64)n * sizeof(EcsSpawnComponent));
        EcsDeferredSpawn rec{};
        rec.first_entity = first;
        rec.count = desc->count;
        rec.components = copy;
        rec.component_count = n;
        grow_array_push(&lane->spawns, rec);
        world->deferred_spawn_count.fetch_add(1);
        return first;
    }

    TempScope scope = temp_scope_begin(scratch_arena(&world->allocator));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    EcsSpawnBlock block{};
    block.first_entity = (u32)first;
    block.count = (i32)desc->count;
    block.components = desc->components;
    block.component_count = desc->component_count;
    ecs_spawn_block(world, &block, &scratch);
    ecs_spawn_block_fill(world, &block, 0, desc->count);
    // The reserved ids sit directly behind the alive ones, so raising the count is enough to make
    // them alive.
    world->alive_count += world->reserved_count;
    world->reserved_count = 0;
    // A spawn of zero entities leaves nothing pending, so the row-set version changes only when
    // rows were added.
    if (block.table && block.table->pending) {
        block.table->rows += block.table->pending;
        block.table->pending = 0;
        block.table->versions[0]++;
    }
    // The block's column list lives in this scope, so it must outlast the fill above.
    temp_scope_end(scope);
    return first;
}
