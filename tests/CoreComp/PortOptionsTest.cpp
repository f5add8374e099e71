// The port options against a real registry file, and the port session's own
// operations that need no line: transaction numbers, control block, names,
// clock setting and address reset.
#include <set>
#include <thread>

#include "CoreComp/PortOptions.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace kes::platform::literals;

namespace {

// Each port reads and writes its own subkey of the lines' key. Giving PORT1, PORT4 and the parent
// key different values lets a test tell from the result which of them was used.
const std::string kPort1 = std::string(kLinesKey) + "\\PORT1";
const std::string kPort4 = std::string(kLinesKey) + "\\PORT4";

class PortOptionsTest : public TempFolderTest {
 protected:
  // The base fixture is set up first and torn down last, so the session lives entirely inside what
  // the base prepares.
  void SetUp() override {
    TempFolderTest::SetUp();
    session = std::make_unique<TRebuildRSS>(0);
  }
  // The port objects are locals of the test bodies, so they are gone before this runs and their
  // write-back still finds the session alive.
  void TearDown() override {
    session.reset();
    TempFolderTest::TearDown();
  }
  // A key that cannot be opened gives false, the same as a missing value, so a check for absence
  // does not need the key to exist.
  bool HasValue(const std::string& key, const std::string& name) {
    TRegistry reg;
    return reg.OpenKey(key, false) && reg.ValueExists(name);
  }
  // A missing key or value gives -12345, a number no test expects, so it shows up as a plain
  // mismatch.
  int32_t ReadInt(const std::string& key, const std::string& name) {
    TRegistry reg;
    return reg.OpenKey(key, false) && reg.ValueExists(name) ? reg.ReadInteger(name) : -12345;
  }
  // The fixture owns the session, while port objects get only the raw pointer. They must be
  // destroyed before it, because their last write takes values from its settings.
  std::unique_ptr<TRebuildRSS> session;
};

using TV = TTimeConstantPortProperty;

// Nothing is written to PORT1 here. Constructing the port object is what fills the session, so the
// defaults are checked on both sides.
TEST_F(PortOptionsTest, AnEmptyKeyGivesTheDefaults) {
  TComPortProperty p(session.get());
  EXPECT_EQ(p.Number(), 1);
  EXPECT_EQ(p.PropIndex(), -1);
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(p.InterfacePI(), TInterfacePI::piSTANDARTPI);
  EXPECT_EQ(p.LoopInterface(), TLoopInterface::loopStandart);
  const TLineSettings& s = session->Settings();
  EXPECT_EQ(s.CmdTimeoutConstant, 600);
  EXPECT_EQ(s.TimeoutConstant, 30);
  EXPECT_EQ(s.TailInUS, 400);
  EXPECT_EQ(s.StartTimeout, 4);
  EXPECT_EQ(s.TotalWriteConstant, 1000);
  EXPECT_EQ(s.CmdTotalWriteConstant, 1000);
  EXPECT_EQ(s.ConfirmationTimeOut, 2);
  EXPECT_EQ(s.SecLostDevice, 0);
  EXPECT_FALSE(s.SmartPI);
  EXPECT_FALSE(s.NoTime);
  EXPECT_EQ(session->LineParameters().BaudRate, 9600u);
  EXPECT_EQ(session->LineMode(), 1);
  EXPECT_TRUE(session->SearchLostDevices());
  EXPECT_FALSE(session->NoTranslateWalk());
  EXPECT_TRUE(session->SettingsFromOutside());
  EXPECT_EQ(p.TimePortProperty().Get(TV::CmdTimeoutConstant), 600);
}

// Each stored value is judged by itself: one bad entry falls back to its own default, and the good
// ones beside it still take effect.
TEST_F(PortOptionsTest, ValuesClampsAndBadValues) {
  // The 1 here and the 0 below come back as 4 and 2. Those are also the defaults, so this case
  // cannot tell raising to a minimum from falling back to the default.
  WriteSetting(kPort1, "StartTimeout", 1);
  WriteSetting(kPort1, "ConfirmationTimeOut", 0);
  WriteSetting(kPort1, "TimeoutConstant", 45);
  WriteText(kPort1, "CmdTimeoutConstant", "fast");  // wrong kind
  WriteSetting(kPort1, "TailInUs", -5);             // out of range
  // The interface is stored as text, and this lower-case spelling has to be recognised.
  WriteText(kPort1, "PI", "end_to_end_q715");
  // This stored 0 does not end as false: with the interface chosen above, NoTime is expected to be
  // true, whereas an empty key leaves it false.
  WriteSetting(kPort1, "NoTime", 0);
  WriteSetting(kPort1, "SecLostDevice", 20);
  WriteSetting(kPort1, "NoTranslateWalk", 1);
  WriteSetting(kPort1, "SearchLostDevices", 0);
  WriteSetting(kPort1, "IsOneWriteFile", 1);
  TComPortProperty p(session.get());
  const TLineSettings& s = session->Settings();
  EXPECT_EQ(s.StartTimeout, 4);
  EXPECT_EQ(s.ConfirmationTimeOut, 2);
  EXPECT_EQ(s.TimeoutConstant, 45);
  EXPECT_EQ(s.CmdTimeoutConstant, 600);
  EXPECT_EQ(s.TailInUS, 400);
  EXPECT_EQ(p.InterfacePI(), TInterfacePI::piQ715END_TO_END);
  EXPECT_TRUE(s.SmartPI);
  EXPECT_TRUE(s.NoTime);
  EXPECT_EQ(s.SecLostDevice, 20);
  EXPECT_TRUE(session->NoTranslateWalk());
  EXPECT_FALSE(session->SearchLostDevices());
  EXPECT_TRUE(s.IsOneWriteFile);
  // A rejected value is logged under its registry name with the reason, so the fallback to a
  // default leaves a trace.
  EXPECT_TRUE(Logged("CmdTimeoutConstant: not an integer"));
  EXPECT_TRUE(Logged("TailInUs: -5 is out of range"));
}

// The port's key says 45 and the lines' key says 80. If the reset went back to the lines' key, the
// session would show 80.
TEST_F(PortOptionsTest, AResetKeepsTheSettingsThePortGave) {
  WriteSetting(kPort1, "TimeoutConstant", 45);
  WriteSetting(kLinesKey, "TimeoutConstant", 80);
  TComPortProperty p(session.get());
  session->ResetSession();
  EXPECT_EQ(session->Settings().TimeoutConstant, 45);
  TRSSession plain;  // without port options it reads the lines' key
  EXPECT_EQ(plain.Settings().TimeoutConstant, 80);
}

TEST_F(PortOptionsTest, SettersChangeTheSessionAtOnce) {
  TComPortProperty p(session.get());
  int changes = 0, timeChanges = 0;
  // The port object and its time constants have separate change handlers. They are counted apart
  // to show that a setter reaches the right one.
  p.OnChange = [&](TComPortProperty&) { ++changes; };
  p.TimePortProperty().OnChange = [&](TRebuildRSS* rs) {
    EXPECT_EQ(rs, session.get());
    ++timeChanges;
  };
  // A 1 is raised to 2, which is the value already held, so this call adds nothing to timeChanges.
  p.TimePortProperty().Set(TV::ConfirmationConstant, 1);
  EXPECT_EQ(session->Settings().ConfirmationTimeOut, 2);
  EXPECT_EQ(p.TimePortProperty().Get(TV::ConfirmationConstant), 2);
  p.TimePortProperty().Set(TV::TimeoutConstant, 80);
  EXPECT_EQ(session->Settings().TimeoutConstant, 80);
  p.TimePortProperty().Set(TV::PauseFromSession, 7);  // raises nothing
  EXPECT_EQ(session->Settings().PauseFromSession, 7);
  // The single event comes from TimeoutConstant going from 30 to 80; the other two Set calls are
  // silent.
  EXPECT_EQ(timeChanges, 1);

  // An index that names no interface is dropped: the old interface stays and no change is raised.
  p.SetInterfacePI(5);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(p.InterfacePI(), TInterfacePI::piSTANDARTPI);
  // Choosing this interface also switches SmartPI on in the session, so the two cannot be treated
  // as independent settings.
  p.SetInterfacePI(1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(session->Settings().SmartPI);
  EXPECT_EQ(session->GetInterfaceName(), "Q715");

  // The cipher is switched on first so that there is something to see: after SetCodeSession(true)
  // both the port object and the session report it off.
  session->SetCipher(true);
  p.SetCodeSession(true);
  EXPECT_FALSE(p.CodeSession());
  EXPECT_FALSE(session->Cipher());

  p.SetPriorityPort(TLoopPriority::lpLowPriority);
  EXPECT_EQ(p.PriorityPort(), TLoopPriority::lpLowPriority);
  EXPECT_EQ(session->GetPriorityName(), std::string("низкий"_w));
  p.SetActive(true);
  EXPECT_TRUE(session->Work());
  EXPECT_TRUE(p.Active());
  p.SetActive(false);
  // The count stood at 1 after SetInterfacePI(1). The four setter calls since then add only three,
  // so a change in which setters raise the event moves this total.
  EXPECT_EQ(changes, 4);
}

TEST_F(PortOptionsTest, OnlyChangedValuesAreWrittenBack) {
  WriteSetting(kPort1, "TimeoutConstant", 45);
  WriteSetting(kPort1, "StartTimeout", 1);  // read as 4, left as it stands
  {
    // The inner block exists to end the port object's life: its destruction writes the changes
    // back, and the registry is read only afterwards.
    TComPortProperty p(session.get());
    p.TimePortProperty().Set(TV::CmdTimeoutConstant, 900);
    p.TimePortProperty().Set(TV::PauseTotalCommand, 9);  // never written back
    p.SetLoopInterface(1);
    // This change bypasses the port object, yet it must be written back too, so the write-back has
    // to look at the session's settings and not only at calls to its own setters.
    session->Settings().SecLostDevice = 30;
  }
  EXPECT_EQ(ReadInt(kPort1, "CmdTimeoutConstant"), 900);
  EXPECT_EQ(ReadInt(kPort1, "TimeoutConstant"), 45);
  // The session worked with 4, but nobody set it, so the correction alone must not overwrite the
  // stored 1.
  EXPECT_EQ(ReadInt(kPort1, "StartTimeout"), 1);
  EXPECT_EQ(ReadInt(kPort1, "SecLostDevice"), 30);
  EXPECT_FALSE(HasValue(kPort1, "PauseTotalCommand"));
  // Values that stayed at their defaults are not written, so the key does not fill up with entries
  // nobody chose.
  EXPECT_FALSE(HasValue(kPort1, "TailInUs"));
  EXPECT_FALSE(HasValue(kPort1, "PI"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kPort1, false));
  EXPECT_EQ(reg.ReadString("LOOPINTERFACE"), "PKUINTERFACE1_0");
}

TEST_F(PortOptionsTest, NumberMovesThePortAndRefusesWhatNoPortCanBe) {
  WriteSetting(kPort4, "TimeoutConstant", 70);
  TComPortProperty p(session.get());
  // This leaves a pending change on port 1, so the move below has something to save before the
  // settings of port 4 are loaded.
  p.TimePortProperty().Set(TV::TailInUs, 500);
  // A refused number leaves both the port object and the session on port 1 and is logged.
  p.SetNumber(128);
  EXPECT_EQ(p.Number(), 1);
  EXPECT_EQ(session->ComPort(), 1);
  EXPECT_TRUE(Logged("port number 128 refused"));
  p.SetNumber(4);
  EXPECT_EQ(p.Number(), 4);
  EXPECT_EQ(session->ComPort(), 4);
  EXPECT_EQ(session->Settings().TimeoutConstant, 70);
  // The change made for COM1 went to COM1's key before the move.
  EXPECT_EQ(ReadInt(kPort1, "TailInUs"), 500);
  // A move through the session reaches the object too.
  session->SetComPort(1);
  EXPECT_EQ(p.Number(), 1);
  // PORT1 holds no TimeoutConstant, so the default 30 returns. A 70 here would mean that port 4's
  // value had survived the move.
  EXPECT_EQ(session->Settings().TimeoutConstant, 30);
}

TEST_F(PortOptionsTest, LoopInterfaceTakesTheConsoleBlockAndFindsDevicesAgain) {
  WriteSetting(kPort1, "StopBits", 2);
  WriteSetting(kPort1, "PortBaud", 19200);
  TComPortProperty p(session.get());
  // Twenty addresses get a weight so that the switch has devices to lose. Address 21 is left alone
  // and serves as the control below.
  for (int a = 1; a <= 20; ++a) session->SetWeight(a, 4);
  // Loop interface 1 maps to line mode 2, and only then does the stored PortBaud of 19200 show in
  // the line parameters.
  p.SetLoopInterface(1);
  EXPECT_EQ(session->LineMode(), 2);
  EXPECT_EQ(session->LineParameters().BaudRate, 19200u);
  EXPECT_EQ(session->LineParameters().StopBits, 2);
  EXPECT_EQ(session->GetLoopInterfaceName(), std::string("ПКУ обмен с приборами"_w));
  p.SetLoopInterface(0);
  EXPECT_EQ(session->LineMode(), 1);
  EXPECT_EQ(session->LineParameters().BaudRate, 9600u);
  // Going back restores the speed to 9600 but keeps the two stop bits, so the return is not a full
  // reset of the line parameters.
  EXPECT_EQ(session->LineParameters().StopBits, 2);
  for (int a = 1; a <= 20; ++a) {
    EXPECT_EQ(session->Weight(a), TRSSession::kWeightLost) << a;
    EXPECT_TRUE(session->IsAbsent(a)) << a;
  }
  EXPECT_EQ(session->Weight(21), TRSSession::kWeightUnknown);
  // An unknown index is ignored, and the line stays in the mode it had.
  p.SetLoopInterface(7);
  EXPECT_EQ(session->LineMode(), 1);
}

TEST_F(PortOptionsTest, TheCollectionHoldsOneObjectPerPort) {
  TRebuildRSS second(0);
  // The second session moves to port 2 before it is added, so a search by number can tell the two
  // objects apart.
  second.SetComPort(2);
  TCollectComPorts ports;
  TComPortProperty* a = ports.Add(session.get());
  TComPortProperty* b = ports.Add(&second);
  EXPECT_EQ(a->PropIndex(), 0);
  EXPECT_EQ(b->PropIndex(), 1);
  EXPECT_EQ(ports.FindByNumber(2), b);
  EXPECT_EQ(ports.FindByNumber(3), nullptr);
  // With two entries the valid indexes are 0 and 1. Both 2 and -1 must give null instead of
  // reading outside the collection.
  EXPECT_EQ(ports.GetItem(2), nullptr);
  EXPECT_EQ(ports.GetItem(-1), nullptr);
  b->TimePortProperty().Set(TV::TimeoutConstant, 55);
  // Clear has to write the pending 55 to port 2's key as it drops the objects, so the pointers a
  // and b are not used after it.
  ports.Clear();
  EXPECT_EQ(ReadInt(std::string(kLinesKey) + "\\PORT2", "TimeoutConstant"), 55);
  EXPECT_EQ(ports.Count(), 0);
}

TEST(TransactionNumberTest, WrapsToOneAndNeverRepeatsAcrossThreads) {
  // The counter starts just below the top of its range: the next numbers are 0x7FFFFFFE, then 1,
  // then 2. Neither 0x7FFFFFFF nor 0 is handed out.
  SetTransactionCounter(0x7FFFFFFD);
  EXPECT_EQ(NextTransactionNumber(), 0x7FFFFFFE);
  EXPECT_EQ(NextTransactionNumber(), 1);
  EXPECT_EQ(NextTransactionNumber(), 2);
  // The threads draw 80000 numbers in total, far too few to wrap again from 2, so a repeat can
  // only come from a race on the counter.
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::vector<int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      // Each thread appends only to its own vector, and the outer vector is already at full size,
      // so the counter is the only thing they contend for.
      for (int i = 0; i < kEach; ++i) got[t].push_back(NextTransactionNumber());
    });
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (auto& v : got)
    for (int32_t n : v) {
      EXPECT_GT(n, 0);
      // The set drops duplicates, so its size reaches 80000 only if every number was different.
      all.insert(n);
    }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

using PortSessionTest = PortOptionsTest;

TEST_F(PortSessionTest, CommandsCarryTransactionNumbers) {
  // Both ways of queuing a command draw on one counter: the first call returns 501, and the
  // command added by the second carries 502.
  SetTransactionCounter(500);
  session->SetWeight(3, 4);
  EXPECT_EQ(
      session->PutCommandToBuffer(0, 0, TFrame{3, 6, 0, 1, 0, 1}, 0, nullptr, -1, 7, 0, 1, nullptr),
      501);
  EXPECT_TRUE(session->AddCommand(TFrame{3, 6, 0, 1, 0, 1}));
  auto intake = session->TakeIntake();
  ASSERT_EQ(intake.size(), 2u);
  EXPECT_EQ(intake[1].WParam, 502);
}

TEST_F(PortSessionTest, ClockBaudNamesAndConsoles) {
  session->SetBaudRate(19200);
  // In line mode 1 the speed is fixed, so the request for 19200 is dropped. The same call takes
  // effect in mode 2.
  EXPECT_EQ(session->LineParameters().BaudRate, 9600u);
  session->SetLineMode(2);
  session->SetBaudRate(19200);
  EXPECT_EQ(session->LineParameters().BaudRate, 19200u);
  session->SetLineMode(1);

  session->SetWeight(5, 2);
  session->SetDeviceType(5, 1);
  session->SetDeviceClock(5);  // type 1 takes no clock
  session->SetWeight(6, 2);
  session->SetDeviceType(6, 4);
  session->SetDeviceClock(6);
  session->SetDeviceClock(7);  // absent
  session->SetDeviceClock(0);  // broadcast
  // Of the four clock requests two are queued, in call order: one for device 6 and one for the
  // broadcast address 0.
  auto intake = session->TakeIntake();
  ASSERT_EQ(intake.size(), 2u);
  EXPECT_EQ((*intake[0].Data)[0], 6);
  EXPECT_EQ((*intake[0].Data)[3], 0x29);
  EXPECT_EQ((*intake[0].Data)[1], 10);
  EXPECT_EQ((*intake[1].Data)[0], 0);

  TTpPKU c;
  c.Address = 0;
  EXPECT_FALSE(session->AddConsoleDevice(c));
  c.Address = 128;
  EXPECT_FALSE(session->AddConsoleDevice(c));
  c.Address = 9;
  c.InService = 1;
  // The counter is preset to 5 so that the 0 expected after AddConsoleDevice proves that adding a
  // console clears its old counts.
  session->Consoles().Counters[9].Words[7] = 5;
  EXPECT_TRUE(session->AddConsoleDevice(c));
  EXPECT_EQ(session->Consoles().Consoles[9].InService, 1);
  EXPECT_EQ(session->Consoles().Counters[9].Words[7], 0u);

  struct {
    TLoopPriority p;
    const char* name;
  } names[] = {{TLoopPriority::lpCritPriority, "самый высокий"},
               {TLoopPriority::lpLoopStoppedPriority, "почти остановленный"}};
  for (auto& n : names) {
    session->SetPriority(n.p);
    // The names come back in the ANSI code page, so they are converted before being compared with
    // the UTF-8 literals of this source.
    EXPECT_EQ(AnsiToUtf8(session->GetPriorityName()), n.name);
  }
  EXPECT_EQ(AnsiToUtf8(session->GetLoopInterfaceName()), "Обмен с приборами");
  EXPECT_EQ(session->GetInterfaceName(), std::string("ПИ"_w));
  session->SetLineMode(3);
  // A mode without a name gives an empty string.
  EXPECT_EQ(session->GetLoopInterfaceName(), "");
}

TEST_F(PortSessionTest, ResetAddressesOfADirectLine) {
  // Two devices get the same state, so resetting address 4 can be seen to leave 5 untouched.
  for (int a : {4, 5}) {
    session->SetWeight(a, 3);
    session->SetVersion(a, 7);
    session->SetSessionKey(a, 9);
  }
  session->ResetAddresses(4);
  EXPECT_EQ(session->Weight(4), 128);
  EXPECT_EQ(session->GetVersion(4), 128u);
  EXPECT_EQ(session->SessionKey(4), 0);
  EXPECT_EQ(session->Weight(5), 3);
  // Address 0 stands for all devices here, so device 5, spared by the first call, is now reset as
  // well.
  session->ResetAddresses(0);
  EXPECT_EQ(session->Weight(5), 128);
}

}  // namespace

