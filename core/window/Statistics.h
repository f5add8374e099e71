// The statistics page of one RS-485 port: the rows an engineer reads while
// commissioning a line, by the port's loop interface. There is no grid on a
// screen: a shell-link client asks for the rows of a port with the frame
//
//   type    frame   payload -> reply payload
//   0x0032  STATS   u32 COM number, u32 flags -> one text line per row:
//                   the title, then each cell after a TAB (Windows-1251,
//                   LF-ended); flags bit 0 clears the port's counters first
//
// and the core answers from the figures the multi-port manager's
// per-second pass keeps. A payload shorter than 8 bytes or a port the
// manager does not have is refused with the reason.
//
// Direct polling (loopStandart): the rows "Скорость", "Обмены", "Команды"
// and "Итого", two cells each: "total/answered" and the answered share
// ("%3.2f%"; 0.00% while the total is not above 0).
// Through a console (loopPKU): 18 rows of one cell summed over the
// per-address counter records 1..127: the first four "a/b", two heading
// rows empty, the error counts "%d" (empty while 0).
//
// Main thread only, like the manager whose sessions it reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/PortOptions.h"

namespace kes::lines {
class TMRSS;
}

namespace kes::core {

struct TShellRequest;

struct TStatisticRow {
  std::string Title;               // column 0
  std::vector<std::string> Cells;  // columns 1..
};
using TStatisticRows = std::vector<TStatisticRow>;

// The row titles of a loop interface, in grid order (Windows-1251).
const std::vector<std::string>& StatisticTitles(lines::TLoopInterface loop);
// Cells per row: 2 for direct polling, 1 through a console.
std::size_t StatisticCellCount(lines::TLoopInterface loop);

// A total and its failure count.
struct TStatisticPair {
  std::int64_t Total = 0;
  std::int64_t Failed = 0;
};
// The direct-polling rows from the three pairs of the session: speed
// (polls and failed polls of the last second), exchanges (polls and failed
// polls since the clear) and commands (attempts and failed attempts).
TStatisticRows StandardStatisticRows(const TStatisticPair& speed, const TStatisticPair& exchanges,
                                     const TStatisticPair& commands);
// The per-address records, indexed by address (0 is not used).
using TCounterRecords = std::array<lines::TConsoleCounters, lines::TConsoleTables::kConsoles + 1>;
// The console rows from the records of addresses 1..127.
TStatisticRows ConsoleStatisticRows(const TCounterRecords& records);

// The rows of the port as its loop interface shows them.
TStatisticRows PortStatisticRows(lines::TComPortProperty& port);
// Zeroes the port's line counters, its per-address records and the
// manager's per-second figures taken from them, so the next pass counts
// from 0 instead of a negative difference.
void ClearPortStatistics(lines::TComPortProperty& port);

// The rows as the STATS reply carries them.
std::string StatisticRowsText(const TStatisticRows& rows);
// The STATS frame's handler over the manager's ports (nullptr: none).
void StatisticsFrame(lines::TMRSS* manager, TShellRequest& req);

}  // namespace kes::core
