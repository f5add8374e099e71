// The script built-ins through TScripObj::ExecuteFunction in a temporary
// program folder: files, the operator dialogs (the test drives the ticks and
// the presses), the sound double, program start and the sound server (a
// Python XML-RPC fake on an ephemeral port named in "SoundConf.ini").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include "ToolRunner.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/CoreCollection.h"
#include "script/MailThread.h"
#include "script/ScripObj.h"
#include "script/ScriptHost.h"
#include "xmlrpc/RpcClient.h"

using namespace kes::script;
using kes::platform::ISoundOutput;
using namespace kes::platform::literals;

namespace {

// Records each call as one line, such as "loop a.wav" or "stop", so a test can compare the whole
// sequence; playing follows the latest call.
class SoundDouble : public ISoundOutput {
 public:
  void Play(const std::string& file, bool loop) override {
    calls.push_back((loop ? "loop " : "once ") + file);
    playing = true;
  }
  void Stop() override {
    calls.push_back("stop");
    playing = false;
  }
  std::vector<std::string> calls;
  bool playing = false;
};

// Keeps what the dialogs report. The countdown texts of all dialogs go into one list without their
// ids, so shown.back() is the latest text of whichever dialog changed last.
class PresenterDouble : public IOperatorDialogs {
 public:
  void Opened(const TDialogInfo& info) override { opened.push_back(info); }
  void CountdownShown(int, const std::string& text) override { shown.push_back(text); }
  void Closed(int id, TDialogClose how) override { closed.emplace_back(id, how); }
  std::vector<TDialogInfo> opened;
  std::vector<std::string> shown;
  std::vector<std::pair<int, TDialogClose>> closed;
};

// Records the two steps of a remote question: preparing when it opens and sending when it is
// answered.
class RemoteDouble : public IRemoteAnswer {
 public:
  void PrepareRemote(int id, const TEvRunningScript& ev, const TASMDataItemPtr&) override {
    prepared.push_back(Describe(id, ev));
  }
  void SendAnswerToRemote(int id, const TEvRunningScript& ev,
                          const TASMDataItemPtr& cell) override {
    // Done() is read during the call, so the line proves that the answer was already in the cell
    // when the dialogs handed it over.
    sent.push_back(Describe(id, ev) + " done " + std::to_string(cell->Wait.Done()));
  }
  static std::string Describe(int id, const TEvRunningScript& ev) {
    return std::to_string(id) + " " + ev.RemoteHost + ":" + std::to_string(ev.RemotePort);
  }
  std::vector<std::string> prepared, sent;
};

// One argument cell.
struct Arg {
  // This overload is needed: without it a string literal would convert to bool, which C++ prefers
  // to building a string or a string_view.
  Arg(const char* t) : tag(dtString), text(t) {}
  Arg(std::string_view t) : tag(dtString), text(t) {}
  Arg(std::string t) : tag(dtString), text(std::move(t)) {}
  Arg(int64_t n) : tag(dtNumber), number(n) {}
  // Without this overload a plain int would be ambiguous between the int64_t and bool
  // constructors.
  Arg(int n) : tag(dtNumber), number(n) {}
  Arg(bool b) : tag(dtBoolean), flag(b) {}
  uint8_t tag;
  std::string text;
  int64_t number = 0;
  bool flag = false;
};

// Gives each test its own folder and one script object wired to the doubles. The built-ins are
// reached by name through Call, as a script would reach them.
class BuiltinsTest : public testing::Test {
 protected:
  // The folder becomes both KESCORE_HOME and the working folder, so a bare name such as "f.txt"
  // and home_ + "f.txt" mean the same file.
  void SetUp() override {
    home_ = TempFolder() + "/";
    setenv("KESCORE_HOME", home_.c_str(), 1);
    chdir(home_.c_str());
  }
  void TearDown() override {
    // Leaves the temporary folder, so that later tests do not start in it.
    chdir(KES_BINARY_DIR);
    unsetenv("KESCORE_HOME");
  }

