// The program's parts, joined in one place: the client services and the
// main window over them. main() hands MakeWindow to the core's main block,
// and the composition test calls the same, so a join the program lacks
// cannot hide behind a test that makes it itself.
#pragma once

#include <memory>

#include "core/window/KesCore.h"
#include "services/ClientServices.h"

namespace kes::app {

class TProgram {
 public:
  TProgram();
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // Outlive every window made here.
  services::TClientServices& Services() { return *services_; }
  // The main window over the services, made and created as the program
  // runs it; raises what its creation raises (a port that is taken, the
  // abort of a second core). Main thread.
  std::unique_ptr<core::TfrmKesCore> MakeWindow();

 private:
  std::unique_ptr<services::TClientServices> services_;
};

}  // namespace kes::app
