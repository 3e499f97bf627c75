// os_env.h: environment variables and dynamic libraries. Thin calls with no shared state.
#pragma once

#include "lib/base.h"

// Copies the value of the environment variable name into buffer (NUL-terminated) and returns
// its length. Returns 0 and leaves the buffer empty (when capacity > 0) when the variable is
// unset, empty, or does not fit with its terminator.
u32 os_getenv(const char *name, char *buffer, u32 capacity);

// Loads a shared library by name (dlopen: a bare name searches the library path, a name with
// a slash is a path). Null on failure, after an ERROR line naming the loader's reason.
void *os_dynlib_load(const char *name);
// Address of the symbol name in library, or null (also for a null library or name).
void *os_dynlib_symbol(void *library, const char *name);
// Unloads a library; null does nothing.
void os_dynlib_unload(void *library);
