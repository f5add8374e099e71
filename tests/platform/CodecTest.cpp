/*
 * Checks digests, Base64 text and generated identifiers against fixed answers and structural
 * rules. The Base64 cases go both ways, then probe line breaks and the decoder's tolerance of
 * stray characters. The identifier tests look at form and uniqueness, first within one process and
 * then across a fork, where the child sends its value back through a pipe for comparison.
 */
#include <gtest/gtest.h>

#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/Base64.h"
#include "platform/Guid.h"
#include "platform/Md5.h"

using namespace kes::platform;

namespace {

TEST(Md5, KnownDigests) {
  // The digest is raw bytes here, not hex: 24 characters ending in two '=' stand for 16 bytes.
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
  // 57 bytes make a full line of 57 / 3 * 4 = 76 characters. The 58th byte goes to a second line
  // as four padded characters, after a two-character break.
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
  // Skipped characters may even split a group of four: "YmFy" still gives "bar" with junk after
  // it.
  EXPECT_EQ(DecodeBase64(" Zm9v\r\n YmFy*!\t"), "foobar");
  // Padding ends the decoding, so the valid group after '=' is ignored.
  EXPECT_EQ(DecodeBase64("Zm9v=YmFy"), "foo");
}

TEST(Guid, BracedUpperCaseRandomVersionAndUnique) {
  // Over a thousand, so the batches the bytes are drawn in are crossed several times.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = CreateGuidString();
    ASSERT_TRUE(IsGuidString(g)) << g;
    for (char c : g) EXPECT_FALSE(c >= 'a' && c <= 'f') << g;
    // Positions count the opening brace: 15 begins the third group and holds the version, 20
    // begins the fourth and holds the variant, whose top bits 10 allow 8, 9, A or B.
    EXPECT_EQ(g[15], '4') << g;
    EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(IsGuidString("{12345678-1234-1234-1234-12345678901}"));
  EXPECT_FALSE(IsGuidString("12345678-1234-1234-1234-123456789012"));
}

TEST(Guid, AForkedChildDoesNotRepeatItsParentsGuids) {
  CreateGuidString();  // the parent holds drawn bytes when it forks
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string g = CreateGuidString();
    ssize_t ignored = write(pipeFds[1], g.data(), g.size());
    (void)ignored;
    // _exit leaves at once, so the child does not run on into the rest of the tests or the
    // parent's exit handlers.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // read that blocks forever.
  close(pipeFds[1]);
  // 36 characters of digits and dashes plus two braces; the loop below allows for short reads.
  std::string fromChild(38, '\0');
  std::size_t got = 0;
  while (got < fromChild.size()) {
    ssize_t n = read(pipeFds[0], fromChild.data() + got, fromChild.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, fromChild.size());
  EXPECT_TRUE(IsGuidString(fromChild)) << fromChild;
  EXPECT_NE(fromChild, CreateGuidString());
}

}  // namespace
