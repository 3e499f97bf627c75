#include "support/xr_validation.h"

#include <stdlib.h>
#include <string.h>

bool xr_validation_layer_on()
{
    const char *layers = getenv("XR_ENABLE_API_LAYERS");
    return layers && strstr(layers, "XR_APILAYER_LUNARG_core_validation");
}

std::string xr_validation_errors(const std::string &text, const std::vector<std::string> &allowed)
{
    const std::string tag = "[VALID_ERROR | ";
    std::string out;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        std::string line = text.substr(at, text.find('\n', at) - at);
        bool expected = false;
        for (const std::string &id : allowed) {
            expected = expected || line.compare(tag.size(), id.size() + 2, id + " |") == 0;
        }
        if (!expected) out += line + "\n";
    }
    return out;
}
