// The Python every real-program test script starts with, after the
// gateway helpers (call(), sub()) and SOURCE, PORT and SOCKET.
#pragma once

#include <memory>
#include <string>

#include "tests/core/RealCore.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/gateway/GatewayPy.h"

namespace kes::core::testing {

// What every script has first, after the gateway helpers (call(), sub()):
// the proxy p on the core's port, until() (a guard against a hang, not a
// measured time), Events (an EVENTS and MONITOR client of the shell link
// keeping every core event record, script request and monitor line), Refusing (a server that takes each connection and
// closes it at once, counting them) and subscriber() (Subscribe's struct).
inline constexpr const char* kScriptHead = R"PY(
import re, struct
sys.path.insert(0, SOURCE + '/tools/shelllink')
import shelllink
sys.stdout.reconfigure(encoding='utf-8')
url = 'http://127.0.0.1:%d/' % PORT
p = xmlrpc.client.ServerProxy(url)
def until(done, guard=30):
    end = time.time() + guard
    while not done() and time.time() < end:
        time.sleep(0.02)
    return done()
class Events:
    def __init__(self):
        self.link = shelllink.ShellLink(SOCKET, 30)
        self.link.hello(shelllink.ROLE_EVENTS | shelllink.ROLE_MONITOR)
        self.records = []
        self.scripts = []
        self.monitor = []
        threading.Thread(target=self.run, daemon=True).start()
    def run(self):
        self.link.sock.settimeout(None)
        try:
            while True:
                t, _, _, body = self.link.read_frame()
                if t == shelllink.CORE_EVENT and len(body) == shelllink.EVENT_SIZE:
                    self.records.append(body)
                elif t == shelllink.SCRIPT_EVENT:
                    self.scripts.append(body)
                elif t == shelllink.MONITOR:
                    self.monitor.append(body.decode('cp1251', 'replace'))
        except Exception:
            pass
    # Of each script request: its name, its argument count, the first
    # argument's kind and text, then (kind, value) of the second and third
    # (a 64-bit number is kind 2, a logical kind 0).
    def requests(self):
        out = []
        for b in list(self.scripts):
            (count,) = struct.unpack_from('<i', b, 51)
            text = b[60:60 + b[59]].decode('cp1251')
            number = struct.unpack_from('<iq', b, 55 + 260)
            flag = struct.unpack_from('<ii', b, 55 + 520)
            out.append((b[1:1 + b[0]].decode('cp1251'), count, struct.unpack_from('<i', b, 55)[0],
                        text, number, flag))
        return out
    # (type, address text, id, event code) of each record of that type.
    def of_type(self, type_):
        out = []
        for r in list(self.records):
            address, _, id_ = struct.unpack_from('<Qqi', r, 0)
            (t,) = struct.unpack_from('<I', r, 32)
            (event,) = struct.unpack_from('<i', r, 36)
            if t == type_:
                out.append((shelllink.address_text(address), id_, event))
        return out
class Refusing:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        threading.Thread(target=self.run, daemon=True).start()
    def run(self):
        while True:
            c, _ = self.sock.accept()
            self.count += 1
            c.close()
def subscriber(port, distribution, method='Ev'):
    return {'ClientIP': '127.0.0.1', 'ClientPort': port, 'MethodName': method,
            'DistributionType': distribution}
)PY";

// A Python client of the running `core` (XML-RPC on `port`, its shell link's
// socket) with the script head before `script`.
inline std::unique_ptr<services::testing::TPythonPeer> RealPython(const TRealCore& core, int port,
                                                                  const std::string& script) {
  return std::make_unique<services::testing::TPythonPeer>(
      "SOURCE = '" + std::string(KES_SOURCE_DIR) + "'\nPORT = " + std::to_string(port) +
      "\nSOCKET = '" + (core.Home() / "kescore-shell.sock").string() + "'\n" +
      services::testing::kGatewayPy + kScriptHead + script);
}

}  // namespace kes::core::testing
