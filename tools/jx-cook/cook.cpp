// The cook: manifest → items → blobs and files in memory → the cooked folder.
#include "cook.h"
#include "mesh_generate.h"
#include "scene_models.h"

#include "cook_font.h"
#include "cook_progress.h"
#include "cook_variants.h"
#include "engine/assets/asset_internal.h"
#include "engine/assets/asset_types.h"
#include "engine/audio/qoa.h"
#include "engine/audio/qoa_encode.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/memory.h"
#include "lib/reflect.h"
#include "lib/string.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_file.h"

#include <stb/stb_image.h>
#include <zstd.h>

#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// One level, one thread: the same inputs give the same bytes on every machine.
static const int ZSTD_LEVEL = 19;
static const u32 MAX_PATH_TEXT = 1024;
// Shares of a cook, in thousandths, as measured from an empty shader cache: the items on one
// core, then the shader variants a few compilers at a time, then the writing.
static const u32 PROGRESS_ITEMS = 250, PROGRESS_VARIANTS = 990;

// ---- the manifest ---------------------------------------------------------------------------

// What to cook, as paths relative to the source folder (under "assets/" or "shaders/").
struct CookManifest {
    BlobAssetHeader header;
    BlobPtr descriptions; // StringBlob: .jxt documents of reflected blob types
    BlobPtr textures;     // StringBlob: .png or .jpg colour images (sRGB)
    BlobPtr r16_images;   // StringBlob: .png images kept as 16-bit single-channel data
    BlobPtr audio_clips;  // StringBlob: .wav files
    BlobPtr raw_files;    // StringBlob: copied unchanged
    BlobPtr qoa_clips;    // StringBlob: 16-bit PCM .wav files cooked as QOA loops
    BlobPtr fonts;        // StringBlob: .otf/.ttf files below the --fonts folder
    BlobPtr models;       // StringBlob: .jxt CookModel descriptions of generated models
    BlobPtr shaders;      // StringBlob: .glsl material shader sources, cooked without keywords
    BlobPtr scene_models; // StringBlob: "dir/NAME.glb" of the cook's own scene models, each with its material
};

JX_TYPE_DEFINE(CookManifest, JX_FIELD(CookManifest, header),
               JX_FIELD_BLOB_ARRAY(CookManifest, descriptions, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, textures, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, r16_images, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, audio_clips, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, raw_files, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, qoa_clips, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, fonts, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, models, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, shaders, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(CookManifest, scene_models, jx_type_StringBlob));

enum ItemKind : u32 { ITEM_DESCRIPTION, ITEM_TEXTURE, ITEM_R16, ITEM_AUDIO, ITEM_RAW, ITEM_QOA, ITEM_FONT, ITEM_MODEL,
                      ITEM_SHADER, ITEM_SCENE_MODEL };

struct Item {
    const char *source; // relative to the source folder
    u32 kind;
    u32 line; // the manifest line that lists it
};

// One file to write, relative to the cooked folder.
struct Output {
    const char *name;
    const u8 *bytes;
    u64 size;
    const char *source; // what it came from, for messages
};

struct CatalogRow {
    const char *path; // "cooked/..." as the asset system names it
    u64 type_id;
    const char *source;
};

template <typename T> struct List {
    T *items;
    u32 count;
    u32 capacity;
};

// A material description, kept for the variants it asks for.
struct CookedMaterial {
    MaterialBlobAsset *blob;
    const char *source; // the description, for messages
    u32 line;
};

// One shader variant to cook: a source and its sorted keywords.
struct ShaderVariant {
    const char *source;
    const char **keywords;
    u32 keyword_count;
    u64 key;
    const char *asked_by; // the manifest entry that needs it, for messages
    u32 line;
};

struct Cook {
    const CookOptions *o;
    Arena *arena;
    Allocator alloc;
    const char *manifest_text;
    u32 manifest_len;
    List<Item> items;
    List<Output> outputs;
    List<CatalogRow> rows;
    List<CookedMaterial> materials;
    List<ShaderVariant> variants;
    List<const char *> depends; // files besides the items' own that the cook read
    CookProgress progress;
};

template <typename T> static T *push(List<T> *list, Cook *c)
{
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : 32;
        list->items = (T *)arena_realloc(c->arena, list->items, (u64)cap * sizeof(T), 0);
        list->capacity = cap;
    }
    T *t = &list->items[list->count++];
    *t = T{};
    return t;
}

// qsort must not see the null array of an empty list.
template <typename T> static void sort(List<T> *list, int (*order)(const void *, const void *))
{
    if (list->count > 1) qsort(list->items, list->count, sizeof(T), order);
}

template <typename... A> static const char *text(Cook *c, const char *format, const A &...a)
{
    return fmt_alloc(&c->alloc, format, a...).value;
}

// ---- errors ---------------------------------------------------------------------------------

template <typename... A>
static int fail(const char *file, u32 line, const char *format, const A &...a)
{
    char what[2048];
    fmt_buf(what, sizeof what, format, a...);
    char message[4096];
    fmt_buf(message, sizeof message, "jx-cook: %:%: %\n", file, line, what);
    fputs(message, stderr);
    return 1;
}

// ---- paths ----------------------------------------------------------------------------------

static bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

