// What the tests that run build/kescore send it: the header record of a
// configuration transfer over the shell link, and the start of a Python
// script that calls the running program over XML-RPC.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/core/ShellTool.h"

namespace kes::core::testing {

// The transfer's header (code 25700): no mask, then the index of the last
// record of each of the 42 tables (-1: none sent).
inline std::string TransferHeader(const std::map<int, std::int32_t>& last) {
  return TransferHeader(0, last);
}

// Python lines that print UTF-8 and define PORT (the program's XML-RPC
// port) and `p` (a proxy of it); fault() comes with every script.
inline std::string PythonProxy(int port) {
  return "sys.stdout.reconfigure(encoding='utf-8')\n"
         "PORT = " +
         std::to_string(port) +
         "\n"
         "p = xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % PORT)\n";
}

}  // namespace kes::core::testing
