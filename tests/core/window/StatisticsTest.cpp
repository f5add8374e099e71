// The statistics rows of a port: their arithmetic as tables, and the STATS
// frame through the real shell link (the reference client) against a core
// whose line 1 runs on a pseudo-terminal with the device simulator.
#include "core/window/Statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "core/window/KesCore.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/core/ShellTool.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

// The rows as "title|cell|cell" in UTF-8.
std::vector<std::string> Show(const TStatisticRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line = platform::AnsiToUtf8(r.Title);
    for (const auto& c : r.Cells) line += "|" + platform::AnsiToUtf8(c);
    out.push_back(line);
  }
  return out;
}

struct TStandardCase {
  TStatisticPair Speed, Exchanges, Commands;
  std::vector<std::string> Rows;
};

TEST(StatisticRows, DirectPollingShowsTotalsAnsweredAndTheirShare) {
  const TStandardCase cases[] = {
      // Nothing counted yet: the share of an empty total is 0.
      {{0, 0},
       {0, 0},
       {0, 0},
       {"Скорость|0/0|0.00%", "Обмены|0/0|0.00%", "Команды|0/0|0.00%", "Итого|0/0|0.00%"}},
      {{10, 1},
       {200, 50},
       {3, 3},
       {"Скорость|10/9|90.00%", "Обмены|200/150|75.00%", "Команды|3/0|0.00%",
        "Итого|203/150|73.89%"}},
      // A negative speed (the counters cleared under a running pass) still
      // counts as no total.
      {{-4, 0},
       {1, 0},
       {2, 1},
       {"Скорость|-4/-4|0.00%", "Обмены|1/1|100.00%", "Команды|2/1|50.00%", "Итого|3/2|66.67%"}},
      // Totals past 32 bits do not wrap.
      {{0, 0},
       {2147483647, 0},
       {2147483647, 0},
       {"Скорость|0/0|0.00%", "Обмены|2147483647/2147483647|100.00%",
        "Команды|2147483647/2147483647|100.00%", "Итого|4294967294/4294967294|100.00%"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(StandardStatisticRows(c.Speed, c.Exchanges, c.Commands)), c.Rows);
}

TEST(StatisticRows, ConsoleRowsSumAddresses1To127) {
  TCounterRecords records{};
  EXPECT_EQ(Show(ConsoleStatisticRows(records)),
            (std::vector<std::string>{
                "Скорость|0/0", "Обмены|0/0", "Запросы|0/0", "Команды|0/0", "Ошибки:|", "Порта|",
                "На чтение|", "На запись|", "Адреса|", "Длины|", "CRC|", "Кода|", "Ошибка пульта:|",
                "Неизв. тип пакета|", "Неизв. код команды|", "Некорректная длина|",
                "Отсутств. связь с прибором |", "Большая длина|"}));

  // Address 0 is no device: its record is never counted.
  for (auto& w : records[0].Words) w = 1000;
  for (int a : {1, 127}) {
    auto& w = records[a].Words;
    w[4] = 5;   // answered in the last second
    w[5] = 1;   // failed in the last second
    w[7] = 40;  // polls sent
    w[8] = 4;   // polls unanswered
    w[9] = 6;   // requests
    w[10] = 2;  // requests with a link error
    w[11] = 3;  // deferred answers
    w[12] = 0;
    w[13] = 1;  // console result 1
    w[17] = 2;  // console result 5
    w[20] = 7;  // link error 101
    w[26] = 9;  // link error 112
  }
  records[64].Words[23] = 0xFFFFFFFF;  // a word counts as signed: -1
  EXPECT_EQ(Show(ConsoleStatisticRows(records)),
            (std::vector<std::string>{
                "Скорость|12/10", "Обмены|80/72", "Запросы|12/8", "Команды|6/6", "Ошибки:|",
                "Порта|18", "На чтение|", "На запись|", "Адреса|14", "Длины|", "CRC|", "Кода|-1",
                "Ошибка пульта:|", "Неизв. тип пакета|2", "Неизв. код команды|",
                "Некорректная длина|", "Отсутств. связь с прибором |", "Большая длина|4"}));
}

// A core with its six lines on one pseudo-terminal, where the device
// simulator answers a type-4 device at address 3, and its socket in the
// test's folder.
class StatsFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    sim_.SetOptions(o);
    sim_.AddDevice(3, 4, 7);
    sim_.Start((folder_.Dir() / "ttyCOM1").string());
    folder_.SetCoreValues(PortsAt(sim_.Path()));
    form_.MonitorPage().SetEcho(false);
    form_.RSMonitorPage().SetEcho(false);
    form_.Create();
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_.mRSS()->FindPortByNumber(n)->SetActive(false);
    sim_.Stop();
  }
  std::string Socket() const { return form_.ShellLink()->Path(); }
  static std::string Stats(std::uint32_t port, std::uint32_t flags) {
    return "send 0x0032 " + HexOf(U32(port) + U32(flags));
  }
  // The rows of a reply as "title|cell|cell" in UTF-8; empty for a refusal.
  static std::vector<std::string> Rows(const std::string& reply) {
    const std::string ok = "reply 0 ";
    EXPECT_EQ(reply.rfind(ok, 0), 0u) << reply;
    if (reply.rfind(ok, 0) != 0) return {};
    std::string bytes;
    const std::string hex = reply.substr(ok.size());
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::vector<std::string> rows;
    std::string row;
    for (char c : platform::AnsiToUtf8(bytes)) {
      if (c == '\n') {
        rows.push_back(row);
        row.clear();
      } else {
        row += c == '\t' ? '|' : c;
      }
    }
    EXPECT_TRUE(row.empty()) << "a row without its line end";
    return rows;
  }

  TCoreFolder folder_;
  rs485sim::TSimulator sim_;
  TfrmKesCore form_;
};

