// The tables one compiled script owns: tokens, identifiers, string and number
// constants, variables and messages, and the read-only keyword and symbol
// lists that every compile shares. Every stage of the compiler (lexer, parser,
// semantic check, code generator) works on one TScriptTables of its script.
//
// Texts are Windows-1251. Names of identifiers and variables are stored
// upper-cased by the Windows-1251 rules, so script words compare without
// regard to case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/EvRunningScript.h"  // RScriptInfo, the script handed to the compiler

namespace kes::script {

// --- Token kinds ---------------------------------------------------------------
enum TTokenKind : uint8_t {
  tkUnknown = 0,
  tkIdentifier = 1,  // value: identifier-table position, or variable number once resolved
  tkKeyword = 2,     // value: keyword number
  tkString = 3,      // value: string-constant position
  tkSymbol = 4,      // value: symbol number
  tkNumber = 5,      // value: number-constant position
  tkNil = 6,         // value: identifier-table position of the word (unused)
};

// Display name of a token kind ("Идентификатор", ...).
std::string_view TokenKindName(uint8_t kind);

// --- Keywords: the number is the position in the keyword list ----------------
enum TKeyword : int32_t {
  kwScenario = 0,    // СЦЕНАРИЙ
  kwBeginScenario,   // НАЧАЛОСЦЕНАРИЯ
  kwEndScenario,     // КОНЕЦСЦЕНАРИЯ
  kwVar,             // ПЕРЕМ
  kwFor,             // ДЛЯ
  kwTo,              // ПО
  kwLoop,            // ЦИКЛ
  kwEndLoop,         // КОНЕЦЦИКЛА
  kwCreateObject,    // СОЗДАТЬОБЪЕКТ
  kwIf,              // ЕСЛИ
  kwThen,            // ТОГДА
  kwElse,            // ИНАЧЕ
  kwEndIf,           // КОНЕЦЕСЛИ
  kwIsEmpty,         // ПУСТОЕЗНАЧЕНИЕ
  kwReturn,          // ВОЗВРАТ
  kwContinue,        // ПРОДОЛЖИТЬ
  kwBreak,           // ПРЕРВАТЬ
  kwWhile,           // ПОКА
  kwGlobal,          // ГЛОБАЛЬНАЯ (reserved)
  kwMessage,         // СООБЩИТЬ
  kwTypeOf,          // ТИПЗНАЧЕНИЯ
  kwExecute,         // ВЫПОЛНИТЬ
  kwNot,             // НЕ
  kwAnd,             // И
  kwOr,              // ИЛИ
  kwDelay,           // ЗАДЕРЖКА
  kwVariables,       // ПЕРЕМЕННЫЕ
  kwQuestion,        // ?
  kwToNumber,        // ЧИСЛО
  kwToString,        // СТРОКА
  kwIn,              // В
  kwTry,             // ПОПЫТКА
  kwExcept,          // ИСКЛЮЧЕНИЕ
  kwEndTry,          // КОНЕЦПОПЫТКИ
  kwErrorText,       // ОПИСАНИЕОШИБКИ
  kwRaise,           // ВЫЗВАТЬИСКЛЮЧЕНИЕ
  kwFunction,        // ФУНКЦИЯ (reserved)
  kwBeginFunction,   // НАЧАЛОФУНКЦИИ (reserved)
  kwEndFunction,     // КОНЕЦФУНКЦИИ (reserved)
  kwNext,            // ДАЛЕЕ (reserved)
  kwCurrentDate,     // ТЕКУЩАЯДАТА
  kwCurrentTime,     // ТЕКУЩЕЕВРЕМЯ
  kwGetEvent,        // ПОЛУЧИТЬСОБЫТИЕ
  kwLeft,            // ЛЕВ
  kwRight,           // ПРАВ
  kwMid,             // СРЕД
  kwStrLen,          // ДЛИНАСТРОКИ
  kwRandom,          // СЛУЧАЙНОЕЧИСЛО
  kwNowValue,        // ТЕКУЩЕЕВРЕМЯДАТАЧИСЛО
  kwDateTimeToStr,   // ДАТАВРЕМЯВСТРОКУ
  kwEncodeDateTime,  // СОБРАТЬДАТУИВРЕМЯ
  kwEncodeTime,      // СОБРАТЬВРЕМЯ
  kwGetHours,        // ПОЛУЧИТЬЧАСЫ
  kwGetMinutes,      // ПОЛУЧИТЬМИНУТЫ
  kwGetSeconds,      // ПОЛУЧИТЬСЕКУНДЫ
  kwGetMSeconds,     // ПОЛУЧИТЬМСЕКУНДЫ
  kwGetYear,         // ПОЛУЧИТЬГОД
  kwGetMonth,        // ПОЛУЧИТЬМЕСЯЦ
  kwGetDay,          // ПОЛУЧИТЬДЕНЬ
  kKeywordCount
};

// --- Symbols: the number is the position in the symbol list ------------------
enum TSymbol : int32_t {
  smSemicolon = 0,  // ;
  smColon,          // :  (produced by the lexer, accepted by no rule)
  smLParen,         // (
  smRParen,         // )
  smLBracket,       // [
  smRBracket,       // ]
  smAssign,         // =
  smComma,          // ,
  smPlus,           // +
  smMinus,          // -
  smStar,           // *
  smSlash,          // /
  smDot,            // .
  smGreater,        // >
  smLess,           // <
  smGreaterEq,      // >=
  smLessEq,         // <=
  smNotEqual,       // <>
  smEqual,          // ==
  kSymbolCount
};

// The keyword as written in the keyword list (Windows-1251, upper case).
std::string_view KeywordText(int32_t number);
std::string_view SymbolText(int32_t number);
// Number of the keyword spelled `word` (any case), or -1. The lists are built
// before main() runs and only read afterwards, so any thread may look up.
int32_t FindKeyword(std::string_view word);
int32_t FindSymbol(std::string_view text);

// --- Tokens --------------------------------------------------------------------
struct TToken {
  uint8_t Kind = tkUnknown;
  int32_t Value = -1;
  int32_t Line = 0;       // 0-based
  int32_t EndColumn = 0;  // 0-based column just after the last character
  int32_t Length = 0;     // source characters covered (quotes included)
  bool Resolved = false;  // Value holds a variable number (set by the parser)

