// Progress records to a parent process over an inherited descriptor.
#include "engine/diag/progress.h"

#include "lib/string.h"
#include "os/os_env.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>

// Looks up a descriptor number in the environment, checks that it can be written to, and sends
// fixed-size records over it. jx_progress_open fills the channel, jx_progress_send builds a record
// and passes it to jx_progress_write, which picks the wide or narrow layout. The channel's open
// flag gates the sending and closing calls, so callers need not test whether a parent is
// listening.
static const char VARIABLE[] = "JX_PROGRESS";

JxProgressChannel jx_progress_open(void)
{
    JxProgressChannel c = {};
    char value[32];
    u32 n = os_getenv(VARIABLE, value, sizeof value);
    if (n == 0) return c;
    u64 fd = 0;
    for (u32 i = 0; i < n; ++i) {
        if (value[i] < '0' || value[i] > '9') {
            JX_LOG_ERROR("lib", "jx_progress_open: unparseable % value '%'", VARIABLE, value);
            return c;
        }
        // Accumulation stops once fd passes INT_MAX, so a long run of digits cannot wrap round to
        // a valid descriptor: "2147483648" stays too large and takes the -1 path below.
        if (fd <= (u64)INT_MAX) fd = fd * 10 + (u64)(value[i] - '0');
    }
    // Writing into a descriptor the parent did not hand down for writing could corrupt it.
    int flags = fd <= (u64)INT_MAX ? fcntl((int)fd, F_GETFL) : -1;
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
        JX_LOG_ERROR("lib", "jx_progress_open: % value '%' is not a descriptor open for writing", VARIABLE,
                     value);
        return c;
    }
    char layout[4];
    u32 ln = os_getenv("JX_PROGRESS_LAYOUT", layout, sizeof layout);
    c.handle = fd;
    c.open = 1;
    c.wide = ln == 1 && layout[0] == '3' ? 1 : 0;
    return c;
}

void jx_progress_write(JxProgressChannel *channel, JxProgressRecord *record)
{
    if (!channel || !channel->open || !record) return;
    OsFileHandle fd = (OsFileHandle)channel->handle;
    if (channel->wide) {
        record->magic = JX_PROGRESS_MAGIC_WIDE;
        record->text[JX_PROGRESS_TEXT_WIDE - 1] = 0;
        os_file_write_all(fd, record, sizeof *record);
        return;
    }
    u8 narrow[JX_PROGRESS_RECORD_NARROW];
    record->magic = JX_PROGRESS_MAGIC_NARROW;
    // The 40 bytes are the fields before text: four of 4 bytes, two of 8, two of 4. With 63 text
    // bytes and a NUL that makes 104.
    memcpy(narrow, record, 40);
    memcpy(narrow + 40, record->text, JX_PROGRESS_TEXT_NARROW - 1);
    narrow[JX_PROGRESS_RECORD_NARROW - 1] = 0;
    os_file_write_all(fd, narrow, sizeof narrow);
}

void jx_progress_send(JxProgressChannel *channel, u32 stage, u64 x, u64 y, i32 a, i32 b, const char *text)
{
    if (!channel || !channel->open) return;
    JxProgressRecord r = {};
    r.stage = stage;
    r.a = r.a2 = a;
    r.b = r.b2 = b;
    r.x = x;
    r.y = y;
    if (text) cstr_copy(r.text, text, sizeof r.text);
    jx_progress_write(channel, &r);
}

void jx_progress_close(JxProgressChannel *channel)
{
    if (!channel || !channel->open) return;
    OsFileHandle fd = (OsFileHandle)channel->handle;
    os_handle_close(&fd);
    channel->open = 0;
}
