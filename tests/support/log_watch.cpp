/*
 * Remembers the logger's running byte count and later copies out what was added since.
 */
#include "support/log_watch.h"

#include "os/os_log.h"

#include <vector>

LogWatch::LogWatch() : start_(__atomic_load_n(&os_log_tail()->written, __ATOMIC_ACQUIRE)) {}

std::string LogWatch::text() const
{
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32.
    u32 since = __atomic_load_n(&os_log_tail()->written, __ATOMIC_ACQUIRE) - start_;
    if (since > OS_LOG_TAIL_SIZE) since = OS_LOG_TAIL_SIZE;
    std::vector<u8> buf(since ? since : 1);
    u32 n = os_log_tail_copy(buf.data(), since);
    return std::string((const char *)buf.data(), n);
}

u32 LogWatch::count(const std::string &needle) const
{
    std::string t = text();
    u32 n = 0;
    // Stepping by one counts overlapping matches too.
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
}
