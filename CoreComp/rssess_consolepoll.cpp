// Line mode 2: the poll pass over the consoles, the search for consoles not
// in service, the loss of a console and of the devices behind it, console
// events, and the console requests that the session queues for itself.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;
using platform::DaysInMonth;
using platform::EncodeTime;
using platform::Format;
using platform::Now;
using platform::TryEncodeDate;

namespace {

// Console numbers start at 1 and index the tables directly, so 0 is refused here. In the request
// and cancel methods below, 0 is a valid argument that stands for every console.
bool ValidConsole(int c) {
  return c >= 1 && c <= TConsoleTables::kConsoles;
}

constexpr double kMinute = 1.0 / (24 * 60);
// A console event whose device was found or lost is followed by a new read
// of the device lists only while it is this recent (minutes).
constexpr int kListRefreshAgeMin = 2;
// Body bytes of the event time (at the end of the body) and the least body
// of an event with a device, a code and a time.
constexpr std::size_t kEventTimeBytes = 6, kMinEventBody = 9;
// Bits of the hour byte that mark an event time the console did not set.
constexpr uint8_t kHourUnsetBits = 0xC0;
// The loop message of a console request the session queues for itself.
constexpr int32_t kConsoleRequestMsg = 544;
// Retry limits of console requests, by kind; every-console requests use
// kEveryConsoleRetries for kinds 1, 4, 6 and 7.
constexpr uint8_t kKeyRetries = 10, kClockRetries = 8, kListRetries = 8, kDeviceRetries = 1,
                  kOtherRetries = 1, kEveryConsoleRetries = 8;
// The flag bits of a device entry behind a console.
constexpr uint8_t kInFirstList = 1, kInSecondList = 2, kTypeKnown = 16;

// Only the not-ready bit is looked at. The result is ready or not ready and never lost, so storing
// it after an answered poll also brings a console back from kStateLost.
uint8_t StateFromKind(uint8_t kindByte) {
  return (kindByte & kConsoleNotReady) ? TTpPKU::kStateNotReady : TTpPKU::kStateReady;
}

}  // namespace

// --- Accessors ------------------------------------------------------------------------

TTpPKU TRSSession::GetConsoleDevice(int c) const {
  // An out-of-range number yields a default record instead of an error. Otherwise the caller gets
  // a copy made under the lock, which no longer follows the table once the poll pass writes to it.
  if (!ValidConsole(c)) return TTpPKU{};
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(lock_));
  return consoles_->Consoles[c];
}

void TRSSession::SetConsoleDevice(int c, const TTpPKU& record) {
  // A number out of range is dropped silently. A valid one replaces the whole record, including
  // its state, session key and device entries, not just the fields the caller changed.
  if (!ValidConsole(c)) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  consoles_->Consoles[c] = record;
}

TConsoleCounters TRSSession::GetConsoleCounters(int c) const {
  if (!ValidConsole(c)) return TConsoleCounters{};
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(lock_));
  return consoles_->Counters[c];
}

void TRSSession::SetConsoleCounters(int c, const TConsoleCounters& counters) {
  if (!ValidConsole(c)) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  consoles_->Counters[c] = counters;
}

void TRSSession::ResetConsoleTables() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    consoles_->Clear();
  }
  // Done after the lock is released: ending a pending request runs its callback in the window's
  // thread and waits for it, and that thread may need lock_ itself. Console 0 cancels the request
  // whichever console it went to.
  CancelPendingRequest(0);
}

bool TRSSession::FindConsoleOfDevice(int device, TTpPKU& console) const {
  if (device < 1 || device > TTpPKU::kDevices) return false;
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(lock_));
  // The lowest console number wins if two consoles list the same device. The match is on the
  // entry's address, not its flags, so a device reported lost is still found: a loss clears Flags
  // but leaves Address. When nothing matches, the output record is left untouched.
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    const TTpPKU& k = consoles_->Consoles[c];
    for (const TConsoleDeviceEntry& d : k.Devices)
      if (d.Address == device) {
        console = k;
        return true;
      }
  }
  return false;
}

