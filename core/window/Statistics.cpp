/*
 * Turns the counters of a port's session into titled text rows and answers the STATS frame with
 * them. StatisticsFrame finds the port, clears its counters when asked, then has PortStatisticRows
 * pick the direct-polling or the console builder; StatisticRowsText joins the result into lines.
 * Both builders work on plain figures without touching the session, and both match figures to
 * StatisticTitles by position, so a change in title order has to be repeated in them.
 */
#include "core/window/Statistics.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "CoreComp/MRSS.h"
#include "core/shell/ShellLink.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using lines::TConsoleCounters;
using lines::TLoopInterface;
using platform::Format;

namespace {

// Bit 0 of the STATS flags: the counters are cleared before the rows are
// taken.
constexpr std::uint32_t kStatsClearFirst = 1;
// The STATS payload: the COM number and the flags.
constexpr std::size_t kStatsPayloadBytes = 8;

// Two rows (headings) of the console layout carry no figure.
constexpr std::size_t kConsoleErrorsHeading = 4;
// Both headings are zero-based row indexes; the figures under each start one row further down, so
// a title inserted above shifts them.
constexpr std::size_t kConsoleHeading = 12;

// The cast precedes the division, which therefore runs in floating point: 200 polls with 3 failed
// give 197 / 200 * 100, shown as 98.50%.
std::string Share(const TStatisticPair& p) {
  const std::int64_t answered = p.Total - p.Failed;
  const double share = p.Total > 0 ? static_cast<double>(answered) / p.Total * 100 : 0;
  return Format("%3.2f", share) + "%";
}

std::string Ratio(std::int64_t a, std::int64_t b) {
  return Format("%lld/%lld", static_cast<long long>(a), static_cast<long long>(b));
}

}  // namespace

const std::vector<std::string>& StatisticTitles(TLoopInterface loop) {
  static const std::vector<std::string> standard = {
      std::string("Скорость"_w), std::string("Обмены"_w), std::string("Команды"_w),
      std::string("Итого"_w)};
  // "Отсутств. связь с прибором " ends in a blank, as the page has always
  // shown it.
  static const std::vector<std::string> console = {std::string("Скорость"_w),
                                                   std::string("Обмены"_w),
                                                   std::string("Запросы"_w),
                                                   std::string("Команды"_w),
                                                   std::string("Ошибки:"_w),
                                                   std::string("Порта"_w),
                                                   std::string("На чтение"_w),
                                                   std::string("На запись"_w),
                                                   std::string("Адреса"_w),
                                                   std::string("Длины"_w),
                                                   std::string("CRC"),
                                                   std::string("Кода"_w),
                                                   std::string("Ошибка пульта:"_w),
                                                   std::string("Неизв. тип пакета"_w),
                                                   std::string("Неизв. код команды"_w),
                                                   std::string("Некорректная длина"_w),
                                                   std::string("Отсутств. связь с прибором "_w),
                                                   std::string("Большая длина"_w)};
  // Both lists are built once, on the first call, and outlive the callers that hold the reference.
  return loop == TLoopInterface::loopPKU ? console : standard;
}

std::size_t StatisticCellCount(TLoopInterface loop) {
  return loop == TLoopInterface::loopPKU ? 1 : 2;
}

TStatisticRows StandardStatisticRows(const TStatisticPair& speed, const TStatisticPair& exchanges,
                                     const TStatisticPair& commands) {
  // Speed stays out of the sum: it is the last second's part of the polls, while the other two
  // pairs run since the clear.
  const TStatisticPair total{exchanges.Total + commands.Total, exchanges.Failed + commands.Failed};
  // In title order. The loop below is bounded by the titles, so a fifth title without a fifth pair
  // would read past this array.
  const TStatisticPair pairs[] = {speed, exchanges, commands, total};
  const auto& titles = StatisticTitles(TLoopInterface::loopStandart);
  TStatisticRows rows;
  for (std::size_t i = 0; i < titles.size(); ++i)
    rows.push_back(
        {titles[i], {Ratio(pairs[i].Total, pairs[i].Total - pairs[i].Failed), Share(pairs[i])}});
  return rows;
}

