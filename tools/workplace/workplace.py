#!/usr/bin/env python3
"""A stand-in for another workplace program's side of the remote workplace protocol.

Serves the XML-RPC method OnScriptExecuteRemoteComputers: CHECKCONNECTED is
answered ACTIONEXECUTE; GETENTRY answers the GUID of its one workplace object;
GETSCRIPTCOMMAND on that GUID answers one text result, "<member>:<first
argument>", and on any other GUID ACTIONEXCEPTION. Requests and answers are
Windows-1251, as the core writes them. The first line it writes is the port
it listens on (--port 0 lets the system pick one; 1 with --call), then one
line per call:
the action, and for GETSCRIPTCOMMAND the member.

--call URL instead asks the program at URL CHECKCONNECTED once (from the
address --source when given), prints the answer's ActionResult with the
exception's text when there is one (or the fault) and ends.

--netns NAME first moves into that network namespace (ip netns exec), so a
test can put the other workplace on an address of its own.
"""
import argparse
import http.server
import os
import sys
import xmlrpc.client

ENTRY = "{6A0F4C1E-81A1-4B5E-9C2D-3E7F00000081}"


def loads(body):
    text = body.decode("cp1251").replace('encoding="Windows-1251"', "").replace(
        'encoding="windows-1251"', "")
    return xmlrpc.client.loads(text)


def dumps(value, **kw):
    return xmlrpc.client.dumps(value, encoding="windows-1251", **kw).encode("cp1251")


def answer(request):
    action = request.get("ActionName")
    if action == "CHECKCONNECTED":
        return {"ActionResult": "ACTIONEXECUTE"}
    param = request.get("ActionParam", {})
    if action == "GETENTRY":
        return {"ActionResult": "ACTIONEXECUTE", "ActionParam": {"GuidEntryPoint": ENTRY}}
    if action == "GETSCRIPTCOMMAND":
        if request.get("ObjectGUID") != ENTRY:
            return {"ActionResult": "ACTIONEXCEPTION",
                    "ActionParam": {"ActionTextException": "no such object"}}
        args = [a["ScriptArgListItem"] for a in param.get("ScriptArgList", [])]
        first = str(args[0].get("ScriptArgItemValue", "")) if args else ""
        text = "%s:%s" % (param.get("ScriptCommand", ""), first)
        cell = {"ScriptArgItemType": 2, "ScriptArgItemValue": text,
                "ScriptArgWaitStruct": {"ScriptArgItemType": 0, "ScriptArgWaitSecond": 0,
                                        "ActionWaitResult": 0}}
        return {"ActionResult": "ACTIONEXECUTE",
                "ActionParam": {"ScriptArgList": [{"ScriptArgListItem": cell}]}}
    return None


def serve(host, port):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            try:
                (request,), method = loads(body)
                result = answer(request) if method == "OnScriptExecuteRemoteComputers" else None
                line = request.get("ActionName", "")
                if line == "GETSCRIPTCOMMAND":
                    line += " " + request.get("ActionParam", {}).get("ScriptCommand", "")
                print(line, flush=True)
                reply = dumps((result if result is not None else "",), methodresponse=True)
            except Exception as e:  # a malformed request: a fault, and the server goes on
                reply = dumps(xmlrpc.client.Fault(1, str(e)), methodresponse=True)
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer((host, port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def call(url, source):
    import http.client
    import urllib.parse
    request = dumps(({"ActionName": "CHECKCONNECTED"},), methodname="OnScriptExecuteRemoteComputers")
    target = urllib.parse.urlsplit(url)
    try:
        link = http.client.HTTPConnection(target.hostname, target.port, timeout=20,
                                          source_address=(source, 0) if source else None)
        link.request("POST", target.path or "/", request, {"Content-Type": "text/xml"})
        (result,), _ = loads(link.getresponse().read())
        if isinstance(result, dict):
            text = result.get("ActionResult", "")
            reason = result.get("ActionParam", {}).get("ActionTextException")
            print(text + (" " + reason if reason else ""), flush=True)
        else:
            print(repr(result), flush=True)
    except xmlrpc.client.Fault as e:
        print("fault %d %s" % (e.faultCode, e.faultString), flush=True)
    except Exception as e:
        print("failed %s" % e, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8083)
    parser.add_argument("--netns")
    parser.add_argument("--call")
    parser.add_argument("--source", help="the address --call connects from")
    args = parser.parse_args()
    if args.netns:
        argv = [a for i, a in enumerate(sys.argv) if a != "--netns" and sys.argv[i - 1] != "--netns"]
        os.execvp("ip", ["ip", "netns", "exec", args.netns, sys.executable] + argv)
    sys.stdout.reconfigure(encoding="utf-8")
    if args.call:
        # The line where a served stand-in names its port: the test helpers
        # that start tools read one first.
        print(1, flush=True)
        call(args.call, args.source)
        return 0
    serve(args.host, args.port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