static bool ends_with(const char *s, const char *suffix)
{
    u64 n = strlen(s), m = strlen(suffix);
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

// A manifest path may only name a file below assets/ or shaders/ of the source folder: no
// absolute path, no "." or ".." segment, no empty segment, no backslash.
// A path relative to a folder that stays inside it: not absolute, no "." or ".." segment, no
// empty segment, no backslash, no control character.
static const char *relative_path_problem(const char *p)
{
    u64 n = strlen(p);
    if (n == 0) return "an empty path";
    if (n >= MAX_PATH_TEXT) return "a path longer than 1023 bytes";
    if (p[0] == '/') return "an absolute path";
    if (strchr(p, '\\')) return "a path with a backslash";
    for (const char *seg = p; seg;) {
        const char *end = strchr(seg, '/');
        u64 len = end ? (u64)(end - seg) : strlen(seg);
        if (len == 0) return "a path with an empty part";
        if ((len == 1 && seg[0] == '.') || (len == 2 && seg[0] == '.' && seg[1] == '.'))
            return "a path with a '.' or '..' part";
        seg = end ? end + 1 : nullptr;
    }
    for (const char *s = p; *s; s++)
        if ((u8)*s < 0x20) return "a path with a control character";
    return nullptr;
}

static const char *source_path_problem(const char *p)
{
    if (p[0] && !starts_with(p, "assets/") && !starts_with(p, "shaders/")) return "a path outside assets/ and shaders/";
    return relative_path_problem(p);
}

// A source is read from the source folder, or else from the generated folder; fonts come from
// the fonts folder.
static const char *source_file(Cook *c, const Item *it)
{
    if (it->kind == ITEM_FONT) return text(c, "%/%", c->o->fonts, it->source);
    const char *path = text(c, "%/%", c->o->source, it->source);
    if (!c->o->generated || os_file_exists(path)) return path;
    const char *generated = text(c, "%/%", c->o->generated, it->source);
    return os_file_exists(generated) ? generated : path;
}

// "dir/stem" of a source, from the file mapping the asset system applies to it.
static const char *cooked_base(Cook *c, const char *source)
{
    const char *mapped = asset_cook_file_mapping(source, &c->alloc); // "cooked/dir/stem.jxa"
    u32 n = (u32)strlen(mapped) - (u32)strlen("cooked/") - (u32)strlen(".jxa");
    return cstr_dup_n(&c->alloc, mapped + strlen("cooked/"), n);
}

// ---- output ---------------------------------------------------------------------------------

static void add_output(Cook *c, const char *name, const u8 *bytes, u64 size, const char *source)
{
    *push(&c->outputs, c) = Output{name, bytes, size, source};
}

static const u8 *zstd_pack(Cook *c, const u8 *bytes, u64 size, u64 *out_size)
{
    u64 bound = ZSTD_compressBound(size);
    u8 *dst = (u8 *)arena_alloc(c->arena, bound, 16, 0);
    ZSTD_CCtx *z = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, ZSTD_LEVEL);
    ZSTD_CCtx_setParameter(z, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(z, ZSTD_c_nbWorkers, 0);
    size_t n = ZSTD_compress2(z, dst, bound, bytes, size);
    ZSTD_freeCCtx(z);
    JX_ASSERTF(!ZSTD_isError(n), "assert triggered: zstd failed on % bytes: %", size, ZSTD_getErrorName(n));
    *out_size = n;
    return dst;
}

// A plain file and its ".zst" twin: the loader reads the twin and checks for the plain name.
static void add_file_pair(Cook *c, const char *name, const u8 *bytes, u64 size, const char *source)
{
    add_output(c, name, bytes, size, source);
    u64 packed_size = 0;
    const u8 *packed = zstd_pack(c, bytes, size, &packed_size);
    add_output(c, text(c, "%.zst", name), packed, packed_size, source);
}

static void add_blob(Cook *c, const char *base, const void *blob, u32 size, const char *type_name,
                     const char *source)
{
    add_output(c, text(c, "%.jxa", base), (const u8 *)blob, size, source);
    *push(&c->rows, c) = CatalogRow{text(c, "cooked/%.jxa", base), fnv1a32(type_name), source};
}

// ---- documents ------------------------------------------------------------------------------

// The next word of a line from *pos (spaces and tabs separate words).
static String next_word(const char *line, u32 n, u32 *pos)
{
    while (*pos < n && (line[*pos] == ' ' || line[*pos] == '\t')) (*pos)++;
    u32 start = *pos;
    while (*pos < n && line[*pos] != ' ' && line[*pos] != '\t') (*pos)++;
    return String{line + start, *pos - start};
}

// The first word of line n (from 1) of the text, for messages.
static String word_at_line(const char *t, u32 len, u32 n)
{
    u32 pos = 0;
    for (u32 line = 1; line < n && pos < len; pos++)
        if (t[pos] == '\n') line++;
    const char *lf = (const char *)memchr(t + pos, '\n', len - pos);
    u32 end = lf ? (u32)(lf - t) : len;
    if (end > pos && t[end - 1] == '\r') end--;
    u32 at = 0;
    return next_word(t + pos, end - pos, &at);
}

struct Document {
    void *blob;
    u32 size;
    const TypeDesc *type;
};

// Reads a jxtext document of a blob type named by its "type" header line into a blob. expected
// (may be null) is the one type allowed. 1, or 0 after the error line naming file.
static int read_document(Cook *c, const char *file, const char *t, u32 len, const TypeDesc *expected,
                         Document *out)
{
    JxtextCursor cursor = {t, len, 0, 0};
    const TypeDesc *type = nullptr;
    bool separator = false;
    while (cursor.pos < cursor.len) {
        const char *line = t + cursor.pos;
        const char *lf = (const char *)memchr(line, '\n', len - cursor.pos);
        u32 n = lf ? (u32)(lf - line) : len - cursor.pos;
        cursor.pos += lf ? n + 1 : n;
        cursor.line++;
        if (n >= 3 && memcmp(line, "---", 3) == 0) {
            separator = true;
            break;
        }
        if (n && line[n - 1] == '\r') n--;
        u32 at = 0;
        if (!string_equal(next_word(line, n, &at), string_cstr("type"))) continue;
        String name = next_word(line, n, &at);
        const char *type_name = cstr_dup_n(&c->alloc, name.value, name.len);
        type = expected ? (strcmp(type_name, expected->name) == 0 ? expected : nullptr)
                        : type_table_find_by_name(type_name);
        if (!type) {
            if (expected) return !fail(file, cursor.line, "the type is '%'; a manifest is a '%'", type_name, expected->name);
            return !fail(file, cursor.line, "unknown type '%'", type_name);
        }
        if (!type->field_count || type->fields[0].kind != FIELD_BLOB_HEADER || type->fields[0].offset != 0)
            return !fail(file, cursor.line, "type '%' is not a blob asset type", type_name);
    }
    if (!separator) return !fail(file, cursor.line, "no '---' line ends the header");
    if (!type) return !fail(file, 1, "no 'type' line names the record in the header");

    BlobBuilder b;
    blob_builder_begin(&b, scratch_arena(&c->alloc));
    BlobAlloc root = blob_builder_alloc(&b, type->size, type->align ? type->align : 1);
    u32 error = 0;
    jxtext_read_fields(&cursor, type, root.ptr, nullptr, &b, 0, &error);
    if (error || cursor.problem) {
        blob_builder_end(&b);
        String key = word_at_line(t, len, cursor.problem_line);
        return !fail(file, cursor.problem_line, "% ('%' in a % document)",
                     cursor.problem ? cursor.problem : "does not read", key, type->name);
    }
    out->blob = blob_builder_finish(&b, (BlobAssetHeader *)root.ptr, type->name, &c->alloc, &out->size);
    blob_builder_end(&b);
    out->type = type;
    return 1;
}

// ---- items ----------------------------------------------------------------------------------

// The source's bytes, once its name has one of the extensions (any with none given); 1 after
// the error line.
static int read_item(Cook *c, const Item *it, std::initializer_list<const char *> extensions, const char *what,
                     OsFileData *out)
{
    bool named = extensions.size() == 0;
    for (const char *ext : extensions) named |= ends_with(it->source, ext);
    if (!named) return fail(c->o->manifest, it->line, "% is not %", it->source, what);
    *out = os_read_file(source_file(c, it), &c->alloc);
    if (!out->ok) return fail(c->o->manifest, it->line, "% does not exist or cannot be read", it->source);
    return 0;
}

// A description's text cooked as if read from source (a ".jxt" path).
static int add_description(Cook *c, const char *source, const char *t, u32 len, u32 line)
{
    Document d;
    if (!read_document(c, source, t, len, nullptr, &d)) return 1;
    const char *mapped = asset_cook_text_mapping(source, &c->alloc); // "cooked/....jxa"
    const char *base = cstr_dup_n(&c->alloc, mapped + strlen("cooked/"), (u32)(strlen(mapped) - strlen("cooked/.jxa")));
    add_blob(c, base, d.blob, d.size, d.type->name, source);
    if (d.type == &jx_type_MaterialBlobAsset) *push(&c->materials, c) = CookedMaterial{(MaterialBlobAsset *)d.blob, source, line};
    return 0;
}

static int cook_description(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {".jxt"}, "a .jxt description", &f)) return 1;
    return add_description(c, it->source, (const char *)f.data, f.size, it->line);
}