  // Builds the objects on first use, which is after SetUp has set the folder and after a test has
  // written files such as "SoundConf.ini". The dialogs come first because the script object is
  // given a reference to them.
  TScripObj& Obj() {
    if (!obj_) {
      dialogs_ = std::make_unique<TOperatorDialogs>(&presenter_, false);
      dialogs_->SetRemoteAnswer(&remote_);
      obj_ = std::make_unique<TScripObj>(event_, &client_, *dialogs_, sound_);
    }
    return *obj_;
  }
  // Runs one built-in with the arguments copied into cells by their tag. An empty result list
  // means that the function returned no value, which is different from returning false or an empty
  // cell.
  TCoreProcRetValueList Call(std::string_view name, std::vector<Arg> args) {
    TCoreProcArgList a;
    for (const Arg& x : args) {
      TASMDataItem& c = a.Add();
      if (x.tag == dtString) c.SetString(x.text);
      if (x.tag == dtNumber) c.SetNumber(x.number);
      if (x.tag == dtBoolean) c.SetBoolean(x.flag);
    }
    TCoreProcRetValueList r;
    Obj().ExecuteFunction(name, a, r);
    return r;
  }
  // The id of the dialog opened last, even if it has closed since. At least one must have been
  // opened.
  int LastDialog() const { return presenter_.opened.back().Id; }

  std::string home_;
  TEvRunningScript event_;
  kes::rpc::TRpcClient client_;
  SoundDouble sound_;
  PresenterDouble presenter_;
  RemoteDouble remote_;
  // Members are destroyed in reverse order, so the script object goes first, then the dialogs,
  // then the doubles they point to. Keep this order.
  std::unique_ptr<TOperatorDialogs> dialogs_;
  std::unique_ptr<TScripObj> obj_;
};

TEST_F(BuiltinsTest, FilesAreWrittenSizedAndReadAtTheirOffsets) {
  // The arguments are the name, the offset and the text.
  auto r = Call("ЗАПИСЬВФАЙЛ"_w, {"f.txt", 0, "abc"});
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Tag, dtBoolean);
  EXPECT_TRUE(r[0].Flag);
  r = Call("РАЗМЕРФАЙЛА"_w, {"f.txt"});
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Number, 3);
  // The name in lower case finds the same function: built-in names ignore case, Cyrillic letters
  // included.
  r = Call("размерфайла"_w, {"missing.txt"});  // also created
  EXPECT_EQ(r[0].Number, 0);
  EXPECT_TRUE(kes::platform::FileExists(home_ + "missing.txt"));

  WriteBytes(home_ + "ten.bin", "0123456789");
  struct ReadCase {
    int64_t offset, count;
    // Either 0 or 1. With ten bytes in the file, offset 4 and count 100 give the six that are
    // left, and offset 10 gives no result. A count of 0 still gives one empty text.
    int results;
    const char* text;
  } cases[] = {
      {4, 100, 1, "456789"}, {10, 1, 0, ""}, {0, 0, 1, ""}, {2, 3, 1, "234"}, {-1, 3, 0, ""}};
  for (const ReadCase& c : cases) {
    r = Call("ЧТЕНИЕИЗФАЙЛА"_w, {"ten.bin", c.offset, c.count});
    ASSERT_EQ(r.Count(), c.results) << c.offset;
    if (c.results) {
      EXPECT_EQ(r[0].Text, c.text) << c.offset;
    }
  }
  EXPECT_EQ(Call("ЧТЕНИЕИЗФАЙЛА"_w, {"nothere.bin", 0, 5}).Count(), 0);
  r = Call("ЧТЕНИЕИЗФАЙЛА"_w, {"ten.bin", 0});
  ASSERT_EQ(r.Count(), 1);
  // With the count left out there is one result, an empty cell, unlike the missing file above,
  // which gives none.
  EXPECT_EQ(r[0].Tag, dtEmpty);

  // Past the end lengthens the file; a negative offset writes nothing.
  EXPECT_TRUE(Call("ЗАПИСЬВФАЙЛ"_w, {"f.txt", 5, "z"})[0].Flag);
  // The length is explicit because the text contains zero bytes: "abc" ends at 3 and "z" goes to
  // offset 5, so bytes 3 and 4 are filled with zeros.
  EXPECT_EQ(ReadBytes(home_ + "f.txt"), std::string("abc\0\0z", 6));
  EXPECT_FALSE(Call("ЗАПИСЬВФАЙЛ"_w, {"f.txt", -1, "q"})[0].Flag);
  // An empty text gives no result at all, while a missing text argument gives false.
  EXPECT_EQ(Call("ЗАПИСЬВФАЙЛ"_w, {"f.txt", 0, ""}).Count(), 0);
  EXPECT_FALSE(Call("ЗАПИСЬВФАЙЛ"_w, {"f.txt", 0})[0].Flag);
  // The size is -1 when there is no name or the file cannot be created.
  EXPECT_EQ(Call("РАЗМЕРФАЙЛА"_w, {})[0].Number, -1);
  EXPECT_EQ(Call("РАЗМЕРФАЙЛА"_w, {"no/such/folder/x"})[0].Number, -1);
  // None of the refused writes above has changed the file.
  EXPECT_EQ(ReadBytes(home_ + "f.txt"), std::string("abc\0\0z", 6));
}

