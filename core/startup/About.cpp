// The version texts of this build.
#include "core/startup/About.h"

#include "core/startup/Version.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using platform::Format;
using platform::TryStrToInt;

namespace {

constexpr std::string_view kFileVersionFormat = "Версия %d.%d (выпуск %d, постройка %d)"_w;
constexpr std::string_view kProductVersionFormat = "Версия %d.%d (выпуск %d)"_w;

}  // namespace

std::string FileVersionLabel(const int (&v)[4]) {
  // The copy gives Format a zero-terminated string, which a string_view does not promise.
  return Format(std::string(kFileVersionFormat).c_str(), v[0], v[1], v[2], v[3]);
}

std::string ProductVersionLabel(std::string_view productVersion) {
  int parts[3] = {};
  std::string_view rest = productVersion;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    // Without a dot, find returns npos and substr takes the whole rest, so the last number needs
    // no case of its own.
    if (!TryStrToInt(rest.substr(0, dot), parts[i])) return std::string(kProductVersionFormat);
    if (dot == std::string_view::npos) {
      if (i < 2) return std::string(kProductVersionFormat);
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  return Format(std::string(kProductVersionFormat).c_str(), parts[0], parts[1], parts[2]);
}

TAboutTexts AboutTexts() {
  TAboutTexts t;
  t.Caption = std::string("О программе"_w);
  t.ProgramName = std::string(version::kFileDescription);
  t.Version = FileVersionLabel(version::kFileVersion);
  t.Product = std::string(version::kProductName);
  t.ProductVersion = ProductVersionLabel(version::kProductVersion);
  return t;
}

std::string FileVersionText() {
  const auto& v = version::kFileVersion;
  return Format("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

}  // namespace kes::core
