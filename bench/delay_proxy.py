# SPDX-License-Identifier: MIT
"""A TCP proxy on 127.0.0.1 that holds every chunk D ms in each direction.

It stands for a real link: a client that waits for each reply before its next
command pays 2 D per exchange, one that sends several commands at once pays it
once. For every connection it counts the waits: how often the server's bytes
follow bytes of the client (the greeting counts as one, since the client
waits for it), and appends "waits N" to --report when the connection ends.

Usage: delay_proxy.py --target PORT --delay-ms 25 --report FILE
The first line on standard output is "PORT <n>" once it listens; it stops when
its standard input reaches end of file.
"""
import argparse
import asyncio
import sys


async def pump(reader, writer, delay, turn, side):
    """Forwards chunks from reader to writer, each D after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - loop.time()))
            if side == "server" and turn["last"] != "server":
                turn["waits"] += 1
            turn["last"] = side
            writer.write(chunk)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            chunk = await reader.read(65536)
            if not chunk:
                break
            if side == "client":
                turn["last"] = "client"  # what the client sent ends a turn
            await queue.put((loop.time() + delay, chunk))
    except OSError:
        pass
    await queue.put((0, None))
    await delivering


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--report", required=True)
    parser.add_argument("--listen-port", type=int, default=0)  # 0: any free port
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0

    async def serve(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        turn = {"waits": 0, "last": "client"}
        await asyncio.gather(
            pump(client_reader, server_writer, delay, turn, "client"),
            pump(server_reader, client_writer, delay, turn, "server"))
        client_writer.close()
        server_writer.close()
        with open(args.report, "a") as report:
            report.write(f"waits {turn['waits']}\n")

    server = await asyncio.start_server(serve, "127.0.0.1", args.listen_port)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
