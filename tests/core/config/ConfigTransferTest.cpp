/*
 * Drives a configuration transfer from its header to its end and checks the tables, the
 * acknowledgements and the recording in debug.txt. Messages arrive as WM_COPYDATA, either from a
 * shell client over a socket or sent straight to the window: code 25700 carries the header, 25700
 * plus a table number carries one record. The header gives the last record index of each table,
 * which sets the table's length and decides when it is acknowledged. A finished recording can be
 * replayed into emptied tables, and damaged or cut files must change nothing. The remaining tests
 * cover the table store alone and the replay at start-up.
 */
#include "core/config/ConfigTransfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/startup/Application.h"
#include "core/window/KesCore.h"
#include "platform/Md5.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellTool.h"

using namespace kes::platform;
using namespace kes::core;
using kes::core::testing::HexOf;
using kes::core::testing::ReadFile;
using kes::core::testing::TCoreFolder;
using kes::core::testing::TransferHeader;
using kes::core::testing::TShellTool;
using kes::core::testing::U32;

namespace {

namespace fs = std::filesystem;

// One entry of the recording: the data length, the message code, then the data. An 8-byte record
// of table 18 takes 4 + 4 + 8 = 16 bytes.
std::string Entry(std::uint32_t code, const std::string& data) {
  return U32(static_cast<std::uint32_t>(data.size())) + U32(code) + data;
}

// The record's closing entry, first in the file: the count of the entries
// after it.
std::string Closing(std::uint32_t entries) {
  // The entry is 12 bytes long. Its count includes the header's entry, so a header and two records
  // give 3.
  return Entry(1648, U32(entries));
}

// Gives each test its own folder and a created form, with ways to send a record, to read the
// monitor and to reach the recording.
class ConfigTransfer : public ::testing::Test {
 protected:
  void SetUp() override { form_.Create(); }
  std::string Socket() const { return (folder_.Dir() / "shell.sock").string(); }
  fs::path RecordFile() const { return folder_.Dir() / "debug.txt"; }
  // The line that the shell prints for an acknowledgement: a frame carrying the form's window
  // handle as four bytes. It is built on each call because the handle exists only after Create.
  std::string Ack() const {
    return "frame 0x0101 " + HexOf(U32(static_cast<std::uint32_t>(form_.Handle())));
  }
  // The record sent straight to the window, as the replay sends it.
  void Send(std::uint32_t code, const std::string& data) {
    // SendMessage returns after the window has handled the record, so a pointer to the caller's
    // data is enough. The form names itself as the sender.
    TCopyDataStruct cds;
    cds.dwData = code;
    cds.cbData = static_cast<std::uint32_t>(data.size());
    cds.lpData = data.data();
    SendMessage(form_.Handle(), WM_COPYDATA, form_.Handle(), reinterpret_cast<LPARAM>(&cds));
  }
  // Pumps waiting messages first, so lines that are still on their way are found as well, then
  // looks for the part in every line the monitor holds.
  bool MonitorHas(const std::string& part) {
    ProcessMessages();
    for (const auto& line : form_.MonitorPage().Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  TConfigTables& Tables() { return form_.ConfigTables(); }

  // Declared before the form, so the folder exists when the form is built and is removed only
  // after the form is destroyed.
  TCoreFolder folder_;
  TfrmKesCore form_;
};

TEST_F(ConfigTransfer, TheShellsTransferIsStoredAcknowledgedAndRecorded) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // The indexes travel masked with this value. The header words checked below are already
  // unmasked, whereas the recording keeps the header as it was sent.
  constexpr std::uint32_t kMask = 0x5A5A5A5A;
  const std::string header = TransferHeader(kMask, {{9, 1}});
  // Two records of table 9's full size, 176 bytes. The second ends in another byte, so losing or
  // moving the last byte would show.
  const std::string rec0(176, 'a'), rec1 = std::string(175, 'b') + "\x7f";
  EXPECT_EQ(shell.Run("copydata 25700 " + HexOf(header)),
            (std::vector<std::string>{Ack(), "reply 0 -"}));
  // Table n has its word at n + 2: word 11 belongs to table 9 and holds its last index, 1. Table
  // 10 was not announced, so word 12 is -1, meaning no records.
  EXPECT_EQ(form_.Transfer().HeaderWords()[11], 1);
  EXPECT_EQ(form_.Transfer().HeaderWords()[12], -1);
  EXPECT_TRUE(form_.TransferInProgress());
  // Not the last record of its table, so just the reply comes. The next one, at index 1, completes
  // the table and brings the acknowledgement.
  EXPECT_EQ(shell.Run("copydata 25709 " + HexOf(rec0)), std::vector<std::string>{"reply 0 -"});
  EXPECT_EQ(shell.Run("copydata 25709 " + HexOf(rec1)),
            (std::vector<std::string>{Ack(), "reply 0 -"}));
  EXPECT_EQ(shell.Run("end"), std::vector<std::string>{"reply 0 -"});

  EXPECT_EQ(Tables().Table(9), (TRecordTable{rec0, rec1}));
  EXPECT_TRUE(form_.Transfer().Received(9));
  EXPECT_FALSE(form_.Transfer().Received(8));
  // The closing count of 3 stands for the header and the two records, which follow in the order of
  // arrival.
  EXPECT_EQ(ReadFile(RecordFile()),
            Closing(3) + Entry(25700, header) + Entry(25709, rec0) + Entry(25709, rec1));
  struct stat st {};
  ASSERT_EQ(::stat(RecordFile().c_str(), &st), 0);
  // Only the owner may read or write the recording.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(form_.TransferEnded());
  EXPECT_FALSE(form_.TransferInProgress());
  // The end of the transfer starts the load countdown at 3; the replay tests use the same value to
  // see that a replay really ended.
  EXPECT_EQ(form_.Transfer().LoadCountdown(), 3);
}

// Each case: the records of one transfer, the acknowledgements they bring,
// and what the tables hold afterwards.
struct TEdgeCase {
  // Also becomes the test's name in the suite, so it may hold only letters, digits and underscores
  // and must be unique.
  const char* name;
  std::vector<std::pair<std::uint32_t, std::string>> records;  // after the header
  // Table number to last record index, one less than the number of records. A table that is
  // missing here is announced as empty.
  std::map<int, std::int32_t> last;
  std::uint32_t mask;
  std::vector<int> ackAfter;  // positions in `records` followed by an ACK
  std::function<void(TConfigTables&, const TConfigTransfer&)> check;
};

// The codes are 25700 plus the table number, so 25709 is a record of table 9. The byte counts
// given with the script texts are needed because the texts contain zero bytes.
const TEdgeCase kEdgeCases[] = {
    {"MaskZeroCarriesTheIndexesPlain",
     {{25725, std::string(30, 'L')}, {25725, std::string(30, 'M')}},
     {{25, 1}},
     0,
     {1},
     [](TConfigTables& t, const TConfigTransfer& x) {
       // Word 27 is table 25's, 25 + 2. A last index of 1 means two records.
       EXPECT_EQ(x.HeaderWords()[27], 1);
       EXPECT_EQ(t.Length(25), 2u);
     }},
    {"WordZeroIsOneRecordAcknowledgedAtOnce",
     {{25718, "12345678"}},
     {{18, 0}},
     0x11111111,
     {0},
     [](TConfigTables& t, const TConfigTransfer&) {
       EXPECT_EQ(t.Table(18), TRecordTable{"12345678"});
     }},
    {"ALongRecordIsCutAShortOneZeroFilled",
     {{25709, std::string(200, 'x')}, {25709, std::string(100, 'y')}},
     {{9, 1}},
     7,
     {1},
     [](TConfigTables& t, const TConfigTransfer&) {
       // The size of a record is 176: of 200 bytes the last 24 are dropped, and 100 bytes are
       // followed by 76 zeros.
       ASSERT_EQ(t.Length(9), 2u);
       EXPECT_EQ(t.Table(9)[0], std::string(176, 'x'));
       EXPECT_EQ(t.Table(9)[1], std::string(100, 'y') + std::string(76, '\0'));
     }},
    {"AScenarioWithThreeTextsKeepsItsContent",
     {{25731, std::string("12\0Name\0"
                          "5\0Old content\0",
                          22)},
      {25731, std::string("13\0Other\0"
                          "1\0",
                          11)}},
     {{31, 1}},
     0,
     {1},
     [](TConfigTables& t, const TConfigTransfer&) {
       // Both scripts bring four or three texts in the order ID, Name, Config, Content; the second
       // has no fourth text, so its content stays empty.
       ASSERT_EQ(t.Scripts().size(), 2u);
       EXPECT_EQ(t.Scripts()[0].ID, 12);
       EXPECT_EQ(t.Scripts()[0].Content, "Old content");
       EXPECT_EQ(t.Scripts()[1].ID, 13);
       EXPECT_EQ(t.Scripts()[1].Name, "Other");
       EXPECT_EQ(t.Scripts()[1].Config, 1);
       EXPECT_EQ(t.Scripts()[1].Content, "");
     }},
    {"TablesThirtyNineAndFortyAreCountedAndAcknowledgedOnly",
     {{25739, "abc"}, {25739, "def"}, {25740, "ghi"}},
     {{39, 1}, {40, 0}},
     0,
     {1, 2},
     [](TConfigTables& t, const TConfigTransfer&) {
       // These two tables have no stored form. Their records are still counted, which is why the
       // second one of table 39 brings the acknowledgement.
       EXPECT_EQ(t.Length(39), 0u);
       EXPECT_EQ(t.Length(40), 0u);
       EXPECT_EQ(t.RecordBytes(), 0u);
     }},
    {"ARecordOfAnEmptyTableIsOnlyAcknowledged",
     {{25705, std::string(74, 'p')}},
     {},
     0,
     {0},
     [](TConfigTables& t, const TConfigTransfer& x) {
       // The header did not announce table 5. Its record is dropped but acknowledged, so the
       // sender is not left waiting.
       EXPECT_EQ(t.Length(5), 0u);
       EXPECT_FALSE(x.Received(5));
     }},
    {"ARecordWithoutDataEndsItsTable",
     {{25708, "12345678"}, {25708, ""}, {25706, std::string(16, 'q')}},
     {{8, 3}, {6, 0}},
     0,
     {1, 2},
     [](TConfigTables& t, const TConfigTransfer&) {
       // Four records were announced and one came. The empty record ends the table early, the
       // other three stay zero, and the transfer goes on with table 6.
       EXPECT_EQ(t.Table(8), (TRecordTable{"12345678", std::string(8, '\0'), std::string(8, '\0'),
                                           std::string(8, '\0')}));
       EXPECT_EQ(t.Length(6), 1u);
     }},
    {"CodesOutsideTheTablesAreOnlyAcknowledged",
     {{25699, "x"}, {25743, "y"}, {25750, "z"}, {1, ""}},
     {},
     0,
     {0, 1, 2, 3},
     [](TConfigTables& t, const TConfigTransfer& x) {
       // Table numbers run from 1 to 42, so 25743 is just past the last and 25699 lies before the
       // header's code. Such codes leave no current table.
       EXPECT_EQ(t.RecordBytes(), 0u);
       EXPECT_EQ(x.CurrentTable(), 0);
     }},
};

class TransferEdges : public ConfigTransfer, public ::testing::WithParamInterface<TEdgeCase> {};

TEST_P(TransferEdges, StoreAndAcknowledge) {
  const TEdgeCase& c = GetParam();
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // The header must be sent first, since it sets the lengths that the records are measured
  // against. Its acknowledgement comes ahead of the reply.
  ASSERT_EQ(shell.Run("copydata 25700 " + HexOf(TransferHeader(c.mask, c.last))).front(), Ack());
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    SCOPED_TRACE(i);
    // An acknowledgement is expected just at the listed positions, the plain reply after each
    // record. The exact comparison also catches an acknowledgement too many.
    const bool ack =
        std::find(c.ackAfter.begin(), c.ackAfter.end(), static_cast<int>(i)) != c.ackAfter.end();
    std::vector<std::string> expected;
    if (ack) expected.push_back(Ack());
    expected.push_back("reply 0 -");
    EXPECT_EQ(shell.Run("copydata " + std::to_string(c.records[i].first) + " " +
                        HexOf(c.records[i].second)),
              expected);
  }
  c.check(Tables(), form_.Transfer());
}

INSTANTIATE_TEST_SUITE_P(Table, TransferEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<TEdgeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ConfigTransfer, ASecondTransferResizesKeepingRecordsAndShrinkingDropsTheEnd) {
  // A last index of 2 makes three records: a, b and c.
  Send(25700, TransferHeader(0, {{25, 2}}));
  for (char c : std::string("abc")) Send(25725, std::string(30, c));
  Send(25700, TransferHeader(0, {{25, 3}}));
  Send(25725, std::string(30, 'z'));
  // A record without data ends the table early.
  Send(25725, "");
  // The second header extends the table to four. Its one record replaced the first, the second
  // still holds b from before, and the new fourth is zero.
  ASSERT_EQ(Tables().Length(25), 4u);
  EXPECT_EQ(Tables().Table(25)[1], std::string(30, 'b'));
  EXPECT_EQ(Tables().Table(25)[3], std::string(30, '\0'));
  // A last index of 0 shrinks the table to a single record, which the next line fills.
  Send(25700, TransferHeader(0, {{25, 0}}));
  Send(25725, std::string(30, 'y'));
  EXPECT_EQ(Tables().Table(25), TRecordTable{std::string(30, 'y')});
}

TEST_F(ConfigTransfer, AReplayGivesTheSameTablesAcknowledgesNothingAndKeepsTheFile) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // Announces one record for tables 9 and 31 and two for table 36, so the replay covers plain
  // records, a script and a table of several records.
  shell.Run("copydata 25700 " + HexOf(TransferHeader(0x1234, {{9, 0}, {31, 0}, {36, 1}})));
  shell.Run("copydata 25709 " + HexOf(std::string(176, 'd')));
  shell.Run("copydata 25731 " + HexOf(std::string("7\0Scenario\0"
                                                  "0\0<xml/>\0",
                                                  20)));
  shell.Run("copydata 25736 " + HexOf(std::string(16, '1')));
  shell.Run("copydata 25736 " + HexOf(std::string(16, '2')));
  shell.Run("end");
  // Copies of the file and the tables, taken before the tables are freed, to compare with what the
  // replay produces.
  const std::string recorded = ReadFile(RecordFile());
  const TRecordTable t9 = Tables().Table(9), t36 = Tables().Table(36);
  // Clears what the live transfer left, the flag and the countdown included, so that the checks
  // below can pass only through the replay.
  form_.Transfer().FreeConfigurationTables();
  form_.SetTransferEnded(false);
  form_.Transfer().SetLoadCountdown(0);
  ASSERT_EQ(Tables().RecordBytes(), 0u);

