#include "core/Program.h"

using kes::core::KesCoreMain;

int main(int argc, char** argv) {
  return KesCoreMain(argc, argv);
}
