// The access-control steps of the configuration load, through the real
// objects of the access and model folders.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/KesCore.h"
#include "model/devices/RSDevice.h"
#include "tests/core/CoreFolder.h"

using namespace kes;
using namespace kes::core;
using kes::core::testing::TCoreFolder;

namespace {

// Bit n of the set stands for table n, so Tables({22, 26}) sets bits 22 and 26. A number given
// twice sets the same bit once.
TfrmKesCore::TTableSet Tables(std::initializer_list<int> numbers) {
  TfrmKesCore::TTableSet set;
  for (int n : numbers) set.set(static_cast<std::size_t>(n));
  return set;
}

TEST(DependentSteps, StepsThatWouldKeepFreedWindowsOrLevelsRunAgain) {
  struct Case {
    std::initializer_list<int> received;
    std::initializer_list<int> steps;
  };
  // Received 25 pulls in 26, 29 and 30, while 22 pulls in 26 alone. With both received, 26 still
  // appears once. It does not work backwards: 26 on its own brings in neither 22 nor 25.
  const Case cases[] = {
      {{}, {}},
      {{22}, {22, 26}},
      {{25}, {25, 26, 29, 30}},
      {{22, 25}, {22, 25, 26, 29, 30}},
      {{26}, {26}},
      {{29, 30}, {29, 30}},
      {{19, 20, 27, 28, 37}, {19, 20, 27, 28, 37}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TfrmKesCore::WithDependentSteps(Tables(c.received)), Tables(c.steps))
        << Tables(c.received);
}

TEST(RightsDevices, CollectedOncePerIdAndOnlyWhileCollecting) {
  TCoreFolder folder;
  TfrmKesCore form_;
  auto a = std::make_unique<model::TRSDevice>();
  a->SetID(4);
  auto sameID = std::make_unique<model::TRSDevice>();
  sameID->SetID(4);
  auto b = std::make_unique<model::TRSDevice>();
  b->SetID(5);

  form_.CollectRightsDevice(a.get());
  EXPECT_FALSE(form_.CollectingRightsDevices());
  form_.BeginCollectRightsDevices();
  // a and sameID share ID 4, so the first one met stands for both, and a offered again adds
  // nothing.
  for (auto* d : {a.get(), sameID.get(), b.get(), a.get()}) form_.CollectRightsDevice(d);
  form_.CollectRightsDevice(nullptr);
  EXPECT_EQ(form_.EndCollectRightsDevices(), (std::vector<model::TRSDevice*>{a.get(), b.get()}));
  EXPECT_FALSE(form_.CollectingRightsDevices());
  // Offered after the end, b is dropped and not kept for the next collection, which therefore
  // comes out empty.
  form_.CollectRightsDevice(b.get());
  form_.BeginCollectRightsDevices();
  EXPECT_TRUE(form_.EndCollectRightsDevices().empty());
}

}  // namespace
