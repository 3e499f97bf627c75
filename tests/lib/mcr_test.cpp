// The lane task queue: graphs run by all lanes with every task run exactly once and after its
// dependencies, reuse across frames, growth, and the fatal misuse cases.
#include "lib/multicore_runtime.h"

#include "lib/memory.h"
#include "lib/random.h"
#include "os/os_init.h"
#include "support/death.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct OsStart : ::testing::Environment {
    void SetUp() override { os_init(); }
};
const bool g_os_start = (::testing::AddGlobalTestEnvironment(new OsStart), true);

// A queue in an arena of its own.
struct QueueFixture {
    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator al;
    MCRTaskQueue q{};
    QueueFixture() { arena_allocator(&al, arena); }
    ~QueueFixture() { arena_destroy(arena); }
};

// One task of a graph: it checks that its dependencies ran before it in this frame.
struct Graph;
struct Node {
    Graph *graph;
    u32 index;
    std::vector<u32> deps;
    std::atomic<u32> runs{0};
};
struct Graph {
    std::vector<Node> nodes;
    std::atomic<u32> frame{0};
    std::atomic<u32> order_errors{0};
    std::atomic<u32> lanes_used{0}; // bit per lane
};

void run_node(void *user)
{
    Node *n = (Node *)user;
    Graph *g = n->graph;
    u32 frame = g->frame.load(std::memory_order_relaxed);
    for (u32 d : n->deps)
        if (g->nodes[d].runs.load(std::memory_order_relaxed) != frame + 1) g->order_errors.fetch_add(1);
    if (n->runs.fetch_add(1, std::memory_order_relaxed) != frame) g->order_errors.fetch_add(1);
    g->lanes_used.fetch_or(1u << tctx_get()->lane, std::memory_order_relaxed);
}

void add_graph(MCRTaskQueue *q, Graph *g)
{
    for (Node &n : g->nodes) {
        std::vector<MCRTaskHandle> deps(n.deps.begin(), n.deps.end());
        EXPECT_EQ(mcr_task_add(q, run_node, &n, deps.data(), (u32)deps.size()), n.index);
    }
}

// Runs the graph for frames on lanes; the main lane adds the tasks before each run.
void run_frames(MCRTaskQueue *q, Graph *g, u32 lanes, u32 frames)
{
    Barrier b{};
    run_lanes(lanes, lanes, &b, nullptr, [&](ThreadContext *ctx) {
        for (u32 f = 0; f < frames; ++f) {
            if (ctx->lane == 0) {
                g->frame = f;
                add_graph(q, g);
            }
            mcr_queue_run(q);
            // The run returns on every lane with every task done.
            for (const Node &n : g->nodes)
                if (n.runs.load(std::memory_order_relaxed) != f + 1) g->order_errors.fetch_add(1);
            lane_sync(ctx); // the main lane adds the next frame's tasks only after every check
        }
    });
}

TEST(mcr, empty_queue_returns_on_every_lane)
{
    QueueFixture f;
    mcr_queue_create(&f.q, &f.al, 8);
    Graph g;
    run_frames(&f.q, &g, 4, 20);
    EXPECT_EQ(f.q.task_count, 0u);
    EXPECT_EQ(g.order_errors.load(), 0u);
}

// Four independent tasks and a fifth that depends on all of them.
TEST(mcr, join_task_runs_after_all_its_dependencies)
{
    QueueFixture f;
    mcr_queue_create(&f.q, &f.al, 5);
    Graph g;
    g.nodes = std::vector<Node>(5);
    for (u32 i = 0; i < 5; ++i) {
        g.nodes[i].graph = &g;
        g.nodes[i].index = i;
    }
    g.nodes[4].deps = {0, 1, 2, 3};
    run_frames(&f.q, &g, 4, 500);
    EXPECT_EQ(g.order_errors.load(), 0u);
    for (const Node &n : g.nodes) EXPECT_EQ(n.runs.load(), 500u);
}

void random_graph(Graph &g, u32 tasks, u32 max_deps, u32 seed)
{
    Rng rng;
    rng_init(&rng, seed);
    g.nodes = std::vector<Node>(tasks);
    for (u32 i = 0; i < tasks; ++i) {
        Node &n = g.nodes[i];
        n.graph = &g;
        n.index = i;
        u32 count = i ? rng_next_u32(&rng) % (max_deps + 1) : 0;
        for (u32 k = 0; k < count; ++k) n.deps.push_back(rng_next_u32(&rng) % i);
    }
}

