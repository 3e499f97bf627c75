// The tools' order files: a good file sorted by tick with ties in file order, and every kind of
// bad file refused whole with a message naming where.
#include "weather/rules/qv_order_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace {

// What one read gave back: the reader's verdict, the count it wrote and its message with the path
// made neutral.
struct Read {
    bool ok;
    u32 count;
    std::string error;
};

// Writes text to a file in dir and reads it back through the real reader. The folder's path is
// replaced with FILE in the message, so the expected texts can be fixed strings.
Read read_orders(const TempFolder &dir, const std::string &text, QvScheduledOrder *out)
{
    const std::string path = dir / "orders.txt";
    EXPECT_TRUE(write_text_file(path, text));
    char error[600] = {};
    // Starts at a value no case expects, so a refusal that leaves the count unwritten fails the
    // check for 0.
    u32 count = 99;
    const bool ok = qv_order_file_read(path.c_str(), out, &count, error, sizeof error);
    std::string e = error;
    const size_t at = e.find(path);
    if (at != std::string::npos) e.replace(at, path.size(), "FILE");
    return {ok, count, e};
}

} // namespace

TEST(OrderFile, orders_come_sorted_by_tick_with_ties_in_file_order)
{
    TempFolder dir;
    static QvScheduledOrder orders[QV_ORDER_FILE_MAX];
    const Read r = read_orders(dir,
                               "# a plan\n"
                               "\n"
                               "200 3 0 4.0 5.0 0 0   # sunshine\n"
                               "60,2,1,3.5,6.0,0,1\r\n"
                               "200 1 2 0 0 0 0\n"
                               "\t40 1 0 -1.5 2 nan inf\n",
                               orders);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.count, 4u);
    // The rows stand in the file as 200, 60, 200, 40. Of the two at 200, kind 3 comes first in the
    // file and must stay ahead of kind 1, which a sort by kind or an unstable sort could swap.
    const u32 ticks[4] = {40, 60, 200, 200};
    const i32 kinds[4] = {1, 2, 3, 1};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(orders[i].tick, ticks[i]) << i;
        EXPECT_EQ(orders[i].order.kind, kinds[i]) << i;
    }
    EXPECT_EQ(orders[1].order.cloud, 1);
    EXPECT_EQ(orders[1].order.aim_x, 3.5f);
    EXPECT_EQ(orders[1].order.dir_y, 1.0f);
    EXPECT_EQ(orders[0].order.aim_x, -1.5f);
    // Non-numbers pass through: the rules refuse them when filed.
    EXPECT_TRUE(isnan(orders[0].order.dir_x));
    EXPECT_TRUE(isinf(orders[0].order.dir_y));
}

// Each text breaks one rule, and a refusal must also report a count of 0, even when good rows came
// before the bad one. The number limits are tried just past the edge: 4294967296 is one more than
// a u32 holds, 2147483648 one more than an i32 holds.
TEST(OrderFile, a_bad_file_is_refused_whole)
{
    TempFolder dir;
    static QvScheduledOrder orders[QV_ORDER_FILE_MAX];
    std::string too_many;
    // The loop runs to QV_ORDER_FILE_MAX inclusive, which makes exactly one row too many.
    for (u32 i = 0; i <= QV_ORDER_FILE_MAX; i++) too_many += std::to_string(i) + " 1 0 0 0 0 0\n";
    const struct {
        const char *what;
        std::string text;
        const char *error;
    } cases[] = {
        {"six fields", "10 1 0 0 0 0\n", "FILE:1: expected 'tick kind cloud aim_x aim_y dir_x dir_y'"},
        {"eight fields", "10 1 0 0 0 0 0 0\n", "FILE:1: expected"},
        {"a negative tick", "-10 1 0 0 0 0 0\n", "FILE:1: expected"},
        {"a tick past 32 bits", "4294967296 1 0 0 0 0 0\n", "FILE:1: expected"},
        {"a kind past 32 bits", "10 2147483648 0 0 0 0 0\n", "FILE:1: expected"},
        {"a word for a number", "10 1 0 east 0 0 0\n", "FILE:1: expected"},
        {"a float out of range", "10 1 0 1e999 0 0 0\n", "FILE:1: expected"},
        {"the bad line after good ones", "10 1 0 0 0 0 0\n# note\n11 x\n", "FILE:3: expected"},
        {"a line longer than the reader holds", "10 1 0 0 0 0 0" + std::string(QV_ORDER_FILE_LINE, ' ') + "\n",
         "FILE:1: line too long"},
        {"more orders than the tools keep", too_many, "FILE: more than 256 orders"},
    };
    for (const auto &c : cases) {
        const Read r = read_orders(dir, c.text, orders);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.count, 0u) << c.what;
        // rfind from position 0 finds a match only at the start, so the table can give just the
        // beginning of a message.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.what << ": " << r.error;
    }
}

TEST(OrderFile, a_missing_file_names_itself)
{
    TempFolder dir;
    static QvScheduledOrder orders[QV_ORDER_FILE_MAX];
    char error[600] = {};
    u32 count = 0;
    const std::string path = dir / "absent.txt";
    // Calls the reader directly, because read_orders would create the file first.
    EXPECT_FALSE(qv_order_file_read(path.c_str(), orders, &count, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot open orders file '" + path + "'"), std::string::npos) << error;
}
