// The configuration memory image: the write procedure with its events, the
// word and bit operations, reserved ranges and the copy.
#include "devconf/EEPROM.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/Exception.h"

using namespace kes::devconf;

namespace {

// An image that records every event as a line.
struct Recorded {
  TEEPROM image;
  std::vector<std::string> events;
  // Both handlers keep a pointer to this object, so a Recorded must stay where it was built. The
  // before handler notes the old and the proposed value but leaves the proposal as it is.
  explicit Recorded(int size) : image(size) {
    image.OnBeforeSetValue = [this](TEEPROM& sender, int32_t a, uint8_t before, uint8_t& v) {
      EXPECT_EQ(&sender, &image);
      events.push_back("before " + std::to_string(a) + " " + std::to_string(before) + "->" +
                       std::to_string(v));
    };
    image.OnAfterSetValue = [this](TEEPROM&, int32_t a, uint8_t v) {
      events.push_back("after " + std::to_string(a) + " " + std::to_string(v));
    };
  }
  // Bytes, then changed and reserved marks per address ("c", "r").
  std::string Dump() const {
    // Reads through the public getters only, so dumping adds no events. A result such as "0 7c 0
    // 0" means that address 1 holds 7 and is marked changed.
    std::string s;
    for (int a = 0; a < image.Size(); ++a) {
      s += (a ? " " : "") + std::to_string(image.GetByte(a));
      if (image.IsChanged(a)) s += "c";
      if (image.IsReserved(a)) s += "r";
    }
    return s;
  }
};

// Lets a test compare success and failure as text. Only the platform's own exceptions are turned
// into their message; others pass through and fail the test.
std::string Outcome(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const kes::platform::Exception& e) {
    return e.Message();
  }
}

using Lines = std::vector<std::string>;

TEST(Eeprom, WriteProcedure) {
  Recorded r(4);
  r.image.SetByte(1, 0);  // the value already stored: nothing
  EXPECT_EQ(r.events, Lines{});
  EXPECT_EQ(r.Dump(), "0 0 0 0");
  r.image.SetByte(1, 7);
  EXPECT_EQ(r.events, (Lines{"before 1 0->7", "after 1 7"}));
  r.events.clear();
  // With this on, storing an equal value goes through the whole procedure and fires both events.
  r.image.SetWriteAlways(true);
  r.image.SetByte(1, 7);
  EXPECT_EQ(r.events, (Lines{"before 1 7->7", "after 1 7"}));
  r.events.clear();
  // A write at Size and beyond is ignored; a negative address and a read at
  // Size are range errors.
  r.image.SetByte(4, 9);
  r.image.SetByte(1000, 9);
  EXPECT_EQ(r.events, Lines{});
  EXPECT_EQ(Outcome([&] { r.image.SetByte(-1, 9); }), "Range check error");
  EXPECT_EQ(Outcome([&] { r.image.GetByte(4); }), "Range check error");
  // The marks have an error text of their own, different from the one for bytes.
  EXPECT_EQ(Outcome([&] { r.image.IsChanged(4); }), "Bits index out of range");
  EXPECT_EQ(r.Dump(), "0 7c 0 0");
}

// Handlers still learn of a write that is not stored, so an after event is no proof that the byte
// changed. A reserve covers one address, a lock the whole image.
TEST(Eeprom, ReservedAndLockedAddressesFireBothEventsAndStoreNothing) {
  Recorded r(3);
  r.image.SetReserved(0, true);
  r.image.SetByte(0, 5);
  EXPECT_EQ(r.events, (Lines{"before 0 0->5", "after 0 5"}));
  r.events.clear();
  r.image.SetLocked(true);
  // The low byte goes to the lower address: 0x0201 puts 1 at address 1 and 2 at address 2, each
  // with its own pair of events.
  r.image.SetWord(1, 0x0201);
  EXPECT_EQ(r.events, (Lines{"before 1 0->1", "after 1 1", "before 2 0->2", "after 2 2"}));
  EXPECT_EQ(r.Dump(), "0r 0 0");
  r.image.SetLocked(false);
  r.image.SetWord(1, 0x0201);
  // Unlocking lets the word through, while address 0 keeps its reserve.
  EXPECT_EQ(r.Dump(), "0r 1c 2c");
}

