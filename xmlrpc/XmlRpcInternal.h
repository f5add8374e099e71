// Helpers shared by the value model, the writers and the readers.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace kes::rpc {

class TRpcCustomItem;

namespace detail {

// Counts the nesting of writing and copying; past kMaxRpcValueDepth it
// raises EXmlRpcError.
struct DepthGuard {
  DepthGuard();
  ~DepthGuard();
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

void ReleaseChildren(std::vector<std::shared_ptr<void>>& kids);

// Sets the item from text by type code; false for a code that adds nothing.
bool SetFromText(TRpcCustomItem& item, int type, std::string_view text);

}  // namespace detail

}  // namespace kes::rpc
