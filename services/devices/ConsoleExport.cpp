/*
 * Fills a console's configuration image from database objects, and supplies the pieces that need
 * no image: PIN lookup and grouping of like loops and levels into rows. FillConsoleImage runs
 * TExport, whose steps write one table after another and hand on results through running indexes
 * and two grouping tables. Partitions and groups go in first, because later steps resolve a
 * partition or group number to its image entry and drop what has none. Rename rows must exist
 * before zones refer to them, and level numbers before keys do. Objects left out are in many cases
 * reported through the sink, while a value outside its field raises and ends the export.
 */
#include "services/devices/ConsoleExport.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "access/GpRazdel.h"
#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "devconf/PKUConfiguration.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services {

std::string PasswordTypeName(int keyType) {
  switch (keyType) {
    case 2:
      return std::string("PIN-код"_w);
    case 3:
      return "TouchMemory";
    case 4:
      return "Proxy";
    default:
      return std::string("Неизвестный тип пароля"_w);
  }
}

// The number field packs two parts: the low 16 bits are the number, the high 16 bits a letter
// index. For 0x00020005 this gives 5 and PartitionSuffix gives "B", so messages show "5B".
int PartitionNumberPart(int32_t numberField) {
  return static_cast<int>(static_cast<uint32_t>(numberField) & 0xFFFF);
}

std::string PartitionSuffix(int32_t numberField) {
  // Index 1 is A and 26 is Z, then 27 to 58 run through the Cyrillic letters. Zero, or anything
  // above 58, gives no suffix.
  const uint32_t letter = static_cast<uint32_t>(numberField) >> 16;
  if (letter >= 1 && letter <= 26) return std::string(1, static_cast<char>('A' + letter - 1));
  // Windows-1251 places А..Я at 0xC0..0xDF.
  if (letter >= 27 && letter <= 58) return std::string(1, static_cast<char>(0xC0 + letter - 27));
  return {};
}

namespace {

bool AllDigits(std::string_view text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ReadOne(const platform::TRegistry& reg, std::string_view name, bool& has, std::string& value) {
  if (!reg.ValueExists(name)) return;
  // Set before the read, so a value that exists but cannot be read as a string counts as
  // configured with empty text. It then goes through the digit check in ResolveConsolePins instead
  // of passing for absent.
  has = true;
  try {
    value = reg.ReadString(name);
  } catch (const std::exception&) {
    value.clear();
  }
}

// The list's string at `index` when it is one and not empty.
const std::string* GivenPin(const rpc::TRpcArray* list, int index, std::string& holder) {
  // A missing list or one too short is the same as an empty entry: the caller falls back to the
  // configured PIN. The pointer returned refers to the caller's holder, so it holds only until the
  // next call with that holder.
  if (list == nullptr || index >= list->GetCount()) return nullptr;
  const auto& item = list->GetItem(index);
  if (!item.IsString()) return nullptr;
  holder = item.GetAsString();
  return holder.empty() ? nullptr : &holder;
}

}  // namespace

TConfiguredPins ReadConfiguredPins() {
  TConfiguredPins pins;
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    // When the key cannot be opened both Has flags stay false, which makes the request the only
    // source of PINs.
    if (!reg.OpenKeyReadOnly(rpc::kCoreRegistryKey)) return pins;
    ReadOne(reg, kConsoleProgPinValue, pins.HasProgramming, pins.Programming);
    ReadOne(reg, kConsoleLoopPinValue, pins.HasLoopControl, pins.LoopControl);
  } catch (const std::exception&) {
    // An unreadable store configures nothing; the export then needs the PINs
    // from the request.
  }
  return pins;
}

// Each PIN is taken from the request list first (position 0 programming, position 1 loop control),
// then from the configured value; with neither the export stops with an exception.
TConsolePins ResolveConsolePins(const TConfiguredPins& configured,
                                const rpc::TRpcArray* passwordList) {
  const auto missing = [] {
    return platform::Exception("Не заданы ПИН-коды служебных паролей ПКУ"_w);
  };
  // Configured texts are checked before the request is looked at, so a malformed configured PIN
  // stops the export even when the list supplies a replacement.
  if (configured.HasProgramming && !AllDigits(configured.Programming, kProgPinDigits))
    throw missing();
  if (configured.HasLoopControl && !AllDigits(configured.LoopControl, kLoopPinDigits))
    throw missing();
  TConsolePins pins;
  std::string holder;
  if (const std::string* given = GivenPin(passwordList, 0, holder))
    pins.Programming = *given;
  else if (configured.HasProgramming)
    pins.Programming = configured.Programming;
  else
    throw missing();
  if (const std::string* given = GivenPin(passwordList, 1, holder))
    pins.LoopControl = *given;
  else if (configured.HasLoopControl)
    pins.LoopControl = configured.LoopControl;
  else
    throw missing();
  return pins;
}

namespace {

// The (source, new) event codes of a loop's renames; a link that is not set
// counts as -1, so such a rename matches only one unset the same way.
using TRenamePairs = std::vector<std::pair<int32_t, int32_t>>;

// Keeps the list order and one pair per list position, unset renames included, so two loops match
// only when their lists agree position by position. The same renames in another order count as
// different.
TRenamePairs RenamePairsOf(const model::TCoreKesObj& loop) {
  TRenamePairs pairs;
  const script::TRenameCollectEvent* list = loop.RenameList();
  if (list == nullptr) return pairs;
  for (int i = 0; i < list->Count(); ++i) {
    const script::TRenameEvent* rename = list->RenameAt(i);
    const auto code = [](const script::TEvent* e) { return e != nullptr ? e->ID() : -1; };
    pairs.emplace_back(rename != nullptr ? code(rename->Source()) : -1,
                       rename != nullptr ? code(rename->NewEvent()) : -1);
  }
  return pairs;
}

}  // namespace

