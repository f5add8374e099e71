// The compiler tables: keywords and symbols, tokens, names, constants,
// variables, and the message table with its report.
#include "script/ScriptTables.h"

#include <array>

#include "platform/Text.h"

namespace kes::script {

using platform::UpperCase;

namespace {

// The order must match TKeyword entry for entry: FindKeyword returns the position as the number
// and KeywordText indexes with it. ДЛЯ at position 4 is kwFor, for example. An entry inserted here
// alone shifts the number of every word after it.
constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "СЦЕНАРИЙ"_w,
    "НАЧАЛОСЦЕНАРИЯ"_w,
    "КОНЕЦСЦЕНАРИЯ"_w,
    "ПЕРЕМ"_w,
    "ДЛЯ"_w,
    "ПО"_w,
    "ЦИКЛ"_w,
    "КОНЕЦЦИКЛА"_w,
    "СОЗДАТЬОБЪЕКТ"_w,
    "ЕСЛИ"_w,
    "ТОГДА"_w,
    "ИНАЧЕ"_w,
    "КОНЕЦЕСЛИ"_w,
    "ПУСТОЕЗНАЧЕНИЕ"_w,
    "ВОЗВРАТ"_w,
    "ПРОДОЛЖИТЬ"_w,
    "ПРЕРВАТЬ"_w,
    "ПОКА"_w,
    "ГЛОБАЛЬНАЯ"_w,
    "СООБЩИТЬ"_w,
    "ТИПЗНАЧЕНИЯ"_w,
    "ВЫПОЛНИТЬ"_w,
    "НЕ"_w,
    "И"_w,
    "ИЛИ"_w,
    "ЗАДЕРЖКА"_w,
    "ПЕРЕМЕННЫЕ"_w,
    "?",
    "ЧИСЛО"_w,
    "СТРОКА"_w,
    "В"_w,
    "ПОПЫТКА"_w,
    "ИСКЛЮЧЕНИЕ"_w,
    "КОНЕЦПОПЫТКИ"_w,
    "ОПИСАНИЕОШИБКИ"_w,
    "ВЫЗВАТЬИСКЛЮЧЕНИЕ"_w,
    "ФУНКЦИЯ"_w,
    "НАЧАЛОФУНКЦИИ"_w,
    "КОНЕЦФУНКЦИИ"_w,
    "ДАЛЕЕ"_w,
    "ТЕКУЩАЯДАТА"_w,
    "ТЕКУЩЕЕВРЕМЯ"_w,
    "ПОЛУЧИТЬСОБЫТИЕ"_w,
    "ЛЕВ"_w,
    "ПРАВ"_w,
    "СРЕД"_w,
    "ДЛИНАСТРОКИ"_w,
    "СЛУЧАЙНОЕЧИСЛО"_w,
    "ТЕКУЩЕЕВРЕМЯДАТАЧИСЛО"_w,
    "ДАТАВРЕМЯВСТРОКУ"_w,
    "СОБРАТЬДАТУИВРЕМЯ"_w,
    "СОБРАТЬВРЕМЯ"_w,
    "ПОЛУЧИТЬЧАСЫ"_w,
    "ПОЛУЧИТЬМИНУТЫ"_w,
    "ПОЛУЧИТЬСЕКУНДЫ"_w,
    "ПОЛУЧИТЬМСЕКУНДЫ"_w,
    "ПОЛУЧИТЬГОД"_w,
    "ПОЛУЧИТЬМЕСЯЦ"_w,
    "ПОЛУЧИТЬДЕНЬ"_w,
};

// Positions follow TSymbol, so this list and the enum have to change together; ">=" at position 15
// is smGreaterEq.
constexpr std::array<std::string_view, kSymbolCount> kSymbols = {
    ";", ":", "(", ")", "[", "]",  "=",  ",",  "+",  "-",
    "*", "/", ".", ">", "<", ">=", "<=", "<>", "==",
};

// Both lookups are complete before main() runs; afterwards they are only read.
struct TWordLists {
  std::unordered_map<std::string, int32_t> keywords;
  std::unordered_map<std::string, int32_t> symbols;
  TWordLists() {
    // Keys go through the same UpperCase as the word in FindKeyword, so both sides of the lookup
    // are folded by one rule.
    for (int32_t i = 0; i < kKeywordCount; ++i) keywords.emplace(UpperCase(kKeywords[i]), i);
    for (int32_t i = 0; i < kSymbolCount; ++i) symbols.emplace(std::string(kSymbols[i]), i);
  }
};

const TWordLists& Lists() {
  // A function-local static is built once, on the first call, so a lookup made during another
  // file's static initialisation still finds complete lists.
  static const TWordLists lists;
  return lists;
}

// Nothing reads this reference; its initialiser exists to call Lists() during start-up instead of
// at the first lookup.
[[maybe_unused]] const TWordLists& kBuiltAtStart = Lists();

}  // namespace

std::string_view TokenKindName(uint8_t kind) {
  switch (kind) {
    case tkIdentifier:
      return "Идентификатор"_w;
    case tkKeyword:
      return "Ключевое слово"_w;
    case tkString:
      return "Строка"_w;
    case tkSymbol:
      return "Символ"_w;
    case tkNumber:
      return "Число"_w;
    case tkNil:
      return "Nil";
    default:
      return "Неизвестный токен"_w;
  }
}

