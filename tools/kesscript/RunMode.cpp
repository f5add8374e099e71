// kesscript --run: the script on the real script host, with a small main
// window in the tool's main thread that offers one object ("ЯДРО", an empty
// collection whose unknown members are the script built-ins) to
// СОЗДАТЬОБЪЕКТ and keeps the script log, printed at the end. Each operator
// dialog prints one line when it opens; its countdown answers.
#include "tools/kesscript/RunMode.h"

#include <deque>
#include <iostream>

#include "platform/Messages.h"
#include "platform/SoundOutput.h"
#include "platform/Text.h"
#include "script/OperatorDialogs.h"
#include "script/ScripObj.h"
#include "script/ScriptHost.h"
#include "xmlrpc/RpcClient.h"

using kes::platform::AnsiToUtf8;
using kes::platform::ProcessMessages;
using kes::platform::SameText;
using kes::script::dtString;
using kes::script::IMainSciptObjFromForm;
using kes::script::RScriptInfo;
using kes::script::SetGlobalScriptHost;
using kes::script::TCoreCollection;
using kes::script::TCoreProcArgList;
using kes::script::TCoreProcRetValueList;
using kes::script::TEvRunningScript;
using kes::script::TLogDialogPresenter;
using kes::script::TOperatorDialogs;
using kes::script::TScripObj;
using kes::script::TScriptLogItem;
using kes::script::TScriptObject;
using namespace kes::platform::literals;

namespace {

class ToolMainWindow : public IMainSciptObjFromForm {
 public:
  ToolMainWindow()
      : presenter_([](const std::string& line) { std::cout << AnsiToUtf8(line) << std::endl; }),
        dialogs_(&presenter_),
        builtins_(event_, &client_, dialogs_, sound_),
        core_(builtins_) {}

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
  TEvRunningScript event_;  // the current script event record: zero here
  kes::rpc::TRpcClient client_;
  kes::platform::TAlsaSoundOutput sound_;
  TLogDialogPresenter presenter_;
  TOperatorDialogs dialogs_;
  TScripObj builtins_;
  kes::script::TBuiltinsCoreObject core_;
  std::deque<TScriptLogItem> log_;
};

bool AllIdle(TScriptObject& host) {
  if (host.Queue().Count() > 0) return false;
  for (int i = 0; i < TScriptObject::kThreads; ++i)
    if (!host.Thread(i).Idle()) return false;
  return true;
}

}  // namespace

// No object registry: the run's objects are the tool's own, answered to the
// script by GUID as the host answers objects outside the registry, and the
// registry's first block of slots (several megabytes, zero-filled) would cost
// more than a short script's whole run.
int RunOnHost(const RScriptInfo& info) {
  {
    ToolMainWindow window;
    TScriptObject host(&window, {});
    SetGlobalScriptHost(&host);
    host.RunScript(info, TEvRunningScript());
    // Looked at every millisecond: a short script ends the run at once, not
    // after a blind wait.
    while (!AllIdle(host)) ProcessMessages(1);
    SetGlobalScriptHost(nullptr);
    window.Print();
  }
  std::cout.flush();
  return 0;
}
