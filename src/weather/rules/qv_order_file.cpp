// The tools' order files: read whole or refused whole.
#include "weather/rules/qv_order_file.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Reads a text file of planned orders into an array sorted by tick. The reader cuts each line at
// '#', splits it into fields and hands them to the parsers, which accept a string only when all of
// it converts. The first bad line ends the reading. The count stays 0 until everything has
// succeeded, though out may by then hold earlier orders, so a caller must go by the return value.
bool qv_order_parse_f32(const char *s, f32 *out)
{
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    float v = strtof(s, &end);
    // Text that is no number leaves end at its start, so the *end test refuses it too. ERANGE
    // catches a value too large for a float, such as 1e39.
    if (errno == ERANGE || *end != 0) return false;
    *out = v;
    return true;
}

bool qv_order_parse_i32(const char *s, i32 *out)
{
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno != 0 || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (i32)v;
    return true;
}

static bool parse_tick(const char *s, u32 *out)
{
    // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would come
    // back as tick 1; signs are refused before it runs.
    if (!s || !*s || *s == '-' || *s == '+') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return false;
    *out = (u32)v;
    return true;
}

bool qv_order_file_read(const char *path, QvScheduledOrder *out, u32 *count, char *error, u64 room)
{
    *count = 0;
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(error, room, "cannot open orders file '%s': %s", path, strerror(errno));
        return false;
    }
    char line[QV_ORDER_FILE_LINE];
    u32 line_no = 0, n_orders = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof(line), f)) {
        line_no++;
        size_t len = strlen(line);
        // A full buffer without a newline means the line goes on, and its tail would otherwise be
        // read as another line.
        if (len == sizeof(line) - 1 && line[len - 1] != '\n') {
            snprintf(error, room, "%s:%u: line too long", path, line_no);
            ok = false;
            break;
        }
        char *hash = strchr(line, '#');
        if (hash) *hash = 0;
        char *fields[8];
        u32 n = 0;
        char *save = nullptr;
        for (char *tok = strtok_r(line, " \t,\r\n", &save); tok; tok = strtok_r(nullptr, " \t,\r\n", &save)) {
            // The eighth slot exists only to notice an extra field: n reaches 8, the test for 7
            // fails, and the array is not overrun.
            if (n == 8) break;
            fields[n++] = tok;
        }
        if (n == 0) continue;
        QvScheduledOrder so{};
        bool good = n == 7 && parse_tick(fields[0], &so.tick) && qv_order_parse_i32(fields[1], &so.order.kind) &&
                    qv_order_parse_i32(fields[2], &so.order.cloud) && qv_order_parse_f32(fields[3], &so.order.aim_x) &&
                    qv_order_parse_f32(fields[4], &so.order.aim_y) && qv_order_parse_f32(fields[5], &so.order.dir_x) &&
                    qv_order_parse_f32(fields[6], &so.order.dir_y);
        if (!good) {
            snprintf(error, room, "%s:%u: expected 'tick kind cloud aim_x aim_y dir_x dir_y'", path, line_no);
            ok = false;
        } else if (n_orders == QV_ORDER_FILE_MAX) {
            snprintf(error, room, "%s: more than %d orders", path, QV_ORDER_FILE_MAX);
            ok = false;
        } else {
            out[n_orders++] = so;
        }
    }
    // fgets returns null at the end of the file and on a read error alike; only ferror tells them
    // apart.
    if (ok && ferror(f)) {
        snprintf(error, room, "error reading '%s'", path);
        ok = false;
    }
    fclose(f);
    if (!ok) return false;
    // Filed in tick order; orders of one tick keep their file order.
    for (u32 i = 1; i < n_orders; i++) {
        QvScheduledOrder x = out[i];
        u32 j = i;
        // The strict comparison stops at an equal tick: with ticks 5, 9, 5 the last order moves
        // past 9 and settles behind the first 5.
        for (; j > 0 && out[j - 1].tick > x.tick; j--) out[j] = out[j - 1];
        out[j] = x;
    }
    *count = n_orders;
    return true;
}
