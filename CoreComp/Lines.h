// The RS-485 line folder (kes::lines): read this first.
//
// What it offers, top down:
//   MRSS.h            TMRSS, the multi-port manager: the one way the rest of the
//                     core reaches the lines; its events (OnMNewDevice,
//                     OnMNewEvent, OnMAsynchAnswer, ...) run in the main thread
//   mrssess.h         TRebuildRSS, the session of one port: transaction numbers,
//                     the port's upkeep, search, reset, keys and clock of a line;
//                     IPortListener, what it reports to the manager
//   PortOptions.h     TComPortProperty, TCollectComPorts: a port's options in the
//                     registry and on its session
//   rssess.h          TRSSession, the engine of one line: settings, exchanges,
//                     command entry, polling, notifications (its own map of
//                     which source file holds what)
//   RSSessionThread.h TRSSessionThread, the line's polling thread
//   AddressTable.h    the per-address records and their lock
//   PollSchedule.h    the poll schedule as a value
//   Protocol.h        the protocol's words: byte places, codes, fixed frames,
//                     the special values of the tables
//   ProtocolTexts.h   the names of events, commands and answers
//   SessionNotify.h   the notifications (1035, 1037, 1064, 1724) and the table
//                     that pairs each with its record
//   LoopMessage.h     TLoopMessage, the record of every queued piece of work
//   LineSettings.h    TLineSettings (atomics), TExchangeCounters
//   LineLock.h        the lock of the line's one user
//   CommKestra.h      the transports (COM port; others report unavailable)
//   Frame.h, Crc8.h   TFrame, the bounds-checked frame; the check byte
//   ConsoleRecords.h, ZoneSubscriptions.h   console and zone records
//   LogFile.h, LineLog.h   traffic logs (secrets masked), diagnostic lines
//
// Threads:
//   - The main thread (the one that runs the message loop) creates, uses and
//     destroys TMRSS and every port session; every event of the manager, the
//     port sessions and the sessions runs there.
//   - Each session has one thread (TRSSessionThread) that uses the line while
//     Work is on. It sends its notifications synchronously to the session's
//     window and waits, with the line released meanwhile, so a handler may
//     switch Work off (it returns at once) or exchange on the line itself.
//   - Any thread may queue a command (AddCommand, PutCommandToBuffer,
//     PostLoopMessage) and read the address records, the settings and the
//     counters; the synchronous exchange (ExchangeCommand, DetectDevice,
//     SearchDevices without background) holds the session thread off the
//     line meanwhile and is meant for the main thread.
//   - What each member of TRSSession belongs to is stated beside it in
//     rssess.h; the address records' rule in AddressTable.h.
#pragma once

#include "CoreComp/AddressTable.h"
#include "CoreComp/Frame.h"
#include "CoreComp/LineSettings.h"
#include "CoreComp/LoopMessage.h"
#include "CoreComp/MRSS.h"
#include "CoreComp/PollSchedule.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/ProtocolTexts.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/mrssess.h"
#include "CoreComp/rssess.h"

namespace kes::lines {}  // namespace kes::lines
