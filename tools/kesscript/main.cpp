// kesscript: a test tool for the script compiler.
//
//   kesscript --check FILE   compile FILE and print every message
//   kesscript --list FILE    compile FILE, print its instructions, then every message
//   kesscript --run FILE     run FILE on the script host, print every log line
//
// FILE is read as Windows-1251, or as UTF-8 when it is valid UTF-8. Every
// message is printed as it reaches the log, converted to UTF-8, one line each:
//   KIND <TAB> TEXT <TAB> LINE, COLUMN (LENGTH)
// with line and column counted from 1, ending with the summary line of kind 0.
// The listing starts with "cells N" (the data cells the script uses), then one
// line per instruction: INDEX <TAB> OPCODE <TAB> OPERAND <TAB> MODIFIER <TAB> LINE, COLUMN
// (the instruction's source token, counted from 1).
// Exit status: 0 when the script compiled without errors, 1 when it did not,
// 2 on a usage or file error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/ScriptCompiler.h"
#include "tools/kesscript/RunMode.h"

using kes::platform::AnsiToUtf8;
using kes::platform::Exception;
using kes::platform::IsValidUtf8;
using kes::platform::Utf8ToAnsi;
using kes::script::ekException;
using kes::script::ListingLine;
using kes::script::RScriptInfo;
using kes::script::TASMCodeList;
using kes::script::TCountedCells;
using kes::script::TDataCellList;
using kes::script::TError;
using kes::script::TScriptCompiler;

namespace {

int Usage() {
  std::cerr << "usage: kesscript --check FILE | --list FILE | --run FILE\n";
  return 2;
}

bool ReadScript(const std::string& path, RScriptInfo& info) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  info.Text = !ascii && IsValidUtf8(bytes) ? Utf8ToAnsi(bytes) : bytes;
  size_t slash = path.find_last_of('/');
  info.Name = Utf8ToAnsi(slash == std::string::npos ? path : path.substr(slash + 1));
  return true;
}

void PrintLine(uint8_t kind, const std::string& text, int32_t length, int32_t column,
               int32_t line) {
  std::cout << static_cast<int>(kind) << '\t' << AnsiToUtf8(text) << '\t' << line << ", " << column
            << " (" << length << ")\n";
}

// Runs the stages; an exception that ends the compile becomes a message of kind 3.
bool Compile(TScriptCompiler& compiler, TDataCellList& data, TASMCodeList& code) {
  try {
    compiler.Compile(data, code);
  } catch (const Exception& e) {
    TError message;
    message.Kind = ekException;
    message.Text = e.Message();
    compiler.Tables().Errors.AddError(message);
  }
  return compiler.Tables().Errors.ErrorCount() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string mode = argv[1];
  if (mode != "--check" && mode != "--list" && mode != "--run") return Usage();
  RScriptInfo info;
  if (!ReadScript(argv[2], info)) {
    std::cerr << "kesscript: cannot read " << argv[2] << "\n";
    return 2;
  }
  if (mode == "--run") return RunOnHost(info);
  TScriptCompiler compiler(info);
  TCountedCells data;
  TASMCodeList code;
  const bool ok = Compile(compiler, data, code);
  if (mode == "--list" && compiler.Compiled()) {
    std::cout << "cells " << data.Count() << "\n";
    for (size_t i = 0; i < code.size(); ++i)
      std::cout << ListingLine(static_cast<int>(i), code[i]) << "\n";
  }
  compiler.Tables().Errors.Report(PrintLine);
  std::cout.flush();
  return ok ? 0 : 1;
}
