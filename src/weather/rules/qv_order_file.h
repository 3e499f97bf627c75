// qv_order_file.h: orders planned ahead in a text file, for the tools that play a shift without
// a player (qv-sim, qv-look). One order a line, "tick kind cloud aim_x aim_y dir_x dir_y",
// commas or blanks between fields; blank lines and '#' comments are skipped. Any malformed
// line fails the whole file with a message naming the line; nothing is read in part.
#pragma once

#include "weather/rules/qv_world.h"

struct QvScheduledOrder {
    u32 tick;
    QvOrder order;
};

enum { QV_ORDER_FILE_MAX = 256, QV_ORDER_FILE_LINE = 512 };

// Reads the file into out (room for QV_ORDER_FILE_MAX), sorted by tick with the orders of one
// tick in file order. False with a message in error (no tool prefix) when the file cannot be
// read, a line is too long or malformed, or it holds more than QV_ORDER_FILE_MAX orders.
bool qv_order_file_read(const char *path, QvScheduledOrder *out, u32 *count, char *error, u64 room);

// A whole decimal number for an order field; false for anything else. NaN and infinities are
// numbers here: the rules refuse them, so the tools pass them on.
bool qv_order_parse_i32(const char *s, i32 *out);
bool qv_order_parse_f32(const char *s, f32 *out);
