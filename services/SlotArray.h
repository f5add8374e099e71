// The item array of the gateway's collections: owned records in slots that
// may be empty, found and made by ID as the script collections do.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kes::services {

// Position of the record whose ID() is `id`; otherwise a new record with that
// ID in the first empty slot, or in a slot appended when none is empty.
template <class T>
int AddByIdSlot(std::vector<std::unique_ptr<T>>& items, std::int32_t id) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] && items[i]->ID() == id) return static_cast<int>(i);
  std::size_t slot = 0;
  while (slot < items.size() && items[slot]) ++slot;
  if (slot == items.size()) items.emplace_back();
  items[slot] = std::make_unique<T>(id);
  return static_cast<int>(slot);
}

// The record in the slot; nullptr for an empty slot or a position outside.
template <class T>
T* SlotItem(const std::vector<std::unique_ptr<T>>& items, int position) {
  if (position < 0 || position >= static_cast<int>(items.size())) return nullptr;
  return items[static_cast<std::size_t>(position)].get();
}

}  // namespace kes::services
