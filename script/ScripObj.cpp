// The script built-ins: the table, the sound-server calls, the files, the
// questions and the pause.
#include "script/ScripObj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "script/MailThread.h"
#include "script/SoundConfig.h"
#include "xmlrpc/RpcClient.h"

namespace kes::script {

using platform::ERangeError;
using platform::Format;
using platform::UpperCase;

namespace {

// Runs the commands a script can call by name: a table maps the upper-cased name to a handler,
// which reads its arguments by type and puts any answer into the result list. Sound commands
// become RPC calls to a server on this machine, file commands work directly on descriptors, and
// mail is queued to a thread owned by the object. Questions and pauses do not block: they return a
// pending cell that is also handed to the dialogs. An empty result list has a meaning of its own,
// since it is what lets a command pass from the core object to these built-ins.
constexpr const char* kSoundServerHost = "127.0.0.1";

// An argument of another type reads as its field's empty value.
std::string TextArg(const TCoreProcArgList& a, int i) {
  return i < a.Count() && a[i].Tag == dtString ? a[i].Text : std::string();
}
int64_t NumberArg(const TCoreProcArgList& a, int i) {
  return i < a.Count() && a[i].Tag == dtNumber ? a[i].Number : 0;
}
bool BoolArg(const TCoreProcArgList& a, int i) {
  return i < a.Count() && a[i].Tag == dtBoolean && a[i].Flag;
}
// Refuses a number that does not fit instead of cutting it: 2147483648 throws, while a missing or
// non-number argument reads as 0 and passes.
int32_t Int32Arg(const TCoreProcArgList& a, int i) {
  const int64_t n = NumberArg(a, i);
  if (n < INT32_MIN || n > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(n);
}

// The caller gives this one cell to both the dialog and the result list, so both sides share the
// same item and its time-out.
TASMDataItemPtr PendingCell(int32_t timeOut) {
  auto cell = std::make_shared<TASMDataItem>();
  cell->Tag = dtPending;
  cell->Wait.TimeOut = timeOut;
  return cell;
}

// Closes the descriptor on every way out of a handler, early returns included. It must not be
// copied, as each copy would close the same number.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The port and the RPC method names are read from the settings once, here, and the sound calls use
// these stored values. The client may be null; the sound calls check for that.
TScripObj::TScripObj(const TEvRunningScript& event, rpc::TRpcClient* client,
                     TOperatorDialogs& dialogs, platform::ISoundOutput& sound)
    : event_(event), client_(client), dialogs_(dialogs), sound_(sound) {
  CSoundConfig conf(platform::ProgramFile("SoundConf.ini"), true);
  soundPort_ = conf.GetSoundPort();
  playMessage_ = conf.GetPlayMessageMethod();
  soundDisable_ = conf.GetSoundDisableMethod();
  soundEnable_ = conf.GetSoundEnableMethod();
  getFile_ = conf.GetGetFileMethod();
  mail_ = std::make_unique<TMailTread>(false);
}

TScripObj::~TScripObj() {
  // The stop aborts the mail under way, so the loop ends within the
  // transfer's next progress call (about a second).
  mail_->Stop();
  int waitedMs = 0;
  while (!mail_->WaitFor(kMailStopPollMs)) {
    // Past the limit the wait is reported and becomes unbounded: the destructor must not return
    // while the thread still runs, because the mail object is destroyed right after it.
    if ((waitedMs += kMailStopPollMs) >= kMailStopWaitMs) {
      std::cerr << "mail: the mail thread did not end in time; waiting for it\n";
      mail_->WaitFor();
      break;
    }
  }
}

// An unknown name is not an error: nothing runs and the result list stays as it was.
void TScripObj::ExecuteFunction(std::string_view Name, TCoreProcArgList& Args,
                                TCoreProcRetValueList& Results) {
  using Handler = void (*)(TScripObj&, TCoreProcArgList&, TCoreProcRetValueList&);
  // Built once, on the first call, and shared by all objects; the handlers therefore take the
  // object as a parameter and capture nothing.
  static const std::map<std::string, Handler> table = [] {
    std::map<std::string, Handler> t;
    // Keys are upper-cased here and again at lookup, so the mixed spelling below does not matter.
    // If two entries had the same key, the first would stay.
    auto add = [&t](std::string_view name, Handler h) { t.emplace(UpperCase(name), h); };
    add("ВОСПРОИЗВЕСТИФАЙЛ"_w, [](TScripObj& o, auto& a, auto&) { o.PlayFile(a); });
    add("ЗапуститьПрограмму"_w, [](TScripObj& o, auto& a, auto&) { o.StartProgram(a); });
    add("ВоспроизвестиОповещение"_w, [](TScripObj& o, auto& a, auto& r) { o.PlayMessage(a, r); });
    add("ОтключитьЗвук"_w, [](TScripObj& o, auto&, auto& r) { o.SoundSwitch(o.soundDisable_, r); });
    add("ВключитьЗвук"_w, [](TScripObj& o, auto&, auto& r) { o.SoundSwitch(o.soundEnable_, r); });
    add("КонвертироватьСообщениеВФайл"_w,
        [](TScripObj& o, auto& a, auto& r) { o.MessageToFile(a, r); });
    add("ПОКАЗАТЬСООБЩЕНИЕ"_w, [](TScripObj& o, auto& a, auto&) { o.ShowMessage(a); });
    add("ЗАПРОСОПЕРАТОРУ"_w, [](TScripObj& o, auto& a, auto& r) { o.AskOperator(a, r); });
    add("ВЫБОРОПЕРАТОРА"_w, [](TScripObj& o, auto& a, auto& r) { o.ChooseOperator(a, r); });
    add("ВводЗначения"_w, [](TScripObj& o, auto& a, auto& r) { o.InputValue(a, r); });
    add("ВЫСЛАТЬПИСЬМО"_w, [](TScripObj& o, auto& a, auto&) { o.SendMail(a); });
    add("ЗАПИСЬВФАЙЛ"_w, [](TScripObj& o, auto& a, auto& r) { o.WriteToFile(a, r); });
    add("РАЗМЕРФАЙЛА"_w, [](TScripObj& o, auto& a, auto& r) { o.FileSize(a, r); });
    add("ЧТЕНИЕИЗФАЙЛА"_w, [](TScripObj& o, auto& a, auto& r) { o.ReadFromFile(a, r); });
    add("ПАУЗА"_w, [](TScripObj& o, auto& a, auto& r) { o.Pause(a, r); });
    return t;
  }();
  const auto it = table.find(UpperCase(Name));
  if (it != table.end()) it->second(*this, Args, Results);
}

// A missing, empty or non-text mode plays the file once, and an unknown mode does nothing.
// Stopping also needs a text first argument, although the path is not used then.
void TScripObj::PlayFile(TCoreProcArgList& Args) {
  if (Args.Empty() || Args[0].Tag != dtString) return;
  const std::string file = platform::DesignPath(Args[0].Text);
  const std::string mode = UpperCase(TextArg(Args, 1));
  if (mode.empty() || mode == "ВОСПРОИЗВЕСТИ"_w)
    sound_.Play(file, false);
  else if (mode == "ПОВТОРЯТЬ"_w)
    sound_.Play(file, true);
  else if (mode == "СТОП"_w)
    sound_.Stop();
}

void TScripObj::StartProgram(TCoreProcArgList& Args) {
  if (Args.Empty() || Args[0].Tag != dtString) return;
  const std::string file = platform::DesignPath(Args[0].Text);
  if (platform::FileExists(file)) platform::StartProgram(file);
}

// The executable must be present even if the server already runs. After a launch there is no wait
// here for the server to accept calls.
bool TScripObj::SoundServerReady() {
  const std::string exe = platform::ProgramFile(kSoundServerExe);
  if (!platform::FileExists(exe)) return false;
  if (platform::ProcessRunning(kSoundServerExe)) return true;
  return platform::StartProgram(exe);
}

// True means only that the request was handed over. The reply goes to an empty callback, so a
// later refusal by the server never reaches the script.
bool TScripObj::CallAsync(const std::string& request, const std::string& method) {
  if (!client_) return false;
  try {
    client_->ExecuteAsync(request, kSoundServerHost, soundPort_, method,
                          [](rpc::TRpcClient&, const std::string&, const std::string&,
                             const std::string&, rpc::IRpcResult, int) {});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TScripObj::PlayMessage(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() < 4) return;
  // Both numbers are range-checked before the server is looked for, so a bad value throws without
  // launching it.
  const int32_t repeatCount = Int32Arg(Args, 1);
  const int32_t repeatPause = Int32Arg(Args, 3);
  bool ok = false;
  if (SoundServerReady()) {
    rpc::TRpcFunction fn;
    fn.SetObjectMethod(playMessage_);
    auto s = std::make_shared<rpc::TRpcStruct>();
    s->AddItemString("Message", TextArg(Args, 0));
    s->AddItemInteger("RepeatCount", repeatCount);
    s->AddItemBoolean("Urgent", BoolArg(Args, 2));
    s->AddItemInteger("RepeatPause", repeatPause);
    fn.AddItemStruct(s);
    ok = CallAsync(fn.GetRequestXML(), playMessage_);
  }
  Results.Add().SetBoolean(ok);
}

void TScripObj::SoundSwitch(const std::string& method, TCoreProcRetValueList& Results) {
  bool ok = false;
  if (SoundServerReady()) {
    rpc::TRpcFunction fn;
    fn.SetObjectMethod(method);
    ok = CallAsync(fn.GetRequestXML(), method);
  }
  Results.Add().SetBoolean(ok);
}

// Unlike the other sound calls this one waits for the answer, because the file's bytes come back
// in it.
void TScripObj::MessageToFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() < 2) return;
  if (SoundServerReady() && client_) {
    rpc::TRpcFunction fn;
    fn.SetObjectMethod(getFile_);
    auto s = std::make_shared<rpc::TRpcStruct>();
    s->AddItemString("Message", TextArg(Args, 0));
    fn.AddItemStruct(s);
    try {
      rpc::IRpcResult r = client_->Execute(&fn, false, kSoundServerHost, soundPort_);
      if (r && r->IsStruct()) {
        rpc::PRpcStruct answer = r->GetAsStruct();
        if (answer && answer->ItemExists("MessageFile")) {
          const std::string bytes = answer->GetItemByName("MessageFile").GetAsBase64();
          // The target is opened, and emptied, only after the bytes have been extracted, so a
          // failed call leaves an existing file as it was.
          std::ofstream out(platform::DesignPath(TextArg(Args, 1)),
                            std::ios::binary | std::ios::trunc);
          out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
      }
    } catch (const std::exception&) {
      // The sound server did not answer usably: nothing written.
    }
  }
  // The script gets the same result whether or not a file was written.
  Results.Add().SetString("");
}

void TScripObj::ShowMessage(TCoreProcArgList& Args) {
  if (Args.Empty() || Args[0].Tag != dtString) return;
  dialogs_.ShowMessage(std::string("Внимание!"_w), Args[0].Text + "\r\n");
}

void TScripObj::AskOperator(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() < 3) return;
  const int32_t timeOut = Int32Arg(Args, 1);
  const int32_t button = Int32Arg(Args, 2);
  TASMDataItemPtr cell = PendingCell(timeOut);
  dialogs_.ShowQuestion(cell, event_, std::string("Запрос оператору"_w), TextArg(Args, 0) + "\r\n",
                        timeOut, button);
  Results.AddShared(cell);
}

void TScripObj::ChooseOperator(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() < 3) return;
  const int32_t timeOut = Int32Arg(Args, 1);
  const int32_t choice = Int32Arg(Args, 2);
  std::vector<std::string> options;
  // Everything from the fourth argument on is an option: five arguments give two. A non-text one
  // becomes an empty entry rather than being dropped, so the later options keep their positions.
  for (int i = 3; i < Args.Count(); ++i) options.push_back(TextArg(Args, i));
  TASMDataItemPtr cell = PendingCell(timeOut);
  dialogs_.ShowChoice(cell, event_, std::string("Запрос выбора"_w), TextArg(Args, 0) + "\r\n",
                      std::move(options), timeOut, choice);
  Results.AddShared(cell);
}

void TScripObj::InputValue(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() < 2) return;
  const int32_t timeOut = Int32Arg(Args, 1);
  TASMDataItemPtr cell = PendingCell(timeOut);
  dialogs_.ShowInput(cell, event_, TextArg(Args, 0), timeOut);
  Results.AddShared(cell);
}

