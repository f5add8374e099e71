/*
 * Translates times, day masks, holiday codes and group rights to and from packed bytes of a device
 * image. The device type and version select a layout, from which the containers build one view per
 * record at a computed base address; the getters then hand out those views by a number from 1.
 * Reads and writes go straight to the image, and fields that share a byte are changed by reading
 * it, replacing the field's bits and storing it back. Views that overlap therefore see each
 * other's changes at once, and a multi-byte change that raises midway leaves the earlier bytes
 * written.
 */
#include "devconf/TimeWins.h"

#include "devconf/kesent.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::DecodeTime;
using platform::EncodeTime;
using platform::ERangeError;

namespace {

constexpr uint8_t kTypeQ715_4 = 4;
constexpr uint8_t kTypeQ715_2 = 16;

constexpr uint8_t kDayModeBits = 0xC0;  // bits 6 and 7 of the begin-hour byte
constexpr uint8_t kHourBits = 0x1F;     // bits 0..4 of the begin-hour byte
constexpr uint8_t kEndOfDayHour = 24;   // with minute 0: the end of the day

// The record layout of one device's time windows.
struct TWinLayout {
  int count = 0;         // windows
  int windowSize = 0;    // bytes per window
  int intervals = 0;     // intervals per window
  int intervalSize = 0;  // bytes per interval: 5 (day byte) or 6 (day word)
  int days = 0;          // days in the day mask
  bool ownCalendar = false;
};

// Ten 6-byte intervals fill bytes 0 to 59, so the calendar starts clear of them, and its 192 bytes
// end exactly at the 256-byte window size.
constexpr int kCalendarOffset = 64;  // a window's calendar from its base (6-byte layout)

// A type and version outside these ranges, such as type 4 at version 150, gets the all-zero
// layout, from which the constructors build no windows, intervals or calendar.
TWinLayout LayoutOf(uint8_t type, uint16_t version) {
  if (type == kTypeQ715_4 && version >= 107 && version <= 120) return {8, 40, 8, 5, 8, false};
  if (type == kTypeQ715_4 && version >= 200) return {15, 256, 10, 6, 8, true};
  if (type == kTypeQ715_2) return {16, 256, 10, 6, 16, true};
  return {};
}

// 23:59:59 with any milliseconds: the device stores the end of the day as 24:00.
void EndHourMinute(TDateTime time, int& hour, int& minute) {
  int sec = 0, msec = 0;
  DecodeTime(time, hour, minute, sec, msec);
  // Only the last second of the day becomes 24:00; 23:59:30 is still stored as 23:59, because
  // seconds have no place in the record.
  if (hour == 23 && minute == 59 && sec == 59) {
    hour = kEndOfDayHour;
    minute = 0;
  }
}

}  // namespace

// --- THolidays ---------------------------------------------------------------

namespace {

constexpr int kMonthBytes = 16;  // bytes per month in a calendar

// Two days share a byte. With base 256, 5 February is 256 + 16 + 3 - 1 = 274, and 6 February gives
// the same address because 7 / 2 is also 3; the caller picks the nibble. The checks come first
// since an invalid month or day would address bytes of another month or outside the calendar.
int32_t DayAddress(int32_t base, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) RangeCheckError();
  return base + (month - 1) * kMonthBytes + (day + 1) / 2 - 1;
}

}  // namespace

uint8_t THolidays::GetDayType(int month, int day) const {
  const int32_t address = DayAddress(base_, month, day);
  // Tested after the address is computed, so an invalid date raises even when there is no image.
  if (image_ == nullptr) return 0;
  const uint8_t b = image_->GetByte(address);
  return (day % 2 == 1) ? (b & 0x0F) : (b >> 4);
}

void THolidays::SetDayType(int month, int day, uint8_t code) {
  const int32_t address = DayAddress(base_, month, day);
  if (code > 15) RangeCheckError();
  Assert(image_ != nullptr, "u_conf");
  const uint8_t b = image_->GetByte(address);
  // Only one nibble is replaced: code 3 on a byte 0xF5 gives 0xF3 for an odd day and 0x35 for an
  // even one.
  image_->SetByte(address, (day % 2 == 1) ? static_cast<uint8_t>((b & 0xF0) | code)
                                          : static_cast<uint8_t>((b & 0x0F) | (code << 4)));
}

void THolidays::Clear() {
  Assert(image_ != nullptr, "u_conf");
  for (int32_t i = 0; i < kHolidaysSize; ++i) image_->SetByte(base_ + i, 255);
}

