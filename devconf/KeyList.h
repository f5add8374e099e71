// Key lists: the keys of one key memory area of one device, made of the key
// class that fits the device, numbered from 1, kept within the device's key
// capacity, packed, searched by code, and cached in the ".ki" file.
//
//   TKeysTouchMemory            Q715-4 below 2.00, Q715-ИТ from 2.00, types 24,
//                               26, 34 and 37
//   TKeysTouchMemory_Q715_2     Q715-4 2.00..2.99 and the Q715-2 (two linked
//                               lists: the second holds the additional codes),
//                               the loop controller from 1.15
//   TKeysTouchMemory_Q715_4_300 Q715-4 from 3.00
//
// ".ki" forms (little-endian; a comment field is a length byte and 200
// characters; dates are start day, month, year, end day, month, year):
//   plain       "AS", int32 live keys, 231-byte records (status, 19 reserved,
//               code, comment, reserved, time window)
//   Trivon-10   text "Keys Trivon-10 v.1.00", int32, 212-byte records
//   Trivon-20M  text "Keys Trivon-20M v.1.02", int32, 215-byte records
//   Q715-2      short string "Keys Q715-2 v.1.00" in 21 bytes, int32, 217
//   Q715-4 v2   short string "Keys Q715-4 v.2.00", int32, 218
//   Q715-4 v3   short string "Keys Q715-4 v.3.00", int32, 233
// A file is read into a scratch list of the same configuration and taken over
// only when read in full: a truncated file, a negative count or a count above
// the capacity raises and leaves the list as it was; a header the list does
// not read changes nothing.
//
// Keys belong to their list and must not outlive it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "devconf/KeyCode.h"

namespace kes::devconf {

class TDeviceConf;

// Optional controls of the long list operations; the core passes none.
class TProgressControl {
 public:
  virtual ~TProgressControl() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetRange(int32_t min, int32_t max) = 0;
  virtual void SetPosition(int32_t position) = 0;
};
class TStatusControl {
 public:
  virtual ~TStatusControl() = default;
  virtual void SetText(std::string_view text) = 0;
};

class TKeysTouchMemory;

// Sets a list's loading flag for a scope (its keys are filled from a file or
// the device and so stay unchanged) and restores the flag after.
class TKeyListLoading {
 public:
  explicit TKeyListLoading(TKeysTouchMemory& list);
  ~TKeyListLoading();
  TKeyListLoading(const TKeyListLoading&) = delete;
  TKeyListLoading& operator=(const TKeyListLoading&) = delete;

 private:
  TKeysTouchMemory& list_;
  bool old_;
};

using TKeyCountEvent = std::function<void(TKeysTouchMemory& sender, uint32_t count)>;
// Packing moved key `source` into place `destination` (numbers from 1).
using TKeyMovedEvent =
    std::function<void(TKeysTouchMemory& sender, uint32_t destination, uint32_t source)>;

class TKeysTouchMemory : public TKeyOwnerList {
 public:
  // The list reads type, versions, address byte, capacity and KeysToRead
  // from the configuration (not owned), which must outlive it.
  explicit TKeysTouchMemory(TDeviceConf* configuration);
  ~TKeysTouchMemory() override;
  TKeysTouchMemory(const TKeysTouchMemory&) = delete;
  TKeysTouchMemory& operator=(const TKeysTouchMemory&) = delete;

  bool Loading() const override { return loading_; }
  void SetLoading(bool value) { loading_ = value; }
  bool SecondList() const override { return secondList_; }
  void SetSecondList(bool value) { secondList_ = value; }
  uint8_t DeviceAddress() const override;
  uint32_t MaxKeyCount() const override;

  TDeviceConf* Configuration() const { return configuration_; }
  void SetDeviceConf(TDeviceConf* configuration) { configuration_ = configuration; }
  bool LoadedFromFile() const { return loadedFromFile_; }

