/*
 * Drives a real TfrmKesCore through creation, closing, start-up options and message dispatch, with
 * its registry, home and runtime folders moved into a temporary directory made for each test. The
 * windows have no thread of their own: a test pumps the loop through ProcessMessages or Run, so
 * posted work runs only where the test lets it. Creation is a numbered series of steps, watched
 * through a recording services object or broken at a chosen step. The registry store and the
 * Application object are shared by the whole process, so their values must be in place before
 * Create or PrepareApplication is called.
 */
#include "core/window/KesCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/startup/Application.h"
#include "core/startup/Program.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "script/CollectMainObject.h"
#include "tests/core/RecordingClientServices.h"

using namespace kes::platform;
using namespace kes::core;
using kes::core::testing::TRecordingClientServices;

namespace {

using namespace std::chrono_literals;

// A registry of the test's own whose XML-RPC port is one the system picks,
// so that the window's server never holds 8080.
class KesCore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-form-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the buffer it is given, so the pattern has to
    // be a writable string and not a literal.
    dir_ = ::mkdtemp(pattern.data());
    const std::string reg = (dir_ / "kescore.reg").string();
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the store is reloaded.
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
                          "\"XMLIPPORT\"=dword:00000000\r\n";
    ::setenv("KESCORE_REGISTRY", reg.c_str(), 1);
    ::setenv("KESCORE_HOME", dir_.c_str(), 1);
    // A shell link of the test's own.
    ::setenv("RUNTIME_DIRECTORY", dir_.c_str(), 1);
    // Last, once the file exists and the environment names it; an earlier reload could not see
    // this test's values.
    TRegistry::ReloadStore();
  }
  void TearDown() override {
    // With an error code, a failed removal is reported here and ignored instead of being thrown
    // out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// Runs the window twice: first with no registry present, where the end of the scope must leave
// none, then with one made beforehand, whose pointer must stay the same during and after the
// window's life.
TEST_F(KesCore, MakesTheObjectRegistryForItsModelAndFreesOnlyTheOneItMade) {
  using kes::script::MainObjectRegistry;
  // A registry left over from an earlier test would keep the window from making its own.
  kes::script::FreeMainObjectRegistry();
  {
    TfrmKesCore form;
    form.Create();
    ASSERT_NE(MainObjectRegistry(), nullptr);
    // The core object, made with the model, is found by its GUID, as the
    // keys find their controllers again.
    ASSERT_NE(form.CoreObject(), nullptr);
    EXPECT_EQ(MainObjectRegistry()->FindByGUID(form.CoreObject()->GUID()), form.CoreObject());
  }
  // The window ended with the scope above, and its registry had to go with it.
  EXPECT_EQ(MainObjectRegistry(), nullptr);

  // One made before the window is its maker's: it outlives the window.
  kes::script::CreateMainObjectRegistry();
  kes::script::TCollectMainObject* before = MainObjectRegistry();
  {
    TfrmKesCore form;
    form.Create();
    EXPECT_EQ(MainObjectRegistry(), before);
  }
  EXPECT_EQ(MainObjectRegistry(), before);
  // Made by the test, so freed by the test; left behind, it would change what later windows in the
  // process do.
  kes::script::FreeMainObjectRegistry();
}

TEST_F(KesCore, RefusesACloseTheProgramDidNotAskFor) {
  TfrmKesCore form;
  form.Create();
  // A true result only says that the message was queued; the refusal shows in the flags after the
  // loop has run.
  EXPECT_TRUE(PostMessage(form.Handle(), WM_CLOSE));
  ProcessMessages(300);  // time enough for both phases, were the close allowed
  EXPECT_FALSE(form.CloseAllowed());
  EXPECT_FALSE(form.Closing());
  EXPECT_FALSE(QuitRequested());
  EXPECT_TRUE(IsWindow(form.Handle()));
}

// The first phase sets CloseAllowed, the second, started by a timer, sets Closing and ends the
// loop.
TEST_F(KesCore, ClosesInTwoPhasesAndEndsTheLoop) {
  TfrmKesCore form;
  form.Create();
  // Ends the loop with another code should the close never finish.
  constexpr std::uintptr_t kGuardTimer = 1;
  TMessageWindow guard([](TMessage& m) {
    if (m.Msg == WM_TIMER) PostQuitMessage(99);
  });
  SetTimer(guard.Handle(), kGuardTimer, 15000);

  form.Close();
  ProcessMessages();  // the query and the first phase
  EXPECT_TRUE(form.CloseAllowed());
  EXPECT_FALSE(form.Closing()) << "the second phase waits for the close timer";
  // Further close requests during the pause change nothing.
  form.Close();
  PostMessage(form.Handle(), WM_CLOSE);
  // Run returns the quit code, so 0 means that the window's own close ended the loop and 99 that
  // the guard timer did.
  EXPECT_EQ(Application().Run(), 0);
  EXPECT_TRUE(form.Closing());
  EXPECT_TRUE(Application().Terminated());
}

// The first call finds no value, returns the port it was given and stores it. The second passes 1
// and still gets 8080, so a stored value wins over the argument.
TEST_F(KesCore, XmlIpPortIsReadOrWrittenWithTheCurrentPort) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE", false));
    // Removes the zero that SetUp wrote, to reach the branch for a missing value.
    ASSERT_TRUE(reg.DeleteValue("XMLIPPORT"));
  }
  EXPECT_EQ(TfrmKesCore::ReadXmlIpPort(8080), 8080);
  EXPECT_EQ(TfrmKesCore::ReadXmlIpPort(1), 8080);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE", false));
  EXPECT_EQ(reg.ReadInteger("XMLIPPORT"), 8080);
}