void THolidays::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const THolidays*>(source);
  // The cast also yields null for a null source, so that case is ignored too.
  if (other == nullptr) return;
  // Copying by day leaves the high nibble of each month's last byte alone, as day 31 uses the low
  // one. A source calendar without an image reads as code 0 and so fills this one with zeros.
  for (int month = 1; month <= 12; ++month)
    for (int day = 1; day <= 31; ++day) SetDayType(month, day, other->GetDayType(month, day));
}

// --- TTimeInterval -----------------------------------------------------------

TTimeInterval::TTimeInterval(TEEPROM* image, int32_t base, int size, int days, uint8_t deviceType,
                             uint16_t deviceVersion, int number)
    : image_(image),
      base_(base),
      size_(size),
      days_(days),
      deviceType_(deviceType),
      deviceVersion_(deviceVersion),
      number_(number) {}

TEEPROM& TTimeInterval::Image() const {
  Assert(image_ != nullptr, "u_conf");
  return *image_;
}

uint8_t TTimeInterval::Byte(int offset) const {
  return Image().GetByte(base_ + offset);
}

void TTimeInterval::SetByteAt(int offset, uint8_t value) {
  Image().SetByte(base_ + offset, value);
}

uint8_t TTimeInterval::GetBeginHour() const {
  return Byte(kBeginHour) & kHourBits;
}

void TTimeInterval::SetBeginHour(uint8_t value) {
  // With 0xC8 stored (mode 3, hour 8), setting hour 9 gives 0xC9 for type 16 but 0x09 for type 4.
  // For type 4, a day mode therefore has to be set after the begin hour, or it is lost.
  if (deviceType_ == kTypeQ715_2)
    SetByteAt(kBeginHour,
              static_cast<uint8_t>((Byte(kBeginHour) & kDayModeBits) | (value & ~kDayModeBits)));
  else
    SetByteAt(kBeginHour, value);
}

uint8_t TTimeInterval::GetBeginMinute() const {
  return Byte(kBeginMinute);
}
void TTimeInterval::SetBeginMinute(uint8_t value) {
  SetByteAt(kBeginMinute, value);
}
uint8_t TTimeInterval::GetEndHour() const {
  return Byte(kEndHour);
}
void TTimeInterval::SetEndHour(uint8_t value) {
  SetByteAt(kEndHour, value);
}
uint8_t TTimeInterval::GetEndMinute() const {
  return Byte(kEndMinute);
}
void TTimeInterval::SetEndMinute(uint8_t value) {
  SetByteAt(kEndMinute, value);
}

void TTimeInterval::SetBeginTime(TDateTime time) {
  int hour = 0, minute = 0, sec = 0, msec = 0;
  DecodeTime(time, hour, minute, sec, msec);
  SetBeginHour(static_cast<uint8_t>(hour));
  SetBeginMinute(static_cast<uint8_t>(minute));
}

void TTimeInterval::SetEndTime(TDateTime time) {
  int hour = 0, minute = 0;
  EndHourMinute(time, hour, minute);
  SetEndHour(static_cast<uint8_t>(hour));
  SetEndMinute(static_cast<uint8_t>(minute));
}

// Compares whole minutes, ignoring seconds. Only the end goes through the 24:00 conversion,
// matching how SetBeginTime and SetEndTime store them: a begin of 23:59:59 is compared as 23:59.
bool TTimeInterval::SameTimes(TDateTime begin, TDateTime end) const {
  int bh = 0, bm = 0, sec = 0, msec = 0;
  DecodeTime(begin, bh, bm, sec, msec);
  int eh = 0, em = 0;
  EndHourMinute(end, eh, em);
  return GetBeginHour() == bh && GetBeginMinute() == bm && GetEndHour() == eh &&
         GetEndMinute() == em;
}

uint8_t TTimeInterval::GetDaysMode() const {
  return Byte(kBeginHour) >> 6;
}

void TTimeInterval::SetDaysMode(uint8_t mode) {
  // Two bits hold the mode, so a larger value would lose its top bits in the shift. Mode 2 on a
  // byte 0x49 keeps hour 9 and gives 0x89.
  if (mode > 3) RangeCheckError();
  SetByteAt(kBeginHour, static_cast<uint8_t>((Byte(kBeginHour) & ~kDayModeBits) | (mode << 6)));
}

