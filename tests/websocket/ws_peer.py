"""Independent WebSocket peer for the interop tests (python3-websockets).

server: listens on 127.0.0.1, prints its port, then one line per event it sees.
        Text "fragments" is answered in three fragments, "ping-me" with a ping
        (then "pong-received" once our pong is back), "close-me" with a close
        4000 "py-bye"; everything else is echoed.
client URL: talks to a server of ours: echo of text, binary and a large message,
        a ping, then a close; exits 0 when all went as expected.
Either mode stops by itself after a minute.
"""
import asyncio
import sys

import websockets

LIFETIME = 60


def say(*words):
    print(*words, flush=True)


async def handler(ws, path=None):
    try:
        async for message in ws:
            if message == "fragments":
                await ws.send(["Hel", "lo ", "world"])
            elif message == "ping-me":
                waiter = await ws.ping(b"py-ping")
                await asyncio.wait_for(waiter, 5)
                await ws.send("pong-received")
            elif message == "close-me":
                await ws.close(4000, "py-bye")
                return
            else:
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        say("closed", ws.close_code, ws.close_reason or "-")


async def serve():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None,
                                ping_interval=None) as server:
        say(server.sockets[0].getsockname()[1])
        await asyncio.sleep(LIFETIME)


async def client(url):
    async with websockets.connect(url, max_size=None, ping_interval=None) as ws:
        await ws.send("hello")
        assert await ws.recv() == "hello"
        await ws.send(b"\x00\x01\xfe\xff")
        assert await ws.recv() == b"\x00\x01\xfe\xff"
        big = bytes(range(256)) * 4096
        await ws.send(big)
        assert await ws.recv() == big
        waiter = await ws.ping(b"abc")
        await asyncio.wait_for(waiter, 5)
        await ws.close(1000, "done")
    assert ws.close_code == 1000, ws.close_code
    say("client ok")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "server":
        asyncio.run(serve())
    elif len(sys.argv) >= 3 and sys.argv[1] == "client":
        asyncio.run(asyncio.wait_for(client(sys.argv[2]), LIFETIME))
    else:
        sys.exit("usage: ws_peer.py server | client URL")


if __name__ == "__main__":
    main()
