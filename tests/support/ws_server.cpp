/*
 * Plays the server side of a WebSocket connection over a TestConn. The handshake comes first: it
 * reads the request head, finds the client's key and answers with the accept value derived from
 * it. After that, frames are built as byte strings for the caller to send, and client frames are
 * read and unmasked.
 */
#include "ws_server.h"

#include <openssl/evp.h>
#include <strings.h>

std::string ws_server_accept(const std::string &key)
{
    // RFC 6455 fixes this suffix; the SHA-1 of key and suffix is 20 bytes, so its base64 form is
    // 28 characters.
    std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha1(), nullptr);
    unsigned char out[64];
    int len = EVP_EncodeBlock(out, digest, (int)n);
    return std::string((const char *)out, (size_t)len);
}

bool ws_server_handshake(TestConn &c, std::string *request, const std::string &status_line,
                         const std::string *accept_override)
{
    std::string head;
    if (!c.read_until(head, "\r\n\r\n")) return false;
    if (request) *request = head;
    std::string key;
    size_t at = 0;
    // Looking only just after a line break skips the request line and matches names at line
    // starts; header names ignore case.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const char name[] = "sec-websocket-key:";
        if (strncasecmp(head.c_str() + at, name, sizeof name - 1) == 0) {
            size_t v = head.find_first_not_of(' ', at + sizeof name - 1);
            key = head.substr(v, head.find("\r\n", v) - v);
        }
    }
    std::string accept = accept_override ? *accept_override : ws_server_accept(key);
    return c.write(status_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                   "\r\n\r\n");
}

std::string ws_server_frame(bool fin, unsigned opcode, const std::string &payload)
{
    std::string f;
    f += (char)((fin ? 0x80 : 0) | opcode);
    size_t n = payload.size();
    // Lengths below 126 fit the second byte; 126 and 127 announce 2 or 8 length bytes, high byte
    // first. A payload of 300 gives 126, 1, 44.
    if (n < 126) {
        f += (char)n;
    } else if (n < 65536) {
        f += (char)126;
        f += (char)(n >> 8);
        f += (char)n;
    } else {
        f += (char)127;
        for (int i = 7; i >= 0; --i) f += (char)((unsigned long long)n >> (8 * i));
    }
    return f + payload;
}

bool ws_server_read_frame(TestConn &c, WsSeenFrame &f, int timeout_ms)
{
    std::string h;
    if (!c.read_exact(h, 2, timeout_ms)) return false;
    f.fin = (h[0] & 0x80) != 0;
    f.opcode = (unsigned)(h[0] & 0x0F);
    f.masked = (h[1] & 0x80) != 0;
    // The top bit of this byte is the mask flag, so only the low seven carry the length.
    unsigned long long n = (unsigned char)h[1] & 0x7F;
    std::string ext;
    if (n == 126) {
        if (!c.read_exact(ext, 2, timeout_ms)) return false;
        n = ((unsigned char)ext[0] << 8) | (unsigned char)ext[1];
    } else if (n == 127) {
        if (!c.read_exact(ext, 8, timeout_ms)) return false;
        n = 0;
        for (int i = 0; i < 8; ++i) n = (n << 8) | (unsigned char)ext[(size_t)i];
    }
    // Clears the key left by an earlier frame when f is reused.
    f.key.clear();
    if (f.masked && !c.read_exact(f.key, 4, timeout_ms)) return false;
    if (!c.read_exact(f.payload, (size_t)n, timeout_ms)) return false;
    // The 4-byte key repeats over the payload, and a second XOR with it restores the text.
    if (f.masked)
        for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= f.key[i & 3];
    return true;
}
