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
  frames N                -> the next N frames the core sends on its own,
                             "frame TYPE HEX" each, or "timeout" when one
                             does not come within --guard seconds
Frames the core sends on its own come first, one line each:
"frame TYPE HEX" (TYPE as 0x%04x). A connection the core closes while a
command waits for its reply answers "closed".

With a command on the command line it is a tool for people instead:
  status                  the core's version, window, ports, transfer, clients
  events                  every core event and script request (the member a
                          scenario asked for and its arguments), decoded
  monitor                 every monitor line
  cmd ADDR CODE [D1] [ID] one command of the manual row (ADDR port.panel.device.element)
  script TEXT             external control of the core object with the text
  stats PORT [clear]      the statistics rows of line PORT (cleared first with "clear")

Usage: shelllink.py --socket PATH [--guard SECONDS] [COMMAND ...]
"""
import argparse
import socket
import struct
import sys

HELLO = 0x0001
COPYDATA = 0x0010
END_TRANSFER = 0x0011
ZONE_TO_SHELL = 0x0012
COMMCORE = 0x0020
SENDSCRIPT = 0x0021
LOADBASE = 0x0022
MANUALCMD = 0x0030
STATUS = 0x0031
STATS = 0x0032
ACK1646 = 0x0101
CORE_EVENT = 0x0102
SCRIPT_EVENT = 0x0103
MONITOR = 0x0104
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


COMMAND_SIZE = 1596
PARAMS_OFFSET = 36
PARAM_SIZE = 260
EVENT_SIZE = 821


def command_record(address, code, params=(), mode=0, object_id=0, count=None):
    """A shell command record; params are (kind, value) pairs."""
    rec = bytearray(COMMAND_SIZE)
    struct.pack_into("<QiiiiII", rec, 0, address, mode, object_id, 0, 0, 0, 0)
    struct.pack_into("<ii", rec, 28, code, len(params) if count is None else count)
    for i, (kind, value) in enumerate(params):
        at = PARAMS_OFFSET + i * PARAM_SIZE
        struct.pack_into("<i", rec, at, kind)
        if kind == 0:
            struct.pack_into("<i", rec, at + 4, value)
        elif kind in (1, 3):
            struct.pack_into("<d", rec, at + 4, value)
        elif kind == 2:
            struct.pack_into("<q", rec, at + 4, value)
        else:
            text = value.encode("cp1251")[:255] if isinstance(value, str) else value[:255]
            rec[at + 4] = len(text)
            rec[at + 5:at + 5 + len(text)] = text
    return bytes(rec)


def decode_params(rec, offset, count):
    """[(kind, value)...] of the parameter cells at `offset`, at most 6; a
    record cut short (a script request's first 821 bytes) ends the list at
    the first cell whose kind and number it does not hold."""
    params = []
    for i in range(max(0, min(count, 6))):
        at = offset + i * PARAM_SIZE
        if at + 12 > len(rec):
            break
        (kind,) = struct.unpack_from("<i", rec, at)
        if kind == 0:
            value = struct.unpack_from("<i", rec, at + 4)[0]
        elif kind in (1, 3):
            value = struct.unpack_from("<d", rec, at + 4)[0]
        elif kind == 2:
            value = struct.unpack_from("<q", rec, at + 4)[0]
        else:
            value = rec[at + 5:at + 5 + rec[at + 4]].decode("cp1251")
        params.append((kind, value))
    return params


def decode_command(rec):
    """(address, mode, object id, code, [(kind, value)...]) of an answer record."""
    address, mode, object_id = struct.unpack_from("<Qii", rec, 0)
    code, count = struct.unpack_from("<ii", rec, 28)
    return address, mode, object_id, code, decode_params(rec, PARAMS_OFFSET, count)


# A script request: the member's name (a short string of 50 bytes), the
# count of its arguments, then their cells.
REQUEST_COUNT_OFFSET = 51
REQUEST_PARAMS_OFFSET = 55


def decode_request(rec):
    """One line: the member a scenario asked the shell for and its arguments."""
    name = rec[1:1 + min(rec[0], 50)].decode("cp1251") if rec else ""
    if len(rec) < REQUEST_PARAMS_OFFSET:
        return "script request " + name
    (count,) = struct.unpack_from("<i", rec, REQUEST_COUNT_OFFSET)
    values = [value for _, value in decode_params(rec, REQUEST_PARAMS_OFFSET, count)]
    return "script request %s %r" % (name, values) if values else "script request " + name


def address_text(a):
    a &= 0xFFFFFFFF
    return "%d.%d.%d.%d" % (a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255)


def decode_event(rec):
    """One line naming the fields of a core event record."""
    if len(rec) != EVENT_SIZE:
        return "event of %d bytes" % len(rec)
    address, key, id_, master, comp, index, type_ = struct.unpack_from("<QqiiiiI", rec, 0)
    body = rec[36:]
    line = "type=%d address=%s id=%d index=%d key=%d master=%d comp=%d" % (
        type_, address_text(address), id_, index, key, master, comp)
    if type_ in (10, 11):
        event, data, time = struct.unpack_from("<iid", body, 0)
        line += " event=%d data=%d time=%r" % (event, data, time)
    elif type_ == 1:
        line += " devtype=%d version=%d" % struct.unpack_from("<ii", body, 0)
    elif type_ in (2, 3, 8, 9, 12, 15, 18):
        line += " number=%d state=%d" % struct.unpack_from("<ii", body, 0)
    elif type_ in (35, 36):
        time, event = struct.unpack_from("<di", body, 0)
        line += " event=%d time=%r" % (event, time)
    elif type_ == 256:
        line += " frame=" + body[1:1 + body[0]].hex()
    return line


def manual_payload(address, code, d1="0", object_id="0"):
    return b"".join(f.encode("cp1251") + b"\0" for f in (address, code, d1, object_id))


def hexof(data):
    return data.hex() if data else "-"


def unhex(text):
    return bytes.fromhex(text) if text and text != "-" else b""


def tool(link, words):
    """The commands for people; the exit code of the program."""
    cmd = words[0]
    if cmd == "status":
        link.hello(0)
        flags, body, _ = link.request(STATUS)
        print(body.decode("cp1251"), end="")
        return 1 if flags & REFUSED else 0
    if cmd in ("events", "monitor"):
        link.sock.settimeout(None)
        link.hello(ROLE_EVENTS if cmd == "events" else ROLE_MONITOR)
        try:
            while True:
                t, _, _, p = link.read_frame()
                if t == CORE_EVENT:
                    print(decode_event(p), flush=True)
                elif t == SCRIPT_EVENT:
                    print(decode_request(p), flush=True)
                elif t == MONITOR:
                    print(p.decode("cp1251"), flush=True)
        except (Closed, KeyboardInterrupt):
            return 0
    if cmd == "cmd" and 3 <= len(words) <= 5:
        link.hello(0)
        flags, body, _ = link.request(MANUALCMD, manual_payload(*words[1:]))
        if flags & REFUSED:
            print("refused: " + body.decode("cp1251"))
            return 1
        address, mode, _, code, params = decode_command(body)
        print("address=%s mode=%d code=%d params=%r" % (address_text(address), mode, code, params))
        return 0
    if cmd == "stats" and len(words) in (2, 3) and words[1].isdigit():
        link.hello(0)
        clear = 1 if len(words) == 3 and words[2] == "clear" else 0
        flags, body, _ = link.request(STATS, struct.pack("<II", int(words[1]), clear))
        if flags & REFUSED:
            print("refused: " + body.decode("cp1251"))
            return 1
        for row in body.decode("cp1251").splitlines():
            title, *cells = row.split("\t")
            print("%-28s %s" % (title, "  ".join(cells)))
        return 0
    if cmd == "script" and len(words) >= 2:
        link.hello(0)
        flags, body, _ = link.request(SENDSCRIPT, " ".join(words[1:]).encode("cp1251"))
        return 1 if flags & REFUSED else 0
    print("unknown command: " + " ".join(words), file=sys.stderr)
    return 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--guard", type=float, default=15.0)
    parser.add_argument("command", nargs="*")
    args = parser.parse_args()
    link = ShellLink(args.socket, args.guard)
    if args.command:
        sys.exit(tool(link, args.command))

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
            elif cmd == "frames":
                try:
                    for _ in range(int(words[1], 0)):
                        t, _, _, p = link.read_frame()
                        out("frame 0x%04x %s" % (t, hexof(p)))
                except socket.timeout:
                    out("timeout")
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
