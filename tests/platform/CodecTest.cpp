#include <gtest/gtest.h>

#include <set>

#include "platform/Base64.h"
#include "platform/Guid.h"
#include "platform/Md5.h"

using namespace kes::platform;

namespace {

TEST(Md5, KnownDigests) {
  EXPECT_EQ(EncodeBase64(Md5Digest("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Base64, MimeLines) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.in), c.out);
    EXPECT_EQ(DecodeBase64(c.out), c.in);
  }
  std::string b58(58, 'x');
  std::string enc = EncodeBase64(b58);
  ASSERT_EQ(enc.size(), 76u + 2 + 4);
  EXPECT_EQ(enc.substr(76, 2), "\r\n");
  EXPECT_EQ(enc.find("\r\n", 78), std::string::npos);
  EXPECT_EQ(EncodeBase64(std::string(57, 'x')).size(), 76u);  // no break after the last line
  EXPECT_EQ(EncodeBase64(std::string(114, 'x')).size(), 76u * 2 + 2);
  EXPECT_EQ(EncodeBase64(b58, false).find('\r'), std::string::npos);
}

TEST(Base64, DecoderSkipsOutsideTheAlphabet) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
  EXPECT_EQ(DecodeBase64(" Zm9v\r\n YmFy*!\t"), "foobar");
  EXPECT_EQ(DecodeBase64("Zm9v=YmFy"), "foo");
}

TEST(Guid, BracedUpperCaseAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string g = CreateGuidString();
    ASSERT_TRUE(IsGuidString(g)) << g;
    for (char c : g) EXPECT_FALSE(c >= 'a' && c <= 'f') << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_FALSE(IsGuidString("{12345678-1234-1234-1234-12345678901}"));
  EXPECT_FALSE(IsGuidString("12345678-1234-1234-1234-123456789012"));
}

}  // namespace
