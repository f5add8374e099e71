// Stand-ins for the access folder's classes: a key that matches codes byte
// for byte, a partition that records its commands, an object that a lookup
// by address may answer, and the creators of the find-or-create list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/base/AccessObjects.h"

namespace kes::model::testing {

class FakeMark : public TMark {
 public:
  bool MatchesCode(const std::vector<uint8_t>& code) const override { return code == Code; }
  void SetOwner(TKesPersonal* owner) { SetOwnerReference(owner); }
  void SetLevel(TCoreKesObj* level) { SetLevelReference(level); }
};

class FakePartition : public TPartitionView {
 public:
  explicit FakePartition(int32_t type = 2) : TPartitionView(type) {}
  bool Arm(int32_t employeeID, TMark*, TCoreKesObj*) override {
    Commands.push_back("arm " + std::to_string(employeeID));
    return true;
  }
  bool Disarm(int32_t employeeID, TMark*, TCoreKesObj*) override {
    Commands.push_back("disarm " + std::to_string(employeeID));
    return true;
  }
  bool Control(int32_t code, int32_t, TMark*, TKesPersonal*, TCoreKesObj*) override {
    Commands.push_back("control " + std::to_string(code));
    return code >= 5 && code <= 8;
  }
  void SetLastKey(TMark* key) override { Key = key; }
  void SetLastPerson(TKesPersonal* employee) override { Person = employee; }
  TMark* LastKey() const override { return Key; }
  TKesPersonal* LastPerson() const override { return Person; }
  std::vector<std::string> Commands;
  TMark* Key = nullptr;
  TKesPersonal* Person = nullptr;
};

// A partition whose zone states the test sets.
class ZonesPartition : public FakePartition {
 public:
  explicit ZonesPartition(int32_t id) { SetID(id); }
  int ZoneCount() const override { return static_cast<int>(States.size()); }
  int32_t ZoneState(int i) const override {
    return i >= 0 && i < ZoneCount() ? States[static_cast<std::size_t>(i)] : -1;
  }
  std::vector<int32_t> States;
};

// A port or RS-addressed object, as far as the lookups care.
class AddressedObject : public TCoreKesObj {
 public:
  explicit AddressedObject(int32_t type = 4) : TCoreKesObj(type) {}
  bool FindableByAddress() const override { return true; }
};

// Installs creators of keys (FakeMark), employees and plain objects for the
// access zone and door kinds while it lives; counts what they made.
class AccessCreators {
 public:
  AccessCreators() {
    SetAccessCreator(6, [this] {
      ++Made;
      return std::make_unique<FakeMark>();
    });
    SetAccessCreator(20, [this] {
      ++Made;
      return std::make_unique<TKesPersonal>();
    });
    for (int32_t kind : {11, 12})
      SetAccessCreator(kind, [this, kind] {
        ++Made;
        return std::make_unique<TCoreKesObj>(kind);
      });
  }
  ~AccessCreators() {
    for (int32_t kind : kCreatedAccessKinds) SetAccessCreator(kind, nullptr);
  }
  int Made = 0;
};

}  // namespace kes::model::testing
