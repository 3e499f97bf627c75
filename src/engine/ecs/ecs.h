// ecs.h: the ECS world. Entities live as rows of archetype tables, one table per sorted set
// of component ids, with one column per sized component and one entity column. Components
// are registered by name (ids 8..255; ids share the entity id space, so the counter skips ids
// that entities hold). A block of entities with one set of component data is spawned in one
// step, or, while the lanes run in parallel (the deferred flag), recorded on the calling lane
// and applied later by ecs_apply_deferred.
//
// Memory: the world's arrays come from the allocator it was made with and are never freed one
// by one; columns of tables past the big-column threshold live in arenas of their own, and
// each lane records into its own arena; ecs_world_destroy releases those arenas. Broken
// invariants are fatal assertions: a spawn with an unregistered component, a second
// registration under an equal name hash with another size or alignment, a full registry.
#pragma once

#include "lib/base.h"
#include "lib/grow_array.h"
#include "lib/memory.h"

#include <atomic>

struct OsMutex;
struct EcsTable;

#define ECS_MAX_COMPONENTS 256
#define ECS_FIRST_COMPONENT_ID 8
#define ECS_QUERY_MAX_TERMS 16
#define ECS_ENTITY_PAGE_SIZE 1024
#define ECS_OP_PAGE_SIZE 4096
#define ECS_TABLE_PAGE_SIZE 64

struct EcsComponentInfo {
    u32 size; // 0: a tag, which gets no column
    u32 align;
    u64 name_hash; // FNV-1a 32 of the name
    u64 id;        // 0: a free entry
    const char *name; // the caller's string, which must outlive the world
};

// One per component of a table, linked into the component's list of tables.
struct EcsTableNode {
    EcsTable *table;
    i16 column;   // -1 for a tag
    i16 position; // of the id in the table's sorted id list
    EcsTableNode *next; // older
    EcsTableNode *prev; // newer
};

struct EcsComponentRecord {
    u64 id; // 0: not registered
    EcsComponentInfo *info;
    EcsTableNode *oldest;
    EcsTableNode *newest;
    i32 node_count;
    EcsTableNode **by_table; // indexed by table index; null: the table lacks the component
    i32 by_table_capacity;
};

struct EcsEntityRecord {
    EcsTable *table; // null: no table
    u32 row;
    u32 dense; // position in the dense array; 0: not in the index
};

struct EcsDeferredOp {
    u32 kind; // 0: an entity was created
    u64 entity;
    u64 component;
    u64 extra[2];
};

struct EcsOpSlot {
    u32 tag; // occupied only when equal to the map's current tag
    u32 op;
};

typedef void (*EcsSpawnInitFn)(void *user, void *first_row, const void *data, u32 first_index,
                               u32 rows, u64 first_entity);

struct EcsSpawnComponent {
    u64 id;
    const void *data;
    u32 single_value; // non-zero: one value for every row; zero: count values
    EcsSpawnInitFn init; // null: copy the data
    void *user;
};

struct EcsSpawnDesc {
    u64 first_entity; // 0: take new ids
    u32 count;
    const EcsSpawnComponent *components;
    u32 component_count;
};

struct EcsDeferredSpawn {
    u64 first_entity;
    u32 count;
    EcsSpawnComponent *components; // the lane's copy of the records (not of the data)
    u32 component_count;
    u64 extra[3];
};

struct EcsLaneRecord {
    GrowArray<EcsDeferredOp *> op_pages; // pages of 4,096 ops
    u32 op_count;
    GrowArray<EcsDeferredSpawn> spawns;
    EcsOpSlot *slots; // the op map
    u32 slot_count;   // a power of two
    u32 used_slots;
    i32 tag;
    Allocator map_allocator;  // the op map's slot arrays
    Allocator data_allocator; // op pages and copies of spawn records
};

struct EcsColumn {
    void *data;
    EcsComponentInfo *info; // its size is the element size
    Arena *arena;           // big tables only
};

