// The correspondence lists a controller's device object holds once its
// configuration is read (one for its access groups, one for its time
// windows): the access folder supplies the real list and installs its
// creator; the model only makes, holds and frees them. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace kes::model {

class TCorrespondenceList {
 public:
  virtual ~TCorrespondenceList() = default;
};

using TCorrespondenceListCreator = std::function<std::unique_ptr<TCorrespondenceList>()>;
// An empty creator removes the installed one.
void SetCorrespondenceListCreator(TCorrespondenceListCreator creator);
// A new list, nil while no creator is installed.
std::unique_ptr<TCorrespondenceList> CreateCorrespondenceList();

}  // namespace kes::model
