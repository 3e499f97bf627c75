/*
 * Picks error messages out of captured layer output by their tag. each_error walks the text and
 * error_has_id compares ids, so listing unexpected errors and counting one id share the same
 * parsing; xr_layer_outcome then judges a result from such findings.
 */
#include "support/xr_validation.h"

#include <stdlib.h>
#include <string.h>

static const std::string k_error_tag = "[VALID_ERROR | ";

bool xr_validation_layer_on()
{
    const char *layers = getenv("XR_ENABLE_API_LAYERS");
    // A substring search, because the variable may list several layers.
    return layers && strstr(layers, "XR_APILAYER_LUNARG_core_validation");
}

// Calls each with the first line of every error message in text.
template <typename Each> static void each_error(const std::string &text, Each each)
{
    for (size_t at = text.find(k_error_tag); at != std::string::npos; at = text.find(k_error_tag, at + 1)) {
        // Without a closing newline the line runs to the end of the text.
        each(text.substr(at, text.find('\n', at) - at));
    }
}

static bool error_has_id(const std::string &line, const std::string &id)
{
    // Including the separator stops an id from matching a longer one that begins with it: "abc"
    // does not match "abcd |".
    return line.compare(k_error_tag.size(), id.size() + 2, id + " |") == 0;
}

std::string xr_validation_errors(const std::string &text, const std::vector<std::string> &allowed)
{
    std::string out;
    each_error(text, [&](const std::string &line) {
        bool expected = false;
        for (const std::string &id : allowed) expected = expected || error_has_id(line, id);
        if (!expected) out += line + "\n";
    });
    return out;
}

unsigned xr_validation_reported(const std::string &text, const std::string &id)
{
    unsigned n = 0;
    each_error(text, [&](const std::string &line) { n += error_has_id(line, id); });
    return n;
}

::testing::AssertionResult xr_layer_outcome(bool warned, bool runtime_refused, bool layer_refused, int fixed)
{
    if (warned && !runtime_refused && !layer_refused) {
        return ::testing::AssertionFailure() << "refused, but neither the runtime nor the layer says so";
    }
    // A negative fixed skips this check. With fixed 1 and warned false, the message reads "made
    // where the case refuses it".
    if (fixed >= 0 && warned != (fixed == 1)) {
        return ::testing::AssertionFailure() << (warned ? "refused" : "made") << " where the case "
                                             << (fixed ? "refuses it" : "makes it");
    }
    return ::testing::AssertionSuccess();
}