std::string RenameOverflowComment(const model::TCoreKesObj& loop) {
  // The packed address is split into port, panel, device and element for the bracketed part of the
  // text.
  const uint64_t a = loop.RSAddress;
  return platform::Format(
      "Переименовка события для ШС [%d.%d.%d.%d] %s (ID=%d) исключена. Список сценариев "
      "переименовки переполнен"_w.data(),
      model::AddressPort(a), model::AddressPanel(a), model::AddressDevice(a),
      model::AddressElement(a), loop.Name.c_str(), loop.ID());
}

// Gives each distinct rename list one row and puts every loop with that list into it. Rows fill
// from 0 without gaps, and the row number later becomes the rename entry in the image that the
// loops' zones point to.
void GroupConsoleEventRenames(access::TIdenticalItemsList& table,
                              std::span<model::TCoreKesObj* const> loops,
                              const std::function<void(const model::TCoreKesObj&)>& overflow) {
  table.SetRowCount(0);
  table.SetRowCount(kConsoleRenameRows);
  // Kept parallel to loops and read once, since the search below compares each list with many
  // others. A null loop keeps an empty list.
  std::vector<TRenamePairs> pairs(loops.size());
  for (size_t i = 0; i < loops.size(); ++i)
    if (loops[i] != nullptr) pairs[i] = RenamePairsOf(*loops[i]);
  // Holds loop IDs, not positions, so a loop that occurs twice in the input is placed once.
  std::unordered_set<int32_t> placed;
  int row = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    const model::TCoreKesObj* loop = loops[i];
    if (loop == nullptr || placed.contains(loop->ID())) continue;
    // A loop without renames needs no row. One with more renames than an entry has slots gets no
    // row either, and this case does not reach the overflow call-back.
    if (pairs[i].empty() || pairs[i].size() > static_cast<size_t>(kConsoleRenameSlots)) continue;
    // A loop that gets here has a list unlike those of all rows, as loops equal to an earlier one
    // were placed together with it. It stays out of the table, so Loops() later finds no row for
    // it.
    if (row == kConsoleRenameRows) {
      if (overflow) overflow(*loop);
      continue;
    }
    table.AddToRow(row, loop->ID());
    placed.insert(loop->ID());
    for (size_t j = i + 1; j < loops.size(); ++j) {
      const model::TCoreKesObj* other = loops[j];
      if (other == nullptr || other->ID() == loop->ID() || placed.contains(other->ID())) continue;
      if (pairs[j] != pairs[i]) continue;
      table.AddToRow(row, other->ID());
      placed.insert(other->ID());
    }
    ++row;
  }
}

namespace {

// Compares two right lists pair by pair; `compared` counts the pairs whose
// objects are both set. A pair with one object set and the other not
// differs: merging them would give the keys of the level without the
// object a right on it in the console.
bool SameRights(const model::TArrAuthoritiesObj& a, const model::TArrAuthoritiesObj& b,
                int& compared) {
  // Lists are compared position by position, so the same rights in another order count as
  // different.
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].Object == nullptr && b[k].Object == nullptr) continue;
    if (a[k].Object == nullptr || b[k].Object == nullptr) return false;
    ++compared;
    if (a[k].Object->Number != b[k].Object->Number || a[k].Value != b[k].Value) return false;
  }
  return true;
}

}  // namespace

// Puts levels with equal partition and group rights into one row, so that they share a single
// console level number. Only levels with rights on this console take part; a level keeps its rows
// separate from those that differ in even one right.
void GroupConsoleAccessLevels(access::TIdenticalItemsList& table,
                              std::span<access::TGroupAccess* const> levels,
                              uint64_t consoleAddress) {
  table.SetRowCount(0);
  // One row per input level, so a row always exists for index i. When levels 0 and 2 are equal,
  // row 0 holds both and row 2 stays empty; LevelSlots skips empty rows.
  table.SetRowCount(static_cast<int32_t>(levels.size()));
  std::vector<bool> onConsole(levels.size());
  // A null level is marked false here, which is why the loops below may dereference any level
  // whose flag is set.
  for (size_t i = 0; i < levels.size(); ++i)
    onConsole[i] = levels[i] != nullptr && levels[i]->HasRightsOnPanel(consoleAddress);
  std::unordered_set<int32_t> placed;
  for (size_t i = 0; i < levels.size(); ++i) {
    const access::TGroupAccess* level = levels[i];
    if (!onConsole[i] || placed.contains(level->ID())) continue;
    const auto row = static_cast<int32_t>(i);
    table.AddToRow(row, level->ID());
    placed.insert(level->ID());
    for (size_t j = i + 1; j < levels.size(); ++j) {
      const access::TGroupAccess* other = levels[j];
      if (!onConsole[j] || other->ID() == level->ID() || placed.contains(other->ID())) continue;
      // Counts across both right lists. Zero means that no right with an object was compared, and
      // two such levels are kept apart although nothing in them differed.
      int compared = 0;
      if (!SameRights(level->PartitionRights, other->PartitionRights, compared) ||
          !SameRights(level->GroupRights, other->GroupRights, compared) || compared == 0)
        continue;
      table.AddToRow(row, other->ID());
      placed.insert(other->ID());
    }
  }
}

// --- The image -------------------------------------------------------------------

