// The program's version texts: the About box's labels (there is no About box
// on this system, only its texts) and the version text of the tray hint and
// the script built-ins. Built from the version the build was configured with.
#pragma once

#include <string>
#include <string_view>

namespace kes::core {

// The label texts of the About box, Windows-1251.
struct TAboutTexts {
  std::string Caption;         // "О программе"
  std::string ProgramName;     // the file description
  std::string Version;         // "Версия 1.0 (выпуск 0, постройка 0)"
  std::string Product;         // the product name
  std::string ProductVersion;  // "Версия 1.0 (выпуск 0)"
};

// "Версия %d.%d (выпуск %d, постройка %d)" of the four parts of a file
// version (major, minor, release, build).
std::string FileVersionLabel(const int (&fileVersion)[4]);
// "Версия %d.%d (выпуск %d)" of the first three dot-separated numbers of a
// product version text; the format itself when the text has fewer than three
// numbers, as a program without that string shows it.
std::string ProductVersionLabel(std::string_view productVersion);
// The texts of this build.
TAboutTexts AboutTexts();
// The file version of this build, "1.0.0.0".
std::string FileVersionText();

}  // namespace kes::core
