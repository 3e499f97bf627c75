"""A WebSocket server of another make for the client's tests: Debian's python3-websockets on
127.0.0.1 and a port of the system's choosing, which it prints ("listening on port N"). It
serves until it is ended (the test runs it under timeout(1) too).

/echo     sends every message back as it came, text as text and binary as binary.
/script   a fragmented text and a fragmented binary message, a ping (and "pong seen" once the
          client's pong is in), a 1 MiB binary frame, then a close with code 4000.
/silent   takes the connection and the upgrade request and never answers it.
"""
import asyncio
import sys

import websockets


async def hold(path, headers):
    if path == "/silent":
        await asyncio.sleep(3600)
    return None


async def serve(ws):
    path = ws.path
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
    async with websockets.serve(serve, "127.0.0.1", 0, process_request=hold, max_size=None,
                                ping_interval=None, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print("listening on port %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
