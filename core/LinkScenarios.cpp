// The last steps of the configuration load and two early ones: video
// systems and cameras, scenarios, the event replies that start scenarios on
// objects' events, and the per-object event renames.
#include "core/KesCore.h"

namespace kes::core {

void TfrmKesCore::LoadVideoSysts() {}
void TfrmKesCore::LoadVideoCams() {}
void TfrmKesCore::LoadScripts() {}
void TfrmKesCore::LoadEventReplies() {}
void TfrmKesCore::LoadEventRenames() {}

}  // namespace kes::core