std::string_view KeywordText(int32_t number) {
  // Any number outside the list gives an empty view, so the -1 of a failed FindKeyword can be
  // passed in directly.
  return number >= 0 && number < kKeywordCount ? kKeywords[number] : std::string_view();
}

std::string_view SymbolText(int32_t number) {
  return number >= 0 && number < kSymbolCount ? kSymbols[number] : std::string_view();
}

int32_t FindKeyword(std::string_view word) {
  const auto& map = Lists().keywords;
  auto it = map.find(UpperCase(word));
  return it == map.end() ? -1 : it->second;
}

int32_t FindSymbol(std::string_view text) {
  const auto& map = Lists().symbols;
  auto it = map.find(std::string(text));
  return it == map.end() ? -1 : it->second;
}

// --- Tables --------------------------------------------------------------------

TToken* TTokensTable::Add(const TToken& token) {
  // Each token has its own allocation, so growth of the vector moves only the owning pointers and
  // the token pointers kept in TVariableDesc remain usable.
  items_.push_back(std::make_unique<TToken>(token));
  return items_.back().get();
}

int TTextTable::Add(std::string_view text) {
  int position = Count();
  items_.emplace_back(text);
  // Equal texts are still appended: adding "7", "8", "7" returns 0, 1, 2, while IndexOf("7") stays
  // 0. A caller that wants to share entries must ask IndexOf first.
  index_.emplace(items_.back(), position);  // keeps the first of equal entries
  return position;
}

int TTextTable::IndexOf(std::string_view text) const {
  auto it = index_.find(std::string(text));
  return it == index_.end() ? -1 : it->second;
}

void TTextTable::Clear() {
  items_.clear();
  index_.clear();
}

std::string TIdentifierTable::UpperName(std::string_view name) {
  return UpperCase(name);
}

int TVariableDescTable::Add(std::string_view name) {
  int number = Count();
  // The name and its descriptor are pushed together so that one number indexes both lists. A
  // repeated name gets a new number and descriptor, but IndexOf keeps answering the first.
  names_.push_back(UpperCase(name));
  descs_.push_back(std::make_unique<TVariableDesc>());
  index_.emplace(names_.back(), number);
  return number;
}

int TVariableDescTable::IndexOf(std::string_view name) const {
  auto it = index_.find(UpperCase(name));
  return it == index_.end() ? -1 : it->second;
}

void TVariableDescTable::Clear() {
  // Numbering restarts at 0 and the predefined variables go too, so they must be added again
  // before any others to regain numbers 0..3.
  names_.clear();
  descs_.clear();
  index_.clear();
}

// --- Messages ------------------------------------------------------------------

void TErrorsTable::Count(uint8_t kind) {
  // Summary and information kinds change neither counter.
  if (kind == ekWarning)
    ++warningCount_;
  else if (kind == ekError || kind == ekException)
    ++errorCount_;
}

void TErrorsTable::AddError(TError message) {
  message.Text = "[" + scriptName_ + "] " + message.Text;
  // The promotion comes before Count, so a promoted warning raises the error count and leaves the
  // warning count alone.
  if (warningsAsErrors_ && message.Kind == ekWarning) message.Kind = ekError;
  Count(message.Kind);
  items_.push_back(std::move(message));
}

void TErrorsTable::Add(uint8_t kind, std::string_view text, const TToken* token) {
  TError message;
  message.Kind = kind;
  message.Text = std::string(text);
  if (token) {
    message.Line = token->Line;
    // A token with EndColumn 9 and Length 4 gives column 5, which Report shows as 6. The message's
    // own Length stays 0.
    message.Column = token->StartColumn();
  }
  AddError(std::move(message));
}

void TErrorsTable::AddPrefixed(const TError& message) {
  // The kind is counted as it stands, with no promotion of warnings; going through AddError would
  // put a second prefix on the text.
  Count(message.Kind);
  items_.push_back(message);
}

void TErrorsTable::Clear() {
  // The script name and the warnings-as-errors setting survive, so they apply to the next compile
  // as well.
  items_.clear();
  errorCount_ = 0;
  warningCount_ = 0;
}

void TErrorsTable::Report(const TLogSink& sink) const {
  // Messages go out in the order they were added. The sink must hold a callable, since calling an
  // empty std::function throws.
  for (const TError& m : items_) sink(m.Kind, m.Text, m.Length, m.Column + 1, m.Line + 1);
  std::string summary = "[" + scriptName_ + "] " + std::string("Ошибок "_w) +
                        std::to_string(errorCount_) + std::string(", Предупреждений "_w) +
                        std::to_string(warningCount_);
  sink(ekSummary, summary, 0, 0, 0);
}

void TScriptTables::Clear() {
  // Variable descriptors point into Tokens without owning anything there, so they are dropped
  // before the tokens are freed.
  Variables.Clear();
  Identifiers.Clear();
  Strings.Clear();
  Numbers.Clear();
  Tokens.Clear();
  Errors.Clear();
}

}  // namespace kes::script