TEST(Eeprom, BeforeHandlerReplacesTheValue) {
  Recorded r(2);
  // Takes the place of the recording handler, which is why only an after line appears; that line
  // carries 42, the value really stored.
  r.image.OnBeforeSetValue = [](TEEPROM&, int32_t, uint8_t, uint8_t& v) { v = 42; };
  r.image.SetByte(0, 5);
  EXPECT_EQ(r.events, (Lines{"after 0 42"}));
  EXPECT_EQ(r.Dump(), "42c 0");
  // A handler that shrinks the image: nothing is stored out of bounds.
  r.image.OnBeforeSetValue = [](TEEPROM& e, int32_t, uint8_t, uint8_t&) { e.SetSize(1); };
  // Address 1 exists when the write starts and is gone once the handler returns, so the bound has
  // to be checked again before storing.
  r.image.SetByte(1, 5);
  EXPECT_EQ(r.Dump(), "42c");
}

// Bit numbers may run past the first byte: bit 13 from address 1 is bit 5 of address 2, hence 32,
// and bit 31 from address 0 is bit 7 of address 3, hence 128. A word keeps its low 16 bits, so
// 0x12345 is stored as 0x45 and 0x23, or 69 and 35.
TEST(Eeprom, WordsAndBits) {
  struct Case {
    // The rows have no names, so a failure is traced by the source line kept here.
    int line;
    std::function<void(TEEPROM&)> write;
    std::string dump;  // or the error message
  } cases[] = {
      {__LINE__, [](TEEPROM& e) { e.SetWord(0, 513); }, "1c 2c 0 0"},
      {__LINE__, [](TEEPROM& e) { e.SetWord(1, 0x12345); }, "0 69c 35c 0"},
      {__LINE__, [](TEEPROM& e) { e.SetWord(3, 513); }, "0 0 0 1c"},  // high byte beyond: ignored
      {__LINE__, [](TEEPROM& e) { e.SetBitAt(1, 13, true); }, "0 0 32c 0"},
      {__LINE__, [](TEEPROM& e) { e.SetBitAt(0, 31, true); }, "0 0 0 128c"},
      {__LINE__, [](TEEPROM& e) { e.SetByteBit(2, 7, true); }, "0 0 128c 0"},
      {__LINE__,
       [](TEEPROM& e) {
         e.SetByte(0, 0xFF);
         e.SetByteBit(0, 0, false);
       },
       "254c 0 0 0"},
      {__LINE__, [](TEEPROM& e) { e.SetWordBit(1, 9, true); }, "0 0 2c 0"},
      {__LINE__,
       [](TEEPROM& e) {
         e.SetByte(0, 0x0F);
         // 3 moved up by 4 bits is 0x30; together with the 0x0F already there it makes 0x3F, or
         // 63.
         e.SetByteBits(0, 4, 3, 5);
       },
       "63c 0 0 0"},
      {__LINE__, [](TEEPROM& e) { e.SetByteBits(0, 4, 16, 5); }, "Range check error"},
      {__LINE__, [](TEEPROM& e) { e.SetByteBits(0, 0, 1, 256); }, "Range check error"},
      {__LINE__, [](TEEPROM& e) { e.SetByteFromText(3, "200"); }, "0 0 0 200c"},
      {__LINE__, [](TEEPROM& e) { e.SetByteFromText(3, "256"); }, "Range check error"},
      {__LINE__, [](TEEPROM& e) { e.SetByteFromText(3, "-1"); }, "Range check error"},
      {__LINE__, [](TEEPROM& e) { e.SetByteFromText(3, "x"); }, "'x' is not a valid integer value"},
      {__LINE__, [](TEEPROM& e) { e.SetByteBit(4, 0, true); }, "Range check error"},
  };
  for (const Case& c : cases) {
    // A new image for each row, so no row depends on the writes of another.
    Recorded r(4);
    std::string got = Outcome([&] { c.write(r.image); });
    EXPECT_EQ(got == "ok" ? r.Dump() : got, c.dump) << "line " << c.line;
    if (got != "ok") {
      EXPECT_EQ(r.Dump(), "0 0 0 0") << "line " << c.line;  // nothing written before the error
      EXPECT_EQ(r.events, Lines{}) << "line " << c.line;
    }
  }
  TEEPROM e(2);
  e.SetWord(0, 513);
  EXPECT_EQ(e.GetWord(0), 513);
  EXPECT_TRUE(e.GetBit(1, 1));
  EXPECT_FALSE(e.GetBit(1, 0));
  // Reading a word needs both bytes, unlike writing one at the last address, where the high byte
  // is dropped.
  EXPECT_EQ(Outcome([&] { e.GetWord(1); }), "Range check error");
}