TStatisticRows ConsoleStatisticRows(const TCounterRecords& records) {
  // Sums in 64 bits: 127 records of 32-bit words cannot overflow them. The
  // words count as signed, as the per-second pass writes its differences.
  std::int64_t sum[TConsoleCounters::kWords] = {};
  for (int a = 1; a <= lines::TConsoleTables::kConsoles; ++a)
    for (int w = 0; w < TConsoleCounters::kWords; ++w)
      sum[w] += static_cast<std::int32_t>(records[a].Words[w]);
  const auto& titles = StatisticTitles(TLoopInterface::loopPKU);
  TStatisticRows rows;
  // Each row starts with one empty cell, which is what headings and zero error counts keep.
  for (const std::string& title : titles) rows.push_back({title, {std::string()}});
  // Here the total is not stored but added up from two words: sums of 90 in word 4 and 10 in word
  // 5 show as 100/90. The next three rows do hold their total in the first word.
  rows[0].Cells[0] = Ratio(sum[5] + sum[4], sum[4]);
  for (int r = 1; r <= 3; ++r) {
    const int word = 5 + 2 * r;  // 7, 9, 11 and the failures after each
    rows[r].Cells[0] = Ratio(sum[word], sum[word] - sum[word + 1]);
  }
  // Listed in row order, not word order: i = 0 puts word 26 in row 5, i = 3 puts word 20 in row 8.
  const int errorWords[] = {26, 25, 24, 20, 21, 22, 23};
  for (std::size_t i = 0; i < std::size(errorWords); ++i)
    if (sum[errorWords[i]] != 0)
      rows[kConsoleErrorsHeading + 1 + i].Cells[0] =
          Format("%lld", static_cast<long long>(sum[errorWords[i]]));
  // Word and row numbers coincide here: 13 to 17 on both sides.
  for (int i = 0; i < 5; ++i)
    if (sum[13 + i] != 0)
      rows[kConsoleHeading + 1 + i].Cells[0] = Format("%lld", static_cast<long long>(sum[13 + i]));
  return rows;
}

TStatisticRows PortStatisticRows(lines::TComPortProperty& port) {
  lines::TRebuildRSS* s = port.Session();
  // Without a session there are no rows, so the STATS reply is an empty text rather than a
  // refusal.
  if (s == nullptr) return {};
  if (port.LoopInterface() == TLoopInterface::loopPKU) {
    // One copy under the session lock: the session thread counts on.
    auto records = std::make_unique<TCounterRecords>();
    {
      // The inner block releases the lock before the summing and formatting, which need only the
      // copy. The copy does not check its destination: Counters must not hold more records than
      // TCounterRecords.
      std::lock_guard<std::recursive_mutex> lock(s->Lock());
      std::copy(std::begin(s->Consoles().Counters), std::end(s->Consoles().Counters),
                records->begin());
    }
    return ConsoleStatisticRows(*records);
  }
  return StandardStatisticRows({s->PollsPerSecond, s->FailedPollsPerSecond},
                               {s->PollsTotal, s->FailedPollsTotal},
                               {s->CommandAttemptsTotal, s->FailedAttemptsTotal});
}

void ClearPortStatistics(lines::TComPortProperty& port) {
  lines::TRebuildRSS* s = port.Session();
  if (s == nullptr) return;
  s->ClearAddressCounters();
  // Totals and failures go to zero together: 3 failures left beside a zero total would show as
  // 0/-3.
  s->PollsPerSecond = s->FailedPollsPerSecond = 0;
  s->PollsTotal = s->FailedPollsTotal = 0;
  s->CommandAttemptsTotal = s->FailedAttemptsTotal = 0;
}

std::string StatisticRowsText(const TStatisticRows& rows) {
  std::string text;
  for (const TStatisticRow& row : rows) {
    text += row.Title;
    // The TAB is written for an empty cell too, so a heading row keeps its column.
    for (const std::string& cell : row.Cells) text += "\t" + cell;
    text += "\n";
  }
  return text;
}

void StatisticsFrame(lines::TMRSS* manager, TShellRequest& req) {
  const std::string& payload = req.Frame.Payload;
  // Checked before any read, as the flags take bytes 4 to 7. Bytes beyond the eighth are ignored.
  if (payload.size() < kStatsPayloadBytes)
    return req.Refuse("STATS needs the COM number (u32) and the flags (u32)");
  const std::uint32_t number = ReadU32(payload, 0);
  const std::uint32_t flags = ReadU32(payload, 4);
  // The range is tested while the number is still unsigned: 0xFFFFFFFF is turned away here instead
  // of reaching the lookup as a negative int.
  lines::TComPortProperty* port =
      manager && number <= static_cast<std::uint32_t>(lines::TMRSS::kMaxPorts)
          ? manager->FindPortByNumber(static_cast<int>(number))
          : nullptr;
  if (port == nullptr) return req.Refuse(Format("STATS: no port COM%u", number));
  // Clearing first means that this same reply already shows the restarted counts.
  if (flags & kStatsClearFirst) ClearPortStatistics(*port);
  req.Reply = StatisticRowsText(PortStatisticRows(*port));
}

}  // namespace kes::core
