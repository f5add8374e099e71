// The XML-RPC method LoadBase over real TCP, Python's xmlrpc.client on the
// other end: the base's documents become files of the program folder, and
// nothing is loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/core/CoreFolder.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services::testing;

namespace {

class BaseMethods : public ServicesCore {};

TEST_F(BaseMethods, LoadBaseWritesEachItemAsAFileOfMode0600AndLoadsNothing) {
  // The place in the array gives the file number, item 0 becoming data0.xml. The call without
  // parameters answers the same empty result, and the call with a number is Fault 1001.
  TPythonPeer py(Proxy() + R"PY(
B = xmlrpc.client.Binary
print(repr(p.LoadBase([B(b'<zero/>'), B(b'one\x00\xfe'), B(b'2')])))
print(repr(p.LoadBase()))
try:
    p.LoadBase(5)
    print('answered')
except xmlrpc.client.Fault as f:
    print(f.faultCode)
)PY");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "1001");
  const struct {
    const char* name;
    // A string with an explicit length of 5 is needed for the second item, whose zero byte would
    // end a C string after three characters.
    std::string bytes;
  } files[] = {
      {"data0.xml", "<zero/>"}, {"data1.xml", std::string("one\0\xfe", 5)}, {"data2.xml", "2"}};
  for (const auto& f : files) {
    const auto path = Dir() / f.name;
    EXPECT_EQ(core::testing::ReadFile(path), f.bytes) << f.name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << f.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f.name;
  }
  // Three items end at data2.xml; the call without parameters and the refused one add no file.
  EXPECT_FALSE(std::filesystem::exists(Dir() / "data3.xml"));
  for (int n = 1; n <= core::TConfigTables::kTableCount; ++n)
    EXPECT_EQ(form_->ConfigTables().Length(n), 0u) << n;
}

}  // namespace
