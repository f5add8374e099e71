/*
 * Keeps a bounded table of pending RPC calls, found again by numeric id, and holds helpers that
 * read tags from RPC structs and map method names to answer names. A push copies its arguments,
 * takes a slot through FreeSlot and returns an id; later calls use that id to count progress,
 * refresh the entry's time or remove it. Slots, the live count and the id counter are shared
 * state, and id 0 marks an unused slot. Indexes hold only until the next removal, so keep ids
 * instead. Nothing here locks.
 */
#include "xmlrpc/RpcStack.h"

#include "platform/Convert.h"
#include "platform/DateTime.h"

namespace kes::rpc {

using platform::BoolToStr;
using platform::Exception;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::IntToStr;
using platform::TDateTime;
using platform::TFormatSettings;

namespace {

constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxAddressLength = 255;
constexpr int64_t kMaxPushId = 2147483647;
constexpr int64_t kMaxStructsId = 281474976710655;  // 2^48 - 1

// The limit n counts bytes, not characters.
std::string Cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

// Both views are copied to strings first, because Format needs zero-terminated text. Reading a
// missing tag "X" gives "Error in Tag [X]: Tag was not found".
ERPCTagValueError::ERPCTagValueError(std::string_view tagName, std::string_view reason)
    : Exception(Format("Error in Tag [%s]: %s", std::string(tagName).c_str(),
                       std::string(reason).c_str())),
      tagName_(tagName) {}

// Reuses the first slot with id 0, else grows the table and returns the first new index. With 4
// used slots and growthStep_ 4 it returns 4, leaving 5 to 7 spare for later pushes. growthStep_
// must be at least 1, or the returned index lies outside the table. The caller sets Id and raises
// live_.
int TRPCStack::FreeSlot() {
  if (live_ >= maxEntries_) throw ERPCStackFull();
  int index = IndexOf(0);
  if (index >= 0) return index;
  index = Count();
  slots_.resize(slots_.size() + static_cast<std::size_t>(growthStep_));
  return index;
}

int64_t TRPCStack::Push(const TRpcParamList* params, int32_t tag, std::string_view methodName,
                        std::string_view peerIp) {
  // A full table refuses before anything is copied.
  if (live_ >= maxEntries_) throw ERPCStackFull();
  // Copied first, so that a parameter that cannot be copied leaves the table as it was.
  std::shared_ptr<TRpcStackParams> copies;
  if (params) {
    copies = std::make_shared<TRpcStackParams>();
    for (const auto& p : *params) {
      auto r = std::make_unique<TRpcResult>();
      r->Assign(*p);
      copies->Results.push_back(std::move(r));
    }
  }
  const int index = FreeSlot();
  // Ids run from 1 to 2147483647 and then start at 1 again; 0 is skipped because it would make the
  // slot look unused.
  counter_ = counter_ >= kMaxPushId ? 1 : counter_ + 1;
  TRpcStackItem& slot = slots_[static_cast<std::size_t>(index)];
  slot.Id = counter_;
  slot.Touched = platform::GetTickCount64();
  slot.PeerIp = Cut(std::string(peerIp), kMaxAddressLength);
  ++live_;
  // With null params the entry still gets an id, a time and the peer's address, but tag and
  // methodName are not stored.
  if (params) {
    slot.Tag = tag;
    slot.MethodName = Cut(std::string(methodName), kMaxNameLength);
    std::string address;
    if (!params->empty() && (*params)[0]->IsStruct() && (*params)[0]->GetAsStruct()) {
      const TRpcStruct& s = *(*params)[0]->GetAsStruct();
      // Both tags are optional, so a missing one gives an empty string instead of an exception
      // after the slot has been counted. A tag of another simple type is turned into text: integer
      // 7 becomes "7".
      slot.AnswerMethod =
          Cut(TagValueToString(ReadTagValue("MethodNameForAnswer", s, kTagString, 0, true)),
              kMaxNameLength);
      address = Cut(TagValueToString(ReadTagValue("IPSERVER", s, kTagString, 0, true)),
                    kMaxAddressLength);
    }
    slot.Addresses = {address};
    slot.Params = std::move(copies);
  }
  return slot.Id;
}

int64_t TRPCStack::PushStructs(const std::vector<PRpcStruct>* structs) {
  std::shared_ptr<TRpcStackParams> copies;
  if (structs) {
    copies = std::make_shared<TRpcStackParams>();
    for (const auto& s : *structs) {
      auto c = std::make_shared<TRpcStruct>();
      // A null pointer becomes an empty struct, so the copies keep the positions of the originals.
      if (s) c->Assign(*s);
      copies->Structs.push_back(std::move(c));
    }
  }
  const int index = FreeSlot();
  // The counter is the one Push uses, so after it has passed 2147483647 here, the next Push on the
  // same object starts again at 1.
  counter_ = counter_ > kMaxStructsId ? 1 : counter_ + 1;
  TRpcStackItem& slot = slots_[static_cast<std::size_t>(index)];
  slot.Id = counter_;
  slot.Touched = platform::GetTickCount64();
  ++live_;
  slot.Params = std::move(copies);
  return slot.Id;
}

void TRPCStack::Remove(int64_t id) {
  if (id == 0) return;
  int index = IndexOf(id);
  if (index >= 0) Delete(index);
}

// Fills the gap with the last slot instead of shifting the rest, so the order changes and the
// former last entry gets this index. An index out of range is ignored.
void TRPCStack::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  auto& slot = slots_[static_cast<std::size_t>(index)];
  // Spare slots were never counted, so deleting one must leave live_ alone.
  if (slot.Id != 0) --live_;
  slot.Params.reset();
  slot.Addresses.clear();
  if (index != Count() - 1) slot = std::move(slots_.back());
  slots_.pop_back();
}

// The result is a copy that shares Params with the table, so the parameters outlive a later
// Delete. A spare slot can be returned too, with Id 0.
TRpcStackItem TRPCStack::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return slots_[static_cast<std::size_t>(index)];
}

