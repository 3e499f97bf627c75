// The installed test fonts opened as the game opens them: the system font's bytes, the sfnt
// backend over them, and stb_truetype's reference view of the same face.
#pragma once

#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"
#include "os/os_font.h"
#include "support/font_files.h"
#include "support/glyph_reference.h"

#include <ostream>
#include <string>

struct TestFont {
    const char *name;
    const char *family;
    bool bold;
};
inline const TestFont kTestFonts[] = {
    {"DejaVu Sans", "DejaVu Sans", false},
    {"DejaVu Sans Bold", "DejaVu Sans", true},
    {"Inter Regular", "Inter", false},
};

struct TestFace {
    OsFont *font = nullptr;
    const u8 *data = nullptr;
    u32 size = 0;
    u32 offset = 0;
    SfntFace sfnt{};
    GlyphReference ref;

    bool open(const TestFont &f)
    {
        font = font_files_open(f.family, f.bold);
        if (!font) return false;
        u32 index = 0;
        data = os_font_source_bytes(font, &size, &index);
        if (!otf_locate_face(data, size, index, &offset)) return false;
        return sfnt_face_init(&sfnt, data, size, offset) && ref.open(std::string((const char *)data, size), (int)index);
    }
    ~TestFace() { os_font_close(font); }
};

// A test name made of the font's name.
inline std::string test_font_name(const TestFont &f)
{
    std::string n = f.name;
    for (char &c : n) c = isalnum((unsigned char)c) ? c : '_';
    return n;
}

inline void PrintTo(const TestFont &f, std::ostream *os) { *os << f.name; }
