// The record that travels with every event, subscription and script run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kes::rpc {
class TRpcClient;
}  // namespace kes::rpc

namespace kes::script {

using rpc::TRpcClient;

class TAbstractRSObj;

// One script to run.
struct RScriptInfo {
  std::string Name;  // prefix of the script's compiler and run-time messages
  std::string Text;  // source text
  int32_t ScriptID = 0;
};

// 17 words. As a subscription of an object it binds an event to a script;
// as the context of a run it describes the event that started the script.
// Copies share the context object (word 16): it lives while any run, queued
// job or caller still holds the record, so a start that fails part-way can
// neither free it twice nor leak it.
struct TEvRunningScript {
  int32_t EventNumber = 0;     // 0: event number (306 external control)
  int32_t ScriptID = 0;        // 1: script to run / copied from the subscription
  int32_t Kind = 0;            // 2: set by the configuration linker (31)
  int32_t ScriptPosition = 0;  // 3: position in the configuration's script table
  int32_t RelatedType = 0;     // 4: related object's type code, 0 for none
  int32_t RelatedID = 0;       // 5: related object's ID; 0 in a subscription for events without one
  RScriptInfo Script;          // 6..8: name, source text, script ID
  int32_t Key = 0;             // 9: subscription key (ID of the configuration record)
  int32_t Word10 = 0;          // 10, 11: carried unchanged
  int32_t Word11 = 0;
  std::string RemoteHost;                   // 12: remote workplace that asked for the run
  int32_t RemotePort = 0;                   // 13: its port
  int32_t Word14 = 0;                       // 14: carried unchanged
  TRpcClient* RpcClient = nullptr;          // 15: client for the answer to that workplace
  std::shared_ptr<TAbstractRSObj> Context;  // 16: context object of the run, or nil
};

}  // namespace kes::script