TEST_F(KesCore, ServesHelloOnThePortItWasGiven) {
  TfrmKesCore form;
  form.Create();
  // The registry asks for port 0, so a non-zero answer here shows that the port really bound is
  // reported, not the one configured.
  ASSERT_NE(form.GetRpcListenPort(), 0);
  EXPECT_NE(form.GetRpcListenPort(), 8080);
  ASSERT_GE(form.RpcServer()->Methods.Count(), 1);
  EXPECT_EQ(form.RpcServer()->Methods.Items(0).MethodName, "Hello");
}

// --- Creation ----------------------------------------------------------------

TEST_F(KesCore, TheServicesComeInTheirStepsAroundTheServersActivation) {
  // Declared outside the block so that it outlives the window and can still record the services
  // being released.
  TRecordingClientServices services;
  {
    TfrmKesCore form(&services);
    // Set before Create, because the phase message is posted and, through the hook below, also run
    // before Create returns.
    form.SetOperationHandler(kOpStartupPhase1,
                             [&](TMessage&) { services.Calls.push_back("first start-up phase"); });
    // What the creation has posted by the time the main table is registered
    // runs here.
    services.During = [](const std::string& call) {
      if (call == "main methods") ProcessMessages();
    };
    form.Create();
    EXPECT_EQ(form.RpcServer()->Methods.Count(), TRecordingClientServices::kMainMethods);
    EXPECT_EQ(form.Caption(), TfrmKesCore::kCaption);
    ASSERT_NE(form.RpcClient(), nullptr);
    EXPECT_TRUE(form.RpcClient()->RaiseExceptions());
    ASSERT_NE(form.mRSS(), nullptr);
    EXPECT_EQ(form.mRSS()->CountCollectPorts(), 6);
    EXPECT_NE(form.RpcStack(), nullptr);
  }
  // The words in brackets give the server's state at the call: soap and the main methods must come
  // before it listens, the gateway after. The entries with a tilde are the releases, in reverse
  // order of making.
  EXPECT_EQ(services.Calls, (std::vector<std::string>{
                                "soap (not listening)",
                                "first start-up phase",
                                "main methods (not listening)",
                                "gateway (listening)",
                                "~gateway",
                                "~soap",
                            }));
}

// A window whose creation fails at one step.
class TFailingForm : public TfrmKesCore {
 public:
  TFailingForm(IClientServices* services, int failAt) : TfrmKesCore(services), failAt_(failAt) {}

 protected:
  // Throws in place of the chosen step, so that step does none of its work while the ones before
  // it have run in full.
  void CreateStep(int step) override {
    if (step == failAt_) throw Exception("injected");
    TfrmKesCore::CreateStep(step);
  }

 private:
  int failAt_;
};

