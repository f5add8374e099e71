// The lexer: a script text into the token, identifier and constant tables.
#include "script/ScriptLexer.h"

#include "platform/Text.h"

namespace kes::script {

using platform::UpperCase;

namespace {

// Scans a script text byte by byte in a loop with four states: start, string, number and
// identifier. Each finished token carries a symbol or keyword code, or a position in a table where
// equal texts share one entry. A number or identifier ends at the first byte that does not belong
// to it; that byte is not consumed, so the start state reads it next. Unreadable characters and
// unclosed strings go to the error table and the scan moves on, so one pass can report several of
// them.
bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 192 || c == 168 || c == 184;
}

// A sign or a decimal point is not part of a number: 1.5 becomes the number 1, a dot and the
// number 5.
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The caller takes a negative answer as "unknown character", so symbol codes must not be negative.
// Characters that can open a two-character symbol, and the slash, are decided by the caller before
// it asks here.
int32_t OneCharSymbol(unsigned char c) {
  switch (c) {
    case '(':
      return smLParen;
    case ')':
      return smRParen;
    case '*':
      return smStar;
    case '+':
      return smPlus;
    case ',':
      return smComma;
    case '-':
      return smMinus;
    case '.':
      return smDot;
    case ':':
      return smColon;
    case ';':
      return smSemicolon;
    case '[':
      return smLBracket;
    case ']':
      return smRBracket;
    default:
      return -1;
  }
}

}  // namespace

TScriptCodeParser::TScriptCodeParser(const RScriptInfo& info, TScriptTables& tables)
    : text_(info.Text + "\r\n"), tables_(tables) {}

