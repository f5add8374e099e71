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
// KESCORE_FUZZ_ITERATIONS, or `byDefault` when unset (sanitizer runs raise it).
int FuzzRounds(int byDefault);
// Three random changes (a byte replaced, up to 8 bytes dropped, a byte of
// `alphabet` inserted), never leaving the text empty.
template <typename Random>
std::string Mutate(std::string text, Random& random, std::string_view alphabet) {
  for (int k = 0; k < 3; ++k) {
    std::size_t at = random() % text.size();
    switch (random() % 3) {
      case 0:
        text[at] = static_cast<char>(random());
        break;
      case 1:
        text.erase(at, 1 + random() % 8);
        break;
      default:
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
    }
    if (text.empty()) text = "x";
  }
  return text;
}

// The message of what f raises; "(no error)" when it returns.
std::string ErrorOf(const std::function<void()>& f);
// Makes the file's folder when missing.
void WriteFileBytes(const std::string& fileName, std::string_view bytes);

}  // namespace devconftest
