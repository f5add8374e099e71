// Line mode 2: queued commands sent through their console, the answers the
// consoles report later routed back to the commands that await them, and the
// decoding of the consoles' answers about themselves and their devices.
#include <algorithm>
#include <cstring>

#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;
using platform::Format;
using platform::GetTickCount64;
using platform::Now;

namespace {

// Console addresses start at 1, so a zero address fails here. The test comes before addresses are
// used to index Consoles and Counters.
bool ValidConsole(int c) {
  return c >= 1 && c <= TConsoleTables::kConsoles;
}

// Device lists of a body-8 answer to request 6: two bitmaps of 16 bytes from
// body byte 3, the whole body at least 35 bytes.
constexpr std::size_t kListsAt = 3, kListBytes = 16, kListsBody = 35;
// Body lengths of the type answer (request 7): a one-byte or a two-byte
// version (low byte first).
constexpr std::size_t kTypeAnswerShort = 6, kTypeAnswerLong = 7;
// Bits of a device entry's Flags, combined freely: a device in both lists whose type is known
// holds 1 + 2 + 16 = 19.
constexpr uint8_t kInFirstList = 1, kInSecondList = 2, kTypeKnown = 16;
// A relayed command's outcome (body byte 2 of a body-12 answer): the device
// did not answer yet, ask again.
constexpr uint8_t kOutcomeAskAgain = 6;
// Search descriptor kinds, and the states of a device reading behind a
// console that follow them.
constexpr int32_t kSearchFirstStep = 1, kReadingIdentity = 2, kReadingLists = 3, kReadingDevice = 4;
// The exchange kind of a plain console exchange (a poll) as a request type.
constexpr uint8_t kPlainExchange = 1;
// Kept in a record's ConsoleOption. SendRecordToConsole passes any nonzero option on as
// ignoreState, so a console marked lost is still tried.
constexpr uint8_t kOptionIgnoreState = 1;
// DeferredAnswers goes from 255 back to 1, not to 0, so once it has counted an answer it does not
// return to zero here.
constexpr uint8_t kDeferredLast = 255;

std::string BodyList(const TConsoleAnswer& a) {
  std::vector<uint8_t> body;
  for (std::size_t i = 0; i < a.BodyLength(); ++i) body.push_back(a.Body(i));
  return LogByteList(std::span<const uint8_t>(body), TLogFrameForm::ConsoleBody, " -");
}

}  // namespace

