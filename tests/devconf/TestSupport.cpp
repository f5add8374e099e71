/*
 * Gives the tests a temporary program folder and whole-file access. TempHome points KESCORE_HOME
 * at a new folder, and its destructor restores the old state and removes the folder. The variable
 * belongs to the whole process, so nested objects must end in reverse order. Files are opened in
 * binary mode, which keeps line ends as they are.
 */
#include "TestSupport.h"

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devconftest {

TempHome::TempHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kes-devconf-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and pattern
  // then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
  const char* home = std::getenv("KESCORE_HOME");
  hadHome_ = home != nullptr;
  if (hadHome_) oldHome_ = home;
  setenv("KESCORE_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (hadHome_)
    setenv("KESCORE_HOME", oldHome_.c_str(), 1);
  else
    unsetenv("KESCORE_HOME");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int FuzzRounds(int byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_ITERATIONS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : byDefault;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string ReadFileBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& fileName, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(), ec);
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace devconftest
