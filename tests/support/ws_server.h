// The server half of RFC 6455 for in-test servers: the opening handshake and frames, written
// independently of the engine's codec (so the two check each other).
#pragma once

#include "net_server.h"

#include <string>

// Reads the opening request and answers it. By default a correct 101 answer; status_line
// replaces the first line and accept_override the accept value (for bad answers).
bool ws_server_handshake(TestConn &c, std::string *request = nullptr,
                         const std::string &status_line = "HTTP/1.1 101 Switching Protocols",
                         const std::string *accept_override = nullptr);
// The accept value for a key, computed by the test side.
std::string ws_server_accept(const std::string &key);
// An unmasked server frame.
std::string ws_server_frame(bool fin, unsigned opcode, const std::string &payload);

struct WsSeenFrame {
    bool fin = false;
    unsigned opcode = 0;
    bool masked = false;
    std::string key; // 4 bytes when masked
    std::string payload;
};
// Reads one client frame (unmasking it). False on time-out, close or a malformed header.
bool ws_server_read_frame(TestConn &c, WsSeenFrame &f, int timeout_ms = TEST_WAIT_MS);
