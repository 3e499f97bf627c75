// The catalog index (cooked path → type id and row) and the source roots of the engine and
// the project's modules. Both are built once, on the main thread, at the end of the first
// tick that finds the catalog ready; nothing rebuilds or frees them while the system lives.
#include "engine/assets/asset_internal.h"

#include "engine/assets/asset_types.h"
#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <string.h>

static const u32 CATALOG_MIN_SLOTS = 16;

// The typed-array checks of a blob array, reported instead of stopping: the index or roots
// are simply not built from a bad array.
static bool array_ok(const BlobPtr *p, const char *name, u32 size)
{
    if (p->size == 0) return true;
    if (p->type_size == 0 || p->size % p->type_size != 0) {
        JX_LOG_ERROR("assets", "BlobPtr size not aligned to type_size. Total %, Type Size %, Remained %",
                     p->size, p->type_size, p->type_size ? p->size % p->type_size : p->size);
        return false;
    }
    if (p->typehash != fnv1a32(name)) {
        const TypeDesc *found = type_table_find_by_hash(p->typehash);
        JX_LOG_ERROR("assets", "BlobPtr type mismatch. Expected '%' (hash=%, size=%), Got '%' (hash=%, size=%)",
                     name, fnv1a32(name), size, found ? found->name : "<unknown>", p->typehash, p->type_size);
        return false;
    }
    if (p->type_size != size) {
        JX_LOG_ERROR("assets", "BlobPtr type_size mismatch for '%'. Expected %, Got %", name, size, p->type_size);
        return false;
    }
    return true;
}

static const char *string_blob_text(const StringBlob *s)
{
    return s->len ? (const char *)s + s->offset : "";
}

void asset_build_catalog_index(AssetSystem *s)
{
    AssetCatalogIndex *ix = &s->catalog_index;
    if (ix->built) return;
    AssetEntry *e = asset_entry(s, s->catalog);
    if (!e || e->state != ASSET_STATE_READY || !e->data) return;
    const AssetCatalogBlob *cat = (const AssetCatalogBlob *)e->data;
    if (!array_ok(&cat->entries, "AssetCatalogEntryBlob", sizeof(AssetCatalogEntryBlob))) {
        ix->built = 1; // a bad catalog is not indexed, and not looked at again every frame
        return;
    }
    u32 rows = cat->entries.size / sizeof(AssetCatalogEntryBlob);
    const AssetCatalogEntryBlob *items =
        rows ? (const AssetCatalogEntryBlob *)((const u8 *)&cat->entries + cat->entries.offset) : nullptr;

    u64 slots = CATALOG_MIN_SLOTS;
    while (slots < (u64)rows * 2) slots *= 2;
    // The row count is the catalog file's: an index that does not fit the heap is not built,
    // and lookups by path then miss, rather than ending the game.
    u32 *keys = (u32 *)s->alloc.alloc(s->alloc.user, slots * sizeof(u32), 16, 1);
    u64 *type_ids = keys ? (u64 *)s->alloc.alloc(s->alloc.user, slots * sizeof(u64), 16, 1) : nullptr;
    u32 *row_of = type_ids ? (u32 *)s->alloc.alloc(s->alloc.user, slots * sizeof(u32), 16, 0) : nullptr;
    if (!row_of) {
        if (type_ids) s->alloc.free(s->alloc.user, type_ids);
        if (keys) s->alloc.free(s->alloc.user, keys);
        JX_LOG_ERROR("assets",
                     "assets: the index of % catalog rows does not fit the asset heap "
                     "(AssetSystemCreateDesc.reserve_size, %); the catalog is not indexed",
                     rows, fmt_bytes(s->alloc.reserved(s->alloc.user)));
        ix->built = 1;
        return;
    }
    u32 mask = (u32)slots - 1;
    for (u32 i = 0; i < rows; i++) {
        u32 key = fnv1a32(string_blob_text(&items[i].path));
        if (key == 0) key = 1; // 0 marks an empty slot
        u32 k = key & mask;
        while (keys[k]) k = (k + 1) & mask;
        keys[k] = key;
        type_ids[k] = items[i].type_id;
        row_of[k] = i;
    }
    ix->keys = keys;
    ix->type_ids = type_ids;
    ix->rows = row_of;
    ix->mask = mask;
    s->roots = asset_source_roots_build("jxproject.jxt", &s->alloc);
    ix->built = 1;
}