// A reference to a plain file by "/dir/stem": the loaders add the extension and look for it.
static void set_file_ref(BlobBuilder *b, BlobAssetRef4 *ref, const char *base)
{
    char path[MAX_PATH_TEXT + 8];
    u64 n = fmt_buf(path, sizeof path, "/%", base);
    blob_builder_string(b, &ref->path, path, (u32)n);
    ref->type_size = 1;
    ref->typehash = fnv1a32("u8");
}

template <typename T> static T *blob_begin(Cook *c, BlobBuilder *b)
{
    blob_builder_begin(b, scratch_arena(&c->alloc));
    return (T *)blob_builder_alloc(b, sizeof(T), alignof(T)).ptr;
}

template <typename T> static void *blob_end(Cook *c, BlobBuilder *b, T *root, const char *type, u32 *size)
{
    void *blob = blob_builder_finish(b, &root->header, type, &c->alloc, size);
    blob_builder_end(b);
    return blob;
}

// A texture blob beside its image file ("dir/stem" + extension) and the file's twin.
static void add_texture(Cook *c, const Item *it, const TextureBlobAsset *fields, const char *extension,
                        const u8 *bytes, u64 size)
{
    const char *base = cooked_base(c, it->source);
    BlobBuilder b;
    TextureBlobAsset *t = blob_begin<TextureBlobAsset>(c, &b);
    set_file_ref(&b, &t->image, base);
    t->format = fields->format;
    t->width = fields->width;
    t->height = fields->height;
    t->is_srgb = fields->is_srgb;
    t->has_alpha = fields->has_alpha;
    u32 blob_size = 0;
    void *blob = blob_end(c, &b, t, "TextureBlobAsset", &blob_size);
    add_blob(c, base, blob, blob_size, "TextureBlobAsset", it->source);
    add_file_pair(c, text(c, "%%", base, extension), bytes, size, it->source);
}

static int cook_texture(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {".png", ".jpg"}, "a .png or .jpg image", &f)) return 1;
    int w = 0, h = 0, channels = 0;
    // The whole image is decoded once: a header alone does not show a truncated file.
    stbi_uc *pixels = stbi_load_from_memory(f.data, (int)f.size, &w, &h, &channels, 0);
    if (!pixels) return fail(c->o->manifest, it->line, "%: the image does not decode (%)", it->source, stbi_failure_reason());
    stbi_image_free(pixels);
    TextureBlobAsset fields = {};
    fields.format = TEX_FORMAT_RAW;
    fields.width = (u32)w;
    fields.height = (u32)h;
    fields.is_srgb = 1;
    fields.has_alpha = channels == 2 || channels == 4;
    add_texture(c, it, &fields, ends_with(it->source, ".png") ? ".png" : ".jpg", f.data, f.size);
    return 0;
}

