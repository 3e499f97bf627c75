// One environment variable changed for a scope: the value it had (or its absence) comes back
// when the scope ends, so the cases after it in the same program see what they started with.
#pragma once

#include <string>

class ScopedEnv {
public:
    // Remembers name's value, then sets it to value (null: unsets it).
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    // Changes the value again (null: unsets it); the one remembered stays the first.
    void set(const char *value);

private:
    std::string name_, old_;
    bool had_ = false;
};
