// Font files made for tests out of the DejaVu fonts (fonts-dejavu-core), and a fontconfig
// configuration that lists one folder only, so font tests see the same fonts on every machine.
#pragma once

#include <string>
#include <vector>

// Where fonts-dejavu-core installs its fonts.
#define FONT_FIXTURE_DEJAVU_DIR "/usr/share/fonts/truetype/dejavu"

// The font with every name-table string that begins with from beginning with to instead
// (to may not be longer than from). Renames a family: "DejaVu Serif" -> "Fx".
std::string font_rename_family(const std::string &font, const std::string &from,
                               const std::string &to);
// The font marked italic (head.macStyle and OS/2 fsSelection), glyphs unchanged.
std::string font_make_italic(const std::string &font);
// A TrueType collection of the single fonts, in order (face i is fonts[i]).
std::string font_make_collection(const std::vector<std::string> &fonts);
// Writes folder/fonts.conf: the folder as the only font folder, its cache inside it, and
// "sans-serif" and "monospace" meaning DejaVu Sans and DejaVu Sans Mono. Returns its path.
std::string font_write_config(const std::string &folder);
