// Helpers of the device-configuration tests: a temporary program folder and
// whole files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace devconftest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it;
// while it lives it is the program folder (KESCORE_HOME).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  // With a trailing '/'.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
  std::string oldHome_;
  bool hadHome_ = false;
};

std::string ReadFileBytes(const std::string& fileName);
// The message of what f raises; "(no error)" when it returns.
std::string ErrorOf(const std::function<void()>& f);
// Makes the file's folder when missing.
void WriteFileBytes(const std::string& fileName, std::string_view bytes);

}  // namespace devconftest