  form_.Transfer().ReplayTransfer();
  EXPECT_FALSE(form_.Transfer().Replaying());
  EXPECT_EQ(Tables().Table(9), t9);
  EXPECT_EQ(Tables().Table(36), t36);
  ASSERT_EQ(Tables().Scripts().size(), 1u);
  EXPECT_EQ(Tables().Scripts()[0].Content, "<xml/>");
  EXPECT_TRUE(form_.Transfer().Received(31));
  EXPECT_TRUE(form_.TransferEnded());
  EXPECT_EQ(form_.Transfer().LoadCountdown(), 3);
  // The replay sends the same records through the same window, yet it must not record them again.
  EXPECT_EQ(Md5Digest(ReadFile(RecordFile())), Md5Digest(recorded));
  // Nothing was acknowledged: the next reply comes alone.
  EXPECT_EQ(shell.Run("send 0x0777").size(), 1u);
}

// The record holds what the tables read of each record, and a replay of it
// gives the same tables.
TEST_F(ConfigTransfer, TheRecordHoldsWhatTheTablesRead) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  const std::string header = TransferHeader(0x2468, {{9, 0}, {31, 1}, {39, 0}});
  // The text is split after a zero byte because \0 followed by a digit would be read as one octal
  // escape. The length of 16 is 2 + 5 + 2 + 7, zero bytes included.
  const std::string script0 = std::string(
      "7\0Name\0"
      "1\0<xml/>\0",
      16);
  const std::string script1 = std::string("8\0Other\0", 8);
  // A record as it was sent and as it should stand in the recording.
  struct Sent {
    std::uint32_t code;
    std::string data, recorded;
  };
  // Bytes that the tables do not use are left out: 20 after the header, 124 after a device record,
  // a fifth script text, a text without its zero byte. Table 39 stores nothing, but one byte is
  // kept, as a record without data would mean the end of its table.
  const Sent sent[] = {
      {25700, header + std::string(20, 'h'), header},
      {25709, std::string(176, 'd') + std::string(124, 'x'), std::string(176, 'd')},
      {25731, script0 + std::string("fifth\0tail", 10), script0},
      {25731, script1 + "no end", script1},
      {25739, "abc", "a"},
  };
  std::string expected;
  for (const auto& r : sent) {
    shell.Run("copydata " + std::to_string(r.code) + " " + HexOf(r.data));
    expected += Entry(r.code, r.recorded);
  }
  shell.Run("end");
  EXPECT_EQ(ReadFile(RecordFile()), Closing(5) + expected);
  const TRecordTable t9 = Tables().Table(9);
  // A copy, as freeing the tables empties the original list.
  const auto scripts = Tables().Scripts();
  form_.Transfer().FreeConfigurationTables();
  form_.Transfer().ReplayTransfer();
  EXPECT_EQ(Tables().Table(9), t9);
  ASSERT_EQ(Tables().Scripts().size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(Tables().Scripts()[i].ID, scripts[i].ID);
    EXPECT_EQ(Tables().Scripts()[i].Name, scripts[i].Name);
    EXPECT_EQ(Tables().Scripts()[i].Content, scripts[i].Content);
  }
}

