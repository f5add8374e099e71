// The central console export: report texts and the two service PINs.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/ConsoleExport.h"
#include "tests/core/CoreFolder.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes;
using namespace kes::services;

TEST(ConsoleExportTexts, KeyTypeNamesAndPartitionSuffixes) {
  EXPECT_EQ(PasswordTypeName(2), "PIN-код"_w);
  EXPECT_EQ(PasswordTypeName(3), "TouchMemory");
  EXPECT_EQ(PasswordTypeName(4), "Proxy");
  // Values on both sides of 2 to 4, a negative one included, share one fallback name.
  for (int other : {-1, 0, 1, 5, 255})
    EXPECT_EQ(PasswordTypeName(other), "Неизвестный тип пароля"_w);

  // The low 16 bits are the partition number and the high 16 bits choose a letter: 1 to 26 give A
  // to Z, 27 to 58 the Russian letters А to Я, other values none. So (1 << 16) | 12 is partition
  // 12 with suffix A. The last row is negative as an int32_t and must still give number 1.
  const struct {
    int32_t field;
    int number;
    std::string suffix;
  } cases[] = {
      {7, 7, ""},
      {0, 0, ""},
      {(1 << 16) | 12, 12, "A"},
      {(26 << 16) | 12, 12, "Z"},
      {(27 << 16) | 3, 3, std::string("А"_w)},
      {(58 << 16) | 3, 3, std::string("Я"_w)},
      {(59 << 16) | 65535, 65535, ""},
      {static_cast<int32_t>(0xFFFF0001u), 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PartitionNumberPart(c.field), c.number) << c.field;
    EXPECT_EQ(PartitionSuffix(c.field), c.suffix) << c.field;
  }
}

namespace {

rpc::PRpcArray List(std::initializer_list<const char*> texts) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (const char* t : texts) list->AddItemString(t);
  return list;
}

}  // namespace

TEST(ConsoleExportPins, ConfiguredPinsAreCheckedAndTheRequestOverridesThem) {
  const TConfiguredPins both{true, "123456", true, "9876"};
  const TConfiguredPins none{};
  const TConfiguredPins shortProg{true, "12345", true, "9876"};
  const TConfiguredPins letterLoop{true, "123456", true, "98a6"};
  const TConfiguredPins emptyProg{true, "", true, "9876"};
  // An integer in the first place and a string in the second: the integer is passed over, so the
  // configured programming PIN stays while the loop PIN becomes 4321.
  auto mixed = std::make_shared<rpc::TRpcArray>();
  mixed->AddItemInteger(111111);
  mixed->AddItemString("4321");
  // The first list item is the programming PIN of six digits, the second the loop PIN of four; a
  // third is ignored. A malformed configured PIN refuses the export even when the list gives good
  // values for both, as the row with shortProg shows.
  const struct {
    const char* name;
    const TConfiguredPins& configured;
    rpc::PRpcArray list;
    bool refused;
    const char* prog;
    const char* loop;
  } cases[] = {
      {"configured, no list", both, nullptr, false, "123456", "9876"},
      {"the list overrides", both, List({"000001", "0002", "333333"}), false, "000001", "0002"},
      {"empty strings keep the configured", both, List({"", ""}), false, "123456", "9876"},
      {"no string keeps the configured", both, mixed, false, "123456", "4321"},
      {"given only", none, List({"654321", "1111"}), false, "654321", "1111"},
      {"neither", none, nullptr, true, "", ""},
      {"loop PIN missing", none, List({"654321"}), true, "", ""},
      {"loop PIN empty", none, List({"654321", ""}), true, "", ""},
      {"a configured PIN too short", shortProg, List({"654321", "1111"}), true, "", ""},
      {"a configured PIN with a letter", letterLoop, nullptr, true, "", ""},
      {"a configured PIN empty", emptyProg, nullptr, true, "", ""},
  };
  for (const auto& c : cases) {
    try {
      // get() gives null for the rows without a list, which leaves the configured PINs alone to
      // decide.
      const TConsolePins pins = ResolveConsolePins(c.configured, c.list.get());
      // Reached only when nothing was thrown, so a row that should be refused fails here; the
      // catch block makes the opposite check.
      EXPECT_FALSE(c.refused) << c.name;
      EXPECT_EQ(pins.Programming, c.prog) << c.name;
      EXPECT_EQ(pins.LoopControl, c.loop) << c.name;
    } catch (const platform::Exception& e) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(e.Message(), "Не заданы ПИН-коды служебных паролей ПКУ"_w) << c.name;
    }
  }
}

TEST(ConsoleExportPins, ReadFromTheCoreKey) {
  core::testing::TCoreFolder folder;
  // With neither value in the key both PINs count as absent, which differs from present and empty.
  TConfiguredPins pins = ReadConfiguredPins();
  EXPECT_FALSE(pins.HasProgramming);
  EXPECT_FALSE(pins.HasLoopControl);

  folder.SetCoreValues("\"ConsoleProgPin\"=\"012345\"\r\n\"ConsoleLoopPin\"=dword:00001234\r\n");
  pins = ReadConfiguredPins();
  EXPECT_TRUE(pins.HasProgramming);
  EXPECT_EQ(pins.Programming, "012345");
  // A number has lost its leading zeros: it is kept as present and malformed.
  EXPECT_TRUE(pins.HasLoopControl);
  EXPECT_EQ(pins.LoopControl, "");
  // The loop PIN is present but empty, so it is refused although the programming PIN is good.
  EXPECT_THROW(ResolveConsolePins(pins, nullptr), platform::Exception);
}
