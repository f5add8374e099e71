/*
 * Turns core events into fixed-size byte records, reads fields back out of them and sends them on.
 * BuildEventRecord starts from a zeroed array, lets WriteBody fill the part that depends on the
 * type code, then adds the header fields; a body that does not match its type gives no record.
 * RecordText works in the other direction and formats a finished record as a line of text, so
 * writer and reader must agree on the offsets below. TfrmKesCore::SendEventRecord builds a record,
 * passes it to the event sender's window and hands new and old events to the listeners as well.
 */
#include "core/events/EventRecord.h"

#include <cmath>
#include <span>

#include "CoreComp/ProtocolTexts.h"
#include "core/window/ByteFields.h"
#include "core/window/KesCore.h"
#include "core/shell/ShellRecord.h"
#include "model/base/CoreKesObj.h"
#include "model/base/LongStatus.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using platform::Format;

namespace {

constexpr std::size_t kAddressOffset = 0;
constexpr std::size_t kKeyOffset = 8;
constexpr std::size_t kIDOffset = 16;
constexpr std::size_t kMasterIDOffset = 20;
constexpr std::size_t kCompIDOffset = 24;
constexpr std::size_t kIndexOffset = 28;
constexpr std::size_t kTypeOffset = 32;
constexpr std::size_t kBody = kEventRecordBodyOffset;

// The four fields of an item fill 20 bytes; the last 4 stay zero. A full list takes 1 + 32 * 24 =
// 769 bytes, so one starting at 16 ends exactly at the 785 bytes of the body. A larger item or
// more items would need a larger record.
constexpr std::size_t kStateItemSize = 24;
// Where the state list starts in the body: after three words for a device,
// after two words and 8 zero bytes for the others.
constexpr std::size_t kDeviceStatesAt = 12;
constexpr std::size_t kObjectStatesAt = 16;
constexpr std::size_t kAccessBlockAt = 12;

// Holds a view of the caller's record, which must outlive the writer. The width of a write follows
// from the argument's type, so the field types of the body structs are part of the layout.
class TWriter {
 public:
  explicit TWriter(TCoreEventRecord& record) : bytes_(record) {}
  template <class T>
  void Put(std::size_t offset, T value) {
    PutLE(bytes_, offset, value);
  }
  // Sets the flag byte, then packs the items behind it. With a body offset of 16 the flag is at
  // 52, item 0 at 53 and item 1 at 77. Unused slots are not touched and rely on the record having
  // been zeroed.
  void PutStates(std::size_t bodyOffset, const std::vector<TStateItem>& items) {
    const std::size_t at = kBody + bodyOffset;
    bytes_[at] = items.empty() ? 0 : 1;
    for (std::size_t i = 0; i < items.size() && i < kStateItems; ++i) {
      const std::size_t item = at + 1 + i * kStateItemSize;
      Put(item, items[i].Time);
      Put(item + 8, items[i].Kind);
      Put(item + 12, items[i].State);
      Put(item + 16, items[i].ID);
    }
  }

