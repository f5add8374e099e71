// A program folder and a registry file of a test's own, set as KESCORE_HOME
// and KESCORE_REGISTRY; the core's key holds XMLIPPORT 0 and SoapPort 0, so
// a window's servers listen on ports the system picks, never on 8080 or
// 27024. The folder is
// also RUNTIME_DIRECTORY, so each test's window has a shell link of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/Registry.h"

namespace kes::core::testing {

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TCoreFolder {
 public:
  TCoreFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-core-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ::setenv("KESCORE_HOME", dir_.c_str(), 1);
    ::setenv("RUNTIME_DIRECTORY", dir_.c_str(), 1);
    SetCoreValues("");
  }
  ~TCoreFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TCoreFolder(const TCoreFolder&) = delete;
  TCoreFolder& operator=(const TCoreFolder&) = delete;

  // Rewrites the registry with XMLIPPORT 0, SoapPort 0 and these value
  // lines in the core's key, and reloads the store.
  void SetCoreValues(const std::string& lines) const {
    const std::string reg = (dir_ / "kescore.reg").string();
    std::ofstream(reg, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
           "\"XMLIPPORT\"=dword:00000000\r\n"
           "\"SoapPort\"=dword:00000000\r\n"
        << lines;
    ::setenv("KESCORE_REGISTRY", reg.c_str(), 1);
    platform::TRegistry::ReloadStore();
  }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kes::core::testing
