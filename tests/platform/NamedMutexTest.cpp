/*
 * Takes named mutexes in this process and in helper child processes and checks when a name counts
 * as held. A name lives as a lock file in the folder XDG_RUNTIME_DIR points to, so the fixture
 * turns that variable to a temporary folder before any mutex is made. The children report over a
 * pipe, and reading their line is what tells the test that the hold is in place.
 */
#include "platform/NamedMutex.h"

#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kes::platform;

namespace {

class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1); }
  TempDir dir_;
};

TEST_F(NamedMutex, HeldByAChildUntilTheChildDies) {
  const std::string name = "{6B1F0C52-3E0A-4C1B-9D7E-0A4E5C2B7F31}";
  ASSERT_FALSE(TNamedMutex::Exists(name));
  ChildProcess child("mutex-hold", {"KES_MUTEX_NAME=" + name});
  // The last digit tells whether the name was held before: 0 here, 1 in the next test, where this
  // process holds it first.
  ASSERT_EQ(child.ReadLine(), "held 1 0");
  EXPECT_TRUE(TNamedMutex::Exists(name));
  {
    // The inner scope ends this second hold, which must not release the child's.
    TNamedMutex second(name);
    EXPECT_TRUE(second.IsValid());
    EXPECT_TRUE(second.AlreadyExisted());
  }
  EXPECT_TRUE(TNamedMutex::Exists(name));
  child.Kill();  // no clean exit: the kernel must free the hold
  int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_FALSE(TNamedMutex::Exists(name));
  TNamedMutex again(name);
  EXPECT_TRUE(again.IsValid());
  EXPECT_FALSE(again.AlreadyExisted());
}

TEST_F(NamedMutex, AChildSeesTheNameThisProcessHolds) {
  TNamedMutex mine("KESTRA");
  ASSERT_TRUE(mine.IsValid());
  ChildProcess child("mutex-hold", {"KES_MUTEX_NAME=KESTRA"});
  EXPECT_EQ(child.ReadLine(), "held 1 1");
  child.CloseInput();
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ChildProcess other("mutex-hold", {"KES_MUTEX_NAME=kestra"});
  EXPECT_EQ(other.ReadLine(), "held 1 0");  // names are case-sensitive
}

TEST_F(NamedMutex, EveryHolderKeepsTheNameAlive) {
  auto first = std::make_unique<TNamedMutex>("MutexKESTRA485");
  EXPECT_FALSE(first->AlreadyExisted());
  auto second = std::make_unique<TNamedMutex>("MutexKESTRA485");
  EXPECT_TRUE(second->AlreadyExisted());
  first.reset();
  EXPECT_TRUE(TNamedMutex::Exists("MutexKESTRA485"));
  second.reset();
  EXPECT_FALSE(TNamedMutex::Exists("MutexKESTRA485"));
  EXPECT_FALSE(TNamedMutex::Exists("MIMORA"));
}

TEST_F(NamedMutex, NamesStayInsideTheLockFolder) {
  for (const char* name : {"Global\\KESTRA", "../../etc/x", "ключ", "a b"}) {
    SCOPED_TRACE(name);
    std::string file = TNamedMutex::LockFileName(name);
    EXPECT_EQ(file.rfind(dir_.Path(), 0), 0u);
    // The search starts just past the folder's own trailing slash, so a slash taken over from the
    // name would be found.
    EXPECT_EQ(file.find('/', dir_.Path().size()), std::string::npos) << file;
    TNamedMutex m(name);
    EXPECT_TRUE(m.IsValid());
    EXPECT_TRUE(TNamedMutex::Exists(name));
  }
}

TEST_F(NamedMutex, AMissingLockFolderGivesAnInvalidMutex) {
  // Replaces the folder set by SetUp; the lock file then has nowhere to go.
  setenv("XDG_RUNTIME_DIR", dir_.File("missing").c_str(), 1);
  TNamedMutex m("KESTRA");
  EXPECT_FALSE(m.IsValid());
  EXPECT_FALSE(m.AlreadyExisted());
  EXPECT_FALSE(TNamedMutex::Exists("KESTRA"));
}

}  // namespace
