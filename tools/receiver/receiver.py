#!/usr/bin/env python3
"""A stand-in for the local receiver program the core asks for the computer list.

Serves the XML-RPC call sGetCompsList() and answers the JSON value given with
--computers (by default an empty list; a list of objects becomes an array of
structs), or the fault given with --fault CODE. It writes one line per call to
standard output: the method name. The first line is the port it listens on,
so --port 0 lets the system pick a free one.

--hold makes a receiver that hangs: it accepts connections and reads requests
but never answers; it writes "held N" after reading the head of request N.

Usage: receiver.py [--host 127.0.0.1] [--port 8082] [--computers JSON]
                   [--fault CODE] [--hold]
"""
import argparse
import json
import os
import sys
import xmlrpc.client
import xmlrpc.server

# The hanging peer is the OPC bridge stand-in's own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "opcbridge"))
from opcbridge import hold  # noqa: E402


def serve(host, port, computers, fault):
    class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
        protocol_version = "HTTP/1.1"
        rpc_paths = ("/xml-rpc", "/", "/RPC2")

    server = xmlrpc.server.SimpleXMLRPCServer((host, port), requestHandler=Handler,
                                              logRequests=False, allow_none=True)

    def computer_list():
        print("sGetCompsList", flush=True)
        if fault is not None:
            raise xmlrpc.client.Fault(fault, "no computer list")
        return computers

    server.register_function(computer_list, "sGetCompsList")
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8082)
    parser.add_argument("--computers", default="[]")
    parser.add_argument("--fault", type=int)
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    sys.stdout.reconfigure(encoding="utf-8")
    try:
        if args.hold:
            hold(args.host, args.port)
        else:
            serve(args.host, args.port, json.loads(args.computers), args.fault)
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
