// ui_font_fixture.h: small cooked font indexes and pages made in the test, a UI system with an
// asset system inside a temp working folder, and the fonts of support/font_files.h as the only
// system fonts (FONTCONFIG_FILE pinned).
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/font/font_index.h"
#include "engine/font/msdf_glyph.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_text.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "lib/utf.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/font_files.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"
#include "ui/ui_window_fake.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

// One glyph of a fixture index; its cell is the next free one of its page.
struct FixtureGlyph {
    u32 codepoint;
    f32 advance = 0.5f;
    u32 has_cell = 1;
    u32 page = 0;
    u16 left_class = 0, right_class = 0;
};

struct FixtureKern {
    u32 left, right; // glyph slots
    i16 value;
};

struct FixtureFont {
    std::vector<FixtureGlyph> glyphs; // sorted by code point; a 0x110000 sentinel is added
    std::vector<FixtureKern> exceptions;
    u16 class1_count = 0;
    std::vector<u32> row_offset;
    std::vector<MsdfKernMatrixEntry> matrix;
    f32 ascender = 0.8f, descender = -0.2f, line_height = 1.2f;
    u32 pages = 1;
    u32 page_size = 64; // texels; pages stay tiny
    std::string name = "cooked/fonts/test";
    u32 kern_record_size = sizeof(MsdfKernException);
};

// Builds one blob whose root is T; fill writes the root and its arrays.
template <typename T, typename Fill> std::string fixture_blob(const char *type, Fill fill)
{
    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator out;
    arena_allocator(&out, arena);
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    T *root = (T *)blob_builder_alloc(&b, sizeof(T), 16).ptr;
    fill(&b, root);
    u32 size = 0;
    void *blob = blob_builder_finish(&b, &root->header, type, &out, &size);
    std::string bytes((const char *)blob, size);
    blob_builder_end(&b);
    arena_destroy(arena);
    return bytes;
}

inline std::string fixture_index_blob(const FixtureFont &f)
{
    return fixture_blob<UIFontBlobAsset>(FONT_INDEX_TYPE, [&](BlobBuilder *bp, UIFontBlobAsset *root) {
    BlobBuilder &b = *bp;
    root->atlas[0] = 12;
    root->atlas[2] = 32;
    root->atlas[3] = (f32)f.page_size;
    root->atlas[4] = (f32)f.page_size;
    root->metrics[FONT_METRIC_EM_SIZE] = 1;
    root->metrics[FONT_METRIC_LINE_HEIGHT] = f.line_height;
    root->metrics[FONT_METRIC_ASCENDER] = f.ascender;
    root->metrics[FONT_METRIC_DESCENDER] = f.descender;
    root->kern_scale = 0.001f;
    root->kern_class1_count = f.class1_count;
    u32 n = (u32)f.glyphs.size() + 1;
    MsdfGlyph *g = (MsdfGlyph *)blob_builder_array(&b, &root->glyphs, n, sizeof(MsdfGlyph), 4, type_hash32("MsdfGlyph"));
    std::vector<u32> next_cell(f.pages, 0);
    for (u32 i = 0; i < n; i++) {
        FixtureGlyph in = i + 1 < n ? f.glyphs[i] : FixtureGlyph{MSDF_SENTINEL_CODEPOINT, 0.6f};
        MsdfGlyph &o = g[i];
        o.codepoint = in.codepoint;
        o.advance = in.advance;
        o.has_cell = in.has_cell;
        o.page = in.page;
        o.left_class = in.left_class;
        o.right_class = in.right_class;
        if (!in.has_cell) continue;
        u32 cell = next_cell[in.page]++;
        f32 x = (f32)(cell % 4) * 16, y = (f32)(cell / 4) * 16;
        o.plane_left = 0.05f, o.plane_bottom = -0.1f, o.plane_right = 0.45f, o.plane_top = 0.7f;
        o.atlas_left = x + 0.5f, o.atlas_bottom = y + 0.5f, o.atlas_right = x + 15.5f, o.atlas_top = y + 15.5f;
    }
    if (!f.row_offset.empty()) {
        u32 *rows = (u32 *)blob_builder_array(&b, &root->kern_row_offset, (u32)f.row_offset.size(), 4, 4, type_hash32("u32"));
        memcpy(rows, f.row_offset.data(), f.row_offset.size() * 4);
    }
    if (!f.matrix.empty()) {
        void *m = blob_builder_array(&b, &root->kern_matrix, (u32)f.matrix.size(), sizeof(MsdfKernMatrixEntry), 4,
                                     type_hash32("MsdfKernMatrixEntry"));
        memcpy(m, f.matrix.data(), f.matrix.size() * sizeof(MsdfKernMatrixEntry));
    }
    if (!f.exceptions.empty()) {
        u8 *e = (u8 *)blob_builder_array(&b, &root->kern_exceptions, (u32)f.exceptions.size(), f.kern_record_size, 4,
                                         type_hash32("MsdfKernException"));
        for (size_t i = 0; i < f.exceptions.size(); i++) {
            MsdfKernException k{f.exceptions[i].left, f.exceptions[i].right, f.exceptions[i].value, 0};
            memcpy(e + i * f.kern_record_size, &k, f.kern_record_size < sizeof k ? f.kern_record_size : sizeof k);
        }
    }
    StringBlob *names = (StringBlob *)blob_builder_array(&b, &root->page_paths, f.pages, sizeof(StringBlob), 4,
                                                         type_hash32("StringBlob"));
    for (u32 p = 0; p < f.pages; p++) {
        std::string name = f.name + ".p" + std::to_string(p) + ".jxa";
        blob_builder_string(&b, &names[p], name.c_str(), (u32)name.size());
    }
    });
}

