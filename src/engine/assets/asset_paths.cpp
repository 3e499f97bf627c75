// Asset paths: which file a request names (cooked, source or shader), the cooked name of a
// source file, and the ".zst" variant of a compressed asset. None of this fails: a path that
// exists nowhere maps to its "cooked/" form and fails when it is read.
#include "engine/assets/asset_internal.h"

#include "lib/fmt.h"
#include "lib/string.h"
#include "os/os_file.h"

#include <string.h>

const char *const ASSET_SHADER_BACKEND = "vulkan";

// Where sources and cooked files live. The built-in mappings read the source roots and the
// cooked root; the shader roots and cook folder describe the cook's side of the same layout.
struct AssetCookLayout {
    // The counts are written by hand in COOK_LAYOUT and must match the arrays they describe.
    u32 source_root_count;
    const char *const *source_roots;
    const char *cooked_root;
    u32 shader_root_count;
    const char *const *shader_roots;
    const char *shader_cook_dir;
};

static const char *const SOURCE_ROOTS[] = {"assets"};
static const char *const SHADER_ROOTS[] = {"shaders"};
static constexpr AssetCookLayout COOK_LAYOUT = {
    .source_root_count = 1,
    .source_roots = SOURCE_ROOTS,
    .cooked_root = "cooked",
    .shader_root_count = 1,
    .shader_roots = SHADER_ROOTS,
    .shader_cook_dir = "out/shader_cook_deps",
};

