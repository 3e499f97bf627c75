/*
 * Wraps stb_truetype so that tests can compare lookups, metrics, outlines and coverage with it. A
 * successful open fills the state that the queries read, so it has to come first. Outlines are
 * fetched from the library for a call and freed before it returns, after being copied out or
 * rasterised.
 */
#include "support/glyph_reference.h"

#include "engine/font/stb_truetype_include.h"

struct GlyphReference::State {
    std::string bytes;
    stbtt_fontinfo info;
};

GlyphReference::GlyphReference() = default;
GlyphReference::~GlyphReference() = default;

bool GlyphReference::open(const std::string &bytes, int face_index)
{
    state_ = std::make_unique<State>();
    // stbtt_fontinfo keeps a pointer into the font data, so the copy must live beside it in the
    // state for as long as the queries run.
    state_->bytes = bytes;
    const unsigned char *data = (const unsigned char *)state_->bytes.data();
    // The offset is negative when the face index is not in the file.
    int offset = stbtt_GetFontOffsetForIndex(data, face_index);
    if (offset < 0 || !stbtt_InitFont(&state_->info, data, offset)) {
        state_.reset();
        return false;
    }
    return true;
}

int GlyphReference::glyph_index(uint32_t code_point) const
{
    return stbtt_FindGlyphIndex(&state_->info, (int)code_point);
}

int GlyphReference::advance(int glyph) const
{
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&state_->info, glyph, &advance, &bearing);
    return advance;
}

int GlyphReference::units_per_em() const
{
    const unsigned char *head = state_->info.data + state_->info.head;
    // unitsPerEm is the big-endian 16-bit field at byte 18 of the head table.
    return head[18] << 8 | head[19];
}

int GlyphReference::glyph_count() const { return state_->info.numGlyphs; }

std::vector<GlyphReferenceVertex> GlyphReference::shape(int glyph) const
{
    stbtt_vertex *v = nullptr;
    int n = stbtt_GetGlyphShape(&state_->info, glyph, &v);
    std::vector<GlyphReferenceVertex> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({v[i].type, (double)v[i].x, (double)v[i].y, (double)v[i].cx, (double)v[i].cy,
                       (double)v[i].cx1, (double)v[i].cy1});
    }
    stbtt_FreeShape(&state_->info, v);
    return out;
}

std::vector<float> GlyphReference::coverage(int glyph, double scale, double tx, double ty, int width,
                                            int height) const
{
    std::vector<float> out((size_t)width * height, 0.0f);
    std::vector<unsigned char> rows((size_t)width * height, 0);
    stbtt_vertex *v = nullptr;
    int n = stbtt_GetGlyphShape(&state_->info, glyph, &v);
    if (n > 0) {
        // stb_truetype draws top-down with y' = -y * scale + shift_y.
        stbtt__bitmap bitmap{width, height, width, rows.data()};
        // The shifts put font point (-tx, -ty) at the grid's lower left corner: with scale 0.5 and
        // tx 10, x = -10 lands on -5 + 5 = 0. A glyph without an outline skips this and leaves the
        // grid at zero.
        stbtt_Rasterize(&bitmap, 0.05f, v, n, (float)scale, (float)scale, (float)(tx * scale),
                        (float)(height - ty * scale), 0, 0, 1, nullptr);
    }
    stbtt_FreeShape(&state_->info, v);
    for (int y = 0; y < height; ++y) {
        // Flips the rows to bottom-up and scales 0..255 to 0..1: with height 10, output row 0
        // reads bitmap row 9.
        for (int x = 0; x < width; ++x) out[(size_t)y * width + x] = rows[(size_t)(height - 1 - y) * width + x] / 255.0f;
    }
    return out;
}