namespace {

using devconf::TPKUConfiguration;

// Whole-field lookups: a field beyond 16 bits is in no entry.
bool Fits16(int32_t field) {
  // A partition field with a letter, such as 0x00020005, is 131077 and does not fit, so it must
  // not be cut down to 5 and matched with another partition's entry.
  return field >= 0 && field <= 0xFFFF;
}

// Values stored into byte and 16-bit fields of the image must fit them.
uint8_t Byte(int64_t value) {
  // Raising is deliberate in place of truncation: 256 would otherwise be stored as 0 and name a
  // different entry. Nothing in TExport catches this, so it ends the whole export.
  if (value < 0 || value > 0xFF) throw platform::ERangeError("Range check error");
  return static_cast<uint8_t>(value);
}
uint16_t Word(int64_t value) {
  if (value < 0 || value > 0xFFFF) throw platform::ERangeError("Range check error");
  return static_cast<uint16_t>(value);
}

// Console versions (hundreds are the major number).
constexpr int kVersion200 = 200, kVersion203 = 203, kVersion204 = 204;
// Device types the export treats on their own.
constexpr int32_t kRelayController = 9, kExtinguisher = 14;
// The extinguisher with more loops than this has its outputs as zones.
constexpr int32_t kExtinguisherLoops = 6;
// Above this highest loop code the extinguisher needs a user type.
constexpr int32_t kExtinguisherUserCode = 12;
// Zone type of an output exported as a zone.
constexpr uint8_t kOutputZoneType = 13;
// Type 31 is known to consoles from 2.04.
constexpr int32_t kLateType = 31;
// Console access-level numbers 1..252; the rest are the console's own.
constexpr int32_t kLastLevelNumber = 252;
// Broadcast receivers from 2.00: line addresses 0..127.
constexpr int32_t kLastLineAddress = 127;
// The access level whose keys also get the console's extra rights (bits 3..7).
constexpr int32_t kMaximumLevel = 2;
// Key configuration bit: the key is written into consoles.
constexpr uint32_t kConsoleKeyBit = 1u << 30;
// Output configuration: evaluated by the core, not by a control program.
// (TRSOutKey::CoreControlled mirrors bit 1 of the record.)

rpc::PRpcStruct Item(const std::string& error, int32_t messageType) {
  auto item = std::make_shared<rpc::TRpcStruct>();
  item->AddItemString("Error", error);
  item->AddItemInteger("MessageType", messageType);
  return item;
}

rpc::PRpcStruct Item(const std::string& error, int32_t messageType, int32_t itemType) {
  rpc::PRpcStruct item = Item(error, messageType);
  item->AddItemInteger("ItemType", itemType);
  return item;
}

rpc::PRpcStruct Item(const std::string& error, int32_t messageType, int32_t itemType, int32_t id) {
  rpc::PRpcStruct item = Item(error, messageType, itemType);
  item->AddItemInteger("ID", id);
  return item;
}

template <class T>
T* FirstOf(const model::TCollectOwnerRSObject& list) {
  // The collection may hold objects of other classes, so the type test picks the first that fits.
  // Callers use it to get a single partition for a zone; later partitions in the list are ignored.
  for (int i = 0; i < list.Count(); ++i)
    if (auto* object = dynamic_cast<T*>(list.Item(i))) return object;
  return nullptr;
}

// One export run over one image. The members named by table are the next free positions, so each
// step writes at its index and advances it only after an entry is really used. An instance is good
// for a single Run, since the indexes are not reset.
class TExport {
 public:
  TExport(TPKUConfiguration& conf, const model::TRSDevice& console,
          const TConsoleExportInput& input, const TConsoleExportSink& sink)
      : conf_(conf), console_(console), in_(input), sink_(sink), version_(conf.DeviceVersion()) {
    // Consoles before 2.00 have their zone and relay tables filled from position 1, later ones
    // from 0. The limits are still compared with the position itself.
    const bool old = version_ < kVersion200;
    zone_ = old ? 1 : 0;
    relay_ = old ? 1 : 0;
  }

  // The order matters. PartitionsAndGroups comes before all steps that call HeldPartition or
  // HeldGroup; Renames before Devices, whose zones look up their row; ServicePasswords before
  // Keys, which compares PINs with entry 2; and LevelSlots before Keys, which needs the level
  // numbers.
  void Run() {
    DeviceTypes();
    PartitionsAndGroups();
    if (in_.Broadcast) Broadcasts();
    // Line address 0 stands for the console's own reader here; the readers of other devices are
    // written under their device address in ExportDevice.
    ExportReaderLinks(conf_, 0, dynamic_cast<const model::TReaderView*>(console_.GetReader(0)));
    Renames();
    Devices();
    GroupConsoleAccessLevels(levels_, in_.Levels, console_.RSAddress);
    ServicePasswords();
    LevelSlots();
    Keys();
  }

 private:
  void Report(rpc::PRpcStruct item) {
    // The sink may come without a report call-back, in which case messages are dropped and the
    // export goes on.
    if (sink_.Report) sink_.Report(std::move(item));
  }

  void DeviceTypes() {
    for (const TConsoleTypeRow& row : in_.TypeRows) {
      // The type is the index of the entry, so a row beyond a byte is passed over, while loop or
      // relay counts beyond a byte raise.
      if (row.Type > 0xFF) continue;
      // An older console simply does not get this row; the others of the table are still written.
      if (row.Type == kLateType && version_ < kVersion204) continue;
      conf_.SetDeviceTypeCode(row.Type, Byte(row.Loops));
      conf_.SetDeviceTypeVersion(row.Type, Byte(row.Relays));
    }
  }

  std::string Shown(const access::TRSrazdel& p) const {
    return platform::Format("%d%s", PartitionNumberPart(p.Number),
                            PartitionSuffix(p.Number).c_str());
  }

