// The reference for the font code's tests: stb_truetype's own view of a face (glyph lookup,
// metrics, outline vertices) and its scanline rasteriser, placed on a caller's pixel grid.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct GlyphReferenceVertex {
    int type; // 1 move, 2 line, 3 quadratic, 4 cubic (stb_truetype's numbering)
    double x, y, cx, cy, cx1, cy1;
};

class GlyphReference {
public:
    GlyphReference();
    ~GlyphReference();
    // False when stb_truetype refuses the face. The bytes are copied.
    bool open(const std::string &bytes, int face_index = 0);
    int glyph_index(uint32_t code_point) const;
    int advance(int glyph) const;
    int units_per_em() const;
    int glyph_count() const;
    std::vector<GlyphReferenceVertex> shape(int glyph) const;
    // Coverage (0..1) of a width x height grid, rows bottom-up, where texel (x, y) spans font
    // units [x / scale - tx, (x + 1) / scale - tx] across and likewise upwards with ty.
    std::vector<float> coverage(int glyph, double scale, double tx, double ty, int width, int height) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