void TRSSession::ConvertToConsoleFrame(TFrame& frame) {
  // [address, length, salt, command, one data byte] at least.
  constexpr std::size_t kShortest = 5;
  if (frame.Length() < kShortest) return;
  TFrame out{frame[kAddressAt]};
  // The address is kept and the length and salt are skipped, so [5, length, salt, command, data]
  // becomes [5, command, data]. A frame below the minimum has already been returned unchanged.
  for (std::size_t i = kCommandAt; i < frame.Length(); ++i) out.Append(frame[i]);
  frame = out;
}

// The counter words of each range lie in the same order as the result codes, so result 3 goes to
// kResult1 + 2. Result 0 and codes between the ranges are not counted here. PollConsole calls this
// with lock_ held, since the counters are shared.
void TRSSession::CountConsoleResult(TConsoleCounters& k, uint8_t r) {
  if (r >= 1 && r <= 7)
    ++k.Words[TConsoleCounters::kResult1 + r - 1];
  else if (r >= kConsoleWrongAddress && r <= kConsoleException)
    ++k.Words[TConsoleCounters::kLinkError101 + r - kConsoleWrongAddress];
  else if (r >= kConsoleNotWritten && r <= kConsoleLineDown)
    ++k.Words[TConsoleCounters::kLinkError110 + r - kConsoleNotWritten];
}

void TRSSession::AfterNotice() {
  // The session thread's turn ends when Work went off; a caller that holds
  // the session thread off goes on.
  if (OnSessionThread()) CheckWork();
}

void TRSSession::ConsoleLog(const std::string& text) {
  if (settings_.LogCommand) TLogFile::WriteLine(LogFileName("LogCommand", ComPort()), text);
}

// --- The thread's pass ------------------------------------------------------------------

namespace {
// Pause after a console pass that wrote nothing (ms): the direct mode's pass
// pause.
constexpr int kIdleConsolePassPauseMs = 20;
}  // namespace

void TRSSession::PassConsole() {
  // Compared again at the end of the pass to learn whether any step wrote to the line, whichever
  // step it was. Relaxed order is enough because only the number is compared and no other data is
  // read on the strength of it.
  const uint64_t writes = consoleWrites_.load(std::memory_order_relaxed);
  idle_ = false;
  if (Work()) {
    if (statisticsReady_) PollNextZoneADC();
    CheckWork();
    idle_ = false;
    TConsoleAnswer answer;
    PollConsole(0, answer);
    CheckWork();
    if (search_) SearchConsoles();
  }
  idle_ = true;
  CheckWork();
  // The line is given up between passes, so synchronous callers get it; a
  // pass that exchanged something goes on at once. One that exchanged
  // nothing (no console in service, nothing to search) pauses instead, so
  // a real-time thread does not spin on a bare yield.
  ReleaseLine();
  if (consoleWrites_.load(std::memory_order_relaxed) != writes)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleConsolePassPauseMs));
  // The pass starts and ends with the line held: it is given up only for the pause above, so a
  // caller must already own it on entry.
  AcquireLine();
}

// --- The poll pass ----------------------------------------------------------------------