  // Writes the partitions that have zones and lie wholly on this console, then links each to its
  // groups. partition_ stays on the current partition until its groups are done, because the group
  // bits refer to that index.
  void PartitionsAndGroups() {
    for (access::TRSrazdel* partition : in_.Partitions) {
      if (partition == nullptr || partition->GetZoneCount() == 0 ||
          !partition->AllZonesOnPanel(console_.RSAddress))
        continue;
      const std::string shown = Shown(*partition);
      if (partition_ >= conf_.GetMaxPartitions()) {
        Report(Item(platform::Format("Разделов [%s]: %s не может храниться в приборе. Переполнен "
                                     "список разделов"_w.data(),
                                     shown.c_str(), partition->Name.c_str()),
                    1, 2, partition->ID()));
        continue;
      }
      // Only the number part is stored, without the letter. Partitions 5A and 5B therefore both
      // become 5, and the second is reported as a duplicate and left out.
      const auto number = static_cast<uint16_t>(PartitionNumberPart(partition->Number));
      if (conf_.FindPartition(number) >= 0) {
        Report(Item(platform::Format("Раздел [%s]: %s не может храниться в приборе. Раздел с таким "
                                     "индексом уже хранится в приборе"_w.data(),
                                     shown.c_str(), partition->Name.c_str()),
                    1, 2, partition->ID()));
        continue;
      }
      // The number is set before the groups are looked at, so the check below also refuses a group
      // with the same number as the partition it belongs to.
      conf_.SetPartitionNumber(partition_, number);
      conf_.SetPartitionName(partition_, partition->Name);
      for (int g = 0; g < static_cast<int>(partition->Groups.size()); ++g) {
        const access::TRSGprazdel* group = partition->GetGroup(g);
        if (group == nullptr) continue;
        // Partitions and groups must not share a number in the console, so a group whose number is
        // taken by a stored partition is reported and skipped.
        if (HeldPartition(conf_, group->Number) >= 0) {
          Report(Item(platform::Format("Группа разделов %d не может храниться в приборе. Уже "
                                       "существует раздел с таким индексом"_w.data(),
                                       group->Number),
                      1, 17, group->ID()));
          continue;
        }
        const int held = HeldGroup(conf_, group->Number);
        // A group met through an earlier partition already has its entry and only gains a bit.
        // With partitions 1 and 2 both in group 10, the first creates the entry and the second
        // adds its bit to it.
        if (held >= 0) {
          conf_.SetGroupPartitionBit(held, partition_, true);
        } else if (group_ < conf_.GetMaxPartitionGroups()) {
          conf_.SetPartitionGroupNumber(group_, Word(group->Number));
          conf_.SetPartitionGroupName(group_, group->Name);
          conf_.SetGroupPartitionBit(group_, partition_, true);
          ++group_;
        }
      }
      ++partition_;
    }
  }

  void Broadcasts() {
    const rpc::TRpcArray& list = *in_.Broadcast;
    for (int i = 0; i < list.GetCount(); ++i) {
      const rpc::TRpcCustomItem& entry = list.GetItem(i);
      if (!entry.IsStruct()) continue;
      const rpc::PRpcStruct item = entry.GetAsStruct();
      // All three members are required; an entry lacking one is skipped without a message, so that
      // the reads below need no tests of their own.
      if (!item || !item->ItemExists("DeviceAddress") || !item->ItemExists("BroadcastConfig") ||
          !item->ItemExists("BroadcastObjectList"))
        continue;
      const int32_t address = item->GetItemByName("DeviceAddress").GetAsInteger();
      const int32_t setting = item->GetItemByName("BroadcastConfig").GetAsInteger();
      const rpc::PRpcArray objects = item->GetItemByName("BroadcastObjectList").GetAsArray();
      int receiver = address;
      // Older consoles keep a list of receivers, and the position in that list is what later calls
      // need. From 2.00 the line address is itself the position: address 5 is receiver 5, and 128
      // is refused.
      if (version_ < kVersion200)
        receiver = conf_.AddBroadcastDevice(Byte(address));
      else if (address < 0 || address > kLastLineAddress)
        receiver = -1;
      if (receiver < 0) {
        Report(Item(
            platform::Format(
                "Прибор с адресом %d не удалось занести в список для трансляции"_w.data(), address),
            1, 4, 0));
        continue;
      }
      // Receiver 0 has its setting in a field of its own, apart from those of the other receivers.
      if (receiver == 0)
        conf_.SetBroadcastWord1(Word(setting));
      else
        conf_.SetBroadcastDeviceWord(receiver, Word(setting));
      for (int k = 0; objects && k < objects->GetCount(); ++k) {
        const rpc::TRpcCustomItem& element = objects->GetItem(k);
        if (!element.IsStruct()) continue;
        const rpc::PRpcStruct object = element.GetAsStruct();
        if (!object || !object->ItemExists("ItemType") || !object->ItemExists("ID")) continue;
        const int32_t type = object->GetItemByName("ItemType").GetAsInteger();
        // The request's ID is compared with partition and group numbers, not with database IDs. An
        // ItemType other than 2 is treated as a group.
        const int32_t number = object->GetItemByName("ID").GetAsInteger();
        if (type == 2) {
          const int held = HeldPartition(conf_, number);
          if (held < 0)
            Report(Item(platform::Format("Не найден раздел с индексом %d"_w.data(), number), 1, 2));
          else
            conf_.SetBroadcastPartitionBit(receiver, held, true);
        } else {
          const int held = HeldGroup(conf_, number);
          if (held < 0)
            Report(Item(platform::Format("Не найдена группа разделов индексом %d"_w.data(), number),
                        1, 17));
          else
            conf_.SetBroadcastGroupBit(receiver, held, true);
        }
      }
    }
  }

  model::TCoreKesObj* LoopByID(int32_t id) const {
    for (model::TCoreKesObj* loop : in_.Loops)
      if (loop != nullptr && loop->ID() == id) return loop;
    return nullptr;
  }