  uint32_t GetCount() const { return static_cast<uint32_t>(keys_.size()); }
  // Key n for n in 1..Count, else null.
  TKeyCodeTM* GetKey(int64_t n) const;

  // The virtual operations, in the design's order.
  // Above the limit: Format("%s %d %s", UCN_19, limit, UCN_20), nothing changed.
  virtual void SetCount(uint32_t n);
  virtual void GetListText(uint32_t number, std::string& text) const;
  virtual void PackDeleted(TProgressControl* progress = nullptr, TProgressControl* gauge = nullptr);
  virtual void PackKilled(TProgressControl* progress = nullptr, TProgressControl* gauge = nullptr);
  virtual void RemoveDuplicates();
  // The new key's number, or -1 when the list is full (nothing raised).
  virtual int32_t AddKey();
  virtual void SaveToStream(std::ostream& stream, TProgressControl* progress = nullptr,
                            TStatusControl* status = nullptr) const;
  virtual void LoadFromStream(std::istream& stream, TProgressControl* progress = nullptr,
                              TStatusControl* status = nullptr);

  // A key of the device's class (null for a type without one), not put into
  // the list. kstInsert counts one more key to read and numbers the key
  // after the first list's keys and those still to read.
  std::unique_ptr<TKeyCodeTM> CreateKey(uint32_t place, TKeyState state);
  // A record the device sent for key `number` (65535: append; the Trivon-10
  // counts from 0). The list grows as needed; an answer the key refuses
  // (UCN_15) leaves the list as it was. An empty record does nothing.
  void SetKeyPackage(uint32_t number, std::string_view record);
  // The first live key whose CodeHexStr equals the code (only keys whose
  // CSByte equals its first two characters are compared), else the first
  // deleted match, else -1.
  int32_t FindKeyByHexCode(std::string_view code) const;
  // The duplicate report: summary lines "Номера идентичных ключей g: i, j..."
  // (empty without duplicates; a text of its own for an empty list); the
  // duplicates get MustBeKilled. The log is built only when asked for and
  // ends at kMaxDuplicateLog with a line that says so.
  void CheckDuplicateKeys(TProgressControl* progress, std::string& summary, std::string* log) const;
  // Writes SaveToStream atomically with mode 0600. False, and the old file
  // kept, when it exists read-only or cannot be written.
  bool SaveToFile(const std::string& fileName) const;

  TKeyCountEvent OnCountChange;
  TKeyCodeSet OnKeyCodeSet;

  // Bytes of the duplicate log at most (two lines per pair of keys would
  // grow to hundreds of megabytes for a full device).
  static constexpr std::size_t kMaxDuplicateLog = 1 << 20;

 protected:
  // The count SetCount allows.
  virtual uint32_t CountLimit() const;
  // A list of the same class and configuration to read a file into.
  virtual std::unique_ptr<TKeysTouchMemory> CreateScratch() const;
  // Reads the whole form from the bytes into this (scratch) list; raises on
  // a short or bad file. False: a header this list does not read.
  virtual bool ReadForm(std::string_view bytes, TProgressControl* progress, TStatusControl* status);
  // Takes over the keys (and flags) of a scratch list read in full, then
  // SetCount, so the count event and the second list follow.
  virtual void TakeOver(TKeysTouchMemory& scratch);
  void RaiseCountLimit(uint32_t limit) const;
  // The base count change without the limit check.
  void ResizeKeys(uint32_t n);
  void MoveKilled(uint32_t destination, uint32_t source);
  // Packing scheme shared by the deleted and killed packs.
  template <class Dead, class Move>
  void Pack(Dead dead, Move move, TProgressControl* progress, TProgressControl* gauge);
  void SetLoadedFromFile(bool value) { loadedFromFile_ = value; }
  std::string FormBytes(TProgressControl* progress, TStatusControl* status) const;

