// Keys of the Trivon panels: a set of rights bits per key instead of a status
// byte with rights. Rights byte k (from 1) holds bits 8(k-1)..8(k-1)+7.
//   TKeyCodeTM_Trivon20_M     Trivon-20M, extended version below 1.02: 40 bits,
//                             record T20, a deleted key is sent as a delete record
//   TKeyCodeTM_Trivon20M_v102 Trivon-20M from 1.02: 48 bits, bit 46 blocked,
//                             bit 47 deleted, record T20v
//   TKeyCodeTM_Trivon10       Trivon-10: 24 bits, loop n disarm bit 2n-2 and arm
//                             bit 2n-1, bit 20 password mark, bit 22 blocked,
//                             bit 23 deleted, record T10, and a slot number
// v1.02 and the Trivon-10 count their keys from 0 in the records. The setters of
// rights bits always mark the key changed (the list's loading flag is not
// consulted); readers store the rights without a mark.
#pragma once

#include <cstdint>
#include <string_view>

#include "devconf/KeyCode.h"
#include "devconf/kesent.h"

namespace kes::devconf {

class TKeyCodeTM_Trivon20_M : public TKeyCodeTM {
 public:
  TKeyCodeTM_Trivon20_M(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Trivon20_M"; }
  // The base copy, then the rights bits that both sets have.
  void Assign(const TPersistent* source) override;
  // Record T20, or the 7-byte delete record of a deleted key.
  TKeyRecord GetRSPackage() const override;
  void SetRSPackage(std::string_view record) override;

  const TMyBits& Rights() const { return rights_; }
  bool GetRightsBit(int bit) const { return rights_.Bit(bit); }
  void SetRightsBit(int bit, bool value);

 protected:
  TKeyCodeTM_Trivon20_M(uint8_t deviceType, uint16_t deviceVersion, int rightsBits);
  // The number the records carry (the Trivon-20M below 1.02 counts from 1).
  virtual uint32_t RecordNumber() const { return KeyNumber(); }

  TMyBits rights_;
};

class TKeyCodeTM_Trivon20M_v102 : public TKeyCodeTM_Trivon20_M {
 public:
  TKeyCodeTM_Trivon20M_v102(uint8_t deviceType, uint16_t deviceVersion);
  std::string ClassName() const override { return "TKeyCodeTM_Trivon20M_v102"; }

  bool GetDeleted() const override { return GetRightsBit(47); }
  void SetDeleted(bool value) override { SetRightsBit(47, value); }
  // Record T20v; there is no delete record, deletion is bit 47.
  TKeyRecord GetRSPackage() const override;
  // Reader T20v: never shifted.
  void SetRSPackage(std::string_view record) override;
  bool GetBlocked() const override { return GetRightsBit(46); }
  void SetBlocked(bool value) override { SetRightsBit(46, value); }

 protected:
  uint32_t RecordNumber() const override { return KeyNumber() - 1; }
};

class TKeyCodeTM_Trivon10 : public TKeyCodeTM {
 public:
  static constexpr int kLoops = 10;  // loops of a Trivon-10

  TKeyCodeTM_Trivon10(uint8_t deviceType, uint16_t deviceVersion);

  std::string ClassName() const override { return "TKeyCodeTM_Trivon10"; }
  // The base copy, then the rights set resized to the source's and copied whole.
  void Assign(const TPersistent* source) override;
  bool GetDeleted() const override { return rights_.Bit(23); }
  void SetDeleted(bool value) override { SetRightsBit(23, value); }
  // Record T10, or the 7-byte delete record of a deleted key.
  TKeyRecord GetRSPackage() const override;
  void SetRSPackage(std::string_view record) override;
  bool GetBlocked() const override { return rights_.Bit(22); }
  void SetBlocked(bool value) override { SetRightsBit(22, value); }
  // Loop n = 1..10; another n raises "Range check error", so no loop number
  // reaches the flag bits above bit 19.
  virtual bool GetShleifDisarm(int n) const;
  virtual void SetShleifArm(int n, bool value);
  virtual void SetShleifDisarm(int n, bool value);
  // Takes over the given set.
  virtual void SetRights(TMyBits rights);
  virtual bool GetPasswordBit() const { return rights_.Bit(20); }
  virtual void SetPasswordBit(bool value) { SetRightsBit(20, value); }
  virtual void SetRightsBit21(bool value) { SetRightsBit(21, value); }
  virtual bool GetRightsBit21() const { return rights_.Bit(21); }
  bool GetShleifArm(int n) const;

  const TMyBits& Rights() const { return rights_; }
  // The key's place in the device's key memory, from 0 (given by the list).
  int SlotNumber() const { return slotNumber_; }
  void SetSlotNumber(int value) { slotNumber_ = value; }

 private:
  void SetRightsBit(int bit, bool value);

  TMyBits rights_;
  int slotNumber_ = 0;
};

}  // namespace kes::devconf
