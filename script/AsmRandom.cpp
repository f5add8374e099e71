// The instruction СЛУЧАЙНОЕЧИСЛО: a random number from 0 to below the operand.
#include "script/AsmCodeRunner.h"

#include <chrono>
#include <random>

#include "script/AsmInstructions.h"

namespace kes::script {

void TASMCodeRunner::Random() {
  const int32_t n = ToInt32(Pop().Number);
  std::mt19937 generator(
      static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  PushNumber(n >= 1 ? std::uniform_int_distribution<int32_t>(0, n - 1)(generator) : 0);
}

}  // namespace kes::script
