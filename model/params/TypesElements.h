// The command-name lists kept per object kind: the first object of a kind
// reads its names from the parameter document and stores them here; every
// later object of the kind copies them instead of reading the document
// again. One process-wide instance, made by the first class operation given
// an object, freed with FreeInstance. Main thread only.
#pragma once

#include <cstdint>

#include "script/CoreCollection.h"

namespace kes::model {

using script::TAbstractRSObj;

// One kind's entry: its object type code and its command-name list (TextList).
class TTypesElementEntry : public TAbstractRSObj {
 public:
  explicit TTypesElementEntry(int32_t kind) { SetObjectType(kind); }
  void ObservedDestroyed(TAbstractRSObj*) override {}
};

// Owns its entries, at most one per kind, in the order kinds were stored.
class TCollectTypesElements : public script::TCoreCollection {
 public:
  TCollectTypesElements() = default;
  ~TCollectTypesElements() override;

  TTypesElementEntry* FindByKind(int32_t kind) const;
  // A new entry for a kind that has none; nil (nothing added) otherwise.
  TTypesElementEntry* AddKind(int32_t kind);

  // On the process-wide instance. Nil for nil, and nil (the first list
  // kept) when the kind already has an entry.
  static TTypesElementEntry* StoreElementList(const TAbstractRSObj* object);
  static TTypesElementEntry* FindForObject(const TAbstractRSObj* object);
  // The object's list becomes a copy of its kind's; unchanged without one.
  static void RestoreElementList(TAbstractRSObj* object);

  static TCollectTypesElements* Instance();  // nil before first use
  static void FreeInstance();
};

}  // namespace kes::model
