// The command table and the built-in "log" command. The table keeps descriptors as given
// (names are not copied), grows by doubling in its own arena and is guarded by a spin lock,
// since subsystems may register from any thread.
#include "engine/jx_command_registry.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

#include <atomic>

// Must stay above zero: table_create uses it as the first capacity, and growth only doubles that
// value.
static const u32 JX_CMD_FIRST_CAPACITY = 64;

struct JxCommandTable {
    Arena *arena;
    JxCommandDesc *entries;
    u32 capacity;
    u32 count;
};

// Null entries mean the table does not exist yet; each access checks for that under the lock and
// calls table_create first.
static JxCommandTable g_table;
static std::atomic<u32> g_lock{0};

// Spins until it changes g_lock from 0 (free) to 1 (held). The lock is not recursive: code that
// holds it and calls a public function that locks would spin forever.
static void table_lock(void)
{
    u32 expected = 0;
    while (!g_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange writes the value it saw into expected; without this reset the next try
        // could match 1 and "take" a lock that is already held.
        expected = 0;
        __builtin_ia32_pause();
    }
}

// The release store pairs with the acquire in table_lock, so the next holder sees every table
// write made before it.
static void table_unlock(void)
{
    g_lock.store(0, std::memory_order_release);
}

// Levels the "log" command accepts, by their exact first word.
struct LogLevelName {
    const char *word;
    i32 level;
};

static const LogLevelName LOG_LEVELS[] = {
    {"info", OS_LOG_INFO},
    {"warn", OS_LOG_WARN},
    {"error", OS_LOG_ERROR},
};

// Splits the arguments into a level, a category and the remaining text: "warn  net link lost" logs
// "link lost" at the warn level under "net". Without a category or text, those parts are empty
// strings.
static void command_log(const JxCommandCall *call, void *user)
{
    (void)user;
    const char *args = call->args ? call->args : "";
    u64 word = strcspn(args, " ");
    i32 level = -1;
    // Comparing the length as well as the bytes makes the match exact, so neither "inf" nor
    // "information" selects info.
    for (const LogLevelName &l : LOG_LEVELS)
        if (strlen(l.word) == word && memcmp(args, l.word, word) == 0) level = l.level;
    if (level < 0) {
        jx_command_reply(call, "log needs a level: info, warn or error");
        return;
    }
    const char *p = args + word;
    while (*p == ' ') ++p;
    u64 category_length = strcspn(p, " ");
    const char *category_end = p + category_length;
    Arena *scratch = scratch_arena(nullptr);
    // A thread without a context scratches in a few KiB: an argument's word must not run it out.
    u64 room = scratch->reserved - scratch->position;
    if (category_length + 1 > room) category_length = room > 0 ? room - 1 : 0;
    TempScope scope = temp_scope_begin(scratch);
    char *category = (char *)arena_alloc(scratch, category_length + 1, 1, 0);
    memcpy(category, p, category_length);
    category[category_length] = 0;
    // Continues from the end of the whole category word, so the tail of a shortened category does
    // not leak into the message.
    p = category_end;
    while (*p == ' ') ++p;
    // The text goes in as an argument and not as the format, so a % typed by the caller is not
    // read as a placeholder.
    os_logf(level, category, "script", 0, "%", p);
    temp_scope_end(scope);
}

// Made on first use, under the lock, with "log" already in place.
static void table_create(void)
{
    g_table.arena = arena_create(JX_MB(1), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(g_table.arena != nullptr, "assert triggered: jx: command registry: no memory (% bytes)",
               JX_MB(1));
    arena_set_name(g_table.arena, "jx: command registry");
    g_table.capacity = JX_CMD_FIRST_CAPACITY;
    g_table.entries = (JxCommandDesc *)arena_alloc(g_table.arena, sizeof(JxCommandDesc) * g_table.capacity,
                                                   alignof(JxCommandDesc), 1);
    g_table.entries[0] = JxCommandDesc{.name = "log", .handler = command_log, .flags = JX_CMD_REGISTERED};
    g_table.count = 1;
}

void jx_command_register(const char *name, JxCommandFunc handler, void *user)
{
    JxCommandDesc desc = {.name = name, .handler = handler, .user = user, .flags = JX_CMD_REGISTERED};
    jx_command_register_desc(&desc);
}

// The name pointer is stored as given, so the string must outlive its entry. The undo assertion
// comes before the lock is taken.
void jx_command_register_desc(const JxCommandDesc *desc)
{
    JX_ASSERTF(!(desc->flags & JX_CMD_UNDOABLE) || desc->undo,
               "assert triggered: jx_command_register_desc: JX_CMD_UNDOABLE needs desc->undo");
    if (!desc->name) return;
    table_lock();
    if (!g_table.entries) table_create();
    for (u32 i = 0; i < g_table.count; ++i) {
        if (strcmp(g_table.entries[i].name, desc->name) == 0) {
            // Overwrites the whole descriptor in its slot, including the name pointer and user
            // pointer; the count stays the same, so names stay unique.
            g_table.entries[i] = *desc;
            table_unlock();
            return;
        }
    }
    if (g_table.count == g_table.capacity) {
        // The 65th command finds count 64 equal to capacity 64 and doubles it to 128. The entries
        // may move here, so no pointer into them may be kept outside the lock.
        u32 capacity = g_table.capacity;
        while (capacity < g_table.count + 1) capacity *= 2;
        g_table.entries = (JxCommandDesc *)arena_realloc(g_table.arena, g_table.entries,
                                                         sizeof(JxCommandDesc) * capacity, 1);
        g_table.capacity = capacity;
    }
    g_table.entries[g_table.count++] = *desc;
    table_unlock();
}

void jx_command_reply(const JxCommandCall *call, const char *text)
{
    if (!call || !call->reply) return;
    JxCommandReply *r = call->reply;
    // Stops at 127 bytes to leave room for the NUL; null text becomes an empty reply with length
    // 0.
    u64 n = text ? strnlen(text, JX_CMD_REPLY_CAPACITY - 1) : 0;
    if (n) memcpy(r->text, text, n);
    r->text[n] = 0;
    r->length = (u32)n;
    r->success = 0;
}

u32 jx_command_find(const char *name, JxCommandDesc *out)
{
    if (!name) return 0;
    table_lock();
    if (!g_table.entries) table_create();
    u32 found = 0;
    for (u32 i = 0; i < g_table.count && !found; ++i) {
        if (strcmp(g_table.entries[i].name, name) == 0) {
            // Copied while the lock is held, because another thread could replace the entry or
            // move the array right after the unlock.
            if (out) *out = g_table.entries[i];
            found = 1;
        }
    }
    table_unlock();
    return found;
}

// Creates the table if needed, so the first call already reports a count of 1 and a capacity of
// 64.
JxCommandTableInfo jx_command_table_info(void)
{
    table_lock();
    if (!g_table.entries) table_create();
    JxCommandTableInfo info = {.count = g_table.count, .capacity = g_table.capacity};
    table_unlock();
    return info;
}
