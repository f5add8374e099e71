/*
 * Prepares data for a central console's configuration image: texts for key types and partition
 * number fields, the two service PINs, and table rows that gather loops with equal event renames
 * and access levels with equal rights. The PINs take two steps: ReadConfiguredPins collects what
 * the registry holds, then ResolveConsolePins checks it, lets the request override it and raises
 * when a PIN stays open. Both grouping functions size the caller's table anew and work alike: the
 * first unplaced entry opens a row, later equal entries join it, and a set of placed IDs keeps an
 * ID out of a second row.
 */
#include "services/ConsoleExport.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "model/base/CoreKesObj.h"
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

int PartitionNumberPart(int32_t numberField) {
  return static_cast<int>(static_cast<uint32_t>(numberField) & 0xFFFF);
}

std::string PartitionSuffix(int32_t numberField) {
  // The unsigned cast makes the shift fill with zeros, so a negative field gives a value far above
  // 58 and no suffix. For 0x00020005 the letter is 2, the suffix "B" and the number part 5.
  const uint32_t letter = static_cast<uint32_t>(numberField) >> 16;
  if (letter >= 1 && letter <= 26) return std::string(1, static_cast<char>('A' + letter - 1));
  // Windows-1251 places А..Я at 0xC0..0xDF.
  if (letter >= 27 && letter <= 58) return std::string(1, static_cast<char>(0xC0 + letter - 27));
  return {};
}

namespace {

// An empty text fails by its length, since both required lengths are above zero.
bool AllDigits(std::string_view text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ReadOne(const platform::TRegistry& reg, std::string_view name, bool& has, std::string& value) {
  if (!reg.ValueExists(name)) return;
  // Set before the read, so a value that ReadString raises on still counts as present; its empty
  // text then fails AllDigits in ResolveConsolePins instead of passing for a PIN that is not
  // configured.
  has = true;
  try {
    value = reg.ReadString(name);
  } catch (const std::exception&) {
    value.clear();
  }
}

// The list's string at `index` when it is one and not empty.
const std::string* GivenPin(const rpc::TRpcArray* list, int index, std::string& holder) {
  // The returned pointer refers to the caller's `holder` and holds good only until that string is
  // changed or reused.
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
    if (!reg.OpenKeyReadOnly(rpc::kCoreRegistryKey)) return pins;
    ReadOne(reg, kConsoleProgPinValue, pins.HasProgramming, pins.Programming);
    ReadOne(reg, kConsoleLoopPinValue, pins.HasLoopControl, pins.LoopControl);
  } catch (const std::exception&) {
    // An unreadable store configures nothing; the export then needs the PINs
    // from the request.
  }
  return pins;
}

TConsolePins ResolveConsolePins(const TConfiguredPins& configured,
                                const rpc::TRpcArray* passwordList) {
  const auto missing = [] {
    return platform::Exception("Не заданы ПИН-коды служебных паролей ПКУ"_w);
  };
  // The configured PINs are checked before the request is looked at, so a malformed one raises
  // even when PasswordList would have replaced it.
  if (configured.HasProgramming && !AllDigits(configured.Programming, kProgPinDigits))
    throw missing();
  if (configured.HasLoopControl && !AllDigits(configured.LoopControl, kLoopPinDigits))
    throw missing();
  TConsolePins pins;
  std::string holder;
  // Place 0 of the list is the programming PIN, place 1 the loop control PIN. One `holder` can
  // serve both lookups because the first result is copied into `pins` before the second starts.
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
  const uint64_t a = loop.RSAddress;
  return platform::Format(
      "Переименовка события для ШС [%d.%d.%d.%d] %s (ID=%d) исключена. Список сценариев "
      "переименовки переполнен"_w.data(),
      model::AddressPort(a), model::AddressPanel(a), model::AddressDevice(a),
      model::AddressElement(a), loop.Name.c_str(), loop.ID());
}

void GroupConsoleEventRenames(access::TIdenticalItemsList& table,
                              std::span<model::TCoreKesObj* const> loops,
                              const std::function<void(const model::TCoreKesObj&)>& overflow) {
  table.SetRowCount(0);
  table.SetRowCount(kConsoleRenameRows);
  // Collected once per loop, so the nested comparison below need not walk the rename lists again.
  // A null slot keeps an empty entry.
  std::vector<TRenamePairs> pairs(loops.size());
  for (size_t i = 0; i < loops.size(); ++i)
    if (loops[i] != nullptr) pairs[i] = RenamePairsOf(*loops[i]);
  std::unordered_set<int32_t> placed;
  int row = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    const model::TCoreKesObj* loop = loops[i];
    if (loop == nullptr || placed.contains(loop->ID())) continue;
    // A loop without renames needs no row and one with more than four does not fit in a row. Both
    // are passed over without a call of `overflow` and use up none of the 32 rows.
    if (pairs[i].empty() || pairs[i].size() > static_cast<size_t>(kConsoleRenameSlots)) continue;
    // A loop equal to an earlier set was placed when that set's row was filled, so only further
    // sets arrive here. The walk goes on, and each loop left over is reported by itself.
    if (row == kConsoleRenameRows) {
      if (overflow) overflow(*loop);
      continue;
    }
    table.AddToRow(row, loop->ID());
    placed.insert(loop->ID());
    for (size_t j = i + 1; j < loops.size(); ++j) {
      const model::TCoreKesObj* other = loops[j];
      if (other == nullptr || other->ID() == loop->ID() || placed.contains(other->ID())) continue;
      // Order counts: (1,2),(3,4) does not match (3,4),(1,2). The size of the other list needs no
      // test of its own, as equality with pairs[i] already puts it within 1..4.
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
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // Two unset objects agree whatever their values are, but they do not raise `compared`.
    if (a[k].Object == nullptr && b[k].Object == nullptr) continue;
    if (a[k].Object == nullptr || b[k].Object == nullptr) return false;
    ++compared;
    if (a[k].Object->Number != b[k].Object->Number || a[k].Value != b[k].Value) return false;
  }
  return true;
}

}  // namespace

void GroupConsoleAccessLevels(access::TIdenticalItemsList& table,
                              std::span<access::TGroupAccess* const> levels,
                              uint64_t consoleAddress) {
  table.SetRowCount(0);
  // Rows follow level positions, so a level that joined an earlier row leaves its own row
  // unfilled: when levels 0 and 2 agree, row 0 lists both and row 2 stays without an entry.
  table.SetRowCount(static_cast<int32_t>(levels.size()));
  // A true flag also means that the level is not null, which is why the loops below use the
  // pointers without another test.
  std::vector<bool> onConsole(levels.size());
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
      // The counter runs across both right lists, so one set pair in either is enough. Without
      // this test two levels whose lists are empty or wholly unset would be merged.
      int compared = 0;
      if (!SameRights(level->PartitionRights, other->PartitionRights, compared) ||
          !SameRights(level->GroupRights, other->GroupRights, compared) || compared == 0)
        continue;
      table.AddToRow(row, other->ID());
      placed.insert(other->ID());
    }
  }
}

}  // namespace kes::services
