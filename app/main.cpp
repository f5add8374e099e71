// The one file that links core/ with the folders above it: the client
// services are made here and handed to the main window.
#include "core/startup/Program.h"
#include "services/ClientServices.h"

int main(int argc, char** argv) {
  kes::services::TClientServices services;
  return kes::core::KesCoreMain(argc, argv, &services);
}