// A peer that goes to and fro between two tables sends their first records
// again and again: the tables keep the last of them, and the record stops
// growing; that transfer leaves no record to replay, the next one records
// again.
TEST_F(ConfigTransfer, RecordsSentAgainAreStoredButNotRecorded) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the transfer starts. That older recording has to be gone at the end as well.
  std::ofstream(RecordFile(), std::ios::binary) << "an earlier transfer";
  // Two records are announced for table 18 and one for table 13.
  shell.Run("copydata 25700 " + HexOf(TransferHeader(0, {{18, 1}, {13, 0}})));
  // Going back to a table starts again at its first record. In the round of 'b' table 18 has sent
  // two, which is still within its number, while table 13 has sent its second of one; that is the
  // table the monitor names.
  for (char c = 'a'; c <= 'z'; ++c) {
    shell.Run("copydata 25718 " + HexOf(std::string(8, c)));
    shell.Run("copydata 25713 " + HexOf(std::string(12, c)));
  }
  shell.Run("end");
  EXPECT_EQ(Tables().Table(18)[0], std::string(8, 'z'));
  EXPECT_EQ(Tables().Table(13), TRecordTable{std::string(12, 'z')});
  EXPECT_FALSE(fs::exists(RecordFile()));
  EXPECT_TRUE(MonitorHas("table 13 sent more than its 1 records: this transfer is not recorded"));
  // Giving up the recording does not affect the load: the transfer still ends as usual.
  EXPECT_EQ(form_.Transfer().LoadCountdown(), 3);

  // A new header starts a new recording, with nothing left over from the refused one.
  const std::string header = TransferHeader(0, {{18, 0}});
  shell.Run("copydata 25700 " + HexOf(header));
  shell.Run("copydata 25718 " + HexOf("12345678"));
  shell.Run("end");
  EXPECT_EQ(ReadFile(RecordFile()), Closing(2) + Entry(25700, header) + Entry(25718, "12345678"));
}

