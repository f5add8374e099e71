// The Content-MD5 checksum of every XML-RPC message, and the exchange log of
// the XML-RPC unit, written only where an administrator switched it on.
#pragma once

#include <string>
#include <string_view>

namespace kes::rpc {

class TCalcMd5Class {
 public:
  // MD5 of the text's bytes in base64: always 24 characters ending in "==".
  static std::string CalcMd5(std::string_view text);
};

class TLogFile {
 public:
  // When logging is on and the text is not empty: appends the text and CR LF
  // to the file of that name in the program folder. Failures are silent.
  static void Write(std::string_view fileName, std::string_view text);
  // The start-up step: logging is on when the key
  // "\Software\TARVEL\KESTRA_PRO\KESCORE" (created when missing) holds a value
  // named "CreateWriteFile", of any type. Runs once, before any traffic.
  static void ReadSettings();
  static bool Enabled();
  static void SetEnabled(bool on);
};

// The core's own registry key of core parameters.
inline constexpr std::string_view kCoreRegistryKey = "\\Software\\TARVEL\\KESTRA_PRO\\KESCORE";

// An XML-RPC text as it may be logged: the values of struct members that
// hold secrets (names containing "password" in any case, and the members
// carrying key codes, PINs and finger templates) become "***", containers under such a name
// included. Everything else stays as it is.
std::string MaskSecrets(std::string_view xml);

}  // namespace kes::rpc
