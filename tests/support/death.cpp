#include "support/death.h"

#include <string.h>

std::string literal_regex(const std::string &text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}