// Builds one request frame, exchanges it with the console and waits for the direct reply. The
// reply to the command itself may come later: kConsoleTaken says only that the console took it,
// and RouteConsoleAnswer handles the rest. Returns the same value as answer.Result.
uint8_t TRSSession::SendConsoleCommand(const TConsoleCommand& cmd, uint8_t* number,
                                       TConsoleAnswer& answer, bool ignoreState) {
  // The default is set first, so the early returns for a bad address, an empty command, a lost
  // console or stopped work all report kConsoleNotSent.
  answer = TConsoleAnswer{};
  answer.Result = kConsoleNotSent;
  const int c = cmd.Console;
  if (!ValidConsole(c) || cmd.Length == 0) return answer.Result;
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state = consoles_->Consoles[c].State;
  }
  if (!ignoreState && state == TTpPKU::kStateLost) return answer.Result;
  // This holds even with ignoreState. The address is filled in by hand because no frame came back,
  // and the callers read it from the answer to set that console's BusyMark.
  if (state == TTpPKU::kStateNotReady) {
    answer.Result = kConsoleBusy;
    answer.Bytes[kAddressAt] = static_cast<uint8_t>(c);
    return answer.Result;
  }
  // Taken only after the state checks, so a refused command uses up no number. The same number
  // goes into the header and into the body; an answer's body byte 1 is later matched against it.
  const uint8_t n = TakeConsoleRequestNumber(c);
  uint8_t request[kConsoleRequestBuffer] = {};
  request[kAddressAt] = static_cast<uint8_t>(c);
  request[kConsoleNumberAt] = n;
  request[kConsoleKindAt] = kConsoleRequest;
  // Two bytes of the body are kept for the code and the request number, and data beyond the rest
  // is cut. Three data bytes give a length byte of 5.
  const std::size_t length = std::min<std::size_t>(cmd.Length, kConsoleMaxBody - 2);
  request[kConsoleBodyLengthAt] = static_cast<uint8_t>(length + 2);
  request[kConsoleBodyKindAt] = cmd.Code;
  request[kConsoleRequestNumberAt] = n;
  std::memcpy(request + kConsoleRelayedAddressAt, cmd.Data, length);
  // Left untouched on the earlier returns, so the callers set their variable to 0 beforehand.
  if (number) *number = n;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ++consoles_->Counters[c].Words[TConsoleCounters::kRequestsSent];
  }
  if (!work_) return answer.Result;
  if (settings_.LogCommand) {
    std::vector<uint8_t> body(request + kConsoleBodyKindAt,
                              request + kConsoleBodyKindAt + length + 2);
    ConsoleLog(Format(std::string("%s:  ЗАПРОС!!! Адрес:%d  Номер:%d Тип:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), c, n, cmd.Code) +
               LogByteList(std::span<const uint8_t>(body), TLogFrameForm::ConsoleBody, " -"));
  }
  ConsoleTransceive(std::span<uint8_t>(request, sizeof request), kConsoleRequest, answer);
  if (settings_.LogCommand)
    ConsoleLog(Format(std::string("%s: ОТВЕТ!!!! Ошибка:%d Адрес:%d Тип:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), answer.Result, answer.Address(), answer.Body(0)) +
               (answer.Result == kConsoleOk ? BodyList(answer) : std::string()));
  // Taken again only after the exchange: the lock this function takes is not held while it waits
  // for the console.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  TTpPKU& rec = consoles_->Consoles[c];
  TConsoleCounters& k = consoles_->Counters[c];
  if (answer.Result != kConsoleOk) {
    // Results from kConsoleWrongAddress upwards count as link failures as well as under their own
    // result; lower ones are counted only by CountConsoleResult.
    if (answer.Result >= kConsoleWrongAddress) ++k.Words[TConsoleCounters::kRequestsLinkFailed];
    CountConsoleResult(k, answer.Result);
  } else {
    // A successful exchange refreshes the state from a bit of the answer's kind byte, so the next
    // send to this console already goes by it.
    rec.State = (answer.At(kConsoleKindAt) & kConsoleNotReady) ? TTpPKU::kStateNotReady
                                                               : TTpPKU::kStateReady;
    if (answer.Kind == kConsoleTaken) {
      ++k.Words[TConsoleCounters::kDeferredAnswers];
      rec.DeferredAnswers =
          rec.DeferredAnswers == kDeferredLast ? 1 : static_cast<uint8_t>(rec.DeferredAnswers + 1);
    }
  }
  return answer.Result;
}

// --- The queue in mode 2 -----------------------------------------------------------------

void TRSSession::RunConsoleQueue() {
  // A record handed to its console whose answer never came is failed after
  // its wait, so every record is answered once.
  const uint64_t now = GetTickCount64();
  // The index moves on only past records that stay. The loop relies on an answered record leaving
  // the queue, which brings the next one to the same index.
  for (std::size_t i = 0; i < queue_.size();) {
    if (queue_[i].Sent && now - queue_[i].SentAt > kConsoleSentWaitMs) {
      AnswerConsoleRecord(i, kConsoleCancelled);
      AfterNotice();
    } else {
      ++i;
    }
  }
  int visited = 0;
  for (std::size_t i = 0; i < queue_.size();) {
    // Checked before each record, since handling the previous one may have stopped the work or
    // asked for an abort. Returning here also skips CompleteWithoutConsole.
    if (!work_ || abortIndex_ > 0) return;
    // At most two records are worked on in one run. Records skipped below, because they are
    // already sent, empty or meant for a busy console, do not count towards the two.
    if (visited == 2) break;
    TLoopMessage& r = queue_[i];
    // ReleaseQueuedRecord leaves records in this state; they are removed here without an answer.
    if (!r.Data) {
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (r.Sent) {
      ++i;
      continue;
    }
    // The queue holds at least this record, so its size is above zero and passes the abortIndex_ >
    // 0 tests: with three records queued the mark is 3. Kind is cleared so that the same cancel is
    // not acted on twice.
    if (r.Progress && r.Progress->Kind == kSearchCancelKind) {
      abortIndex_ = queue_.size();
      r.Progress->Kind = 0;
      return;
    }
    // A record for a busy console keeps its place while records for other consoles behind it may
    // still go out.
    if (ValidConsole(r.ConsoleAddress)) {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      if (consoles_->Consoles[r.ConsoleAddress].BusyMark != 0) {
        ++i;
        continue;
      }
    }
    ++visited;
    bool endRun = false;
    // Both handlers return true when the record stays in the queue and false when it is gone, in
    // which case the index must not advance. endRun ends the pass over the queue, but
    // CompleteWithoutConsole may still follow.
    const bool stays = r.Progress && r.Progress->Kind != 0 ? RunConsoleSearchRecord(i, endRun)
                                                           : RunConsoleRecord(i, endRun);
    if (endRun) break;
    if (stays) ++i;
  }
  if (work_ && abortIndex_ == 0) CompleteWithoutConsole();
}

// The record is moved out and erased before AbortRecord runs, so whatever that does to the queue
// no longer meets this record or depends on its index.
void TRSSession::AbortConsoleRecord(std::size_t i) {
  TLoopMessage r = std::move(queue_[i]);
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
  OffTheLine([&] { AbortRecord(r); });
  AfterNotice();
}

// Needs a record whose Data is set. Data longer than the command buffer is cut. The result is read
// from answer.Result, so the return value is not passed on.
void TRSSession::SendRecordToConsole(std::size_t i, uint8_t& number, TConsoleAnswer& answer) {
  const TLoopMessage& r = queue_[i];
  TConsoleCommand cmd;
  cmd.Console = r.ConsoleAddress;
  cmd.Code = r.ConsoleType;
  const std::size_t n = std::min<std::size_t>(r.Data->Length(), sizeof cmd.Data);
  cmd.Length = static_cast<uint8_t>(n);
  std::memcpy(cmd.Data, r.Data->Data(), n);
  SendConsoleCommand(cmd, &number, answer, r.ConsoleOption != 0);
}

// Sends one plain queued command. It is answered and removed when the console is lost, replies
// with a bare header or has used up the tries; otherwise it stays, either marked Sent to await its
// answer or to be sent again in a later run.
bool TRSSession::RunConsoleRecord(std::size_t i, bool& endRun) {
  TLoopMessage& r = queue_[i];
  const uint8_t c = r.ConsoleAddress;
  if (!ValidConsole(c)) {
    AbortConsoleRecord(i);
    return false;
  }
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state = consoles_->Consoles[c].State;
  }
  if (state == TTpPKU::kStateLost) {
    // Not answered yet or lost: failed, not reported as done.
    AnswerConsoleRecord(i, kConsoleCancelled);
    AfterNotice();
    endRun = true;
    return false;
  }
  // A console that is not ready answers 160 without the line being used;
  // the record's tries count it, so it is answered once, not kept for ever.
  const TFrame data = *r.Data;
  uint8_t number = 0;
  TConsoleAnswer a;
  SendRecordToConsole(i, number, a);
  // Looked up again by index, because a reference taken before the exchange could be stale if the
  // queue changed meanwhile.
  TLoopMessage& rec = queue_[i];
  if (a.Result == kConsoleOk) {
    if (a.Kind == kConsoleHeaderOnly) {
      // Answered at once.
      const TFrame block{a.At(0), a.At(1), a.At(2), kConsoleOk, 0, kConsoleBlockEnd};
      AnswerRecord(i, block);
      AfterNotice();
      endRun = true;
      return false;
    }
    if (a.Kind == kConsoleTaken) {
      if (rec.ConsoleType == kConsoleBodyRequest && data[0] == kConsoleKeyRequest &&
          ValidConsole(a.Address())) {
        // The frames that follow go plain until the console's answer brings
        // the new key.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        consoles_->Consoles[a.Address()].SessionKey = 0;
      }
      // The key by which FindAwaitingCommand finds this record: address in the low byte, request
      // number in the next. Console 5 and number 18 give 5 + 18 * 256 = 4613.
      rec.GUID = a.Address() | (number << 8);
      rec.Sent = 1;
      rec.SentAt = GetTickCount64();
    }
    return true;
  }
  // The mark makes RunConsoleQueue pass over this console's records. The address comes from the
  // answer, so it is checked before it is used as an index.
  if (a.Result == kConsoleBusy && ValidConsole(a.Address())) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    consoles_->Consoles[a.Address()].BusyMark = TTpPKU::kBusy;
  }
  // Failures is raised before the comparison: with Retries 3 the first two failures keep the
  // record and the third answers it. With Retries 0 or 1 the first failure is final.
  if (rec.Retries > ++rec.Failures) return true;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    CountConsoleResult(consoles_->Counters[c], a.Result);
  }
  AnswerConsoleRecord(i, a.Result);
  Notify(kMsgStatistics, kStatisticsEnded, 0);
  AfterNotice();
  endRun = true;
  return false;
}

// Runs one step of a search through a console. A lost console without the ignore option, or a
// plain exchange, ends the step at once with progress and answer; other requests go out like
// queued commands and are carried on when their answers arrive.
bool TRSSession::RunConsoleSearchRecord(std::size_t i, bool& endRun) {
  TLoopMessage& r = queue_[i];
  const uint8_t c = r.ConsoleAddress;
  if (!ValidConsole(c)) {
    AbortConsoleRecord(i);
    endRun = true;
    return false;
  }
  // Filled in before anything is sent or answered, so endSearch can report the progress without
  // going back to the record.
  TSearchProgressRecord p;
  p.AddressDev = r.Progress->Address;
  p.Position = r.Progress->Position;
  p.CommandId = r.WParam;
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state = consoles_->Consoles[c].State;
  }
  // The step that ends the search here: its progress and its answer sent
  // together.
  auto endSearch = [&](const TFrame& block) {
    OffTheLine([&] {
      NotifyRecord<kMsgSearchProgress>(p);
      AnswerRecord(i, block);
    });
    AfterNotice();
    endRun = true;
    return false;
  };
  // Nobody to search through.
  if (state == TTpPKU::kStateLost && r.ConsoleOption == 0)
    return endSearch(TFrame{c, 0, r.ConsoleType, kConsoleCancelled, 0, kConsoleBlockEnd});
  const TFrame data = *r.Data;
  // Goes straight to ConsoleTransceive, so no request number is taken and the state and counters
  // kept by SendConsoleCommand are not touched.
  if (r.ConsoleType == kPlainExchange) {
    // One plain exchange with the console, whose outcome answers the step.
    uint8_t poll[kConsoleHeader] = {c, 0, kConsolePoll, 0};
    TConsoleAnswer a;
    ConsoleTransceive(poll, kConsolePoll, a);
    return endSearch(TFrame{c, a.At(1), a.At(2), a.Result, 0, kConsoleBlockEnd});
  }
  if (settings_.LogCommand)
    ConsoleLog(Format(std::string("%s: Адрес:%d Тип:%d Длина:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), c, r.ConsoleType,
                      static_cast<int>(data.Length())) +
               LogByteList(data, TLogFrameForm::ConsoleBody, " -"));
  uint8_t number = 0;
  TConsoleAnswer a;
  SendRecordToConsole(i, number, a);
  TLoopMessage& rec = queue_[i];
  // The record stays unsent and its Failures are not raised, so a busy console costs a search step
  // none of its tries.
  if (a.Result == kConsoleBusy) {
    if (ValidConsole(a.Address())) {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      consoles_->Consoles[a.Address()].BusyMark = TTpPKU::kBusy;
    }
    endRun = true;
    return true;
  }
  if (a.Result == kConsoleOk &&
      (rec.ConsoleType == kConsoleBodyRequest || rec.ConsoleType == kConsoleRelayKind)) {
    rec.Sent = 1;
    rec.GUID = a.Address() | (number << 8);
    rec.SentAt = GetTickCount64();
  }
  // Rearming clears the Sent mark that may just have been set, so the identity request goes out as
  // a new command in a later run and its answer is the one awaited.
  if (rec.Progress->Kind == kSearchFirstStep) {
    // The device reading behind the console begins with its identity; the
    // answers carry it on (RouteConsoleAnswer).
    rec.Progress->Kind = kReadingIdentity;
    const uint8_t route[2] = {c, kConsoleBodyRequest};
    RearmQueuedRecord(TFrame{kConsoleAskIdentity}, i, kOptionIgnoreState, rec.Progress.get(),
                      route);
    endRun = true;
  }
  // Taken: its answer is awaited; a failed exchange is tried again in a
  // later run (the console's loss fails it).
  return true;
}

// --- Queued records ---------------------------------------------------------------------

void TRSSession::RearmQueuedRecord(const TFrame& frame, std::size_t index, uint8_t option,
                                   const TSearchProgress* progress, const uint8_t* consoleWord) {
  // An index past the end is ignored. Without a console word the record keeps its console and
  // request type; without a descriptor it becomes a plain command.
  if (index >= queue_.size()) return;
  TLoopMessage& r = queue_[index];
  if (consoleWord) {
    r.ConsoleAddress = consoleWord[kConsoleWordAddressAt];
    r.ConsoleType = consoleWord[kConsoleWordKindAt];
  }
  // Copied before the old descriptor goes: it may be the one given.
  std::unique_ptr<TSearchProgress> copy =
      progress ? std::make_unique<TSearchProgress>(*progress) : nullptr;
  r.Progress = std::move(copy);
  // Makes the next run send the record again. GUID still holds the old number until then, but
  // FindAwaitingCommand passes over records that are not marked Sent.
  r.Sent = 0;
  r.ConsoleOption = option;
  r.Data = frame;
}

// Empties the record without erasing it, so the indexes of the others stay valid. RunConsoleQueue
// erases it when it reaches it.
void TRSSession::ReleaseQueuedRecord(std::size_t index) {
  if (index >= queue_.size()) return;
  queue_[index].Progress.reset();
  queue_[index].Data.reset();
}

// Without its descriptor the record counts as a plain command, so RouteConsoleAnswer answers it
// instead of taking another reading step.
void TRSSession::ReleaseRecordProgress(std::size_t index) {
  if (index >= queue_.size()) return;
  queue_[index].Progress.reset();
}

// The low byte of GUID holds the console address once a command has been taken. Records where it
// is zero are answered with an empty frame: 0x0200 is completed here, 0x0203 stays.
void TRSSession::CompleteWithoutConsole() {
  for (std::size_t i = 0; i < queue_.size();) {
    if ((queue_[i].GUID & 0xFF) != 0) {
      ++i;
      continue;
    }
    // On the session thread the sweep stops as soon as the work does; called from another thread
    // it goes on through the whole queue.
    if (OnSessionThread() && !work_) return;
    AnswerRecord(i, TFrame{});
    AfterNotice();
  }
}

// --- Answers ------------------------------------------------------------------------------

void TRSSession::ReportReading(const TLoopMessage& r, int32_t type, int32_t version) {
  // Needs a record with a descriptor. Address is read at the time of the call, so a device must be
  // reported before the descriptor moves on to the next one.
  TSearchProgressRecord p;
  p.AddressDev = r.Progress->Address;
  p.State = 1;
  p.DevType = type;
  p.Version = version;
  p.Position = r.Progress->Position;
  p.CommandId = r.WParam;
  NotifyRecord<kMsgSearchProgress>(p);
}

// Carries a reading from identity to the device lists and then through the marked devices one by
// one. True means the record was rearmed with the next request and must not be answered yet; false
// lets the caller answer it with the frame just received.
bool TRSSession::StepConsoleReading(std::size_t i, bool decoded) {
  TLoopMessage& r = queue_[i];
  const uint8_t c = r.ConsoleAddress;
  switch (r.Progress->Kind) {
    case kReadingIdentity: {
      if (!decoded) return false;
      TSearchProgress next = *r.Progress;
      next.Kind = kReadingLists;
      // Byte is the device number from which LookOnConsoleReading starts looking, so the reading
      // begins at device 1.
      next.Byte = 1;
      const uint8_t route[2] = {c, kConsoleBodyRequest};
      RearmQueuedRecord(TFrame{kConsoleAskLists}, i, kOptionIgnoreState, &next, route);
      // DecodeConsoleAnswer stored the type and version from this same answer before the step was
      // taken, so the values reported are the fresh ones.
      const TTpPKU k = GetConsoleDevice(c);
      ReportReading(queue_[i], k.Type, k.Version);
      return true;
    }
    case kReadingLists:
      if (!decoded) break;
      return LookOnConsoleReading(i, true);
    case kReadingDevice: {
      if (!decoded) break;
      // The device just read is taken back from the second byte of the address: 0x0700 gives
      // device 7.
      const int device = static_cast<int>((r.Progress->Address >> 8) & 0xFF);
      const TTpPKU k = GetConsoleDevice(c);
      const TConsoleDeviceEntry* e = k.Device(device);
      ReportReading(r, e ? e->Type : 0, e ? static_cast<int32_t>(e->Version) : 0);
      // Moves past the device just read; otherwise the search for the next marked device would
      // find the same one again.
      ++queue_[i].Progress->Byte;
      return LookOnConsoleReading(i, false);
    }
    default:
      return false;
  }
  ReleaseRecordProgress(i);
  return false;
}

// Finds the next device with a QueryMark, from Byte upwards, and rearms the record to ask for its
// type. When none is left it drops the descriptor and returns false, which ends the reading.
bool TRSSession::LookOnConsoleReading(std::size_t i, bool firstDevice) {
  TLoopMessage& r = queue_[i];
  const uint8_t c = r.ConsoleAddress;
  const TTpPKU k = GetConsoleDevice(c);
  int found = 0;
  for (int d = std::max<int>(r.Progress->Byte, 1); d <= TTpPKU::kDevices; ++d)
    if (k.Device(d)->QueryMark) {
      found = d;
      break;
    }
  if (found == 0) {
    ReleaseRecordProgress(i);
    return false;
  }
  // Works on a copy, with the device number put in the second byte of the address: device 3 stands
  // there as 3 * 256 = 768.
  TSearchProgress next = *r.Progress;
  next.Kind = kReadingDevice;
  next.Byte = static_cast<uint8_t>(found);
  // The second byte of the RS address names the device behind the console.
  if (firstDevice)
    next.Address += static_cast<int64_t>(found) << 8;
  else
    next.Address = (next.Address & ~int64_t{0xFFFF}) | (static_cast<int64_t>(found) << 8);
  const uint8_t route[2] = {c, kConsoleBodyRequest};
  RearmQueuedRecord(TFrame{kConsoleAskDevice, static_cast<uint8_t>(found)}, i, kOptionIgnoreState,
                    &next, route);
  return true;
}

// Returns the first sent record whose low 16 bits of GUID equal the key, or -1. Records not yet
// sent, or rearmed since, do not match.
int TRSSession::FindAwaitingCommand(int32_t key) const {
  for (std::size_t i = 0; i < queue_.size(); ++i)
    if (queue_[i].Sent == 1 && (queue_[i].GUID & 0xFFFF) == key) return static_cast<int>(i);
  return -1;
}

// The queue is changed without taking lock_, so it may be handled only on the session thread, or
// elsewhere while that thread is absent or suspended.
bool TRSSession::OwnsQueue() const {
  return OnSessionThread() || !thread_ || thread_->Suspended();
}

void TRSSession::RunDeferredRouting() {
  // Taken one at a time under the lock and handled outside it: routing an
  // answer may notify, and another thread may defer more meanwhile.
  for (;;) {
    TDeferredRouting d;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      if (deferred_.empty()) return;
      // Taken from the front, so deferred entries are handled in the order in which they were put
      // in.
      d = deferred_.front();
      deferred_.erase(deferred_.begin());
    }
    if (d.fail)
      FailConsoleRequests(d.console);
    else
      RouteConsoleAnswer(d.answer);
  }
}

