// A String's bytes as a std::string, for checks and their messages; a null String reads as "".
#pragma once

#include "lib/string.h"

#include <string>

inline std::string str(String s) { return std::string(s.value ? s.value : "", s.len); }
