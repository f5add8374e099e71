#!/usr/bin/env python3
"""A client of the core's shell link, as the operator shell speaks it.

As a library: ShellLink(path) connects; request(type, payload) sends one
request and returns (flags, payload, frames), `frames` being the frames the
core sent on its own (type, payload) before the reply; read_frame() waits for
one such frame.

As a program it reads commands from standard input, one a line, and answers
each with lines ending in a line ".":
  hello ROLES [VERSION]   -> "client N" or "refused REASON"
  send TYPE [HEX]         -> "reply FLAGS HEX" ("-" for an empty payload)
  copydata CODE [HEX]     -> the same for a COPYDATA request
  end                     -> the same for END_TRANSFER
  raw HEX                 -> the bytes as they are; "sent"
  wait                    -> reads until the core closes: "closed", or
                             "open" when it has not within --guard seconds
  close                   -> closes the connection; "closed"
Frames the core sends on its own come first, one line each:
"frame TYPE HEX" (TYPE as 0x%04x). A connection the core closes while a
command waits for its reply answers "closed".

Usage: shelllink.py --socket PATH [--guard SECONDS]
"""
import argparse
import socket
import struct
import sys

HELLO = 0x0001
COPYDATA = 0x0010
END_TRANSFER = 0x0011
ACK1646 = 0x0101
REPLY = 0x8000
REFUSED = 0x0001

ROLE_ACCUMULATOR = 1
ROLE_EVENTS = 2
ROLE_MONITOR = 4


class Closed(Exception):
    pass


class ShellLink:
    def __init__(self, path, guard=15.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(guard)
        self.sock.connect(path)
        self.seq = 0
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    @staticmethod
    def encode(type_, payload, seq, flags=0):
        return struct.pack("<IHHI", 8 + len(payload), type_, flags, seq) + payload

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Closed()
        self.buffer += chunk

    def read_frame(self):
        """(type, flags, seq, payload) of the next frame; Closed at the end."""
        while len(self.buffer) < 4:
            self._fill()
        (length,) = struct.unpack_from("<I", self.buffer)
        while len(self.buffer) < 4 + length:
            self._fill()
        type_, flags, seq = struct.unpack_from("<HHI", self.buffer, 4)
        payload = self.buffer[12:4 + length]
        self.buffer = self.buffer[4 + length:]
        return type_, flags, seq, payload

    def request(self, type_, payload=b""):
        self.seq += 1
        self.send_raw(self.encode(type_, payload, self.seq))
        frames = []
        while True:
            rtype, flags, seq, body = self.read_frame()
            if rtype == type_ | REPLY and seq == self.seq:
                return flags, body, frames
            frames.append((rtype, body))

    def hello(self, roles, version=1):
        flags, body, frames = self.request(HELLO, struct.pack("<II", version, roles))
        return flags, body, frames


def hexof(data):
    return data.hex() if data else "-"


def unhex(text):
    return bytes.fromhex(text) if text and text != "-" else b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--guard", type=float, default=15.0)
    args = parser.parse_args()
    link = ShellLink(args.socket, args.guard)

    def out(line):
        print(line, flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        try:
            if cmd == "hello":
                roles = int(words[1], 0)
                version = int(words[2], 0) if len(words) > 2 else 1
                flags, body, frames = link.hello(roles, version)
                for t, p in frames:
                    out("frame 0x%04x %s" % (t, hexof(p)))
                if flags & REFUSED:
                    out("refused " + body.decode("cp1251"))
                else:
                    out("client %d" % struct.unpack_from("<I", body)[0])
            elif cmd in ("send", "copydata", "end"):
                if cmd == "send":
                    type_, payload = int(words[1], 0), unhex(words[2] if len(words) > 2 else "")
                elif cmd == "copydata":
                    type_ = COPYDATA
                    payload = struct.pack("<I", int(words[1], 0)) + unhex(
                        words[2] if len(words) > 2 else "")
                else:
                    type_, payload = END_TRANSFER, b""
                flags, body, frames = link.request(type_, payload)
                for t, p in frames:
                    out("frame 0x%04x %s" % (t, hexof(p)))
                out("reply %d %s" % (flags, hexof(body)))
            elif cmd == "raw":
                link.send_raw(unhex(words[1]))
                out("sent")
            elif cmd == "wait":
                try:
                    while True:
                        t, _, _, p = link.read_frame()
                        out("frame 0x%04x %s" % (t, hexof(p)))
                except socket.timeout:
                    out("open")
            elif cmd == "close":
                link.close()
                out("closed")
            else:
                out("unknown command " + cmd)
        except (Closed, ConnectionError):
            out("closed")
        out(".")


if __name__ == "__main__":
    main()
