// The assign protocol of the design's persistent objects: Assign copies what
// a class knows how to copy from its source and refuses anything else with
// EConvertError "Cannot assign a <source class> to a <class>".
#pragma once

#include <string>

namespace kes::devconf {

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // The class's design name, as the refusal names it.
  virtual std::string ClassName() const { return "TPersistent"; }
  // Overrides copy from the sources they know and pass the rest on here,
  // which lets the source try (AssignTo) and otherwise refuses. A null
  // source is refused as "nil" unless an override takes it.
  virtual void Assign(const TPersistent* source);

 protected:
  // Copies this object into `dest`, or refuses.
  virtual void AssignTo(TPersistent& dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace kes::devconf
