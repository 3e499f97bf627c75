"""A WebSocket server of another make for the client's tests: Debian's python3-websockets on
127.0.0.1 and a port of the system's choosing, which it prints ("listening on port N"). It
serves until it is ended (the test runs it under timeout(1) too). With --tls CERT KEY it serves
wss with that certificate instead.

/echo     sends every message back as it came, text as text and binary as binary.
/script   a fragmented text and a fragmented binary message, a ping (and "pong seen" once the
          client's pong is in), a 1 MiB binary frame, then a close with code 4000.
/silent   takes the connection and the upgrade request and never answers it.
/deaf     answers the upgrade, then reads nothing more: a close from the client goes unanswered.
/raw/...  writes the bytes RAW names straight to the connection, past the library's own framing,
          then waits for the client to close.
/cut/...  writes the bytes CUT names the same way, then ends the TCP connection with no close
          frame, as a server that dies or loses its network would.
/close    closes at once with code 1000, the library's own closing handshake.
/reset    takes the connection from the library, says "ready" and, at the first bytes the client
          sends after it (a message or its close, never read nor answered), resets the TCP
          connection (SO_LINGER 0): no close frame, no FIN, as a server does that closes with
          the client's bytes unread.

The library has two servers: the legacy one (websockets.serve until version 14, where
process_request takes the path and the headers and the connection has .path) and the asyncio
one of version 13 on (websockets.asyncio.server, the default from 14: process_request takes
the connection and the request, whose .path it has). Whichever is installed is used, the newer
first.
"""
import asyncio
import socket
import ssl
import struct
import sys

import websockets

try:
    from websockets.asyncio.server import serve as asyncio_serve
except ImportError:
    asyncio_serve = None

RAW = {
    # "Hello", masked with the key of RFC 6455 §5.7: a server must never mask.
    "/raw/masked": b"\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58",
    # Reserved opcode 3, then a message that must not be delivered after it.
    "/raw/opcode3": b"\x83\x01x" + b"\x81\x05after",
    "/raw/not-utf8": b"\x81\x05caf\xc3\x28",
    # "café" with its last code point split between two fragments: valid text.
    "/raw/split-code-point": b"\x01\x04caf\xc3" + b"\x80\x01\xa9",
    "/raw/close-1005": b"\x88\x02\x03\xed",
    # A binary frame announcing 1 GiB, and 64 KiB of it.
    "/raw/1-gib": b"\x82\x7f" + (1 << 30).to_bytes(8, "big") + b"p" * 65536,
    # A text message begun in a fragment, then a close frame (1000) before its end.
    "/raw/close-in-fragment": b"\x01\x03Hel" + b"\x88\x02\x03\xe8",
}

CUT = {
    "/cut/after-upgrade": b"",
    "/cut/after-message": b"\x81\x02hi",
    # A text message begun in a fragment and never ended.
    "/cut/in-fragment": b"\x01\x03Hel",
    # A binary frame announcing 1000 bytes, and 10 of them.
    "/cut/in-frame": b"\x82\x7e\x03\xe8" + b"p" * 10,
}


class ResetAtFirstBytes(asyncio.Protocol):
    """Stands in for the library's protocol on a connection: what the client sends next is
    never decoded, and its arrival resets the connection. The end goes on to the library, so
    its connection finishes too."""

    def __init__(self, transport, library):
        self.transport = transport
        self.library = library

    def data_received(self, data):
        sock = self.transport.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.transport.abort()

    def connection_lost(self, exc):
        self.library.connection_lost(exc)


def path_of(ws):
    return ws.request.path if asyncio_serve else ws.path


async def hold_legacy(path, headers):
    if path == "/silent":
        await asyncio.sleep(3600)
    return None


async def hold(connection, request):
    if request.path == "/silent":
        await asyncio.sleep(3600)
    return None


async def serve(ws):
    path = path_of(ws)
    if path == "/echo":
        async for message in ws:
            await ws.send(message)
    elif path == "/script":
        await ws.send(["Hel", "lo, ", "world"])
        await ws.send([b"\x00\x01", b"\xfe\xff"])
        pong = await ws.ping(b"abc")
        await asyncio.wait_for(pong, 60)
        await ws.send("pong seen")
        await ws.send(bytes(range(256)) * 4096)
        await ws.close(code=4000, reason="done")
    elif path == "/deaf":
        ws.transport.pause_reading()
        await asyncio.sleep(3600)
    elif path == "/close":
        await ws.close(code=1000)
    elif path in RAW:
        ws.transport.write(RAW[path])
        await ws.wait_closed()
    elif path in CUT:
        # close() sends what is written first, then the FIN; the library is never asked to close.
        ws.transport.write(CUT[path])
        ws.transport.close()
        await ws.wait_closed()
    elif path == "/reset":
        ws.transport.set_protocol(ResetAtFirstBytes(ws.transport, ws.transport.get_protocol()))
        ws.transport.write(b"\x81\x05ready")
        await ws.wait_closed()


async def main():
    options = dict(max_size=None, ping_interval=None, compression=None)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        options["ssl"] = context
    if asyncio_serve:
        # Its opening handshake, process_request included, has a time of its own (10 s by
        # default) that would drop /silent's connection itself.
        server_cm = asyncio_serve(serve, "127.0.0.1", 0, process_request=hold, open_timeout=None, **options)
    else:
        server_cm = websockets.serve(serve, "127.0.0.1", 0, process_request=hold_legacy, **options)
    async with server_cm as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print("listening on port %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