// ---- source roots -------------------------------------------------------------------------

// A copy without trailing separators; null when nothing is left.
static char *trimmed_copy(const char *path, Allocator *alloc)
{
    u32 n = (u32)strlen(path);
    while (n && (path[n - 1] == '/' || path[n - 1] == '\\')) n--;
    return n ? cstr_dup_n(alloc, path, n) : nullptr;
}

// The document parsed into a blob of type, or null when it is missing or does not parse.
static void *parse_file(const char *path, const TypeDesc *type, Allocator *scratch, bool *read_failed)
{
    OsFileData file = os_read_file(path, scratch);
    if (!file.ok) {
        if (read_failed) *read_failed = true;
        return nullptr;
    }
    u32 size = 0;
    void *blob = jxtext_to_blob(String{(const char *)file.data, file.size}, type, &size, scratch);
    if (!blob && read_failed) *read_failed = true;
    return blob;
}

static const char *find_sdk_folder(Allocator *scratch)
{
    if (os_file_exists("src/engine")) return nullptr;
    OsPathList dirs = os_list_dir_recursive(".", scratch);
    for (u32 i = 0; i < dirs.count; i++)
        if (os_file_exists(fmt_alloc(scratch, "%/jxsdk.jxt", dirs.paths[i]).value)) return dirs.paths[i];
    return nullptr;
}

AssetSourceRoots asset_source_roots_build(const char *project_path, Allocator *alloc)
{
    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);

    const JxProjectConfig *project = nullptr;
    if (os_file_exists(project_path)) {
        bool failed = false;
        project = (const JxProjectConfig *)parse_file(project_path, &jx_type_JxProjectConfig, &scratch, &failed);
        if (failed) {
            JX_LOG_ERROR("assets",
                         "assets: % does not parse; catalog sources under the engine and modules will not resolve",
                         project_path);
            project = nullptr;
        }
    }
    u32 module_count = 0;
    const StringBlob *modules = nullptr;
    if (project && array_ok(&project->modules, "StringBlob", sizeof(StringBlob))) {
        module_count = project->modules.size / sizeof(StringBlob);
        modules = (const StringBlob *)((const u8 *)&project->modules + project->modules.offset);
    }

    AssetSourceRoots roots = {};
    roots.items = (AssetSourceRoot *)alloc->alloc(alloc->user, (u64)(module_count + 1) * sizeof(AssetSourceRoot), 16, 1);

    const char *engine = nullptr;
    if (project && project->engine.len) engine = trimmed_copy(string_blob_text(&project->engine), &scratch);
    else if (const char *sdk = find_sdk_folder(&scratch)) engine = trimmed_copy(sdk, &scratch);
    if (engine && strcmp(engine, ".") != 0)
        roots.items[roots.count++] = AssetSourceRoot{"@engine", cstr_dup_n(alloc, engine, (u32)strlen(engine))};

    for (u32 i = 0; i < module_count; i++) {
        char *folder = trimmed_copy(string_blob_text(&modules[i]), alloc);
        if (!folder) continue;
        const char *module_file = fmt_alloc(&scratch, "%/module.jxt", folder).value;
        const JxModuleConfig *m = (const JxModuleConfig *)parse_file(module_file, &jx_type_JxModuleConfig, &scratch, nullptr);
        String name = m && m->name.len ? String{string_blob_text(&m->name), m->name.len}
                                       : path_file_name(string_cstr(folder));
        const char *alias = fmt_alloc(alloc, "@module:%", name).value;
        roots.items[roots.count++] = AssetSourceRoot{alias, folder};
    }
    temp_scope_end(scope);
    return roots;
}
