// RC5-32/12 with its key expansion, the pass-phrase fold and the buffer
// operations on top.
#include "model/params/RC5.h"

#include <algorithm>
#include <vector>

namespace kes::model {

namespace {
// The magic constants of RC5-32.
constexpr uint32_t kP32 = 0xB7E15163u;
constexpr uint32_t kQ32 = 0x9E3779B9u;

// Reads the bytes lowest first whatever the machine's own order: 01 02 03 04 gives 0x04030201. The
// casts come before the shifts so that a high byte is not shifted into the sign of an int.
uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void StoreWord(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}
}  // namespace

uint32_t RotateLeft32(uint32_t word, uint32_t count) {
  count &= 31;
  // A count of 0 is answered apart, because the other shift would then be by 32, which is
  // undefined for a 32-bit word.
  return count ? (word << count) | (word >> (32 - count)) : word;
}

uint32_t RotateRight32(uint32_t word, uint32_t count) {
  count &= 31;
  return count ? (word >> count) | (word << (32 - count)) : word;
}

TRC5::TRC5(std::span<const uint8_t> key) {
  const std::size_t b = std::min(key.size(), kMaxKeyBytes);
  // Rounds up to whole words, 5 bytes to 2; an empty key still gets one word, so that the modulo
  // by c holds.
  const std::size_t c = std::max<std::size_t>(1, (b + 3) / 4);
  std::vector<uint32_t> l(c, 0);
  // Runs from the last byte down, so the first byte of each word ends lowest, the order LoadWord
  // uses.
  for (std::size_t i = b; i-- > 0;) l[i / 4] = (l[i / 4] << 8) + key[i];
  s_[0] = kP32;
  for (int i = 1; i < kSubkeys; ++i) s_[i] = s_[i - 1] + kQ32;
  uint32_t a = 0, bb = 0;
  std::size_t i = 0, j = 0;
  // Three passes over the longer of the two arrays: with 26 subkeys and 16 key words that is 78
  // steps.
  const std::size_t steps = 3 * std::max<std::size_t>(kSubkeys, c);
  for (std::size_t k = 0; k < steps; ++k) {
    a = s_[i] = RotateLeft32(s_[i] + a + bb, 3);
    // Uses the a just computed and the previous bb; another order gives other subkeys, and
    // existing files would no longer decipher.
    bb = l[j] = RotateLeft32(l[j] + a + bb, a + bb);
    i = (i + 1) % kSubkeys;
    j = (j + 1) % c;
  }
}

TRC5::TPassKey TRC5::FoldPassphrase(std::string_view passphrase) {
  TPassKey key{};
  std::string text(passphrase);
  // Repeats the phrase from its start, "abc" becoming "abcabc...", up to a multiple of
  // kPassKeyBytes. A phrase already at a multiple gets nothing added.
  for (std::size_t next = 0; text.size() % kPassKeyBytes != 0; ++next) text += text[next];
  for (std::size_t k = 0; k * 4 < text.size(); ++k) {
    const uint32_t c = LoadWord(reinterpret_cast<const uint8_t*>(text.data()) + k * 4);
    // The sixteen key words are used in turn, so word 16 of a long phrase is mixed into slot 0
    // again. In the first round the slots are still zero and simply take the phrase's words.
    uint8_t* w = key.data() + (k % 16) * 4;
    StoreWord(w, RotateLeft32(LoadWord(w), c % 32) ^ c);
  }
  return key;
}

TRC5 TRC5::FromPassphrase(std::string_view passphrase) {
  const TPassKey key = FoldPassphrase(passphrase);
  return TRC5(key);
}

void TRC5::EncryptBlock(uint8_t* block) const {
  uint32_t a = LoadWord(block) + s_[0];
  uint32_t b = LoadWord(block + 4) + s_[1];
  for (int i = 1; i <= kRounds; ++i) {
    // The second half of the round needs this new a, so the two lines cannot be swapped.
    a = RotateLeft32(a ^ b, b) + s_[2 * i];
    b = RotateLeft32(b ^ a, a) + s_[2 * i + 1];
  }
  StoreWord(block, a);
  StoreWord(block + 4, b);
}

void TRC5::DecryptBlock(uint8_t* block) const {
  uint32_t a = LoadWord(block);
  uint32_t b = LoadWord(block + 4);
  // Undoes the rounds from last to first, and b before a, because encryption computed b last from
  // the finished a.
  for (int i = kRounds; i >= 1; --i) {
    b = RotateRight32(b - s_[2 * i + 1], a) ^ a;
    a = RotateRight32(a - s_[2 * i], b) ^ b;
  }
  StoreWord(block, a - s_[0]);
  StoreWord(block + 4, b - s_[1]);
}

bool RC5DecryptStreamTo(std::string& target, std::string_view source, std::string_view passphrase,
                        std::size_t count) {
  count = std::min(count, source.size());
  const std::size_t start = target.size();
  target.append(source.substr(0, count));
  // With no phrase the bytes stay as copied; TransformInPlace keeps the same rule, so both
  // directions agree.
  if (passphrase.empty()) return true;
  const TRC5 cipher = TRC5::FromPassphrase(passphrase);
  // Taken after the append, which may move the string's storage; start keeps what target already
  // held untouched.
  auto* bytes = reinterpret_cast<uint8_t*>(target.data()) + start;
  // Whole blocks only: with a count of 20, bytes 0 to 15 are deciphered and the last 4 stay as
  // copied.
  for (std::size_t at = 0; at + TRC5::kBlockBytes <= count; at += TRC5::kBlockBytes)
    cipher.DecryptBlock(bytes + at);
  return true;
}

namespace {
bool TransformInPlace(std::string& buffer, std::size_t& position, std::string_view passphrase,
                      std::size_t count, bool encrypt) {
  // Clamped before the subtraction below, which would otherwise wrap around for a position past
  // the end.
  position = std::min(position, buffer.size());
  count = std::min(count, buffer.size() - position);
  if (!passphrase.empty()) {
    const TRC5 cipher = TRC5::FromPassphrase(passphrase);
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data()) + position;
    for (std::size_t at = 0; at + TRC5::kBlockBytes <= count; at += TRC5::kBlockBytes) {
      if (encrypt)
        cipher.EncryptBlock(bytes + at);
      else
        cipher.DecryptBlock(bytes + at);
    }
  }
  // Moves past the untouched tail too, so block bounds depend on how calls are split: two calls of
  // 10 leave 2 plain bytes after each block, one call of 20 leaves 4 at the end. Data must be read
  // back with the counts it was written with.
  position += count;
  return true;
}
}  // namespace

bool RC5EncryptStream(std::string& buffer, std::size_t& position, std::string_view passphrase,
                      std::size_t count) {
  return TransformInPlace(buffer, position, passphrase, count, true);
}

bool RC5DecryptStream(std::string& buffer, std::size_t& position, std::string_view passphrase,
                      std::size_t count) {
  return TransformInPlace(buffer, position, passphrase, count, false);
}

// The result is as long as the text and may hold zero bytes, so it must be handled by its size.
std::string TCryptEncryptString::EncryptString(std::string_view text, std::string_view passphrase) {
  std::string buffer(text);
  std::size_t position = 0;
  RC5EncryptStream(buffer, position, passphrase, buffer.size());
  return buffer;
}

std::string TCryptEncryptString::DecryptString(std::string_view text, std::string_view passphrase) {
  std::string buffer(text);
  std::size_t position = 0;
  RC5DecryptStream(buffer, position, passphrase, buffer.size());
  return buffer;
}

}  // namespace kes::model
