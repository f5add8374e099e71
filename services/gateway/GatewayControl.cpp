#include "services/gateway/GatewayControl.h"

#include <string>
#include <vector>

#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/events/RpcAddress.h"
#include "model/base/CoreKesObj.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayForm.h"
#include "services/gateway/GatewayOperations.h"

namespace kes::services {

using rpc::PRpcArray;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// The bounds of a door entry's members, the widths the devices keep them in.
constexpr std::int32_t kMaxAccessZone = 0xFFFF;
constexpr std::int32_t kMaxAccessMode = 0xFF;

bool IsStruct(const TRpcCustomItem& item) {
  return item.IsStruct() && item.GetAsStruct() != nullptr;
}

bool IsArray(const TRpcCustomItem& item) {
  return item.IsArray() && item.GetAsArray() != nullptr;
}

// Texts are compared exactly: "rzd" names nothing.
std::int32_t TypeCode(const std::string& text, bool loops) {
  if (text == "RZD") return kTypePartition;
  if (text == "GROUPRZD") return kTypePartitionGroup;
  if (text == "DOOR") return kTypeDoor;
  if (loops && text == "ZONE") return kTypeLoop;
  return 0;
}

bool IsLogical(std::int32_t type) {
  return type == kTypePartition || type == kTypePartitionGroup;
}

std::int64_t Pack(const TRpcCustomItem& address) {
  return core::TRPCDiscription::StructToAddress(address.GetAsStruct().get());
}

bool Subscribed(const TGatewayRequest& r, std::int64_t address) {
  return r.Client != nullptr && r.Client->IsSubscribed(address);
}

// A record given up is handed on as one of no type, which runs nothing: a
// partition element without its number would otherwise command partition
// 0, a loop or door element refused for its address the object at 0.
template <class Record>
void GiveUp(TGatewayRequest& r, Record& record, std::int32_t code) {
  record.ObjectType = 0;
  r.Fail(code);
}

// The device or reader with exactly that address.
bool HasEventTarget(const core::TModelArrays& m, int kind, std::int64_t address) {
  const script::TCoreItems& items = kind == kEventToReader ? m.Readers : m.Devices;
  for (std::size_t i = 0; items && i < items->size(); ++i) {
    auto* object = dynamic_cast<const model::TCoreKesObj*>((*items)[i]);
    if (object != nullptr && object->RSAddress == static_cast<std::uint64_t>(address)) return true;
  }
  return false;
}

// --- Reading ----------------------------------------------------------------------------------

// READERS of the reader requests and its reader. False when the request
// ends here: with a code, or without READERS, with nothing to do.
bool ReadReader(TGatewayRequest& r, const TRpcStruct*& readers, std::int64_t& address) {
  const TRpcCustomItem* member = MemberOf(r.Request, "READERS");
  if (member == nullptr) return false;
  if (!IsStruct(*member)) return r.Fail(115), false;
  readers = member->GetAsStruct().get();
  const TRpcCustomItem* at = MemberOf(*readers, "ADDRESS");
  if (at == nullptr) return r.Fail(119), false;
  if (!IsStruct(*at)) return r.Fail(115), false;
  address = Pack(*at);
  if (address == 0) return r.Fail(387), false;
  if (!Subscribed(r, address)) return r.Fail(386), false;
  if (r.Door.Form().Model().IndexOfReaderByAddress(static_cast<std::uint64_t>(address)) < 0)
    return r.Fail(123), false;
  return true;
}

// An address member of an entry: the code of its failed check, 0 when it
// holds an address the client may see.
std::int32_t CheckAddress(const TGatewayRequest& r, const TRpcCustomItem& member,
                          std::int64_t& address) {
  if (!IsStruct(member)) return 115;
  address = Pack(member);
  if (address == 0) return 387;
  if (!Subscribed(r, address)) return 386;
  return 0;
}

// An integer member: 119 absent, 115 of another kind, else 0.
std::int32_t CheckInteger(const TRpcStruct& s, std::string_view name, std::int32_t& value) {
  const TRpcCustomItem* member = MemberOf(s, name);
  if (member == nullptr) return 119;
  if (!member->IsInteger()) return 115;
  value = member->GetAsInteger();
  return 0;
}

// An array of entries of the record (ZONES, DOORS): one zeroed entry per
// element; check(struct, entry) gives the code of the element's failed
// check, 0 when it holds. Only the entries that hold are kept: one given up,
// or of an element that is no struct, names no object (its address is not
// the client's, or 0). A member that is no array gives up the record.
template <class Entry, class Check>
void ReadEntries(TGatewayRequest& r, const TRpcStruct& element, std::string_view name,
                 TStructGetRightsObj& record, std::vector<Entry>& entries, Check&& check) {
  const TRpcCustomItem* member = MemberOf(element, name);
  if (member == nullptr) return;
  if (!IsArray(*member)) return GiveUp(r, record, 115);
  const PRpcArray list = member->GetAsArray();
  for (int i = 0; i < list->GetCount(); ++i) {
    const TRpcCustomItem& item = list->GetItem(i);
    if (!IsStruct(item)) continue;
    Entry entry;
    if (const std::int32_t code = check(*item.GetAsStruct(), entry))
      r.Fail(code);
    else
      entries.push_back(entry);
  }
}

void ReadZones(TGatewayRequest& r, const TRpcStruct& element, TStructGetRightsObj& record) {
  ReadEntries(r, element, "ZONES", record, record.Zones,
              [&](const TRpcStruct& zone, TRightsZoneEntry& entry) -> std::int32_t {
                const TRpcCustomItem* address = MemberOf(zone, "ADDRESS");
                if (address == nullptr) return 119;
                if (const std::int32_t code = CheckAddress(r, *address, entry.Address)) return code;
                return CheckInteger(zone, "STATUSOBJECT", entry.State);
              });
}

// A door entry's number that must fit its width; a value outside it ends
// the request.
std::int32_t Bounded(std::int32_t value, std::int32_t max, std::string_view name) {
  if (value < 0 || value > max)
    throw platform::Exception(
        platform::Format("%s %d is outside 0..%d", std::string(name).c_str(), value, max));
  return value;
}

void ReadDoors(TGatewayRequest& r, const TRpcStruct& element, TStructGetRightsObj& record) {
  ReadEntries(
      r, element, "DOORS", record, record.Doors,
      [&](const TRpcStruct& door, TRightsDoorEntry& entry) -> std::int32_t {
        const TRpcCustomItem* address = MemberOf(door, "ADDRESS");
        if (address == nullptr) return 119;
        if (const std::int32_t code = CheckAddress(r, *address, entry.ReaderAddress)) return code;
        std::int32_t value = 0;
        if (const std::int32_t code = CheckInteger(door, "ACCESSZONE", value)) return code;
        entry.AccessZone = static_cast<std::uint16_t>(Bounded(value, kMaxAccessZone, "ACCESSZONE"));
        if (const std::int32_t code = CheckInteger(door, "ACCESSMODE", value)) return code;
        entry.AccessMode = static_cast<std::uint8_t>(Bounded(value, kMaxAccessMode, "ACCESSMODE"));
        if (const TRpcCustomItem* output = MemberOf(door, "CONTROLOUTKEY"))
          if (const std::int32_t code = CheckAddress(r, *output, entry.OutKeyAddress)) return code;
        if (const TRpcCustomItem* command = MemberOf(door, "CONTROLOUTKEYCOMMAND")) {
          if (command->IsInteger()) entry.OutKeyCommand = command->GetAsInteger();
          if (const TRpcCustomItem* duration = MemberOf(door, "CONTROLOUTKEYDURATION");
              duration != nullptr && duration->IsInteger())
            entry.OutKeyDuration = duration->GetAsInteger();
        }
        return 0;
      });
}

// TYPEOBJECT, STATUSOBJECT (partitions and groups) and INDEXOBJECT of a
// reader request's object; false when the element is given up.
bool ReadObjectHead(TGatewayRequest& r, const TRpcStruct& element, TStructGetRightsObj& record) {
  const auto giveUp = [&](std::int32_t code) {
    GiveUp(r, record, code);
    return false;
  };
  const TRpcCustomItem* type = MemberOf(element, "TYPEOBJECT");
  if (type == nullptr) return giveUp(119);
  if (!type->IsString()) return giveUp(115);
  record.ObjectType = TypeCode(type->GetAsString(), false);
  if (IsLogical(record.ObjectType))
    if (const std::int32_t code = CheckInteger(element, "STATUSOBJECT", record.State))
      return giveUp(code);
  if (const std::int32_t code = CheckInteger(element, "INDEXOBJECT", record.Index))
    return giveUp(code);
  return true;
}

// OBJECTS of a reader request, read whole; false when a check stopped the
// request.
template <class ReadOne>
bool ReadObjects(TGatewayRequest& r, const TRpcCustomItem& objects, PStructGetRightsObj& records,
                 ReadOne&& readOne) {
  if (!IsArray(objects)) return r.Fail(115), false;
  const PRpcArray list = objects.GetAsArray();
  records.resize(static_cast<std::size_t>(list->GetCount()));
  for (int i = 0; i < list->GetCount(); ++i) {
    const TRpcCustomItem& item = list->GetItem(i);
    if (!IsStruct(item)) continue;
    TStructGetRightsObj& record = records[static_cast<std::size_t>(i)];
    const TRpcStruct& element = *item.GetAsStruct();
    if (ReadObjectHead(r, element, record)) readOne(element, record);
  }
  return true;
}

// NOTICE of READERS; false when the request ends with its code.
bool ReadNotice(TGatewayRequest& r, const TRpcStruct& readers, std::string& word) {
  const TRpcCustomItem* notice = MemberOf(readers, "NOTICE");
  if (notice == nullptr) return r.Fail(119), false;
  if (!notice->IsString()) return r.Fail(115), false;
  word = notice->GetAsString();
  return true;
}

// The two reader requests: READERS and its reader; then OBJECTS read whole
// (readOne after each element's head) and run (run), or else the notice
// (notice). A run or a notice that fails gives 115.
template <class ReadOne, class Run, class Notice>
void ReaderRequest(TGatewayRequest& r, ReadOne&& readOne, Run&& run, Notice&& notice) {
  const TRpcStruct* readers = nullptr;
  std::int64_t reader = 0;
  if (!ReadReader(r, readers, reader)) return;
  core::TfrmKesCore& form = r.Door.Form();
  if (const TRpcCustomItem* objects = MemberOf(*readers, "OBJECTS")) {
    PStructGetRightsObj records;
    if (!ReadObjects(r, *objects, records, readOne)) return;
    if (!run(form, records, reader)) r.Fail(115);
    return;
  }
  std::string word;
  if (!ReadNotice(r, *readers, word)) return;
  if (!notice(form, word, *readers, reader)) r.Fail(115);
}

}  // namespace

