// The key of the Q715-2 access controller (device type 16), also used by the
// addressable loop controller (type 9) and type 19. It adds an access group
// and validity dates to the key; in the device's second key area the same
// class holds the additional code of a two-factor key.
//
// Status bits: 0..2 key type, 5 blocked, 6 valid without the additional code,
// 7 deleted. The device record (command "%", 0x0C) is 23 bytes; the reader
// refuses an answer too short for it (UCN_15) and leaves the key as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "devconf/KeyCode.h"

namespace kes::devconf {

class TKeyCodeTM_Q715_2 : public TKeyCodeTM {
 public:
  static constexpr int kTimeLimitationBytes = 6;

  TKeyCodeTM_Q715_2(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Q715_2"; }
  // The base copy, then (from another Q715-2 key) key type, access group, the
  // six date bytes and MustBeKilled.
  void Assign(const TPersistent* source) override;
  bool GetDeleted() const override { return GetStatusBit(7); }
  void SetDeleted(bool value) override { SetStatusBit(7, value); }
  // 0 address, 0x17, 0, "%", 0x0C, number low and high (ListRecordNumber),
  // code bytes 1..8, Status, AccessGroup, start day, month, year, end day,
  // month, year.
  TKeyRecord GetRSPackage() const override;
  // Characters 5..12 code, 13 Status, 14 AccessGroup, 15..20 the dates,
  // shifted by 3 when character 4 is "%".
  void SetRSPackage(std::string_view record) override;
  bool GetBlocked() const override { return GetStatusBit(5); }
  void SetBlocked(bool value) override { SetStatusBit(5, value); }
  // Each value 0..255, else "Range check error"; the bytes before stay stored.
  void SetDates(int startDay, int startMonth, int startYear, int endDay, int endMonth,
                int endYear) override;
  // Code bytes 1..8 (through SetCodeByte), Comments, Status, AccessGroup and
  // the dates of another Q715-2 key; any other key is ignored.
  void CopyFrom(const TKeyCodeTM& key) override;
  // Type 16: key type, code kind and code lines (UCN_31..UCN_33), and UCN_34
  // for a key valid without the additional code; other types: the code line.
  // The code is the PIN digits for a PIN, else hexadecimal.
  void GetInfoText(std::string& text) const override;
  // After the base names: "AccessGroup", "KeyType", "KeyCodeType",
  // "WithoutAdditionalCode", "DateStart", "DateFinish".
  void SetPropertyValue(std::string_view name, const TVariant& value) override;

  uint8_t AccessGroup() const { return accessGroup_; }
  void SetAccessGroup(uint8_t value);
  uint8_t GetKeyType() const { return Status() & 0x07; }
  // Key types 0..7; a larger one raises "Range check error".
  void SetKeyType(uint8_t value);
  // 1 when code byte 1 is 0xF0 (a PIN), whatever the check byte; else 0.
  int GetKeyCodeType() const { return GetCodeByte(1) == 0xF0 ? 1 : 0; }
  // 1: the empty PIN form; any other kind: all eight bytes 0. Written without
  // OnKeyCodeSet and without CSByte.
  void SetKeyCodeType(int kind);
  bool GetWithoutAddCode() const { return GetStatusBit(6); }
  void SetWithoutAddCode(bool value) { SetStatusBit(6, value); }
  // A time-limitation byte in 1..254. Every key starts with 255 in all six
  // and nothing here changes them, so this holds only for keys a later
  // reader fills.
  bool TimeLimitation() const;
  uint8_t TimeLimitationByte(int n) const;  // n = 1..6
  // The key with this key's number in the configuration's second key list;
  // an error with UCN_36 when that list has no such key (or there is none).
  TKeyCodeTM& AdditionalKey() const;

  // Texts of key types 0..7 ("Основной", "МАСТЕР", ...; empty for the others)
  // and of the code kinds 0 "TM\Proximity" and 1 "PIN".
  static std::string KeyTypeName(uint8_t keyType);
  static std::string CodeKindName(int kind);

 private:
  uint8_t accessGroup_ = 0;
  std::array<uint8_t, kTimeLimitationBytes> timeLimitation_;
};

}  // namespace kes::devconf
