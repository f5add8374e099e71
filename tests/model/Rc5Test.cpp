// RC5-32/12: the published vectors, the pass-phrase fold and the buffer
// operations over whole blocks and tails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/params/RC5.h"

namespace kes::model {
namespace {

std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

struct TVector {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// RC5-32/12/16, from the algorithm's publication.
const TVector kVectors[] = {
    {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
    {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
    {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
    {"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
    {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
};

TEST(Rc5, PublishedVectorsEncipherAndDecipher) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.Key);
    const TRC5 cipher(Hex(v.Key));
    std::vector<uint8_t> block = Hex(v.Plain);
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(block, Hex(v.Cipher));
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(block, Hex(v.Plain));
  }
}

TEST(Rc5, RotationsTakeTheCountModulo32) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 36), RotateLeft32(0x12345678u, 4));
  EXPECT_EQ(RotateRight32(0x00000003u, 1), 0x80000001u);
  EXPECT_EQ(RotateRight32(RotateLeft32(0xDEADBEEFu, 13), 45), 0xDEADBEEFu);
}

// The fold by hand: lengthen by the text's own characters to a multiple of
// 64, then chunk k changes key word k mod 16.
TRC5::TPassKey FoldByHand(std::string text) {
  std::string longer = text;
  while (longer.size() % 64 != 0) longer += longer[longer.size() - text.size()];
  uint32_t words[16] = {};
  for (size_t k = 0; k * 4 < longer.size(); ++k) {
    uint32_t c = 0;
    for (int b = 3; b >= 0; --b) c = c << 8 | static_cast<uint8_t>(longer[k * 4 + b]);
    words[k % 16] = RotateLeft32(words[k % 16], c % 32) ^ c;
  }
  TRC5::TPassKey key{};
  for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return key;
}

TEST(Rc5, PassphraseFoldLengthensAndChunks) {
  const std::string p24 = "abcdefghijklmnopqrstuvwx";
  // 24 characters: the text, the text again, its first 16.
  EXPECT_EQ(TRC5::FoldPassphrase(p24), TRC5::FoldPassphrase(p24 + p24 + p24.substr(0, 16)));
  std::string p64(64, ' ');
  for (int i = 0; i < 64; ++i) p64[i] = static_cast<char>('!' + i);
  // 64 characters: each of the 16 chunks once, straight into a zero word.
  TRC5::TPassKey direct{};
  for (int i = 0; i < 64; ++i) direct[i] = static_cast<uint8_t>(p64[i]);
  EXPECT_EQ(TRC5::FoldPassphrase(p64), direct);
  // 65 characters: lengthened to 128, every word updated twice.
  const std::string p65 = p64 + "Z";
  EXPECT_EQ(TRC5::FoldPassphrase(p65), FoldByHand(p65));
  EXPECT_NE(TRC5::FoldPassphrase(p65), TRC5::FoldPassphrase(p64));
  EXPECT_EQ(TRC5::FoldPassphrase(""), TRC5::TPassKey{});
}

// Texts of 0, 7, 8, 9 and 16 bytes come back whole; a tail of fewer than 8
// bytes is never enciphered, whole blocks always are.
TEST(Rc5, StringsRoundTripAndTailsStayPlain) {
  const std::string phrase = "0123456789abcdefghijklmn";
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 23u}) {
    SCOPED_TRACE(length);
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(0xC0 + i);
    const std::string enciphered = TCryptEncryptString::EncryptString(text, phrase);
    ASSERT_EQ(enciphered.size(), length);
    const size_t whole = length / 8 * 8;
    EXPECT_EQ(enciphered.substr(whole), text.substr(whole));
    if (whole > 0) {
      EXPECT_NE(enciphered.substr(0, whole), text.substr(0, whole));
    }
    EXPECT_EQ(TCryptEncryptString::DecryptString(enciphered, phrase), text);
    // A wrong phrase gives other bytes, not an error.
    if (whole > 0) {
      EXPECT_NE(TCryptEncryptString::DecryptString(enciphered, "other"), text);
    }
  }
}

TEST(Rc5, StreamsWorkFromTheirPositionAndStopAtTheEnd) {
  const std::string phrase = "pass";
  std::string buffer = "HEADER" + std::string(20, 'x');
  std::size_t position = 6;
  RC5EncryptStream(buffer, position, phrase, 1000);  // more than is there
  EXPECT_EQ(position, buffer.size());
  EXPECT_EQ(buffer.substr(0, 6), "HEADER");
  EXPECT_EQ(buffer.substr(22), "xxxx");  // 20 bytes: two blocks and a tail of 4
  std::string plain = "kept";
  RC5DecryptStreamTo(plain, std::string_view(buffer).substr(6), phrase, 1000);
  EXPECT_EQ(plain, "kept" + std::string(20, 'x'));
  // No pass phrase: nothing is changed, the position still moves on.
  std::string same = "abcdefghij";
  position = 0;
  RC5EncryptStream(same, position, "", 10);
  EXPECT_EQ(same, "abcdefghij");
  EXPECT_EQ(position, 10u);
}

}  // namespace
}  // namespace kes::model