// Each round has a window and a services record of its own, so no step sees what an earlier round
// left.
TEST_F(KesCore, AFailingStepEndsTheCreationNamingItAndFreesWhatWasMade) {
  for (int step = 1; step <= TfrmKesCore::kCreateSteps; ++step) {
    SCOPED_TRACE(step);
    TRecordingClientServices services;
    {
      TFailingForm form(&services, step);
      try {
        form.Create();
        ADD_FAILURE() << "no error";
      } catch (const ECreateStepError& e) {
        EXPECT_EQ(e.Step(), step);
        EXPECT_NE(e.Message().find("(start-up step " + std::to_string(step) + "): injected"),
                  std::string::npos)
            << e.Message();
      }
      // Nothing after the step ran: the server listens only once step 18
      // has run, and then stops with the window.
      EXPECT_EQ(form.RpcServer() != nullptr && form.RpcServer()->Active(), step > 18);
      // The gateway belongs to step 20: a failure at 20 leaves it unmade, a failure at 21 finds it
      // in the record.
      const bool gateway = std::find(services.Calls.begin(), services.Calls.end(),
                                     "gateway (listening)") != services.Calls.end();
      EXPECT_EQ(gateway, step > 20);
    }
    // Read after the window is gone: wherever the creation failed, even at step 1, the release of
    // the soap service is the last entry.
    EXPECT_EQ(services.Calls.back(), "~soap");
  }
}

TEST_F(KesCore, ATakenXmlRpcPortNamesItsStepAndPort) {
  // Port 0 lets the system pick a free one, and the listener holds it until the test ends, so the
  // window's own attempt on it must fail.
  TTcpListener taken("0.0.0.0", 0);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE", false));
    reg.WriteInteger("XMLIPPORT", taken.Port());
  }
  TfrmKesCore form;
  try {
    form.Create();
    FAIL() << "the port was taken";
  } catch (const ECreateStepError& e) {
    EXPECT_EQ(e.Step(), 18);
    EXPECT_NE(e.Message().find(Format(
                  "cannot start the XML-RPC server on port %d (start-up step 18)", taken.Port())),
              std::string::npos)
        << e.Message();
  }
}

// One row of the table: the service flag and the registry's ShowMainForm go in, the window's
// visibility and whether the application has a title come out.
struct ModeCase {
  const char* name;
  bool service;
  int showMainForm;
  bool visible;
  bool titled;
};

class StartMode : public KesCore, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StartMode, DecidesTheWindowsVisibilityAndTitle) {
  {
    TRegistry reg;
    // Opened with true so that the key is made if absent: SetUp's file only has the one under
    // KESTRA_PRO.
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\KESCORE", true));
    reg.WriteInteger("ShowMainForm", GetParam().showMainForm);
  }
  // The Application object outlives each case, so the title and flag are reset, or one row's
  // result could pass for the next one's.
  Application().Title.clear();
  Application().ShowMainForm = true;
  ReadStartOptions();
  PrepareApplication(GetParam().service);
  TfrmKesCore form;
  form.Create();
  EXPECT_EQ(form.Visible(), GetParam().visible);
  EXPECT_EQ(!Application().Title.empty(), GetParam().titled);
}