namespace {

// Records what a port session hands on, and what the port's upkeep had done
// by then.
class TRecordingListener : public IPortListener {
 public:
  struct TSeen {
    std::string what;
    int addr;
    // The weight as it was during the callback. Reading it after the dispatch could not show
    // whether the upkeep ran before the listener was told.
    uint8_t weightThen;
  };
  std::vector<TSeen> seen;
  void OnNewDevice(TRebuildRSS& rs, uint8_t a) override { Note("new", rs, a); }
  void OnLostDevice(TRebuildRSS& rs, uint8_t a) override { Note("lost", rs, a); }
  void OnFalseDevice(TRebuildRSS& rs, uint8_t a) override { Note("false", rs, a); }
  void OnStatisticAnswer(TRebuildRSS& rs, const TMasIndexOfZone&, int32_t) override {
    Note("statistics", rs, 0);
  }
  void OnNewEvent(TRebuildRSS& rs, const TFrame& f) override { Note("event", rs, f[0]); }
  void OnNewADC(TRebuildRSS&, const TFrame&, uint8_t, uint8_t, int32_t, const void*,
                int32_t) override {}
  void OnNewTypeEventADC(TRebuildRSS&, uint8_t, uint8_t, int32_t, int32_t) override {}
  void OnAsynchAnswer(TRebuildRSS&, uint32_t, int32_t, int32_t, int64_t, const TMessage&) override {
  }
  void OnRSDeviceBadLoopProc(TRebuildRSS&, uint8_t, uint8_t, const TStructDataPKU&) override {}
  void OnProgressSearchDevice(TRebuildRSS&, int64_t, int32_t, int32_t, int32_t, int32_t) override {}
  void OnReadCodeCards(TRebuildRSS&, int32_t, const std::vector<uint8_t>&, int64_t) override {}
  void OnPKUNewEvent(TRebuildRSS&, const TConsoleEvent*) override {}
  void OnPKUNewDevice(TRebuildRSS&, uint8_t, const TTpPKU*, TDateTime) override {}
  void OnPKULostDevice(TRebuildRSS&, uint8_t, const TTpPKU*, TDateTime) override {}
  void OnPKUDeviceInit(TRebuildRSS&, const TTpPKU*, int32_t) override {}

