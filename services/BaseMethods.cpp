/*
 * Stores the call's table documents in the program folder, whose path gets its trailing delimiter
 * before file names are appended.
 */
#include "services/BaseMethods.h"

#include "core/config/XmlBase.h"
#include "platform/Paths.h"

namespace kes::services {

void LoadBaseExecute(TClientServices&, TRpcCall& call) {
  core::StoreBaseDocuments(call.Params,
                           platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()));
}

}  // namespace kes::services
