// The fonts the font code's tests read: DejaVu Sans and Sans Bold (fonts-dejavu-core, glyf
// outlines, GPOS and 'kern') and Inter Regular (fonts-inter, CFF outlines, GPOS only), copied
// into a fresh folder that a pinned FONTCONFIG_FILE lists as the only one, then opened
// through the system font calls like the game opens them.
#pragma once

#include <string>

#define FONT_FILES_INTER_PATH "/usr/share/fonts/opentype/inter/Inter-Regular.otf"

// Copies the three fonts and pins FONTCONFIG_FILE (once per process). False when a font
// package is missing.
bool font_files_install();

struct OsFont;
// Opens "DejaVu Sans" (bold when asked) or "Inter" through the system font calls.
OsFont *font_files_open(const char *family, bool bold);
