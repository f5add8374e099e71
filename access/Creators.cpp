#include "access/Access.h"
#include "model/devices/CorrespondenceList.h"

namespace kes::access {

void InstallAccessCreators() {
  model::SetCorrespondenceListCreator([] { return std::make_unique<TIdenticalItemsList>(); });
}

}  // namespace kes::access