TEST_F(BuiltinsTest, BadArgumentsAndUnknownNamesDoNothing) {
  EXPECT_EQ(Call("НЕТТАКОГО"_w, {"x"}).Count(), 0);
  // The default answer is missing. The lines below likewise pass too few arguments or one of the
  // wrong type, and get no result and no error.
  EXPECT_EQ(Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 3}).Count(), 0);
  EXPECT_EQ(Call("ПОКАЗАТЬСООБЩЕНИЕ"_w, {5}).Count(), 0);
  EXPECT_EQ(Call("ПАУЗА"_w, {"3"}).Count(), 0);
  EXPECT_EQ(Call("ВоспроизвестиОповещение"_w, {"т", 1, true}).Count(), 0);
  EXPECT_EQ(Call("ВЫСЛАТЬПИСЬМО"_w, {"h", "u", "p", "f", "s", "b"}).Count(), 0);
  EXPECT_TRUE(presenter_.opened.empty());
  // The types are right here but the time-out does not fit 32 bits, and that is raised as an error
  // rather than ignored.
  EXPECT_THROW(Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", int64_t{1} << 33, 7}), kes::platform::ERangeError);
  // An unknown mode word plays nothing; it is not treated as playing once.
  EXPECT_EQ(Call("ВОСПРОИЗВЕСТИФАЙЛ"_w, {"a.wav", "ИНАЧЕ"_w}).Count(), 0);
  EXPECT_TRUE(sound_.calls.empty());
}

