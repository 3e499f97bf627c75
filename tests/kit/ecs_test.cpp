// The ECS world: registry, entity index, lane records, queries, tables and spawning.
#include "engine/ecs/ecs.h"
#include "support/death.h"
#include "support/lanes.h"
#include "weather/lane_zero.h"

#include "lib/multicore_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

// Exercises the ECS world from component registration through spawning to queries and deferred
// work, mostly by looking straight at the world's own counters and arrays. Each fixture test gets
// a fresh world with four lanes in its own arena, and teardown destroys the world before the arena
// its memory comes from. Components must be registered before they are spawned; a spawn returns
// the first of a run of consecutive ids, and an entity's record then leads to its table and row.
// The death tests build separate worlds inside the statement that is expected to stop.
class EcsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
        world = ecs_world_create(&alloc, 4);
    }
    void TearDown() override
    {
        ecs_world_destroy(world);
        arena_destroy(arena);
    }
    u64 spawn(std::vector<EcsSpawnComponent> components, u32 count, u64 first = 0)
    {
        EcsSpawnDesc d{first, count, components.data(), (u32)components.size()};
        return ecs_spawn(world, &d);
    }
    EcsTable *table_of(u64 entity) { return ecs_entity_record(world, entity)->table; }
    Arena *arena = nullptr;
    Allocator alloc{};
    EcsWorld *world = nullptr;
};

// Two different short names with one FNV-1a 32 hash.
static std::pair<std::string, std::string> colliding_names()
{
    // Maps each hash to the first name that produced it, so a failed insert hands back the earlier
    // twin.
    std::unordered_map<u32, std::string> seen;
    const char *abc = "abcdefghijklmnopqrstuvwxyz0123456789";
    char s[6] = {0};
    // The counter is written as five base-36 digits, lowest first, so 37 becomes "bbaaa". Names
    // stay distinct for 36^5 = 60,466,176 steps, and a repeated 32-bit hash is to be expected long
    // before that.
    for (u32 i = 0;; i++) {
        u32 v = i;
        for (u32 k = 0; k < 5; k++, v /= 36) s[k] = abc[v % 36];
        auto [it, fresh] = seen.emplace(ecs_name_hash(s), s);
        if (!fresh) return {it->second, s};
    }
}

TEST_F(EcsTest, registry_hands_out_ids_by_name)
{
    u64 a = ecs_register_component(world, 152, 8, "ColliderBody");
    EXPECT_GE(a, 8u);
    EXPECT_EQ(ecs_register_component(world, 152, 8, "ColliderBody"), a);
    EXPECT_EQ(world->registry[a].size, 152u);
    // Registering the same name and layout again returned the old id and added no entry.
    EXPECT_EQ(world->component_count, 1);

    EXPECT_EQ(ecs_name_hash(""), 0x811c9dc5u);
    u64 empty = ecs_register_component(world, 4, 4, "");
    EXPECT_EQ(empty, a + 1);
    EXPECT_EQ(world->registry[empty].name_hash, 0x811c9dc5u);
    // The index entry points into the registry instead of holding a second description.
    EXPECT_EQ(world->component_index[empty].info, &world->registry[empty]);

    // Equal hashes share an id when their layouts agree.
    static std::pair<std::string, std::string> names = colliding_names();
    // Equal names would make the next check pass without testing a collision at all.
    ASSERT_NE(names.first, names.second);
    u64 first = ecs_register_component(world, 12, 4, names.first.c_str());
    // The registry tells components apart by hash, not by text, so the second name gets the first
    // one's id.
    EXPECT_EQ(ecs_register_component(world, 12, 4, names.second.c_str()), first);
}

