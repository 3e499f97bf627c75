/*
 * Swaps an environment variable and restores it; had_ tells an empty old value, set again, from an
 * absent one.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    if (const char *old = getenv(name)) {
        had_ = true;
        old_ = old;
    }
    set(value);
}

ScopedEnv::~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }

void ScopedEnv::set(const char *value)
{
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
}
