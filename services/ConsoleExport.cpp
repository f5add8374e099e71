#include "services/ConsoleExport.h"

#include <algorithm>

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
  has = true;
  try {
    value = reg.ReadString(name);
  } catch (const std::exception&) {
    value.clear();
  }
}

// The list's string at `index` when it is one and not empty.
const std::string* GivenPin(const rpc::TRpcArray* list, int index, std::string& holder) {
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

}  // namespace kes::services
