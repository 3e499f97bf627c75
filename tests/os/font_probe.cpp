// font_probe [family|-] [weight] [code point]: opens the installed face for the family ("-" or
// nothing: the UI font) and weight (100..900; 0 or nothing: the default), or, given a code
// point (hexadecimal, "U+" optional), the fallback face for that character, and prints
//     file=<path> index=<face index> size=<bytes> hash=<content hash, hexadecimal>
// Exit code 1 when no face opens, 2 for arguments it cannot read.
#include "os/os_font.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A whole-string number in the base, at most max; false otherwise.
static bool parse_number(const char *text, int base, unsigned long max, unsigned long *out)
{
    char *end = nullptr;
    if (!text[0] || text[0] == '-' || text[0] == '+') return false;
    unsigned long v = strtoul(text, &end, base);
    if (*end || v > max) return false;
    *out = v;
    return true;
}

int main(int argc, char **argv)
{
    if (argc > 4) {
        fprintf(stderr, "usage: font_probe [family|-] [weight] [code point]\n");
        return 2;
    }
    OsFontDesc desc{};
    if (argc > 1 && strcmp(argv[1], "-") != 0) desc.family = argv[1];
    unsigned long weight = 0, code_point = 0;
    if (argc > 2 && !parse_number(argv[2], 10, 1000, &weight)) {
        fprintf(stderr, "font_probe: weight must be a number up to 1000: %s\n", argv[2]);
        return 2;
    }
    desc.weight = (u16)weight;
    const char *cp_text = argc > 3 ? argv[3] : nullptr;
    if (cp_text && (cp_text[0] == 'U' || cp_text[0] == 'u') && cp_text[1] == '+') cp_text += 2;
    if (cp_text && !parse_number(cp_text, 16, 0xFFFFFFFFul, &code_point)) {
        fprintf(stderr, "font_probe: code point must be hexadecimal: %s\n", argv[3]);
        return 2;
    }

    OsFont *font = cp_text ? os_font_open_fallback(&desc, (u32)code_point, nullptr)
                           : os_font_open_system(&desc, nullptr);
    if (!font) {
        fprintf(stderr, "font_probe: no face\n");
        return 1;
    }
    u32 size = 0, index = 0;
    os_font_source_bytes(font, &size, &index);
    printf("file=%s index=%u size=%u hash=%016llx\n", os_font_source_path(font), index, size,
           (unsigned long long)os_font_hash(font));
    os_font_close(font);
    return 0;
}
