/*
 * Stateless arithmetic on addresses, versions, loop numbers and counts. An address holds port,
 * panel, device and element in one byte each, from bit 24 down; the list built from it is later
 * searched by value, not by key.
 */
#include "model/devices/DeviceAddress.h"

#include <algorithm>
#include <cstdio>

#include "model/base/CoreKesObj.h"
#include "model/base/ModelLog.h"

namespace kes::model {

int TCollCompatibleQuery::IndexOf(int32_t kind) const {
  auto it = std::find(kinds_.begin(), kinds_.end(), kind);
  return it == kinds_.end() ? -1 : static_cast<int>(it - kinds_.begin());
}

uint8_t OwnAddressByte(uint64_t address) {
  return AddressPanel(address) != 0 ? AddressPanel(address) : AddressDevice(address);
}

namespace {

void AddEntry(TCollectAddress& list, uint8_t port, uint8_t panel, uint8_t device,
              uint64_t address) {
  char key[16];
  // The longest key, "255.255.255", takes 12 bytes with its terminator, so 16 are enough.
  std::snprintf(key, sizeof key, "%d.%d.%d", port, panel, device);
  list.GetItem(list.FindOrAdd(key))->SetValue(static_cast<int64_t>(address));
}

}  // namespace

void FillDeviceAddressList(TCollectAddress& list, uint64_t address, bool centralConsole) {
  list.Clear();
  const uint8_t port = AddressPort(address);
  if (!centralConsole) {
    AddEntry(list, port, AddressPanel(address), AddressDevice(address), address);
    return;
  }
  // Port 3 with own byte 5 gives 0x03050000 and 0x03000500; the element byte is dropped from both.
  const uint8_t own = OwnAddressByte(address);
  const uint64_t portBits = static_cast<uint64_t>(port) << 24;
  AddEntry(list, port, own, 0, portBits | static_cast<uint64_t>(own) << 16);
  AddEntry(list, port, 0, own, portBits | static_cast<uint64_t>(own) << 8);
}

bool AddressListHas(const TCollectAddress& list, uint64_t address) {
  for (int i = 0; i < list.Count(); ++i)
    if (static_cast<uint64_t>(list.GetItem(i)->Value()) == address) return true;
  return false;
}

std::string VersionText(int32_t version) {
  const int32_t major = version / 100, minor = version % 100;
  char text[32];
  // 105 leaves a minor of 5, which needs the zero to read "1.05" and not "1.5".
  std::snprintf(text, sizeof text, minor >= 10 ? "%d.%d" : "%d.0%d", major, minor);
  return text;
}

int32_t MaxLoopCode(int32_t highestElement) {
  if (highestElement < 20) return highestElement;
  int32_t h = highestElement / 10;
  const int32_t rest = highestElement % 10;
  // 45 keeps h at 4 and returns 17, 46 moves to 5 and returns 19, 55 moves to 6 and returns 21.
  if (rest > 5 || (rest == 5 && h % 2 != 0)) ++h;
  return 11 + 2 * (h - 1);
}

int32_t CapComponentCount(int32_t count, std::string_view what) {
  // Only the upper end is limited: zero and negative counts return unchanged and unlogged.
  if (count <= kMaxComponentCount) return count;
  ModelLog("Component count " + std::to_string(count) + " of " + std::string(what) + " capped at " +
           std::to_string(kMaxComponentCount));
  return kMaxComponentCount;
}

}  // namespace kes::model
