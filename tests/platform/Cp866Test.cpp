// Windows-1251 <-> CP866 against Python's own codecs, on every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Text.h"
#include "tests/CommandOutput.h"

using namespace kes::platform;

namespace {

// Runs Debian's python3 with the program on its command line; its output.
std::string Python(const std::string& program) {
  std::string cmd = "/usr/bin/python3 -c '" + program + "'";
  return kes::tools::CommandOutput(cmd);
}

TEST(Cp866, AgreesWithPythonsCodecsOnEveryByteBothWays) {
  // 256 bytes each way, as hex; a character the other page lacks is "?".
  const std::string program =
      "import sys\n"
      "def conv(b, src, dst):\n"
      "    return bytes([b]).decode(src, \"replace\").encode(dst, \"replace\").hex()\n"
      "print(\"\".join(conv(b, \"cp1251\", \"cp866\") for b in range(256)))\n"
      "print(\"\".join(conv(b, \"cp866\", \"cp1251\") for b in range(256)))\n";
  std::string expected = Python(program);
  ASSERT_EQ(expected.size(), 2 * 513u) << expected;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  auto hex = [](const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
    return h;
  };
  EXPECT_EQ(hex(AnsiToCp866(all)), expected.substr(0, 512));
  EXPECT_EQ(hex(Cp866ToAnsi(all)), expected.substr(513, 512));
  // Cyrillic survives the round trip.
  std::string word(std::string("Ёлка, ёж, Щука, №5"_w));
  EXPECT_EQ(Cp866ToAnsi(AnsiToCp866(word)), word);
}

}  // namespace
