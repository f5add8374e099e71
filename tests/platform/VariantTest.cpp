/*
 * Checks the variant value type from three sides: the code and name of each kind, conversion
 * between kinds, and equality. The first two tests are tables walked by a loop. In the conversion
 * table a getter turns the converted value into text, and a raised EVariantError puts its message
 * in the same string, so one expected column covers success and refusal. The last test covers what
 * such text cannot show: the kind of a converted value, equality between kinds, and access to the
 * held text.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/Convert.h"
#include "platform/DateTime.h"

using namespace kes::platform;

namespace {

// The name is looked up from the value's own code, so a row ties kind, code and name together.
// Int64(3) must keep code 20 although 3 would fit an Integer: the factory does not narrow by size.
TEST(Variant, KindsCarryTheirCodes) {
  struct Case {
    TVariant value;
    uint16_t code;
    const char* name;
  } cases[] = {
      {TVariant(), 0, "Empty"},
      {TVariant::Null(), 1, "Null"},
      {TVariant(7), 3, "Integer"},
      {TVariant(2.5), 5, "Double"},
      {TVariant::DateTime(45000.25), 7, "Date"},
      {TVariant(true), 11, "Boolean"},
      {TVariant::Word(65535), 18, "Word"},
      {TVariant(int64_t{1} << 40), 20, "Int64"},
      {TVariant::Int64(3), 20, "Int64"},
      {TVariant("x"), 0x100, "String"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.VarType(), c.code) << c.name;
    EXPECT_EQ(VarTypeAsText(c.value.VarType()), c.name);
  }
}

// Each conversion either gives its value or raises the exact message.
TEST(Variant, Conversions) {
  using Get = std::function<std::string(const TVariant&)>;
  // The getters return text so that results of different types and error messages share one
  // column.
  const Get asInt = [](const TVariant& v) { return std::to_string(v.AsInteger()); };
  const Get asInt64 = [](const TVariant& v) { return std::to_string(v.AsInt64()); };
  const Get asWord = [](const TVariant& v) { return std::to_string(v.AsWord()); };
  const Get asBool = [](const TVariant& v) { return BoolToStr(v.AsBoolean()); };
  // The point is passed explicitly here, while the variant's own text form uses a comma: 2.5
  // becomes "2,5", "1,5" is read as 1.5, and "1.5" is refused.
  const Get asDouble = [](const TVariant& v) { return FloatToStr(v.AsDouble(), '.'); };
  // A date is a count of days with the time as its fraction, so 06:00 adds 0.25 and 18:00 adds
  // 0.75.
  const Get asDate = [](const TVariant& v) { return FloatToStr(v.AsDateTime(), '.'); };
  // The brackets make an empty text visible in the expected column, as "[]".
  const Get asText = [](const TVariant& v) { return "[" + v.AsString() + "]"; };
  // The refusals sit at the edges of the target range: -3 and 70000 do not fit a Word, and the
  // text "3000000000" is above 2147483647, so it fails as Integer but passes as Int64.
  struct Case {
    int line;
    TVariant value;
    Get get;
    std::string expected;  // the value, or the message of the error
  } cases[] = {
      {__LINE__, TVariant(), asInt, "0"},
      {__LINE__, TVariant(), asText, "[]"},
      {__LINE__, TVariant(), asBool, "False"},
      {__LINE__, TVariant::Null(), asInt,
       "Could not convert variant of type (Null) into type (Integer)"},
      {__LINE__, TVariant::Null(), asText,
       "Could not convert variant of type (Null) into type (String)"},
      {__LINE__, TVariant(true), asInt, "-1"},
      {__LINE__, TVariant(true), asText, "[True]"},
      {__LINE__, TVariant(false), asDouble, "0"},
      {__LINE__, TVariant(0), asBool, "False"},
      {__LINE__, TVariant(-3), asBool, "True"},
      {__LINE__, TVariant(-3), asText, "[-3]"},
      {__LINE__, TVariant(-3), asWord,
       "Could not convert variant of type (Integer) into type (Word)"},
      {__LINE__, TVariant(70000), asWord,
       "Could not convert variant of type (Integer) into type (Word)"},
      {__LINE__, TVariant::Word(65535), asInt, "65535"},
      {__LINE__, TVariant(int64_t{1} << 40), asInt,
       "Could not convert variant of type (Int64) into type (Integer)"},
      {__LINE__, TVariant(int64_t{1} << 40), asText, "[1099511627776]"},
      {__LINE__, TVariant(2.5), asInt, "2"},  // half to even
      {__LINE__, TVariant(3.5), asInt, "4"},
      {__LINE__, TVariant(-2.5), asInt64, "-2"},
      {__LINE__, TVariant(1e10), asInt,
       "Could not convert variant of type (Double) into type (Integer)"},
      {__LINE__, TVariant(std::nan("")), asInt64,
       "Could not convert variant of type (Double) into type (Int64)"},
      {__LINE__, TVariant(2.5), asText, "[2,5]"},
      {__LINE__, TVariant(0.0), asBool, "False"},
      {__LINE__, TVariant("42"), asInt, "42"},
      {__LINE__, TVariant(" -42"), asInt64, "-42"},
      {__LINE__, TVariant("$1F"), asWord, "31"},
      {__LINE__, TVariant("x"), asInt,
       "Could not convert variant of type (String) into type (Integer)"},
      {__LINE__, TVariant(""), asInt,
       "Could not convert variant of type (String) into type (Integer)"},
      {__LINE__, TVariant("3000000000"), asInt,
       "Could not convert variant of type (String) into type (Integer)"},
      {__LINE__, TVariant("3000000000"), asInt64, "3000000000"},
      {__LINE__, TVariant("1,5"), asDouble, "1.5"},
      {__LINE__, TVariant("1.5"), asDouble,
       "Could not convert variant of type (String) into type (Double)"},
      {__LINE__, TVariant("true"), asBool, "True"},
      {__LINE__, TVariant("0"), asBool, "False"},
      {__LINE__, TVariant("yes"), asBool,
       "Could not convert variant of type (String) into type (Boolean)"},
      {__LINE__, TVariant("31.12.2024"), asDate, FloatToStr(EncodeDate(2024, 12, 31), '.')},
      {__LINE__, TVariant("01.02.2024 06:00"), asDate,
       FloatToStr(EncodeDate(2024, 2, 1) + 0.25, '.')},
      {__LINE__, TVariant("1.2.24 18:00:00"), asDate,
       FloatToStr(EncodeDate(2024, 2, 1) + 0.75, '.')},
      {__LINE__, TVariant("31.02.2024"), asDate,
       "Could not convert variant of type (String) into type (Date)"},
      {__LINE__, TVariant("01.02.2024 25:00"), asDate,
       "Could not convert variant of type (String) into type (Date)"},
      {__LINE__, TVariant::DateTime(EncodeDate(2024, 12, 31)), asText, "[31.12.2024]"},
      {__LINE__, TVariant::DateTime(EncodeDate(2024, 12, 31) + 0.5), asText,
       "[31.12.2024 12:00:00]"},
      {__LINE__, TVariant::DateTime(45000.75), asInt, "45001"},
      {__LINE__, TVariant(45000), asDate, "45000"},
  };
  for (const Case& c : cases) {
    std::string got;
    // Only EVariantError counts as an expected outcome. Another exception leaves the loop and
    // fails the test.
    try {
      got = c.get(c.value);
    } catch (const EVariantError& e) {
      got = e.Message();
    }
    EXPECT_EQ(got, c.expected) << "line " << c.line;
  }
}

TEST(Variant, AsTypeAndEquality) {
  EXPECT_EQ(TVariant("12").AsType(varWord).VarType(), varWord);
  // Equality compares numbers across kinds, so a Word 12 equals an Integer 12; the kind itself
  // needs the check above.
  EXPECT_EQ(TVariant("12").AsType(varWord), TVariant(12));
  EXPECT_EQ(TVariant(true), TVariant(-1));
  EXPECT_EQ(TVariant(1.0), TVariant(1));
  // Text is not converted for a comparison, although AsInteger would read "1" as 1.
  EXPECT_FALSE(TVariant("1") == TVariant(1));
  EXPECT_FALSE(TVariant() == TVariant::Null());
  EXPECT_EQ(TVariant::Null(), TVariant::Null());
  EXPECT_EQ(TVariant(int64_t{1} << 62), TVariant::Int64(int64_t{1} << 62));
  // These two differ by one at 2 to the power 62, where a double has too few digits to tell them
  // apart, so two Int64 values must be compared as integers.
  EXPECT_FALSE(TVariant(int64_t{1} << 62) == TVariant((int64_t{1} << 62) + 1));
  // VarToStr turns Null into an empty text, where AsString raises an error.
  EXPECT_EQ(VarToStr(TVariant::Null()), "");
  TVariant text("abc");
  ASSERT_NE(text.TextData(), nullptr);
  EXPECT_EQ(*text.TextData(), "abc");
  EXPECT_EQ(TVariant(12).TextData(), nullptr);
  EXPECT_EQ(TVariant(static_cast<const char*>(nullptr)).AsString(), "");
  EXPECT_THROW(TVariant::Null().AsType(varInteger), EVariantError);
}

}  // namespace