TEST_F(BuiltinsTest, QuestionsAnswerThroughTheirPendingCells) {
  // Unanswered: the countdown answers the default (7 is "no").
  auto r = Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 3, 7});
  ASSERT_EQ(r.Count(), 1);
  // The pointer shares the cell, so the test can watch it after the result list has been replaced
  // or destroyed.
  TASMDataItemPtr q = r.Item(0);
  EXPECT_EQ(q->Tag, dtPending);
  EXPECT_EQ(q->Wait.TimeOut, 3);
  EXPECT_EQ(presenter_.opened.back().Caption, "Запрос оператору"_w);
  EXPECT_EQ(presenter_.opened.back().Text, "q\r\n");
  // No number is shown until the first tick; after two ticks of three the text shows 1.
  EXPECT_EQ(presenter_.shown.back(), "Осталось:-"_w);
  dialogs_->TickAll();
  dialogs_->TickAll();
  // Done() is 0 while the cell is unanswered. For questions and choices it then becomes the
  // answer's own number.
  EXPECT_EQ(q->Wait.Done(), 0);
  EXPECT_EQ(presenter_.shown.back(), "Осталось:1"_w);
  dialogs_->TickAll();
  EXPECT_EQ(q->Wait.Done(), 7);
  EXPECT_EQ(q->Wait.Take().NumberAnswer, 7);
  // Take can be called again and still gives the same answer.
  EXPECT_EQ(q->Wait.Take().AnswerType, dtNumber);
  EXPECT_EQ(dialogs_->OpenCount(), 0u);

  // A choice preselects its default; Ok answers it.
  r = Call("ВЫБОРОПЕРАТОРА"_w, {"q", 5, 2, "A", "B", "C"});
  TASMDataItemPtr c = r.Item(0);
  EXPECT_EQ(presenter_.opened.back().Caption, "Запрос выбора"_w);
  EXPECT_EQ(presenter_.opened.back().Options, (std::vector<std::string>{"A", "B", "C"}));
  // Options count from 1, so 2 is "B".
  EXPECT_EQ(presenter_.opened.back().Preselected, 2);
  EXPECT_TRUE(dialogs_->Press(LastDialog(), TDialogButton::dbOk));
  EXPECT_EQ(c->Wait.Done(), 2);
  EXPECT_EQ(c->Wait.Take().NumberAnswer, 2);

  // One option is never preselected: Ok answers -1; Select then Ok the option.
  c = Call("ВЫБОРОПЕРАТОРА"_w, {"q", 5, 1, "A"}).Item(0);
  EXPECT_EQ(presenter_.opened.back().Preselected, 0);
  dialogs_->Press(LastDialog(), TDialogButton::dbOk);
  EXPECT_EQ(c->Wait.Take().NumberAnswer, -1);
  c = Call("ВЫБОРОПЕРАТОРА"_w, {"q", 5, 1, "A", "B"}).Item(0);
  EXPECT_TRUE(dialogs_->Select(LastDialog(), 2));
  // With two options, 3 is refused and the earlier selection of 2 stays, as the answer below
  // shows.
  EXPECT_FALSE(dialogs_->Select(LastDialog(), 3));
  dialogs_->Press(LastDialog(), TDialogButton::dbOk);
  EXPECT_EQ(c->Wait.Take().NumberAnswer, 2);

  // Input: the text typed, or empty on the countdown.
  TASMDataItemPtr in = Call("ВводЗначения"_w, {"prompt", 2}).Item(0);
  // A prompt is shown as given, while a question's text gets a line break added.
  EXPECT_EQ(presenter_.opened.back().Text, "prompt");
  dialogs_->SetText(LastDialog(), "abc");
  dialogs_->Press(LastDialog(), TDialogButton::dbOk);
  // A text has no number to report, so Done() is simply 1 and the answer is in TextAnswer.
  EXPECT_EQ(in->Wait.Done(), 1);
  EXPECT_EQ(in->Wait.Take().TextAnswer, "abc");
  EXPECT_EQ(in->Wait.Take().AnswerType, dtString);
  in = Call("ВводЗначения"_w, {"prompt", 2}).Item(0);
  dialogs_->SetText(LastDialog(), "typed");
  dialogs_->TickAll();
  dialogs_->TickAll();
  // Running out of time counts as an answer here, and what was typed but not confirmed is dropped.
  EXPECT_EQ(in->Wait.Done(), 1);
  EXPECT_EQ(in->Wait.Take().TextAnswer, "");

  // Time-out 0 stays open; the system's close leaves the cell unanswered.
  q = Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 0, 6}).Item(0);
  for (int i = 0; i < 5; ++i) dialogs_->TickAll();
  // Unlike the pause below, a question with time-out 0 waits for a press or a close.
  EXPECT_TRUE(dialogs_->IsOpen(LastDialog()));
  EXPECT_TRUE(dialogs_->Close(LastDialog()));
  EXPECT_EQ(q->Wait.Done(), 0);
  EXPECT_EQ(presenter_.closed.back().second, TDialogClose::dcSystem);
}

