// The core as an object: its command names from the sample document, core
// commands to the shell, other members to the main window, the answer queue
// and the object requests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/params/CoreMainFormObj.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Builds TCoreMainFormObj on a fake owner that fills both constructor roles and records what
// reaches it. The constructor reads the command names, so each test puts its document in place
// first. A name from that list ends in owner.ShellRequests, another member in owner.Functions, and
// SendToMainForm in owner.Answers, so the tests tell the routes apart by which record grew.
// Construction also fills the global main form slot, but only when it succeeds.
std::string Sample() {
  // Binary mode keeps the bytes as they are on disk, with no line end conversion.
  std::ifstream in(std::string(KES_SOURCE_DIR) + "/tests/fixtures/model/maraPrC.xml",
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CoreObjFixture : public ::testing::Test, protected testing::DocumentHome {
 protected:
  // Its mainForm serves below as the earlier holder of the global slot.
  testing::ModelFixture model;
  testing::FakeOwner owner;
};

TEST_F(CoreObjFixture, CommandNamesFromTheSecondSection) {
  WriteBytes(Sample());
  TCoreMainFormObj core(&owner, &owner);
  EXPECT_EQ(core.ObjectType(), 25);
  // The first section has no "at_send" element, the misspelt attribute name
  // is passed over, and "counts" above the children leaves an empty entry.
  EXPECT_EQ(core.TextList,
            (std::vector<std::string>{std::string("ПЕРЕЗАПУСК"_w), std::string("ОТЧЁТ"_w), ""}));
  EXPECT_EQ(core.PartitionStates().Count(), 4);
  EXPECT_TRUE(core.LoopStates().StateExists(187));
  // A finished constructor has registered the core as the main form object.
  EXPECT_EQ(MainFormObject(), &core);
}

TEST_F(CoreObjFixture, CoreCommandsGoToTheShellOtherMembersToTheMainWindow) {
  WriteBytes(Sample());
  TCoreMainFormObj core(&owner, &owner);
  script::TCoreProcArgList args;
  args.Add().SetNumber(1);
  script::TCoreProcRetValueList results;
  // The list holds the name in capitals, so the match ignores letter case, Cyrillic included.
  core.ExecuteScriptCommand(nullptr, "Перезапуск"_w, args, results, script::TEvRunningScript{});
  ASSERT_EQ(owner.ShellRequests.size(), 1u);
  EXPECT_EQ(owner.ShellRequests[0].ArgCount, 1);
  EXPECT_TRUE(owner.Functions.empty());
  // A shell request gives the script no answer.
  EXPECT_EQ(results.Count(), 0);
  // The name is known, so without arguments it is dropped and does not fall through to the main
  // window either.
  core.ExecuteCoreCommand("отчёт"_w, nullptr, results);  // no argument list: nothing
  EXPECT_EQ(owner.ShellRequests.size(), 1u);
  EXPECT_TRUE(owner.Functions.empty());

  // Not in the command list, so it goes to the main window, whose answer comes back in results.
  core.ExecuteScriptCommand(nullptr, "НАЗВАНИЕ"_w, args, results, script::TEvRunningScript{});
  ASSERT_EQ(owner.Functions.size(), 1u);
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Text, "core");

  // The value needs five bytes, so a cut to 32 bits on the way would show.
  core.SendToMainForm(1129, 7, 0x0102030405ull);
  ASSERT_EQ(owner.Answers.size(), 1u);
  EXPECT_EQ(owner.Answers[0].PostHandle, 0u);
  EXPECT_EQ(owner.Answers[0].CommandId, 1129);
  EXPECT_EQ(owner.Answers[0].Value, 0x0102030405ull);
  EXPECT_EQ(owner.Answers[0].Number, 7);

  // Starts as a non-null pointer, so both "left alone" and "set to null" can be seen.
  TAbstractRSObj* out = &core;
  core.RequestMainFormObject(0, out);  // no handler: untouched
  EXPECT_EQ(out, &core);
  // The handler gets the pointer by reference and may replace it.
  core.OnRequestObject = [](int32_t kind, TAbstractRSObj*& o) {
    if (kind == 0) o = nullptr;
  };
  core.RequestMainFormObject(0, out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CoreObjFixture, WithoutScriptInterfaceNothingIsSent) {
  WriteBytes(Sample());
  // Only the first role is missing. The second is still given, yet the answer below is not sent:
  // it depends on the first.
  TCoreMainFormObj core(nullptr, &owner);
  script::TCoreProcArgList args;
  // A real argument list, so the silence cannot come from the missing-list rule.
  args.Add().SetNumber(1);
  script::TCoreProcRetValueList results;
  core.ExecuteCoreCommand("ПЕРЕЗАПУСК"_w, &args, results);
  core.ExecuteCoreCommand("НАЗВАНИЕ"_w, &args, results);
  core.SendToMainForm(1129, 1, 1);
  EXPECT_TRUE(owner.ShellRequests.empty());
  EXPECT_TRUE(owner.Functions.empty());
  EXPECT_TRUE(owner.Answers.empty());
}

TEST_F(CoreObjFixture, BadCountsAndMissingPieces) {
  const struct {
    const char* Name;
    const char* Body;
    bool Throws;
    std::size_t Names;
  } kCases[] = {
      {"no section", "", false, 0},
      {"no commands child", "<RS_ЯДРО><ЯДРО command_core=\"AT_SEND\"><x/></ЯДРО></RS_ЯДРО>", false,
       0},
      {"counts not a number",
       "<RS_ЯДРО><ЯДРО command_core=\"at_send\"><commands counts=\"x\"/></ЯДРО></RS_ЯДРО>", true,
       0},
      {"negative counts",
       "<RS_ЯДРО><ЯДРО command_core=\"at_send\"><commands counts=\"-2\"/></ЯДРО></RS_ЯДРО>", true,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    WriteDocument(c.Body);
    if (c.Throws) {
      // Put back before each failing case, because a core built in an earlier pass has used the
      // slot.
      SetMainFormObject(&model.mainForm);
      EXPECT_ANY_THROW(TCoreMainFormObj(&owner, &owner));
      EXPECT_EQ(MainFormObject(), &model.mainForm);  // a failed core takes no slot
      continue;
    }
    TCoreMainFormObj core(&owner, &owner);
    // A missing section or a missing "commands" child is no error; the list is just empty.
    EXPECT_EQ(core.TextList.size(), c.Names);
  }
  WriteDocument(
      "<RS_ЯДРО><ЯДРО command_core=\"at_send\"><commands counts=\"x\"/></ЯДРО></RS_ЯДРО>");
  // Text that is no number fails as a conversion error; the table above checks only that something
  // is thrown.
  EXPECT_THROW(TCoreMainFormObj(&owner, &owner), platform::EConvertError);
}

TEST_F(CoreObjFixture, TheSystemParametersAreTheOwnersCopy) {
  WriteBytes(Sample());
  // Values set on the owner's side, to be found again in the record that QueryMainForm fills.
  owner.SysParams.OldAccessDevices = 0;
  owner.SysParams.SecPingForContactId = 45;
  TCoreMainFormObj core(&owner, &owner);
  TSysParamForKesCore params;
  core.QueryMainForm(params);
  EXPECT_EQ(params.OldAccessDevices, 0);
  EXPECT_EQ(params.SecPingForContactId, 45);

  TCoreMainFormObj alone(nullptr, nullptr);
  TSysParamForKesCore untouched;
  // A marker: a query that reset the record to defaults would lose the 7.
  untouched.SecPingForContactId = 7;
  alone.QueryMainForm(untouched);
  EXPECT_EQ(untouched.SecPingForContactId, 7) << "without an owner the record stays";
}

}  // namespace
}  // namespace kes::model
