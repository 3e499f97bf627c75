// A library built without visible symbols for most of its code and stripped after linking:
// frames inside it can only be named by module and offset.
#include <stdint.h>

static volatile uintptr_t g_bad_address = 0x10;
static volatile int g_sink = 0;

__attribute__((noinline)) static void nosym_hidden(void)
{
    *(volatile int *)g_bad_address = 3;
    g_sink = g_sink + 1;
}

// The only exported names: the crashing entry and the hidden function's address.
extern "C" __attribute__((visibility("default"), noinline)) void nosym_entry(void)
{
    nosym_hidden();
    g_sink = g_sink + 1;
}

extern "C" __attribute__((visibility("default"))) void *nosym_hidden_address(void)
{
    return (void *)&nosym_hidden;
}