// A page blob of side x side texels; pixel_bytes overrides the pixel array's size.
inline std::string fixture_page_blob(u32 page, u32 side, u32 pixel_bytes = 0)
{
    return fixture_blob<UIFontPageBlobAsset>(FONT_PAGE_TYPE, [&](BlobBuilder *b, UIFontPageBlobAsset *root) {
    root->page_index = page;
    root->width = side;
    root->height = side;
    u32 bytes_n = pixel_bytes ? pixel_bytes : side * side * 4;
    u8 *px = (u8 *)blob_builder_array(b, &root->pixels, bytes_n, 1, 1, type_hash32("u8"));
    memset(px, 0x80, bytes_n);
    });
}

inline void fixture_put(const std::string &path, const std::string &bytes)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) os_make_directory(path.substr(0, slash).c_str());
    ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size())) << path;
}

// Writes the index as name + ".jxa" and every page beside it.
inline void fixture_write_font(const FixtureFont &f)
{
    fixture_put(f.name + ".jxa", fixture_index_blob(f));
    for (u32 p = 0; p < f.pages; p++) fixture_put(f.name + ".p" + std::to_string(p) + ".jxa", fixture_page_blob(p, f.page_size));
}

// Puts an index held in memory into a new font slot, as a ready cooked index would.
inline u64 fixture_slot(UISystem *ui, const std::string &index_bytes)
{
    EXPECT_TRUE(ui_font_slots_ensure(ui));
    UIFontSlot s{};
    s.ui = ui;
    s.index = (const UIFontBlobAsset *)index_bytes.data();
    s.index_size = index_bytes.size();
    return handle_array_insert(&ui->font_slots->pool, s);
}

inline std::string utf8(u32 cp)
{
    char b[4];
    u32 n = utf8_encode_one(cp, b);
    return std::string(b, n);
}

// The main lane, the type table, the pinned system fonts and a temp working folder.
class UIFontTest : public testing::Test {
  protected:
    void SetUp() override
    {
        static bool started = false;
        if (!started) {
            os_init();
            jx_register_engine_types();
            type_table_finalize();
            started = true;
        }
        ASSERT_TRUE(font_files_install());
        tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx_);
        ui_window_fake() = UIWindowFake{};
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd_), 0);
        layout_set_current_context(nullptr);
        tctx_bind(nullptr);
    }
    AssetSystem *make_assets()
    {
        AssetSystemCreateDesc d{};
        d.skip_builtin_types = 1;
        return asset_system_create(&d);
    }
    // A UI without a font cache; with assets it loads the platform face as its default font.
    UISystem *make_ui(AssetSystem *assets, UIInitDesc desc = {})
    {
        desc.font_cache_dir = "";
        ui = ui_create(&desc, assets);
        return ui;
    }
    // A text config measured through the UI's callback.
    LayoutDimensions measure(const std::string &text, u16 font_id, f32 size, f32 spacing = 0, f32 line_height = 0,
                              u16 pad = 0)
    {
        LayoutTextElementConfig c{};
        c.font_id = font_id;
        c.font_size = size;
        c.letter_spacing = spacing;
        c.line_height = line_height;
        c.text_padding = pad;
        LayoutStringSlice s{};
        s.length = (i32)text.size();
        s.chars = text.data();
        LayoutDimensions d{};
        ui_measure_text(&d, &s, &c, ui);
        return d;
    }

    UISystem *ui = nullptr;
    ThreadContext ctx_{};
    TempFolder folder_;
    char old_cwd_[4096];
};