void TTimeInterval::CheckDay(int n) const {
  // The limit comes from the record size, not from days_: a 6-byte interval of type 4 accepts days
  // 9 to 16 although Days() is 8.
  const int last = size_ == 6 ? 16 : 8;
  if (n < 1 || n > last) RangeCheckError();
}

bool TTimeInterval::GetDay(int n) const {
  CheckDay(n);
  // Days 1 to 8 read only the day byte, which exists in both layouts; GetDaysWord would raise for
  // a 5-byte record. Day 10 is bit 9 of the word, so it needs the word read.
  return n <= 8 ? ((Byte(kDays) >> (n - 1)) & 1) : ((GetDaysWord() >> (n - 1)) & 1);
}

void TTimeInterval::SetDay(int n, bool on) {
  CheckDay(n);
  if (n <= 8) {
    // Day 3 gives mask 0x04, and the other seven days of the byte keep their state.
    const auto mask = static_cast<uint8_t>(1u << (n - 1));
    const uint8_t b = Byte(kDays);
    SetDaysByte(on ? (b | mask) : (b & ~mask));
  } else {
    Image().SetWordBit(base_ + kDays, n - 1, on);
  }
}

uint8_t TTimeInterval::GetDaysByte() const {
  return Byte(kDays);
}
void TTimeInterval::SetDaysByte(uint8_t value) {
  SetByteAt(kDays, value);
}

uint16_t TTimeInterval::GetDaysWord() const {
  if (size_ != 6) RangeCheckError();
  return Image().GetWord(base_ + kDays);
}

void TTimeInterval::SetDaysWord(uint16_t value) {
  if (size_ != 6) RangeCheckError();
  Image().SetWord(base_ + kDays, value);
}

bool TTimeInterval::IsEmpty() const {
  // GetBeginHour masks off the mode bits, so a non-zero day mode does not show here; type 16 tests
  // it separately below.
  const bool timesZero =
      GetBeginHour() == 0 && GetBeginMinute() == 0 && GetEndHour() == 0 && GetEndMinute() == 0;
  if (deviceType_ == kTypeQ715_4) {
    if (deviceVersion_ >= 107 && deviceVersion_ <= 119) return timesZero && GetDaysByte() == 0;
    // The version test has to precede GetDaysWord, which raises for a 5-byte record.
    if (deviceVersion_ >= 200) return timesZero && GetDaysWord() == 0;
    return false;
  }
  if (deviceType_ == kTypeQ715_2) return timesZero && GetDaysWord() == 0 && GetDaysMode() == 0;
  return false;
}

// --- TTimeWin / TTimeWins ----------------------------------------------------

TTimeWin::TTimeWin(uint8_t deviceType, uint16_t deviceVersion, int32_t base, TEEPROM* image,
                   int number)
    : number_(number), base_(base) {
  // The layout is looked up again from the same type and version that TTimeWins used, so the
  // window stride and the interval addresses agree. In the 6-byte layout interval 3 starts at base
  // + 12.
  const TWinLayout layout = LayoutOf(deviceType, deviceVersion);
  for (int i = 1; i <= layout.intervals; ++i)
    intervals_.push_back(std::make_unique<TTimeInterval>(
        image, base + (i - 1) * layout.intervalSize, layout.intervalSize, layout.days, deviceType,
        deviceVersion, i));
  if (layout.ownCalendar) holidays_ = std::make_unique<THolidays>(image, base + kCalendarOffset);
}

TTimeInterval& TTimeWin::GetInterval(int n) const {
  if (n < 1 || n > IntervalCount()) RangeCheckError();
  return *intervals_[n - 1];
}

void TTimeWin::Clear() {
  for (const auto& interval : intervals_) {
    // The begin-hour byte as a whole: hour 0 and day mode 0, in either layout.
    interval->SetDaysMode(0);
    // For type 16 this setter keeps the mode bits, which is why the mode is cleared separately.
    interval->SetBeginHour(0);
    interval->SetBeginMinute(0);
    interval->SetEndHour(0);
    interval->SetEndMinute(0);
    // Days() keeps the loop within what CheckDay accepts: a 5-byte interval has 8 days and would
    // raise at day 9.
    for (int day = 1; day <= interval->Days(); ++day) interval->SetDay(day, false);
  }
  if (holidays_) holidays_->Clear();
}

TTimeWins::TTimeWins(uint8_t deviceType, uint16_t deviceVersion, int32_t base, TEEPROM* image)
    : base_(base) {
  const TWinLayout layout = LayoutOf(deviceType, deviceVersion);
  windowSize_ = layout.windowSize;
  for (int n = 1; n <= layout.count; ++n)
    windows_.push_back(std::make_unique<TTimeWin>(deviceType, deviceVersion,
                                                  base + (n - 1) * layout.windowSize, image, n));
}

