// kesdescfile encipher PLAIN OUT | decipher IN OUT
//
// Writes the enciphered form of a description file (header, then RC5
// blocks) under the pass phrase the core reads it with: the registry value
// of the core's key when set ($KESCORE_REGISTRY, else the program folder's
// kescore.reg), else the built-in one. The phrase is never printed.
#include <cstdio>
#include <string>

#include "model/params/EncryptedFile.h"
#include "platform/Paths.h"

namespace {

constexpr std::size_t kMaxInputBytes = kes::model::kMaxEncryptedFileBytes;

int Usage() {
  std::fputs("usage: kesdescfile encipher PLAIN OUT | decipher IN OUT\n", stderr);
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kesdescfile: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string mode = argv[1], in = argv[2], out = argv[3];
  std::string result;
  try {
    if (mode == "encipher") {
      std::string plain;
      if (int e = kes::platform::ReadPlainFile(in, plain, kMaxInputBytes); e != 0)
        return Fail(in + ": cannot be read (" + std::to_string(e) + ")");
      result = kes::model::MakeEncryptedFileText(plain, kes::model::DescriptionPassphrase());
    } else if (mode == "decipher") {
      result = kes::model::ReadEncryptedFile(in);
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (int e = kes::platform::WriteFileAtomically(out, result, 0644); e != 0)
    return Fail(out + ": cannot be written (" + std::to_string(e) + ")");
  return 0;
}