TEST_F(ConfigTransfer, AnEmptyRecordFileEndsTheReplayAtOnce) {
  // Creates the file with no bytes in it. Unlike a damaged file, an empty one counts as a transfer
  // that has ended.
  std::ofstream(RecordFile()).close();
  form_.Transfer().ReplayTransfer();
  EXPECT_TRUE(form_.TransferEnded());
  EXPECT_FALSE(form_.Transfer().Replaying());
}

TEST_F(ConfigTransfer, ADamagedRecordFileIsRefusedWholeWithoutEndingATransfer) {
  // The header's entry takes 8 + 180 bytes and the record's 8 + 8, together 204. That is why
  // damage placed after them is reported at offset 204.
  const std::string good = Entry(25700, TransferHeader(0, {{18, 1}})) + Entry(25718, "AAAAAAAA");
  struct Case {
    const char* name;
    std::string bytes;
    std::string offset;
  };
  // Damage in the length, the entry head or the closing entry. The second case claims 9 bytes
  // where 8 are left; a closing entry must hold exactly 4 bytes and may stand only at the start.
  const Case cases[] = {
      {"negative length", good + U32(0x80000000) + U32(25718), "offset 204"},
      {"length past the end", good + U32(9) + U32(25718) + "BBBBBBBB", "offset 204"},
      {"a cut entry head", good + "\x08\0\0", "offset 204"},
      {"a closing record of another length", Entry(1648, "12345") + good, "offset 0"},
      {"a closing record after the first entry", good + Closing(2), "offset 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(RecordFile(), std::ios::binary) << c.bytes;
    // Reset for each case, so a flag left from earlier cannot be taken for the end of this replay.
    form_.SetTransferEnded(false);
    form_.Transfer().ReplayTransfer();
    EXPECT_FALSE(form_.Transfer().Replaying());
    EXPECT_FALSE(form_.TransferEnded());
    EXPECT_EQ(form_.Transfer().LoadCountdown(), 0);
    EXPECT_TRUE(MonitorHas("debug.txt is damaged at " + c.offset + ": nothing of it is replayed"));
    // Not even what came before the damage is stored.
    EXPECT_EQ(Tables().RecordBytes(), 0u);
    EXPECT_FALSE(form_.TransferInProgress());
    // A refused file is left as it was found.
    EXPECT_EQ(ReadFile(RecordFile()), c.bytes);
  }
}

// A live transfer ends at 1648 whatever has arrived, and its recording says
// so: one that carried fewer tables than its header announced replays as it
// loaded. The same file cut at any entry boundary afterwards is refused
// whole; one written before the closing record existed replays as it stands.
TEST_F(ConfigTransfer, ACutRecordIsRefusedWholeAndAShortTransferReplaysAsItLoaded) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // Tables 9 (two records), 18 and 25 announced; table 9 and 18 come, 25 never.
  const std::string header = TransferHeader(0x0F0F, {{9, 1}, {18, 0}, {25, 0}});
  shell.Run("copydata 25700 " + HexOf(header));
  shell.Run("copydata 25709 " + HexOf(std::string(176, 'a')));
  shell.Run("copydata 25709 " + HexOf(std::string(176, 'b')));
  shell.Run("copydata 25718 " + HexOf(std::string("12345678")));
  shell.Run("end");
  const std::string recorded = ReadFile(RecordFile());
  // The count is 4, for the header and the three records that came; the announced table 25 is not
  // in it.
  ASSERT_EQ(recorded.substr(0, 12), Closing(4));
  const TRecordTable t9 = Tables().Table(9), t18 = Tables().Table(18);

  // Puts the given bytes in place of the recording and clears the tables, flag and countdown, so
  // each replay starts from the same state.
  const auto replayFrom = [&](const std::string& bytes) {
    std::ofstream(RecordFile(), std::ios::binary | std::ios::trunc) << bytes;
    form_.Transfer().FreeConfigurationTables();
    form_.SetTransferEnded(false);
    form_.Transfer().SetLoadCountdown(0);
    form_.Transfer().ReplayTransfer();
  };
  replayFrom(recorded);
  EXPECT_EQ(Tables().Table(9), t9);
  EXPECT_EQ(Tables().Table(18), t18);
  EXPECT_TRUE(form_.Transfer().Received(9));
  EXPECT_FALSE(form_.Transfer().Received(25));
  EXPECT_TRUE(form_.TransferEnded());
  EXPECT_EQ(form_.Transfer().LoadCountdown(), 3);

  // Every entry boundary inside the file: after the closing record, after
  // the header, after each table record but the last.
  std::vector<std::size_t> boundaries;
  // Steps from entry to entry by 8 plus the data length. Two length bytes are enough, as the
  // entries here are short. The boundaries come out at 12, 200, 384 and 568; 584 is the end of the
  // file and therefore no cut.
  for (std::size_t at = 0; at < recorded.size();) {
    const std::uint32_t length = static_cast<unsigned char>(recorded[at]) |
                                 static_cast<unsigned char>(recorded[at + 1]) << 8;
    at += 8 + length;
    if (at < recorded.size()) boundaries.push_back(at);
  }
  ASSERT_EQ(boundaries.size(), 4u);
  for (std::size_t k = 0; k < boundaries.size(); ++k) {
    SCOPED_TRACE("cut after entry " + std::to_string(k + 1));
    replayFrom(recorded.substr(0, boundaries[k]));
    EXPECT_EQ(Tables().RecordBytes(), 0u);
    EXPECT_FALSE(form_.Transfer().Received(9));
    EXPECT_FALSE(form_.TransferEnded());
    EXPECT_FALSE(form_.TransferInProgress());
    EXPECT_EQ(form_.Transfer().LoadCountdown(), 0);
    // k is also the number of records that were kept: a cut at 12 leaves the closing entry alone,
    // so 0 of the 4.
    EXPECT_TRUE(MonitorHas("debug.txt is cut: it holds " + std::to_string(k) +
                           " of the 4 records of its transfer; nothing of it is replayed"));
  }

  // A recording of the earlier form, without its closing record.
  replayFrom(recorded.substr(12));
  // Without a closing entry there is no count to compare with, so the entries are taken as they
  // are.
  EXPECT_EQ(Tables().Table(9), t9);
  EXPECT_TRUE(form_.TransferEnded());
}

