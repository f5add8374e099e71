// Views over a device's configuration image (TEEPROM): the time windows with
// their intervals, the holiday calendars and the access groups that the
// access controllers keep in their configuration memory, and the relay views
// of the loop controller. A view holds the image, a base address and the
// layout of its record; it keeps no copy, so every read and write goes to the
// image byte by byte (writes through TEEPROM::SetByte, so reserved and locked
// bytes stay and the changed bits follow).
//
// Layouts (addresses in the image, version = device version * 100):
//   type 4, 1.07..1.20  8 windows of 40 bytes from 448, 8 intervals of 5 bytes,
//                       one calendar of 192 bytes at 256 (owned by the
//                       configuration, not by a window)
//   type 4, from 2.00   15 windows of 256 bytes from 1280, 10 intervals of 6
//                       bytes, a calendar per window at window base + 64
//   type 16             16 windows of 256 bytes from 256, as above, and 32
//                       access groups of 16 bytes from 4352
// The configuration (DeviceConf.h) builds the views for its type and version;
// they must not outlive its image. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devconf/EEPROM.h"
#include "devconf/Persistent.h"
#include "platform/DateTime.h"

namespace kes::devconf {

using platform::TDateTime;

// Bytes of one holiday calendar: 12 months of 16 bytes, a nibble per day.
inline constexpr int kHolidaysSize = 192;

// One holiday calendar: day d of month m is the nibble of byte
// (m-1)*16 + (d+1)/2 - 1, odd days low, even days high. Code 15 is "no
// holiday" (a cleared calendar holds 255 everywhere).
class THolidays : public TPersistent {
 public:
  THolidays(TEEPROM* image, int32_t base) : image_(image), base_(base) {}

  std::string ClassName() const override { return "THolidays"; }
  // Month 1..12 and day 1..31, else "Range check error" (day 32 would reach
  // the next month's first byte). 0 without an image.
  uint8_t GetDayType(int month, int day) const;
  // Code 0..15, else "Range check error"; the day's other nibble stays.
  void SetDayType(int month, int day, uint8_t code);
  void Clear();
  // From another calendar, day by day; any other source is ignored.
  void Assign(const TPersistent* source) override;

  int32_t Base() const { return base_; }

 private:
  TEEPROM* image_;  // not owned
  int32_t base_;
};

// One interval of a time window: begin and end time, the days it applies to
// and, for type 16, a day mode in bits 6 and 7 of the begin-hour byte.
class TTimeInterval {
 public:
  // size: 5 (one day byte) or 6 (a day word); days: 8 (type 4) or 16 (type 16).
  TTimeInterval(TEEPROM* image, int32_t base, int size, int days, uint8_t deviceType,
                uint16_t deviceVersion, int number);

  int Number() const { return number_; }
  int32_t Base() const { return base_; }
  int Days() const { return days_; }

  // Begin hour is bits 0..4 of its byte. For type 16 the setter keeps bits 6
  // and 7 (the day mode); for type 4 it writes the whole byte. These eight and
  // SetDay are an assertion failure without an image.
  uint8_t GetBeginHour() const;
  void SetBeginHour(uint8_t value);
  uint8_t GetBeginMinute() const;
  void SetBeginMinute(uint8_t value);
  uint8_t GetEndHour() const;
  void SetEndHour(uint8_t value);
  uint8_t GetEndMinute() const;
  void SetEndMinute(uint8_t value);

  void SetBeginTime(TDateTime time);
  // 23:59:59 (any milliseconds) is stored as 24:00, the device's end of day.
  void SetEndTime(TDateTime time);
  // The stored times equal those given; an end of 23:59:59 counts as 24:00.
  bool SameTimes(TDateTime begin, TDateTime end) const;

