#!/usr/bin/env python3
"""A loopback TCP relay that holds every chunk it passes on, in each direction,
for a fixed delay: a service DELAY_MS away each way, so one round trip costs
twice that. It notes each connection it accepts and each TLS handshake it sees
start (a ClientHello record first from the client) as a line in STATS_FILE.

Usage: delay_relay.py LISTEN_PORT TARGET_PORT STATS_FILE [DELAY_MS]
Prints "relaying PORT" once it listens; SIGTERM stops it."""
import asyncio
import signal
import sys


def note(stats, word):
    with open(stats, "a") as out:
        out.write(word + "\n")


async def pump(reader, writer, delay, first_chunk=None):
    """Copies reader to writer, each chunk sent `delay` seconds after it came."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    first = True
    try:
        while True:
            data = await reader.read(65536)
            if first and data and first_chunk:
                first_chunk(data)
            first = False
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
    except ConnectionError:
        queue.put_nowait((loop.time() + delay, b""))
    try:
        await sender
    except ConnectionError:
        pass


async def main():
    listen_port, target_port, stats = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    delay = (float(sys.argv[4]) if len(sys.argv) > 4 else 25.0) / 1000.0

    def client_hello(data):
        # A TLS record of type 22 (handshake) whose message is type 1 (ClientHello).
        if len(data) > 5 and data[0] == 0x16 and data[5] == 0x01:
            note(stats, "handshake")

    async def serve(client_reader, client_writer):
        note(stats, "connection")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(
            pump(client_reader, server_writer, delay, client_hello),
            pump(server_reader, client_writer, delay),
        )
        server_writer.close()
        client_writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", listen_port)
    print("relaying", server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.close()


asyncio.run(main())
