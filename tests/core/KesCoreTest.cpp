#include "core/KesCore.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/Application.h"

namespace {

using namespace std::chrono_literals;

TEST(KesCore, RefusesACloseTheProgramDidNotAskFor) {
  TfrmKesCore form;
  form.Create();
  EXPECT_TRUE(PostMessage(form.Handle(), WM_CLOSE));
  ProcessMessages(300);  // time enough for both phases, were the close allowed
  EXPECT_FALSE(form.CloseAllowed());
  EXPECT_FALSE(form.Closing());
  EXPECT_FALSE(QuitRequested());
  EXPECT_TRUE(IsWindow(form.Handle()));
}

TEST(KesCore, ClosesInTwoPhasesAndEndsTheLoop) {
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

}  // namespace
