// The access-check plug-in: a shared object that decides door commands and
// hears of passes (its exports: core/window/AccessPlugin.h). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kes::core {

class TDllClass {
 public:
  using TEntry = std::int32_t (*)(const char* code, const char* door, std::uint32_t direction);
  using TLog = std::function<void(const std::string& line)>;

  // Loads `fileName` from the program folder and looks both exports up. A
  // plug-in that is missing, untrusted or does not load has no exports, and
  // `log` gets one line saying why. The library stays loaded until the
  // process ends, as its code may still be on a stack.
  TDllClass(std::string_view fileName, const TLog& log);

  // The low 8 bits of the export's result; -1 when it is missing.
  std::int32_t CheckAccess(std::string_view code, std::string_view door,
                           std::uint8_t direction) const;
  // The export's whole result; -1 when it is missing.
  std::int32_t OnGetEvent(std::string_view code, std::string_view door,
                          std::uint8_t direction) const;

  bool HasCheckAccess() const { return checkAccess_ != nullptr; }
  bool HasOnGetEvent() const { return onGetEvent_ != nullptr; }

  // Why `fileName` may not be loaded from `folder`; empty when it may. On
  // success `fd` is the open file, which the caller closes.
  static std::string Untrusted(std::string_view folder, std::string_view fileName, int& fd);

 private:
  TEntry checkAccess_ = nullptr;
  TEntry onGetEvent_ = nullptr;
};

}  // namespace kes::core