TEST_F(BuiltinsTest, MessagesPausesAndTheBoundOnOpenDialogs) {
  // A message returns no cell, so the script has nothing to wait for.
  EXPECT_EQ(Call("ПОКАЗАТЬСООБЩЕНИЕ"_w, {"x"}).Count(), 0);
  EXPECT_EQ(presenter_.opened.back().Kind, TDialogKind::dkMessage);
  EXPECT_EQ(presenter_.opened.back().Caption, "Внимание!"_w);
  EXPECT_EQ(presenter_.opened.back().Text, "x\r\n");
  EXPECT_TRUE(dialogs_->Press(LastDialog(), TDialogButton::dbOk));

  TASMDataItemPtr p = Call("ПАУЗА"_w, {3}).Item(0);
  // The cell of a pause gets the margin on top of its seconds, while a question's cell carries its
  // time-out unchanged.
  EXPECT_EQ(p->Wait.TimeOut, 3 + TScripObj::kPauseWaitMarginS);
  dialogs_->TickAll();
  dialogs_->TickAll();
  EXPECT_EQ(p->Wait.Done(), 0);
  dialogs_->TickAll();
  EXPECT_NE(p->Wait.Done(), 0);
  EXPECT_EQ(presenter_.shown.back(), "0");
  p = Call("ПАУЗА"_w, {0}).Item(0);
  // A pause of 0 is answered within the call, without a tick, and leaves no dialog open.
  EXPECT_NE(p->Wait.Done(), 0);
  EXPECT_EQ(dialogs_->OpenCount(), 0u);

  // Beyond the bound the oldest is closed by the system, unanswered.
  TASMDataItemPtr first = Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 0, 6}).Item(0);
  // Together with the first question this opens one more than the bound, so the last call pushes
  // the first one out.
  for (std::size_t i = 0; i < TOperatorDialogs::kMaxOpenDialogs; ++i)
    Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 0, 6});
  EXPECT_EQ(dialogs_->OpenCount(), TOperatorDialogs::kMaxOpenDialogs);
  EXPECT_EQ(first->Wait.Done(), 0);
  EXPECT_EQ(presenter_.closed.back().second, TDialogClose::dcSystem);

  // Shutdown ends a pause at once.
  p = Call("ПАУЗА"_w, {100}).Item(0);
  // The script object still refers to the dialogs, so no built-in may be called after this line;
  // the cell stays readable because it is shared.
  dialogs_.reset();
  EXPECT_NE(p->Wait.Done(), 0);
  obj_.reset();
}

TEST_F(BuiltinsTest, ARemoteCallersQuestionHandsItsAnswerToTheSeam) {
  TASMDataItemPtr local = Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 3, 6}).Item(0);
  dialogs_->Press(LastDialog(), TDialogButton::dbYes);
  // Without a remote host the question is local, and the remote side hears nothing of it.
  EXPECT_TRUE(remote_.prepared.empty());
  // The script object already exists, yet the next call sees this change: it reads the event of
  // the fixture and has no copy of its own.
  event_.RemoteHost = "10.0.0.5";
  event_.RemotePort = 8082;
  TASMDataItemPtr q = Call("ЗАПРОСОПЕРАТОРУ"_w, {"q", 3, 6}).Item(0);
  const int id = LastDialog();
  event_ = TEvRunningScript();  // the window's copy stays
  ASSERT_EQ(remote_.prepared, (std::vector<std::string>{std::to_string(id) + " 10.0.0.5:8082"}));
  dialogs_->Press(id, TDialogButton::dbNo);
  // Pressing No answers 7, the same number that the countdown test uses as its default.
  EXPECT_EQ(remote_.sent, (std::vector<std::string>{std::to_string(id) + " 10.0.0.5:8082 done 7"}));
  EXPECT_EQ(q->Wait.Take().ObjectAnswer, nullptr);
}

