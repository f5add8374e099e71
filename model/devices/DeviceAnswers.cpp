// Answers to the commands a device queued under an internal command id:
// the pending action the answer belongs to, the states it settles (the
// device's, its loops', readers' and outputs'), the type and version a
// panel reports, the repeated key read, and the common finish that tells
// the requester and removes the pending action.
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "model/base/LongStatus.h"
#include "model/base/ModelLog.h"
#include "model/devices/CommandIds.h"
#include "model/devices/PanelAnswer.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {

using platform::literals::operator""_w;

uint8_t TPanelAnswer::Byte(std::size_t i) const {
  if (i < kDataStart) return reinterpret_cast<const uint8_t*>(this)[i];
  return i < DataEnd() ? Data[i - kDataStart] : 0;
}

lines::TFrame TPanelAnswer::DataFrame() const {
  return lines::TFrame(Data, std::min<std::size_t>(lData, lines::TFrame::kMaxLength));
}

std::optional<TPanelAnswer> TPanelAnswer::FromAnswerText(std::string_view text) {
  text = text.substr(0, lines::TFrame::kMaxLength);
  if (text.size() <= 2) return std::nullopt;
  TPanelAnswer record;
  record.lData = static_cast<uint8_t>(text.size() - 2);
  record.tpData = kDataAnswer;
  record.Data[0] = static_cast<uint8_t>(text[0]);
  for (std::size_t i = 1; i < record.lData; ++i) record.Data[i] = static_cast<uint8_t>(text[i + 1]);
  return record;
}

namespace {

// Line modes.
constexpr int32_t kDirectMode = 1, kPanelMode = 2;
// Reply codes.
constexpr uint8_t kStateReply = 26;
constexpr uint8_t kReaderConfirmed = '$';
constexpr uint8_t kReaderStatus = 'H';
constexpr uint8_t kOutputReply = 58;
constexpr uint8_t kOutputReplyKind = 7;
constexpr uint8_t kGroupReply = 88;
constexpr uint8_t kGroupOutputs = 6, kGroupOutputsHigh = 12, kGroupLoops = 2;
// The zone answer's block that carries states.
constexpr uint8_t kStatesBlock = 4;
// A zone answer's blocks begin at this data byte: element, sub-kind, n,
// then n states.
constexpr std::size_t kFirstBlock = 3, kBlockHeader = 3;
// Output states of the high group are told as 400 + state.
constexpr int32_t kHighOutputStates = 400;
// The states an answer adds after its own: an output not in fault, a loop
// without a lost device, and contact present.
constexpr int32_t kOutputFault = 126, kOutputNormal = 127;
constexpr int32_t kLoopLost = 187, kLoopAskAgain = 188;
constexpr int32_t kContact = 251;
// Panel configuration answers: the kinds in record byte 7.
constexpr uint8_t kPanelTypeVersion = 7, kPanelLoopState = 8;
// A version in a panel answer: at most the bytes of 32 bits.
constexpr std::size_t kMaxVersionBytes = 4;
// Answer texts shorter than these carry nothing for the handling.
constexpr std::size_t kShortestAnswer = 5;
constexpr std::size_t kShortestKeyAnswer = 6;
// Where the finish notes each answer it reports to a requester.
constexpr const char* kAnswerLog = "xml_log_rpc.txt";

// The reply code and body bytes of an answer in either form, read only
// within its data: a text without its check byte, a record up to lData.
class TReply {
 public:
  static TReply OfText(const TFrame& text) {
    return {text.Data(), 2, text.Length() > 0 ? text.Length() - 1 : 0};
  }
  static TReply OfRecord(const TPanelAnswer& record) {
    return {reinterpret_cast<const uint8_t*>(&record), TPanelAnswer::kDataStart + 1,
            record.DataEnd()};
  }
  uint8_t Code() const { return Body(0); }
  // Body byte k (k from 1); 0 outside the data.
  uint8_t Body(std::size_t k) const { return Has(k) ? bytes_[replyAt_ + k] : 0; }
  bool Has(std::size_t k) const { return replyAt_ + k < end_; }

