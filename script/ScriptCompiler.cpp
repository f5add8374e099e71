#include "script/ScriptCompiler.h"

#include "platform/Text.h"

TScriptCompiler::TScriptCompiler(const RScriptInfo& info)
    : info_(info), tables_(info.Name), lexer_(info_, tables_), parser_(tables_) {}

bool TScriptCompiler::Parse() {
  tables_.Clear();
  lexer_.Tokenize();
  if (tables_.Tokens.Count() == 0) return false;

  const TToken* declaredAt = tables_.Tokens.Item(tables_.Tokens.Count() > 1 ? 1 : 0);
  for (std::string_view name : {"ПРИБОР"_w, "СОБЫТИЕ"_w, "ИСТИНА"_w, "ЛОЖЬ"_w})
    tables_.Variables.Desc(tables_.Variables.Add(name)).InitialisedAt = declaredAt;
  return parser_.Parse();
}