void TRSSession::PollConsole(int filter, TConsoleAnswer& answer) {
  answer = TConsoleAnswer{};
  // Preset so that a pass which polls nobody returns a recognisable result; PendingTick stops on
  // it. Otherwise the caller gets the answer of the last exchange in the pass, and
  // ConsoleRequestSync judges from that one whether the consoles are ready.
  answer.Result = kConsoleCancelled;
  int c = 0;
  int inRow = 0;
  bool polled = false;  // whether the last step made an exchange
  for (;;) {
    // The next index, from the last exchange of the pass.
    if (!polled || answer.Result != kConsoleOk) {
      ++c;
    } else if ((answer.At(kConsoleKindAt) & ~kConsoleNotReady) == kConsoleMessage) {
      // A console that delivered a message is polled again at once, as it may hold more, but only
      // up to the limit so that it cannot keep the others waiting. Counting from zero with a limit
      // of 3, messages 1 to 3 each bring another poll and the fourth moves the pass on.
      if (++inRow > kConsoleMessagesInRow) ++c;
    } else {
      ++c;
      inRow = 0;
    }
    if (c > TConsoleTables::kConsoles) return;
    polled = false;
    TTpPKU k;
    {
      // The record is copied so that lock_ is not held during the exchange, which can last a whole
      // read time when the console is silent.
      std::lock_guard<std::recursive_mutex> lock(lock_);
      k = consoles_->Consoles[c];
    }
    // Address 0 with the ready state marks a slot nobody has registered. A lost console is not
    // skipped: DropConsole leaves InService set, and these continued polls are how it is found
    // again.
    if ((k.Address == 0 && k.State == TTpPKU::kStateReady) || k.Address > kMaxAddress ||
        !k.InService)
      continue;
    // The filter is compared with the stored address, so a record that still has address 0 is
    // polled only in an unfiltered pass.
    if (filter != 0 && k.Address != filter) continue;
    // A record registered without its address yet is polled at its index.
    const uint8_t to = k.Address != 0 ? k.Address : static_cast<uint8_t>(c);
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      ++consoles_->Counters[c].Words[TConsoleCounters::kPollsSent];
    }
    // The session thread ends its pass when Work goes off; a caller polls
    // while it holds the thread off.
    if (OnSessionThread() && !Work()) return;
    uint8_t poll[kConsoleHeader] = {to, 0, kConsolePoll, 0};
    ConsoleTransceive(poll, kConsolePoll, answer);
    polled = true;
    bool found = false;
    uint8_t state = 0;
    TConsoleCounters counters;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      TTpPKU& rec = consoles_->Consoles[c];
      TConsoleCounters& kc = consoles_->Counters[c];
      // Results below 100 came from the console itself, even when they report an error, and prove
      // that it is alive. They end its run of silent polls and renew its last answer time; higher
      // results are failures of the exchange.
      if (answer.Result < 100) {
        kc.Words[TConsoleCounters::kSilentPollsInRow] = 0;
        kc.SetLastAnswerTime(Now());
        CountConsoleResult(kc, answer.Result);
        // Must be read before State is overwritten on the next line, or a returning console could
        // not be told from one that was there all along.
        found = rec.State == TTpPKU::kStateLost;
        rec.State = StateFromKind(answer.At(kConsoleKindAt));
        if (found) rec.Address = static_cast<uint8_t>(c);
      } else {
        ++kc.Words[TConsoleCounters::kPollsUnanswered];
        ++kc.Words[TConsoleCounters::kSilentPollsInRow];
        CountConsoleResult(kc, answer.Result);
      }
      // The state, counters and record are copied out here, so the logging and notices below run
      // without the lock.
      state = rec.State;
      counters = kc;
      k = rec;
    }
    if (answer.Result >= 100)
      ConsoleLog(Format(std::string("%s Нет ответа на запрос:%d Ошибка:%d"_w).c_str(),
                        LogDateTime(Now()).c_str(), to, answer.Result));
    if (found) ConsoleFound(c, answer.At(kConsoleKindAt), 1);
    // The silent count keeps growing after the limit, so the state test is what makes a loss be
    // reported once rather than on each further silent poll.
    if (counters.Words[TConsoleCounters::kSilentPollsInRow] >= kConsoleLostAfterPolls &&
        state != TTpPKU::kStateLost) {
      const int grace = settings_.SecLostDevice;
      const TDateTime last = counters.LastAnswerTime();
      // Within its grace time the console is passed over; the pass goes on
      // to the consoles behind it.
      if (grace != 0 && last != 0 && (Now() - last) * 86400.0 <= grace) continue;
      ConsoleLost(c, k);
    }
  }
}