// --- Builders ----------------------------------------------------------------------------

void ControlObjects(TGatewayRequest& r) {
  const TRpcCustomItem* objects = MemberOf(r.Request, "OBJECTS");
  if (objects == nullptr || !IsArray(*objects)) return r.Fail(115);
  const PRpcArray list = objects->GetAsArray();
  PStructContrlObj records(static_cast<std::size_t>(list->GetCount()));
  for (int i = 0; i < list->GetCount(); ++i) {
    const TRpcCustomItem& item = list->GetItem(i);
    if (!IsStruct(item)) continue;
    const TRpcStruct& element = *item.GetAsStruct();
    TStructContrlObj& record = records[static_cast<std::size_t>(i)];
    const auto giveUp = [&](std::int32_t code) { GiveUp(r, record, code); };
    const TRpcCustomItem* type = MemberOf(element, "TYPEOBJECT");
    if (type == nullptr) {
      giveUp(119);
      continue;
    }
    if (!type->IsString()) return r.Fail(115);
    record.ObjectType = TypeCode(type->GetAsString(), true);
    if (record.ObjectType == 0) continue;
    const TRpcCustomItem* word = MemberOf(element, "CONTROLWORD");
    if (word == nullptr) {
      giveUp(389);
      continue;
    }
    if (!word->IsString()) return r.Fail(115);
    record.ControlWord = word->GetAsString();
    if (IsLogical(record.ObjectType)) {
      const TRpcCustomItem* index = MemberOf(element, "INDEXOBJECT");
      if (index == nullptr) {
        giveUp(119);
        continue;
      }
      if (!index->IsInteger()) return r.Fail(115);
      record.IndexOrAddress = index->GetAsInteger();
      continue;
    }
    const TRpcCustomItem* address = MemberOf(element, "ADDRESS");
    if (address == nullptr || !IsStruct(*address)) {
      giveUp(address == nullptr ? 119 : 115);
      continue;
    }
    const std::int64_t packed = Pack(*address);
    if (packed == 0) return r.Fail(387);
    if (!Subscribed(r, packed)) {
      giveUp(386);
      continue;
    }
    record.IndexOrAddress = packed;
  }
  if (!ExecuteControlObjects(r.Door.Form(), records)) r.Fail(123);
}

