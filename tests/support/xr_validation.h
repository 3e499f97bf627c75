// What the Khronos OpenXR core validation layer reports, for tests that reach a runtime through
// the system loader with the layer enabled in the environment (where it is installed). The layer
// writes one message a few lines long: "[VALID_ERROR | <message id> | <function>]: <text>".
#pragma once

#include <string>
#include <vector>

// The environment enables the core validation layer.
bool xr_validation_layer_on();

// The error messages in text whose id is not one of allowed, one line each ("" when none).
std::string xr_validation_errors(const std::string &text, const std::vector<std::string> &allowed = {});