const ModeCase kModeCases[] = {
    {"Windowed", false, 1, true, true},
    {"WindowedHidden", false, 0, false, true},
    // The service starts hidden, whatever the registry says.
    {"Service", true, 1, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, StartMode, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           // GoogleTest takes this as part of the test's name, so a row's name
                           // must be unique and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// --- Dispatch ------------------------------------------------------------------

// Counts the records alive, so a test sees when one is freed.
struct TCountedRecord {
  // Atomic because records are made in a poster thread and freed in the main one.
  static inline std::atomic<int> Alive{0};
  int Value;
  explicit TCountedRecord(int value) : Value(value) { ++Alive; }
  ~TCountedRecord() { --Alive; }
  // No copies, so the count goes up only through the constructor above and matches the destructor
  // calls.
  TCountedRecord(const TCountedRecord&) = delete;
  TCountedRecord& operator=(const TCountedRecord&) = delete;
};

TEST_F(KesCore, APostedOperationRunsInTheMainThreadAndItsRecordIsFreedAfterIt) {
  TfrmKesCore form;
  form.Create();
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::string> seen;
  // While the first handler runs, its own record and the one queued behind it both exist, hence "2
  // alive".
  form.SetOperationHandler(kOpGetZoneList, [&](TMessage& m) {
    auto* record = m.Record<TCountedRecord>();
    seen.push_back(Format("%d in the %s thread, %d alive", record ? record->Value : -1,
                          std::this_thread::get_id() == mainThread ? "main" : "other",
                          TCountedRecord::Alive.load()));
  });
  std::thread poster([&] {
    EXPECT_TRUE(form.PostOperation(kOpGetZoneList, std::make_unique<TCountedRecord>(223)));
    // No handler: the record goes, nothing else happens.
    EXPECT_TRUE(form.PostOperation(kOpRequestComputerList, std::make_unique<TCountedRecord>(218)));
  });
  // Joining before the loop runs makes sure both messages are queued; otherwise the count seen by
  // the handler would depend on timing.
  poster.join();
  ProcessMessages();
  EXPECT_EQ(seen, std::vector<std::string>{"223 in the main thread, 2 alive"});
  EXPECT_EQ(TCountedRecord::Alive, 0);
}

TEST_F(KesCore, AThrowingHandlerFreesItsRecordAndTheLoopGoesOn) {
  TfrmKesCore form;
  form.Create();
  std::vector<std::string> reported;
  SetMessageExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported.push_back(ex.what());
    }
  });
  form.SetOperationHandler(kOpGetZoneList, [](TMessage&) { throw Exception("boom"); });
  bool after = false;
  form.SetOperationHandler(kOpGetDeviceParameters, [&](TMessage&) { after = true; });
  form.PostOperation(kOpGetZoneList, std::make_unique<TCountedRecord>(1));
  form.PostOperation(kOpGetDeviceParameters, std::make_unique<TCountedRecord>(2));
  ProcessMessages();
  // The handler refers to the local list, so it must be taken out before that list goes out of
  // scope.
  SetMessageExceptionHandler({});
  EXPECT_EQ(reported, std::vector<std::string>{"boom"});
  EXPECT_TRUE(after);
  EXPECT_EQ(TCountedRecord::Alive, 0);
  EXPECT_FALSE(QuitRequested());
}

TEST_F(KesCore, ASentOperationLeavesItsRecordWithTheSender) {
  TfrmKesCore form;
  form.Create();
  form.SetOperationHandler(kOpExternalControl, [](TMessage& m) {
    // Not the message's to free: the sender's own, alive while it waits.
    EXPECT_EQ(m.Record<TCountedRecord>(), nullptr);
    // The bare pointer stays valid because SendMessage keeps the sender blocked until this handler
    // returns.
    reinterpret_cast<TCountedRecord*>(m.LParam)->Value = 101;
    m.Result = 1;
  });
  TCountedRecord record(0);
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(form.Handle(), WM_CORE_OPERATION, kOpExternalControl,
                         reinterpret_cast<LPARAM>(&record));
    done = true;
  });
  // The main thread has to serve sent messages while it waits. Joining the sender straight away
  // would deadlock, as its SendMessage needs this thread to answer.
  EXPECT_TRUE(WaitServingSends([&] { return done.load(); }, 15000));
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(record.Value, 101);
  // The one left is the sender's local record, which the dispatch did not free.
  EXPECT_EQ(TCountedRecord::Alive, 1);
}

TEST_F(KesCore, WindowMessagesGoThroughTheirTable) {
  TfrmKesCore form;
  form.Create();
  form.Show();
  std::vector<std::string> seen;
  form.SetMessageHandler(WM_RAW_ANSWER, [&](TMessage& m) {
    seen.push_back(Format("raw answer %d", static_cast<int>(m.WParam)));
  });
  PostMessage(form.Handle(), WM_RAW_ANSWER, 7);
  PostMessage(form.Handle(), WM_IGNORED_1649);
  // Neither this message nor the one before has a handler here; both must pass without touching
  // the list or hiding the window.
  PostMessage(form.Handle(), WM_USER + 999);
  ProcessMessages();
  EXPECT_EQ(seen, std::vector<std::string>{"raw answer 7"});
  EXPECT_TRUE(form.Visible());
  // A right double click on the title bar hides the window.
  PostMessage(form.Handle(), WM_NCRBUTTONDBLCLK);
  ProcessMessages();
  EXPECT_FALSE(form.Visible());
  // The close road stays the window's own.
  EXPECT_THROW(form.SetMessageHandler(WM_QUERYENDSESSION, [](TMessage&) {}), Exception);
  EXPECT_THROW(form.SetMessageHandler(WM_CORE_OPERATION, [](TMessage&) {}), Exception);
}

}  // namespace
