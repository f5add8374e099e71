// One access key as a device keeps it in its key memory: a touch-memory key,
// a proximity card or a PIN code, with its status byte, comment, number in the
// device, validity dates and edit state. The per-model classes (KeyCodeQ715_4.h,
// KeyCodeTrivon.h and the Q715-2 key) derive from TKeyCodeTM and add their
// fields and the byte record in which the key travels to and from the device.
//
// Code bytes are numbered 1..8 in every interface: byte 1 is the kind of code
// (0xF0 a PIN), bytes 2..7 the number, byte 8 the check byte (CRC-8/MAXIM of
// bytes 1..7). The key never keeps byte 8 equal to that CRC by itself: only
// the PIN setter writes it.
//
// Main thread only, like every object of the configuration layer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "devconf/Persistent.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

namespace kes::devconf {

using platform::TDateTime;
using platform::TVariant;

// What a key asks of the list that holds it. The key lists derive from it;
// the key only reads these values.
class TKeyOwnerList {
 public:
  virtual ~TKeyOwnerList() = default;
  // While set, the setters of the list's keys leave Changed and the change
  // marks as they are (the list is being filled from the device or a file).
  virtual bool Loading() const = 0;
  // The device's second key area (additional codes of two-factor keys).
  virtual bool SecondList() const = 0;
  // The configuration's RS-485 address byte: first byte of every key record.
  virtual uint8_t DeviceAddress() const = 0;
  // The configuration's key capacity.
  virtual uint32_t MaxKeyCount() const = 0;
};

enum class TKeyState : uint8_t {
  kstInsert = 0,     // new key, not yet in the device
  kstEdit = 1,       // changed
  kstBrowse = 2,     // equal to the device's copy
  kstModifying = 3,  // whole record to be rewritten (Q715-4 from 3.00)
};
using enum TKeyState;

class TKeyCodeTM;
// Called after each code byte is written: (key, byte number 1..8, value).
using TKeyCodeSet = std::function<void(TKeyCodeTM& sender, uint8_t keyCodeNumber, uint8_t value)>;

// A key record as the device object hands it over and receives it: bytes in a
// std::string.
using TKeyRecord = std::string;

class TKeyCodeTM : public TPersistent {
 public:
  static constexpr int kCodeSize = 8;              // bytes of a key code
  static constexpr std::size_t kMaxComment = 200;  // characters of Comments (the design's Tstr200)

  TKeyCodeTM(uint8_t deviceType, uint16_t deviceVersion);
  ~TKeyCodeTM() override = default;
  TKeyCodeTM(const TKeyCodeTM&) = delete;
  TKeyCodeTM& operator=(const TKeyCodeTM&) = delete;

  std::string ClassName() const override { return "TKeyCodeTM"; }
  // Copies code bytes 1..8 (through SetCodeByte, so the event fires and
  // CSByte follows), Status, Comments and CSByte, and sets Changed. Models add
  // their fields when the source is of their class; a source that is no key
  // is refused by the persistent base.
  void Assign(const TPersistent* source) override;

  // The virtual operations, in the design's order.
  virtual void SetCodeByte(int n, uint8_t value);
  virtual void SetStatusBit(int n, bool value);
  virtual bool GetDeleted() const;
  virtual void SetDeleted(bool value);
  virtual TKeyRecord GetRSPackage() const;
  virtual void SetRSPackage(std::string_view record);
  virtual bool GetBlocked() const;
  virtual void SetBlocked(bool value);
  virtual void SetDateFinish(TDateTime value);
  virtual void SetDateStart(TDateTime value);
  virtual void SetDates(int startDay, int startMonth, int startYear, int endDay, int endMonth,
                        int endYear);
  virtual void CopyFrom(const TKeyCodeTM& key);
  virtual void GetInfoText(std::string& text) const;
  // (The design's virtual constructor is the constructor of each class.)
  // Names are compared exactly. "KeyCode" (the value's text into CodeHexStr),
  // "Blocked", "Deleted"; others are left to the models. A value that does not
  // convert raises EVariantError before anything changes.
  virtual void SetPropertyValue(std::string_view name, const TVariant& value);

  uint8_t DeviceType() const { return deviceType_; }
  uint16_t DeviceVersion() const { return deviceVersion_; }

  // Code bytes; n outside 1..8 raises "Range check error" (SetCodeByte with
  // n below 1: an assertion error of "u_conf").
  uint8_t GetCodeByte(int n) const;
  void SetCodeByteHex(int n, std::string_view text);
  // Two hex digits per byte, byte `last` first; a missing pair gives 0, an odd
  // or non-hex pair raises "Range check error" after the bytes before it.
  void SetCodeHex(int first, int last, std::string_view text);
  std::string CodeBytesToHex(int first, int last) const;
  std::string GetCodeHexStr() const { return CodeBytesToHex(1, kCodeSize); }
  void SetCodeHexStr(std::string_view text) { SetCodeHex(1, kCodeSize, text); }
  // PIN digits of a valid PIN code (byte 1 0xF0 and a right check byte), else CodeHexStr.
  std::string GetCodePINStr() const;
  void SetCodePINStr(std::string_view text);
  uint8_t CalcCRC() const;
  bool IsCRCValid() const { return code_[kCodeSize - 1] == CalcCRC(); }

