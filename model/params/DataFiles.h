// The data files of the program folder, checked once before the start reads
// them: the parameter document (the plain one when both are there, as the
// readers choose) and the device description file "Tunex3.dll". A file that
// is not there is no fault: the core works without it. One that is there
// but does not load (truncated, not well-formed, enciphered under another
// pass phrase or with another header) raises EDataFileError naming the file
// and the fault, and the start stops on it, as on a malformed registry:
// running on without it would leave every state, event and command unnamed
// in silence. Main thread, at start.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace kes::model {

// The device description file the configuration reads and writes use.
inline constexpr std::string_view kDescriptionFile = "Tunex3.dll";

class EDataFileError : public platform::Exception {
 public:
  using Exception::Exception;
};

void CheckProgramDataFiles();

}  // namespace kes::model