static int cook_r16(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {".png"}, "a .png image", &f)) return 1;
    int w = 0, h = 0, channels = 0;
    stbi_us *pixels = stbi_load_16_from_memory(f.data, (int)f.size, &w, &h, &channels, 1);
    if (!pixels) return fail(c->o->manifest, it->line, "%: the image does not decode (%)", it->source, stbi_failure_reason());
    u64 count = (u64)w * (u64)h;
    if (count * 2 > 0xFFFFFFFFull) {
        stbi_image_free(pixels);
        return fail(c->o->manifest, it->line, "%: % x % is too large for a 16-bit image file", it->source, w, h);
    }
    u8 *data = (u8 *)arena_alloc(c->arena, count * 2, 16, 0);
    for (u64 i = 0; i < count; i++) { // little-endian whatever the host
        data[i * 2] = (u8)(pixels[i] & 0xFF);
        data[i * 2 + 1] = (u8)(pixels[i] >> 8);
    }
    stbi_image_free(pixels);
    TextureBlobAsset fields = {};
    fields.format = TEX_FORMAT_RAW_R16;
    fields.width = (u32)w;
    fields.height = (u32)h;
    add_texture(c, it, &fields, ".r16", data, count * 2);
    return 0;
}

// The clip blob of a source whose sound file ("dir/stem.wav" or ".qoa") is written beside it.
static const char *add_clip_blob(Cook *c, const Item *it, u32 file_format)
{
    const char *base = cooked_base(c, it->source);
    BlobBuilder b;
    AudioClipBlobAsset *clip = blob_begin<AudioClipBlobAsset>(c, &b);
    set_file_ref(&b, &clip->audio, base);
    clip->file_format = file_format;
    clip->volume = 1.0f;
    u32 size = 0;
    void *blob = blob_end(c, &b, clip, "AudioClipBlobAsset", &size);
    add_blob(c, base, blob, size, "AudioClipBlobAsset", it->source);
    return base;
}

static int read_wav(Cook *c, const Item *it, OsFileData *f)
{
    if (read_item(c, it, {".wav"}, "a .wav file", f)) return 1;
    if (f->size < 12 || memcmp(f->data, "RIFF", 4) != 0 || memcmp(f->data + 8, "WAVE", 4) != 0)
        return fail(c->o->manifest, it->line, "%: not a RIFF WAVE file", it->source);
    return 0;
}

static int cook_audio(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_wav(c, it, &f)) return 1;
    const char *base = add_clip_blob(c, it, AUDIO_FORMAT_WAV);
    add_file_pair(c, text(c, "%.wav", base), f.data, f.size, it->source);
    return 0;
}

static u32 le16(const u8 *p) { return p[0] | (u32)p[1] << 8; }
static u32 le32(const u8 *p) { return le16(p) | le16(p + 2) << 16; }

// A 16-bit PCM WAV file encoded as a QOA loop (its start predicted from its end): NAME.jxa of
// format 2 beside a plain NAME.qoa (the
// loader reads QOA files as they are).
static int cook_qoa(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_wav(c, it, &f)) return 1;
    const u8 *fmt = nullptr, *data = nullptr;
    u32 fmt_size = 0, data_size = 0;
    for (u64 at = 12; at + 8 <= f.size;) {
        u32 size = le32(f.data + at + 4);
        if (size > f.size - at - 8) return fail(c->o->manifest, it->line, "%: a chunk runs past the end", it->source);
        if (memcmp(f.data + at, "fmt ", 4) == 0) fmt = f.data + at + 8, fmt_size = size;
        if (memcmp(f.data + at, "data", 4) == 0) data = f.data + at + 8, data_size = size;
        at += 8 + (u64)size + (size & 1);
    }
    if (!fmt || fmt_size < 16 || !data) return fail(c->o->manifest, it->line, "%: no fmt or data chunk", it->source);
    u32 channels = le16(fmt + 2), rate = le32(fmt + 4), bits = le16(fmt + 14);
    if (le16(fmt) != 1 || bits != 16 || channels < 1 || channels > QOA_MAX_CHANNELS || rate < 1 || rate > 0xFFFFFF)
        return fail(c->o->manifest, it->line, "%: QOA takes 16-bit PCM of 1 to 8 channels", it->source);
    u32 frames = data_size / (2 * channels);
    u64 size = qoa_encoded_size(frames, channels);
    if (size == 0) return fail(c->o->manifest, it->line, "%: no samples, or too many for a QOA file", it->source);
    i16 *samples = (i16 *)arena_alloc(c->arena, (u64)frames * channels * 2, 16, 0);
    for (u64 i = 0; i < (u64)frames * channels; i++) samples[i] = (i16)le16(data + i * 2);
    u8 *qoa = (u8 *)arena_alloc(c->arena, size, 16, 0);
    qoa_encode_file(samples, frames, channels, rate, 1, qoa, nullptr);
    const char *base = add_clip_blob(c, it, AUDIO_FORMAT_QOA);
    add_output(c, text(c, "%.qoa", base), qoa, size, it->source);
    return 0;
}

static int cook_raw(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {}, "", &f)) return 1;
    // A zstd frame of nothing has no content size, which the loader refuses.
    if (f.size == 0) return fail(c->o->manifest, it->line, "% is empty", it->source);
    add_file_pair(c, asset_strip_source_root(it->source), f.data, f.size, it->source);
    return 0;
}

// ---- fonts ----------------------------------------------------------------------------------

// A font becomes "engine/fonts/<path without extension>": an index and its pages, uncompressed
// (pages are requested with no type name, so the plain file is what the loader reads).
static int cook_font(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {".otf", ".ttf"}, "an .otf or .ttf font", &f)) return 1;
    const char *dot = strrchr(it->source, '.');
    const char *base = text(c, "engine/fonts/%", fmt_str(it->source, (u64)(dot - it->source)));
    CookedFont font{};
    char problem[256];
    if (!cook_font_face(f.data, f.size, base, &c->alloc, &font, problem, sizeof problem))
        return fail(c->o->manifest, it->line, "%: %", it->source, problem);
    add_blob(c, base, font.index, font.index_size, "UIFontBlobAsset", it->source);
    for (u32 p = 0; p < font.page_count; p++)
        add_blob(c, font.page_bases[p], font.pages[p], font.page_sizes[p], "UIFontPageBlobAsset", it->source);
    return 0;
}

