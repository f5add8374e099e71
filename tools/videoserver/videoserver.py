#!/usr/bin/env python3
"""A stand-in for the video server the core sends camera commands to.

Serves the XML-RPC call CameraControl(struct) and writes one line per call to
standard output: the struct's members in the order received, as JSON, e.g.
[["PowerLog", false], ["CameraID", 7], ["HozOrganID", 0], ["CommandID", 1211]].
The first line is the port it listens on, so --port 0 lets the system pick a
free one.

--hold-first makes the server hold its first call: it writes "held " and the
members when the call arrives, and answers it only after a line on standard
input; later calls are answered at once.

Usage: videoserver.py [--host 127.0.0.1] [--port 8082] [--hold-first]
"""
import argparse
import json
import sys
import threading
import xmlrpc.server


def serve(host, port, hold_first):
    class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
        protocol_version = "HTTP/1.1"
        rpc_paths = ("/xml-rpc", "/", "/RPC2")

    server = xmlrpc.server.SimpleXMLRPCServer((host, port), requestHandler=Handler,
                                              logRequests=False, allow_none=True)
    released = threading.Event()
    calls = [0]

    def release():
        sys.stdin.readline()
        released.set()

    if hold_first:
        threading.Thread(target=release, daemon=True).start()
    else:
        released.set()

    def camera_control(members):
        calls[0] += 1
        text = json.dumps(list(members.items()), ensure_ascii=False)
        if calls[0] == 1 and not released.is_set():
            print("held " + text, flush=True)
            released.wait()
        else:
            print(text, flush=True)
        return True

    server.register_function(camera_control, "CameraControl")
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8082)
    parser.add_argument("--hold-first", action="store_true")
    args = parser.parse_args()
    try:
        serve(args.host, args.port, args.hold_first)
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