  uint8_t Status() const { return status_; }
  void SetStatus(uint8_t value);
  bool GetStatusBit(int n) const;
  // The status byte as 32 characters "0"/"1", highest bit first.
  std::string StatusBitStr() const;

  const std::string& Comments() const { return comments_; }
  void SetComments(std::string_view value);

  bool Changed() const { return changed_; }
  // Stores the value only; callers move State themselves.
  void SetChanged(bool value) { changed_ = value; }

  uint32_t KeyNumber() const { return keyNumber_; }
  void SetKeyNumber(uint32_t value) { keyNumber_ = value; }
  bool MustBeKilled() const { return mustBeKilled_; }
  void SetMustBeKilled(bool value) { mustBeKilled_ = value; }
  TKeyState State() const { return state_; }
  void SetState(TKeyState value) { state_ = value; }
  bool Flag() const { return flag_; }
  void SetFlag(bool value) { flag_ = value; }
  const std::string& CSByte() const { return csByte_; }
  void SetCSByte(std::string value) { csByte_ = std::move(value); }
  TKeyOwnerList* OwnerList() const { return ownerList_; }
  void SetOwnerList(TKeyOwnerList* list) { ownerList_ = list; }
  const TKeyCodeSet& OnKeyCodeSet() const { return onKeyCodeSet_; }
  void SetOnKeyCodeSet(TKeyCodeSet handler) { onKeyCodeSet_ = std::move(handler); }
  // The design's decrypted record: always empty.
  std::string RSPackageDecripting() const { return {}; }

  // Validity dates: years counted from 2000.
  uint8_t StartDay() const { return startDay_; }
  uint8_t StartMonth() const { return startMonth_; }
  uint8_t StartYear() const { return startYear_; }
  uint8_t EndDay() const { return endDay_; }
  uint8_t EndMonth() const { return endMonth_; }
  uint8_t EndYear() const { return endYear_; }
  void SetDateStartDay(uint8_t value) { StoreDateByte(startDay_, value); }
  void SetDateStartMonth(uint8_t value) { StoreDateByte(startMonth_, value); }
  void SetDateStartYear(uint8_t value) { StoreDateByte(startYear_, value); }
  void SetDateFinishDay(uint8_t value) { StoreDateByte(endDay_, value); }
  void SetDateFinishMonth(uint8_t value) { StoreDateByte(endMonth_, value); }
  void SetDateFinishYear(uint8_t value) { StoreDateByte(endYear_, value); }
  // The dates as date values; a byte of 255 or bytes that form no date give
  // today (from the injectable clock).
  TDateTime GetDateStart() const;
  TDateTime GetDateFinish() const;

 protected:
  // Sets Changed when the key is in a list that is not loading.
  void MarkChanged();
  // True when a setter may mark the key: it is in a list that is not loading.
  bool MayMark() const { return ownerList_ != nullptr && !ownerList_->Loading(); }
  // The first byte of every record: the configuration's address (0 outside a list).
  uint8_t RecordAddress() const { return ownerList_ ? ownerList_->DeviceAddress() : 0; }
  // The number in the write records of the Q715 keys: 0xFFFF while the key is
  // new (the device chooses the place); a key of the second list adds half the
  // capacity, as the second area follows the first in the device.
  uint32_t ListRecordNumber() const;
  // Code bytes written without the event and without CSByte (the models'
  // code-kind setters); 1-based.
  void StoreCodeDirect(int n, uint8_t value) { code_[n - 1] = value; }
  // The code-kind setters' bytes: kind 1 the empty PIN form (F0, six FF and
  // its CRC), any other kind all eight bytes 0; written directly.
  void StoreCodeKind(int kind);
  // The models' SetDates: each value must fit a byte ("Range check error"),
  // stored in order, so the bytes before a bad value stay stored.
  void StoreDates(int startDay, int startMonth, int startYear, int endDay, int endMonth,
                  int endYear);
  // A property value that must fit a byte: "Range check error" otherwise.
  static uint8_t VariantByte(const TVariant& value);
  // The six date bytes of another key, through the byte setters.
  void CopyDates(const TKeyCodeTM& key);
  // Status bits 0..2 of the models with a key type: 0..7, else "Range check error".
  void StoreKeyType(uint8_t value);

  // Hooks for the models that track which fields changed; called after the
  // status byte or a date byte was stored through any setter.
  virtual void StatusStored() {}
  virtual void DatesStored() {}

 private:
  void StoreDateByte(uint8_t& field, uint8_t value);
  void SetDateFrom(TDateTime value, uint8_t& day, uint8_t& month, uint8_t& year);

  uint8_t deviceType_;
  uint16_t deviceVersion_;
  std::array<uint8_t, kCodeSize> code_{};
  uint8_t status_ = 0;
  std::string comments_;
  bool changed_ = false;
  bool deletedFlag_ = false;
  uint32_t keyNumber_ = 0;
  TKeyOwnerList* ownerList_ = nullptr;  // not owned
  bool mustBeKilled_ = false;
  TKeyState state_ = kstInsert;
  TKeyCodeSet onKeyCodeSet_;
  std::string csByte_;
  bool flag_ = false;
  uint8_t endMonth_ = 0;
  uint8_t startYear_ = 0;
  uint8_t startMonth_ = 0;
  uint8_t startDay_ = 0;
  uint8_t endYear_ = 0;
  uint8_t endDay_ = 0;
};

}  // namespace kes::devconf
