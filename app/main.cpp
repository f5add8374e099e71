// The program's entry: its parts are joined in app/Program.cpp and handed to
// the core's main block.
#include "app/Program.h"
#include "core/startup/Program.h"

int main(int argc, char** argv) {
  kes::app::TProgram program;
  return kes::core::KesCoreMain(argc, argv, &program.Services(),
                                [&program] { return program.MakeWindow(); });
}