void TRSSession::ConsoleFound(int c, uint8_t kind, int step) {
  const uint8_t a = static_cast<uint8_t>(c);
  // A console the search found is asked who it is before the main thread
  // hears of it (whose answer to the news sets its clock); one the poll
  // pass finds again is announced first.
  if (step == 2) AskConsoleIdentity(a);
  ConsoleLog(
      Format(std::string(step == 1 ? "1:%s Найден пульт:%d"_w : "2:%s Найден пульт:%d"_w).c_str(),
             LogDateTime(Now()).c_str(), c));
  TConsolePresence p;
  p.DeviceAddress = 0;
  p.Time = Now();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    p.Console = consoles_->Consoles[c];
  }
  NotifyRecord<kMsgSessionNotify, kNotifyConsoleFound>(p);
  AfterNotice();
  if (step == 2) return;
  {
    // A handler may have reset the tables meanwhile.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    TTpPKU& rec = consoles_->Consoles[c];
    // The state must not be lost when the identity is asked for below, because SendConsoleRequest
    // queues nothing for a lost console. A console that a handler took out of service keeps the
    // state the handler gave it.
    if (rec.InService) rec.State = StateFromKind(kind);
  }
  AskConsoleIdentity(a);
}

void TRSSession::ConsoleLost(int c, const TTpPKU& before) {
  const TDateTime now = Now();
  ConsoleLog(Format(std::string("%s Потеря пульта:%d"_w).c_str(), LogDateTime(now).c_str(), c));
  TConsolePresence p;
  p.Console = before;
  p.Time = now;
  NotifyRecord<kMsgSessionNotify, kNotifyConsoleLost>(p);
  AfterNotice();
  for (int d = 1; d <= TTpPKU::kDevices; ++d) {
    TTpPKU k;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      TConsoleDeviceEntry& e = *consoles_->Consoles[c].Device(d);
      // Flags of zero mean that no device is present at this address. Only the version is cleared
      // here; the flags have to last until DropConsole, which uses them to pick the devices for
      // its own notices.
      if (e.Flags == 0) continue;
      e.Version = 0;
      k = consoles_->Consoles[c];
    }
    ConsoleLog(Format(std::string("%s Потеря устройства:%d.%d"_w).c_str(), LogDateTime(now).c_str(),
                      c, d));
    TConsolePresence lost;
    lost.DeviceAddress = static_cast<uint8_t>(d);
    lost.Console = k;
    lost.Time = now;
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleLost>(lost);
    AfterNotice();
    // A silent console cannot report its devices, so the event it would have sent is made up here,
    // with a poll header filled in. It goes to the listeners only and not through
    // HandleConsoleEvent, which would announce the same loss a second time.
    TConsoleEvent e;
    e.ConsoleAddress = static_cast<uint8_t>(c);
    e.Kind = kConsoleEventDevice;
    e.DeviceAddress = static_cast<uint8_t>(d);
    e.EventCode = kConsoleEventDeviceLost;
    e.Time = now;
    e.PollHeader[0] = static_cast<uint8_t>(c);
    e.PollHeader[2] = kConsolePoll;
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleEvent>(e);
    AfterNotice();
  }
  // Comes last because it clears the device flags that the loop above depends on.
  DropConsole(c);
}

void TRSSession::DropConsole(int console) {
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      TTpPKU& rec = consoles_->Consoles[c];
      if (rec.Address != console) continue;
      // Marked lost before its requests are failed, so that SendConsoleRequest takes no new ones
      // meanwhile. The session key goes too; when the console returns, AskConsoleIdentity queues a
      // new key request.
      rec.State = TTpPKU::kStateLost;
      rec.SessionKey = 0;
    }
    FailConsoleRequests(static_cast<uint8_t>(console));
    CancelPendingRequest(static_cast<uint8_t>(console));
    ReportConsoleDevicesLost(console);
  }
}

void TRSSession::ReportConsoleDevicesLost(int console) {
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      // Console 0 reports the devices of every console; another value selects records by their
      // address, not by their index.
      if (console != 0 && consoles_->Consoles[c].Address != console) continue;
    }
    for (int d = 1; d <= TTpPKU::kDevices; ++d) {
      TConsoleDeviceInfo info;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        TConsoleDeviceEntry& e = *consoles_->Consoles[c].Device(d);
        const uint8_t flags = e.Flags;
        // The flags are read and cleared under one lock, so a device is reported once even if two
        // threads get here. The record is copied after the clearing and shows the device as gone.
        e.Flags = 0;
        if (flags == 0) continue;
        info.Console = consoles_->Consoles[c];
      }
      info.AddrHook = d;
      info.Lost = 1;
      NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
      AfterNotice();
    }
    // The console itself is reported after its devices, and also when it had none.
    TConsoleDeviceInfo self;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      self.Console = consoles_->Consoles[c];
    }
    self.AddrHook = TConsoleDeviceInfo::kConsoleItself;
    self.Lost = 1;
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(self);
    AfterNotice();
  }
}

