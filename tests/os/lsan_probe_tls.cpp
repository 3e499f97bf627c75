// The probe's library: one thread-local block that glibc allocates on a thread's first use, as it
// does for a driver's thread-locals when the driver is loaded with dlopen. 48 bytes: the
// sanitizer's allocator puts such a block at 16 bytes into a page once in 64 chunks.
extern "C" __attribute__((visibility("default"))) void *lsan_probe_tls_block(void)
{
    static thread_local char block[48];
    return block;
}