// Random graphs whose dependencies all point at earlier tasks, on several lane counts, over
// many frames: each task runs exactly once a frame, after its dependencies, and the queue
// empties itself between frames.
TEST(mcr, random_graphs_run_every_task_once_per_frame)
{
    struct Case {
        u32 lanes, tasks, max_deps, frames;
    };
    const Case cases[] = {{1, 200, 3, 20}, {2, 1000, 4, 50}, {4, 1000, 4, 50}, {8, 300, 6, 20}};
    u32 seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lanes);
        QueueFixture f;
        mcr_queue_create(&f.q, &f.al, c.tasks);
        Graph g;
        random_graph(g, c.tasks, c.max_deps, seed++);
        run_frames(&f.q, &g, c.lanes, c.frames);
        EXPECT_EQ(g.order_errors.load(), 0u);
        for (const Node &n : g.nodes) ASSERT_EQ(n.runs.load(), c.frames) << n.index;
        EXPECT_EQ(f.q.task_count, 0u);
        EXPECT_EQ(f.q.edge_count, 0u);
        EXPECT_EQ(f.q.counters->ready_tail, 0u);
    }
}

// One task releases 40 dependents (more than one batch), which all feed one last task.
TEST(mcr, wide_fan_out_and_fan_in)
{
    QueueFixture f;
    const u32 fan = 40;
    mcr_queue_create(&f.q, &f.al, fan + 2);
    Graph g;
    g.nodes = std::vector<Node>(fan + 2);
    for (u32 i = 0; i < fan + 2; ++i) {
        g.nodes[i].graph = &g;
        g.nodes[i].index = i;
        if (i >= 1 && i <= fan) g.nodes[i].deps = {0};
        if (i == fan + 1)
            for (u32 k = 1; k <= fan; ++k) g.nodes[i].deps.push_back(k);
    }
    run_frames(&f.q, &g, 3, 100);
    EXPECT_EQ(g.order_errors.load(), 0u);
    for (const Node &n : g.nodes) EXPECT_EQ(n.runs.load(), 100u);
}

TEST(mcr, queue_grows_and_keeps_working)
{
    QueueFixture f;
    mcr_queue_create(&f.q, &f.al, 2);
    EXPECT_EQ(f.q.capacity, 2u);
    EXPECT_EQ(f.q.edge_capacity, 64u);
    mcr_queue_create_ex(&f.q, &f.al, 300, 600);
    EXPECT_EQ(f.q.capacity, 300u);
    EXPECT_EQ(f.q.edge_capacity, 600u);
    mcr_queue_create_ex(&f.q, &f.al, 10, 10); // never shrinks
    EXPECT_EQ(f.q.capacity, 300u);
    EXPECT_EQ(f.q.edge_capacity, 600u);
    Graph g;
    random_graph(g, 300, 2, 7);
    run_frames(&f.q, &g, 2, 10);
    EXPECT_EQ(g.order_errors.load(), 0u);
}

void nothing(void *) {}

TEST(mcr, misuse_is_fatal)
{
    struct Case {
        const char *what;
        u32 capacity;
        u32 edges;          // 0 = 32 per task
        u32 plain_tasks;    // added first, without dependencies
        std::vector<MCRTaskHandle> deps; // of one more task
        const char *message;
    };
    const Case cases[] = {
        {"too many tasks", 2, 0, 3, {}, "assert triggered: MCRTaskQueue tasks overflow: task_id=2 >= 2"},
        {"u16 ids", 65537, 0, 65537, {},
         "assert triggered: MCRTaskHandle overflow: task_id=65536 exceeds u16 max"},
        {"too many edges", 2, 0, 1, std::vector<MCRTaskHandle>(65, 0),
         "assert triggered: MCRTaskQueue edge overflow: 65 edges (capacity 64); size the queue with "
         "mcr_queue_create_ex"},
        {"handle past capacity", 2, 0, 1, {5},
         "assert triggered: MCRTaskQueue dependency handle 5 >= capacity 2"},
        {"handle not added yet", 4, 0, 1, {2},
         "assert triggered: MCRTaskQueue dependency handle 2 is not a task added before task 1"},
        {"itself", 4, 0, 1, {1},
         "assert triggered: MCRTaskQueue dependency handle 1 is not a task added before task 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                QueueFixture f;
                if (c.edges) mcr_queue_create_ex(&f.q, &f.al, c.capacity, c.edges);
                else mcr_queue_create(&f.q, &f.al, c.capacity);
                for (u32 i = 0; i < c.plain_tasks; ++i) mcr_task_add(&f.q, nothing, nullptr, nullptr, 0);
                mcr_task_add(&f.q, nothing, nullptr, c.deps.data(), (u32)c.deps.size());
            },
            literal_regex(c.message));
    }
}

} // namespace