 private:
  TReply(const uint8_t* bytes, std::size_t replyAt, std::size_t end)
      : bytes_(bytes), replyAt_(replyAt), end_(end) {}
  const uint8_t* bytes_;
  std::size_t replyAt_, end_;
};

// Reader number 0 stands for every reader, n for reader n (1 the first).
template <class F>
void ForReaders(const TRSDevice& device, uint8_t number, F&& apply) {
  const std::vector<TRSComponentDevice*>& readers = device.Readers();
  if (number == 0) {
    // A reader's state change may reach code that rebuilds the array.
    for (TRSComponentDevice* component : std::vector<TRSComponentDevice*>(readers))
      if (auto* reader = dynamic_cast<TReaderView*>(component)) apply(*reader);
    return;
  }
  if (number <= readers.size())
    if (auto* reader = dynamic_cast<TReaderView*>(readers[number - 1u])) apply(*reader);
}

// The request record of a raw packet's pending action; nil for any other.
TRequestPtr RawRequest(const TRSActionRecord& action) {
  if (action.CommandID != cmd::kRawPacket && action.CommandID != cmd::kPanelRawPacket) return {};
  const auto* request = std::get_if<TRequestPtr>(&action.CallerValue);
  return request ? *request : nullptr;
}

bool IsIntegerParam(const TActionParam& param) {
  return param.Kind == platform::varInteger || param.Kind == platform::varInt64;
}

}  // namespace

// What one answer is being worked on with: the device, the pending action
// (a copy: the handling may queue commands and so move the table), the
// answer in both forms, and the text the finish reports.
struct TRSDevice::TAnswerWork {
  TRSDevice& Device;
  const TRSActionRecord& Action;
  int32_t CommandID;
  const TPanelAnswer* Record;
  const TFrame Text;
  IRSLine& Line;
  std::string Reported;
  TDateTime Now;

  // The object the sender stored: the caller value, else the caller tag
  // (the loop queries keep their loop there); nil when it has gone.
  TAbstractRSObj* Owner() const {
    TAbstractRSObj* owner = ResolveCallerObject(Action.CallerValue);
    return owner ? owner : ResolveCallerObject(Action.CallerTag);
  }
  // The record turned into answer text where the device sits behind a
  // panel and a record came; the text otherwise.
  std::string PanelText() const {
    if (Record && AddressPanel(Device.DeviceAddress) != 0)
      return TRSDevice::AnswerToPacket(Record->DataFrame());
    return Text.ToString();
  }

  void Dispatch();
  void LoopAnswer();
  void DeviceStateAnswer();
  void ReaderAnswer(bool recordForm);
  void KeyReadAnswer();
  void ControlAnswer();
  void OutputAnswer();
  void ZoneAnswer();
  void PanelConfigAnswer();
};