// Items are applied as they are parsed, so an error keeps the addresses marked before it: "0-3,
// 10," marks five and then fails on the empty item at the end. A range that runs backwards, "5-2",
// marks only its second number.
TEST(Eeprom, ReservedRanges) {
  struct Case {
    const char* text;
    std::string reserved;  // addresses, or "error: ..." then the addresses kept
  } cases[] = {
      {"0-3, 10,\r\n 12", "0 1 2 3 10 12"},
      {"7", "7"},
      {"5-2", "2"},
      {"1,1-1", "1"},
      {"0-3, 10,", "error: '' is not a valid integer value; 0 1 2 3 10"},
      {"0,,2", "error: '' is not a valid integer value; 0"},
      {"", "error: '' is not a valid integer value; "},
      {"3-x", "error: 'x' is not a valid integer value; "},
      {"-4", "error: '' is not a valid integer value; "},
      {"14-2000000000", "error: Bits index out of range; 14 15"},
  };
  for (const Case& c : cases) {
    // With 16 addresses, the range from 14 marks 14 and 15 and stops with an error at 16, long
    // before its stated end.
    TEEPROM e(16);
    std::string got = Outcome([&] { e.SetReservedRanges(c.text); });
    std::string list;
    for (int a = 0; a < e.Size(); ++a)
      if (e.IsReserved(a)) list += (list.empty() ? "" : " ") + std::to_string(a);
    EXPECT_EQ(got == "ok" ? list : "error: " + got + "; " + list, c.reserved) << c.text;
  }
}

TEST(Eeprom, AssignAndSize) {
  TEEPROM small(2), big(5);
  big.SetByte(4, 9);
  big.SetReserved(0, true);
  big.SetByte(1, 3);
  // Leaves values without a changed mark at 1 and 4; the next write then marks only address 2.
  // Values, changed marks and reserves thus have different patterns, and a mix-up in the copy
  // would show.
  big.ClearChanged();
  big.SetByte(2, 1);
  small.Assign(&big);
  EXPECT_EQ(small.Size(), 5);
  for (int a = 0; a < 5; ++a) {
    EXPECT_EQ(small.GetByte(a), big.GetByte(a)) << a;
    EXPECT_EQ(small.IsChanged(a), big.IsChanged(a)) << a;
    EXPECT_EQ(small.IsReserved(a), big.IsReserved(a)) << a;
  }
  // Assigning null zeroes the bytes and clears both kinds of mark but keeps the size.
  small.Assign(nullptr);
  EXPECT_EQ(small.Size(), 5);
  for (int a = 0; a < 5; ++a)
    EXPECT_FALSE(small.GetByte(a) || small.IsChanged(a) || small.IsReserved(a));
  struct TOther : TPersistent {
    std::string ClassName() const override { return "TOther"; }
  } other;
  EXPECT_EQ(Outcome([&] { small.Assign(&other); }), "Cannot assign a TOther to a TEEPROM");
  // Shrinking keeps the bytes and marks below the new size; growing adds zero bytes without marks.
  big.SetSize(3);
  EXPECT_EQ(big.GetByte(2), 1);
  EXPECT_TRUE(big.IsChanged(2));
  big.SetSize(6);
  EXPECT_EQ(big.GetByte(5), 0);
  EXPECT_FALSE(big.IsChanged(5) || big.IsReserved(5));
  EXPECT_EQ(Outcome([] { TEEPROM e(-1); }), "Range check error");
}

}  // namespace