  // The form writers and readers (KeyListFile.cpp).
  void WritePlain(std::string& out, TProgressControl* progress, TStatusControl* status) const;
  void WriteTrivon(std::string& out, bool trivon10, TProgressControl* progress,
                   TStatusControl* status) const;
  void WriteQ715_2(std::string& out) const;
  void WriteQ715_4v2(std::string& out) const;
  void WriteQ715_4v3(std::string& out) const;
  bool ReadPlain(std::string_view bytes, TProgressControl* progress, TStatusControl* status);
  bool ReadTrivon(std::string_view bytes, bool trivon10, TProgressControl* progress,
                  TStatusControl* status);
  // Reads the Q715-2 list's forms; `used` gets the bytes consumed.
  bool ReadQ715_2Forms(std::string_view bytes, std::size_t& used);

 private:
  // Reads a trailing second list into a list of its own.
  friend class TKeysTouchMemory_Q715_4_300;

  TDeviceConf* configuration_;
  std::vector<std::unique_ptr<TKeyCodeTM>> keys_;
  bool loading_ = false;
  bool secondList_ = false;
  bool loadedFromFile_ = false;
};

class TKeysTouchMemory_Q715_2 : public TKeysTouchMemory {
 public:
  using TKeysTouchMemory::TKeysTouchMemory;

  // The limit is half the capacity while HalfCapacity; a first list then
  // gives its linked second list the same count.
  void SetCount(uint32_t n) override;
  void GetListText(uint32_t number, std::string& text) const override;
  void PackDeleted(TProgressControl* progress = nullptr,
                   TProgressControl* gauge = nullptr) override;
  void PackKilled(TProgressControl* progress = nullptr, TProgressControl* gauge = nullptr) override;
  void SaveToStream(std::ostream& stream, TProgressControl* progress = nullptr,
                    TStatusControl* status = nullptr) const override;
  // Switching on with more keys than half the capacity moves the keys above
  // half into the second list (code and status 2) and cuts the list to half.
  virtual void SetHalfCapacity(bool value);

  bool HalfCapacity() const { return halfCapacity_; }
  TKeysTouchMemory_Q715_2* SecondListLink() const { return secondListLink_; }
  void SetSecondListLink(TKeysTouchMemory_Q715_2* list) { secondListLink_ = list; }

  TKeyMovedEvent OnKeyMovedDeleted;
  TKeyMovedEvent OnKeyMovedKilled;

 protected:
  uint32_t CountLimit() const override;
  std::unique_ptr<TKeysTouchMemory> CreateScratch() const override;
  bool ReadForm(std::string_view bytes, TProgressControl* progress,
                TStatusControl* status) override;
  void StoreHalfCapacity(bool value) { halfCapacity_ = value; }

 private:
  bool halfCapacity_ = false;
  TKeysTouchMemory_Q715_2* secondListLink_ = nullptr;  // not owned
};

class TKeysTouchMemory_Q715_4_300 : public TKeysTouchMemory_Q715_2 {
 public:
  using TKeysTouchMemory_Q715_2::TKeysTouchMemory_Q715_2;

  // The base count change (no half capacity, no second list).
  void SetCount(uint32_t n) override;
  void PackDeleted(TProgressControl* progress = nullptr,
                   TProgressControl* gauge = nullptr) override;
  int32_t AddKey() override;
  void SaveToStream(std::ostream& stream, TProgressControl* progress = nullptr,
                    TStatusControl* status = nullptr) const override;
  // Only stores the flag.
  void SetHalfCapacity(bool value) override { StoreHalfCapacity(value); }

  bool HasModifying() const { return hasModifying_; }
  void SetHasModifying(bool value) { hasModifying_ = value; }

 protected:
  uint32_t CountLimit() const override;
  std::unique_ptr<TKeysTouchMemory> CreateScratch() const override;
  bool ReadForm(std::string_view bytes, TProgressControl* progress,
                TStatusControl* status) override;
  void TakeOver(TKeysTouchMemory& scratch) override;

 private:
  bool hasModifying_ = false;
};

}  // namespace kes::devconf
