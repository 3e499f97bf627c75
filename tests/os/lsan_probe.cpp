// lsan_probe: leaks one block on purpose, with a dynamic TLS block laid out as the one that
// broke the exit leak check of GCC 12's sanitizer runtime (its __tls_get_addr interceptor takes
// a block 16 bytes into a page for an old glibc header and hands the tracer a bogus range).
// Threads touch the library's thread-local block until one's sits there; that thread is kept
// alive for the check. In the tests' environment the exit check must then report the planted
// leak, not die.
//     lsan_probe <library>
// Exit codes: the sanitizer's (1) once it found the leak; 0 when no leak was reported; 2 when the
// library cannot be loaded; 3 when no block came to sit 16 bytes into a page.
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int k_max_threads = 4096;
constexpr size_t k_planted_bytes = 4321;

void *(*g_block)(void);
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
int g_done, g_kept;
void *volatile g_sink;

void *touch_block(void *)
{
    const uintptr_t at = (uintptr_t)g_block();
    pthread_mutex_lock(&g_lock);
    const bool keep = at % 4096 == 16;
    if (keep) g_kept = 1;
    g_done = 1;
    pthread_cond_signal(&g_changed);
    pthread_mutex_unlock(&g_lock);
    if (!keep) return nullptr;
    for (;;) pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: lsan_probe <library>\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW);
    g_block = lib ? (void *(*)(void))dlsym(lib, "lsan_probe_tls_block") : nullptr;
    if (!g_block) {
        fprintf(stderr, "lsan_probe: %s\n", dlerror());
        return 2;
    }
    int threads = 0;
    for (; threads < k_max_threads && !g_kept; threads++) {
        pthread_t t;
        g_done = 0;
        if (pthread_create(&t, nullptr, touch_block, nullptr) != 0) break;
        pthread_mutex_lock(&g_lock);
        while (!g_done) pthread_cond_wait(&g_changed, &g_lock);
        const int kept = g_kept;
        pthread_mutex_unlock(&g_lock);
        if (kept) pthread_detach(t);
        else pthread_join(t, nullptr);
    }
    if (!g_kept) {
        fprintf(stderr, "lsan_probe: no thread-local block 16 bytes into a page after %d threads\n", threads);
        return 3;
    }
    fprintf(stderr, "lsan_probe: a thread-local block 16 bytes into a page after %d threads\n", threads);
    g_sink = malloc(k_planted_bytes);
    g_sink = nullptr;
    return 0;
}