int TRPCStack::IndexOf(int64_t id) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].Id == id) return static_cast<int>(i);
  return -1;
}

// Goes by position, not by age: the result is 0 if the last slot is a spare one, and after a
// Delete it need not be the newest id.
int64_t TRPCStack::GetLastId() const {
  return slots_.empty() ? 0 : slots_.back().Id;
}

// An index out of range gives -1 here, while the setters throw EListError.
int32_t TRPCStack::GetCommandCount(int index) const {
  return index < 0 || index >= Count() ? -1 : slots_[static_cast<std::size_t>(index)].CommandCount;
}
int32_t TRPCStack::GetCompletedCount(int index) const {
  return index < 0 || index >= Count() ? -1
                                       : slots_[static_cast<std::size_t>(index)].CompletedCount;
}
void TRPCStack::SetCommandCount(int index, int32_t value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  slots_[static_cast<std::size_t>(index)].CommandCount = value;
  // Progress counts as activity and restarts the age that RemoveExpired measures.
  slots_[static_cast<std::size_t>(index)].Touched = platform::GetTickCount64();
}
void TRPCStack::SetCompletedCount(int index, int32_t value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  slots_[static_cast<std::size_t>(index)].CompletedCount = value;
  slots_[static_cast<std::size_t>(index)].Touched = platform::GetTickCount64();
}
void TRPCStack::IncCompletedCount(int64_t id) {
  // IndexOf(0) would find a spare slot, so 0 is refused first; unknown ids are ignored.
  if (id == 0) return;
  int index = IndexOf(id);
  if (index < 0) return;
  ++slots_[static_cast<std::size_t>(index)].CompletedCount;
  slots_[static_cast<std::size_t>(index)].Touched = platform::GetTickCount64();
}

void TRPCStack::Touch(int64_t id) {
  if (id == 0) return;
  const int index = IndexOf(id);
  if (index >= 0) slots_[static_cast<std::size_t>(index)].Touched = platform::GetTickCount64();
}