// --- The search -------------------------------------------------------------------------

void TRSSession::SearchConsoles() {
  // A probe costs a whole read time when nobody answers: one in every
  // hundred calls, from the address after the last probe's.
  if (++probeCount_ < kConsoleProbeEvery) return;
  probeCount_ = 0;
  // The start advances even if the search below finds nothing, and that search does not wrap. If
  // there were 10 consoles and only number 2 were out of service, the starts after probing 2 would
  // be 3 to 10 without a probe, then 1, which reaches 2 again.
  probeAddress_ = probeAddress_ >= TConsoleTables::kConsoles ? 1 : probeAddress_ + 1;
  int a = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (int c = std::max(probeAddress_, 1); c <= TConsoleTables::kConsoles; ++c)
      if (!consoles_->Consoles[c].InService) {
        a = c;
        break;
      }
  }
  if (a == 0) return;
  probeAddress_ = a;
  if (OnSessionThread() && !Work()) return;
  TConsoleAnswer answer;
  uint8_t poll[kConsoleHeader] = {static_cast<uint8_t>(a), 0, kConsolePoll, 0};
  ConsoleTransceive(poll, kConsolePoll, answer);
  // An answer carrying the console's own error code still shows that a console is at this address,
  // so only failures of the exchange end the probe here.
  if (answer.Result >= kConsoleWrongAddress) return;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    TTpPKU& rec = consoles_->Consoles[a];
    // The slot may hold the devices and session key of a console that was here before, so the
    // newcomer starts from a blank record.
    rec.Clear();
    rec.Address = static_cast<uint8_t>(a);
    rec.InService = 1;
    rec.State = TTpPKU::kStateReady;
  }
  // Must come before ConsoleFound, which queues the identity, clock, key and list requests for
  // this address; failing requests afterwards would cancel those as well.
  FailConsoleRequests(static_cast<uint8_t>(a));
  ConsoleFound(a, answer.At(kConsoleKindAt), 2);
}

// --- Events ------------------------------------------------------------------------------

TDateTime TRSSession::DecodeEventTime(const uint8_t* b) {
  const TDateTime now = Now();
  const int hour = b[0], minute = b[1], second = b[2], day = b[3], month = b[4], year = b[5];
  // One impossible field rejects the whole time, and year 0 counts as not set. The month is
  // checked here because DaysInMonth below needs a valid one.
  if (year == 0 || month < 1 || month > 12 || hour >= 24 || minute >= 60 || second >= 60)
    return now;
  if (day == 0 || day > DaysInMonth(2000 + year, month)) return now;
  TDateTime date = 0;
  if (!TryEncodeDate(2000 + year, month, day, date)) return now;
  const TDateTime t = date + EncodeTime(hour, minute, second, 999);
  // A time slightly ahead is accepted as clock drift, but beyond the limit the present time is
  // used. Past times are kept however old they are; BuildConsoleEventFrame deals with those.
  return t - now > kEventAheadLimitMin * kMinute ? now : t;
}