  // Writes each row's renames once, taken from the first loop of the row. That is enough because
  // all loops in a row have equal source and new event codes.
  void Renames() {
    GroupConsoleEventRenames(renames_, in_.Loops, sink_.RenameOverflow);
    for (int r = 0; r < kConsoleRenameRows; ++r) {
      if (renames_.GetRowLength(r) == 0) continue;
      const model::TCoreKesObj* loop = LoopByID(renames_.GetItem(r, 0));
      const script::TRenameCollectEvent* list = loop ? loop->RenameList() : nullptr;
      if (list == nullptr) continue;
      for (int j = 0; j < list->Count() && j < kConsoleRenameSlots; ++j) {
        const script::TRenameEvent* rename = list->RenameAt(j);
        // The slot of an incomplete rename is left as it is and not closed up: the slot number
        // follows the list position, so list positions 0 and 2 go to slots 1 and 3.
        if (rename == nullptr || rename->Source() == nullptr || rename->NewEvent() == nullptr)
          continue;
        const script::TEvent& source = *rename->Source();
        const script::TEvent& renamed = *rename->NewEvent();
        const int slot = j + 1;
        conf_.SetEntrySlotByte1(r, slot, Byte(source.ID()));
        // A new event code too large for the byte is stored as 0, while its category, view, sound,
        // alarm level and name are still written. A source code too large raises instead.
        conf_.SetEntrySlotByte2(r, slot, renamed.ID() > 0xFF ? 0 : Byte(renamed.ID()));
        conf_.SetEntrySlotByte3(r, slot, Byte(renamed.Category()));
        conf_.SetEntrySlotByte4(r, slot, Byte(renamed.FormatView()));
        conf_.SetEntrySlotByte5(r, slot, Byte(renamed.SoundNumber()));
        conf_.SetEntrySlotByte6(r, slot, Byte(renamed.AlarmLevel()));
        conf_.SetEntrySlotName(r, slot, renamed.Name());
      }
    }
  }

  // Whether an output of the device is exported as a zone.
  bool OutputIsZone(const model::TRSDevice& device, int element) const {
    const int32_t type = device.DevType, v = device.Version;
    if (version_ >= kVersion203) {
      if (type == 2 && v >= 204 && (element == 4 || element == 5)) return true;
      if (type == 26 && (element == 4 || element == 5)) return true;
      if (type == 34 && (element == 3 || element == 4)) return true;
      if (type == 15 || type == 25 || type == 20 || type == 30) return true;
      if (type == kExtinguisher && v >= 200 && v <= 299) return true;
    }
    if (version_ >= kVersion204) {
      if (type == kRelayController) return true;
      if (type == kExtinguisher && v >= 300 && element != 6) return true;
    }
    return false;
  }

  void DeviceReport(const char* text, int32_t address, int32_t messageType) {
    Report(Item(platform::Format(text, address), messageType, 4));
  }

  void UserTypeFailed(int a) {
    DeviceReport(
        "Прибор %d неудалось экспортировать, ошибка вычисления пользовательского типа"_w.data(), a,
        1);
  }

  void Devices() {
    const uint64_t c = console_.RSAddress;
    for (model::TRSDevice* device : in_.Devices) {
      // Only devices on the console's own port and panel belong to its line; the rest of the list
      // is ignored.
      if (device == nullptr || model::AddressPort(device->RSAddress) != model::AddressPort(c) ||
          model::AddressPanel(device->RSAddress) != model::AddressPanel(c))
        continue;
      ExportDevice(*device);
    }
  }

  // Settles the device's type entry, then writes its reader links, first loop number, zones and
  // relays. A device refused on the way returns before word_ moves, so it leaves no gap in the
  // loop numbering of those after it.
  void ExportDevice(model::TRSDevice& device) {
    const int a = model::AddressDevice(device.RSAddress);
    int32_t n = device.LoopCount;
    const int32_t type = device.DevType;
    bool outputsAsZones = false;
    if (type == kRelayController) {
      // Such a console describes a relay controller only by a count of loops and a count of
      // outputs, which cannot express gaps between the output addresses.
      if (version_ < kVersion200 && !device.AreOutputsConsecutive()) {
        DeviceReport(
            "Прибор %d невозможно экспортировать, адреса релейных модулей должны "
            "располагаться последовательно"_w.data(),
            a, 1);
        return;
      }
      // Replaces LoopCount, so the numbering and Loops() below use this value; -1 means loops and
      // relays are mixed and no single boundary exists.
      n = device.GetLastFreeLoopNumber();
      if (n == -1) {
        DeviceReport("Прибор %d невозможно экспортировать, ШС  и реле перемешаны"_w.data(), a, 1);
        return;
      }
      if (n == 0 && device.Outputs().empty()) {
        DeviceReport(
            "Прибор %d исключен из экспорта. У прибора нет задействованных ШС и реле"_w.data(), a,
            2);
        return;
      }
      int entry = kRelayController;
      if (version_ < kVersion200) {
        // Before 2.00 the controller gets a user type made from its own counts, for example 4
        // loops and 16 outputs; later consoles take the fixed type.
        entry = conf_.AddUserDeviceType(Byte(n),
                                        Byte(static_cast<int64_t>(device.Outputs().size())), false);
        if (entry < 0) return UserTypeFailed(a);
      }
      conf_.SetDeviceTypeIndex(a, Byte(entry));
    } else if (type == kExtinguisher && n > kExtinguisherLoops) {
      // The highest loop code, not the number of loops, decides the type: up to 12 the standard
      // entry serves, from 13 on a user type with that code is added.
      const int32_t code = device.GetMaxLoopCode();
      int entry = kExtinguisher;
      if (code > kExtinguisherUserCode) {
        entry = conf_.AddUserDeviceType(Byte(code), 0, true);
        if (entry < 0) return UserTypeFailed(a);
      }
      conf_.SetDeviceTypeIndex(a, Byte(entry));
      outputsAsZones = true;
    } else {
      // A device whose type or version is not known is left out without a message. Extinguishers
      // with few loops also take this branch and keep their plain type.
      if (type == -1 || device.Version == -1) return;
      conf_.SetDeviceTypeIndex(a, Byte(type));
    }
    // Must run before Loops(), as both take positions from zone_: the outputs' zones then precede
    // the device's loops, and when the table is nearly full the outputs get the places.
    if (outputsAsZones) ExtinguisherOutputs(device, a);
    conf_.SetDevicePanelCode(a, device.Version);
    for (const model::TRSComponentDevice* reader : device.Readers())
      ExportReaderLinks(conf_, a, dynamic_cast<const model::TReaderView*>(reader));
    if (n > 0) {
      // Stores the number of the device's first loop in a count that runs over the whole line.
      // Devices with 20, 8 and 4 loops get 1, 21 and 29. A device without loops gets no number.
      conf_.SetDeviceWord(a, Word(static_cast<int64_t>(word_) + 1));
      word_ += n;
    }
    Loops(device, a, n);
    if (type != kExtinguisher && type != 20 && type != 25 && type != 30) Outputs(device, a);
  }

