// kesscript --run: the script on the real script host, with a small main
// window in the tool's main thread that offers one object ("ЯДРО", an empty
// collection) to СОЗДАТЬОБЪЕКТ and keeps the script log, printed at the end.
#include "tools/kesscript/RunMode.h"

#include <deque>
#include <iostream>

#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptHost.h"

using kes::platform::AnsiToUtf8;
using kes::platform::ProcessMessages;
using kes::platform::SameText;
using kes::script::CreateMainObjectRegistry;
using kes::script::dtString;
using kes::script::FreeMainObjectRegistry;
using kes::script::IMainSciptObjFromForm;
using kes::script::RScriptInfo;
using kes::script::SetGlobalScriptHost;
using kes::script::TCoreCollection;
using kes::script::TCoreProcArgList;
using kes::script::TCoreProcRetValueList;
using kes::script::TEvRunningScript;
using kes::script::TScriptLogItem;
using kes::script::TScriptObject;
using namespace kes::platform::literals;

namespace {

class ToolMainWindow : public IMainSciptObjFromForm {
 public:
  void CreateScriptObject(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    if (Args.Empty() || Args[0].Tag != dtString) return;
    if (SameText(Args[0].Text, "ЯДРО"_w)) Results.Add().SetObject(&core_);
  }
  TScriptLogItem* AddScriptLogItem() override {
    log_.emplace_back();
    return &log_.back();
  }
  int ScriptLogCount() override { return static_cast<int>(log_.size()); }
  void ClearScriptLog() override { log_.clear(); }

  void Print() const {
    for (const TScriptLogItem& item : log_)
      std::cout << item.ImageIndex << '\t' << AnsiToUtf8(item.Caption) << '\t'
                << (item.SubItems.empty() ? std::string() : item.SubItems[0]) << "\n";
  }

 private:
  TCoreCollection core_;
  std::deque<TScriptLogItem> log_;
};

bool AllIdle(TScriptObject& host) {
  if (host.Queue().Count() > 0) return false;
  for (int i = 0; i < TScriptObject::kThreads; ++i)
    if (!host.Thread(i).Idle()) return false;
  return true;
}

}  // namespace

int RunOnHost(const RScriptInfo& info) {
  CreateMainObjectRegistry();
  {
    ToolMainWindow window;
    TScriptObject host(&window, {});
    SetGlobalScriptHost(&host);
    host.RunScript(info, TEvRunningScript());
    while (!AllIdle(host)) ProcessMessages(20);
    SetGlobalScriptHost(nullptr);
    window.Print();
  }
  FreeMainObjectRegistry();
  std::cout.flush();
  return 0;
}
