// The names of the elements on the loop of the addressable loop controller
// (device type 9): every element code the controller reports, with the group
// of element kinds it belongs to and its display text. The description
// loader gives each type-9 configuration a fresh list; the configuration
// owns it until its Clear.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kes::devconf {

struct TElementName {
  std::string text;      // the language text of textId
  std::string textId;    // the language id, as "UCN_75"
  int32_t code = 0;      // 0..255, as the controller reports it
  int32_t category = 0;  // 0..29, the group of element kinds
};

using TElementNameList = std::vector<TElementName>;

// The 118 known codes in their display order (not sorted by code).
std::unique_ptr<TElementNameList> BuildElementNameList();

// The entry of a code; nullptr when the list has none.
const TElementName* FindElementName(const TElementNameList& list, int32_t code);

}  // namespace kes::devconf
