#!/usr/bin/env python3
"""A terminal of the link protocol, written from docs/protocol.md alone.

It is kept to show that the document, not the reference terminal's code, is
what a terminal maker needs: zvconform must pass it (tests/conform). Every
section number and rule id below is the document's. Standard library only.

    independent_terminal.py [--listen ADDR:PORT] [--machine N] [--restart-ms N]

It prints "serving ADDR:PORT" on standard output once it listens (port 0:
the port the system picked) and serves loopback addresses only.
"""

import argparse
import asyncio
import ipaddress
import struct
import sys

MAGIC = b"ZVLK"  # 4.1
VERSION = 1
MAX_PAYLOAD = 65536  # 4.2
REPLY_BIT = 0x80

HELLO, GOODBYE = 0x01, 0x02  # 6
HANDSHAKE = 0x03  # 14.4: version 2's, malformed on a version 1 link
SET_ENABLED, WRITE_OPTION, READ_OPTION, RESTART, READ_INFO = 0x10, 0x11, 0x12, 0x13, 0x20
ADDRESSED = (SET_ENABLED, WRITE_OPTION, READ_OPTION, RESTART, READ_INFO)

OK, REFUSED, WRONG_MACHINE, UNKNOWN_OPTION, BAD_REQUEST, UNSUPPORTED, BUSY = range(7)  # 5

MAX_VALUE = 65532  # R-6.4-2: the longest text a ReadOption reply carries
MAX_KEY = 65530  # R-6.4-2: the longest key a ReadOption request carries
MAX_OPTIONS = 256  # R-10.4-3
MAX_CONNECTIONS = 64  # R-7.4-1 asks 8 at least; R-10.4-3 a bound
IDLE_S = 900  # R-7.5-3: not sooner
TRICKLE_S = 30  # R-7.5-4: a frame begun and not complete for this long
DRAIN_S = 2  # R-7.3-1

NAME = "independent-terminal"
INFO = {1: "IT-FW 1.0", 2: "Independent", 3: "A terminal written from the standard", 4: "Nobody", 5: "IT0000000001"}


class Malformed(Exception):
    """A frame that breaks section 8: the connection is closed, unanswered."""


def clean(data):
    """The decoding rule of 3, then UTF-8 again (R-3-9): each invalid
    sequence becomes U+FFFD."""
    return data.decode("utf-8", errors="replace").encode("utf-8")


class Reader:
    """Takes a payload apart field by field (3); anything short or left over
    is malformed (R-6-1)."""

    def __init__(self, payload):
        self.payload, self.at = payload, 0

    def take(self, size):
        if self.at + size > len(self.payload):
            raise Malformed("payload too short")
        part = self.payload[self.at:self.at + size]
        self.at += size
        return part

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def text(self):
        return self.take(self.u16())

    def end(self):
        if self.at != len(self.payload):
            raise Malformed("bytes left over")


def text(data):
    return struct.pack(">H", len(data)) + data


def frame(kind, request_id, payload):
    return MAGIC + bytes([VERSION, kind, 0, 0]) + struct.pack(">II", request_id, len(payload)) + payload


class Terminal:
    def __init__(self, machine, restart_ms):
        self.machine = machine
        self.restart_ms = restart_ms
        self.options = {b"WIFI": b"0", b"ZVWIFI": b"0"}
        self.disabled_by = set()  # links whose disable holds (6.3)
        self.connections = set()
        self.server = None
        self.address = None

    async def listen(self, host, port):
        self.server = await asyncio.start_server(self.serve, host, port)
        self.address = self.server.sockets[0].getsockname()[:2]

    async def restart(self, requester):
        """R-6.6-2: every connection closed (the requester's by itself, after
        its reply), then back (R-6.6-3) with the options as stored and in
        operation; meanwhile nothing listens (R-6.6-6)."""
        self.server.close()
        for connection in list(self.connections):
            if connection is not requester:
                connection.abort()
        await asyncio.sleep(self.restart_ms / 1000)
        self.disabled_by.clear()
        while True:
            try:
                await self.listen(*self.address)
                return
            except OSError:
                await asyncio.sleep(0.1)

    async def serve(self, reader, writer):
        connection = Connection(self, reader, writer)
        self.connections.add(connection)
        try:
            await connection.run()
        finally:
            self.connections.discard(connection)
            self.disabled_by.discard(connection)  # R-6.3-3: a disable lasts as long as its link


