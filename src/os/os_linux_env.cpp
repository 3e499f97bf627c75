// Environment on getenv, dynamic libraries on dlopen. Libraries are opened RTLD_LOCAL so
// that their symbols never replace ours, and RTLD_NOW so a missing symbol fails the load
// instead of a later call.
#include "os/os_env.h"

#include "os/os_log.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

u32 os_getenv(const char *name, char *buffer, u32 capacity)
{
    if (buffer && capacity) buffer[0] = 0;
    if (!name || !name[0] || !buffer || capacity == 0) return 0;
    const char *value = getenv(name);
    if (!value) return 0;
    size_t len = strlen(value);
    if (len == 0 || len >= capacity) return 0;
    memcpy(buffer, value, len + 1);
    return (u32)len;
}

void *os_dynlib_load(const char *name)
{
    if (!name || !name[0]) {
        JX_LOG_ERROR("os", "os_dynlib_load failed. Error code %", "empty library name");
        return nullptr;
    }
    void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        JX_LOG_ERROR("os", "os_dynlib_load failed. Error code %", why ? why : "unknown");
    }
    return lib;
}

void *os_dynlib_symbol(void *library, const char *name)
{
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void os_dynlib_unload(void *library)
{
    if (library) dlclose(library);
}
