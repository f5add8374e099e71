// Stand-ins for the access folder's readers and access zones: a reader that
// records the commands and flags the device confirms and answers a door
// link the test sets, an access zone that counts its instances, and the
// installation of both creators for the life of a test.
#pragma once

#include <memory>
#include <vector>

#include "model/devices/Components.h"

namespace kes::model::testing {

class FakeReader : public TReaderView {
 public:
  void ConfirmAccessCommand(int32_t command) override { Confirmed.push_back(command); }
  void SetStateFromFlags(int32_t flags) override { Flags.push_back(flags); }
  bool GetFirstAccessPointLink(TAccessObject*& door, TAccessZoneView*& zone,
                               int32_t& direction) const override {
    door = Door;
    zone = Door ? Zone : nullptr;
    direction = Door ? 1 : 0;
    return Door != nullptr;
  }
  std::vector<int32_t> Confirmed, Flags;
  TAccessObject* Door = nullptr;
  TAccessZoneView* Zone = nullptr;
};

class CountedZone : public TAccessZoneView {
 public:
  CountedZone() { ++Alive; }
  ~CountedZone() override { --Alive; }
  static inline int Alive = 0;
};

// Readers are FakeReaders and access zones CountedZones while it lives;
// Made counts the zones the creator made.
class ReaderCreators {
 public:
  ReaderCreators() {
    SetReaderCreator([](TRSDevice*) { return std::make_unique<FakeReader>(); });
    SetAccessCreator(otAccessZone, [this] {
      ++Made;
      return std::make_unique<CountedZone>();
    });
  }
  ~ReaderCreators() {
    SetReaderCreator(nullptr);
    SetAccessCreator(otAccessZone, nullptr);
  }
  int Made = 0;
};

}  // namespace kes::model::testing
