// The lexer: turns a script text into the token table of its script, filling
// the identifier, string-constant and number-constant tables on the way and
// reporting every character it cannot read (it never stops at one).
#pragma once

#include "script/ScriptTables.h"

namespace kes::script {

class TScriptCodeParser {
 public:
  // Keeps the script's text with CR LF appended; the tables are the script's.
  TScriptCodeParser(const RScriptInfo& info, TScriptTables& tables);

  // Clears the message and token tables and scans the text. Answers (and
  // keeps) whether no error was reported. A text of blanks and control
  // characters only answers false at once with no token and no message.
  bool Tokenize();
  bool Success() const { return success_; }

 private:
  std::string text_;
  TScriptTables& tables_;
  bool success_ = false;
};

}  // namespace kes::script
