#include "core/Program.h"

int main(int argc, char** argv) {
  return KesCoreMain(argc, argv);
}
