// The hexadecimal form of a frame for messages and test output.
#include "CoreComp/Frame.h"

namespace kes::lines {

std::string TFrame::Hex() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < len_; ++i) {
    if (i) s += ' ';
    s += kDigits[bytes_[i] >> 4];
    s += kDigits[bytes_[i] & 15];
  }
  return s;
}

}  // namespace kes::lines
