"""A WebSocket server of another make for the client's tests: Debian's python3-websockets on
127.0.0.1 and a port of the system's choosing, which it prints ("listening on port N"). It
serves until it is ended (the test runs it under timeout(1) too).

/echo     sends every message back as it came, text as text and binary as binary.
/script   a fragmented text and a fragmented binary message, a ping (and "pong seen" once the
          client's pong is in), a 1 MiB binary frame, then a close with code 4000.
/silent   takes the connection and the upgrade request and never answers it.

The library has two servers: the legacy one (websockets.serve until version 14, where
process_request takes the path and the headers and the connection has .path) and the asyncio
one of version 13 on (websockets.asyncio.server, the default from 14: process_request takes
the connection and the request, whose .path it has). Whichever is installed is used, the newer
first.
"""
import asyncio
import sys

import websockets

try:
    from websockets.asyncio.server import serve as asyncio_serve
except ImportError:
    asyncio_serve = None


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


async def main():
    options = dict(max_size=None, ping_interval=None, compression=None)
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
