// RC5-32/12: 32-bit words, 12 rounds, 8-byte blocks (two little-endian
// words), the key length a parameter. The description files are enciphered
// with it under a pass phrase folded into a 64-byte key; subsystem 6
// protects configuration values with the string operations.
//
// Each routine keeps its key and subkeys on its own, so the routines are
// reentrant. The cipher has no integrity check: a wrong pass phrase gives
// meaningless text, not an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kes::model {

uint32_t RotateLeft32(uint32_t word, uint32_t count);
uint32_t RotateRight32(uint32_t word, uint32_t count);

class TRC5 {
 public:
  static constexpr int kRounds = 12;
  static constexpr int kSubkeys = 2 * kRounds + 2;
  static constexpr std::size_t kBlockBytes = 8;
  // The key made from a pass phrase: 16 little-endian words.
  static constexpr std::size_t kPassKeyBytes = 64;
  // The published key expansion takes keys of 0..255 bytes.
  static constexpr std::size_t kMaxKeyBytes = 255;
  using TBlock = std::array<uint8_t, kBlockBytes>;
  using TPassKey = std::array<uint8_t, kPassKeyBytes>;

  // The published key expansion of `key` (at most kMaxKeyBytes; longer keys
  // are cut there).
  explicit TRC5(std::span<const uint8_t> key);
  // The pass phrase folded into a 64-byte key, expanded.
  static TRC5 FromPassphrase(std::string_view passphrase);

  // Lengthened by its own characters to a multiple of 64, then in 4-byte
  // chunks: chunk k (little-endian c) turns key word k mod 16 into
  // rotl(w, c mod 32) xor c.
  static TPassKey FoldPassphrase(std::string_view passphrase);

  void EncryptBlock(uint8_t* block) const;
  void DecryptBlock(uint8_t* block) const;

  const std::array<uint32_t, kSubkeys>& Subkeys() const { return s_; }

 private:
  std::array<uint32_t, kSubkeys> s_{};
};

// Deciphers `count` bytes of `source` (no more than it holds) onto the end
// of `target`: whole blocks deciphered, a tail of fewer than 8 bytes as it
// is. An empty pass phrase copies them unchanged.
bool RC5DecryptStreamTo(std::string& target, std::string_view source, std::string_view passphrase,
                        std::size_t count);
// In place from `position` over `count` bytes (no more than the buffer holds
// from there), whole blocks only; `position` moves past them.
bool RC5EncryptStream(std::string& buffer, std::size_t& position, std::string_view passphrase,
                      std::size_t count);
bool RC5DecryptStream(std::string& buffer, std::size_t& position, std::string_view passphrase,
                      std::size_t count);

class TCryptEncryptString {
 public:
  // The text enciphered (deciphered) over its whole length; its last
  // length mod 8 bytes stay as they are. Empty gives empty.
  static std::string EncryptString(std::string_view text, std::string_view passphrase);
  static std::string DecryptString(std::string_view text, std::string_view passphrase);
};

}  // namespace kes::model
