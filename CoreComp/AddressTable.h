// TAddressTable: what a line session knows of each device address, one record
// per address 1..127, and the one lock that guards those records.
//
// Locking: every record is read and written under the table's own mutex,
// held only inside the table's member functions (never while a caller sends a
// notification or uses the line), so it nests with no other lock. A change
// of several fields that belong together (lost, false, found again, a reset
// by the port) is one Update call: no reader sees half of it. The session
// thread writes most of the records (poll outcomes, type answers, keys); the
// main thread writes them for the port's operations (search, reset, keys of
// a device found again); any thread may read. A reader gets each field as
// it was at one moment; what it decides on that may be outdated a poll later,
// as with any reading of a live line.
//
// One bound rule for every accessor: an address outside 1..127 (the
// broadcast address 0, an address byte with the cipher bit) has no record;
// it reads 0 (false, an empty record) and a write to it is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "CoreComp/Protocol.h"
#include "platform/DateTime.h"

namespace kes::lines {

using platform::TDateTime;

// Link-quality bookkeeping of one address.
struct TLinkRecord {
  uint32_t Polls = 0;
  uint32_t Unanswered = 0;
  double LastRatio = 0;
  TDateTime LastReport = 0;
};

struct TAddressRecord {
  uint8_t Weight = kWeightUnknown;
  uint16_t Type = kTypeUnknown;
  uint32_t Version = 0;
  uint8_t Key = 0;  // the session key; 0 = none
  TDateTime LastAnswer = 0;
  uint32_t Failures[2] = {};
  TLinkRecord Link;
  bool Absent = false;
  bool False = false;  // answered falsely, no valid status answer since
};

class TAddressTable {
 public:
  static constexpr int kMaxAddress = 127;
  static constexpr bool Holds(int a) { return a >= 1 && a <= kMaxAddress; }

  // Every address unknown (weight and type 128, version 0, no key).
  TAddressTable() = default;

  // A copy of the record (an empty one outside 1..127).
  TAddressRecord Get(int a) const;
  // Runs f(record) under the lock; nothing for an address without a record.
  template <class F>
  void Update(int a, F&& f) {
    if (!Holds(a)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    f(records_[a]);
  }
  // Runs f(address, record) for every address under one hold of the lock.
  template <class F>
  void UpdateAll(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int a = 1; a <= kMaxAddress; ++a) f(a, records_[a]);
  }
  // The weights of every address (index = address; 0 unused), in one step.
  std::array<uint8_t, kMaxAddress + 1> Weights() const;

  // Single fields.
  uint8_t Weight(int a) const { return Field(a, &TAddressRecord::Weight); }
  uint16_t Type(int a) const { return Field(a, &TAddressRecord::Type); }
  uint32_t Version(int a) const { return Field(a, &TAddressRecord::Version); }
  uint8_t Key(int a) const { return Field(a, &TAddressRecord::Key); }
  TDateTime LastAnswer(int a) const { return Field(a, &TAddressRecord::LastAnswer); }
  bool Absent(int a) const { return Field(a, &TAddressRecord::Absent); }
  bool False(int a) const { return Field(a, &TAddressRecord::False); }
  uint32_t Failures(int a, int which) const;
  TLinkRecord Link(int a) const { return Field(a, &TAddressRecord::Link); }
  void SetWeight(int a, uint8_t v) { SetField(a, &TAddressRecord::Weight, v); }
  void SetType(int a, uint16_t v) { SetField(a, &TAddressRecord::Type, v); }
  void SetVersion(int a, uint32_t v) { SetField(a, &TAddressRecord::Version, v); }
  void SetKey(int a, uint8_t v) { SetField(a, &TAddressRecord::Key, v); }
  void SetAbsent(int a, bool v) { SetField(a, &TAddressRecord::Absent, v); }
  // Every key 0 (the keys have expired).
  void ClearKeys();
  // An answered exchange: no failures, answered now.
  void Answered(int a, TDateTime now);
  // A failed exchange: both failure counts up by n.
  void Failed(int a, uint32_t n);

 private:
  template <class T>
  T Field(int a, T TAddressRecord::*field) const {
    if (!Holds(a)) return T{};
    std::lock_guard<std::mutex> lock(mutex_);
    return records_[a].*field;
  }
  template <class T>
  void SetField(int a, T TAddressRecord::*field, T v) {
    if (!Holds(a)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    records_[a].*field = v;
  }

  mutable std::mutex mutex_;
  std::array<TAddressRecord, kMaxAddress + 1> records_;  // [0] unused
};

}  // namespace kes::lines