TEST_F(ConfigTransfer, ALengthBeyondTheBoundsIsRefusedAndItsRecordsDropped) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // A last index of 1,000,000,000 asks for one record more, the 1000000001 in the monitor line.
  // Table 30 is refused when its first record comes, while table 12 is within the bounds.
  shell.Run("copydata 25700 " + HexOf(TransferHeader(0x5A5A5A5A, {{30, 1'000'000'000}, {12, 0}})));
  EXPECT_EQ(shell.Run("copydata 25730 " + HexOf(std::string(864, 'k'))),
            (std::vector<std::string>{Ack(), "reply 0 -"}));
  // Further records of the refused table are acknowledged one by one, like those of an empty
  // table.
  EXPECT_EQ(shell.Run("copydata 25730 " + HexOf(std::string(864, 'k'))),
            (std::vector<std::string>{Ack(), "reply 0 -"}));
  EXPECT_EQ(Tables().RecordBytes(), 0u);
  EXPECT_FALSE(form_.Transfer().Received(30));
  EXPECT_TRUE(MonitorHas("table 30: 1000000001 records refused"));
  // The other tables go on.
  shell.Run("copydata 25712 " + HexOf(std::string(125, 'e')));
  EXPECT_EQ(Tables().Length(12), 1u);
  shell.Run("end");
  // The refused records are not recorded. The count of 2 covers the header, which keeps its large
  // index, and the record of table 12.
  EXPECT_EQ(ReadFile(RecordFile()),
            Closing(2) + Entry(25700, TransferHeader(0x5A5A5A5A, {{30, 1'000'000'000}, {12, 0}})) +
                Entry(25712, std::string(125, 'e')));
}

TEST_F(ConfigTransfer, RecordsInTheSecondClosePhaseAreIgnored) {
  // The table is announced before the close, so only the closing phase can explain why its record
  // is not stored.
  Send(25700, TransferHeader(0, {{18, 0}}));
  form_.Close();
  // Guard against a hang only.
  for (int i = 0; i < 500 && !form_.Closing(); ++i) ProcessMessages(10);
  ASSERT_TRUE(form_.Closing());
  Send(25718, "AAAAAAAA");
  EXPECT_EQ(Tables().Length(18), 0u);
  EXPECT_EQ(form_.Transfer().CurrentTable(), 0);
  // The close ends the loop.
  EXPECT_EQ(Application().Run(), 0);
}

// Random records, well formed or not, never make the transfer read or write
// outside its records (run under ASan/UBSan) nor pass the bounds.
TEST_F(ConfigTransfer, MutatedRecordsStayWithinTheTables) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 rng(5656);
  for (int round = 0; round < 3000; ++round) {
    // Codes go from 25700 to 25745, three past the last table; about one in twenty is replaced by
    // an arbitrary 32-bit number.
    std::uint32_t code = 25700 + rng() % 46;
    if (rng() % 20 == 0) code = rng();
    std::string data;
    // About half of the headers are well formed apart from being cut at 0 to 199 bytes, so some
    // stay whole and announce real tables. Purely random bytes would seldom give lengths small
    // enough to be accepted.
    if (code == 25700 && rng() % 2) {
      std::map<int, std::int32_t> last;
      for (int i = 0; i < 4; ++i)
        last[1 + static_cast<int>(rng() % 42)] = static_cast<std::int32_t>(rng() % 8);
      data = TransferHeader(rng(), last).substr(0, rng() % 200);
    } else {
      data.resize(rng() % 1000);
      for (auto& ch : data) ch = static_cast<char>(rng());
    }
    Send(code, data);
    // Checked after every message, because a bound passed for a moment might be hidden by a later
    // header.
    ASSERT_LE(Tables().RecordBytes(), TConfigTables::kMaxTablesBytes);
    for (int n = 1; n <= 42; ++n) ASSERT_LE(Tables().Length(n), TConfigTables::kMaxTableRecords);
  }
}

// --- The store ---------------------------------------------------------------------

TEST(ConfigTables, SizesLengthsAndRecords) {
  TConfigTables t;
  EXPECT_EQ(TConfigTables::RecordSize(30), 864u);
  EXPECT_EQ(TConfigTables::RecordSize(39), 0u);
  EXPECT_EQ(TConfigTables::RecordSize(43), 0u);
  EXPECT_FALSE(TConfigTables::IsStored(40));
  // New records are zero-filled at the table's size, 29 bytes here.
  ASSERT_TRUE(t.SetLength(41, 2));
  EXPECT_EQ(t.Table(41), TRecordTable(2, std::string(29, '\0')));
  EXPECT_TRUE(t.SetRecord(41, 1, "+7 000"));
  // Position 2 is one past the end. The store refuses it and does not grow the table.
  EXPECT_FALSE(t.SetRecord(41, 2, "beyond"));
  EXPECT_FALSE(t.SetRecord(39, 0, "never"));
  // For a table without storage SetLength reports success but keeps the length at 0, so a caller
  // can treat such tables like the others.
  EXPECT_TRUE(t.SetLength(39, 5));
  EXPECT_EQ(t.Length(39), 0u);
  // A name of exactly the field's width is kept whole, without a 0 byte.
  ASSERT_TRUE(t.SetLength(25, 1));
  // 4 bytes of ID and 26 of name make the record's 30 bytes, leaving no room for a terminator.
  const std::string full = U32(3) + std::string(26, 'N');
  ASSERT_TRUE(t.SetRecord(25, 0, full));
  EXPECT_EQ(t.Table(25)[0], full);
  std::string why;
  // One record above the limit: the call fails, puts the reason with the table number into why,
  // and leaves the length unchanged.
  EXPECT_FALSE(t.SetLength(18, TConfigTables::kMaxTableRecords + 1, &why));
  EXPECT_NE(why.find("table 18"), std::string::npos);
  EXPECT_EQ(t.Length(18), 0u);
  // 1,000,000 records of 864 bytes fit alone; with 600,000 of 414 more
  // the bytes would pass 1 GiB.
  EXPECT_FALSE(t.SetLength(38, 600'000) && t.SetLength(30, 1'000'000));
  // The byte limit is shared by the tables: 600,000 x 414 and 1,000,000 x 864 add up to
  // 1,112,400,000, above 1,073,741,824. Clear must bring that shared count back to 0.
  t.Clear();
  EXPECT_EQ(t.RecordBytes(), 0u);
}

TEST(ConfigTables, ScenarioTexts) {
  struct Case {
    const char* name;
    std::string text;
    TCoreScripts expected;
  };
  // The members are in the order ID, Name, Content, Config, whereas the texts of a record come as
  // ID, Name, Config, Content. These old values show which fields a record leaves alone.
  const TCoreScripts before{99, "old", "old content", 8};
  // A text that is missing, unfinished or not a number leaves its own field unchanged, and the
  // texts after it are still taken. 4294967296 is 2 to the power 32: cut to 32 bits it would
  // become 0, so the old 99 must stay.
  const Case cases[] = {
      {"four texts",
       std::string("1\0N\0"
                   "2\0C\0",
                   8),
       {1, "N", "C", 2}},
      {"a fifth is ignored",
       std::string("1\0N\0"
                   "2\0C\0E\0",
                   10),
       {1, "N", "C", 2}},
      {"a text without its 0 byte is not stored",
       std::string("1\0N\0"
                   "2",
                   5),
       {1, "N", "old content", 8}},
      {"a non-decimal ID keeps the old one",
       std::string("x1\0N\0"
                   "+\0C\0",
                   9),
       {99, "N", "C", 8}},
      {"an ID beyond 32 bits keeps the old one",
       std::string("4294967296\0N\0"
                   "-3\0C\0",
                   18),
       {99, "N", "C", -3}},
      {"nothing", "", before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the old values again for each case, as parsing changes the record in place.
    TCoreScripts s = before;
    TConfigTables::ParseScriptRecord(c.text, s);
    EXPECT_EQ(s.ID, c.expected.ID);
    EXPECT_EQ(s.Name, c.expected.Name);
    EXPECT_EQ(s.Config, c.expected.Config);
    EXPECT_EQ(s.Content, c.expected.Content);
  }
}

}  // namespace

namespace {

// The start-up replays the last transfer when the registry asks for it.
TEST(ConfigTransferStartUp, TheRecordedTransferIsReplayedAtStart) {
  TCoreFolder folder;
  // Both values have to be in place before the form is created, as the start-up decides by them
  // whether to replay.
  folder.SetCoreValues("\"LoadParam\"=dword:00000001\r\n\"LoadParamHwSrv\"=dword:00000001\r\n");
  // Has no closing entry, so it also shows that the start-up accepts a recording of that form.
  const std::string recorded =
      Entry(25700, TransferHeader(0x77, {{18, 0}})) + Entry(25718, "12345678");
  std::ofstream(folder.Dir() / "debug.txt", std::ios::binary) << recorded;
  TfrmKesCore form;
  form.Create();
  // Code 50, code 100, message 1037.
  for (int i = 0; i < 4; ++i) ProcessMessages();
  EXPECT_EQ(form.ConfigTables().Table(18), TRecordTable{"12345678"});
  EXPECT_TRUE(form.TransferEnded());
  EXPECT_EQ(form.Transfer().LoadCountdown(), 3);
  // Replaying at start leaves the recording as it was, so the next start can use it again.
  EXPECT_EQ(ReadFile(folder.Dir() / "debug.txt"), recorded);
}

}  // namespace
