// The names of the opcodes and modifiers, an instruction's source position and
// its listing line.
#include "script/AsmStatement.h"

#include <array>

namespace kes::script {

namespace {

// Turns instructions into readable text: two tables map opcode and modifier codes to names, and
// ListingLine joins those names with the operand and the source position taken from a token. The
// tables are indexed directly by the enum values, so a new code needs its name at the same place
// in the order. A name missing at the end would still compile and leave an empty text there.
constexpr std::array<std::string_view, kOpcodeCount> kOpcodeNames = {
    "NOP",
    "ADD",
    "SUB",
    "MUL",
    "DIV",
    "GT",
    "LT",
    "GE",
    "LE",
    "INE",
    "EQU",
    "OR",
    "AND",
    "ASSIGN",
    "POP",
    "PUSH",
    "COPY",
    "RVALUE",
    "LVALUE",
    "LABEL",
    "GOTO",
    "BREAK",
    "CONTINUE",
    "GO_TRUE",
    "GO_FALSE",
    "CALL_CORE",
    "CALL_METHOD",
    "HALT",
    "PACK_ARG",
    "DELAY",
    "VAR_IS_EMPTY",
    "TYPE_OF_VAR",
    "EXECUTE_CODE",
    "BRING_TO_NUMBER",
    "BRING_TO_STRING",
    "NEGATIVE",
    "DEBUG_OUTPUT",
    "CHECK_HI_BOUNDS",
    "CHECK_LO_BOUNDS",
    "CREATE_DEVICE",
    "IN_MANIFOLD",
    "TRY",
    "EXCEPT",
    "END_TRY_EXCEPT",
    "EXCEPT_DESC",
    "RAISE",
    "CALL_FUNCTION",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "GET_EVENT",
    "STR_LEFT",
    "STR_RIGHT",
    "STR_MID",
    "STR_LEN",
    "RANDOM",
    "CURRENT_DATE_TIME_VALUE",
    "STRTODATETIME",
    "ENCODEDATETIME",
    "ENCODETIME",
    "ENCODEHOUR",
    "ENCODEMINUTE",
    "ENCODESECOND",
    "ENCODEMSEC",
    "ENCODEYEAR",
    "ENCODEMONTH",
    "ENCODEDAY",
};

constexpr std::array<std::string_view, kModifierCount> kModifierNames = {
    "NO_MODIFIER", "OBJECT_ADDRESS", "STRING_ADDRESS", "DIRECT_NUMBER", "DIRECT_STRING",
    "DIRECT_BOOL", "DIRECT_OBJECT",  "CALL_AS_PROC",   "DIRECT_NIL",    "DIRECT_DOUBLE",
};

}  // namespace

// Codes are unsigned, so the one upper test covers every bad value, kOpcodeCount included, and
// gives a question mark.
std::string_view OpcodeName(uint8_t opcode) {
  return opcode < kOpcodeCount ? kOpcodeNames[opcode] : std::string_view("?");
}

std::string_view ModifierName(uint8_t modifier) {
  return modifier < kModifierCount ? kModifierNames[modifier] : std::string_view("?");
}

// A null token leaves the position at zero, which ListingLine prints as "1, 1".
TTreeInfo TTreeInfo::Of(const TToken* token) {
  TTreeInfo info;
  if (token) {
    info.Line = token->Line;
    info.EndColumn = token->EndColumn;
    info.Length = token->Length;
  }
  return info;
}

// The start column is worked back from the end: a token of length 3 with EndColumn 7 covers
// columns 4 to 6 counted from 0, and 7 - 3 + 1 prints 5. The operand is printed as the bare number
// even where it stands for a string position or a jump target.
std::string ListingLine(int index, const TASMStatement& s) {
  return std::to_string(index) + "\t" + std::string(OpcodeName(s.Opcode)) + "\t" +
         std::to_string(s.Operand) + "\t" + std::string(ModifierName(s.Modifier)) + "\t" +
         std::to_string(s.Position.Line + 1) + ", " +
         std::to_string(s.Position.EndColumn - s.Position.Length + 1);
}

}  // namespace kes::script
