// The stack code of a compiled script: opcodes and modifiers with the names
// the virtual machine prints, one instruction with its source position, and
// the value-stack entry of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/ScriptTables.h"

namespace kes::script {

enum TOpcode : uint8_t {
  opNOP = 0,
  opADD,
  opSUB,
  opMUL,
  opDIV,
  opGT,
  opLT,
  opGE,
  opLE,
  opINE,
  opEQU,
  opOR,
  opAND,
  opASSIGN,
  opPOP,
  opPUSH,
  opCOPY,
  opRVALUE,
  opLVALUE,
  opLABEL,
  opGOTO,
  opBREAK,
  opCONTINUE,
  opGO_TRUE,
  opGO_FALSE,
  opCALL_CORE,
  opCALL_METHOD,
  opHALT,
  opPACK_ARG,
  opDELAY,
  opVAR_IS_EMPTY,
  opTYPE_OF_VAR,
  opEXECUTE_CODE,
  opBRING_TO_NUMBER,
  opBRING_TO_STRING,
  opNEGATIVE,
  opDEBUG_OUTPUT,
  opCHECK_HI_BOUNDS,
  opCHECK_LO_BOUNDS,
  opCREATE_DEVICE,
  opIN_MANIFOLD,
  opTRY,
  opEXCEPT,
  opEND_TRY_EXCEPT,
  opEXCEPT_DESC,
  opRAISE,
  opCALL_FUNCTION,
  opCURRENT_DATE,
  opCURRENT_TIME,
  opGET_EVENT,
  opSTR_LEFT,
  opSTR_RIGHT,
  opSTR_MID,
  opSTR_LEN,
  opRANDOM,
  opCURRENT_DATE_TIME_VALUE,
  opSTRTODATETIME,
  opENCODEDATETIME,
  opENCODETIME,
  opENCODEHOUR,
  opENCODEMINUTE,
  opENCODESECOND,
  opENCODEMSEC,
  opENCODEYEAR,
  opENCODEMONTH,
  opENCODEDAY,
  kOpcodeCount
};

// Modifiers of an instruction; the same codes name the kind of a stack entry.
enum TModifier : uint8_t {
  mdNO_MODIFIER = 0,
  mdOBJECT_ADDRESS,  // a reference to a data cell (the cell's number)
  mdSTRING_ADDRESS,  // LVALUE: the operand is a string-constant position
  mdDIRECT_NUMBER,   // LVALUE: the operand is the number itself
  mdDIRECT_STRING,
  mdDIRECT_BOOL,
  mdDIRECT_OBJECT,
  mdCALL_AS_PROC,  // CALL_METHOD, EXECUTE_CODE: a statement, its result is not used
  mdDIRECT_NIL,    // LVALUE: the nil value
  mdDIRECT_DOUBLE,
  kModifierCount
};

// "NOP", "ADD", ... as the machine prints them ("[" + name + "] " before its messages).
std::string_view OpcodeName(uint8_t opcode);
std::string_view ModifierName(uint8_t modifier);

// Source position of an instruction, copied from a token.
struct TTreeInfo {
  int32_t Line = 0;       // 0-based
  int32_t EndColumn = 0;  // 0-based column after the token
  int32_t Length = 0;

  static TTreeInfo Of(const TToken* token);
};

struct TASMStatement {
  uint8_t Opcode = opNOP;
  int32_t Operand = 0;
  uint8_t Modifier = mdNO_MODIFIER;
  TTreeInfo Position;
};

// The instruction list; an instruction's number is its index, and jump
// operands are instruction numbers.
using TASMCodeList = std::vector<TASMStatement>;

class TObjectWithScriptSupport;

// An entry of the virtual machine's value stack; Kind is a modifier code.
struct TStackItem {
  uint8_t Kind = mdNO_MODIFIER;
  int64_t Number = 0;  // also the cell number (kind 1) or string position (kind 2)
  std::string Text;
  bool Flag = false;
  TObjectWithScriptSupport* Object = nullptr;  // a reference, not owned
  double Real = 0.0;
};

// One line of an instruction listing: "index<TAB>name<TAB>operand<TAB>modifier<TAB>line, column"
// with line and start column counted from 1.
std::string ListingLine(int index, const TASMStatement& statement);

}  // namespace kes::script