struct EcsTable {
    u64 index; // slot in the pool; also indexes every component's by-table array
    u64 *ids;  // sorted ascending
    i32 id_count;
    u64 *entities;
    EcsColumn *columns; // one per sized component, in id order
    i32 rows;
    i32 capacity;
    i32 pending; // rows of a spawn in progress
    Arena *entity_arena; // big tables only
    u64 id_mask;   // bit (id mod 64) of every id
    u64 *versions; // column count + 1 words; word 0 counts changes of the row set
    i16 column_count;
    i16 *column_map; // 256 entries: 0 absent, column + 1, or ~position for a tag
};

struct EcsTableKey {
    u64 *ids;
    i32 count;
};

struct EcsTableBucket {
    EcsTableKey *keys;
    EcsTable **tables;
    i32 count;
    i32 capacity;
};

struct EcsTableMap {
    EcsTableBucket *buckets;
    i32 bucket_count;
    Allocator *allocator;
};

enum EcsTermOp : i16 {
    ECS_TERM_AND = 0,
    ECS_TERM_NOT = 1,
    ECS_TERM_OPTIONAL = 2,
    ECS_TERM_OR = 3, // head of an or-group of or_length terms
};

struct EcsTerm {
    u64 id;
    i16 op;
    u16 source_kind; // kinds 5, 6 and 7 are not evaluated against tables
    i8 field;        // 0..15; negative: fills no field
    i8 or_length;
};

struct EcsQueryMatch {
    EcsTable *table;
    i16 columns[ECS_QUERY_MAX_TERMS]; // -1: absent or a tag
    u32 field_mask;
    u64 *versions; // snapshot of the table's column versions
    EcsQueryMatch *next;
};

struct EcsWorld;

struct EcsQuery {
    EcsWorld *world;
    EcsTerm terms[ECS_QUERY_MAX_TERMS];
    i32 term_count;
    u64 required; // bit (id mod 64) of every id a matching table must hold
    EcsQueryMatch *first;
    EcsQueryMatch *last;
    i32 match_count;
};

struct EcsWorld {
    // The entity index.
    u64 *dense; // [0] reserved | alive | reserved for a spawn | dead ids for reuse
    EcsEntityRecord **pages;
    i32 dense_count;
    i32 dense_capacity;
    i32 alive_count;
    i32 pages_in_use;
    i32 page_capacity;
    std::atomic<u64> max_id;
    Allocator *index_allocator;
    i32 reserved_count;

    Allocator allocator;
    u64 big_column_threshold; // bytes of a table's rows past which its columns get arenas
    u64 next_component_id;
    EcsComponentInfo registry[ECS_MAX_COMPONENTS];
    EcsComponentRecord component_index[ECS_MAX_COMPONENTS];
    i32 component_count;

    // Table pool, map and big tables.
    EcsTable **table_pages;
    i32 table_pages_in_use;
    i32 table_page_capacity;
    i32 table_count;
    EcsTableMap table_map;
    EcsTable **big_tables;
    u32 big_table_count;
    u32 big_table_capacity;

    EcsQuery **queries;
    i32 query_count;
    i32 query_capacity;

    EcsLaneRecord *lanes; // one per lane, by the calling thread's home lane
    Arena **lane_arenas;
    u32 lane_count;
    u32 deferred; // non-zero while the lanes run in parallel
    std::atomic<i32> deferred_spawn_count;
    OsMutex *registry_mutex;
};

// World --------------------------------------------------------------------------------------

// A world whose arrays come from allocator, with one lane record per lane (1..64). The table
// map starts with 64 buckets and the big-column threshold at 16 MiB; both are fields that may
// be lowered before the first spawn.
EcsWorld *ecs_world_create(Allocator *allocator, u32 lane_count);
// Releases the arenas of big tables and lanes and the registry lock (the allocator's memory
// goes with its owner).
void ecs_world_destroy(EcsWorld *world);

// Registry and entity index ------------------------------------------------------------------

