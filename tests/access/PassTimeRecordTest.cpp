// Pass-time records: the look-ups by reader and zone (a nil reader is a
// reader of its own), by zone, adding and removing, and records whose zone
// or reader died first.
#include <gtest/gtest.h>

#include <memory>

#include "access/AccessZone.h"
#include "access/InfoAccessDenied.h"
#include "access/Readers.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

class PassTimeRecords : public ::testing::Test {
 protected:
  PassTimeRecords() { script::CreateMainObjectRegistry(); }
  ~PassTimeRecords() override { script::FreeMainObjectRegistry(); }
};

TEST_F(PassTimeRecords, LookupsAddAndRemove) {
  auto zone = std::make_unique<TAccessZone>();
  auto other = std::make_unique<TAccessZone>();
  auto reader = std::make_unique<TReaders>();
  TCollectInfoAccessDenied records;
  EXPECT_EQ(records.IndexOf(nullptr, zone.get()), -1);

  TInfoAccessDenied* plain = records.FindOrAdd(nullptr, zone.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->Time, 0);
  EXPECT_EQ(records.FindOrAdd(nullptr, zone.get()), plain);
  TInfoAccessDenied* viaReader = records.FindOrAdd(reader.get(), zone.get());
  TInfoAccessDenied* elsewhere = records.FindOrAdd(nullptr, other.get());
  EXPECT_NE(viaReader, plain);
  EXPECT_EQ(records.Count(), 3);

  struct Case {
    const TReaders* reader;
    const TAccessZone* zone;
    int index;
  } const cases[] = {{nullptr, zone.get(), 0},
                     {reader.get(), zone.get(), 1},
                     {nullptr, other.get(), 2},
                     {reader.get(), other.get(), -1}};
  for (const Case& c : cases) EXPECT_EQ(records.IndexOf(c.reader, c.zone), c.index) << c.index;
  EXPECT_EQ(records.FindByZone(zone.get()), plain);
  EXPECT_EQ(records.FindByZone(other.get()), elsewhere);
  EXPECT_EQ(records.FindByZone(nullptr), nullptr);

  // The last record moves into the removed one's place.
  records.Remove(nullptr, zone.get());
  EXPECT_EQ(records.Count(), 2);
  EXPECT_EQ(records.IndexOf(nullptr, other.get()), 0);
  EXPECT_EQ(records.IndexOf(reader.get(), zone.get()), 1);
  records.Remove(reader.get(), other.get());
  EXPECT_EQ(records.Count(), 2);
  EXPECT_EQ(records.FindByZone(zone.get()), viaReader);

  records.Clear();
  EXPECT_EQ(records.Count(), 0);
}

TEST_F(PassTimeRecords, ARecordForgetsItsDyingZoneAndReader) {
  // The list freed before and after the objects it points at.
  for (const bool listFirst : {true, false}) {
    auto zone = std::make_unique<TAccessZone>();
    auto reader = std::make_unique<TReaders>();
    auto records = std::make_unique<TCollectInfoAccessDenied>();
    TInfoAccessDenied* record = records->FindOrAdd(reader.get(), zone.get());
    if (listFirst) {
      records.reset();
      continue;
    }
    zone.reset();
    EXPECT_EQ(record->AccessZone(), nullptr);
    EXPECT_EQ(record->Reader(), reader.get());
    EXPECT_EQ(records->Count(), 1);
    reader.reset();
    EXPECT_EQ(record->Reader(), nullptr);
    // A cleared zone is skipped by the look-up by zone.
    auto later = std::make_unique<TAccessZone>();
    EXPECT_EQ(records->FindByZone(later.get()), nullptr);
    EXPECT_EQ(records->IndexOf(nullptr, nullptr), 0);
  }
}

}  // namespace
}  // namespace kes::access
