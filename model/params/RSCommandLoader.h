// Fills the process-wide RS command catalogue (devconf/RsCommands.h) from
// the section "command_rs" of the parameter document, once at start-up.
// Main thread only.
#pragma once

namespace kes::model {

class TXMLCLASSLOADRSCOMMAND {
 public:
  // Only the first "command_rs" element is read. The catalogue is made by
  // the first run that finds that element with children, and grows by its
  // child count, so the commands stand in document order from its first
  // free slot on. A "number", "value" or "length" that is no integer raises
  // EConvertError out of here; what was read before it stays. A "data"
  // element without "type" adds no block (a ModelLog line names it).
  static void LoadRSCommands();
};

}  // namespace kes::model
