// Pending device actions: the table operations and the caller's object.
#include "model/devices/RSAction.h"

namespace kes::model {

script::TAbstractRSObj* ResolveCallerObject(const TCallerValue& value) {
  const TObjectHandle* handle = std::get_if<TObjectHandle>(&value);
  return handle ? handle->Resolve() : nullptr;
}

// Growing a table of 3 records by 2 answers 4. It is the last new index, not the first, which is
// why Put searches with FirstFree afterwards.
int TClassRSAction::Grow(TRSActionTable* table, int n) {
  if (!table || n < 0) return -1;
  table->resize(table->size() + static_cast<size_t>(n));
  return static_cast<int>(table->size()) - 1;
}

int TClassRSAction::FirstFree(const TRSActionTable* table) {
  if (!table) return -1;
  for (size_t i = 0; i < table->size(); ++i)
    if ((*table)[i].PacketID == 0) return static_cast<int>(i);
  return -1;
}

// The record must carry a nonzero PacketID: one stored with 0 still counts as free, and the next
// Put could overwrite it.
int TClassRSAction::Put(const TRSActionRecord& record, TRSActionTable* table) {
  if (!table) return -1;
  int position = FirstFree(table);
  if (position < 0) {
    Grow(table, kGrowStep);
    position = FirstFree(table);
    if (position < 0) return -1;
  }
  (*table)[position] = record;
  return position;
}

int TClassRSAction::IndexOfID(int32_t packetID, const TRSActionTable* table) {
  if (packetID < 1 || !table) return -1;
  for (size_t i = 0; i < table->size(); ++i)
    if ((*table)[i].PacketID == packetID) return static_cast<int>(i);
  return -1;
}

int TClassRSAction::Delete(int32_t packetID, TRSActionTable* table) {
  const int position = IndexOfID(packetID, table);
  if (position < 0) return -1;
  // Skipped for the last record, which would otherwise be moved onto itself.
  if (static_cast<size_t>(position) + 1 != table->size())
    (*table)[position] = std::move(table->back());
  table->pop_back();
  return Compact(table);
}

// Each pass shortens the table by one, so the loop ends even when the record moved in is itself
// free. From free, A, B, free the first pass leaves free, A, B and the second leaves B, A.
int TClassRSAction::Compact(TRSActionTable* table) {
  if (!table) return -1;
  for (int free = FirstFree(table); free >= 0; free = FirstFree(table)) {
    if (static_cast<size_t>(free) + 1 != table->size()) (*table)[free] = std::move(table->back());
    table->pop_back();
  }
  return -1;
}

}  // namespace kes::model