  void Loops(const model::TRSDevice& device, int a, int32_t n) {
    // The zone table is shared by all devices, so its position is tested for each loop; loops that
    // find it full are left out without a message.
    for (int32_t k = 0; k < n && zone_ < conf_.GetMaxZones(); ++k) {
      const model::TRSShl* loop = device.GetLoop(k);
      if (loop == nullptr) continue;
      const auto* first = FirstOf<const access::TRSrazdel>(loop->Partitions);
      const int element = loop->ElementNumber;
      if (first != nullptr) {
        const int p = HeldPartition(conf_, first->Number);
        // A loop whose first partition is not in the image is skipped on consoles of every
        // version; only a loop with no partition at all reaches the branch for older ones.
        if (p < 0) continue;
        // On these versions elements 20, 30, 40 and so on are not exported as zones, while element
        // 10 is kept.
        if (device.DevType == kExtinguisher && device.Version >= 200 && device.Version <= 299 &&
            element > 10 && element % 10 == 0)
          continue;
        conf_.SetZoneLoopNumber(zone_, Byte(element));
        conf_.SetZoneDeviceAddress(zone_, Byte(a));
        conf_.SetZoneName(zone_, loop->Name);
        conf_.SetZoneType(zone_, Byte(TPKUConfiguration::MapElementKind(
                                     loop->ElementType, device.DevType, device.Version)));
        conf_.SetZonePartition(zone_, p);
        // The row number in renames_ equals the rename entry written by Renames(). A loop without
        // a row leaves the zone's byte untouched.
        const int row = renames_.RowCount > 0 ? renames_.FindRow(loop->ID()) : -1;
        if (row >= 0) conf_.SetZoneByte(zone_, Byte(row));
        if (loop->IndexForContactId > 0) conf_.SetZoneValue10(zone_, loop->IndexForContactId);
        ++zone_;
      } else if (version_ < kVersion200) {
        // Consoles before 2.00 also get loops that belong to no partition, but without a type,
        // partition or rename entry.
        conf_.SetZoneLoopNumber(zone_, Byte(element));
        conf_.SetZoneDeviceAddress(zone_, Byte(a));
        conf_.SetZoneName(zone_, loop->Name);
        ++zone_;
      }
    }
  }

  void WriteRelay(const model::TRSOutKey& output, int a) {
    devconf::TRelayAttributes& relay = conf_.GetRelay(relay_);
    relay.SetCommand(output.Program);
    relay.SetOutputNumber(Byte(a));
    relay.SetDeviceAddress(Byte(output.ElementNumber));
    relay.SetTimeOutControl(output.TimeOutControl);
    relay.SetTimeOutConfig(output.TimeOutConfig);
  }

  // The caller must have checked that zone_ is within the table and that p is a held partition,
  // since neither is tested here.
  void OutputZone(const model::TRSOutKey& output, int a, int p) {
    conf_.SetZoneLoopNumber(zone_, Byte(output.ElementNumber));
    conf_.SetZoneDeviceAddress(zone_, Byte(a));
    conf_.SetZoneName(zone_, output.Name);
    conf_.SetZonePartition(zone_, p);
    conf_.SetZoneType(zone_, kOutputZoneType);
    if (output.IndexForContactId > 0) conf_.SetZoneValue10(zone_, output.IndexForContactId);
    ++zone_;
  }

  // An output can earn its relay record in two ways: by a control program with linked objects, or
  // by belonging to a held partition. It gets one record at most from both, and may in addition
  // become a zone.
  void Outputs(const model::TRSDevice& device, int a) {
    for (const model::TRSOutKey* output : device.Outputs()) {
      if (output == nullptr) continue;
      if (!output->CoreControlled && output->LinkedObjectCount() > 0 &&
          relay_ < TPKUConfiguration::kRelayRecords) {
        WriteRelay(*output, a);
        for (int i = 0; i < output->LinkedObjectCount(); ++i) {
          const model::TPartitionView* linked = output->GetLinkedObject(i);
          // A linked partition that the console does not hold adds no bit; the record is kept all
          // the same.
          const int held = linked ? HeldPartition(conf_, linked->Number) : -1;
          if (held >= 0) conf_.SetRelayPartitionBit(relay_, held, true);
        }
        ++relay_;
      }
      const auto* first = FirstOf<const access::TRSrazdel>(output->Partitions);
      const int p = first ? HeldPartition(conf_, first->Number) : -1;
      if (p < 0) continue;
      // The lookup keeps an output whose record was written just above from taking a second one.
      if (conf_.FindRelay(Byte(output->ElementNumber), Byte(a)) < 0 &&
          relay_ < TPKUConfiguration::kRelayRecords) {
        WriteRelay(*output, a);
        ++relay_;
      }
      if (OutputIsZone(device, output->ElementNumber) && zone_ < conf_.GetMaxZones())
        OutputZone(*output, a, p);
    }
  }

