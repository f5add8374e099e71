// The COM-port transport of a line.
#include "CoreComp/CommKestra.h"

#include <cctype>

namespace kes::lines {

using platform::ComPortPath;

void TComKestra::Close() {
  // IsClosed looks at Handle alone, so it has to be reset together with the port.
  port_.Close();
  Handle = -1;
}

std::string TComKestra::DevicePath(const std::string& fileName) {
  std::string_view name = fileName;
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    int n = 0;
    bool digits = true;
    for (char c : name.substr(3)) {
      // The limit keeps n from overflowing: at most 100000 goes on to the next step, giving
      // 1000009 at the largest.
      if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) {
        digits = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (digits && n >= 1) return ComPortPath(n);
  }
  // Names such as "COM0" or "COM1x" end up here and are used unchanged as device paths.
  return fileName;
}

intptr_t TComKestra::Open(const std::string& fileName) {
  Close();
  if (port_.Open(DevicePath(fileName))) Handle = port_.Fd();
  return Handle;
}

}  // namespace kes::lines