TConsoleEvent TRSSession::DecodeConsoleEvent(uint8_t console, std::span<const uint8_t> body) {
  TConsoleEvent e;
  e.ConsoleAddress = console & kAddressBits;
  e.Kind = body.empty() ? 0 : body[0];
  // Other kinds and short bodies keep just the address and kind, with the remaining fields at
  // their defaults. HandleConsoleEventMessage still passes such an event to the listeners.
  if (!(e.Kind == kConsoleEventDevice || e.Kind == kConsoleEvent4 || e.Kind == kConsoleEvent6) ||
      body.size() < kMinEventBody)
    return e;
  const std::size_t n = body.size();
  // This kind has one more byte before the device address and carries no time, so everything from
  // byte 4 on is data: a body of 9 bytes gives 5 data bytes, and the time of receipt is used.
  if (e.Kind == kConsoleEvent6) {
    e.DeviceAddress = body[2];
    e.EventCode = body[3];
    e.DataCount = static_cast<uint8_t>(n - 4);
    std::copy(body.begin() + 4, body.end(), e.Data);
    e.Time = Now();
    return e;
  }
  e.DeviceAddress = body[1];
  e.EventCode = body[2];
  // The data lies between the event code and the time at the end. A body of 9 bytes has the time
  // at 3 and no data; one of 12 bytes has it at 6 and three data bytes at 3 to 5.
  const std::size_t timeAt = n - kEventTimeBytes;
  e.DataCount = static_cast<uint8_t>(timeAt - 3);
  std::copy(body.begin() + 3, body.begin() + static_cast<std::ptrdiff_t>(timeAt), e.Data);
  const uint8_t* t = body.data() + timeAt;
  // The last body byte is the year. It is tested along with the hour's marker bits, so a time the
  // console never set is replaced by the time of receipt.
  if (body[n - 1] == 0 || (t[0] & kHourUnsetBits) != 0)
    e.Time = Now();
  else
    e.Time = DecodeEventTime(t);
  return e;
}

TFrame TRSSession::BuildConsoleEventFrame(const TConsoleEvent& e) const {
  const uint8_t address = e.DeviceAddress != 0 ? e.DeviceAddress : e.ConsoleAddress;
  // The age limit is in minutes and the difference in days, hence the factor. An old event carries
  // its own time in the frame; a recent one is sent without it.
  const bool old = Now() - e.Time > eventAgeLimit_.load() * kMinute;
  const uint8_t n = e.DataCount;
  TFrame f{address, static_cast<uint8_t>(n + (old ? 10 : 2)), static_cast<uint8_t>(old ? 12 : 4),
           e.EventCode};
  for (int i = 0; i < n; ++i) f.Append(e.Data[i]);
  if (old) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    platform::DecodeDateTime(e.Time, y, mo, d, h, mi, s, ms);
    // The same order of fields that DecodeEventTime reads: hour, minute, second, day, month and
    // year since 2000.
    for (int v : {h, mi, s, d, mo, y - 2000}) f.Append(static_cast<uint8_t>(v));
  }
  f.Append(0);
  return f;
}

void TRSSession::HandleConsoleEventMessage(const TConsoleAnswer& m) {
  const uint8_t console = m.Address();
  std::vector<uint8_t> body;
  for (std::size_t i = 0; i < m.BodyLength(); ++i) body.push_back(m.Body(i));
  const TConsoleEvent e = DecodeConsoleEvent(console, body);
  if ((e.EventCode == kConsoleEventDeviceLost || e.EventCode == kConsoleEventDeviceFound) &&
      e.Kind == kConsoleEventDevice && Now() - e.Time < kListRefreshAgeMin * kMinute)
    SendConsoleRequest(kConsoleAskLists, console);
  if (e.Kind == kConsoleEvent6 && settings_.LogCommand) {
    std::string line = Format(std::string("%s: Адрес:%d Тип:%d"_w).c_str(),
                              LogDateTime(Now()).c_str(), console, e.Kind);
    line += LogByteList(std::span<const uint8_t>(body), TLogFrameForm::ConsoleBody, " -");
    ConsoleLog(line);
  }
  NotifyRecord<kMsgSessionNotify, kNotifyConsoleEvent>(e);
  // A shorter body has no usable device or code, so it reaches the listeners but must not change
  // the device tables.
  if (body.size() >= kMinEventBody) HandleConsoleEvent(e);
  // The read of the zone after an event of a device behind the console.
  if (e.Kind == kConsoleEventDevice && e.DeviceAddress != 0)
    FollowUpADC(BuildConsoleEventFrame(e), true, console);
}

