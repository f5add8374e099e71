/*
 * Registers the factories through which the model layer creates this module's keys, zones, doors,
 * employees, readers and correspondence lists. A reader's factory also receives its device; the
 * others take no argument.
 */
#include "access/Access.h"
#include "model/devices/CorrespondenceList.h"

namespace kes::access {

void InstallAccessCreators() {
  model::SetAccessCreator(model::otKey, [] { return std::make_unique<TMark>(); });
  model::SetAccessCreator(model::otAccessZone, [] { return std::make_unique<TAccessZone>(); });
  model::SetAccessCreator(model::otAccessPoint, [] { return std::make_unique<TAccessPoint>(); });
  model::SetAccessCreator(model::otEmployee, [] { return std::make_unique<TKesPersonal>(); });
  model::SetReaderCreator(
      [](model::TRSDevice* device) { return std::make_unique<TReaders>(device); });
  model::SetCorrespondenceListCreator([] { return std::make_unique<TIdenticalItemsList>(); });
}

}  // namespace kes::access
