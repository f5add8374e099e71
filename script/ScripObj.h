// TScripObj: the script built-in functions that the core object hands on
// (sounds, the sound server, program start, operator dialogs, mail, files,
// the pause). One per program, made by the main window; every call comes in
// the main thread while the calling script thread waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SoundOutput.h"
#include "script/AsmDataItem.h"
#include "script/CoreCollection.h"
#include "script/EvRunningScript.h"
#include "script/OperatorDialogs.h"

namespace kes::rpc {
class TRpcClient;
}  // namespace kes::rpc

namespace kes::script {

class TMailTread;

class TScripObj {
 public:
  // The sound server's executable, in the program folder.
  static constexpr std::string_view kSoundServerExe = "SoundServer.exe";
  // The script of a pause waits this much longer than the pause counts, so
  // the pause's last tick ends the wait rather than the script's time-out.
  static constexpr int32_t kPauseWaitMarginS = 2;
  // Longest text ЧТЕНИЕИЗФАЙЛА reads at once (bytes): a script that asks
  // for a whole large file gets its first part instead of exhausting memory.
  static constexpr int64_t kMaxReadBytes = 64 << 20;
  // Destruction polls the stopped mail thread at this period (ms) and says
  // so once this bound (ms) has passed; the thread cannot be freed running.
  static constexpr int kMailStopPollMs = 50;
  static constexpr int kMailStopWaitMs = 5000;

  // `event`: the main window's current script event record (read when a
  // question opens). Reads "SoundConf.ini" of the program folder read-only
  // and starts the mail thread.
  TScripObj(const TEvRunningScript& event, rpc::TRpcClient* client, TOperatorDialogs& dialogs,
            platform::ISoundOutput& sound);
  // Stops the mail thread, waiting a bounded time.
  ~TScripObj();
  TScripObj(const TScripObj&) = delete;
  TScripObj& operator=(const TScripObj&) = delete;

  // The built-ins, names compared upper-cased; an unknown name does
  // nothing and answers nothing. A number outside 32 bits where a count,
  // port, time-out or seconds is expected raises ERangeError.
  void ExecuteFunction(std::string_view Name, TCoreProcArgList& Args,
                       TCoreProcRetValueList& Results);

  int32_t SoundPort() const { return soundPort_; }
  const std::string& PlayMessageMethod() const { return playMessage_; }
  TMailTread& MailThread() { return *mail_; }

 private:
  void PlayFile(TCoreProcArgList& Args);
  void StartProgram(TCoreProcArgList& Args);
  void PlayMessage(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void SoundSwitch(const std::string& method, TCoreProcRetValueList& Results);
  void MessageToFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void ShowMessage(TCoreProcArgList& Args);
  void AskOperator(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void ChooseOperator(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void InputValue(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void SendMail(TCoreProcArgList& Args);
  void WriteToFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void FileSize(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void ReadFromFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results);
  void Pause(TCoreProcArgList& Args, TCoreProcRetValueList& Results);

  // The sound server's program is there and runs (started when it did not).
  bool SoundServerReady();
  // Queues the call; false when it could not be handed to the client.
  bool CallAsync(const std::string& request, const std::string& method);

  const TEvRunningScript& event_;
  rpc::TRpcClient* client_;
  TOperatorDialogs& dialogs_;
  platform::ISoundOutput& sound_;
  int32_t soundPort_;
  std::string playMessage_, soundDisable_, soundEnable_, getFile_;
  std::unique_ptr<TMailTread> mail_;
};

// A core object for hosts without the main window (the run tool, tests): a
// collection whose members it does not know are the built-ins.
class TBuiltinsCoreObject : public TCoreCollection {
 public:
  explicit TBuiltinsCoreObject(TScripObj& builtins) : builtins_(builtins) {}
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

 private:
  TScripObj& builtins_;
};

}  // namespace kes::script
