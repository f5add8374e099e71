// Key codes: the device form of a PIN and its check byte, the texts of a
// code, matching a code read from a device, the configuration word's door
// command and device key type, and the loop-rights list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "model/devices/RSDevice.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

using Bytes = std::vector<uint8_t>;

// Each char becomes one byte with its value unchanged, so a literal such as "\xAB" gives the byte
// 0xAB.
Bytes Chars(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The registry is created before a test body runs and freed after it. The keys are locals of the
// body, so they are gone before the registry is.
class Keys : public ::testing::Test {
 protected:
  Keys() { script::CreateMainObjectRegistry(); }
  ~Keys() override { script::FreeMainObjectRegistry(); }
};

// A device form is 8 bytes: 0xF0, six code bytes and the check byte, with unused code bytes set to
// 0xFF. MakeDeviceCode packs two digits to a byte and puts the last pair first, so "1234" gives
// 0x34, 0x12. PinToKeyCode gives each digit value its own byte and keeps the order.
TEST_F(Keys, DeviceFormsOfAPin) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  } const cases[] = {
      {"four digits",
       TMark::MakeDeviceCode(2, "1234"),
       {0xF0, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {"odd last digit ignored",
       TMark::MakeDeviceCode(2, "12345"),
       {0xF0, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {"type 1 like a PIN",
       TMark::MakeDeviceCode(1, "1234"),
       {0xF0, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {"empty", TMark::MakeDeviceCode(2, ""), {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x56}},
      {"touch type", TMark::MakeDeviceCode(3, "1234"), Bytes(8, 0)},
      {"digits as values",
       TMark::PinToKeyCode({1, 2, 3, 4}),
       {0xF0, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x52}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Fourteen digits: the first six pairs, the last pair in byte 1.
  const Bytes longPin = TMark::MakeDeviceCode(2, "12345678901234");
  ASSERT_EQ(longPin.size(), 8u);
  // Six pairs fit, 12 34 56 78 90 12, and are stored backwards: byte 1 takes the sixth pair and
  // byte 6 the first, both 0x12. The seventh pair, 34, has no room; had it been kept, byte 1 would
  // be 0x34.
  EXPECT_EQ(longPin[1], 0x12);
  EXPECT_EQ(longPin[6], 0x12);
  // Eight digit values are more than the six code bytes, and the result still keeps the fixed
  // length of 8.
  EXPECT_EQ(TMark::PinToKeyCode({1, 2, 3, 4, 5, 6, 7, 8}).size(), 8u);
}

TEST_F(Keys, CodeTextsByType) {
  struct Case {
    int32_t type;
    std::string code;
    // For types 3 and 4 the texts are hex, and the second reverses whole bytes, not characters: 01
    // AB CD gives "CDAB01". For a PIN both texts are the typed digits, leading zeros included.
    std::string text, reversed;
    Bytes raw, device;
  } const cases[] = {
      {3, "\x01\xAB\xCD", "01ABCD", "CDAB01", {0x01, 0xAB, 0xCD}, {0x01, 0xAB, 0xCD}},
      {4, "\x01\xAB\xCD", "01ABCD", "CDAB01", {0x01, 0xAB, 0xCD}, {0x01, 0xAB, 0xCD}},
      {2, "0012", "0012", "0012", {0, 0, 1, 2}, TMark::MakeDeviceCode(2, "0012")},
      // Other types keep the bytes and leave the texts alone.
      {7, "\x05\x06", "", "", {5, 6}, {5, 6}},
  };
  for (const Case& c : cases) {
    TMark key;
    // The type has to be set before the code, because SetCode picks the conversion by it.
    key.CodeType = c.type;
    key.SetCode(Chars(c.code));
    EXPECT_EQ(key.CodeText, c.text) << c.type;
    EXPECT_EQ(key.CodeText2, c.reversed) << c.type;
    EXPECT_EQ(key.RawCode, c.raw) << c.type;
    EXPECT_EQ(key.Code, c.device) << c.type;
    // These strings carry the bytes themselves, not hex. The PIN "0012" starts with two zero
    // bytes, so the expected string is built from a range and not from a C string.
    EXPECT_EQ(key.GetRawCodeString(), std::string(c.raw.begin(), c.raw.end())) << c.type;
    EXPECT_EQ(key.GetCodeString(), std::string(c.device.begin(), c.device.end())) << c.type;
  }

  // Twenty bytes: both texts stop at 32 characters.
  TMark longKey;
  longKey.CodeType = 3;
  longKey.SetCode(Bytes(20, 0xAB));
  // Twenty bytes would need 40 hex characters; the limit of 32 leaves room for 16 bytes.
  std::string sixteenBytes;
  for (int i = 0; i < 16; ++i) sixteenBytes += "AB";
  EXPECT_EQ(longKey.CodeText, sixteenBytes);
  EXPECT_EQ(longKey.CodeText.size(), 32u);
  EXPECT_EQ(longKey.CodeText2.size(), 32u);
}

TEST_F(Keys, ABadPinCharacterKeepsTheOldCode) {
  TMark key;
  key.CodeType = 2;
  key.SetCode(Chars("1234"));
  const Bytes device = key.Code;
  // The bad character comes after two good ones, so the checks below also show that no
  // half-converted code is stored before the exception.
  EXPECT_THROW(key.SetCode(Chars("12a4")), platform::EConvertError);
  EXPECT_EQ(key.RawCode, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(key.Code, device);
  EXPECT_EQ(key.CodeText, "1234");
  // An empty code empties both forms and nothing else.
  key.SetCode({});
  EXPECT_TRUE(key.RawCode.empty());
  EXPECT_TRUE(key.Code.empty());
  // The text outlives the code here, so a filled CodeText does not prove that the key has a code.
  EXPECT_EQ(key.CodeText, "1234");

  // The conversion works in place and only for type 2: '0' and '9' become 0 and 9, while under
  // type 3 the characters stay as they are.
  Bytes chars = Chars("09");
  TMark::PinCharsToDigits(3, chars);
  EXPECT_EQ(chars, Chars("09"));
  TMark::PinCharsToDigits(2, chars);
  EXPECT_EQ(chars, (Bytes{0, 9}));
}

// A PIN key accepts its full 8-byte device form or the bare packed digits, last pair first. The
// key's own type decides how the bytes are read: 0x34, 0x12 matches the PIN 1234 and also the
// touch key that holds those very bytes. The bytes 1, 2, 3, 4 would unpack to the pairs 01 02 03
// 04, which is not 1234.
TEST_F(Keys, MatchingACodeReadFromADevice) {
  TMark pin;
  pin.CodeType = 2;
  pin.SetCode(Chars("1234"));
  TMark touch;
  touch.CodeType = 3;
  touch.SetCode({0x34, 0x12});
  TMark empty;
  empty.CodeType = 2;
  struct Case {
    const char* name;
    const TMark& key;
    Bytes code;
    bool matches;
  } const cases[] = {
      {"packed PIN", pin, {0x34, 0x12}, true},
      {"packed PIN, halves swapped", pin, {0x12, 0x34}, false},
      {"PIN device form", pin, pin.Code, true},
      {"other 8-byte code", pin, {0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4}, false},
      {"digit values are read as packed BCD", pin, {1, 2, 3, 4}, false},
      {"empty code", pin, {}, false},
      {"touch, same bytes", touch, {0x34, 0x12}, true},
      {"touch, packed PIN form is not unpacked", touch, {1, 2, 3, 4}, false},
      {"key without a code", empty, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.MatchesCode(c.code), c.matches) << c.name;

  EXPECT_TRUE(model::TMark::SameCode({1, 2}, {1, 2}));
  // Two empty codes do not count as equal, so a key without a code cannot be matched by an empty
  // reading.
  EXPECT_FALSE(model::TMark::SameCode({}, {}));
  Bytes target(8, 0);
  pin.CopyCodeTo(target);
  EXPECT_EQ(target, pin.Code);
  // A target too short for the 8 bytes is left untouched rather than partly filled.
  Bytes shorter(3, 9);
  pin.CopyCodeTo(shorter);
  EXPECT_EQ(shorter, Bytes(3, 9));
}

TEST_F(Keys, ConfigurationWordAndTypeNames) {
  // The device key type is the field that starts at bit 17, and bit 16 is a separate flag that
  // does not disturb it. 1u << 20 is bit 3 of that field, hence type 8. The door command follows
  // from the type: 4 gives 7, 5 gives 5, and the other types listed give 0.
  struct Case {
    uint32_t config;
    int32_t door, deviceType;
    bool bit16;
  } const cases[] = {
      {0, 0, 0, false},        {3u << 17, 0, 3, false}, {4u << 17, 7, 4, false},
      {5u << 17, 5, 5, false}, {1u << 20, 0, 8, false}, {(5u << 17) | (1u << 16), 5, 5, true},
  };
  for (const Case& c : cases) {
    TMark key;
    key.SetConfig(static_cast<int32_t>(c.config));
    EXPECT_EQ(key.GetDoorCommand(), c.door) << c.config;
    EXPECT_EQ(key.GetDeviceKeyType(), c.deviceType) << c.config;
    EXPECT_EQ(key.GetConfigBit16(), c.bit16) << c.config;
  }

  // SetKeyType translates the stored type into a code type: 5 becomes 7 and the unknown 9 becomes
  // -1. Both share one fallback name, so the name cannot tell them apart.
  struct Type {
    int32_t gtype;
    int32_t codeType;
    std::string name;
  } const types[] = {{2, 2, "PIN"},
                     {3, 3, "TOUCH"},
                     {4, 4, "TOUCH"},
                     {5, 7, std::string(platform::Utf8ToAnsi("НЕИЗВЕСТНЫЙ ТИП ПАРОЛЯ"))},
                     {9, -1, std::string(platform::Utf8ToAnsi("НЕИЗВЕСТНЫЙ ТИП ПАРОЛЯ"))}};
  for (const Type& t : types) {
    TMark key;
    key.SetKeyType(t.gtype);
    EXPECT_EQ(key.CodeType, t.codeType) << t.gtype;
    EXPECT_EQ(key.GetKeyTypeName(), t.name) << t.gtype;
  }

  TMark key;
  TGroupAccess bound, unbound;
  bound.SetID(3);
  unbound.SetID(4);
  // The bound object lives on the stack, so the list must not delete what it holds.
  key.BoundObjects->AddObject(&bound);
  EXPECT_TRUE(key.IsBoundTo(&bound));
  EXPECT_FALSE(key.IsBoundTo(&unbound));
  EXPECT_FALSE(key.IsBoundTo(nullptr));
  // A negative count is stored as 0, and the key is a transaction only with a count above 0.
  key.SetRSCommandCount(-3);
  EXPECT_EQ(key.RSCommandCount, 0);
  EXPECT_FALSE(key.IsTransaction());
  key.SetRSCommandCount(2);
  EXPECT_TRUE(key.IsTransaction());
}

TEST_F(Keys, PerDeviceListsWithTheirDefaults) {
  TMark key;
  // With no device lists there is nothing out of sync, so a new key counts as in sync.
  EXPECT_TRUE(key.IsInSyncOnAllDevices());
  const uint64_t address = 0x0102030405060708ull;
  const int32_t index = key.FindOrAddDeviceStatus(address);
  // A repeated address returns the existing index and adds no second list.
  EXPECT_EQ(key.FindOrAddDeviceStatus(address), index);
  ASSERT_EQ(key.DeviceStatusLists->Count(), 1);
  devconf::TValuesList& list = key.DeviceStatusLists->GetList(index);
  struct Default {
    const char* name;
    platform::TVariant value;
  } const defaults[] = {
      {"Address", platform::TVariant(address)},         {"Mode", platform::TVariant(int32_t{0})},
      {"KeyInDevice", platform::TVariant(int32_t{-1})}, {"Blocked", platform::TVariant(false)},
      {"KeyType", platform::TVariant(int32_t{0})},      {"NotActive", platform::TVariant(true)},
      {"DeviceStatus", platform::TVariant(int32_t{0})}, {"Device", platform::TVariant(int32_t{0})}};
  ASSERT_EQ(list.Count(), 8);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(list.Item(i).Name(), defaults[i].name);
    // The type is compared apart from the value, so an integer 0 stored in place of false would be
    // caught.
    EXPECT_EQ(list.Item(i).Value().VarType(), defaults[i].value.VarType()) << defaults[i].name;
    EXPECT_TRUE(list.Item(i).Value() == defaults[i].value) << defaults[i].name;
  }
  // A new list starts with DeviceStatus 0, which counts as not in sync, so merely adding a device
  // changes the answer until a status such as 3 is stored.
  EXPECT_FALSE(key.IsInSyncOnAllDevices());
  list.SetValue("DeviceStatus", platform::TVariant(int32_t{3}));
  EXPECT_TRUE(key.IsInSyncOnAllDevices());

  // A second device, found by its RS address; once freed it reads as none
  // while its list lives on.
  auto device = std::make_unique<model::TRSDevice>();
  device->RSAddress = 0x77;
  devconf::TValuesList* second = key.GetDeviceStatus(device.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(key.GetDeviceStatus(device.get()), second);
  EXPECT_EQ(key.DeviceStatusLists->Count(), 2);
  EXPECT_FALSE(key.IsInSyncOnAllDevices());
  const int32_t secondIndex = key.FindOrAddDeviceStatus(0x77);
  EXPECT_EQ(key.StatusDevice(secondIndex), device.get());
  // The first list was made from a bare address, so no device object stands behind it.
  EXPECT_EQ(key.StatusDevice(index), nullptr);
  device.reset();
  EXPECT_EQ(key.StatusDevice(secondIndex), nullptr);
  // Unlike FindOrAddDeviceStatus, this call does not look for the address first: 0x77 already has
  // a list, yet a third one is added at index 2.
  EXPECT_EQ(key.AddDeviceStatus(0x77), 2);
}

// A loop with both rights sets bit number - 1 of the mask: loop 1 gives 0x01 and loop 8 gives
// 0x80, together 0x81. AnyRight looks at the flags without these limits.
TEST(LoopRights, CountMaskAndLookups) {
  TShleifControlInfoList loops;
  loops.SetCount(4);
  ASSERT_EQ(loops.Count(), 4);
  EXPECT_FALSE(loops.AnyRight());
  const struct {
    int32_t number;
    bool arm, disarm;
  } items[] = {{1, true, true}, {3, true, false}, {8, true, true}, {9, true, true}};
  for (int i = 0; i < 4; ++i) {
    loops.GetItem(i)->SetNumber(items[i].number);
    loops.GetItem(i)->SetArm(items[i].arm);
    loops.GetItem(i)->SetDisarm(items[i].disarm);
  }
  EXPECT_TRUE(loops.AnyRight());
  // Loop 3 lacks the disarm flag, loop 9 is beyond the mask.
  EXPECT_EQ(loops.GetLoopMask(), 0x81);
  // Lookup by number is separate from position: loop 3 sits at index 1.
  EXPECT_EQ(loops.FindByNumber(3), loops.GetItem(1));
  EXPECT_EQ(loops.FindByNumber(4), nullptr);
  // Valid indexes are 0 to 3; one step outside at either end gives a null pointer.
  EXPECT_EQ(loops.GetItem(4), nullptr);
  EXPECT_EQ(loops.GetItem(-1), nullptr);

  loops.SetCount(1);
  EXPECT_EQ(loops.Count(), 1);
  EXPECT_EQ(loops.GetLoopMask(), 0x01);
  // Growing again adds a blank item; loop 3 and its arm flag, dropped by the shrink, do not come
  // back.
  loops.SetCount(2);
  EXPECT_EQ(loops.GetItem(1)->Number, 0);
  EXPECT_FALSE(loops.GetItem(1)->Arm);
}

}  // namespace
}  // namespace kes::access