  // Writes only zones. ExportDevice does not call Outputs() for this device type, so its outputs
  // get no relay records.
  void ExtinguisherOutputs(const model::TRSDevice& device, int a) {
    for (const model::TRSOutKey* output : device.Outputs()) {
      if (output == nullptr) continue;
      if (relay_ >= conf_.GetMaxRelays() || zone_ >= conf_.GetMaxZones()) break;
      const auto* first = FirstOf<const access::TRSrazdel>(output->Partitions);
      const int p = first ? HeldPartition(conf_, first->Number) : -1;
      if (p < 0 || !OutputIsZone(device, output->ElementNumber)) continue;
      OutputZone(*output, a, p);
    }
  }

  // Entries 1 and 2 belong to the service passwords, which is why password_ starts at 3. Keys()
  // compares PINs with entry 2, so it has to be filled by then.
  void ServicePasswords() {
    conf_.SetPasswordPIN(1, in_.Pins.Programming);
    conf_.SetPasswordAttribute(1, 0);
    conf_.SetPasswordName(1, std::string("Программирование"_w));
    conf_.SetPasswordPIN(2, in_.Pins.LoopControl);
    conf_.SetPasswordAttribute(2, 0xFF);
    conf_.SetPasswordName(2, std::string("Управление ШС"_w));
    // Positions 0 and 1 are in the PINs already.
    const rpc::TRpcArray* list = in_.PasswordList;
    // List position i goes to entry i + 1, so position 2 is entry 3. An empty or non-string item
    // leaves its entry as it was.
    for (int i = 2; list && i < list->GetCount() && i + 1 < conf_.GetMaxPasswords(); ++i) {
      const rpc::TRpcCustomItem& item = list->GetItem(i);
      if (item.IsString() && !item.GetAsString().empty())
        conf_.SetPasswordPIN(i + 1, item.GetAsString());
    }
  }

  const access::TGroupAccess* LevelByID(int32_t id) const {
    for (const access::TGroupAccess* level : in_.Levels)
      if (level != nullptr && level->ID() == id) return level;
    return nullptr;
  }

  void NoSlot(const model::TCoreKesObj& object, const access::TGroupAccess& level) {
    Report(Item(platform::Format("Нет свободного места в уровнях доступа для  раздела [%d] %s, "
                                 "уровень доступа %s"_w.data(),
                                 object.Number, object.Name.c_str(), level.Name.c_str()),
                1));
  }

  // Gives each row of equal levels a console number and writes the rights of its first level under
  // it. The number, or -1 when the row has none, is kept as the row's value, where Keys() finds it
  // for all levels of the row.
  void LevelSlots() {
    for (int32_t r = 0; r < levels_.RowCount; ++r) {
      if (levels_.GetRowLength(r) == 0) continue;
      const access::TGroupAccess* level = LevelByID(levels_.GetItem(r, 0));
      if (level == nullptr) continue;
      // Past the last number the console keeps for itself: this level gets
      // no number and its keys are reported, instead of writing the
      // console's own numbers and failing the whole export at 256.
      if (level_ > kLastLevelNumber) {
        levels_.SetRowValue(r, -1);
        continue;
      }
      levels_.SetRowValue(r, level_);
      bool written = false;
      const auto rights = [&](const access::TAuthoritiesObj& right, int entry, bool group) {
        // Each partition or group entry has a limited number of places for levels. When they are
        // used up the right is reported and skipped, and the level's other rights are still tried.
        const int slot =
            group ? conf_.FindFreeGroupAccessSlot(entry) : conf_.FindFreePartitionAccessSlot(entry);
        if (slot < 0) {
          NoSlot(*right.Object, *level);
          return;
        }
        // Bit 0 of the right allows arming and bit 1 disarming: 1 is arming only, 2 disarming
        // only, 3 both.
        const bool arm = (right.Value & 1) != 0, disarm = (right.Value & 2) != 0;
        if (group) {
          conf_.SetGroupAccessLevel(entry, slot, Byte(level_));
          conf_.SetGroupAccessRight(entry, slot, 1, arm);
          conf_.SetGroupAccessRight(entry, slot, 2, disarm);
          for (int bit = 3; level->ID() == kMaximumLevel && bit <= 7; ++bit)
            conf_.SetGroupAccessRight(entry, slot, bit, true);
        } else {
          conf_.SetPartitionAccessLevel(entry, slot, Byte(level_));
          conf_.SetPartitionAccessRight(entry, slot, 1, arm);
          conf_.SetPartitionAccessRight(entry, slot, 2, disarm);
          for (int bit = 3; level->ID() == kMaximumLevel && bit <= 7; ++bit)
            conf_.SetPartitionAccessRight(entry, slot, bit, true);
        }
        // One right stored is enough for the level to keep its number.
        written = true;
      };
      for (int i = 0; i < level->GetPartitionRightCount(); ++i) {
        const access::TAuthoritiesObj right = level->GetPartitionRight(i);
        const int entry = right.Object ? HeldPartition(conf_, right.Object->Number) : -1;
        if (entry >= 0) rights(right, entry, false);
      }
      for (int i = 0; i < level->GetGroupRightCount(); ++i) {
        const access::TAuthoritiesObj right = level->GetGroupRight(i);
        const int entry = right.Object ? HeldGroup(conf_, right.Object->Number) : -1;
        if (entry >= 0) rights(right, entry, true);
      }
      if (!written) {
        // Nothing refers to the number yet, so it is not used up: if level 7 stored no right, the
        // next row is numbered 7 too. A level without rights gets -1 with no message.
        levels_.SetRowValue(r, -1);
        if (level->GetPartitionRightCount() > 0 || level->GetGroupRightCount() > 0)
          Report(
              Item(platform::Format("Уровень доступа \"%s\" не записан в ПКУ, не удалось записать "
                                    "состав управляемых разделов\\групп разделов"_w.data(),
                                    level->Name.c_str()),
                   0));
        continue;
      }
      ++level_;
      // Can be true only once. After level 252 is given out level_ stays at 253, and the rows that
      // follow leave by the test at the top of the loop.
      if (level_ > kLastLevelNumber)
        Report(Item("Нет свободного места в уровнях доступа"_w.data(), 1));
    }
  }

