// What the tests that run build/kescore send it: the header record of a
// configuration transfer over the shell link, and the start of a Python
// script that calls the running program over XML-RPC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// One record of the scenario table (T31), `id` named `name`: each of
// `lines` the Text of a FullText item, "ФАЙЛ," in a line naming the quoted
// `file`, quoted for the table's text.
inline std::string ScenarioRecord(int id, const std::string& name,
                                  const std::vector<std::string>& lines,
                                  const std::string& file) {
  std::string content = "<s><FullText>";
  for (std::string script : lines) {
    if (const auto at = script.find("ФАЙЛ,"); at != std::string::npos)
      script.replace(at, std::string_view("ФАЙЛ").size(), "\"" + file + "\"");
    std::string text;
    for (const char c : script) {
      if (c == '"') text += "&quot;";
      else if (c == '<') text += "&lt;";
      else if (c == '>') text += "&gt;";
      else text += c;
    }
    content += "<l Text=\"" + text + "\"/>";
  }
  content += "</FullText></s>";
  std::string quoted;
  for (const char c : content) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  return "ID=" + std::to_string(id) + " Name=\"" + name + "\" Config=0 Content=\"" + quoted +
         "\"\n";
}

// The scenario table (T31) of the configuration UseSampleConfiguration
// copies, with that one more scenario.
inline std::string SampleScenariosWith(int id, const std::string& name,
                                       const std::vector<std::string>& lines,
                                       const std::string& file) {
  std::ifstream sample(
      std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" / "q715-config" /
          "T31.txt",
      std::ios::binary);
  std::string table((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  return table + ScenarioRecord(id, name, lines, file);
}

}  // namespace kes::core::testing
