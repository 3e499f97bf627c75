// The render effects as creation sees them, recorded: each add function appends its name, with
// "+" when it was handed a parameter record and "-" when it was left to its defaults. Linked in
// place of the effects, so a test reads which effects creation asked for and in what order.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> &effects_fake_calls(void);