TTimeWin& TTimeWins::GetTimeWin(int n) const {
  Assert(n >= 1, "u_conf");
  if (n > Count()) RangeCheckError();
  return *windows_[n - 1];
}

// --- TAccessGroup / TGroups --------------------------------------------------

namespace {
constexpr int kAccessGroups = 32;  // groups of the Q715-2
}  // namespace

uint8_t TAccessGroup::Byte(int offset) const {
  Assert(image_ != nullptr, "u_conf");
  return image_->GetByte(base_ + offset);
}

void TAccessGroup::Store(int offset, uint8_t value) {
  Assert(image_ != nullptr, "u_conf");
  image_->SetByte(base_ + offset, value);
}

void TAccessGroup::SetBit(int offset, int bit, bool value) {
  const auto mask = static_cast<uint8_t>(1u << bit);
  const uint8_t b = Byte(offset);
  // The read and the write are separate image accesses, so the byte's other seven flags survive.
  Store(offset, value ? (b | mask) : (b & ~mask));
}

uint8_t TAccessGroup::GetAntipassback() const {
  return Byte(kFlags) & 0x07;
}

void TAccessGroup::SetAntipassback(uint8_t value) {
  if (value > 7) RangeCheckError();
  Store(kFlags, static_cast<uint8_t>((Byte(kFlags) & 0xF8) | value));
}

TDateTime TAccessGroup::GetAntipassbackUnblockTime() const {
  const uint8_t hour = GetUnblockHour();
  // Both bytes are checked before encoding, since the device may hold any value from 0 to 255 in
  // them. A result of 0 can thus mean a stored midnight or an invalid time.
  const uint8_t minute = GetUnblockMinute();
  // Bytes from the device that are no time of day give midnight, not an error.
  if (hour > 23 || minute > 59) return 0;
  return EncodeTime(hour, minute, 0, 0);
}

void TAccessGroup::SetAntipassbackUnblockTime(TDateTime time) {
  int hour = 0, minute = 0, sec = 0, msec = 0;
  DecodeTime(time, hour, minute, sec, msec);
  SetUnblockHour(static_cast<uint8_t>(hour));
  SetUnblockMinute(static_cast<uint8_t>(minute));
}

int TAccessGroup::LoopBit(int loop, int first) {
  if (loop != 1 && loop != 2) throw EBitsError("Bits index out of range");
  // Loop 2 with first 4 is bit 5, its arm right; with first 0 it is bit 1, its disarm right.
  return first + loop - 1;
}

bool TAccessGroup::GetShleifArm(int loop) const {
  return Bit(kLoops, LoopBit(loop, 4));
}
void TAccessGroup::SetShleifArm(int loop, bool value) {
  SetBit(kLoops, LoopBit(loop, 4), value);
}
bool TAccessGroup::GetShleifDisarm(int loop) const {
  return Bit(kLoops, LoopBit(loop, 0));
}
void TAccessGroup::SetShleifDisarm(int loop, bool value) {
  SetBit(kLoops, LoopBit(loop, 0), value);
}

void TAccessGroup::Clear() {
  // Kept in byte 0: bits 3 and 4 (not the system's) and 7 (zonal antipassback).
  Store(kFlags, Byte(kFlags) & 0x98);
  // Runs over bytes 1 to 9, which include the four confirming groups at 4 to 7. Byte 10 is handled
  // apart because some of its bits must stay.
  for (int offset = kEnter; offset <= kUnblockMinute; ++offset) Store(offset, 0);
  Store(kLoops, Byte(kLoops) & 0xCC);  // loop rights are bits 0, 1, 4 and 5
  Store(kTimeWinControl, 0);
}

TGroups::TGroups(uint8_t deviceType, uint16_t, int32_t base, TEEPROM* image) : base_(base) {
  // Other types keep an empty list, so Count() is 0 and GetGroup raises for every number.
  if (deviceType != kTypeQ715_2) return;
  for (int n = 1; n <= kAccessGroups; ++n)
    groups_.push_back(std::make_unique<TAccessGroup>(image, base + kGroupSize * (n - 1), n));
}

TAccessGroup& TGroups::GetGroup(int n) const {
  if (n < 1 || n > Count()) RangeCheckError();
  return *groups_[n - 1];
}

}  // namespace kes::devconf