class Connection:
    def __init__(self, terminal, reader, writer):
        self.terminal, self.reader, self.writer = terminal, reader, writer
        self.linked = False
        self.busy = len(terminal.connections) >= MAX_CONNECTIONS  # 7.4: connections are counted
        self.aborted = False

    def abort(self):
        self.aborted = True
        self.writer.transport.abort()

    async def read_exactly(self, size, limit):
        return await asyncio.wait_for(self.reader.readexactly(size), limit)

    async def run(self):
        restart = False
        try:
            while True:
                header = await self.read_exactly(16, IDLE_S)  # R-7.5-2, R-7.5-3
                magic, version, kind, reserved, request_id, length = struct.unpack(">4sBBHII", header)
                # R-8-1, R-8-3 to R-8-6: a bad header closes once its 16 bytes are in.
                if magic != MAGIC or version != VERSION or reserved != 0 or length > MAX_PAYLOAD:
                    raise Malformed("bad header")
                payload = await self.read_exactly(length, TRICKLE_S)
                reply, close, restart = self.handle(kind, request_id, payload)
                if reply:
                    self.writer.write(reply)
                    await self.writer.drain()  # R-10.4-2: nothing more is read while a reply waits
                if close:
                    break
        except (Malformed, asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError):
            pass
        if restart:
            asyncio.ensure_future(self.terminal.restart(self))
        await self.close()

    async def close(self):
        """R-7.3-1: the owed replies are written; then sending is shut down,
        and what still arrives is read and dropped for a while, so that no
        reset destroys a reply in flight."""
        if self.aborted:
            return
        try:
            if self.writer.can_write_eof():
                self.writer.write_eof()
            await asyncio.wait_for(self.drain_input(), DRAIN_S)
        except (asyncio.TimeoutError, ConnectionError, OSError):
            pass
        self.writer.close()

    async def drain_input(self):
        while await self.reader.read(4096):
            pass

    def handle(self, kind, request_id, payload):
        """What a complete frame calls for: (reply bytes, close, restart)."""
        if kind & REPLY_BIT:
            raise Malformed("a reply type")  # R-8-7
        if kind == HELLO:
            return self.hello(request_id, payload)
        if not self.linked:
            raise Malformed("before the handshake")  # R-7.1-1, R-8-8
        if kind == GOODBYE:
            if payload:
                raise Malformed("a Goodbye with a payload")  # R-8-12
            return b"", True, False  # R-6.2-1, R-6.2-2
        if kind == HANDSHAKE:
            raise Malformed("a Handshake on a version 1 link")  # R-14.10-2
        if kind not in ADDRESSED:
            return frame(kind | REPLY_BIT, request_id, struct.pack(">H", UNSUPPORTED)), False, False  # R-6.9-1
        return self.addressed(kind, request_id, payload)

    def hello(self, request_id, payload):
        fields = Reader(payload)
        version = fields.u16()
        fields.text()  # the client's name: informational (R-6.1-7)
        fields.end()  # R-8-9
        if self.busy:
            status = BUSY  # R-6.1-4
        elif version != 1:
            status = UNSUPPORTED  # R-6.1-3, any version but 1, 0 included
        else:
            status = OK  # R-6.1-2, R-6.1-8
        self.linked = status == OK
        reply = struct.pack(">HH", status, 1) + text(NAME.encode())
        return frame(HELLO | REPLY_BIT, request_id, reply), status != OK, False  # R-6.1-6

    def addressed(self, kind, request_id, payload):
        terminal = self.terminal
        fields = Reader(payload)
        machine = fields.u32()
        if kind == SET_ENABLED:
            enabled = fields.u8()
            if enabled > 1:
                raise Malformed("enabled not 00/01")  # R-8-11
        elif kind == WRITE_OPTION:
            key, value = fields.text(), fields.text()
        elif kind == READ_OPTION:
            key = fields.text()
        elif kind == READ_INFO:
            item = fields.u8()
            if item not in INFO:
                raise Malformed("item not 01-05")  # R-8-11
        fields.end()  # R-8-10: a malformed frame, whatever its machine (6.8)

        def reply(status, body=b""):
            return frame(kind | REPLY_BIT, request_id, struct.pack(">H", status) + body), False, False

        if machine not in (0, terminal.machine):
            return reply(WRONG_MACHINE)  # R-6.8-3
        if kind == SET_ENABLED:
            if enabled:
                terminal.disabled_by.clear()  # R-6.3-4
            else:
                terminal.disabled_by.add(self)  # one disable a link (6.3)
            return reply(OK)
        if kind == WRITE_OPTION:
            key, value = clean(key), clean(value)  # R-3-9
            new = key not in terminal.options
            if len(key) > MAX_KEY or len(value) > MAX_VALUE or (new and len(terminal.options) >= MAX_OPTIONS):
                return reply(REFUSED)  # R-6.4-2, R-6.4-5, R-5-5
            terminal.options[key] = value
            return reply(OK)  # R-6.4-1
        if kind == READ_OPTION:
            key = clean(key)
            if key not in terminal.options:
                return reply(UNKNOWN_OPTION)  # R-6.5-1
            return reply(OK, text(terminal.options[key]))
        if kind == RESTART:
            return frame(kind | REPLY_BIT, request_id, struct.pack(">H", OK)), True, True  # R-6.6-1
        return reply(OK, text(INFO[item].encode()))  # R-6.7-1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="127.0.0.1:4370", help="ADDR:PORT, loopback only (port 0: any)")
    parser.add_argument("--machine", type=int, default=1, help="the machine number (R-6.8-2: 1)")
    parser.add_argument("--restart-ms", type=int, default=2000, help="how long a restart listens to nothing")
    args = parser.parse_args()
    host, _, port = args.listen.rpartition(":")
    try:
        if not ipaddress.IPv4Address(host).is_loopback or not 0 <= int(port) <= 65535:
            raise ValueError
    except ValueError:
        parser.error("--listen takes a loopback ADDR:PORT")
    if not 1 <= args.machine <= 0xFFFFFFFF:
        parser.error("--machine takes 1 to 4294967295 (R-6.8-1)")

    async def run():
        terminal = Terminal(args.machine, args.restart_ms)
        await terminal.listen(host, int(port))
        print("serving %s:%d" % terminal.address, flush=True)
        await asyncio.Event().wait()

    try:
        asyncio.run(run())
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
