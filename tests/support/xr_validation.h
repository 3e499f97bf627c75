// What the Khronos OpenXR core validation layer reports, for tests that reach a runtime through
// the system loader with the layer enabled in the environment (where it is installed). The layer
// writes one message a few lines long: "[VALID_ERROR | <message id> | <function>]: <text>".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The environment enables the core validation layer.
bool xr_validation_layer_on();

// The error messages in text whose id is not one of allowed, one line each ("" when none).
std::string xr_validation_errors(const std::string &text, const std::vector<std::string> &allowed = {});

// How many error messages in text carry the message id: what the layer refused, as it said so.
unsigned xr_validation_reported(const std::string &text, const std::string &id);

// A record or space a layer older than its extension refuses before the runtime sees it (Debian
// 12's layer does) and a newer layer passes on. What the run reported decides what is checked: a
// refusal (warned) is the runtime's or the layer's, never unexplained, and a case that fixes the
// outcome (fixed 0 made, 1 refused; -1 where the layers decide) gets it.
::testing::AssertionResult xr_layer_outcome(bool warned, bool runtime_refused, bool layer_refused, int fixed);