  // Two digits per byte, in reverse order of the bytes: {0x01, 0xAB} becomes "AB01".
  static std::string HexLastByteFirst(const std::vector<uint8_t>& code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto it = code.rbegin(); it != code.rend(); ++it) {
      text += kDigits[*it >> 4];
      text += kDigits[*it & 0x0F];
    }
    return text;
  }

  // Writes keys from entry 3 until the table is full; keys after that are left out without a
  // message. A skipped key does not move password_, so the entries have no gaps.
  void Keys() {
    for (access::TMark* key : in_.Keys) {
      if (password_ >= conf_.GetMaxPasswords()) break;
      if (key == nullptr) continue;
      const access::TGroupAccess* level = key->AccessLevel();
      // Three conditions hold together: the key has a level, the level has rights on this console,
      // and the key is marked for consoles. Otherwise the key does not concern this console and is
      // passed over silently.
      if (level == nullptr || !level->HasRightsOnPanel(console_.RSAddress) ||
          (static_cast<uint32_t>(key->KeyConfig()) & kConsoleKeyBit) == 0)
        continue;
      // Searches all members of the rows, so a key whose level was merged into another's row gets
      // that row's number.
      const int32_t row = levels_.FindRow(level->ID());
      if (row < 0) continue;
      const model::TKesPersonal* owner = key->Owner();
      const int32_t number = levels_.GetRowValue(row);
      if (number == -1) {
        Report(Item(platform::Format("Пароль владельца %s (тип пароля: %s ) невозможно записать в "
                                     "ПКУ - уровень доступа не хранится в ПКУ"_w.data(),
                                     owner ? owner->GetShortName().c_str() : "",
                                     PasswordTypeName(key->CodeType).c_str()),
                    1));
        continue;
      }
      if (key->CodeType == access::TMark::kPinType) {
        // The loop-control PIN must stay unique, so a key with the same PIN is reported and not
        // written. The comparison uses the text stored in the image.
        if (key->CodeText == conf_.GetPasswordPIN(2)) {
          Report(
              Item("Пин-код для управления шлейфами должен быть уникален. В БД уже хранится "
                   "такой ПИН-код"_w.data(),
                   1));
          continue;
        }
        conf_.SetPasswordPIN(password_, key->CodeText);
      } else if (key->CodeType == access::TMark::kTouchType ||
                 key->CodeType == access::TMark::kTouchType2) {
        conf_.SetPasswordHex(password_, HexLastByteFirst(key->Code));
      } else {
        // Key types other than PIN and the two touch types are not written and use no entry.
        continue;
      }
      if (owner != nullptr) conf_.SetPasswordName(password_, owner->GetShortName());
      // The level number ties the key to the rights LevelSlots() wrote. It lies between 1 and 252
      // here, as -1 was dealt with above.
      conf_.SetPasswordAttribute(password_, Byte(number));
      ++password_;
    }
  }

  // The references are not owned and must outlive the run; FillConsoleImage ensures this by using
  // the object within one statement.
  TPKUConfiguration& conf_;
  const model::TRSDevice& console_;
  const TConsoleExportInput& in_;
  const TConsoleExportSink& sink_;
  const int version_;
  // Next position to fill in each table, except word_, which is the sum of loops counted so far.
  // The constructor moves zone_ and relay_ to 1 for older consoles.
  int32_t partition_ = 1, group_ = 1, zone_ = 0, relay_ = 0, word_ = 0, level_ = 1, password_ = 3;
  access::TIdenticalItemsList renames_;
  access::TIdenticalItemsList levels_;
};

}  // namespace

// Finds the image entry of a partition number, or -1. The whole field must match, so a lettered
// 0x00020005 gives -1 and not the entry numbered 5.
int HeldPartition(const devconf::TPKUConfiguration& conf, int32_t numberField) {
  return Fits16(numberField) ? conf.FindPartition(static_cast<uint16_t>(numberField)) : -1;
}

int HeldGroup(const devconf::TPKUConfiguration& conf, int32_t numberField) {
  return Fits16(numberField) ? conf.FindPartitionGroup(static_cast<uint16_t>(numberField)) : -1;
}

// Sets a bit for each partition and group linked to the reader that the image holds, and passes
// over the others. Bits are only set, never cleared, and a null reader changes nothing, so callers
// may pass the result of a failed cast.
void ExportReaderLinks(devconf::TPKUConfiguration& conf, int lineAddress,
                       const model::TReaderView* reader) {
  if (reader == nullptr) return;
  for (int i = 0; i < reader->GetPartitionLinkCount(); ++i) {
    const model::TAuthoritiesObj link = reader->GetPartitionLink(i);
    const int held = link.Object ? HeldPartition(conf, link.Object->Number) : -1;
    if (held >= 0) conf.SetAccessLevelPartitionBit(lineAddress, held, true);
  }
  for (int i = 0; i < reader->GetGroupLinkCount(); ++i) {
    const model::TAuthoritiesObj link = reader->GetGroupLink(i);
    const int held = link.Object ? HeldGroup(conf, link.Object->Number) : -1;
    if (held >= 0) conf.SetAccessLevelGroupBit(lineAddress, held, true);
  }
}

// An exception from any step passes through to the caller and leaves conf filled only up to that
// step.
void FillConsoleImage(devconf::TPKUConfiguration& conf, const model::TRSDevice& console,
                      const TConsoleExportInput& input, const TConsoleExportSink& sink) {
  TExport(conf, console, input, sink).Run();
}

}  // namespace kes::services
