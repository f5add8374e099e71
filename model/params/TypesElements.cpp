// The process-wide command-name cache, and the release of the model's
// process-wide tables at program end.
#include "model/params/TypesElements.h"

#include <memory>

#include "model/base/ElementItems.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/params/StateNames.h"

namespace kes::model {

namespace {
// Gives access to the holder without filling it, so that Instance and FreeInstance can run without
// creating the collection.
std::unique_ptr<TCollectTypesElements>& Shared() {
  static std::unique_ptr<TCollectTypesElements> instance;
  return instance;
}
// Creates the collection on demand, also again after FreeInstance; entries stored before that are
// gone.
TCollectTypesElements& Made() {
  auto& shared = Shared();
  if (!shared) shared = std::make_unique<TCollectTypesElements>();
  return *shared;
}
}  // namespace

TCollectTypesElements::~TCollectTypesElements() {
  FreeItems();
}

TTypesElementEntry* TCollectTypesElements::FindByKind(int32_t kind) const {
  for (int i = 0; i < Count(); ++i) {
    // Items of another class give null in the cast and are passed over.
    auto* entry = dynamic_cast<TTypesElementEntry*>(GetItem(i));
    if (entry && entry->ObjectType() == kind) return entry;
  }
  return nullptr;
}

// The search before the append is what keeps kinds unique, so entries should be added through
// here.
TTypesElementEntry* TCollectTypesElements::AddKind(int32_t kind) {
  if (FindByKind(kind)) return nullptr;
  auto* entry = new TTypesElementEntry(kind);
  AppendItem(entry);
  return entry;
}

// A null result for a non-null object means the kind was stored before; the list offered now is
// dropped, and FindForObject gives the entry kept.
TTypesElementEntry* TCollectTypesElements::StoreElementList(const TAbstractRSObj* object) {
  if (!object) return nullptr;
  TTypesElementEntry* entry = Made().AddKind(object->ObjectType());
  if (entry) entry->TextList = object->TextList;
  return entry;
}

TTypesElementEntry* TCollectTypesElements::FindForObject(const TAbstractRSObj* object) {
  if (!object) return nullptr;
  return Made().FindByKind(object->ObjectType());
}

void TCollectTypesElements::RestoreElementList(TAbstractRSObj* object) {
  if (!object) return;
  if (const TTypesElementEntry* entry = Made().FindByKind(object->ObjectType()))
    object->TextList = entry->TextList;
}

TCollectTypesElements* TCollectTypesElements::Instance() {
  return Shared().get();
}

void TCollectTypesElements::FreeInstance() {
  Shared().reset();
}

// Afterwards the state lookups find nothing and Instance gives null, so names still needed must be
// copied out before this call.
void FreeModelTables() {
  TCreateObjectXmlClass::FreeObjects();
  FreeStateTables();
  TCollectTypesElements::FreeInstance();
  TXMLTYPESLOADFILES::ReleaseParamsDocument();
}

}  // namespace kes::model