void TRSSession::HandleConsoleEvent(const TConsoleEvent& e) {
  const int c = e.ConsoleAddress;
  if (!ValidConsole(c)) return;
  // Checked before the kind and device range, so a clock request is answered whatever kind of
  // event carries it. The frame is addressed to the device that asked, and the route names the
  // console it has to go through.
  if (e.EventCode == kConsoleEventClockWanted) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    platform::DecodeDateTime(Now(), y, mo, d, h, mi, s, ms);
    const TFrame clock{e.DeviceAddress,          kClock,
                       static_cast<uint8_t>(h),  static_cast<uint8_t>(mi),
                       static_cast<uint8_t>(s),  static_cast<uint8_t>(d),
                       static_cast<uint8_t>(mo), static_cast<uint8_t>(y - 2000)};
    const uint8_t route[2] = {static_cast<uint8_t>(c), kConsoleRelayKind};
    AddCommand(clock, route);
    return;
  }
  const bool lost = e.EventCode == kConsoleEventDeviceLost;
  if (!(lost || e.EventCode == kConsoleEventDeviceFound) || e.Kind != kConsoleEventDevice ||
      e.DeviceAddress < 1 || e.DeviceAddress > TTpPKU::kDevices)
    return;
  const int d = e.DeviceAddress;
  TTpPKU copy;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    TTpPKU& rec = consoles_->Consoles[c];
    TConsoleDeviceEntry& entry = *rec.Device(d);
    if (lost) {
      // The address, type and version stay for the moment, because the loss notice below still
      // reports the last known type and version.
      entry.Flags = 0;
    } else {
      rec.Address = static_cast<uint8_t>(c);
      entry.Address = static_cast<uint8_t>(d);
    }
    copy = rec;
  }
  if (!lost) {
    const uint8_t device[1] = {static_cast<uint8_t>(d)};
    SendConsoleRequest(kConsoleAskDevice, static_cast<uint8_t>(c), device);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Replaces the whole flag byte. What matters to the loss handling is that it is no longer
    // zero: a device with zero flags is skipped when its console is lost.
    consoles_->Consoles[c].Device(d)->Flags = kTypeKnown;
    copy = consoles_->Consoles[c];
  }
  if (lost) {
    TConsoleDeviceInfo info;
    info.Console = copy;
    const TConsoleDeviceEntry& entry = *copy.Device(d);
    info.AddrHook = d;
    info.Lost = 1;
    info.DeviceType = entry.Type;
    info.DeviceVersion = entry.Version;
    // The notice carries the old version in its own field, while the record sent with it, and then
    // the table, already show the version as unknown. The presence notice below reuses that
    // updated record.
    info.Console.Device(d)->Version = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      consoles_->Consoles[c].Device(d)->Version = 0;
    }
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
    AfterNotice();
    copy = info.Console;
  }
  ConsoleLog(Format(
      std::string(lost ? "%s Потеря устройства:%d.%d"_w : "%s Найдено устройство:%d.%d"_w).c_str(),
      LogDateTime(Now()).c_str(), c, d));
  TConsolePresence p;
  p.DeviceAddress = static_cast<uint8_t>(d);
  p.Console = copy;
  // Listeners get the time of the event, which may be well before its arrival; the log line above
  // has the time of handling.
  p.Time = e.Time;
  if (lost)
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleLost>(p);
  else
    NotifyRecord<kMsgSessionNotify, kNotifyConsoleFound>(p);
  AfterNotice();
}

// --- Requests the session queues for itself --------------------------------------------

