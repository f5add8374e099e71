// The script host's form for tests on the real host: the script's message
// list, read back as UTF-8 without the compiler's report lines.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "script/ScriptHost.h"

namespace kes::access::testing {

class ScriptLogForm : public script::IMainSciptObjFromForm {
 public:
  script::TScriptLogItem* AddScriptLogItem() override { return &log.emplace_back(); }
  int ScriptLogCount() override { return static_cast<int>(log.size()); }
  void ClearScriptLog() override { log.clear(); }
  // The messages, without the compiler's report lines ("[name] ...").
  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    for (const auto& item : log)
      if (!item.Caption.starts_with("[")) lines.push_back(platform::AnsiToUtf8(item.Caption));
    return lines;
  }
  bool Logged(const std::string& utf8) const {
    for (const auto& line : Messages())
      if (line == utf8) return true;
    return false;
  }
  std::deque<script::TScriptLogItem> log;
};

}  // namespace kes::access::testing