  // Day mode 0..3: bit 7 * 2 + bit 6 of the begin-hour byte.
  uint8_t GetDaysMode() const;
  void SetDaysMode(uint8_t mode);
  // Day n: 1..8 in the day byte, 9..16 in the high byte of the day word
  // (6-byte layout only); another n is "Range check error", as a day past
  // the record would write the next interval.
  bool GetDay(int n) const;
  void SetDay(int n, bool on);
  uint8_t GetDaysByte() const;
  void SetDaysByte(uint8_t value);
  // Only in the 6-byte layout; the 5-byte one has no word ("Range check error").
  uint16_t GetDaysWord() const;
  void SetDaysWord(uint16_t value);

  // Whether the device treats the interval as unused (by type and version).
  bool IsEmpty() const;

 private:
  static constexpr int kBeginHour = 0, kBeginMinute = 1, kEndHour = 2, kEndMinute = 3, kDays = 4;

  TEEPROM& Image() const;
  uint8_t Byte(int offset) const;
  void SetByteAt(int offset, uint8_t value);
  void CheckDay(int n) const;

  TEEPROM* image_;  // not owned
  int32_t base_;
  int size_;
  int days_;
  uint8_t deviceType_;
  uint16_t deviceVersion_;
  int number_;
};

class TTimeWin {
 public:
  TTimeWin(uint8_t deviceType, uint16_t deviceVersion, int32_t base, TEEPROM* image, int number);

  int Number() const { return number_; }
  int32_t Base() const { return base_; }
  int IntervalCount() const { return static_cast<int>(intervals_.size()); }
  // Interval n from 1; outside 1..IntervalCount "Range check error".
  TTimeInterval& GetInterval(int n) const;
  // The window's own calendar in the 6-byte layout; null otherwise.
  THolidays* Holidays() const { return holidays_.get(); }
  // Every interval: times 0, day mode 0, its days 1..Days off; then the
  // calendar, when the window has one. Bytes beyond the days stay.
  void Clear();

 private:
  int number_;
  int32_t base_;
  std::vector<std::unique_ptr<TTimeInterval>> intervals_;
  std::unique_ptr<THolidays> holidays_;
};

class TTimeWins {
 public:
  // The windows of the layout for the type and version; none for others.
  TTimeWins(uint8_t deviceType, uint16_t deviceVersion, int32_t base, TEEPROM* image);

  int Count() const { return static_cast<int>(windows_.size()); }
  int32_t Size() const { return Count() * windowSize_; }
  int32_t Base() const { return base_; }
  int32_t WindowSize() const { return windowSize_; }
  // Window n from 1: n below 1 is an assertion failure, above Count
  // "Range check error".
  TTimeWin& GetTimeWin(int n) const;

 private:
  int32_t base_;
  int32_t windowSize_ = 0;
  std::vector<std::unique_ptr<TTimeWin>> windows_;
};

// One access group of the Q715-2 (16 bytes).
class TAccessGroup {
 public:
  TAccessGroup(TEEPROM* image, int32_t base, int number)
      : image_(image), base_(base), number_(number) {}

  int Number() const { return number_; }
  int32_t Base() const { return base_; }