// A generated model: cooked where a model source of that name would be ("dir/stem/stem.jxa"),
// so a request for "dir/stem.glb" finds it.
static int cook_model(Cook *c, const Item *it)
{
    OsFileData f;
    if (read_item(c, it, {".jxt"}, "a .jxt model description", &f)) return 1;
    Document d;
    if (!read_document(c, it->source, (const char *)f.data, f.size, &jx_type_CookModel, &d)) return 1;
    const char *problem = nullptr;
    u32 size = 0;
    void *blob = cook_model_blob((const CookModel *)d.blob, &c->alloc, &size, &problem);
    if (!blob) return fail(it->source, 0, "%", problem);
    const char *mapped = asset_cook_model_mapping(it->source, &c->alloc); // "cooked/dir/stem/stem.jxa"
    const char *base = cstr_dup_n(&c->alloc, mapped + strlen("cooked/"), (u32)(strlen(mapped) - strlen("cooked/.jxa")));
    add_blob(c, base, blob, size, "ModelBlobAsset", it->source);
    return 0;
}

// A scene model's own material: the paint shader in white, so a tint or a damage line set on it
// reaches that model alone.
static const char SCENE_MODEL_MATERIAL[] = "type MaterialBlobAsset\nversion 1\n---\n"
                                           "shader_source \"shaders/qv_paint.glsl\"\n"
                                           "depth_test true\ndepth_write true\ncull_mode 1\n"
                                           "properties 3\n"
                                           "  name \"color\"\n  type MAT_PROP_COLOR4\n  c4 1 1 1 1\n"
                                           "  name \"smoothness\"\n  type MAT_PROP_FLOAT\n  f 0.3\n"
                                           "  name \"metallic\"\n  type MAT_PROP_FLOAT\n  f 0\n"
                                           "passes 1\n"
                                           "  source \"shaders/qv_paint.glsl\"\n  phase RENDERER_PHASE_SHADOW\n  order 0\n"
                                           "  keywords 1\n    name \"QV_SHADOW\"\n    value \"\"\n";

// A generated scene model ("dir/NAME.glb", NAME one of the cook's models): the model blob where a
// model source of that name would cook, and "dir/NAME_mat.jxt" beside it, which its submesh names.
static int cook_scene_model(Cook *c, const Item *it)
{
    if (!ends_with(it->source, ".glb")) return fail(c->o->manifest, it->line, "% is not a .glb model name", it->source);
    const char *file = strrchr(it->source, '/');
    file = file ? file + 1 : it->source;
    const char *stem = cstr_dup_n(&c->alloc, file, (u32)(strlen(file) - strlen(".glb")));
    const i32 index = scene_model_find(stem);
    if (index < 0) return fail(c->o->manifest, it->line, "% names no scene model the cook generates", it->source);
    const char *dir = cstr_dup_n(&c->alloc, it->source, (u32)(file - it->source));
    const char *material_source = text(c, "%%_mat.jxt", dir, stem);
    const char *material_path = asset_strip_source_root(material_source); // as the model refers to it
    if (add_description(c, material_source, SCENE_MODEL_MATERIAL, (u32)(sizeof SCENE_MODEL_MATERIAL - 1), it->line))
        return 1;
    u32 size = 0;
    void *blob = scene_model_blob((u32)index, material_path, &c->alloc, &size);
    if (!blob) return fail(c->o->manifest, it->line, "% does not fit one submesh", it->source);
    const char *mapped = asset_cook_model_mapping(it->source, &c->alloc); // "cooked/dir/stem/stem.jxa"
    const char *base = cstr_dup_n(&c->alloc, mapped + strlen("cooked/"), (u32)(strlen(mapped) - strlen("cooked/.jxa")));
    add_blob(c, base, blob, size, "ModelBlobAsset", it->source);
    return 0;
}

// ---- shader variants ------------------------------------------------------------------------

// Adds a variant once (same source, same keywords).
static void want_variant(Cook *c, const MaterialVariantSpec *spec, const char *asked_by, u32 line)
{
    for (u32 i = 0; i < c->variants.count; i++) {
        const ShaderVariant *v = &c->variants.items[i];
        if (v->key == spec->key && strcmp(v->source, spec->source) == 0) return;
    }
    const char **keywords = (const char **)arena_alloc(c->arena, ((u64)spec->keyword_count + 1) * sizeof(char *), 8, 0);
    for (u32 i = 0; i < spec->keyword_count; i++) keywords[i] = cstr_dup_n(&c->alloc, spec->keywords[i], (u32)strlen(spec->keywords[i]));
    *push(&c->variants, c) = ShaderVariant{cstr_dup_n(&c->alloc, spec->source, (u32)strlen(spec->source)), keywords,
                                           spec->keyword_count, spec->key, asked_by, line};
}

static void want_plain_variant(Cook *c, const char *source, const char *asked_by, u32 line)
{
    MaterialVariantSpec spec{};
    spec.source = source;
    want_variant(c, &spec, asked_by, line);
}

static int cook_shader(Cook *c, const Item *it)
{
    if (!ends_with(it->source, ".glsl")) return fail(c->o->manifest, it->line, "% is not a .glsl shader source", it->source);
    want_plain_variant(c, it->source, c->o->manifest, it->line);
    return 0;
}

