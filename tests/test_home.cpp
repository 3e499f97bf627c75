// Linked into every test program: run directly rather than through ctest, a program gets the
// same per-user folders ctest gives it (inside the build tree), so it never writes into the
// real home folder.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

static void use_folder(const char *var, const char *sub)
{
    char path[4096];
    int n = snprintf(path, sizeof(path), "%s/%s", JX_TEST_HOME_DIR, sub);
    if (n < 0 || (size_t)n >= sizeof(path)) return;
    mkdir(JX_TEST_HOME_DIR, 0700);
    mkdir(path, 0700);
    setenv(var, path, 1);
}

// Before main and before any test reads the environment. JX_TEST_BINARY_DIR is set only with
// the rest of ctest's environment, so its absence means none of it is there.
__attribute__((constructor)) static void set_test_folders(void)
{
    if (getenv("JX_TEST_BINARY_DIR")) return;
    use_folder("XDG_DATA_HOME", "data");
    use_folder("XDG_STATE_HOME", "state");
    use_folder("XDG_CACHE_HOME", "cache");
    use_folder("LOCALAPPDATA", "localappdata");
    use_folder("HOME", "home");
    setenv("JX_TEST_SOURCE_DIR", JX_TEST_SOURCE_DIR_PATH, 1);
    setenv("JX_TEST_BINARY_DIR", JX_TEST_BINARY_DIR_PATH, 1);
}
