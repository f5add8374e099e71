#include "core/KesCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/Application.h"
#include "platform/Registry.h"

using namespace kes::platform;
using namespace kes::core;

namespace {

using namespace std::chrono_literals;

// A registry of the test's own whose XML-RPC port is one the system picks,
// so that the window's server never holds 8080.
class KesCore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-form-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const std::string reg = (dir_ / "kescore.reg").string();
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
                          "\"XMLIPPORT\"=dword:00000000\r\n";
    ::setenv("KESCORE_REGISTRY", reg.c_str(), 1);
    ::setenv("KESCORE_HOME", dir_.c_str(), 1);
    TRegistry::ReloadStore();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(KesCore, RefusesACloseTheProgramDidNotAskFor) {
  TfrmKesCore form;
  form.Create();
  EXPECT_TRUE(PostMessage(form.Handle(), WM_CLOSE));
  ProcessMessages(300);  // time enough for both phases, were the close allowed
  EXPECT_FALSE(form.CloseAllowed());
  EXPECT_FALSE(form.Closing());
  EXPECT_FALSE(QuitRequested());
  EXPECT_TRUE(IsWindow(form.Handle()));
}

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
  EXPECT_EQ(Application().Run(), 0);
  EXPECT_TRUE(form.Closing());
  EXPECT_TRUE(Application().Terminated());
}

TEST_F(KesCore, XmlIpPortIsReadOrWrittenWithTheCurrentPort) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE", false));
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
  ASSERT_NE(form.GetRpcListenPort(), 0);
  EXPECT_NE(form.GetRpcListenPort(), 8080);
  ASSERT_GE(form.RpcServer()->Methods.Count(), 1);
  EXPECT_EQ(form.RpcServer()->Methods.Items(0).MethodName, "Hello");
}

}  // namespace