bool TScriptCodeParser::Tokenize() {
  TErrorsTable& errors = tables_.Errors;
  errors.Clear();
  tables_.Tokens.Clear();

  // The constructor appended two bytes, so this cannot wrap below zero. An empty text skips the
  // loop and counts as blank.
  const size_t original = text_.size() - 2;
  bool blank = true;
  for (size_t k = 0; k < original && blank; ++k) blank = static_cast<unsigned char>(text_[k]) <= 32;
  if (blank) {
    success_ = false;
    return false;
  }

  enum { sStart, sString, sNumber, sIdentifier } state = sStart;
  std::string buffer;
  int32_t line = 0, column = 0, length = 0;

  // Reads the current line by reference, so it must run before the line break is counted.
  // EndColumn minus Length is the zero-based start: "ab" at the start of a line gives 2 and 2.
  auto emit = [&](uint8_t kind, int32_t value, int32_t endColumn, int32_t tokenLength) {
    TToken token;
    token.Kind = kind;
    token.Value = value;
    token.Line = line;
    token.EndColumn = endColumn;
    token.Length = tokenLength;
    tables_.Tokens.Add(token);
  };
  auto intern = [](TTextTable& table, const std::string& text) {
    int position = table.IndexOf(text);
    return position >= 0 ? position : table.Add(text);
  };

  // The scan also covers the appended CR LF, so that a token running up to the
  // very end of the text is completed by it (and a final comment ends there).
  const size_t n = text_.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    // Zero stands in after the last byte; it completes no two-character symbol, so the lookahead
    // needs no further bounds test.
    const unsigned char next = i + 1 < n ? static_cast<unsigned char>(text_[i + 1]) : 0;
    switch (state) {
      case sStart: {
        if (c == '\r' || c == '\n') {
          // CR LF, a lone CR and a lone LF are each one line break.
          ++line;
          column = 0;
          i += (c == '\r' && next == '\n') ? 2 : 1;
        } else if (c == ' ' || c == '\t') {
          ++column;
          ++i;
        } else if (c == '"') {
          state = sString;
          buffer.clear();
          // The opening quote counts: "ab" in quotes reaches length 3 and is emitted with 4, the
          // closing quote included.
          length = 1;
          ++column;
          ++i;
        } else if (IsDigit(c)) {
          state = sNumber;
          buffer.assign(1, static_cast<char>(c));
          length = 1;
          ++column;
          ++i;
        } else if (IsLetter(c)) {
          state = sIdentifier;
          buffer.assign(1, static_cast<char>(c));
          length = 1;
          ++column;
          ++i;
        } else if (c == '/' && next == '/') {
          // Stops in front of the line break, which the start state must see to count the line.
          while (i < n && text_[i] != '\r' && text_[i] != '\n') {
            ++i;
            ++column;
          }
        } else {
          uint8_t kind = tkSymbol;
          int32_t value = -1, size = 1;
          if (c == '?') {
            kind = tkKeyword;
            value = kwQuestion;
          } else if (c == '=') {
            // The comma operator sets the size before it yields the code: "==" gives smEqual with
            // size 2, "=" gives smAssign with size 1.
            value = next == '=' ? (size = 2, smEqual) : smAssign;
          } else if (c == '>') {
            value = next == '=' ? (size = 2, smGreaterEq) : smGreater;
          } else if (c == '<') {
            if (next == '=')
              value = (size = 2, smLessEq);
            else if (next == '>')
              value = (size = 2, smNotEqual);
            else
              value = smLess;
          } else if (c == '/') {
            value = smSlash;
          } else {
            value = OneCharSymbol(c);
          }
          if (value < 0) {
            TError e;
            e.Kind = ekError;
            e.Line = line;
            e.Column = column + 1;
            e.Length = 1;
            e.Text = std::string("Неизвестный символ '"_w) + static_cast<char>(c) +
                     std::string("' (Код символа "_w) + std::to_string(c) + ")";
            errors.AddError(std::move(e));
            ++column;
            ++i;
          } else {
            emit(kind, value, column + size, size);
            column += size;
            i += static_cast<size_t>(size);
          }
        }
        break;
      }
      case sString: {
        // A string cannot span lines. No token is made for it, and the break is not consumed here.
        if (c == '\r' || c == '\n') {
          TError e;
          e.Kind = ekError;
          e.Line = line;
          e.Column = column;
          e.Length = length;
          e.Text = std::string("Незакрытая строковая константа: "_w) + buffer;
          errors.AddError(std::move(e));
          buffer.clear();
          state = sStart;  // the line break is handled there
        } else if (c == '"' && next == '"') {
          // A doubled quote stands for one quote in the text but two in the length, so it has to
          // be tested before the closing quote.
          buffer += '"';
          i += 2;
          column += 2;
          length += 2;
        } else if (c == '"') {
          emit(tkString, intern(tables_.Strings, buffer), column + 1, length + 1);
          ++i;
          ++column;
          state = sStart;
        } else {
          if (c >= 32) buffer += static_cast<char>(c);  // TAB and other controls are dropped
          ++i;
          ++column;
          ++length;
        }
        break;
      }
      case sNumber: {
        if (IsDigit(c)) {
          buffer += static_cast<char>(c);
          ++i;
          ++column;
          ++length;
        } else {
          emit(tkNumber, intern(tables_.Numbers, buffer), column, length);
          state = sStart;
        }
        break;
      }
      case sIdentifier: {
        if (IsLetter(c) || IsDigit(c)) {
          buffer += static_cast<char>(c);
          ++i;
          ++column;
          ++length;
        } else {
          uint8_t kind = tkKeyword;
          int32_t value = FindKeyword(buffer);
          if (value < 0) {
            kind = tkIdentifier;
            value = tables_.Identifiers.IndexOf(buffer);
            if (value < 0) value = tables_.Identifiers.Add(buffer);
          }
          // Replaces only the kind, in whatever letter case the word was written; the value stays
          // the number found by the lookup above.
          if (UpperCase(buffer) == "NIL") kind = tkNil;
          emit(kind, value, column, length);
          state = sStart;
        }
        break;
      }
    }
  }
  success_ = errors.ErrorCount() == 0;
  return success_;
}

}  // namespace kes::script