  // Bits 0..2 of byte 0; the setter writes the value OR the old bits 3..7.
  uint8_t GetAntipassback() const;
  void SetAntipassback(uint8_t value);
  bool GetMustBeAccess() const { return Bit(kFlags, 5); }
  void SetMustBeAccess(bool value) { SetBit(kFlags, 5, value); }
  bool GetMustBeControl() const { return Bit(kFlags, 6); }
  void SetMustBeControl(bool value) { SetBit(kFlags, 6, value); }
  bool GetZonalAntipassback() const { return Bit(kFlags, 7); }
  void SetZonalAntipassback(bool value) { SetBit(kFlags, 7, value); }
  uint8_t GetEnter() const { return Byte(kEnter); }
  void SetEnter(uint8_t value) { Store(kEnter, value); }
  uint8_t GetExit() const { return Byte(kExit); }
  void SetExit(uint8_t value) { Store(kExit, value); }
  // Direction 1: the entry mode; any other: the exit mode.
  uint8_t GetEnterExit(int direction) const { return Byte(direction == 1 ? kEnter : kExit); }
  void SetEnterExit(int direction, uint8_t value) { Store(direction == 1 ? kEnter : kExit, value); }
  uint8_t GetTimeWin() const { return Byte(kTimeWin); }
  void SetTimeWin(uint8_t value) { Store(kTimeWin, value); }
  uint8_t GetTimeWinControl() const { return Byte(kTimeWinControl); }
  void SetTimeWinControl(uint8_t value) { Store(kTimeWinControl, value); }
  // Index 1: the first confirming group; any other: the second.
  uint8_t GetConfirmGroupEnter(int index) const { return Byte(index == 1 ? 4 : 5); }
  void SetConfirmGroupEnter(int index, uint8_t value) { Store(index == 1 ? 4 : 5, value); }
  uint8_t GetConfirmGroupExit(int index) const { return Byte(index == 1 ? 6 : 7); }
  void SetConfirmGroupExit(int index, uint8_t value) { Store(index == 1 ? 6 : 7, value); }
  uint8_t GetUnblockHour() const { return Byte(kUnblockHour); }
  void SetUnblockHour(uint8_t value) { Store(kUnblockHour, value); }
  uint8_t GetUnblockMinute() const { return Byte(kUnblockMinute); }
  void SetUnblockMinute(uint8_t value) { Store(kUnblockMinute, value); }
  // Hour byte 8, minute byte 9, seconds 0.
  TDateTime GetAntipassbackUnblockTime() const;
  void SetAntipassbackUnblockTime(TDateTime time);
  // Loop 1 or 2: arm rights in bits 4 and 5, disarm rights in bits 0 and 1 of
  // byte 10; another loop raises EBitsError.
  bool GetShleifArm(int loop) const;
  void SetShleifArm(int loop, bool value);
  bool GetShleifDisarm(int loop) const;
  void SetShleifDisarm(int loop, bool value);
  // Everything the system sets := 0; the zonal antipassback bit, bits 3 and 4
  // of byte 0, the other bits of byte 10 and bytes 12..15 stay.
  void Clear();

 private:
  static constexpr int kFlags = 0, kEnter = 1, kExit = 2, kTimeWin = 3, kUnblockHour = 8,
                       kUnblockMinute = 9, kLoops = 10, kTimeWinControl = 11;

  uint8_t Byte(int offset) const;
  void Store(int offset, uint8_t value);
  bool Bit(int offset, int bit) const { return (Byte(offset) >> bit) & 1; }
  void SetBit(int offset, int bit, bool value);
  static int LoopBit(int loop, int first);

  TEEPROM* image_;  // not owned
  int32_t base_;
  int number_;
};

class TGroups {
 public:
  // Type 16: 32 groups, group n at base + 16 * (n-1); other types: none.
  TGroups(uint8_t deviceType, uint16_t deviceVersion, int32_t base, TEEPROM* image);

  static constexpr int kGroupSize = 16;  // bytes of one access group

  int Count() const { return static_cast<int>(groups_.size()); }
  int32_t Size() const { return Count() * kGroupSize; }
  int32_t Base() const { return base_; }
  // Group n from 1; outside 1..Count "Range check error".
  TAccessGroup& GetGroup(int n) const;

 private:
  int32_t base_;
  std::vector<std::unique_ptr<TAccessGroup>> groups_;
};

// The loop controller's (type 9) relay settings from image address 0. They
// carry no operation of their own; the configuration keeps the relay table
// beside them.
class TShlsRelays {
 public:
  explicit TShlsRelays(TEEPROM* image) : image_(image) {}
  TEEPROM* Image() const { return image_; }
  int32_t Base() const { return 0; }

 private:
  TEEPROM* image_;  // not owned
};

// Versions 1.10..1.29.
class TShls_RelaysKDL110 : public TShlsRelays {
 public:
  using TShlsRelays::TShlsRelays;
};

// From version 1.30.
class TShls_RelaysKDL130 : public TShlsRelays {
 public:
  using TShlsRelays::TShlsRelays;
};

}  // namespace kes::devconf