TEST(EcsRegistryDeath, a_hash_twin_with_another_layout_or_a_full_registry_stops)
{
    // Static storage lets the lambda use the names without a capture, and the expected message
    // below is built from the same pair.
    static std::pair<std::string, std::string> names = colliding_names();
    auto twin = [] {
        // Nothing is released here: the death test runs this in a child process that should stop
        // inside the second registration.
        Arena *a = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        Allocator al;
        EcsWorld *w = ecs_world_create(arena_allocator(&al, a), 1);
        ecs_register_component(w, 12, 4, names.first.c_str());
        ecs_register_component(w, 16, 4, names.second.c_str());
    };
    EXPECT_DEATH(twin(), literal_regex("ecs_register_component: \"" + names.second +
                                       "\" (16 bytes, align 4) has the name hash of \"" +
                                       names.first + "\" (12 bytes, align 4)"));
    auto full = [] {
        Arena *a = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        Allocator al;
        EcsWorld *w = ecs_world_create(arena_allocator(&al, a), 1);
        // Each name keeps its own buffer, so an earlier name isn't overwritten while later ones
        // are registered.
        static char names[249][8];
        // One more than the 248 available ids, so the last registration is the one that has to
        // stop.
        for (u32 i = 0; i < 249; i++) {
            snprintf(names[i], sizeof names[i], "c%u", i);
            ecs_register_component(w, 4, 4, names[i]);
        }
    };
    EXPECT_DEATH(full(), literal_regex("ecs_register_component: all 248 component ids are taken"));
}

TEST_F(EcsTest, entity_index_reuses_dead_ids_and_skips_component_ids)
{
    // Ten entities are enough to occupy the first ids that components would otherwise receive.
    u64 e[10];
    for (u64 &id : e) id = ecs_entity_new(world);
    EXPECT_EQ(e[0], 1u);
    EXPECT_EQ(e[9], 10u);
    // The component counter steps over ids 8, 9 and 10, which entities hold.
    u64 c = ecs_register_component(world, 4, 4, "Health");
    EXPECT_EQ(c, 11u);
    // The component id is alive in the index, so no later entity gets it.
    EXPECT_EQ(ecs_entity_new(world), 12u);

    // Make alive: an alive id changes nothing.
    i32 alive = world->alive_count, dense = world->dense_count;
    ecs_entity_make_alive(world, e[3]);
    EXPECT_EQ(world->alive_count, alive);
    EXPECT_EQ(world->dense_count, dense);

    // The last alive id dies: it comes back before the max id grows.
    u64 last = world->dense[world->alive_count - 1];
    // Lowering the count by hand moves the border, which turns the last alive id into the first
    // dead one.
    world->alive_count--;
    u64 max = world->max_id.load();
    EXPECT_EQ(ecs_entity_new(world), last);
    EXPECT_EQ(world->max_id.load(), max);

    // A dead id made alive again swaps into the alive part.
    world->alive_count--;
    ecs_entity_make_alive(world, last);
    EXPECT_EQ(world->alive_count, alive);
    // An id counts as alive when its place in the dense array lies below alive_count.
    EXPECT_LT(ecs_entity_record(world, last)->dense, (u32)world->alive_count);
}

TEST_F(EcsTest, lane_op_records_and_map)
{
    // The splitmix64 finaliser: the first output of the generator seeded with 0.
    EXPECT_EQ(ecs_op_map_hash(0, 0), 0xE220A8397B1DCDAFull);
    // The first argument sits 32 bits above the second, so (1, 0) and (0, 2^32) form the same key.
    EXPECT_EQ(ecs_op_map_hash(1, 0), ecs_op_map_hash(0, 1ull << 32));

    EcsLaneRecord *lane = &world->lanes[1];
    const u32 n = 5000;
    for (u32 i = 0; i < n; i++) {
        EcsDeferredOp op{};
        // Each entity gets two ops, one for component 0 and one for component 1: i = 5 gives
        // entity 102 and component 1. All 5,000 pairs are therefore different.
        op.entity = 100 + i / 2;
        op.component = i % 2;
        u32 index = ecs_lane_push_op(lane, &op);
        ASSERT_EQ(index, i);
        ecs_lane_op_map_set(lane, op.entity, op.component, index);
    }
    EXPECT_EQ(lane->op_pages.count, 2u); // 4,096 ops a page
    // At least two slots per entry: the map grows early enough to stay no more than half full.
    EXPECT_GE(lane->slot_count, 2u * n);
    for (u32 i = 0; i < n; i++) ASSERT_EQ(ecs_lane_op_map_get(lane, 100 + i / 2, i % 2), i);
    // A new op for a mapped pair replaces the mapping.
    EcsDeferredOp again{};
    // The component stays 0 from the initialiser, so this op names the pair that op 0 already
    // holds.
    again.entity = 100;
    u32 index = ecs_lane_push_op(lane, &again);
    ecs_lane_op_map_set(lane, 100, 0, index);
    EXPECT_EQ(ecs_lane_op_map_get(lane, 100, 0), index);

    ecs_lane_op_map_clear(lane);
    // All bits set is the answer for a pair that isn't in the map.
    EXPECT_EQ(ecs_lane_op_map_get(lane, 100, 0), 0xFFFFFFFFu);
    EXPECT_EQ(lane->used_slots, 0u);
}