u32 ecs_name_hash(const char *name);
// The id of the component of that name, registered with that size and alignment when new.
// Any thread.
u64 ecs_register_component(EcsWorld *world, u32 size, u32 align, const char *name);
u64 ecs_entity_new(EcsWorld *world);
void ecs_entity_make_alive(EcsWorld *world, u64 id);
// The record page holding id's record (entry id & 1023), made on first use.
EcsEntityRecord *ecs_entity_page(EcsWorld *world, u32 id);
EcsEntityRecord *ecs_entity_record(EcsWorld *world, u64 id);

// Lane records -------------------------------------------------------------------------------

u64 ecs_op_map_hash(u64 entity, u64 component);
u32 ecs_lane_push_op(EcsLaneRecord *lane, const EcsDeferredOp *op);
void ecs_lane_op_map_set(EcsLaneRecord *lane, u64 entity, u64 component, u32 op_index);
// The op mapped to (entity, component), or 0xFFFFFFFF.
u32 ecs_lane_op_map_get(const EcsLaneRecord *lane, u64 entity, u64 component);
// Empties the map by raising its tag.
void ecs_lane_op_map_clear(EcsLaneRecord *lane);
EcsDeferredOp *ecs_lane_op(const EcsLaneRecord *lane, u32 index);
// The calling thread's lane record.
EcsLaneRecord *ecs_lane_record(EcsWorld *world);

// Deferred mode: ids and spawns are recorded on the calling lane until applied.
void ecs_defer_begin(EcsWorld *world);
void ecs_defer_end(EcsWorld *world);
// Outside deferred mode, on one thread: makes the recorded entities alive and the recorded
// spawns' tables and rows as a direct spawn does, then empties every lane's records. The
// callers keep the component data of their deferred spawns valid until this returns.
void ecs_apply_deferred(EcsWorld *world);

// Queries ------------------------------------------------------------------------------------

// A query of count terms (at most 16), its required mask the ids of its and-terms, matched
// against every existing table and registered for the tables made later.
EcsQuery *ecs_query_create(EcsWorld *world, const EcsTerm *terms, i32 count);
bool ecs_query_match_terms(const EcsQuery *query, const EcsTable *table,
                           i16 columns[ECS_QUERY_MAX_TERMS], u32 *field_mask);
void ecs_query_match_table(EcsQuery *query, EcsTable *table);
// The match after prev (the first for null), or null at the end.
const EcsQueryMatch *ecs_query_next(const EcsQuery *query, const EcsQueryMatch *prev);

// Tables and spawning ------------------------------------------------------------------------

struct EcsSpawnBlock {
    u32 first_entity;
    i32 count;
    const EcsSpawnComponent *components;
    u32 component_count;
    EcsTable *table;
    i16 *columns; // per component in the caller's order; -1 for a tag
    u32 first_dense;
    u32 first_row;
};

// Spawns count entities and returns the first id (first..first + count - 1).
u64 ecs_spawn(EcsWorld *world, const EcsSpawnDesc *desc);
void ecs_spawn_block(EcsWorld *world, EcsSpawnBlock *block, Allocator *scratch);
void ecs_spawn_block_fill(EcsWorld *world, EcsSpawnBlock *block, u32 start, u32 end);
EcsTable *ecs_table_alloc(EcsWorld *world);
void ecs_table_init(EcsWorld *world, EcsTable *table, const u64 *ids, i32 count);
EcsTable *ecs_table_map_find(const EcsTableMap *map, const u64 *ids, i32 count);
void ecs_table_map_insert(EcsTableMap *map, const u64 *ids, i32 count, EcsTable *table);
void ecs_table_grow(EcsWorld *world, EcsTable *table, i32 new_capacity);
void *ecs_column_realloc(EcsWorld *world, Arena **arena_slot, void *old_data, u32 element_size,
                         i32 keep_rows, i32 new_capacity, bool big);
// The table of index, or null.
EcsTable *ecs_table_at(const EcsWorld *world, i32 index);
// The column of a component in a table (data pointer), or null when absent or a tag.
void *ecs_table_column(const EcsTable *table, u64 component);