 private:
  void Note(const char* what, TRebuildRSS& rs, int a) { seen.push_back({what, a, rs.Weight(a)}); }
};

// The message carries a pointer to the caller's byte, not a copy, so that byte must stay alive
// until the message has been dispatched.
TMessage Notice(uint32_t code, const uint8_t& address) {
  TMessage m;
  m.Msg = kMsgSessionNotify;
  m.WParam = code;
  m.LParam = reinterpret_cast<LPARAM>(&address);
  return m;
}

}  // namespace

// The port session hands every notification to its one listener, after its
// own upkeep (a false device is lost in the table before the listener hears
// of it); without a listener only the upkeep runs.
TEST_F(PortSessionTest, NotificationsReachTheListenerAfterThePortsUpkeep) {
  TRecordingListener listener;
  session->SetWeight(5, 4);
  const uint8_t five = 5;
  session->DispatchSessionMessage(Notice(kNotifyFalse, five));  // no listener yet
  EXPECT_EQ(session->Weight(5), TRSSession::kWeightLost);
  session->SetListener(&listener);
  // The first dispatch already marked the device lost. Its weight is put back so that the lost
  // state the listener sees comes from the second one.
  session->SetWeight(5, 4);
  session->DispatchSessionMessage(Notice(kNotifyFalse, five));
  session->DispatchSessionMessage(Notice(kNotifyLost, five));
  const TFrame event{5, 8, 4, 0x17, 0, 0, 0, 0};
  TMessage m;
  m.Msg = kMsgSessionNotify;
  m.WParam = kNotifyEvent;
  m.LParam = reinterpret_cast<LPARAM>(&event);
  session->DispatchSessionMessage(m);
  // Four messages were dispatched, but the first came before the listener was set, so three are
  // recorded.
  ASSERT_EQ(listener.seen.size(), 3u);
  EXPECT_EQ(listener.seen[0].what, "false");
  EXPECT_EQ(listener.seen[0].weightThen, TRSSession::kWeightLost);
  EXPECT_EQ(listener.seen[1].what, "lost");
  EXPECT_EQ(listener.seen[2].what, "event");
  EXPECT_EQ(listener.seen[2].addr, 5);
  // The listener is a local and dies before the session, so it is detached here to leave no
  // dangling pointer behind.
  session->SetListener(nullptr);
}
