/*
 * Polls a condition against a steady-clock deadline, which changes to the wall clock do not move.
 */
#include "support/wait.h"

#include <unistd.h>

#include <chrono>

static std::chrono::steady_clock::time_point limit_of(int timeout_ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

bool wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    auto end = limit_of(timeout_ms);
    while (!cond()) {
        // One last look after the deadline, so an event that came during the sleep or pump still
        // counts as success.
        if (std::chrono::steady_clock::now() > end) return cond();
        usleep(2000);
    }
    return true;
}

bool pump_until(const std::function<void()> &pump, const std::function<bool()> &pred, int timeout_ms)
{
    auto end = limit_of(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        pump();
        usleep(200);
    }
    return true;
}
