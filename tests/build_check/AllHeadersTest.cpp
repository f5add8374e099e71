// Every folder's headers in one program: the names that two folders share live
// apart in their namespaces, and the Windows-1251 literal is usable from
// outside the kes namespaces the way its header says.
#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "CoreComp/LogFile.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

// The line traffic log and the XML-RPC exchange log are two classes.
static_assert(!std::is_same_v<kes::lines::TLogFile, kes::rpc::TLogFile>);

namespace {

using namespace kes::platform::literals;

TEST(AllHeaders, TheTextLiteralIsUsableOutsideTheKesNamespaces) {
  EXPECT_EQ("Жж"_w, std::string_view("\xC6\xE6"));
}

}  // namespace
