/*
 * Holds the plan lists in one function-local static, made on first use, and hands out plain
 * pointers that the holder keeps owning.
 */
#include "model/plan/PlanLists.h"

#include <memory>

namespace kes::model {

namespace {
struct TPlanLists {
  std::unique_ptr<TObjectsInfoNew> Objects;
  std::unique_ptr<TShleifsInfoNew> Loops;
  std::unique_ptr<TDevicesInfoNew> Devices;
  std::unique_ptr<TLinksInfoNew> Links;
};

TPlanLists& Lists() {
  static TPlanLists lists;
  return lists;
}

template <class T>
void Make(std::unique_ptr<T>& list) {
  // An existing list is kept with its items, so CreatePlanLists may be called again.
  if (!list) list = std::make_unique<T>();
}
}  // namespace

void CreatePlanLists() {
  TPlanLists& l = Lists();
  Make(l.Objects);
  Make(l.Loops);
  Make(l.Devices);
  Make(l.Links);
}

void FreePlanLists() {
  // Destroys the lists with their items; pointers obtained earlier dangle from here on.
  Lists() = TPlanLists();
}

TObjectsInfoNew* PlanObjects() {
  return Lists().Objects.get();
}

TShleifsInfoNew* PlanLoops() {
  return Lists().Loops.get();
}

TDevicesInfoNew* PlanDevices() {
  return Lists().Devices.get();
}

TLinksInfoNew* PlanLinks() {
  return Lists().Links.get();
}

}  // namespace kes::model
