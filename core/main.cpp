// The one file that links core/ with the folders above it: the client
// services come in here once services/ is built.
#include "core/Program.h"

int main(int argc, char** argv) {
  return kes::core::KesCoreMain(argc, argv, nullptr);
}