  int32_t StartColumn() const { return EndColumn - Length; }
  bool Is(uint8_t kind, int32_t value) const { return Kind == kind && Value == value; }
};

// Owning list of tokens in source order; token addresses stay valid until Clear.
class TTokensTable {
 public:
  TToken* Add(const TToken& token);
  void Clear() { items_.clear(); }
  TToken* Item(int position) const { return items_[static_cast<size_t>(position)].get(); }
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<std::unique_ptr<TToken>> items_;
};

// A list of texts with position lookup. IndexOf answers the first equal entry;
// a hash index keeps it constant-time on long scripts.
class TTextTable {
 public:
  int Add(std::string_view text);
  int IndexOf(std::string_view text) const;
  const std::string& Get(int position) const { return items_[static_cast<size_t>(position)]; }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear();

 private:
  std::vector<std::string> items_;
  std::unordered_map<std::string, int> index_;
};

// Names of identifier tokens, stored upper-cased; IndexOf upper-cases its argument.
class TIdentifierTable {
 public:
  int Add(std::string_view name) { return table_.Add(UpperName(name)); }
  int IndexOf(std::string_view name) const { return table_.IndexOf(UpperName(name)); }
  const std::string& Get(int position) const { return table_.Get(position); }
  int Count() const { return table_.Count(); }
  void Clear() { table_.Clear(); }

