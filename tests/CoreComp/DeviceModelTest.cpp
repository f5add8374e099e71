// The simulated devices apart from any line: one request in, what the device
// does with it out.
#include <gtest/gtest.h>

#include "tests/CoreComp/FramePrint.h"
#include "tools/rs485sim/DeviceModel.h"

using kes::lines::TFrame;
using rs485sim::TDeviceModel;
using rs485sim::TMisbehaviour;

namespace {

TEST(DeviceModel, AnswersOnePlainFrameAsTheDeviceDoes) {
  TDeviceModel m;
  m.AddDevice(5, 9, 0x0102);
  m.QueueEvent(5, 4, {0x20, 3});
  struct Case {
    TFrame request;
    bool answered;
    TFrame payload;
  } cases[] = {
      {{5, 6, 0, 1, 0, 1}, true, {4, 0x20, 3}},           // the queued event
      {{5, 6, 0, 3, 0, 1}, false, {}},                    // confirmed: gone
      {{5, 6, 0, 1, 0, 1}, true, {2, 0, 0}},              // status
      {{5, 6, 0, 0x0D, 0, 0}, true, {0, 9, 0x02, 0x01}},  // type and version
      {{5, 6, 0, 0x11, 0x33, 0x33}, true, {0x12, 0x33, 0x33}},
      {{0, 6, 0, 0x20, 1, 2}, false, {}},  // broadcast
      {{6, 6, 0, 1, 0, 1}, false, {}},     // nobody there
  };
  for (const auto& c : cases) {
    const auto r = m.AnswerPlain(c.request);
    EXPECT_EQ(r.answered, c.answered) << c.request.Hex();
    EXPECT_EQ(r.payload, c.payload) << c.request.Hex();
  }
  EXPECT_EQ(m.Key(5), 0x33);
  EXPECT_EQ(m.Confirmations(5), 1);
}

TEST(DeviceModel, OffTheWireItDeciphersAnswersUnderTheRequestsKeyAndSpoils) {
  TDeviceModel m;
  m.AddDevice(3, 4, 1);
  // A ciphered request the device has no key for goes unanswered.
  EXPECT_FALSE(m.Handle(Sealed({0x83, 6, 0x10, 1, 0, 1})).answer);
  m.SetKey(3, 0x5A);
  const uint8_t c = 0x5A ^ 0x10;
  const auto r = m.Handle(
      Sealed({0x83, 6, 0x10, static_cast<uint8_t>(1 ^ c), c, static_cast<uint8_t>(1 ^ c)}));
  EXPECT_TRUE(r.request.ciphered);
  EXPECT_EQ(r.request.plain, (TFrame{3, 6, 0x10, 1, 0, 1}));
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(*r.answer, Sealed({0x83, 5, static_cast<uint8_t>(2 ^ c), c, c}));
  m.Misbehave(3, TMisbehaviour::BadCrc, 1);
  const auto bad = m.Handle(Sealed({3, 6, 0, 1, 0, 1}));
  ASSERT_TRUE(bad.answer);
  EXPECT_NE(*bad.answer, Sealed({3, 5, 2, 0, 0}));
  EXPECT_EQ(*m.Handle(Sealed({3, 6, 0, 1, 0, 1})).answer, Sealed({3, 5, 2, 0, 0}));
}

}  // namespace
