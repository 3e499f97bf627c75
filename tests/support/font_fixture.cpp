/*
 * Edits font files held as byte strings and writes a fontconfig file for a folder of them. The
 * edits read big-endian fields through be16 and be32, find a table through the font's directory,
 * and patch a copy, so the caller's font stays as it was. Renaming and italic marking keep the
 * file's size and table offsets; the collection builder lays out a new file and rewrites the
 * offsets.
 */
#include "support/font_fixture.h"

#include "support/temp_folder.h"

#include <string.h>

// The unsigned char casts stop bytes of 0x80 and up from being sign-extended: 0x01 0xF0 reads as
// 496.
static unsigned be16(const std::string &s, size_t at)
{
    return (unsigned)(unsigned char)s[at] << 8 | (unsigned char)s[at + 1];
}

static unsigned long be32(const std::string &s, size_t at)
{
    return (unsigned long)be16(s, at) << 16 | be16(s, at + 2);
}

static void put16(std::string &s, size_t at, unsigned v)
{
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}

static void put32(std::string &s, size_t at, unsigned long v)
{
    put16(s, at, (unsigned)(v >> 16));
    put16(s, at + 2, (unsigned)v);
}

// Offset and length of a table, or false.
static bool find_table(const std::string &font, const char *tag, size_t *offset, size_t *length)
{
    unsigned count = be16(font, 4);
    for (unsigned i = 0; i < count; ++i) {
        // Table records start after the 12-byte header and take 16 bytes: tag, checksum, offset,
        // length.
        size_t rec = 12 + 16 * (size_t)i;
        if (memcmp(font.data() + rec, tag, 4) == 0) {
            *offset = be32(font, rec + 8);
            *length = be32(font, rec + 12);
            return true;
        }
    }
    return false;
}

// A name string as bytes of its encoding: platform 1 is one byte per character, 0 and 3 are
// UTF-16BE; the names renamed here are ASCII.
static std::string encode_name(const std::string &ascii, unsigned platform)
{
    // "Fx" stays two bytes for platform 1 and becomes 00 46 00 78 for the others.
    if (platform == 1) return ascii;
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

std::string font_rename_family(const std::string &font, const std::string &from,
                               const std::string &to)
{
    std::string out = font;
    size_t name = 0, length = 0;
    // A longer name would run over the strings stored behind it, so it gives back the font
    // unchanged, as does a font with no name table.
    if (to.size() > from.size() || !find_table(font, "name", &name, &length)) return out;
    unsigned count = be16(font, name + 2);
    size_t strings = name + be16(font, name + 4);
    // Records may share their strings, so every string is read from the original.
    for (unsigned i = 0; i < count; ++i) {
        size_t rec = name + 6 + 12 * (size_t)i;
        unsigned platform = be16(font, rec);
        std::string old_prefix = encode_name(from, platform);
        size_t len = be16(font, rec + 8), at = strings + be16(font, rec + 10);
        std::string value = font.substr(at, len);
        if (value.compare(0, old_prefix.size(), old_prefix) != 0) continue;
        std::string renamed = encode_name(to, platform) + value.substr(old_prefix.size());
        out.replace(at, renamed.size(), renamed);
        // The shorter string keeps its start and only the record's length shrinks, so no other
        // record's offset moves. "DejaVu Serif Bold" renamed to "Fx" goes from 17 bytes to 7 ("Fx
        // Bold") on platform 1.
        put16(out, rec + 8, (unsigned)renamed.size());
    }
    return out;
}

std::string font_make_italic(const std::string &font)
{
    std::string out = font;
    size_t at = 0, length = 0;
    // Bit 1 of macStyle, at byte 44 of head, means italic. A font without this table or OS/2 just
    // skips that edit.
    if (find_table(font, "head", &at, &length)) put16(out, at + 44, be16(font, at + 44) | 0x2);
    if (find_table(font, "OS/2", &at, &length)) {
        put16(out, at + 62, (be16(font, at + 62) | 0x1) & ~0x40u); // italic, not regular
    }
    return out;
}

std::string font_make_collection(const std::vector<std::string> &fonts)
{
    // Header and every face's table directory first, then the tables, each 4-byte aligned.
    size_t dirs = 12 + 4 * fonts.size(), data = dirs;
    // Adds up the directories to find where table data begins: two fonts of 10 tables give 12 + 8
    // + 2 * 172 = 364.
    for (const std::string &f : fonts) data += 12 + 16 * (size_t)be16(f, 4);
    std::string out(data, '\0');
    out.replace(0, 4, "ttcf");
    put32(out, 4, 0x00010000);
    put32(out, 8, (unsigned long)fonts.size());
    size_t dir = dirs;
    for (size_t i = 0; i < fonts.size(); ++i) {
        const std::string &f = fonts[i];
        unsigned tables = be16(f, 4);
        put32(out, 12 + 4 * i, (unsigned long)dir);
        out.replace(dir, 12, f, 0, 12);
        for (unsigned t = 0; t < tables; ++t) {
            size_t rec = 12 + 16 * (size_t)t;
            size_t offset = be32(f, rec + 8), length = be32(f, rec + 12);
            out.replace(dir + rec, 16, f, rec, 16);
            // Offsets in a collection count from the start of the whole file, not of the face, so
            // the copied record must get the table's new place, which is the current end of the
            // output.
            put32(out, dir + rec + 8, (unsigned long)out.size());
            out += f.substr(offset, length);
            // Rounds up to a multiple of 4, so 13 becomes 16; the next table then starts aligned.
            out.resize((out.size() + 3) & ~(size_t)3, '\0');
        }
        dir += 12 + 16 * (size_t)tables;
    }
    return out;
}

std::string font_write_config(const std::string &folder)
{
    std::string path = folder + "/fonts.conf";
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n"
        "  <dir>" + folder + "</dir>\n"
        "  <cachedir>" + folder + "/cache</cachedir>\n"
        "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
        "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>\n"
        "</fontconfig>\n";
    return write_text_file(path, text) ? path : std::string();
}
