/*
 * Ends the main loop by posting a quit message; the shared object is built on the first call to
 * Application.
 */
#include "core/startup/Application.h"

#include "platform/Messages.h"

namespace kes::core {

using platform::PostQuitMessage;
using platform::RunMessageLoop;

void TApplication::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

int TApplication::Run() {
  return RunMessageLoop();
}

TApplication& Application() {
  static TApplication app;
  return app;
}

}  // namespace kes::core