void TRSSession::SendConsoleRequest(uint8_t kind, uint8_t console, std::span<const uint8_t> data) {
  if (console > kMaxAddress) return;
  auto queue = [&](uint8_t c, bool every) {
    TFrame body{kind};
    uint8_t retries = kOtherRetries;
    switch (kind) {
      case kConsoleKeyRequest:
        // An every-console key request sends the caller's bytes, so all consoles receive the same
        // ones. A request to a single console ignores the caller's data and draws a fresh random
        // byte.
        if (every) {
          for (uint8_t b : data) body.Append(b);
        } else {
          body.Append(RandomByte(1, 254));
        }
        retries = kKeyRetries;
        break;
      case kConsoleClockRequest:
        // Leaves only this lambda: nothing is queued for the console, and an every-console loop
        // goes on to the next.
        if (settings_.NoTime) return;
        // The time of one second from now; the exchange stamps it again.
        for (int i = 0; i < 6; ++i) body.Append(0);
        retries = kClockRetries;
        break;
      case kConsoleAskLists:
        retries = kListRetries;
        break;
      default:
        for (uint8_t b : data) body.Append(b);
        retries = kind == kConsoleAskDevice ? kDeviceRetries : kOtherRetries;
        break;
    }
    // Overrides the limit chosen above. A key request thus drops from 10 retries to 8 when sent to
    // every console, while a device request rises from 1 to 8.
    if (every && (kind == kConsoleKeyRequest || kind == kConsoleClockRequest ||
                  kind == kConsoleAskLists || kind == kConsoleAskDevice))
      retries = kEveryConsoleRetries;
    if (kind == kConsoleAskDevice && !data.empty() && settings_.LogCommand)
      TLogFile::WriteLine(
          "buf.log", Format(std::string("Время:%s %s %d у устройства пульт %d %d"_w).c_str(),
                            LogDateTime(Now()).c_str(),
                            std::string("запрос типа ус-ва и версии"_w).c_str(), kind, c, data[0]));
    TLoopMessage r;
    r.InUse = 1;
    r.GUID = c;
    r.ConsoleAddress = c;
    r.ConsoleType = kConsoleBodyRequest;
    r.Data = body;
    r.Flags = kRecordSilent;
    r.Msg = kConsoleRequestMsg;
    r.WParam = -1;
    r.Retries = retries;
    PostLoopMessage(r);
  };
  if (console != 0) {
    uint8_t state;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      state = consoles_->Consoles[console].State;
    }
    // A lost console would not answer, so nothing is queued for it. ConsoleFound asks for
    // everything again when it comes back.
    if (state == TTpPKU::kStateLost) return;
    queue(console, false);
    return;
  }
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    uint8_t state, address;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      state = consoles_->Consoles[c].State;
      address = consoles_->Consoles[c].Address;
    }
    // A record without an address is reached at its index, as in the poll pass.
    if (state != TTpPKU::kStateLost) queue(address != 0 ? address : static_cast<uint8_t>(c), true);
  }
}

void TRSSession::AskConsoleIdentity(uint8_t console) {
  auto ask = [&](uint8_t c) {
    const uint8_t route[2] = {c, kConsoleBodyRequest};
    AddCommand(TFrame{kConsoleAskIdentity}, route);
  };
  // A single console is also sent the clock, key and list requests, in that order after the
  // identity. With console 0, those that have an address are asked for their identity alone.
  if (console != 0) {
    ask(console);
    for (uint8_t kind : {kConsoleClockRequest, kConsoleKeyRequest, kConsoleAskLists})
      SendConsoleRequest(kind, console);
    return;
  }
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    uint8_t address;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      address = consoles_->Consoles[c].Address;
    }
    if (address != 0) ask(address);
  }
}

void TRSSession::AnswerConsoleRecord(std::size_t index, uint8_t result) {
  TLoopMessage& r = queue_[index];
  // Laid out like a console's own reply with an empty body, so whoever waits for the record
  // receives a failure in the same form as a real answer.
  const TFrame block{r.ConsoleAddress, 0, r.ConsoleType, result, 0, kConsoleBlockEnd};
  AnswerRecord(index, block);
}

void TRSSession::FailConsoleRequests(uint8_t console) {
  // A thread that does not own queue_ must not touch it, so it leaves the order in deferred_ and
  // returns before the requests have been failed.
  if (!OwnsQueue()) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    deferred_.push_back({true, console, {}});
    return;
  }
  for (std::size_t i = 0; i < queue_.size();) {
    if (console != 0 && queue_[i].ConsoleAddress != console) {
      ++i;
      continue;
    }
    // The index is not advanced, because answering the record takes it out of queue_ and the next
    // one moves into its place.
    AnswerConsoleRecord(i, kConsoleCancelled);
    AfterNotice();
  }
}

}  // namespace kes::lines
