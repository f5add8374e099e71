// One script's compile: the lexer, parser, semantic check and code generator in order.
#include "script/ScriptCompiler.h"

#include "platform/Text.h"

namespace kes::script {

// The stages are built on info_ and tables_, so those two members must stay declared before them.
TScriptCompiler::TScriptCompiler(const RScriptInfo& info)
    : info_(info),
      tables_(info.Name),
      lexer_(info_, tables_),
      parser_(tables_),
      semantic_(tables_) {}

bool TScriptCompiler::Parse() {
  compiled_ = false;
  tables_.Clear();
  lexer_.Tokenize();
  if (tables_.Tokens.Count() == 0) return false;

  const TToken* declaredAt = tables_.Tokens.Item(tables_.Tokens.Count() > 1 ? 1 : 0);
  // The order of this list fixes the numbers 0 to 3, which Compile relies on when it binds the
  // cells.
  for (std::string_view name : {"ПРИБОР"_w, "СОБЫТИЕ"_w, "ИСТИНА"_w, "ЛОЖЬ"_w})
    tables_.Variables.Desc(tables_.Variables.Add(name)).InitialisedAt = declaredAt;
  return parser_.Parse();
}

bool TScriptCompiler::Compile(TDataCellList& data, TASMCodeList& code) {
  if (Parse()) {
    semantic_.SetTree(parser_.Root());
    if (semantic_.Check()) {
      compiled_ = true;
      const int first = data.Count();
      data.AppendPredefined();
      // With 6 cells already in data, variable 2 gets cell 8. This has to precede Generate, which
      // needs the cell numbers.
      for (int v = 0; v < kPredefinedVariables; ++v) tables_.Variables.Desc(v).Cell = first + v;
      TASMCodeGen generator(tables_, code, data);
      generator.SetTree(parser_.Root());
      generator.Generate();
    }
  }
  // Errors decide the answer, not compiled_: a blank text gives true here while Compiled() stays
  // false.
  return tables_.Errors.ErrorCount() == 0;
}

}  // namespace kes::script