// Every variant a material can ask for under the switches the renderer runs with: gbuffer and
// TAAU off or on, view modes off, mono or stereo, each coverage mode, motion vectors off or on.
static int want_material_variants(Cook *c, const CookedMaterial *m)
{
    MaterialPassSource passes[MATERIAL_MAX_PASS_SOURCES];
    u32 n = material_blob_collect_passes(m->blob, passes, MATERIAL_MAX_PASS_SOURCES);
    for (u32 i = 0; i < n; i++) {
        const char *source = material_blob_text(passes[i].source);
        const char *problem = source_path_problem(source);
        if (!problem && !starts_with(source, "shaders/")) problem = "a path outside shaders/";
        if (!problem && !ends_with(source, ".glsl")) problem = "not a .glsl shader source";
        if (problem) return fail(m->source, 0, "its shader '%' is %", source, problem);
        // The source itself maps to its keyword-free variant, which loads with every material.
        want_plain_variant(c, source, m->source, m->line);
    }
    // The renderer asserts a texture reference's type: refuse a reference written without it.
    u32 prop_count = 0;
    const MaterialPropertyBlob *props = material_blob_properties(&m->blob->properties, &prop_count);
    for (u32 i = 0; i < prop_count; i++) {
        const MaterialPropertyBlob *p = &props[i];
        if (p->type == MAT_PROP_TEXTURE && p->value.texture.typehash != fnv1a32("TextureBlobAsset"))
            return fail(m->source, 0, "property '%' names a texture without its type (write \"path\" TextureBlobAsset)",
                        material_blob_text(&p->name));
    }
    for (u32 combo = 0; combo < 2 * 2 * 2 * 3 * 2; combo++) {
        MaterialVariantConfig config{};
        config.gbuffer = combo & 1;
        config.taau = combo >> 1 & 1;
        config.multiview = combo >> 2 & 1;
        config.alpha_mode = (combo >> 3) % 3;
        config.motion = combo / 24;
        MaterialVariantSpec specs[MATERIAL_MAX_VARIANT_SPECS];
        u32 has_motion = 0, lod_fade = 0;
        u32 count = material_variant_specs(m->blob, &config, nullptr, specs, &has_motion, &lod_fade, &c->alloc);
        for (u32 i = 0; i < count; i++) want_variant(c, &specs[i], m->source, m->line);
    }
    return 0;
}

// The files a shader source includes (#include "name"), found in the include folders, once each.
static void note_includes(Cook *c, const char *file, const char *const *dirs, u32 depth)
{
    OsFileData f = os_read_file(file, &c->alloc);
    if (!f.ok || depth > 8) return;
    const char *t = (const char *)f.data;
    for (u32 at = 0; at < f.size;) {
        const char *lf = (const char *)memchr(t + at, '\n', f.size - at);
        u32 end = lf ? (u32)(lf - t) : f.size;
        const char *line = t + at;
        u32 len = end - at;
        at = end + 1;
        if (len < 10 || memcmp(line, "#include \"", 10) != 0) continue;
        const char *close = (const char *)memchr(line + 10, '"', len - 10);
        if (!close) continue;
        const char *name = cstr_dup_n(&c->alloc, line + 10, (u32)(close - line - 10));
        if (relative_path_problem(name)) continue;
        for (u32 d = 0; d < 2 && dirs[d]; d++) {
            const char *path = text(c, "%/%", dirs[d], name);
            if (!os_file_exists(path)) continue;
            bool seen = false;
            for (u32 i = 0; i < c->depends.count && !seen; i++) seen = strcmp(c->depends.items[i], path) == 0;
            if (!seen) {
                *push(&c->depends, c) = path;
                note_includes(c, path, dirs, depth + 1);
            }
            break;
        }
    }
}

static int cook_variants(Cook *c)
{
    for (u32 i = 0; i < c->materials.count; i++)
        if (want_material_variants(c, &c->materials.items[i])) return 1;
    if (!c->variants.count) return 0;
    if (!c->o->glslc || !c->o->spirv_val)
        return fail(c->o->manifest, 0, "shaders are cooked, and no --glslc and --spirv-val were given");
    const char *dirs[2] = {text(c, "%/shaders", c->o->source),
                           c->o->generated ? text(c, "%/shaders", c->o->generated) : nullptr};
    char work[] = "/tmp/jx-cook-XXXXXX";
    if (!mkdtemp(work)) return fail(c->o->manifest, 0, "no work folder for the shader compiler");
    VariantRequest *requests = (VariantRequest *)arena_alloc(c->arena, (u64)c->variants.count * sizeof(VariantRequest), 16, 0);
    for (u32 i = 0; i < c->variants.count; i++) {
        const ShaderVariant *v = &c->variants.items[i];
        Item item{v->source, ITEM_SHADER, v->line};
        const char *file = source_file(c, &item);
        if (!os_file_exists(file)) {
            rmdir(work);
            return fail(v->asked_by, v->asked_by == c->o->manifest ? v->line : 0, "% does not exist", v->source);
        }
        bool seen = false;
        for (u32 k = 0; k < c->depends.count && !seen; k++) seen = strcmp(c->depends.items[k], file) == 0;
        if (!seen) {
            *push(&c->depends, c) = file;
            note_includes(c, file, dirs, 0);
        }
        requests[i] = VariantRequest{};
        requests[i].source_file = file;
        requests[i].keywords = v->keywords;
        requests[i].keyword_count = v->keyword_count;
    }
    cook_progress_part(&c->progress, PROGRESS_VARIANTS);
    VariantCompiler compiler{c->o->glslc, c->o->spirv_val, {dirs[0], dirs[1]}, work, &c->progress};
    u32 failed = 0;
    u32 ok = cook_compile_variants(&compiler, requests, c->variants.count, &failed, &c->alloc);
    rmdir(work);
    if (!ok) {
        const ShaderVariant *v = &c->variants.items[failed];
        StringBuilder sb;
        sb_create(&sb, 256, &c->alloc);
        for (u32 k = 0; k < v->keyword_count; k++) {
            if (k) sb_append_char(&sb, ' ');
            sb_append_cstr(&sb, v->keywords[k]);
        }
        return fail(v->asked_by, v->asked_by == c->o->manifest ? v->line : 0, "% (keywords: %): %", v->source,
                    v->keyword_count ? fmt_str(sb.data, sb.len) : fmt_str("none", 4), requests[failed].problem);
    }
    for (u32 i = 0; i < c->variants.count; i++) {
        const ShaderVariant *v = &c->variants.items[i];
        const char *stem = material_source_stem(v->source, &c->alloc);
        const char *path = renderer_cooked_shader_path(stem, v->key, &c->alloc); // "cooked/shaders/....jxa"
        if (!path) return fail(v->asked_by, 0, "% has a name too long for a cooked variant", v->source);
        const char *base = cstr_dup_n(&c->alloc, path + strlen("cooked/"), (u32)(strlen(path) - strlen("cooked/.jxa")));
        add_blob(c, base, requests[i].blob, requests[i].size, "ShaderVariantBlobAsset", v->source);
    }
    return 0;
}

