/*
 * Keeps one process-wide creator in a function-local static, built on first use, which one call
 * replaces and the other runs.
 */
#include "model/devices/CorrespondenceList.h"

namespace kes::model {

namespace {
TCorrespondenceListCreator& Creator() {
  static TCorrespondenceListCreator creator;
  return creator;
}
}  // namespace

void SetCorrespondenceListCreator(TCorrespondenceListCreator creator) {
  Creator() = std::move(creator);
}

std::unique_ptr<TCorrespondenceList> CreateCorrespondenceList() {
  return Creator() ? Creator()() : nullptr;
}

}  // namespace kes::model