TEST_F(StatsFrame, AnswersEitherLayoutClearsOnAskingAndRefusesWhatItCannotAnswer) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 0"), "client 1");

  // A port that polls directly, its figures as the last pass left them.
  lines::TComPortProperty* two = form_.mRSS()->FindPortByNumber(2);
  lines::TRebuildRSS* s = two->Session();
  s->PollsPerSecond = 8;
  s->FailedPollsPerSecond = 2;
  s->PollsTotal = 100;
  s->FailedPollsTotal = 10;
  s->CommandAttemptsTotal = 4;
  s->FailedAttemptsTotal = 1;
  EXPECT_EQ(Rows(shell.Line(Stats(2, 0))),
            (std::vector<std::string>{"Скорость|8/6|75.00%", "Обмены|100/90|90.00%",
                                      "Команды|4/3|75.00%", "Итого|104/93|89.42%"}));

  // A console line.
  lines::TComPortProperty* four = form_.mRSS()->FindPortByNumber(4);
  four->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopPKU));
  lines::TConsoleCounters counters;
  counters.Words[lines::TConsoleCounters::kPollsSent] = 9;
  counters.Words[lines::TConsoleCounters::kPollsUnanswered] = 3;
  four->Session()->SetConsoleCounters(5, counters);
  auto rows = Rows(shell.Line(Stats(4, 0)));
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows[1], "Обмены|9/6");

  // Bit 0 clears first: the reply already shows the cleared port.
  EXPECT_EQ(Rows(shell.Line(Stats(2, 1))),
            (std::vector<std::string>{"Скорость|0/0|0.00%", "Обмены|0/0|0.00%", "Команды|0/0|0.00%",
                                      "Итого|0/0|0.00%"}));
  rows = Rows(shell.Line(Stats(4, 1)));
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows[1], "Обмены|0/0");
  EXPECT_EQ(four->Session()->GetConsoleCounters(5).Words[lines::TConsoleCounters::kPollsSent], 0u);

  struct {
    std::string Request, Reply;
  } refused[] = {
      {Stats(9, 0), "reply 1 " + HexOf("STATS: no port COM9")},
      {Stats(0xFFFFFFFF, 1), "reply 1 " + HexOf("STATS: no port COM4294967295")},
      {"send 0x0032 " + HexOf(U32(2)),
       "reply 1 " + HexOf("STATS needs the COM number (u32) and the flags (u32)")},
  };
  for (const auto& r : refused) EXPECT_EQ(shell.Line(r.Request), r.Reply) << r.Request;
  // The refused clear touched nothing; the link still answers.
  EXPECT_EQ(Rows(shell.Line(Stats(2, 0))).size(), 4u);
}

TEST_F(StatsFrame, ALineThatPollsCountsItsExchanges) {
  TShellTool shell(Socket());
  ASSERT_EQ(shell.Line("hello 0"), "client 1");
  form_.mRSS()->FindPortByNumber(1)->SetActive(true);
  // The manager's per-second pass fills the figures while the window
  // serves the client; the guard only keeps a broken line from hanging.
  std::vector<std::string> rows;
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < guard) {
    rows = Rows(shell.Line(Stats(1, 0)));
    ASSERT_EQ(rows.size(), 4u);
    if (rows[1] != "Обмены|0/0|0.00%") break;
    platform::ProcessMessages(50);
  }
  ASSERT_NE(rows[1], "Обмены|0/0|0.00%") << "the line never counted a poll";
  // The device answers: the answered part of the exchanges is not 0.
  const std::string exchanges = rows[1].substr(rows[1].find('|') + 1);
  const std::string answered = exchanges.substr(exchanges.find('/') + 1);
  EXPECT_NE(answered.rfind("0|", 0), 0u) << rows[1];
}

}  // namespace