static bool has_prefix(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static bool has_suffix(const char *s, const char *suffix)
{
    u64 n = strlen(s), m = strlen(suffix);
    // The length test comes first; without it, a string shorter than the suffix would be read from
    // before its start.
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

static char *dup_text(const char *s, Allocator *alloc)
{
    return cstr_dup_n(alloc, s, (u32)strlen(s));
}

template <typename... A> static char *format(Allocator *alloc, const char *f, const A &...a)
{
    return (char *)fmt_alloc(alloc, f, a...).value;
}

// Turns a requested path into the file to read. "ui/a.png" becomes "cooked/ui/a.png" if that
// exists, else "assets/ui/a.png" if that exists, else the cooked form again. The result is a new
// string from alloc in every case.
char *asset_map_path(const char *path, u32 http, u32 *unchecked, Allocator *alloc)
{
    if (!path) path = "";
    // One leading separator is dropped, since dependency paths such as "/ui/a.ktx" carry it.
    if (*path == '/' || *path == '\\') path++;
    bool shader = has_prefix(path, "shaders/") && has_suffix(path, ".glsl");
    bool in_assets = has_prefix(path, "assets/");
    if (!in_assets && !has_prefix(path, "cooked/") && !shader) {
        char *cooked = format(alloc, "cooked/%", path);
        // Remote files cannot be probed from here, so the cooked form is taken as it is.
        if (http) return cooked;
        // A caller that passes unchecked gets the cooked guess without touching the disk and must
        // check it itself. The flag is set here but not cleared on the other paths, so it has to
        // start at 0.
        if (unchecked) {
            *unchecked = 1;
            return cooked;
        }
        if (os_file_exists(cooked)) return cooked;
        char *source = format(alloc, "assets/%", path);
        return os_file_exists(source) ? source : cooked;
    }
    // Only cooked files are asked for remotely: "assets/a/b.png" becomes "cooked/a/b.png".
    if (http && in_assets) return format(alloc, "cooked/%", path + strlen("assets/"));
    return dup_text(path, alloc);
}

u32 asset_add_source_mapping(AssetSystem *s, const char *extension, AssetSourceMapFn fn)
{
    AssetSourceMapping *m = asset_list_push(&s->mappings, &s->alloc);
    // The pointer is kept, not the text, so the extension must outlive the system; the built-in
    // ones are string literals.
    m->extension = extension;
    m->fn = fn;
    return s->mappings.count - 1;
}

char *asset_apply_source_mapping(AssetSystem *s, const char *path, Allocator *alloc)
{
    // Returns either a new string from a mapping or the path pointer it was given, so a caller
    // must not treat the result as a separate copy.
    String ext = path_extension(string_cstr(path));
    if (ext.len == 0) return (char *)path;
    for (u32 i = 0; i < s->mappings.count; i++) {
        const AssetSourceMapping *m = &s->mappings.items[i];
        // The comparison includes the dot and is case-sensitive: ".PNG" does not match ".png". The
        // first match ends the search, so a later mapping for the same extension has no effect.
        if (strlen(m->extension) != ext.len || memcmp(m->extension, ext.value, ext.len) != 0)
            continue;
        return m->fn ? m->fn(path, alloc) : (char *)path;
    }
    return (char *)path;
}

char *asset_compressed_path(const char *path, const char *suffix, Allocator *alloc)
{
    // Compressed variants live under the cooked root, so "assets/a.png" with ".zst" becomes
    // "cooked/a.png.zst". Other paths just gain the suffix.
    if (has_prefix(path, "assets/"))
        return format(alloc, "cooked/%%", path + strlen("assets/"), suffix);
    return format(alloc, "%%", path, suffix);
}

static const char *strip_root(const char *path, const char *root)
{
    u64 n = strlen(root);
    // The '/' test keeps "assets2/x" from matching "assets", and the length test demands at least
    // one character after the slash.
    if (strlen(path) > n + 1 && strncmp(path, root, n) == 0 && path[n] == '/') return path + n + 1;
    return nullptr;
}

const char *asset_strip_source_root(const char *path)
{
    for (u32 i = 0; i < COOK_LAYOUT.source_root_count; i++)
        if (const char *rest = strip_root(path, COOK_LAYOUT.source_roots[i])) return rest;
    // Paths have often been through asset_map_path and already start with "cooked/"; without this
    // step the mappings would produce "cooked/cooked/...".
    if (const char *rest = strip_root(path, COOK_LAYOUT.cooked_root)) return rest;
    return path;
}

// The folder part (before the last separator) and the stem of a stripped source path.
struct SourceParts {
    String dir;
    String stem;
};

static SourceParts source_parts(const char *path, Allocator *alloc)
{
    String p = string_cstr(asset_strip_source_root(path));
    return SourceParts{path_parent_dir(p, alloc), path_stem(path_file_name(p), alloc)};
}

char *asset_cook_text_mapping(const char *path, Allocator *alloc)
{
    String stripped = string_cstr(asset_strip_source_root(path));
    // Replaces every ".jxt" in the path: "assets/a/b.jxt" becomes "cooked/a/b.jxa".
    String cooked = string_replace_all(stripped, string_cstr(".jxt"), string_cstr(".jxa"), alloc);
    return format(alloc, "%/%", COOK_LAYOUT.cooked_root, cooked);
}

char *asset_cook_model_mapping(const char *path, Allocator *alloc)
{
    SourceParts p = source_parts(path, alloc);
    // A model gets a folder of its own: "assets/props/crate.glb" becomes
    // "cooked/props/crate/crate.jxa". The form without a folder avoids an empty segment for files
    // at the root.
    if (p.dir.len) return format(alloc, "%/%/%/%.jxa", COOK_LAYOUT.cooked_root, p.dir, p.stem, p.stem);
    return format(alloc, "%/%/%.jxa", COOK_LAYOUT.cooked_root, p.stem, p.stem);
}

char *asset_cook_file_mapping(const char *path, Allocator *alloc)
{
    SourceParts p = source_parts(path, alloc);
    // "assets/ui/icon.png" becomes "cooked/ui/icon.jxa". The source extension is lost, so icon.png
    // and icon.jpg in one folder map to the same cooked file.
    if (p.dir.len) return format(alloc, "%/%/%.jxa", COOK_LAYOUT.cooked_root, p.dir, p.stem);
    return format(alloc, "%/%.jxa", COOK_LAYOUT.cooked_root, p.stem);
}

char *shader_source_cooked_path(const char *path, Allocator *alloc)
{
    // The folder is dropped: "shaders/fx/sky.glsl" becomes "cooked/shaders/sky_vulkan.jxa", so
    // shader file names must differ across folders.
    String stem = path_stem(path_file_name(string_cstr(path)), alloc);
    return format(alloc, "cooked/shaders/%_%.jxa", stem, ASSET_SHADER_BACKEND);
}

void asset_register_source_mappings(AssetSystem *s)
{
    asset_add_source_mapping(s, ".jxt", asset_cook_text_mapping);
    for (const char *ext : {".glb", ".vrm", ".gltf"})
        asset_add_source_mapping(s, ext, asset_cook_model_mapping);
    for (const char *ext : {".hdr", ".png", ".jpg", ".wav", ".ttf", ".otf"})
        asset_add_source_mapping(s, ext, asset_cook_file_mapping);
    asset_add_source_mapping(s, ".glsl", shader_source_cooked_path);
}