 private:
  static std::string UpperName(std::string_view name);
  TTextTable table_;
};

// Values of string literals (exact comparison).
using TStringConstsTable = TTextTable;
// Digit strings of number literals as written ("007" and "7" are two entries).
using TNumberConstsTable = TTextTable;

// --- Variables -----------------------------------------------------------------
struct TVariableDesc {
  int32_t Size = 1;                       // 1 plain, n >= 2 an array of n
  const TToken* InitialisedAt = nullptr;  // first assignment seen by the semantic check
  const TToken* LastUse = nullptr;
  const TToken* LastAssignment = nullptr;
  int32_t Cell = -1;  // first data cell, -1 when none
};

// The four predefined variables take numbers 0..3 of every script.
inline constexpr int kPredefinedVariables = 4;
enum TPredefinedVariable : int32_t { pvDevice = 0, pvEvent = 1, pvTrue = 2, pvFalse = 3 };

class TVariableDescTable {
 public:
  int Add(std::string_view name);
  int IndexOf(std::string_view name) const;
  int Count() const { return static_cast<int>(names_.size()); }
  TVariableDesc& Desc(int number) { return *descs_[static_cast<size_t>(number)]; }
  const TVariableDesc& Desc(int number) const { return *descs_[static_cast<size_t>(number)]; }
  const std::string& Name(int number) const { return names_[static_cast<size_t>(number)]; }
  void Clear();

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<TVariableDesc>> descs_;
  std::unordered_map<std::string, int> index_;
};

// --- Messages ------------------------------------------------------------------
enum TErrorKind : uint8_t {
  ekSummary = 0,  // summary line of a report
  ekWarning = 1,
  ekError = 2,
  ekException = 3,  // exception caught while the script ran
  ekInfo = 4,       // information line of the virtual machine
};

struct TError {
  uint8_t Kind = ekSummary;
  int32_t Line = 0;    // 0-based
  int32_t Column = 0;  // as set by the producer
  int32_t Length = 0;
  std::string Text;
};

// The message table of one script. Every text gets the prefix "[name] ".
class TErrorsTable {
 public:
  explicit TErrorsTable(std::string scriptName = {}) : scriptName_(std::move(scriptName)) {}

  // Prefixes the text, turns a warning into an error when warnings count as
  // errors, appends the message and counts it.
  void AddError(TError message);
  // A message at the token's start column (line 0, column 0 without a token).
  void Add(uint8_t kind, std::string_view text, const TToken* token);
  // Appends a message that already carries its prefix (a second report of a
  // message made before), counting it like AddError does.
  void AddPrefixed(const TError& message);
  void Clear();

  const TError& Item(int position) const { return items_[static_cast<size_t>(position)]; }
  int Count() const { return static_cast<int>(items_.size()); }
  int ErrorCount() const { return errorCount_; }
  int WarningCount() const { return warningCount_; }
  const std::string& ScriptName() const { return scriptName_; }
  bool WarningsAsErrors() const { return warningsAsErrors_; }
  void SetWarningsAsErrors(bool on) { warningsAsErrors_ = on; }

  // What a report hands to the log: every message with its line and column
  // counted from 1, then the summary "[name] Ошибок N, Предупреждений M" of
  // kind 0 with the numbers 0, 0, 0.
  using TLogSink = std::function<void(uint8_t kind, const std::string& text, int32_t length,
                                      int32_t column, int32_t line)>;
  void Report(const TLogSink& sink) const;

 private:
  void Count(uint8_t kind);

  std::vector<TError> items_;
  int errorCount_ = 0;
  int warningCount_ = 0;
  std::string scriptName_;
  bool warningsAsErrors_ = false;
};

// Every table of one script, handed to each stage of its compile.
struct TScriptTables {
  explicit TScriptTables(std::string scriptName) : Errors(std::move(scriptName)) {}
  void Clear();

  TVariableDescTable Variables;
  TIdentifierTable Identifiers;
  TStringConstsTable Strings;
  TNumberConstsTable Numbers;
  TTokensTable Tokens;
  TErrorsTable Errors;
};

}  // namespace kes::script
