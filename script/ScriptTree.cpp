// The syntax tree: the places of each kind of node, and the registry that makes
// and frees the nodes of one script.
#include "script/ScriptTree.h"

namespace kes::script {

int NodePlaces(uint8_t kind) {
  switch (kind) {
    case nkIf:
    case nkQuestion:
    case nkTry:
    case nkMid:
      return 3;
    case nkFor:
      return 4;
    case nkEncodeDateTime:
    case nkEncodeTime:
      return 7;
    default:
      return 2;
  }
}

TNode* TNodeRegistry::New(uint8_t kind) {
  auto node = std::make_unique<TNode>();
  node->Kind = kind;
  node->places_ = NodePlaces(kind);
  node->slot_ = nodes_.size();
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

void TNodeRegistry::Destroy(TNode* node) {
  if (!node) return;
  size_t slot = node->slot_;
  if (slot >= nodes_.size() || nodes_[slot].get() != node) return;
  if (slot + 1 != nodes_.size()) {
    std::swap(nodes_[slot], nodes_.back());
    nodes_[slot]->slot_ = slot;
  }
  nodes_.pop_back();
}

}  // namespace kes::script
