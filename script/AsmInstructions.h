// What the files of the virtual machine's instructions share: the exception
// of a script, the checked conversions of operands, and the value-stack
// pushes, inline so that the instruction loop keeps them in its own body.
// Internal to the machine (AsmCodeRunner*.cpp, AsmDateTime.cpp, AsmString.cpp,
// AsmRandom.cpp); nothing outside the machine includes it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "script/AsmCodeRunner.h"

namespace kes::script {

using platform::ERangeError;
using platform::Exception;
using platform::FloatToStr;

// Raised by the instructions; caught by the run loop like every exception.
class EScriptError : public Exception {
 public:
  using Exception::Exception;
};

inline int32_t ToInt32(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

// A date-time operand: a real, or a number taken as days.
inline double RealOf(const TScriptValue& v) {
  if (v.Tag == dtReal) return v.Real;
  if (v.Tag == dtNumber) return static_cast<double>(v.Number);
  return 0;
}

inline std::string RealText(double v) {
  return FloatToStr(v);
}

// Every value field at zero (the text empty), as a new value that sets one
// field leaves the others; for a cell and for a stack entry.
template <class Value>
Value& ClearFields(Value& v) {
  v.Number = 0;
  v.Text.clear();
  v.Flag = false;
  v.Object = nullptr;
  v.Real = 0;
  return v;
}

inline TASMDataItem& ClearValue(TASMDataItem& cell, uint8_t tag) {
  ClearFields(cell).Tag = tag;
  return cell;
}

// A cell takes a number. A cell's fields other than that of its tag are
// always zero, so a cell that holds a number already needs only the number.
inline void SetNumber(TASMDataItem& cell, int64_t v) {
  if (cell.Tag == dtNumber)
    cell.Number = v;
  else
    ClearValue(cell, dtNumber).Number = v;
}

// A comparison (GT .. EQU) of two numbers.
inline bool CompareNumbers(uint8_t op, int64_t a, int64_t b) {
  switch (op) {
    case opGT:
      return a > b;
    case opLT:
      return a < b;
    case opGE:
      return a >= b;
    case opLE:
      return a <= b;
    case opINE:
      return a != b;
    default:  // EQU
      return a == b;
  }
}

inline void TASMCodeRunner::PushNumber(int64_t v) {
  TStackItem i;
  i.Kind = mdDIRECT_NUMBER;
  i.Number = v;
  Push(std::move(i));
}

inline void TASMCodeRunner::PushString(std::string v) {
  TStackItem i;
  i.Kind = mdDIRECT_STRING;
  i.Text = std::move(v);
  Push(std::move(i));
}

inline void TASMCodeRunner::PushBoolean(bool v) {
  TStackItem i;
  i.Kind = mdDIRECT_BOOL;
  i.Flag = v;
  Push(std::move(i));
}

inline void TASMCodeRunner::PushObject(TObjectWithScriptSupport* v) {
  TStackItem i;
  i.Kind = mdDIRECT_OBJECT;
  i.Object = v;
  Push(std::move(i));
}

inline void TASMCodeRunner::PushReal(double v) {
  TStackItem i;
  i.Kind = mdDIRECT_DOUBLE;
  i.Real = v;
  Push(std::move(i));
}

inline void TASMCodeRunner::PushEmpty() {
  Push(TStackItem());
}

template <class Cell>
void TASMCodeRunner::PushCell(const Cell& cell) {
  switch (cell.Tag) {
    case dtNumber:
      PushNumber(cell.Number);
      break;
    case dtString:
      PushString(cell.Text);
      break;
    case dtBoolean:
      PushBoolean(cell.Flag);
      break;
    case dtObject:
      PushObject(cell.Object);
      break;
    case dtReal:
      PushReal(cell.Real);
      break;
    default:
      PushEmpty();
      break;
  }
}

}  // namespace kes::script
