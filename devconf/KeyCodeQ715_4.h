// Keys of the Q715-4 access controller and its relatives, one class per
// generation (the key list picks the class by device type and version):
//   TKeyCodeTM_Q715_4      Q715-4 below 2.00            record A (command "%", 0x0A)
//   TKeyCodeTM_Q715_4_200  Q715-4 2.00..2.99, types 24 (from 2.10) and 37
//                                                        record B (command "%", 0x0F)
//   TKeyCodeTM_Q715_4_300  Q715-4 from 3.00             record C (command "c", tagged,
//                                                        rewritten field by field)
// Each generation's reader refuses an answer too short for it (UCN_15) and
// leaves the key as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "devconf/KeyCode.h"

namespace kes::devconf {

// Status bits 0..3 loop rights 1..4, 4 access, 5 blocked, 6 control, 7 deleted.
class TKeyCodeTM_Q715_4 : public TKeyCodeTM {
 public:
  TKeyCodeTM_Q715_4(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Q715_4"; }
  void Assign(const TPersistent* source) override;
  bool GetDeleted() const override;
  void SetDeleted(bool value) override;
  // Record A: built only for device type 4, else empty.
  TKeyRecord GetRSPackage() const override;
  void SetRSPackage(std::string_view record) override;
  bool GetBlocked() const override;
  void SetBlocked(bool value) override;
  // After the base names: "Access", "Control", "TimeWinAccess" (the whole
  // TimeWin byte), "Shleif1".."Shleif4".
  void SetPropertyValue(std::string_view name, const TVariant& value) override;
  virtual void SetControl(bool value);
  virtual bool GetControl() const;

  uint8_t TimeWin() const { return timeWin_; }
  void SetTimeWin(uint8_t value);
  bool GetAccess() const { return GetStatusBit(4); }
  void SetAccess(bool value) { SetStatusBit(4, value); }
  // Loop n = 1..4; another n raises "Range check error".
  bool GetShleif(int n) const;
  void SetShleif(int n, bool value);

 protected:
  // Stores TimeWin without marking (readers and Assign mark through their own path).
  void StoreTimeWin(uint8_t value) { timeWin_ = value; }

 private:
  uint8_t timeWin_ = 0;
};

// TimeWin holds the access window in bits 4..7 and the control window in bits
// 0..3. Status bits 0..2 key type, 3 control, 5 blocked, 6 valid without the
// additional code, 7 deleted. A new key has no dates: day and year bytes 255,
// month bytes 15.
class TKeyCodeTM_Q715_4_200 : public TKeyCodeTM_Q715_4 {
 public:
  TKeyCodeTM_Q715_4_200(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Q715_4_200"; }
  void Assign(const TPersistent* source) override;
  // Record B (23 bytes).
  TKeyRecord GetRSPackage() const override;
  void SetRSPackage(std::string_view record) override;
  void SetDates(int startDay, int startMonth, int startYear, int endDay, int endMonth,
                int endYear) override;
  // After the names of TKeyCodeTM_Q715_4: "TimeWinAccess", "KeyTimeWinControl",
  // "KeyType", "KeyCodeType", "ShleifArm1".."ShleifArm4",
  // "ShleifDisarm1".."ShleifDisarm4", "WithoutAdditionalCode", "DateStart",
  // "DateFinish".
  void SetPropertyValue(std::string_view name, const TVariant& value) override;
  void SetControl(bool value) override;
  bool GetControl() const override;
  // Window numbers 0..15; a larger one raises "Range check error".
  virtual void SetTimeWinAccess(uint8_t value);
  virtual void SetKeyTimeWinControl(uint8_t value);
  virtual void SetStatusArmDisarm(uint8_t value);
  virtual uint8_t GetTimeWinAccess() const;
  virtual uint8_t GetKeyTimeWinControl() const;

  uint8_t StatusArmDisarm() const { return statusArmDisarm_; }
  uint8_t GetKeyType() const { return Status() & 0x07; }
  // Key types 0..7; a larger one raises "Range check error".
  void SetKeyType(uint8_t value);
  // 1: the empty PIN form (F0 FF FF FF FF FF FF and its CRC); any other kind:
  // all eight bytes 0. Written without OnKeyCodeSet and without CSByte.
  void SetKeyCodeType(int kind);
  // Loop n = 1..4: arm right bit n+3, disarm right bit n-1 of StatusArmDisarm.
  // Another n raises Format(UCN_60) (arming) or Format(UCN_61) (disarming);
  // a setter has marked the key changed before.
  bool GetShleifArm(int n) const;
  bool GetShleifDisarm(int n) const;
  void SetShleifArm(int n, bool value);
  void SetShleifDisarm(int n, bool value);
  bool GetWithoutAdditionalCode() const { return GetStatusBit(6); }
  void SetWithoutAdditionalCode(bool value) { SetStatusBit(6, value); }
  // True when a day or year byte lies in 1..254 or a month byte is not 0, 15 or 255.
  bool HasDateLimitation() const;

 protected:
  // Called after the code-kind setter wrote the code bytes directly.
  virtual void CodeStoredDirectly() {}
  void StoreStatusArmDisarm(uint8_t value) { statusArmDisarm_ = value; }

 private:
  uint8_t statusArmDisarm_ = 0;
};

// Windows are bytes of their own here, and seven change marks say which fields
// a kstEdit record carries. The additional code is the second identifier of a
// two-factor key.
class TKeyCodeTM_Q715_4_300 : public TKeyCodeTM_Q715_4_200 {
 public:
  TKeyCodeTM_Q715_4_300(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Q715_4_300"; }
  void Assign(const TPersistent* source) override;
  void SetCodeByte(int n, uint8_t value) override;
  void SetStatusBit(int n, bool value) override;
  // Record C (tagged).
  TKeyRecord GetRSPackage() const override;
  void SetRSPackage(std::string_view record) override;
  void SetDateFinish(TDateTime value) override;
  void SetDateStart(TDateTime value) override;
  void SetTimeWinAccess(uint8_t value) override;
  void SetKeyTimeWinControl(uint8_t value) override;
  void SetStatusArmDisarm(uint8_t value) override;
  uint8_t GetTimeWinAccess() const override { return accessWindow_; }
  uint8_t GetKeyTimeWinControl() const override { return controlWindow_; }
  // The request for this key's record: address, 07 00 "a", number low, high, 0x14.
  TKeyRecord GetKeyQuery() const;

  // n = 1..8; another n reads 0 and writes nothing.
  uint8_t GetAdditionalCodeByte(int n) const;
  void SetAdditionalCodeByte(int n, uint8_t value);
  bool NoAdditionalCode() const { return noAdditionalCode_; }
  // Marks the key changed but sets no change mark: an edit record carries the
  // additional code only once its bytes were written.
  void SetNoAdditionalCode(bool value) {
    noAdditionalCode_ = value;
    MarkChanged();
  }
  bool NoPeriod() const { return noPeriod_; }
  void SetNoPeriod(bool value);
  uint8_t StartTime1() const { return startTime1_; }
  uint8_t StartTime2() const { return startTime2_; }
  uint8_t EndTime1() const { return endTime1_; }
  uint8_t EndTime2() const { return endTime2_; }
  void SetStartTimeByte1(uint8_t value) { StorePeriodByte(startTime1_, value); }
  void SetStartTimeByte2(uint8_t value) { StorePeriodByte(startTime2_, value); }
  void SetFinishTimeByte1(uint8_t value) { StorePeriodByte(endTime1_, value); }
  void SetFinishTimeByte2(uint8_t value) { StorePeriodByte(endTime2_, value); }
  uint8_t AccessWindow() const { return accessWindow_; }
  uint8_t ControlWindow() const { return controlWindow_; }
  // The last read answer carried this key.
  bool FoundInDevice() const { return foundInDevice_; }

  // The change marks: which fields a kstEdit record carries.
  struct TChangeMarks {
    bool code = false;
    bool armDisarm = false;
    bool accessWindow = false;
    bool controlWindow = false;
    bool status = false;
    bool additionalCode = false;
    bool period = false;
  };
  const TChangeMarks& Marks() const { return marks_; }
  void ClearMarks() { marks_ = {}; }

 protected:
  void CodeStoredDirectly() override { Mark(marks_.code); }
  void StatusStored() override { Mark(marks_.status); }
  void DatesStored() override { Mark(marks_.period); }

 private:
  // Sets a change mark (and Changed) when the key is in a list that is not loading.
  void Mark(bool& mark);
  void StorePeriodByte(uint8_t& field, uint8_t value);
  void ReadFields(std::string_view record, std::size_t from);

  std::array<uint8_t, kCodeSize> additionalCode_{};
  uint8_t startTime1_ = 0;
  uint8_t startTime2_ = 0;
  uint8_t endTime1_ = 0;
  uint8_t endTime2_ = 0;
  bool noAdditionalCode_ = true;
  bool noPeriod_ = false;
  uint8_t accessWindow_ = 0;
  uint8_t controlWindow_ = 0;
  TChangeMarks marks_;
  bool foundInDevice_ = false;
};

}  // namespace kes::devconf
