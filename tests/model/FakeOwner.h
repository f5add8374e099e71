// A stand-in for the main window's services to the model: it records the
// shell requests, the queued answers and the member calls it is given, and
// answers with the values the test sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/params/CoreMainFormObj.h"
#include "model/params/SysParams.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"

namespace kes::model::testing {

// Answers the owner interface from memory, so model code can run with no main window behind it.
// Calls a test may want to inspect are appended to public vectors, and answers come from public
// fields the test sets beforehand. The access event and access check calls do both: the question
// is recorded first, then the answer field is read. Nothing here clears the records, so they build
// up over the object's life unless the test empties them. Members with no field behind them give
// fixed neutral answers such as null, zero or false.
class FakeOwner : public IOwnerMainClass {
 public:
  void ExecuteScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                             script::TCoreProcRetValueList& Results) override {
    // One entry goes into each of two parallel vectors, so Functions[i] and FunctionArgs[i]
    // describe the same call. The name is copied because it arrives as a view.
    Functions.emplace_back(Name);
    FunctionArgs.push_back(Args.Count());
    // No other name gets a result; for those the result list stays as the caller passed it.
    if (platform::SameText(Name, "НАЗВАНИЕ"_w)) Results.Add().SetString(CoreName);
  }
  void SetScriptEventContext(const script::TEvRunningScript&) override {}
  void ClearScriptEventContext() override {}
  script::TCollWorkPlace* GetComputers() override { return nullptr; }
  int GetRpcListenPort() override { return 0; }
  script::TRpcClient* GetRpcClient() override { return nullptr; }

  void AddToLog(const std::string& text, bool) override { Log.push_back(text); }
  // The return value is the opposite of ok: true means the reference was bad, and only then is the
  // text logged.
  bool ReportBadReference(bool ok, const std::string& text) override {
    if (!ok) Log.push_back(text);
    return !ok;
  }
  TVideoCam* FindVideoCam(int32_t id) override {
    // Uses find rather than the index operator, so asking for an unknown id gives null without
    // adding an empty entry to the map.
    auto it = VideoCams.find(id);
    return it == VideoCams.end() ? nullptr : it->second;
  }
  script::TEvent* FindEventByID(int32_t id) override {
    auto it = Events.find(id);
    return it == Events.end() ? nullptr : it->second;
  }
  int32_t GetOldTimeCounter() override { return OldTimeCounter; }
  bool GetNotTranslateStatusObj() override { return NotTranslateStatusObj; }
  script::TCoreCollection* GetPersonals() override { return Personals; }
  bool IsAccessDllLoaded() override { return AccessDllLoaded; }
  int32_t OnGetEvent(const std::string& keyCode, const std::string& door,
                     int32_t direction) override {
    // Recorded even when the plug-in counts as not loaded, so a test can see the question was
    // asked although the answer is -1.
    PluginEvents.push_back({keyCode, door, direction});
    return AccessDllLoaded ? AccessEvent : -1;
  }
  int32_t CheckAccess(const std::string& keyCode, const std::string& door,
                      int32_t direction) override {
    // Kept apart from PluginEvents, so a test can tell a check from an event with the same key and
    // door.
    PluginChecks.push_back({keyCode, door, direction});
    return AccessDllLoaded ? AccessAnswer : -1;
  }
  std::string GetDevConfFolder() override { return DevConfFolder; }
  void RequestShellScript(std::string_view name, script::TCoreProcArgList& args) override {
    // Only the number of arguments is kept; their values cannot be inspected afterwards.
    ShellRequests.push_back({std::string(name), args.Count()});
  }
  void QueueAsyncAnswer(uint32_t postHandle, int32_t commandId, uint64_t value,
                        int32_t number) override {
    Answers.push_back({postHandle, commandId, value, number});
  }
  std::string GetOpcServerIP() override { return OpcServerIP; }
  bool GetOpcEnabled() override { return OpcEnabled; }
  int32_t GetGatewaySubscriberCount() override { return GatewaySubscribers; }
  int32_t GetGatewayInitiativeReceivers(uint64_t address) override {
    // The answer is the same for every address; which addresses were asked about, and in what
    // order, is read from this vector.
    InitiativeAddresses.push_back(address);
    return InitiativeReceivers;
  }
  // Replaces the caller's whole structure. GetSecPingForContactId reads the same SysParams, so
  // both routes agree.
  void QueryMainForm(TSysParamForKesCore& params) override { params = SysParams; }
  int32_t GetSecPingForContactId() override { return SysParams.SecPingForContactId; }
  int32_t AddTextToRSMonitor(const std::string& text) override {
    // Shares Log with AddToLog and ReportBadReference, so texts from all three stand in call order
    // with no mark of their source.
    Log.push_back(text);
    return 1;
  }
  bool IsCoreScriptMember(std::string_view) override { return false; }
  platform::HWND GetWindowHandle() override { return 0; }
  int32_t GetOpcBridgePort() override { return OpcBridgePort; }

  struct ShellRequest {
    std::string Name;
    int ArgCount;
  };
  struct Answer {
    uint32_t PostHandle;
    int32_t CommandId;
    uint64_t Value;
    int32_t Number;
  };
  struct PluginEvent {
    std::string KeyCode, Door;
    int32_t Direction;
  };
  std::vector<std::string> Functions, Log;
  std::vector<PluginEvent> PluginEvents;
  // The access checks asked of the plug-in.
  std::vector<PluginEvent> PluginChecks;
  script::TCoreCollection* Personals = nullptr;  // not owned
  std::vector<int> FunctionArgs;
  std::vector<ShellRequest> ShellRequests;
  std::vector<Answer> Answers;
  // An object destroyed during a test must have its entry removed before its id is looked up
  // again, because the map would still hand out the old pointer.
  std::map<int32_t, script::TEvent*> Events;  // not owned
  std::map<int32_t, TVideoCam*> VideoCams;    // not owned
  std::string CoreName = "core", DevConfFolder, OpcServerIP;
  TSysParamForKesCore SysParams;
  // The default access answers of 0 differ from the -1 given while AccessDllLoaded is false, so a
  // test can tell a loaded plug-in's default from a missing plug-in.
  int32_t OldTimeCounter = 3, OpcBridgePort = kOpcBridgePort, AccessEvent = 0, AccessAnswer = 0,
          GatewaySubscribers = 0, InitiativeReceivers = 0;
  // The device addresses the decision asked about the gateway for.
  std::vector<uint64_t> InitiativeAddresses;
  bool NotTranslateStatusObj = false, AccessDllLoaded = false, OpcEnabled = false;
};

}  // namespace kes::model::testing
