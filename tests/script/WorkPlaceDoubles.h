// Stand-ins for the workplace tests: a fake main window (its script
// functions, its event context, the computer collection, its XML-RPC server
// and client, and the host side of "СОЗДАТЬОБЪЕКТ" and the log), address
// picking for servers that must listen on a workplace port, and a message
// pump.
#pragma once

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "script/ScriptInterfaces.h"
#include "script/uMainKestraWorkPlace.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"

namespace wptest {

using namespace kes::script;
using namespace kes::platform::literals;

// Failure guard of the waits below; no test relies on how long anything takes.
constexpr unsigned kGuardMs = 60000;

// Serves the calling (main) thread's messages until `done` or the guard.
inline bool PumpUntil(const std::function<bool()>& done, unsigned guardMs = kGuardMs) {
  const uint64_t until = kes::platform::GetTickCount64() + guardMs;
  while (!done()) {
    if (kes::platform::GetTickCount64() > until) return false;
    kes::platform::ProcessMessages(10);
  }
  return true;
}

// The main window as the workplace objects see it, and as the script host's form.
class FakeMainWindow : public IKesScriptInterface, public IMainSciptObjFromForm {
 public:
  explicit FakeMainWindow(std::string label) : Label(std::move(label)) {}

  // What the core's script functions were asked, with the context they saw.
  struct TCall {
    std::string Name;
    bool ContextSet;
    TEvRunningScript Context;
  };

  void ExecuteScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                             TCoreProcRetValueList& Results) override {
    Calls.push_back({std::string(Name), contextSet_, context_});
    if (kes::platform::SameText(Name, "КТО"_w)) {
      Results.Add().SetString(Label);
    } else if (kes::platform::SameText(Name, "ЭХО"_w)) {
      for (const TASMDataItemPtr& a : Args) Results.Add(*a);
    } else if (OnFunction) {
      OnFunction(Name, Args, Results, context_);
    }
  }
  void SetScriptEventContext(const TEvRunningScript& Event) override {
    context_ = Event;
    contextSet_ = true;
  }
  void ClearScriptEventContext() override {
    context_ = TEvRunningScript();
    contextSet_ = false;
  }
  TCollWorkPlace* GetComputers() override { return Computers; }
  int GetRpcListenPort() override {
    return ListenPort >= 0 ? ListenPort : Server ? Server->BoundPort() : 0;
  }
  TRpcClient* GetRpcClient() override { return Client; }

  void CreateScriptObject(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    if (!Args.Empty() && kes::platform::SameText(Args[0].Text, "КОМПЬЮТЕРЫ"_w))
      Results.Add().SetObject(Computers);
  }
  TScriptLogItem* AddScriptLogItem() override {
    Log.emplace_back();
    return &Log.back();
  }
  int ScriptLogCount() override { return static_cast<int>(Log.size()); }
  void ClearScriptLog() override { Log.clear(); }
  // The script's messages (СООБЩИТЬ) as UTF-8, without the run's summary lines.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const TScriptLogItem& item : Log)
      if ((item.Caption.empty() || item.Caption[0] != '[') && item.Caption != "END")
        out.push_back(kes::platform::AnsiToUtf8(item.Caption));
    return out;
  }
  // The scripts of these tests end by reporting "END".
  bool Ended() const {
    for (const TScriptLogItem& item : Log)
      if (item.Caption == "END") return true;
    return false;
  }
  std::string AllLog() const {
    std::string all;
    for (const TScriptLogItem& item : Log) all += kes::platform::AnsiToUtf8(item.Caption) + "\n";
    return all;
  }

  std::string Label;
  TCollWorkPlace* Computers = nullptr;
  kes::rpc::TRpcServer* Server = nullptr;
  int ListenPort = -1;  // when set, answered in place of the server's port
  TRpcClient* Client = nullptr;
  std::vector<TCall> Calls;
  std::function<void(std::string_view, TCoreProcArgList&, TCoreProcRetValueList&,
                     const TEvRunningScript&)>
      OnFunction;
  std::deque<TScriptLogItem> Log;

 private:
  bool contextSet_ = false;
  TEvRunningScript context_;
};

// Whether something listens on the wildcard address at `port` (IPv4 or IPv6).
inline bool WildcardHeld(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", port);
  const std::string v4 = std::string("00000000:") + hex;
  const std::string v6 = std::string("00000000000000000000000000000000:") + hex;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && (local == v4 || local == v6)) return true;  // LISTEN
    }
  }
  return false;
}

// A random loopback address other than 127.0.0.1 and 127.0.1.1 (what the
// host name often resolves to), so several tests in parallel stand in for
// machines of their own.
inline std::string RandomLoopback() {
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int b = byte(random), c = byte(random), d = byte(random) % 254 + 1;
    if (b == 0 && c <= 1) continue;
    return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  }
}

// Activates the server on `port` at a random loopback address, picking again
// while one is in use; the address, or empty when the wildcard address holds
// the port (the caller skips) or no address could be had.
inline std::string ListenOnWorkplacePort(kes::rpc::TRpcServer& server, int port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string address = RandomLoopback();
    server.BindAddress = address;
    server.SetListenPort(port);
    try {
      server.SetActive(true);
      return address;
    } catch (const kes::platform::ESocketError&) {
      if (WildcardHeld(port)) return std::string();
    }
  }
  return std::string();
}

}  // namespace wptest
