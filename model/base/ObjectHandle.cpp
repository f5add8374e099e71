/*
 * Turns an object into its GUID and type code and finds it again through the main object registry,
 * accepting a hit only while its type code still matches.
 */
#include "model/base/ObjectHandle.h"

#include "script/CollectMainObject.h"

namespace kes::model {

TObjectHandle TObjectHandle::Of(const script::TAbstractRSObj* object) {
  if (!object) return {};
  return {object->GUID(), object->ObjectType()};
}

script::TAbstractRSObj* TObjectHandle::Resolve() const {
  if (Empty()) return nullptr;
  const script::TCollectMainObject* registry = script::MainObjectRegistry();
  if (!registry) return nullptr;
  script::TAbstractRSObj* object = registry->FindByGUID(Guid);
  return object && object->ObjectType() == Kind ? object : nullptr;
}

}  // namespace kes::model
