#!/usr/bin/env python3
"""A stand-in for the OPC bridge the core publishes object states to.

Serves the XML-RPC call OPCUpdateItem(item, kind, value) and writes one line
per call to standard output:  item<TAB>kind<TAB>type:value  (type "int" or
"str"); the core's back-ping OPCBackPing(value) writes  OPCBackPing<TAB>type:value.
The first line is the port it listens on, so --port 0 lets the system pick a
free one.

--hold makes a bridge that hangs: it accepts connections and reads requests
but never answers; it writes "held N" after reading the head of request N.

Usage: opcbridge.py [--host 127.0.0.1] [--port 7070] [--hold]
"""
import argparse
import socket
import sys
import threading
import xmlrpc.server


def serve(host, port):
    class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
        protocol_version = "HTTP/1.1"
        rpc_paths = ("/xml-rpc", "/", "/RPC2")

    server = xmlrpc.server.SimpleXMLRPCServer((host, port), requestHandler=Handler,
                                              logRequests=False, allow_none=True)

    def update(item, kind, value):
        print(f"{item}\t{kind}\t{type(value).__name__}:{value}", flush=True)
        return True

    def back_ping(value):
        print(f"OPCBackPing\t{type(value).__name__}:{value}", flush=True)
        return True

    server.register_function(update, "OPCUpdateItem")
    server.register_function(back_ping, "OPCBackPing")
    print(server.server_address[1], flush=True)
    server.serve_forever()


def hold(host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    count = [0]
    lock = threading.Lock()

    def read(conn):
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
            while b"\r\n\r\n" in data:
                _, data = data.split(b"\r\n\r\n", 1)
                with lock:
                    count[0] += 1
                    print(f"held {count[0]}", flush=True)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=read, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=7070)
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    try:
        (hold if args.hold else serve)(args.host, args.port)
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
