/*
 * Pins the text conversions for numbers and booleans, including the exact wording of their errors.
 * Tables pair an input with its expected result, and a small helper turns a raised exception into
 * its message so that it can be compared like a value. The default decimal separator is a comma,
 * on which the float tests depend unless they pass their own.
 */
#include "platform/Convert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Exception.h"

using namespace kes::platform;

namespace {

// Returns "no error" when nothing is raised, so a missing exception shows up as a text mismatch.
// An exception of an unrelated type is not caught here.
template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(Convert, Integers) {
  // Leading blanks are accepted but trailing ones are not, and both "$" and "0x" introduce hex:
  // $1F is 16 + 15 = 31. The value field matters only where ok is true.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},           {"-17", true, -17},           {"+5", true, 5},
      {"  42", true, 42},       {"$1F", true, 31},            {"0x1f", true, 31},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483648LL},
      {"2147483648", false, 0}, {"12a", false, 0},            {"", false, 0},
      {"-", false, 0},          {"42 ", false, 0},            {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(ErrorOf([] { StrToInt("12a"); }), "'12a' is not a valid integer value");
  // The lowest value has no positive counterpart in 64 bits, so a parser that built the magnitude
  // as signed and then negated it would overflow.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ErrorOf([] { StrToInt64("9223372036854775808"); }),
            "'9223372036854775808' is not a valid integer value");
  EXPECT_EQ(StrToIntDef("x", 7), 7);
}

TEST(Convert, Floats) {
  EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
  EXPECT_DOUBLE_EQ(StrToFloat("1.5", '.'), 1.5);
  EXPECT_DOUBLE_EQ(StrToFloat(" -2,5E3 "), -2500);
  EXPECT_DOUBLE_EQ(StrToFloat("7"), 7);
  EXPECT_EQ(ErrorOf([] { StrToFloat("1.5"); }), "'1.5' is not a valid floating point value");
  for (const char* bad : {"", "abc", "1,", "1e", "0x10", "inf", "1,5,6"}) {
    double v;
    // Among these texts "1," alone is accepted: digits may be missing after the separator, though
    // not after an exponent mark.
    EXPECT_EQ(TryStrToFloat(bad, v), std::string(bad) == "1,") << bad;
  }
}

// At most 15 significant digits are kept. 1e14 still fits that width in plain form, while 1e15
// would need 16 digits and switches to an exponent; at the small end 0.00001 stays plain and
// 0.000001 becomes 1E-6.
TEST(Convert, FloatToStrShortestGeneralForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},           {1, "1"},          {-2.5, "-2,5"},         {0.1, "0,1"},
      {1.0 / 3, "0,333333333333333"},        {100, "100"},           {1e14, "100000000000000"},
      {1e15, "1E15"},     {1.5e20, "1,5E20"}, {0.00001, "0,00001"},  {0.000001, "1E-6"},
      {-1.25e-7, "-1,25E-7"}, {123456.789, "123456,789"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
  EXPECT_EQ(FloatToStr(2.5, '.'), "2.5");
}

TEST(Convert, Booleans) {
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_FALSE(StrToBool("FALSE"));
  EXPECT_TRUE(StrToBool("1"));
  EXPECT_FALSE(StrToBool("0"));
  // A numeric text is true when it is not zero, whatever its sign.
  EXPECT_TRUE(StrToBool("-3"));
  EXPECT_EQ(ErrorOf([] { StrToBool("yes"); }), "'yes' is not a valid boolean value");
  EXPECT_EQ(BoolToStr(true), "True");
}

TEST(Convert, RussianRegionalDefaults) {
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(FormatSettings().LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(IntToStr(-12), "-12");
  // The second argument is a minimum width, filled with zeros: FF becomes 00FF.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
}

}  // namespace
