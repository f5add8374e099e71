// Lexing, parsing and whole-compile speed on a generated 5,000-line script.
#include <benchmark/benchmark.h>

#include "platform/Text.h"
#include "script/ScriptCompiler.h"

using kes::platform::Utf8ToAnsi;
using kes::script::RScriptInfo;
using kes::script::TASMCodeList;
using kes::script::TCountedCells;
using kes::script::TScriptCodeParser;
using kes::script::TScriptCompiler;
using kes::script::TScriptTables;

namespace {

constexpr int kLines = 5000;

// Written in UTF-8 here and converted once: the scripts themselves are Windows-1251.
std::string BigScript() {
  std::string s = "СЦЕНАРИЙ\r\nПЕРЕМЕННЫЕ\r\n";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    s += "  ПЕРЕМ счет" + n + ", массив" + n + "[10];\r\n";
  }
  s += "НАЧАЛОСЦЕНАРИЯ\r\n";
  // Each turn writes seven lines, hence the step of 7. The turns run from 0 to 4949, which is 708
  // turns or 4,956 lines; the 44 lines around them (two headings, 40 declarations, the start and
  // the end) make exactly 5,000. A line added to the block needs a larger step, or the lines/s
  // figures no longer match the text.
  for (int line = 0; line < kLines - 50; line += 7) {
    // Since 7 and 40 share no factor, the numbers run 0, 7, 14, ... 35, 2, 9 and reach each of the
    // 40 declared pairs. The 40 must not exceed the count in the declaration loop, or the script
    // would use undeclared names.
    const std::string n = std::to_string(line % 40);
    s += "  счет" + n + " = (счет" + n + " + 1) * 2 - массив" + n + "[3];\r\n";
    s += "  ЕСЛИ счет" + n + " > 10 И НЕ счет" + n + " == 12 ТОГДА\r\n";
    s += "    ПРИБОР.Включить(счет" + n + ", \"текст\"); // комментарий\r\n";
    s += "  ИНАЧЕ\r\n    массив" + n + "[1] = ЛЕВ(\"строка\", 3);\r\n  КОНЕЦЕСЛИ;\r\n";
    s += "  ДЛЯ счет" + n + " = 1 ПО 5 ЦИКЛ СООБЩИТЬ(счет" + n + ", 0); КОНЕЦЦИКЛА;\r\n";
  }
  s += "КОНЕЦСЦЕНАРИЯ\r\n";
  return Utf8ToAnsi(s);
}

void BM_Lex(benchmark::State& state) {
  const RScriptInfo info{"bench", BigScript(), 0};
  TScriptTables tables(info.Name);
  TScriptCodeParser lexer(info, tables);
  for (auto _ : state) {
    // The lexer writes into these tables, which outlive the pass. Clearing them first keeps tokens
    // of earlier passes out, so the tokens counter below holds the count of one pass; the clearing
    // is timed too.
    tables.Clear();
    benchmark::DoNotOptimize(lexer.Tokenize());
  }
  // The size is that of the converted text, where a Cyrillic letter takes one byte instead of the
  // two of UTF-8.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.Text.size()));
  // The library multiplies the value by the iterations and divides by the time: 200 passes in one
  // second show as 1,000,000 lines/s.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kLines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tokens"] = static_cast<double>(tables.Tokens.Count());
}

void BM_LexAndParse(benchmark::State& state) {
  const RScriptInfo info{"bench", BigScript(), 0};
  TScriptCompiler compiler(info);
  bool ok = false;
  // One compiler serves all passes, so its construction is not timed, and the result of the last
  // pass decides whether the run is reported as an error.
  for (auto _ : state) ok = compiler.Parse();
  if (!ok) state.SkipWithError("the benchmark script does not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.Text.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kLines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The whole compile: lexer, parser, semantic check and code generator.
void BM_Compile(benchmark::State& state) {
  const RScriptInfo info{"bench", BigScript(), 0};
  TScriptCompiler compiler(info);
  size_t instructions = 0;
  for (auto _ : state) {
    // Fresh outputs for each pass; making and freeing them is part of the time. The instruction
    // count is copied out below because the list goes with the pass.
    TCountedCells cells;
    TASMCodeList code;
    if (!compiler.Compile(cells, code))
      state.SkipWithError("the benchmark script does not compile");
    instructions = code.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.Text.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kLines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["instructions"] = static_cast<double>(instructions);
}

}  // namespace

BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndParse)->Unit(benchmark::kMillisecond);
