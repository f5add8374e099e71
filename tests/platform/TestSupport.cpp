/*
 * Provides scratch folders, whole-file reads and writes, and a text dump of a registry tree for
 * tests to compare. DumpRegistry opens the root and hands a single TRegistry to DumpKey, which
 * walks the tree depth first and appends to one string. Names and paths go through Hex, so that
 * line breaks or odd bytes in them cannot disturb the line format.
 */
#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace kes::platform;

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kes-platform-XXXXXX";
  // mkdtemp fills in the X characters inside pattern itself, which then holds the real folder
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: 0xB8 gives indexes 11 and 8, so "B8", while a negative char would
  // index outside the digits.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

namespace {

const char* KindName(TRegDataType t) {
  switch (t) {
    case TRegDataType::rdString:
      return "string";
    case TRegDataType::rdExpandString:
      return "expand";
    case TRegDataType::rdInteger:
      return "integer";
    case TRegDataType::rdBinary:
      return "binary";
    default:
      return "unknown";
  }
}

void DumpKey(TRegistry& reg, const std::string& path, std::string& out) {
  reg.OpenKeyReadOnly(path);
  out += "key " + Hex(path) + "\n";
  for (const std::string& name : reg.GetValueNames()) {
    TRegDataType t = reg.GetDataType(name);
    std::string data;
    if (t == TRegDataType::rdInteger)
      data = std::to_string(reg.ReadInteger(name));
    else if (t == TRegDataType::rdString || t == TRegDataType::rdExpandString)
      data = Hex(reg.ReadString(name));
    else
      data = Hex(reg.ReadBinaryData(name));
    // An integer is written in decimal and other data in hex: the value "A" holding 5 gives
    // "integer 41 5".
    out += std::string(KindName(t)) + " " + Hex(name) + " " + data + "\n";
  }
  for (const std::string& sub : reg.GetKeyNames()) {
    DumpKey(reg, path + "\\" + sub, out);
    // The recursion left reg on a subkey, so this key is opened again before the loop goes on.
    reg.OpenKeyReadOnly(path);
  }
}

}  // namespace

std::string DumpRegistry(HKEY root) {
  TRegistry reg(root);
  std::string out;
  DumpKey(reg, "", out);
  return out;
}
