/*
 * Stuffs a console frame so that the start byte's value appears only as the unescaped frame start,
 * each special byte within the frame becoming a pair.
 */
#include "CoreComp/ConsoleLink.h"

namespace kes::lines {

std::size_t StuffConsoleFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                              bool startByte) {
  std::size_t n = 0;
  auto put = [&](uint8_t b) {
    if (n >= out.size()) return false;
    out[n++] = b;
    return true;
  };
  if (startByte && !put(proto::kConsoleStart)) return 0;
  for (uint8_t b : frame) {
    bool ok;
    if (b == proto::kConsoleStart)
      ok = put(proto::kConsoleEscape) && put(proto::kEscapedStart);
    else if (b == proto::kConsoleEscape)
      ok = put(proto::kConsoleEscape) && put(proto::kEscapedEscape);
    else
      ok = put(b);
    // Bytes already put remain in out, so a result of 0 means its contents are incomplete.
    if (!ok) return 0;
  }
  return n;
}

}  // namespace kes::lines
