// Small helpers of the platform tests: temporary folders, whole files, and a
// dump of the registry that two processes can compare.
#pragma once

#include <string>
#include <string_view>

#include "platform/Registry.h"

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With a trailing '/'.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& fileName);
void WriteFileBytes(const std::string& fileName, const std::string& bytes);
// The bytes as hex, for messages and dumps.
std::string Hex(std::string_view bytes);

// Every key and value below the root key, one line each, in order: the key
// path or the value's kind, name and data, names and data in hex.
std::string DumpRegistry(kes::platform::HKEY root);