TEST_F(EcsTest, queries_match_tables_by_their_terms)
{
    // Ids rise in registration order and columns follow sorted ids. Table ab has A in column 0 and
    // B in 1, bd has B in 0 and D in 1, and the tag in at takes no column.
    u64 A = ecs_register_component(world, 4, 4, "A");
    u64 B = ecs_register_component(world, 8, 8, "B");
    u64 T = ecs_register_component(world, 0, 0, "Tag");
    u64 D = ecs_register_component(world, 4, 4, "D");
    u32 value = 0;
    u64 zero8 = 0;
    EcsTable *ab = table_of(spawn({{A, &value, 1}, {B, &zero8, 1}}, 1));
    EcsTable *at = table_of(spawn({{A, &value, 1}, {T, nullptr, 1}}, 1));
    EcsTable *bd = table_of(spawn({{B, &zero8, 1}, {D, &value, 1}}, 1));

    struct Case {
        const char *what;
        // A term lists its id, operator (0 and, 1 not, 2 optional, 3 or), source kind, field
        // number and, on the first term of an or-group, the group's length. Field -1 means that
        // the term fills none of its own.
        std::vector<EcsTerm> terms;
        EcsTable *table;
        bool match;
        std::vector<i16> columns; // fields 0.. expected
    };
    const Case cases[] = {
        {"and fills its field", {{A, 0, 0, 0, 0}, {B, 0, 0, 1, 0}}, ab, true, {0, 1}},
        {"and of an absent id fails", {{A, 0, 0, 0, 0}, {D, 0, 0, 1, 0}}, ab, false, {}},
        {"not of a held id rejects", {{A, 0, 0, 0, 0}, {T, 1, 0, -1, 0}}, at, false, {}},
        {"not of an absent id passes", {{A, 0, 0, 0, 0}, {B, 1, 0, -1, 0}}, at, true, {0}},
        {"a tag fills -1", {{T, 0, 0, 0, 0}}, at, true, {-1}},
        {"optional absent leaves -1", {{B, 0, 0, 0, 0}, {A, 2, 0, 1, 0}}, bd, true, {0, -1}},
        {"optional present fills", {{B, 0, 0, 0, 0}, {D, 2, 0, 1, 0}}, bd, true, {0, 1}},
        {"or-group all absent rejects", {{A, 3, 0, 0, 2}, {T, 0, 0, -1, 0}}, bd, false, {}},
        {"or-group second fills the head's field", {{T, 3, 0, 0, 2}, {D, 0, 0, -1, 0}}, bd, true, {1}},
        {"or-group past the last term fails", {{D, 3, 0, 0, 3}, {B, 0, 0, -1, 0}}, bd, false, {}},
        {"source kinds 5-7 are skipped", {{B, 0, 0, 0, 0}, {A, 0, 6, 1, 0}}, bd, true, {0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EcsQuery *q = ecs_query_create(world, c.terms.data(), (i32)c.terms.size());
        i16 columns[ECS_QUERY_MAX_TERMS];
        u32 mask = 0;
        // In the case where the second or-term matches, bd lacks the tag but holds D in column 1,
        // so the group's field 0 becomes 1.
        ASSERT_EQ(ecs_query_match_terms(q, c.table, columns, &mask), c.match);
        // Rejected cases list no columns, as only the result matters there.
        for (size_t f = 0; f < c.columns.size(); f++) EXPECT_EQ(columns[f], c.columns[f]) << f;
    }
    // The required mask rejects before any term is looked at.
    EcsTerm and_d{D, 0, 0, 0, 0};
    EcsQuery *qd = ecs_query_create(world, &and_d, 1);
    // The id is taken modulo 64, so ids 64 apart share a bit. A missing bit proves that a
    // component is absent, but a set bit doesn't prove that it is present, so the terms still have
    // to be checked.
    EXPECT_EQ(qd->required, 1ull << (D % 64));
    i16 columns[ECS_QUERY_MAX_TERMS];
    u32 mask;
    EXPECT_FALSE(ecs_query_match_terms(qd, ab, columns, &mask));
    // Created after the tables: it matched the one with rows, and snapshots word 0 as 0.
    ASSERT_EQ(qd->match_count, 1);
    EXPECT_EQ(qd->first->table, bd);
    // The table's own word 0 was already raised by its spawn, so the snapshot of 0 differs from
    // it.
    EXPECT_EQ(qd->first->versions[0], 0u);
    EXPECT_EQ(qd->first->versions[1], 1u);
    // A table made later is matched as it is made, before it has rows.
    u64 e = spawn({{D, &value, 1}}, 3);
    // Passing null gives the first match and passing a match gives the one after it, so this
    // reaches the second, the newly added table.
    const EcsQueryMatch *m = ecs_query_next(qd, ecs_query_next(qd, nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->table, table_of(e));
    // A new table's word 0 starts at 1 and its first spawn raises it, so the 1 shows that the
    // snapshot was taken before the rows arrived.
    EXPECT_EQ(m->versions[0], 1u);
    EXPECT_EQ(ecs_query_next(qd, m), nullptr);
}

TEST_F(EcsTest, spawns_land_in_the_table_of_their_component_set)
{
    u64 A = ecs_register_component(world, 4, 4, "A");
    u64 B = ecs_register_component(world, 8, 8, "B");
    u64 T = ecs_register_component(world, 0, 0, "Tag");
    u32 a[3] = {1, 2, 3};
    u64 b = 0xABCDEF;
    // The last value of a spawn component tells how its data is read: 1 means a single value for
    // every row, 0 means an array with one element per row.
    u64 e1 = spawn({{B, &b, 1}, {A, a, 0}}, 3);
    u64 e2 = spawn({{A, a, 0}, {B, &b, 1}}, 3);
    EcsTable *t = table_of(e1);
    // The two spawns list A and B in opposite order, yet the set of ids alone picks the table.
    EXPECT_EQ(table_of(e2), t);
    EXPECT_EQ(world->table_count, 1);
    EXPECT_EQ(t->rows, 6);
    EXPECT_EQ(t->versions[0], 3u); // raised once by each spawn
    // Columns follow the sorted ids; array data row by row, a single value in every row.
    u32 *ca = (u32 *)ecs_table_column(t, A);
    u64 *cb = (u64 *)ecs_table_column(t, B);
    EXPECT_EQ(ca[0], 1u);
    // Row 5 is the third row of the second spawn, so it takes a[2].
    EXPECT_EQ(ca[5], 3u);
    for (u32 r = 0; r < 6; r++) EXPECT_EQ(cb[r], 0xABCDEFu);
    EXPECT_EQ(t->entities[4], e2 + 1);
    EXPECT_EQ(ecs_entity_record(world, e2 + 2)->row, 5u);

    // The block's column indexes follow the caller's order; a tag has none.
    EcsSpawnComponent comps[3] = {{T, nullptr, 1}, {B, &b, 1}, {A, a, 1}};
    Allocator scratch;
    arena_allocator(&scratch, arena);
    EcsSpawnBlock block{};
    // fetch_add returns the old maximum, so the reserved run of two ids starts one above it.
    block.first_entity = (u32)world->max_id.fetch_add(2) + 1;
    block.count = 2;
    block.components = comps;
    block.component_count = 3;
    ecs_spawn_block(world, &block, &scratch);
    EXPECT_EQ(block.columns[0], -1);
    EXPECT_EQ(block.columns[1], 1);
    // A comes last in the caller's list but has the lowest id, so its column is 0.
    EXPECT_EQ(block.columns[2], 0);
    EXPECT_EQ(block.table->column_count, 2);
    // The tag counts among the table's three ids although only two columns exist.
    EXPECT_EQ(block.table->id_count, 3);
    EXPECT_TRUE(block.table->id_mask & (1ull << (T % 64)));
    EXPECT_LT(block.table->column_map[T], 0);
    EXPECT_EQ(ecs_table_column(block.table, T), nullptr);
    // Values are written in a separate step that takes a range of the block's rows; 0 to 2 covers
    // this whole block.
    ecs_spawn_block_fill(world, &block, 0, 2);

    // No components: records without a table.
    u64 bare = spawn({}, 2);
    EXPECT_EQ(table_of(bare), nullptr);
    EXPECT_NE(ecs_entity_record(world, bare + 1)->dense, 0u);
}

// A full table grows to the larger of twice its capacity and the rows needed. From 10, 15 rows
// give 20; 45 rows exceed 40 and give exactly 45; one more row gives 90.
TEST_F(EcsTest, tables_grow_to_twice_or_to_the_rows_needed)
{
    u64 A = ecs_register_component(world, 4, 4, "A");
    u32 v = 7;
    struct Step {
        u32 count;
        i32 capacity;
    } steps[] = {{10, 10}, {5, 20}, {30, 45}, {1, 90}};
    u64 first = 0;
    for (const Step &s : steps) {
        first = spawn({{A, &v, 1}}, s.count);
        EXPECT_EQ(table_of(first)->capacity, s.capacity) << s.count;
    }
    // Growing kept the rows.
    u32 *col = (u32 *)ecs_table_column(table_of(first), A);
    // All four spawns wrote 7, so any row lost while growing would show up here.
    for (i32 r = 0; r < table_of(first)->rows; r++) ASSERT_EQ(col[r], 7u);
}

TEST_F(EcsTest, big_tables_move_their_columns_into_arenas_of_their_own)
{
    // A row costs 24 bytes of data plus 8 for its entity id. 100 rows make 3,200 bytes, while 200
    // make 6,400 and pass this threshold.
    world->big_column_threshold = 4096;
    u64 A = ecs_register_component(world, 24, 8, "Wide");
    u8 value[24];
    memset(value, 0x5A, sizeof value);
    u64 e = spawn({{A, value, 1}}, 100); // 100 x 32 bytes: under the threshold
    EXPECT_EQ(world->big_table_count, 0u);
    spawn({{A, value, 1}}, 100); // 200 rows: big
    spawn({{A, value, 1}}, 300); // grows again: still listed once
    EcsTable *t = table_of(e);
    ASSERT_EQ(world->big_table_count, 1u);
    EXPECT_EQ(world->big_tables[0], t);
    ASSERT_NE(t->entity_arena, nullptr);
    ASSERT_NE(t->columns[0].arena, nullptr);
    EXPECT_STREQ(t->columns[0].arena->name, "ecs: table column");
    EXPECT_STREQ(t->entity_arena->name, "ecs: table column");
    const u8 *col = (const u8 *)ecs_table_column(t, A);
    // Looks at the last byte of each 24-byte value, which a short copy or a wrong row stride would
    // miss.
    for (i32 r = 0; r < t->rows; r++) ASSERT_EQ(col[(u64)r * 24 + 23], 0x5A) << r;
    EXPECT_EQ(t->entities[0], e);
    // The three spawns took consecutive ids, so row 499 holds the first id plus 499.
    EXPECT_EQ(t->entities[499], e + 499);
}

TEST_F(EcsTest, given_first_entities_and_dead_ids)
{
    u64 A = ecs_register_component(world, 4, 4, "A");
    u32 v = 1;
    u64 max = world->max_id.load();
    EXPECT_EQ(spawn({{A, &v, 1}}, 4, 5000), 5000u);
    // Ids chosen by the caller leave the world's own counter where it was.
    EXPECT_EQ(world->max_id.load(), max);
    EXPECT_EQ(table_of(5003)->rows, 4);

    // Two dead ids wait after the alive ones; a spawn takes their place and moves them up.
    u64 d1 = ecs_entity_new(world), d2 = ecs_entity_new(world);
    world->alive_count -= 2;
    i32 alive = world->alive_count;
    // The spawn needs a consecutive run, so it takes three new ids rather than the two dead ones.
    u64 first = spawn({{A, &v, 1}}, 3);
    EXPECT_EQ(world->alive_count, alive + 3);
    EXPECT_EQ(world->dense[alive], first);
    EXPECT_EQ(world->dense[alive + 3], d1);
    EXPECT_EQ(world->dense[alive + 4], d2);
    // The records have to follow the move, since a stale place would make a later revival swap the
    // wrong entry.
    EXPECT_EQ(ecs_entity_record(world, d1)->dense, (u32)alive + 3);
    EXPECT_EQ(ecs_entity_record(world, d2)->dense, (u32)alive + 4);
    // Three spawned ids and two dead ones lie past the old border.
    EXPECT_EQ(world->dense_count, alive + 5);
}

TEST(EcsSpawnDeath, an_unregistered_component_stops_the_spawn)
{
    auto spawn_with = [](u64 id) {
        Arena *a = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        Allocator al;
        EcsWorld *w = ecs_world_create(arena_allocator(&al, a), 1);
        u64 A = ecs_register_component(w, 4, 4, "A");
        u32 v = 0;
        EcsSpawnComponent c[2] = {{A, &v, 1}, {id, &v, 1}};
        EcsSpawnDesc d{0, 1, c, 2};
        ecs_spawn(w, &d);
    };
    // 77 lies within the range of component ids but was never registered; 300 lies beyond that
    // range. Both stop with the same message, which names column 1 because column 0 is valid.
    EXPECT_DEATH(spawn_with(77), literal_regex("assert triggered: ecs_spawn_block: column 1 is not a registered component"));
    EXPECT_DEATH(spawn_with(300), literal_regex("assert triggered: ecs_spawn_block: column 1 is not a registered component"));
}

TEST_F(EcsTest, deferred_spawns_take_disjoint_ids_and_land_when_applied)
{
    u64 A = ecs_register_component(world, 4, 4, "Lane");
    // The values outlive the lanes' calls, as the spawns are only applied later.
    static u32 lane_values[4][100];
    u64 firsts[4] = {};
    u64 created[4] = {};
    ecs_defer_begin(world);
    Barrier b{};
    run_lanes(4, 4, &b, nullptr, [&](ThreadContext *ctx) {
        u32 lane = ctx->lane;
        for (u32 i = 0; i < 100; i++) lane_values[lane][i] = lane * 1000 + i;
        EcsSpawnComponent c{A, lane_values[lane], 0, nullptr, nullptr};
        EcsSpawnDesc d{0, 100, &c, 1};
        // The ids come back at once, even though no table exists until the deferred work is
        // applied.
        firsts[lane] = ecs_spawn(world, &d);
        created[lane] = ecs_entity_new(world);
    });
    ecs_defer_end(world);
    // One spawn per lane; the single entities made beside them don't count here.
    EXPECT_EQ(world->deferred_spawn_count.load(), 4);
    EXPECT_EQ(world->table_count, 0); // nothing applied yet
    for (u32 l = 0; l < 4; l++) EXPECT_EQ(world->lanes[l].spawns.count, 1u);

    ecs_apply_deferred(world);
    EXPECT_EQ(world->deferred_spawn_count.load(), 0);
    EcsTable *t = table_of(firsts[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows, 400);
    const u32 *col = (const u32 *)ecs_table_column(t, A);
    std::vector<u64> ids;
    for (u32 l = 0; l < 4; l++) {
        for (u32 i = 0; i < 100; i++) {
            // Rows are looked up through the record, so the test doesn't depend on the order in
            // which the lanes' spawns are applied. Lane 2's entity 7 must hold 2007 wherever it
            // landed.
            const EcsEntityRecord *r = ecs_entity_record(world, firsts[l] + i);
            ASSERT_EQ(r->table, t);
            ASSERT_EQ(col[r->row], l * 1000 + i);
            ids.push_back(firsts[l] + i);
        }
        EXPECT_LT(ecs_entity_record(world, created[l])->dense, (u32)world->alive_count);
        ids.push_back(created[l]);
        EXPECT_EQ(world->lanes[l].spawns.count, 0u);
        EXPECT_EQ(world->lanes[l].op_count, 0u);
    }
    // Sorting puts equal ids side by side, so finding no equal neighbours among the 404 ids proves
    // that no two lanes were given the same one.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}
