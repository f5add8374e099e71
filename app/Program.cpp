/*
 * Creates the client services together with the program object and lends them, still owned here,
 * to each main window.
 */
#include "app/Program.h"

#include "core/startup/Program.h"

namespace kes::app {

TProgram::TProgram() : services_(std::make_unique<services::TClientServices>()) {}

TProgram::~TProgram() = default;

std::unique_ptr<core::TfrmKesCore> TProgram::MakeWindow() {
  return core::MakeMainWindow(services_.get());
}

}  // namespace kes::app