void TranslateRSEvent(TGatewayRequest& r) {
  const bool readers = r.Request.ItemExists("READERS");
  const TRpcCustomItem* objects = MemberOf(r.Request, readers ? "READERS" : "DEVICES");
  if (objects == nullptr) return r.Fail(119);
  if (!IsArray(*objects)) return r.Fail(115);
  const int kind = readers ? kEventToReader : kEventToDevice;
  core::TfrmKesCore& form = r.Door.Form();
  const PRpcArray list = objects->GetAsArray();
  for (int i = 0; i < list->GetCount(); ++i) {
    const TRpcCustomItem& item = list->GetItem(i);
    if (!IsStruct(item)) continue;
    const TRpcStruct& element = *item.GetAsStruct();
    TGatewayEventRec event;
    const TRpcCustomItem* address = MemberOf(element, "ADDRESS");
    if (address == nullptr || !IsStruct(*address)) {
      r.Fail(address == nullptr ? 119 : 115);
      continue;
    }
    const std::int64_t packed = Pack(*address);
    // What the client may not see is passed over without a word about it.
    if (!Subscribed(r, packed)) continue;
    if (!HasEventTarget(form.Model(), kind, packed)) return r.Fail(123);
    if (const std::int32_t code = CheckInteger(element, "EVENT", event.Event)) {
      r.Fail(code);
      continue;
    }
    const auto optional = [&](std::string_view name) -> std::int32_t {
      const TRpcCustomItem* member = MemberOf(element, name);
      return member != nullptr && member->IsInteger() ? member->GetAsInteger() : 0;
    };
    event.Zone = optional("ZONE");
    event.Partition = static_cast<std::uint16_t>(optional("RZD"));
    event.PersonalNumber = static_cast<std::uint16_t>(optional("NUMBERPERSONAL"));
    event.Address = packed;
    if (const TRpcCustomItem* time = MemberOf(element, "DATETIME");
        time != nullptr && time->IsDouble())
      event.DateTime = time->GetAsDouble();
    if (!TranslateEventToObject(form, kind, event, packed)) r.Fail(115);
  }
}

