// Enciphered description files: a fixed header, then the content in RC5
// blocks under the description pass phrase (a final part of fewer than 8
// bytes plain). And the lines of a formatted text from its XML form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kes::model {

// The header every enciphered file begins with (35 characters, two blanks
// after the product word).
inline constexpr std::string_view kEncryptedFileHeader = "TARVEL KestraPro  FileVersion 01.01";
// The built-in pass phrase of the description files (24 characters). The
// string value kPassphraseValueName of the core's registry key replaces it,
// so an installation can encipher its files under a phrase of its own.
inline constexpr std::string_view kDescriptionPassphrase = "KesCoreDescriptionKey-01";
inline constexpr std::string_view kPassphraseValueName = "DescriptionPassPhrase";
// An enciphered file larger than this is not read: the description files
// are a few megabytes, and a runaway file must not take the core's memory.
inline constexpr std::size_t kMaxEncryptedFileBytes = 64u << 20;

// The pass phrase in force: the registry value when it is set and not
// empty, else the built-in one.
std::string DescriptionPassphrase();

// The deciphered content of the file (Windows-1251 text). A file that is
// missing, no plain file or too large raises EOSError; one that does not
// begin with the header raises "Неизвестный тип файла: " with the bytes
// read. A truncated file gives what it holds.
std::string ReadEncryptedFile(const std::string& fileName);
// The file content for a plain text: the header, then the enciphered text
// (the tool that writes description files uses it, and the tests).
std::string MakeEncryptedFileText(std::string_view plain, std::string_view passphrase);

class TConvertTextAndXML {
 public:
  // One line per child of every "FullText" element (document order) that
  // has a "Text" attribute, each followed by CR LF; XML that does not load
  // gives an empty text.
  static std::string XMLToText(std::string_view xml);
};

}  // namespace kes::model