TEST_F(BuiltinsTest, PlayFileLoopsUntilStopAndStartsPrograms) {
  Call("ВОСПРОИЗВЕСТИФАЙЛ"_w, {"a.wav", "ПОВТОРЯТЬ"_w});
  EXPECT_TRUE(sound_.playing);
  // Both the function name and the mode word are accepted in lower case.
  Call("воспроизвестифайл"_w, {"a.wav", "стоп"_w});
  EXPECT_FALSE(sound_.playing);
  Call("ВОСПРОИЗВЕСТИФАЙЛ"_w, {"b.wav"});
  Call("ВОСПРОИЗВЕСТИФАЙЛ"_w, {5});
  // The call with a number for the file name has left no entry.
  EXPECT_EQ(sound_.calls, (std::vector<std::string>{"loop a.wav", "stop", "once b.wav"}));

  // The program writes its marker into its own folder (its working folder).
  const std::string folder = TempFolder() + "/";
  WriteBytes(folder + "prog.sh", "#!/bin/sh\necho started > marker.txt\n");
  // The script is started directly as a program, so it needs the execute permission.
  chmod((folder + "prog.sh").c_str(), 0755);
  Call("ЗАПУСТИТЬПРОГРАММУ"_w, {folder + "prog.sh"});
  // A program that does not exist is passed over without an exception.
  Call("ЗапуститьПрограмму"_w, {folder + "missing.sh"});
  // The program runs on its own after the call returns, so its marker is polled for up to about
  // five seconds.
  for (int i = 0; i < 500 && ReadBytes(folder + "marker.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadBytes(folder + "marker.txt"), "started\n");
}

// The fake sound server: records every call in calls.txt and each start in
// started.txt; answers GetFile with three bytes.
constexpr const char* kFakeSoundServer = R"(#!/usr/bin/env python3
import os, sys, xmlrpc.server
# A script runs under its interpreter's name; the real server is a program
# of that name.
with open('/proc/self/comm', 'w') as f: f.write('SoundServer.exe')
port = int(open('SoundConf.ini').read().split('SoundPort=')[1].split()[0])
with open('started.txt', 'a') as f: f.write('started\n')
class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    rpc_paths = ('/xml-rpc',)
server = xmlrpc.server.SimpleXMLRPCServer(('127.0.0.1', port), Handler, logRequests=False,
                                          allow_none=True)
def record(text):
    with open('calls.txt', 'a', encoding='utf-8') as f: f.write(text + '\n')
def PlayMessage(s): record('PlayMessage(%r)' % (s,)); return True
def SoundDisable(): record('SoundDisable()'); return True
def GetFile(s):
    record('GetFile(%r)' % (s,))
    return {'MessageFile': xmlrpc.client.Binary(b'\x00RIFF\xff')}
for f in (PlayMessage, SoundDisable, GetFile): server.register_function(f)
with open('pid.txt', 'w') as f: f.write(str(os.getpid()))
server.serve_forever()
)";

// Port 0 lets the system choose a free port. The listener closes on return, which leaves the
// number for the fake server to bind.
int FreePort() {
  kes::platform::TTcpListener l("127.0.0.1", 0);
  return l.Port();
}

TEST_F(BuiltinsTest, TheSoundServerIsStartedOnceAndCalled) {
  const int port = FreePort();
  // Must be written before the first Call, which builds the script object.
  WriteBytes(home_ + "SoundConf.ini", "[SYS]\r\nSoundPort=" + std::to_string(port) + "\r\n");
  // No program: false, nothing started.
  auto r = Call("ОтключитьЗвук"_w, {});
  ASSERT_EQ(r.Count(), 1);
  // A false result tells the script of the failure, in contrast to the empty list for bad
  // arguments.
  EXPECT_FALSE(r[0].Flag);
  EXPECT_EQ(Obj().SoundPort(), port);

  WriteBytes(home_ + "SoundServer.exe", kFakeSoundServer);
  chmod((home_ + "SoundServer.exe").c_str(), 0755);
  if (kes::platform::ProcessRunning("SoundServer.exe")) {  // another test's: start ours
    ASSERT_TRUE(kes::platform::StartProgram(home_ + "SoundServer.exe"));
  }
  EXPECT_TRUE(Call("ОтключитьЗвук"_w, {})[0].Flag);  // starts it when none runs
  // The fake writes pid.txt after binding its port and just before serving, so a filled file means
  // that it can take calls. Messages are served while waiting.
  for (int i = 0; i < 1000 && ReadBytes(home_ + "pid.txt").empty(); ++i)
    kes::platform::ProcessMessages(10);
  const std::string pid = ReadBytes(home_ + "pid.txt");
  ASSERT_FALSE(pid.empty());
  // The process name is matched without regard to case.
  EXPECT_TRUE(kes::platform::ProcessRunning("soundserver.EXE"));

  r = Call("ВоспроизвестиОповещение"_w, {"т"_w, 2, true, 5});
  EXPECT_TRUE(r[0].Flag);
  // The four arguments become named members in this order, and the Windows-1251 letter arrives as
  // the same letter in Unicode.
  const std::string expected =
      "PlayMessage({'Message': 'т', 'RepeatCount': 2, 'Urgent': True, 'RepeatPause': 5})\n";
  // The record may appear after the call has returned, so the loop keeps serving messages until it
  // does or the rounds run out.
  for (int i = 0; i < 1000 && ReadBytes(home_ + "calls.txt").find(expected) == std::string::npos;
       ++i)
    kes::platform::ProcessMessages(10);
  EXPECT_NE(ReadBytes(home_ + "calls.txt").find(expected), std::string::npos)
      << ReadBytes(home_ + "calls.txt");

  r = Call("КонвертироватьСообщениеВФайл"_w, {"т"_w, "out.wav"});
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Tag, dtString);
  // Success is an empty text here, not true.
  EXPECT_EQ(r[0].Text, "");
  // The bytes include a zero and a 0xFF, so this also shows that the reply is written as binary
  // data of full length.
  EXPECT_EQ(ReadBytes(home_ + "out.wav"), std::string("\0RIFF\xff", 6));
  // One line means that the later calls used the running server instead of starting another.
  EXPECT_EQ(ReadBytes(home_ + "started.txt"), "started\n");
  // The fake serves forever, so the test has to end it.
  kill(std::stoi(pid), SIGTERM);
}