void TRSDevice::ProcessAnswer(int32_t packetID, int32_t commandID, const TPanelAnswer* record,
                              const std::string& text) {
  const int position = TClassRSAction::IndexOfID(packetID, &actions_);
  if (position < 0) return;
  const TRSActionRecord action = actions_[static_cast<std::size_t>(position)];
  if (const TRequestPtr request = RawRequest(action); request && OnRawAnswer)
    OnRawAnswer(request.get(), 0, {}, this);
  IRSLine* line = DeviceLine();
  // Without the line the answer cannot be read for its mode; the action
  // waits for the line's own end of it.
  if (!line) return;

  TAnswerWork work{
      *this, action, commandID,      record, TFrame::FromString(text.substr(0, TFrame::kMaxLength)),
      *line, {},     platform::Now()};
  try {
    work.Dispatch();
  } catch (const std::exception& e) {
    ModelLog("Answer " + std::to_string(commandID) + " of device " + GetAddressText() + ": " +
             e.what());
  }
  try {
    TAbstractRSObj* answered = GetZoneComponent(action.Request.Kind, action.Request.Address);
    if (!answered) answered = this;
    const uint64_t tag = action.Request.Tag;
    if (OnCommandAnswer && tag != 0) {
      rpc::TLogFile::Write(
          kAnswerLog, std::string("получен ответ на rs команду "_w) + std::to_string(tag) + " " +
                          platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", work.Now) + " ");
      OnCommandAnswer(answered, 0, false, work.Reported, tag);
    }
  } catch (const std::exception& e) {
    ModelLog("Answer " + std::to_string(commandID) + " of device " + GetAddressText() +
             " not reported: " + e.what());
  } catch (...) {
    ModelLog("Answer " + std::to_string(commandID) + " of device " + GetAddressText() +
             " not reported");
  }
  TClassRSAction::Delete(packetID, &actions_);
}

void TRSDevice::TAnswerWork::Dispatch() {
  const bool noAnswer = Record ? Record->tpData == TPanelAnswer::kNoAnswer : Text.Empty();
  if (noAnswer) {
    if (const TRequestPtr request = RawRequest(Action))
      Device.ProcessMissingRawAnswer(request, true);
    return;
  }
  switch (CommandID) {
    case cmd::kRawPacket:
    case cmd::kPanelRawPacket: {
      const std::optional<TFrame> frame =
          Record ? std::optional<TFrame>(Record->DataFrame()) : std::nullopt;
      Reported = Device.ProcessRawAnswer(Action, frame ? &*frame : nullptr, Text.ToString());
      break;
    }
    case cmd::kLoopQuery:
    case cmd::kLoopCommand:
    case cmd::kPanelLoopQuery:
      LoopAnswer();
      break;
    case cmd::kDeviceQuery:
    case cmd::kPanelDeviceQuery:
      DeviceStateAnswer();
      break;
    case cmd::kReaderCommand:
    case cmd::kPanelReaderCommand:
      ReaderAnswer(CommandID == cmd::kPanelReaderCommand);
      break;
    case cmd::kLastKey:
    case cmd::kPanelLastKey:
      KeyReadAnswer();
      break;
    case cmd::kControlPacket:
    case cmd::kPanelControlPacket:
      ControlAnswer();
      break;
    case cmd::kOutputQuery:
    case cmd::kPanelOutputQuery:
      OutputAnswer();
      break;
    case cmd::kGroupQuery:
    case cmd::kPanelGroupQuery:
      ZoneAnswer();
      break;
    case cmd::kPanelConfig:
    case cmd::kPanelConfig2:
      PanelConfigAnswer();
      break;
    default:
      // The panel's clock (1250) changes nothing in the model.
      break;
  }
}

void TRSDevice::TAnswerWork::LoopAnswer() {
  auto* loop = dynamic_cast<TRSShl*>(Owner());
  if (!loop) return;
  std::string text = Text.ToString();
  if (CommandID == cmd::kPanelLoopQuery && Record)
    text = TRSDevice::AnswerToPacket(Record->DataFrame());
  Reported = text;
  if (loop->ProcessZoneState(TFrame::FromString(text), nullptr, 1, false, Now)) return;
  loop->SetStateAndNotify(-1);
}

void TRSDevice::TAnswerWork::DeviceStateAnswer() {
  const int32_t mode = Line.WorkMode();
  if (mode == kDirectMode) {
    const TReply reply = TReply::OfText(Text);
    if (Text.Length() < kShortestAnswer || reply.Code() != kStateReply || reply.Body(1) != 0)
      return;
    Device.ApplyState(kContact, false, Now, 0);
    // From text byte 5 up to the check byte, which is no state.
    for (std::size_t k = 2; reply.Has(k); ++k) Device.ApplyState(reply.Body(k), false, Now, 0);
    Device.StateKnown = true;
  } else if (mode == kPanelMode) {
    if (!Record) {
      if (Device.States().IndexOfState(kContact) >= 0) Device.HandleLostDevice();
      return;
    }
    const TReply reply = TReply::OfRecord(*Record);
    if (Record->lData == 0 || Record->tpData != TPanelAnswer::kDataAnswer ||
        reply.Code() != kStateReply || reply.Body(1) != 0)
      return;
    Device.States().Clear();
    Device.ApplyState(kContact, false, Now, 0);
    // Data bytes 3 to lData - 3: the last two are the panel's, not states.
    for (std::size_t i = TPanelAnswer::kDataStart + 3; i + 2 < Record->DataEnd(); ++i)
      Device.ApplyState(Record->Byte(i), false, Now, 0);
    Device.StateKnown = true;
  }
  if (Device.OnTypeVersion)
    Device.OnTypeVersion(&Device, Action.PacketID, Device.DevType, Device.DeviceAddress);
}

void TRSDevice::TAnswerWork::ReaderAnswer(bool recordForm) {
  if (recordForm && !Record) return;
  const TReply reply = recordForm ? TReply::OfRecord(*Record) : TReply::OfText(Text);
  if (!reply.Has(2)) return;
  const uint8_t first = reply.Body(1), second = reply.Body(2);
  // "$": the command and the reader; "H": the reader and its flags, which
  // the record form confirms as the command they stand for.
  if (reply.Code() == kReaderConfirmed)
    ForReaders(Device, second, [&](TReaderView& reader) {
      reader.ConfirmAccessCommand(first);
      reader.StateKnown = true;
    });
  else if (reply.Code() == kReaderStatus)
    ForReaders(Device, first, [&](TReaderView& reader) {
      if (recordForm)
        reader.ConfirmAccessCommand(TReaderView::CommandFromFlags(second));
      else
        reader.SetStateFromFlags(second);
      reader.StateKnown = true;
    });
}

void TRSDevice::TAnswerWork::KeyReadAnswer() {
  const TFrame text = TFrame::FromString(PanelText());
  if (text.Length() < kShortestKeyAnswer) return;
  // An access event: the key was read, the request ends.
  if (XMLEvents && XMLEvents->GetEvent(text[2]).category == std::string("ДОСТУП"_w)) return;
  int32_t reader = 0;
  if (const auto* params = std::get_if<std::shared_ptr<TParamsAction>>(&Action.CallerTag);
      params && *params) {
    for (int i : {0, 1})
      if (const TActionParam param = (*params)->GetParam(i); IsIntegerParam(param))
        reader = static_cast<int32_t>(param.Value.AsInt64());
  }
  std::string why;
  Device.ReadKeyFromDevice(static_cast<uint8_t>(reader), why);
}

void TRSDevice::TAnswerWork::ControlAnswer() {
  if (AddressPanel(Device.DeviceAddress) == 0) {
    if (Text.Length() >= kShortestAnswer) Reported = Text.ToString();
    return;
  }
  if (!Record || Record->lData == 0) return;
  constexpr uint8_t kShortestControlData = 4;
  if (Record->tpData != TPanelAnswer::kDataAnswer || Record->lData < kShortestControlData) return;
  // In the direct answer's places: the reply code and its successor, then
  // the body.
  const uint8_t code = Record->Byte(TPanelAnswer::kDataStart + 1);
  Reported.push_back(static_cast<char>(code));
  Reported.push_back(static_cast<char>(code + 1));
  for (std::size_t i = TPanelAnswer::kDataStart + 2; i < Record->DataEnd(); ++i)
    Reported.push_back(static_cast<char>(Record->Byte(i)));
}

void TRSDevice::TAnswerWork::OutputAnswer() {
  const int32_t mode = Line.WorkMode();
  std::optional<TReply> reply;
  if (mode == kDirectMode && Text.Length() >= kShortestAnswer) reply = TReply::OfText(Text);
  if (mode == kPanelMode && Record && Record->lData > 0 &&
      Record->tpData == TPanelAnswer::kDataAnswer)
    reply = TReply::OfRecord(*Record);
  if (!reply) return;
  std::vector<int32_t> states;
  const uint8_t kind = reply->Body(1);
  if (reply->Code() == kOutputReply) {
    if (kind != kOutputReplyKind) return;
    if (reply->Has(2)) states.push_back(reply->Body(2));
  } else if (reply->Code() == kGroupReply) {
    if (kind != kGroupOutputs && kind != kGroupOutputsHigh) return;
    const std::size_t n = reply->Body(4);
    const int32_t base = kind == kGroupOutputsHigh ? kHighOutputStates : 0;
    for (std::size_t i = 0; i < n && reply->Has(5 + i); ++i)
      states.push_back(base + reply->Body(5 + i));
  } else {
    return;
  }
  auto* output = dynamic_cast<TRSOutKey*>(Owner());
  if (!output || states.empty()) return;
  for (int32_t state : states) output->ApplyState(state, false, Now, 0);
  if (std::find(states.begin(), states.end(), kOutputFault) == states.end())
    output->ApplyState(kOutputNormal, false, Now, 0);
  output->ApplyState(kContact, false, Now, 0);
  output->StateKnown = true;
}

void TRSDevice::TAnswerWork::ZoneAnswer() {
  std::optional<TPanelAnswer> converted;
  const TPanelAnswer* record = Record;
  if (!record) {
    converted = TPanelAnswer::FromAnswerText(Text.ToString());
    if (converted) record = &*converted;
  }
  if (!record || record->lData == 0 || record->tpData != TPanelAnswer::kDataAnswer) return;
  const TReply reply = TReply::OfRecord(*record);
  if (reply.Code() != kGroupReply) return;
  int32_t kind = 0;
  if (reply.Body(1) == kGroupLoops)
    kind = otLoop;
  else if (reply.Body(1) == kGroupOutputs)
    kind = otOutput;
  else
    return;
  TRSCollectZone* zones = Device.Zones();
  const std::size_t end = record->DataEnd();
  for (std::size_t block = kFirstBlock; block < record->lData;) {
    const std::size_t at = TPanelAnswer::kDataStart + block;
    const uint8_t element = record->Byte(at), subKind = record->Byte(at + 1);
    const std::size_t n = record->Byte(at + 2);
    if (subKind != kStatesBlock) {
      block += kBlockHeader;
      continue;
    }
    // A block of states spans its header and its n states, matched or not.
    const std::size_t first = at + kBlockHeader;
    const std::size_t present = first < end ? std::min(n, end - first) : 0;
    TRSZone* zone = zones ? zones->Zone(zones->IndexOfZone(element, kind)) : nullptr;
    if (TRSComponentDevice* component = zone ? zone->Component() : nullptr) {
      bool marked = false;
      for (std::size_t i = 0; i < present; ++i) {
        const int32_t state = record->Byte(first + i);
        marked = marked || state == (kind == otOutput ? kOutputFault : kLoopLost);
        component->ApplyState(state, false, Now, 0);
      }
      if (!marked)
        component->ApplyState(kind == otOutput ? kOutputNormal : kLoopAskAgain, false, Now, 0);
      component->StateKnown = true;
    }
    if (present < n) break;
    block += kBlockHeader + n;
  }
}

void TRSDevice::TAnswerWork::PanelConfigAnswer() {
  if (!Record || Record->Marker[0] != AddressPanel(Device.DeviceAddress) || Record->lData == 0)
    return;
  constexpr uint8_t kShortestPanelData = 4;
  if (Record->tpData != TPanelAnswer::kConfigAnswer || Record->lData < kShortestPanelData) return;
  const std::size_t start = TPanelAnswer::kDataStart + 1;
  if (Record->Byte(start) != AddressDevice(Device.DeviceAddress)) return;
  switch (Record->Byte(TPanelAnswer::kDataStart)) {
    case kPanelTypeVersion: {
      const int32_t type = Record->Byte(start + 1);
      // The bytes after the type, low first; lData - 3 bytes in all.
      const std::size_t count = Record->lData - 3u;
      const std::size_t versionBytes = std::min(count > 2 ? count - 2 : 0, kMaxVersionBytes);
      uint32_t version = 0;
      for (std::size_t i = 0; i < versionBytes; ++i)
        version |= uint32_t{Record->Byte(start + 2 + i)} << (8 * i);
      Device.SetDeviceType(type);
      Device.SetVersion(static_cast<int32_t>(version));
      if (Device.OnTypeVersion)
        Device.OnTypeVersion(&Device, Action.PacketID, type, Device.DeviceAddress);
      break;
    }
    case kPanelLoopState: {
      const int position = Device.IndexOfLoopNumber(Record->Byte(start + 1));
      TRSShl* loop = position >= 0 ? Device.Loops()[static_cast<std::size_t>(position)] : nullptr;
      if (!loop) return;
      loop->States().Clear();
      loop->SetStateAndNotify(Record->Byte(start + 2));
      loop->SetStateAndNotify(kContact);
      loop->StateKnown = true;
      break;
    }
    default:
      break;
  }
}

}  // namespace kes::model