// ---- the catalog ----------------------------------------------------------------------------

static int row_order(const void *a, const void *b)
{
    return strcmp(((const CatalogRow *)a)->path, ((const CatalogRow *)b)->path);
}

static void cook_catalog(Cook *c)
{
    sort(&c->rows, row_order);
    BlobBuilder b;
    AssetCatalogBlob *cat = blob_begin<AssetCatalogBlob>(c, &b);
    if (c->rows.count) {
        AssetCatalogEntryBlob *rows = (AssetCatalogEntryBlob *)blob_builder_array(
            &b, &cat->entries, c->rows.count, sizeof(AssetCatalogEntryBlob), alignof(AssetCatalogEntryBlob),
            fnv1a32("AssetCatalogEntryBlob"));
        for (u32 i = 0; i < c->rows.count; i++) {
            const CatalogRow *r = &c->rows.items[i];
            blob_builder_string(&b, &rows[i].path, r->path, (u32)strlen(r->path));
            rows[i].type_id = r->type_id;
            blob_builder_string(&b, &rows[i].source_path, r->source, (u32)strlen(r->source));
        }
    }
    u32 size = 0;
    void *blob = blob_end(c, &b, cat, "AssetCatalogBlob", &size);
    add_output(c, "catalog.jxa", (const u8 *)blob, size, c->o->manifest);
}

// ---- the manifest ---------------------------------------------------------------------------

// The manifest line that names the path in quotes (or bare); 0 when it cannot be found.
static u32 manifest_line_of(Cook *c, const char *path)
{
    const char *t = c->manifest_text;
    u32 n = (u32)strlen(path);
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i + n <= c->manifest_len; i++) {
            if (memcmp(t + i, path, n) != 0) continue;
            bool quoted = i > 0 && (t[i - 1] == '"' || t[i - 1] == '`') && i + n < c->manifest_len && t[i + n] == t[i - 1];
            if (pass == 0 && !quoted) continue;
            u32 line = 1;
            for (u32 k = 0; k < i; k++) line += t[k] == '\n';
            return line;
        }
    }
    return 0;
}

static int add_items(Cook *c, const BlobPtr *list, u32 kind)
{
    BlobView v = blob_ptr_get(list, "StringBlob", sizeof(StringBlob));
    const StringBlob *strings = (const StringBlob *)v.data;
    for (u32 i = 0; i < v.count; i++) {
        String s = blob_string_view(&strings[i]);
        const char *path = cstr_dup_n(&c->alloc, s.value ? s.value : "", s.len);
        u32 line = manifest_line_of(c, path);
        if (strlen(path) != s.len) return fail(c->o->manifest, line, "a path with a NUL byte");
        const char *problem = kind == ITEM_FONT ? relative_path_problem(path) : source_path_problem(path);
        if (problem) return fail(c->o->manifest, line, "'%' is %", path, problem);
        if (kind == ITEM_FONT && !c->o->fonts)
            return fail(c->o->manifest, line, "'%' is a font, and no --fonts folder was given", path);
        *push(&c->items, c) = Item{path, kind, line};
    }
    return 0;
}

static int item_order(const void *a, const void *b)
{
    return strcmp(((const Item *)a)->source, ((const Item *)b)->source);
}

static int output_order(const void *a, const void *b)
{
    return strcmp(((const Output *)a)->name, ((const Output *)b)->name);
}

static int read_manifest(Cook *c)
{
    OsFileData f = os_read_file(text(c, "%/%", c->o->source, c->o->manifest), &c->alloc);
    if (!f.ok) return fail(c->o->manifest, 0, "the manifest does not exist or cannot be read");
    c->manifest_text = (const char *)f.data;
    c->manifest_len = f.size;
    Document d;
    if (!read_document(c, c->o->manifest, c->manifest_text, c->manifest_len, &jx_type_CookManifest, &d)) return 1;
    const CookManifest *m = (const CookManifest *)d.blob;
    struct {
        const BlobPtr *list;
        u32 kind;
    } lists[] = {{&m->descriptions, ITEM_DESCRIPTION}, {&m->textures, ITEM_TEXTURE}, {&m->r16_images, ITEM_R16},
                 {&m->audio_clips, ITEM_AUDIO}, {&m->raw_files, ITEM_RAW}, {&m->qoa_clips, ITEM_QOA},
                 {&m->fonts, ITEM_FONT}, {&m->models, ITEM_MODEL}, {&m->shaders, ITEM_SHADER},
                 {&m->scene_models, ITEM_SCENE_MODEL}};
    for (const auto &l : lists)
        if (add_items(c, l.list, l.kind)) return 1;
    sort(&c->items, item_order);
    for (u32 i = 1; i < c->items.count; i++)
        if (strcmp(c->items.items[i - 1].source, c->items.items[i].source) == 0)
            return fail(c->o->manifest, c->items.items[i].line, "% is listed twice", c->items.items[i].source);
    return 0;
}