TEST_F(BuiltinsTest, SendMailQueuesItsSevenTextsForPort25) {
  std::vector<TMailSenderText> queued;
  // The hook catches each letter as it is queued, so the test needs no mail server to answer.
  Obj().MailThread().OnQueued = [&](const TMailSenderText& m) { queued.push_back(m); };
  Call("ВЫСЛАТЬПИСЬМО"_w, {"h", "u", "p", "f", "s", "b"});
  // Six texts are one short, so nothing is queued.
  EXPECT_TRUE(queued.empty());
  Call("ВЫСЛАТЬПИСЬМО"_w, {"127.0.0.1", "u", "p", "f@x", "s", "b", "r@x"});
  Call("ВЫСЛАТЬПИСЬМО"_w, {"127.0.0.1", "u", "p", "f@x", "s", "b", "r@x", 1});
  ASSERT_EQ(queued.size(), 2u);
  const TMailSenderText& m = queued[0];
  // The fields joined in argument order show that each text landed in its own field.
  EXPECT_EQ(m.Host + m.UserName + m.Password + m.From + m.Subject + m.Body + m.Recipients,
            "127.0.0.1upf@xsbr@x");
  EXPECT_EQ(m.Port, 25);
  // An optional eighth argument replaces the default port.
  EXPECT_EQ(queued[1].Port, 1);
}

// Plays the part of the main form for the script host: it supplies the object that a script
// creates and keeps the log in memory. It stores only a reference, so the core must outlive it.
class FormWithCore : public IMainSciptObjFromForm {
 public:
  explicit FormWithCore(TCoreCollection& core) : core_(core) {}
  void CreateScriptObject(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    // The name is not compared, so whatever text a script passes gets the same core object.
    if (!Args.Empty() && Args[0].Tag == dtString) Results.Add().SetObject(&core_);
  }
  TScriptLogItem* AddScriptLogItem() override {
    log.emplace_back();
    return &log.back();
  }
  int ScriptLogCount() override { return static_cast<int>(log.size()); }
  void ClearScriptLog() override { log.clear(); }
  bool Logged(const std::string& text) const {
    for (const TScriptLogItem& i : log)
      if (i.Caption == text) return true;
    return false;
  }
  // A deque, because AddScriptLogItem hands out pointers: adding at its end leaves earlier items
  // in place, where a vector could move them.
  std::deque<TScriptLogItem> log;