std::vector<TRpcStackItem> TRPCStack::RemoveExpired(uint64_t maxAgeMs) {
  std::vector<TRpcStackItem> removed;
  const uint64_t now = platform::GetTickCount64();
  // Backwards: Delete moves the last slot into the freed place, which has
  // then been looked at already.
  for (int i = Count() - 1; i >= 0; --i) {
    const TRpcStackItem& slot = slots_[static_cast<std::size_t>(i)];
    // The test now < Touched keeps the unsigned subtraction from wrapping to a huge age. With
    // maxAgeMs 60000, an entry touched at 1000 goes at 61000 but stays at 60999.
    if (slot.Id == 0 || now < slot.Touched || now - slot.Touched < maxAgeMs) continue;
    // Copied before Delete, which overwrites or drops the slot that the reference names.
    removed.push_back(slot);
    Delete(i);
  }
  return removed;
}

// A tag that is found returns in its stored type, whatever expectedKind says; expectedKind shapes
// just the fallback for types not handled here, such as a nested struct. Callers must check which
// alternative they got.
TTagValue ReadTagValue(std::string_view tagName, const TRpcStruct& s, int expectedKind,
                       int32_t defaultValue, bool optional) {
  TTagValue result;
  switch (expectedKind) {
    case kTagInteger:
      result = defaultValue;
      break;
    case kTagString:
      result = std::string();
      break;
    case kTagBoolean:
      result = defaultValue != 0;
      break;
    default:
      break;
  }
  const int index = s.IndexOfName(tagName);
  if (index >= 0) {
    const TRpcCustomItem& v = s.GetItem(index);
    switch (v.GetDataType()) {
      case rpcInteger:
        return v.GetAsInteger();
      case rpcString:
        return v.GetAsString();
      case rpcBoolean:
        return v.GetAsBoolean();
      case rpcDateTime:
        return v.GetAsDateTime();
      default:
        return result;
    }
  }
  if (!optional) throw ERPCTagValueError(tagName, "Tag was not found");
  if (expectedKind == kTagString && defaultValue == 0) return std::string();
  // A missing optional boolean also arrives here, so a default of 1 comes back as the integer 1,
  // not as true.
  return defaultValue;
}

std::string TagValueToString(const TTagValue& value) {
  // The case numbers are positions in TTagValue and must follow any change to its order; an empty
  // value gives an empty string.
  switch (value.index()) {
    case 1:
      return IntToStr(std::get<int32_t>(value));
    case 2:
      return std::get<std::string>(value);
    case 3:
      return BoolToStr(std::get<bool>(value));
    case 4: {
      const TFormatSettings& fs = FormatSettings();
      return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat,
                            std::get<TDateTime>(value));
    }
    default:
      return std::string();
  }
}

namespace {

struct TAnswerName {
  const char* name;
  const char* alias;  // nullptr: the name itself
};

const TAnswerName kAnswerNames[] = {
    {"ReadConfiguration", nullptr},
    {"WriteConfiguration", nullptr},
    {"GetKeyListFromDevice", nullptr},
    {"ReadKeyCodeFromReader", nullptr},
    {"GetPasswordListWithStatus", nullptr},
    {"SynchronizeOneKey", nullptr},
    {"SynchronizeKeys", "SynchronizeOneKey"},
    {"ShowConfigurationProgress", nullptr},
    {"ShowKeysProgress", nullptr},
    {"CoreRebootBaseIsComplete", nullptr},
    {"SetGroupOfID", nullptr},
    {"GetDeviceListWithDuplicates", nullptr},
    {"DeleteDuplicates", "DeleteDuplicates"},
    {"GetComparedGroupList", nullptr},
    {"SetComparedGroupList", nullptr},
    {"GetComparedTimeList", nullptr},
    {"SetComparedTimeList", nullptr},
    {"GetDeviceListWithNotWantedKeys", nullptr},
    {"SetDeviceListWithNotWantedKeys", nullptr},
    {"GetKeyFullInformation", nullptr},
    {"SetKeyFullInformation", nullptr},
};

}  // namespace

// The match is exact, including case. Unlisted names come back unchanged, just like rows without
// an alias, so the table changes one name: "SynchronizeKeys" gives "SynchronizeOneKey".
std::string GetAnswerMethodName(std::string_view name) {
  for (const auto& row : kAnswerNames)
    if (name == row.name) return row.alias ? row.alias : row.name;
  return std::string(name);
}

}  // namespace kes::rpc