void TScripObj::SendMail(TCoreProcArgList& Args) {
  if (Args.Count() < 7) return;
  TMailSenderText mail;
  mail.Host = TextArg(Args, 0);
  mail.UserName = TextArg(Args, 1);
  mail.Password = TextArg(Args, 2);
  mail.From = TextArg(Args, 3);
  mail.Subject = TextArg(Args, 4);
  mail.Body = TextArg(Args, 5);
  mail.Recipients = TextArg(Args, 6);
  // SMTP's port 25 applies only when the eighth argument is absent; one that is not a number reads
  // as 0.
  mail.Port = Args.Count() > 7 ? Int32Arg(Args, 7) : 25;
  // The port's range check is over by now, so a throw there neither wakes the thread nor queues a
  // mail.
  if (mail_->Suspended()) mail_->Resume();
  mail_->AddMail(mail);
}

// Writes in place without truncating: three bytes at offset 2 of a ten-byte file leave it ten
// bytes long. An offset beyond the end extends the file, and the gap reads as zeros.
void TScripObj::WriteToFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() != 3) {
    Results.Add().SetBoolean(false);
    return;
  }
  const std::string text = TextArg(Args, 2);
  // Empty or non-text data leaves before the file is opened or created, and adds no result, unlike
  // a wrong argument count, which gives false.
  if (text.empty()) return;
  const int64_t offset = NumberArg(Args, 1);
  bool ok = false;
  if (offset >= 0) {
    TFd f{
        ::open(platform::DesignPath(TextArg(Args, 0)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (f.fd >= 0) {
      std::size_t done = 0;
      // A write may take only part of the data: if 6 of 10 bytes go through, the next round sends
      // 4 at offset + 6. An error ends the loop with false, but the bytes already written stay.
      while (done < text.size()) {
        const ssize_t n = ::pwrite(f.fd, text.data() + done, text.size() - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ok = done == text.size();
    }
  }
  Results.Add().SetBoolean(ok);
}

// The open creates a missing file, which then reports 0. A wrong argument count or a failed open
// gives -1.
void TScripObj::FileSize(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  int64_t size = -1;
  if (Args.Count() == 1) {
    TFd f{
        ::open(platform::DesignPath(TextArg(Args, 0)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    struct stat st {};
    if (f.fd >= 0 && ::fstat(f.fd, &st) == 0) size = st.st_size;
  }
  Results.Add().SetNumber(size);
}

// A wrong argument count yields one item left unset, while a bad offset or an unreadable file
// yields none.
void TScripObj::ReadFromFile(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Count() != 3) {
    Results.Add();
    return;
  }
  const int64_t offset = NumberArg(Args, 1);
  const int64_t count = Int32Arg(Args, 2);
  if (offset < 0) return;
  TFd f{::open(platform::DesignPath(TextArg(Args, 0)).c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  // Only regular files pass, since the size must be meaningful. Requiring it to exceed the offset
  // keeps the subtraction below positive.
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= offset) return;
  // The smallest limit wins: with 100 bytes, offset 90 and count 50, at most 10 are read. A
  // negative count becomes 0, and the fixed cap bounds the buffer.
  const int64_t want = std::min({count < 1 ? 0 : count, st.st_size - offset, kMaxReadBytes});
  std::string bytes(static_cast<std::size_t>(want), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(f.fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // If the file shrank after its size was taken, the read ends early and the unused zero bytes are
  // cut off.
  bytes.resize(done);
  Results.Add().SetString(std::move(bytes));
}

void TScripObj::Pause(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  if (Args.Empty() || Args[0].Tag != dtNumber) return;
  const int32_t seconds = Int32Arg(Args, 0);
  // The cell waits longer than the pause itself by the margin. Comparing before adding avoids
  // signed overflow: a pause of 2147483647 stays at that value.
  const int32_t wait =
      seconds > INT32_MAX - kPauseWaitMarginS ? INT32_MAX : seconds + kPauseWaitMarginS;
  // Below one second the cell gets a time-out of 0 without the margin, while the dialog still
  // receives the number as given.
  TASMDataItemPtr cell = PendingCell(seconds < 1 ? 0 : wait);
  dialogs_.ShowPause(cell, seconds);
  Results.AddShared(cell);
}

void TBuiltinsCoreObject::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                               TCoreProcArgList& Args,
                                               TCoreProcRetValueList& Results,
                                               const TEvRunningScript& Event) {
  TCoreCollection::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  // The base class goes first, and any result it adds keeps the built-ins from running. A command
  // it handled without a result is still looked up here, so a built-in of the same name would run
  // as well.
  if (Results.Empty()) builtins_.ExecuteFunction(Name, Args, Results);
}

}  // namespace kes::script
