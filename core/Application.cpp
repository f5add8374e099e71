/*
 * Runs the message loop of one shared object until Terminate posts quit.
 */
#include "core/Application.h"

#include "platform/Messages.h"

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
