// Waits on other threads and processes. A loaded machine may stall any of them for seconds, so
// every wait ends on its event, and its limit is only a hang guard far beyond what an idle
// machine needs.
#pragma once

#include <functional>

// The default limit of every wait on another thread or process.
constexpr int TEST_WAIT_MS = 60000;

// Polls until cond() holds or timeout_ms passes; returns cond().
bool wait_for(const std::function<bool()> &cond, int timeout_ms = TEST_WAIT_MS);
// Polls until pred holds, calling pump between looks (at most timeout_ms); returns pred().
bool pump_until(const std::function<void()> &pump, const std::function<bool()> &pred, int timeout_ms = TEST_WAIT_MS);
