#!/usr/bin/env python3
"""A stand-in for the running-text display service the core hands texts to.

Serves the XML-RPC calls OpenComPort(port), SetText(port, device, first,
second) and CloseComPort(port) and writes one line per call to standard
output: the method name and its parameters as JSON, e.g.
["SetText", 3, 17, "RED", "Hello"]. The first line is the port it listens on,
so --port 0 lets the system pick a free one.

--hold makes a service that hangs: it accepts connections and reads requests
but never answers; it writes "held N" after reading the head of request N.

Usage: runningtext.py [--host 127.0.0.1] [--port 7071] [--hold]
"""
import argparse
import json
import os
import sys
import xmlrpc.server

# The hanging peer is the OPC bridge stand-in's own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "opcbridge"))
from opcbridge import hold  # noqa: E402


def serve(host, port):
    class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
        protocol_version = "HTTP/1.1"
        rpc_paths = ("/xml-rpc", "/", "/RPC2")

    server = xmlrpc.server.SimpleXMLRPCServer((host, port), requestHandler=Handler,
                                              logRequests=False, allow_none=True)

    def recorder(name):
        def record(*params):
            print(json.dumps([name, *params], ensure_ascii=False), flush=True)
            return True
        return record

    for name in ("OpenComPort", "SetText", "CloseComPort"):
        server.register_function(recorder(name), name)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=7071)
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    sys.stdout.reconfigure(encoding="utf-8")
    try:
        (hold if args.hold else serve)(args.host, args.port)
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