 private:
  std::span<std::uint8_t> bytes_;
};

// The types that share TObjectStateBody. Device state is left out because its body has a third
// word and its list starts earlier.
bool IsObjectStateType(std::int32_t type) {
  switch (type) {
    case kRecLoopState:
    case kRecAccessPointState:
    case kRecReaderState:
    case kRecOutputState:
    case kRecPartitionState:
    case kRecGroupState:
      return true;
    default:
      return false;
  }
}

// False when the body is not the one the type carries.
bool WriteBody(TWriter& w, std::int32_t type, const TEventRecordBody& body) {
  // In each branch get_if gives null when the variant holds another alternative, so a mismatch is
  // refused before a byte is written.
  if (type == kRecTypeVersion) {
    const auto* b = std::get_if<TTypeVersionBody>(&body);
    if (!b) return false;
    w.Put(kBody, b->Type);
    w.Put(kBody + 4, b->Version);
    return true;
  }
  if (type == kRecDeviceState) {
    const auto* b = std::get_if<TDeviceStateBody>(&body);
    if (!b) return false;
    w.Put(kBody, b->State);
    w.Put(kBody + 4, b->DeviceType);
    w.Put(kBody + 8, b->Version);
    w.PutStates(kDeviceStatesAt, b->States);
    return true;
  }
  if (IsObjectStateType(type)) {
    const auto* b = std::get_if<TObjectStateBody>(&body);
    if (!b) return false;
    w.Put(kBody, b->Number);
    w.Put(kBody + 4, b->State);
    w.PutStates(kObjectStatesAt, b->States);
    return true;
  }
  if (type == kRecNewEvent || type == kRecOldEvent) {
    const auto* b = std::get_if<TEventBody>(&body);
    if (!b) return false;
    w.Put(kBody, b->Event);
    w.Put(kBody + 4, b->Data);
    w.Put(kBody + 8, b->Time);
    w.Put(kBody + 16, b->RenameID);
    w.Put(kBody + 20, b->SourceKind);
    return true;
  }
  if (type == kRecAccessEvent || type == kRecOldAccessEvent) {
    const auto* b = std::get_if<TAccessEventBody>(&body);
    if (!b) return false;
    const TAccessBlock& a = b->Access;
    // The block starts at 36 + 12 = 48, behind the 8-byte time and the 4-byte event, and its last
    // field ends at byte 88. It is packed: AccessNumber takes one byte at 28, so Zone begins
    // unaligned at 29.
    const std::size_t at = kBody + kAccessBlockAt;
    w.Put(kBody, b->Time);
    w.Put(kBody + 8, b->Event);
    w.Put(at, a.Flags);
    for (std::size_t i = 0; i < a.KeyCode.size(); ++i) w.Put(at + 4 + i, a.KeyCode[i]);
    w.Put(at + 12, a.KeyID);
    w.Put(at + 16, a.ReaderID);
    w.Put(at + 20, a.PersonID);
    w.Put(at + 24, a.AccessObjectID);
    w.Put(at + 28, a.AccessNumber);
    w.Put(at + 29, a.Zone);
    w.Put(at + 33, a.ReaderKind);
    w.Put(at + 37, a.ObjectID);
    return true;
  }
  if (type == kRecRawFrame) {
    const auto* b = std::get_if<TRawFrameBody>(&body);
    if (!b) return false;
    // One byte is enough for the length because a frame holds at most 255 bytes; length and frame
    // together then take at most 256 of the 785 body bytes.
    w.Put(kBody, static_cast<std::uint8_t>(b->Frame.Length()));
    for (std::size_t i = 0; i < b->Frame.Length(); ++i) w.Put(kBody + 1 + i, b->Frame[i]);
    return true;
  }
  return false;
}

bool CarriesCommandSource(std::int32_t type) {
  return type == kRecNewEvent || type == kRecOldEvent || type == kRecAccessEvent ||
         type == kRecOldAccessEvent;
}

template <class T>
T Field(const TCoreEventRecord& record, std::size_t offset) {
  return GetLE<T>(record, offset);
}

std::string AddressBytes(std::uint32_t a) {
  return Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// The RS address a state item carries in its time field; 0 when the field
// holds no address.
std::uint32_t ItemAddress(double time) {
  // Converting a double outside the target's range is undefined in C++, so the range is tested
  // before the cast. NaN fails both comparisons and is caught by isfinite alone.
  if (!std::isfinite(time) || time < 0 || time > 4294967295.0) return 0;
  return static_cast<std::uint32_t>(time);
}

// Reads back what PutStates wrote. The record has no item count, so all 32 slots are visited and
// those with state 0 are passed over, whether unused or really zero.
void AppendStates(std::string& text, const TCoreEventRecord& record, std::size_t bodyOffset,
                  bool withSource) {
  const std::size_t at = kBody + bodyOffset;
  if (record[at] == 0) return;
  text += " Полное состояние:"_w;
  for (std::size_t i = 0; i < kStateItems; ++i) {
    const std::size_t item = at + 1 + i * kStateItemSize;
    const auto state = Field<std::int32_t>(record, item + 12);
    if (state == 0) continue;
    if (withSource)
      text +=
          Format("/%d-%s%d-%s%s", state, "тип:"_w.data(), Field<std::int32_t>(record, item + 8),
                 "Адрес:"_w.data(), AddressBytes(ItemAddress(Field<double>(record, item))).c_str());
    else
      text += Format("/%d", state);
  }
}

}  // namespace

std::vector<TStateItem> StateItemsOf(const model::TLongStatusObject& list) {
  std::vector<TStateItem> items;
  for (const model::TLongStatusObj& r : list.Records()) {
    if (items.size() == kStateItems) break;
    // The braces follow the declaration order of TStateItem: Time, Kind, State, ID. Three of these
    // have the same type, so reordering the struct would swap values without a compile error.
    items.push_back({r.time, r.kind, r.status.number, r.id});
  }
  return items;
}

std::optional<TCoreEventRecord> BuildEventRecord(std::int32_t id, std::int32_t type,
                                                 std::uint64_t address, std::int64_t key,
                                                 const TEventRecordBody& body,
                                                 const model::TCoreKesObj* object,
                                                 std::int32_t index) {
  if (std::holds_alternative<std::monostate>(body)) return std::nullopt;
  // The braces zero the whole array. Gaps in a body, unused list slots and the two command source
  // fields depend on this when nothing is written to them.
  TCoreEventRecord record{};
  TWriter w(record);
  if (!WriteBody(w, type, body)) return std::nullopt;
  if (object && CarriesCommandSource(type)) {
    w.Put(kMasterIDOffset, object->GetMasterID());
    w.Put(kCompIDOffset, object->GetCompID());
  }
  w.Put(kAddressOffset, address);
  w.Put(kKeyOffset, key);
  w.Put(kIDOffset, id);
  w.Put(kIndexOffset, index);
  w.Put(kTypeOffset, type);
  return record;
}

// Built directly because WriteBody has no branch for this type and BuildEventRecord would return
// nothing for it.
TCoreEventRecord EndOfLoadRecord() {
  TCoreEventRecord record{};
  PutLE(std::span(record), kTypeOffset, kRecEndOfLoad);
  return record;
}

std::int32_t RecordType(const TCoreEventRecord& record) {
  return Field<std::int32_t>(record, kTypeOffset);
}
std::int32_t RecordID(const TCoreEventRecord& record) {
  return Field<std::int32_t>(record, kIDOffset);
}
std::uint64_t RecordAddress(const TCoreEventRecord& record) {
  return Field<std::uint64_t>(record, kAddressOffset);
}

std::string RecordText(const TCoreEventRecord& record) {
  const std::int32_t type = RecordType(record);
  // Reads the n-th 4-byte word of the body: word(2) is at body offset 8, which is where an access
  // event keeps its event code after the 8-byte time.
  const auto word = [&](std::size_t n) { return Field<std::int32_t>(record, kBody + 4 * n); };
  std::string text = " " + AddressBytes(static_cast<std::uint32_t>(RecordAddress(record))) +
                     Format(": Id:%d", RecordID(record));
  text += lines::AnswerText(type);
  switch (type) {
    case kRecTypeVersion:
      text += Format(" %s%d %s %d", "тип:"_w.data(), word(0), "версия:"_w.data(), word(1));
      break;
    case kRecDeviceState:
    case kRecLoopState:
    case kRecReaderState:
    case kRecOutputState:
    case kRecPartitionState:
    case kRecGroupState:
      text += Format(" %s%d %s%d ", "Индекс:"_w.data(), word(0), "Состояние:"_w.data(), word(1));
      AppendStates(text, record, type == kRecDeviceState ? kDeviceStatesAt : kObjectStatesAt, true);
      break;
    case kRecAccessPointState:
      text +=
          Format(" %s%d %s%d ", "Индекс:"_w.data(), word(0), "Состояние двери:"_w.data(), word(1));
      AppendStates(text, record, kObjectStatesAt, false);
      break;
    case kRecNewEvent:
    case kRecOldEvent:
      text += " соб:\""_w;
      text += type == kRecNewEvent ? "новое"_w : "старое"_w;
      text += Format("\" %s%d %s%d  %s%s", "№"_w.data(), word(0), "Данные:"_w.data(), word(1),
                     "Время:"_w.data(), DateTimeLogText(Field<double>(record, kBody + 8)).c_str());
      break;
    case kRecAccessEvent:
      text += Format(" %s%d %s%s", "Событие:"_w.data(), word(2), "Время:"_w.data(),
                     DateTimeLogText(Field<double>(record, kBody)).c_str());
      break;
    case kRecRawFrame: {
      text += " RS ответ:"_w;
      // The length comes from the record, but one byte cannot exceed 255, so the loop stays inside
      // the body. A frame of 5, 6, 7 is shown as "-5-6-7".
      const std::uint8_t n = record[kBody];
      for (std::size_t i = 0; i < n; ++i) text += Format("-%u", record[kBody + 1 + i]);
      break;
    }
    default:
      break;
  }
  return text;
}

}  // namespace kes::core

// --- The main window's side --------------------------------------------------

namespace kes::core {

void TfrmKesCore::SendEventRecord(std::int32_t id, std::int32_t type, std::uint64_t address,
                                  std::int64_t key, const TEventRecordBody& body,
                                  const model::TCoreKesObj* object, std::int32_t index) {
  // No record reaches a client after the close's own record (phase 1), nor
  // once the second phase has begun.
  if (closing_ || recordsStopped_) return;
  const std::optional<TCoreEventRecord> record =
      BuildEventRecord(id, type, address, key, body, object, index);
  if (!record) return;
  // SendMessage returns after the message has been handled, so a pointer to the local record is
  // enough. The receiver must copy the bytes if it needs them later. Without a sender the
  // listeners below are still notified.
  if (senderEvent_)
    platform::SendMessage(senderEvent_->Handle(), WM_SENDER_CORE_EVENT,
                          static_cast<platform::WPARAM>(type),
                          reinterpret_cast<platform::LPARAM>(&*record));
  if (type == kRecNewEvent) NotifyEventListeners(*record, "new");
  if (type == kRecOldEvent) NotifyEventListeners(*record, "old");
}

}  // namespace kes::core
