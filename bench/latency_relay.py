#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds every segment a while in each direction, so that a
loopback server looks as far away as one across a network.

    latency_relay.py TARGET_PORT DELAY_MS PORT_FILE

Listens on an ephemeral port of 127.0.0.1, writes it to PORT_FILE, and relays each accepted
connection to 127.0.0.1:TARGET_PORT. Bytes are passed on in order, each read DELAY_MS after it
arrived; a close is passed on the same way. Runs until terminated.

The TCP handshake costs its round trip too. The kernel completes the client's connect at once
(the relay cannot hold the SYN-ACK), so the relay holds what the client sends instead: across a
network the client could send nothing before the SYN-ACK came back, one round trip (2 x DELAY_MS)
after it began, and its first bytes would reach the server DELAY_MS after that. So no byte of the
client's is passed on before 3 x DELAY_MS after the accept.
"""

import asyncio
import os
import sys


async def pipe(reader, writer, delay, not_before=0.0):
    """Passes what `reader` brings to `writer`, each read `delay` seconds after it arrived, or
    after the loop's time `not_before` when it arrived before that."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    writer.write_eof()
                except OSError:
                    pass
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((max(loop.time(), not_before) + delay, data or None))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
    finally:
        writer.close()


async def main():
    target_port = int(sys.argv[1])
    delay = float(sys.argv[2]) / 1000.0
    port_file = sys.argv[3]

    async def relay(client_reader, client_writer):
        # The moment the client's SYN-ACK would have come back across the network.
        connected = asyncio.get_running_loop().time() + 2 * delay
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay, connected),
                             pipe(server_reader, client_writer, delay))

    server = await asyncio.start_server(relay, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".part", "w") as out:
        out.write("%d\n" % port)
    os.replace(port_file + ".part", port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