// ---- writing --------------------------------------------------------------------------------

// Writes path through "<path>.tmp" and a rename unless it already holds these bytes.
static int write_if_changed(Cook *c, const char *path, const u8 *bytes, u64 size)
{
    TempScope scope = temp_scope_begin(scratch_arena(&c->alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    OsFileData old = os_read_file(path, &scratch);
    bool same = old.ok && old.size == size && (size == 0 || memcmp(old.data, bytes, size) == 0);
    temp_scope_end(scope);
    if (same) return 0;
    String dir = path_parent_dir(string_cstr(path), &c->alloc);
    if (dir.len && !os_make_directory(dir.value)) return fail(path, 0, "the folder cannot be made");
    const char *tmp = text(c, "%.tmp", path);
    if (!os_write_file(tmp, bytes, size) || !os_move_file(tmp, path)) {
        os_delete_file(tmp);
        return fail(path, 0, "cannot be written");
    }
    return 0;
}

// Make's depfile syntax: spaces and '#' escaped with a backslash, '$' doubled.
static void depfile_path(StringBuilder *sb, const char *path)
{
    for (const char *p = path; *p; p++) {
        if (*p == ' ' || *p == '#') sb_append_char(sb, '\\');
        if (*p == '$') sb_append_char(sb, '$');
        sb_append_char(sb, *p);
    }
}

static int write_depfile(Cook *c)
{
    StringBuilder sb;
    sb_create(&sb, 4096, &c->alloc);
    depfile_path(&sb, c->o->stamp);
    sb_append_cstr(&sb, ": ");
    depfile_path(&sb, text(c, "%/%", c->o->source, c->o->manifest));
    for (u32 i = 0; i < c->items.count; i++) {
        if (c->items.items[i].kind == ITEM_SCENE_MODEL) continue; // made by the cook itself: no file
        sb_append_cstr(&sb, " \\\n  ");
        depfile_path(&sb, source_file(c, &c->items.items[i]));
    }
    for (u32 i = 0; i < c->depends.count; i++) {
        sb_append_cstr(&sb, " \\\n  ");
        depfile_path(&sb, c->depends.items[i]);
    }
    sb_append_char(&sb, '\n');
    return write_if_changed(c, c->o->depfile, (const u8 *)sb.data, sb.len);
}

// A blob as written: a copy with the content hash the asset system checks at load.
static const u8 *with_content_hash(Cook *c, const Output *out)
{
    BlobAssetHeader h;
    if (out->size < sizeof h) return out->bytes;
    memcpy(&h, out->bytes, sizeof h);
    if (h.magic != BLOB_MAGIC || h.version != BLOB_VERSION || h.asset_size != out->size) return out->bytes;
    u8 *copy = (u8 *)c->alloc.alloc(c->alloc.user, out->size, 16, 0);
    JX_ASSERTF(copy, "assert triggered: jx-cook: out of memory for % bytes", out->size);
    memcpy(copy, out->bytes, out->size);
    blob_stamp_content_hash(copy, out->size);
    return copy;
}

static int cook_write(Cook *c)
{
    for (u32 i = 0; i < c->outputs.count; i++) {
        const Output *out = &c->outputs.items[i];
        const u8 *bytes = with_content_hash(c, out);
        if (write_if_changed(c, text(c, "%/%", c->o->out, out->name), bytes, out->size)) return 1;
    }
    if (c->o->depfile && write_depfile(c)) return 1;
    // The stamp is rewritten every time: its age is what the build compares with the sources.
    if (c->o->stamp && !os_write_file(c->o->stamp, "", 0)) return fail(c->o->stamp, 0, "cannot be written");
    return 0;
}

// ---- the run --------------------------------------------------------------------------------

static int cook_all(Cook *c)
{
    if (read_manifest(c)) return 1;
    cook_progress_part(&c->progress, PROGRESS_ITEMS);
    for (u32 i = 0; i < c->items.count; i++) {
        cook_progress_at(&c->progress, i, c->items.count, "cooking items");
        const Item *it = &c->items.items[i];
        int failed = 0;
        switch (it->kind) {
        case ITEM_DESCRIPTION: failed = cook_description(c, it); break;
        case ITEM_TEXTURE: failed = cook_texture(c, it); break;
        case ITEM_R16: failed = cook_r16(c, it); break;
        case ITEM_AUDIO: failed = cook_audio(c, it); break;
        case ITEM_QOA: failed = cook_qoa(c, it); break;
        case ITEM_FONT: failed = cook_font(c, it); break;
        case ITEM_MODEL: failed = cook_model(c, it); break;
        case ITEM_SHADER: failed = cook_shader(c, it); break;
        case ITEM_SCENE_MODEL: failed = cook_scene_model(c, it); break;
        default: failed = cook_raw(c, it); break;
        }
        if (failed) return 1;
    }
    if (cook_variants(c)) return 1;
    cook_progress_part(&c->progress, 1000);
    cook_progress_at(&c->progress, 0, 1, "writing");
    cook_catalog(c);
    sort(&c->outputs, output_order);
    for (u32 i = 1; i < c->outputs.count; i++) {
        const Output *a = &c->outputs.items[i - 1], *b = &c->outputs.items[i];
        if (strcmp(a->name, b->name) == 0)
            return fail(c->o->manifest, manifest_line_of(c, b->source), "% and % both cook to %", a->source,
                        b->source, a->name);
    }
    if (cook_write(c)) return 1;
    cook_progress_at(&c->progress, 1, 1, "written");
    return 0;
}

int cook_run(const CookOptions *o)
{
    Cook c = {};
    c.o = o;
    cook_progress_begin(&c.progress, o->progress);
    c.arena = arena_create(JX_GB(16), JX_MB(1), __FILE__, __LINE__);
    arena_allocator(&c.alloc, c.arena);
    int result = cook_all(&c);
    arena_destroy(c.arena);
    return result;
}
