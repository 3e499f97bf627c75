// What the logger wrote since a point in time, read back from its tail ring, so tests can
// check the lines a call logged (and that it logged none).
#pragma once

#include "lib/base.h"

#include <string>

class LogWatch {
public:
    LogWatch();
    // The log text written since construction (at most the ring's 64 KB).
    std::string text() const;
    // How many times needle occurs in text().
    u32 count(const std::string &needle) const;

private:
    u32 start_;
};