void TRSSession::RouteConsoleAnswer(const TConsoleAnswer& m) {
  // The answer a synchronous request waits for is its own.
  if (MatchPendingAnswer(m)) return;
  // On a thread that may not touch the queue the answer is copied aside under the lock, and
  // RunDeferredRouting brings it back here later.
  if (!OwnsQueue()) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    deferred_.push_back({false, 0, m});
    return;
  }
  if (settings_.LogCommand)
    ConsoleLog(Format(std::string("%s: ОТВЕТ НА КОМАНДУ!!!! Адрес:%d Тип:%d Номер:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), m.Address(), m.Body(0), m.Body(1)) +
               BodyList(m));
  const int32_t key = m.Address() | (m.Body(1) << 8);
  // Decoding comes before the search for a waiting record: what a console says about itself is
  // stored even if no command awaits it. Decoding can also send and notify, so the index is looked
  // up only afterwards.
  const bool decoded = DecodeConsoleAnswer(m, key);
  const int found = FindAwaitingCommand(key);
  if (found < 0) return;
  const std::size_t i = static_cast<std::size_t>(found);
  // The answer as received: header, length byte and body (as much as a
  // frame holds).
  const std::size_t n =
      std::min<std::size_t>(kConsoleBodyKindAt + m.BodyLength(), TFrame::kMaxLength);
  const TFrame received(m.Bytes, n);
  // A device reading goes on with its next request, or ends here.
  OffTheLine([&] {
    if (queue_[i].Progress && StepConsoleReading(i, decoded)) return;
    AnswerRecord(i, received);
  });
  AfterNotice();
}

// Stores what an answer says about the console or its devices. True means a known request kind
// with a usable length; a relay answer, a short list or an unknown kind gives false, and a reading
// that waits on it does not go on.
bool TRSSession::DecodeConsoleAnswer(const TConsoleAnswer& m, int32_t key) {
  const int c = m.Address();
  if (!ValidConsole(c)) return false;
  const std::size_t L = m.BodyLength();
  if (m.Body(0) == kConsoleRelayAnswer) {
    if (m.Body(kConsoleRelayOutcomeAt) != kOutcomeAskAgain) return false;
    const int i = FindAwaitingCommand(key);
    if (i < 0) return false;
    const TLoopMessage& r = queue_[static_cast<std::size_t>(i)];
    // Only a type request that names a device is repeated, with the device number taken from the
    // waiting record. The result is still false, so this record's own handling ends with the
    // present answer.
    if (r.ConsoleType == kConsoleBodyRequest && r.Data && (*r.Data)[0] == kConsoleAskDevice &&
        (*r.Data)[1] != 0) {
      const uint8_t device[1] = {(*r.Data)[1]};
      SendConsoleRequest(kConsoleAskDevice, static_cast<uint8_t>(c), device);
    }
    return false;
  }
  if (m.Body(0) != kConsoleRequestAnswer) return false;
  switch (m.Body(kConsoleRequestKindAt)) {
    case kConsoleKeyRequest: {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      // Replaces the zero key that RunConsoleRecord sets when the console takes the key request.
      consoles_->Consoles[c].SessionKey = m.Body(3);
      return true;
    }
    case kConsoleAskIdentity: {
      TConsoleDeviceInfo info;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        consoles_->Consoles[c].Type = m.Body(3);
        consoles_->Consoles[c].Version = m.Body(4);
        // Copied under the lock, so that the notice can be sent after it is released and still
        // carry one consistent state.
        info.Console = consoles_->Consoles[c];
      }
      info.AddrHook = TConsoleDeviceInfo::kConsoleTypeAndVersion;
      NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
      AfterNotice();
      return true;
    }
    case kConsoleAskLists: {
      if (L < kListsBody) return false;
      // Devices to ask are collected under the lock and asked after it is released, since each
      // request is sent to the console.
      std::vector<uint8_t> ask;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        TTpPKU& rec = consoles_->Consoles[c];
        // Device d is bit d % 8 of byte d / 8 in its list. Device 10 in the second list is bit 2
        // of body byte 3 + 16 + 1 = 20.
        const auto bit = [&](int list, int d) {
          const uint8_t b = m.Body(kListsAt + list * kListBytes + d / 8);
          return ((b >> (d % 8)) & 1) != 0;
        };
        for (int list = 0; list < 2; ++list) {
          const uint8_t flag = list == 0 ? kInFirstList : kInSecondList;
          for (int d = 1; d <= TTpPKU::kDevices; ++d) {
            TConsoleDeviceEntry& e = *rec.Device(d);
            // Cleared only in the pass over the first list, so a device found in either list ends
            // up marked. LookOnConsoleReading picks its devices by this mark.
            if (list == 0) e.QueryMark = 0;
            if (bit(list, d)) {
              e.Flags |= flag;
              e.QueryMark = 1;
            } else {
              e.Flags &= static_cast<uint8_t>(~flag);
            }
          }
        }
        // Runs after both lists are in, as a device may be in just one of them. A device in
        // neither loses its known-type bit and will be asked again if it returns; a listed one of
        // unknown type is asked now.
        for (int d = 1; d <= TTpPKU::kDevices; ++d) {
          TConsoleDeviceEntry& e = *rec.Device(d);
          if (!(e.Flags & (kInFirstList | kInSecondList)))
            e.Flags &= static_cast<uint8_t>(~(kInFirstList | kInSecondList | kTypeKnown));
          else if (!(e.Flags & kTypeKnown))
            ask.push_back(static_cast<uint8_t>(d));
        }
      }
      for (uint8_t d : ask) {
        const uint8_t device[1] = {d};
        SendConsoleRequest(kConsoleAskDevice, static_cast<uint8_t>(c), device);
      }
      return true;
    }
    case kConsoleAskDevice: {
      if (L != kTypeAnswerShort && L != kTypeAnswerLong) return false;
      const uint8_t d = m.Body(3), type = m.Body(4);
      // The longer form adds a high byte: version bytes 2 and 1 give 2 + 1 * 256 = 258.
      const uint32_t version =
          L == kTypeAnswerShort ? m.Body(5) : static_cast<uint32_t>(m.Body(5) | (m.Body(6) << 8));
      // A device number outside the table stores nothing, yet the answer counts as decoded, so a
      // reading goes on to its next device.
      if (d < 1 || d > TTpPKU::kDevices) return true;
      TConsoleDeviceInfo info;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        TTpPKU& rec = consoles_->Consoles[c];
        TConsoleDeviceEntry& e = *rec.Device(d);
        if (e.Address == d && e.Type == type && e.Version == version) return true;
        e.Address = d;
        e.Type = type;
        e.Version = version;
        e.Flags |= kTypeKnown;
        info.Console = rec;
      }
      // Here the hook carries the device number, where the identity answer puts
      // kConsoleTypeAndVersion, so a receiver can tell the two notices apart.
      info.AddrHook = d;
      info.Lost = 0;
      info.DeviceType = type;
      info.DeviceVersion = version;
      NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
      AfterNotice();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kes::lines