void TranslateStatusObjects(TGatewayRequest& r) {
  ReaderRequest(
      r,
      [&](const TRpcStruct& element, TStructGetRightsObj& record) {
        if (const TRpcCustomItem* action = MemberOf(element, "CHANGESTATUSACTION"))
          record.Action = action->GetAsString() == "ACTION" ? 1 : 0;
        if (IsLogical(record.ObjectType)) ReadZones(r, element, record);
      },
      [](core::TfrmKesCore& form, const PStructGetRightsObj& records, std::int64_t reader) {
        return SetReaderStatuses(form, records, reader);
      },
      [](core::TfrmKesCore& form, const std::string& word, const TRpcStruct&, std::int64_t reader) {
        return SendReaderNotice(form, word, {}, -1, -1, reader);
      });
}

void TranslateRightsObjects(TGatewayRequest& r) {
  const TRpcCustomItem* person = MemberOf(r.Request, "CONTRLPERSON");
  const std::int32_t employee =
      person != nullptr && person->IsInteger() ? person->GetAsInteger() : -1;
  ReaderRequest(
      r,
      [&](const TRpcStruct& element, TStructGetRightsObj& record) {
        if (const std::int32_t code = CheckInteger(element, "RIGHTS", record.Rights))
          return GiveUp(r, record, code);
        if (record.ObjectType == kTypeDoor) ReadDoors(r, element, record);
        if (IsLogical(record.ObjectType)) ReadZones(r, element, record);
      },
      [employee](core::TfrmKesCore& form, const PStructGetRightsObj& records, std::int64_t reader) {
        return SetReaderRights(form, records, employee, reader);
      },
      [](core::TfrmKesCore& form, const std::string& word, const TRpcStruct& readers,
         std::int64_t reader) {
        // Read without a kind test: a member of another kind ends the request.
        std::int32_t index = -1, beep = -1;
        std::string text;
        if (word == "WRONGOBJECT" && readers.ItemExists("INDEXOBJECT"))
          index = readers.GetItemByName("INDEXOBJECT").GetAsInteger();
        if (word == "SENDTEXT" && readers.ItemExists("TEXTNOTICE"))
          text = readers.GetItemByName("TEXTNOTICE").GetAsString();
        if (word == "SENDBEEPS" && readers.ItemExists("TYPEBEEP"))
          beep = readers.GetItemByName("TYPEBEEP").GetAsInteger();
        return SendReaderNotice(form, word, text, index, beep, reader);
      });
}

void InstallControlBranches(TfrmRpcDoor& door) {
  door.SetBranch("ControlObjects", ControlObjects);
  door.SetBranch("TranslateRSEvent", TranslateRSEvent);
  door.SetBranch("TranslateStatusObjects", TranslateStatusObjects);
  door.SetBranch("TranslateRightsObjects", TranslateRightsObjects);
}

}  // namespace kes::services