 private:
  TCoreCollection& core_;
};

// Two scripts pause on the real host: the short one ends while the long one
// still waits (the main thread serves both), and shutdown ends the long one.
TEST_F(BuiltinsTest, PausesOfTwoScriptsDoNotHoldEachOtherUp) {
  // The registry is created before the host and freed after the inner block has destroyed the
  // host, the form and the core.
  CreateMainObjectRegistry();
  {
    TBuiltinsCoreObject core(Obj());
    FormWithCore form(core);
    TScriptHostOptions options;
    options.TimerMs = 0;
    TScriptObject host(&form, {}, options);
    // Builds a script that creates the object, pauses and then logs its name, so a log entry
    // proves that the pause has ended. The text is converted because it is written here in UTF-8.
    auto text = [](const char* seconds, const char* name) {
      return kes::platform::Utf8ToAnsi(
          std::string("СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ я;\nНАЧАЛОСЦЕНАРИЯ\n"
                      "  я = СОЗДАТЬОБЪЕКТ(\"ЯДРО\");\n  я.ПАУЗА(") +
          seconds + ");\n  СООБЩИТЬ(\"" + name + "\", 0);\nКОНЕЦСЦЕНАРИЯ\n");
    };
    host.RunScript(RScriptInfo{"long", text("1000", "long"), 0}, {});
    // The script threads need the main thread to open their dialogs, so it serves their requests
    // while it waits; a plain sleep would hold them up.
    ASSERT_TRUE(kes::platform::WaitServingSends([&] { return dialogs_->OpenCount() == 1; }, 10000));
    // Taken while only the long pause is open, since LastDialog changes once the short one
    // appears.
    const int longPause = LastDialog();
    host.RunScript(RScriptInfo{"short", text("1", "short"), 0}, {});
    ASSERT_TRUE(kes::platform::WaitServingSends([&] { return dialogs_->OpenCount() == 2; }, 10000));
    // One tick ends the one-second pause. Only that dialog is ticked, so the long countdown does
    // not move.
    dialogs_->Tick(LastDialog());
    EXPECT_TRUE(kes::platform::WaitServingSends([&] { return form.Logged("short"); }, 10000));
    EXPECT_TRUE(dialogs_->IsOpen(longPause));
    EXPECT_FALSE(form.Logged("long"));
  }
  FreeMainObjectRegistry();
}

TEST(SoundOutputTest, WithoutASoundDeviceOrWithABadFilePlayingIsALoggedNoOp) {
  const std::string folder = TempFolder() + "/";
  // The file starts like a WAV file but holds no valid chunks, so it gets as far as the header and
  // no further.
  WriteBytes(folder + "bad.wav", "RIFF....WAVEjunk");
  std::vector<std::string> lines;
  kes::platform::TAlsaSoundOutput out([&](const std::string& l) { lines.push_back(l); });
  out.Play(folder + "bad.wav", true);
  out.Play(folder + "none.wav", false);
  out.Stop();
  // One line for each Play that failed; Stop adds none.
  EXPECT_EQ(lines.size(), 2u);
  kes::platform::TWavData wav;
  // Each piece with zero bytes is given an explicit length, since a plain C string would end at
  // the first zero.
  std::string pcm = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                    std::string("\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 16) + "data" +
                    std::string("\x04\0\0\0", 4) + std::string(4, '\x7f');
  ASSERT_TRUE(kes::platform::ParseWav(pcm, wav));
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.sampleRate, 8000u);
  // The four data bytes give a size of four.
  EXPECT_EQ(wav.samples.size(), 4u);
}

}  // namespace
