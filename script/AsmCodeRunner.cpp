#include "script/AsmCodeRunner.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "script/ProxyScriptRSObj.h"
#include "script/ScriptHost.h"

namespace kes::script {

using platform::DecodeDateTime;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::ERangeError;
using platform::Exception;
using platform::FloatToStr;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::Now;
using platform::ReadPlainFile;
using platform::SendMessage;
using platform::StrToInt;

namespace {

// Raised by the instructions; caught by the run loop like every exception.
class EScriptError : public Exception {
 public:
  using Exception::Exception;
};

constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

int32_t ToInt32(int64_t v) {
  if (v < kInt32Min || v > kInt32Max) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

// A date-time operand: a real, or a number taken as days.
double RealOf(const TScriptValue& v) {
  if (v.Tag == dtReal) return v.Real;
  if (v.Tag == dtNumber) return static_cast<double>(v.Number);
  return 0;
}

// A date-time to take apart: the years 1 to 9999 and the days just before
// them (which decode as zero); anything further out has no date, and taking
// it apart would not end.
double DateTimeOf(const TScriptValue& v) {
  const double d = RealOf(v);
  if (!(d > -693594.0 && d < 2958466.0)) throw EScriptError("Invalid floating point operation");
  return d;
}

// Real arithmetic ends in a real number or in an exception of the script.
double CheckReal(double r) {
  if (std::isnan(r)) throw EScriptError("Invalid floating point operation");
  if (std::isinf(r)) throw EScriptError("Floating point overflow");
  return r;
}

void CheckOverflow(bool overflow) {
  if (overflow) throw EScriptError("Integer overflow");
}

bool Numeric(const TScriptValue& v) {
  return v.Tag == dtNumber || v.Tag == dtReal;
}

std::string RealText(double v) {
  return FloatToStr(v);
}

}  // namespace

std::mutex& ScriptResultsLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& ScriptFilesLock() {
  static std::mutex lock;
  return lock;
}

// --- TASMDataCells ---------------------------------------------------------------

void TASMDataCells::AppendPredefined() {
  TASMDataItem device, event, yes, no;
  device.Tag = dtObject;
  event.SetNumber(0);
  yes.SetBoolean(true);
  no.SetBoolean(false);
  for (TASMDataItem* c : {&device, &event, &yes, &no}) {
    c->Predefined = true;
    FCells.push_back(*c);
  }
}

TASMDataItem& TASMDataCells::Cell(int64_t number) {
  if (number < 0 || number >= Count())
    throw ERangeError(
        Format("Data cell index out of bounds (%lld)", static_cast<long long>(number)));
  return FCells[static_cast<size_t>(number)];
}

// --- TSyntaxChecker --------------------------------------------------------------

TSyntaxChecker::TSyntaxChecker(const RScriptInfo& info) : FInfo(info), FCompiler(info) {}

bool TSyntaxChecker::Compile() {
  FCode.clear();
  FData = TASMDataCells();
  try {
    FCompiler.Compile(FData, FCode);
  } catch (const std::exception& e) {
    TError message;
    message.Kind = ekException;
    message.Text = e.what();
    Messages().AddError(message);
  }
  FCompiled = FCompiler.Compiled() && Messages().ErrorCount() == 0;
  return Messages().ErrorCount() == 0;
}

void TSyntaxChecker::Report() {
  Messages().Report([this](uint8_t kind, const std::string& text, int32_t length, int32_t column,
                           int32_t line) { SendMessage(kind, text, length, column, line); });
}

void TSyntaxChecker::SendMessage(uint8_t kind, std::string_view text, int32_t length,
                                 int32_t column, int32_t line) {
  if (FLogTarget) FLogTarget->LogProc(kind, text, length, column, line);
}

// --- TASMCodeRunner: stack -------------------------------------------------------

TASMCodeRunner::TASMCodeRunner(const RScriptInfo& info, int nesting)
    : TSyntaxChecker(info), FNesting(nesting) {}

void TASMCodeRunner::PushNumber(int64_t v) {
  TStackItem i;
  i.Kind = mdDIRECT_NUMBER;
  i.Number = v;
  Push(std::move(i));
}
void TASMCodeRunner::PushString(std::string v) {
  TStackItem i;
  i.Kind = mdDIRECT_STRING;
  i.Text = std::move(v);
  Push(std::move(i));
}
void TASMCodeRunner::PushBoolean(bool v) {
  TStackItem i;
  i.Kind = mdDIRECT_BOOL;
  i.Flag = v;
  Push(std::move(i));
}
void TASMCodeRunner::PushObject(TObjectWithScriptSupport* v) {
  TStackItem i;
  i.Kind = mdDIRECT_OBJECT;
  i.Object = v;
  Push(std::move(i));
}
void TASMCodeRunner::PushReal(double v) {
  TStackItem i;
  i.Kind = mdDIRECT_DOUBLE;
  i.Real = v;
  Push(std::move(i));
}
void TASMCodeRunner::PushEmpty() {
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

TStackItem TASMCodeRunner::PopRaw() {
  if (FStack.empty()) throw EScriptError("Стек значений пуст"_w);
  TStackItem top = std::move(FStack.back());
  FStack.pop_back();
  return top;
}

TScriptValue TASMCodeRunner::ValueOf(const TStackItem& item) {
  TScriptValue v;
  switch (item.Kind) {
    case mdOBJECT_ADDRESS: {
      v = FData.Cell(ToInt32(item.Number));
      break;
    }
    case mdSTRING_ADDRESS: {
      const int32_t position = ToInt32(item.Number);
      if (position < 0 || position >= Tables().Strings.Count())
        throw ERangeError("Range check error");
      v.Tag = dtString;
      v.Text = Tables().Strings.Get(position);
      break;
    }
    case mdDIRECT_NUMBER:
      v.SetNumber(item.Number);
      break;
    case mdDIRECT_STRING:
      v.SetString(item.Text);
      break;
    case mdDIRECT_BOOL:
      v.SetBoolean(item.Flag);
      break;
    case mdDIRECT_OBJECT:
      v.SetObject(item.Object);
      break;
    case mdDIRECT_DOUBLE:
      v.SetReal(item.Real);
      break;
    default:
      break;
  }
  return v;
}

TScriptValue TASMCodeRunner::Pop() {
  TStackItem top = PopRaw();
  if (top.Kind == mdDIRECT_STRING) {
    TScriptValue v;
    v.SetString(std::move(top.Text));
    return v;
  }
  return ValueOf(top);
}

// The number an entry stands for, without copying anything: a number pushed
// as it stands, or a reference to a cell in the list that holds a number.
// False for everything else (the caller then takes the general road, which
// also raises the errors of a bad entry).
bool TASMCodeRunner::NumberOf(const TStackItem& item, int64_t& number) const {
  if (item.Kind == mdDIRECT_NUMBER) {
    number = item.Number;
    return true;
  }
  if (item.Kind == mdOBJECT_ADDRESS) {
    const TASMDataItem* cell = FData.Find(item.Number);
    if (cell && cell->Tag == dtNumber) {
      number = cell->Number;
      return true;
    }
  }
  return false;
}

// Every value field at zero (the text empty), as a new value that sets one
// field leaves the others; for a cell and for a stack entry.
template <class Value>
static Value& ClearFields(Value& v) {
  v.Number = 0;
  v.Text.clear();
  v.Flag = false;
  v.Object = nullptr;
  v.Real = 0;
  return v;
}

static TASMDataItem& ClearValue(TASMDataItem& cell, uint8_t tag) {
  ClearFields(cell).Tag = tag;
  return cell;
}

// An assignment of a value pushed as it stands, or of another cell's value,
// to a cell: done straight from the stack entries, without the copies of
// the general road. False (nothing done) for anything else.
bool TASMCodeRunner::AssignInPlace() {
  const size_t depth = FStack.size();
  if (depth < 2) return false;
  TStackItem& value = FStack[depth - 1];
  const TStackItem& target = FStack[depth - 2];
  if (target.Kind != mdOBJECT_ADDRESS) return false;
  TASMDataItem* cell = FData.Find(target.Number);
  if (!cell) return false;
  switch (value.Kind) {
    case mdDIRECT_NUMBER:
      ClearValue(*cell, dtNumber).Number = value.Number;
      break;
    case mdDIRECT_STRING:
      ClearValue(*cell, dtString).Text = std::move(value.Text);
      break;
    case mdDIRECT_BOOL:
      ClearValue(*cell, dtBoolean).Flag = value.Flag;
      break;
    case mdDIRECT_OBJECT:
      ClearValue(*cell, dtObject).Object = value.Object;
      break;
    case mdDIRECT_DOUBLE:
      ClearValue(*cell, dtReal).Real = value.Real;
      break;
    case mdOBJECT_ADDRESS: {
      const TASMDataItem* source = FData.Find(value.Number);
      if (!source || source->Tag > dtReal) return false;
      if (source != cell) static_cast<TScriptValue&>(*cell) = *source;
      break;
    }
    default:
      return false;
  }
  FStack.pop_back();
  FStack.pop_back();
  return true;
}

void TASMCodeRunner::Assign() {
  TScriptValue value = Pop();
  TStackItem target = PopRaw();
  if (target.Kind == mdOBJECT_ADDRESS && value.Tag <= dtReal) {
    TASMDataItem& cell = FData.Cell(ToInt32(target.Number));
    static_cast<TScriptValue&>(cell) = std::move(value);
  }
}

// --- Messages --------------------------------------------------------------------

bool TASMCodeRunner::RoomForMessage() {
  if (Messages().Count() < kMaxRunMessages) return true;
  if (!FMessagesCut) {
    FMessagesCut = true;
    TError note;
    note.Kind = ekInfo;
    note.Text = Format("Сообщений больше %d, следующие не сохраняются"_w.data(), kMaxRunMessages);
    Messages().AddError(note);
  }
  return false;
}

void TASMCodeRunner::AddMessage(uint8_t kind, std::string_view text, const TASMStatement* at,
                                bool always) {
  if (!always && !RoomForMessage()) return;
  TError message;
  message.Kind = kind;
  // As much as a log line shows: a huge exception text stays the script's.
  message.Text = std::string(text.substr(0, TProxyScriptRSObj::kMaxLogTextBytes));
  if (at) {
    message.Line = at->Position.Line;
    message.Column = at->Position.EndColumn - at->Position.Length;
    message.Length = at->Position.Length;
  }
  Messages().AddError(message);
}

void TASMCodeRunner::RuntimeError(const TASMStatement& s, std::string_view text, bool halt) {
  AddMessage(ekError, "[" + std::string(OpcodeName(s.Opcode)) + "] " + std::string(text), &s);
  if (halt) FHalt = true;
}

void TASMCodeRunner::CopyMessages(TASMCodeRunner& target) const {
  const TErrorsTable& own = const_cast<TASMCodeRunner*>(this)->Messages();
  for (int i = 0; i < own.Count() && target.RoomForMessage(); ++i)
    target.Messages().AddError(own.Item(i));
}

// --- Thread control --------------------------------------------------------------

bool TASMCodeRunner::StopRequested() const {
  return FThread && FThread->StopRequested();
}

bool TASMCodeRunner::Pause(uint64_t ms) {
  if (TScriptThread* thread = TScriptThread::Current()) return thread->Pause(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

// --- Run -------------------------------------------------------------------------

bool TASMCodeRunner::Run() {
  if (!FCompiled && !Compile()) return false;
  if (!FCompiled || FData.Count() < 2) return false;
  FThread = TScriptThread::Current();
  FData.Cell(0).SetObject(FDevice);
  FData.Cell(1).SetNumber(FEventNumber);
  FIP = 0;
  FHalt = false;
  if (!Execute()) return false;
  if (!FStack.empty())
    AddMessage(ekInfo, Format("В стеке %d элементов"_w.data(), static_cast<int>(FStack.size())),
               nullptr, true);
  return true;
}

bool TASMCodeRunner::Execute() {
  // The code and the thread stay the same for the whole run.
  const TASMStatement* const code = FCode.data();
  const int count = static_cast<int>(FCode.size());
  const TScriptThread* const thread = FThread;
  while (!FHalt && FIP >= 0 && FIP < count) {
    if (thread && thread->StopRequested()) return false;
    const TASMStatement& s = code[FIP];
    try {
      FJumped = false;
      ExecuteInstruction(s);
      if (!FJumped) ++FIP;
    } catch (const std::exception& e) {
      if (!Handle(e, s)) return false;
    }
  }
  return true;
}

bool TASMCodeRunner::Handle(const std::exception& e, const TASMStatement& s) {
  FExceptionText = e.what();
  const std::string quoted = "\"" + FExceptionText + "\"";
  AddMessage(ekException, "First chance exception at " + std::to_string(FIP) + ": " + quoted, &s);
  LeaveBlocksNotHolding(FIP);
  if (FHandlers.empty()) {
    AddMessage(ekException,
               "Command \"" + std::string(OpcodeName(s.Opcode)) +
                   "\" caused unhandled exception at offset " + std::to_string(FIP) + ": " + quoted,
               &s, true);
    return false;
  }
  // The handler starts on the stack as it was at its ПОПЫТКА.
  const THandler& h = FHandlers.back();
  if (FStack.size() > h.Depth) FStack.resize(h.Depth);
  FIP = h.Except;
  return true;
}

bool TASMCodeRunner::RunScript(const RScriptInfo& info, TMainSciptObj* device,
                               const TEvRunningScript& event, int32_t eventNumber) {
  TASMCodeRunner runner(info);
  runner.SetEventNumber(eventNumber);
  runner.SetDevice(device);
  runner.SetLogTarget(device);
  runner.Messages().SetWarningsAsErrors(false);
  runner.SetEvent(event);
  const bool result = runner.Run();
  runner.Report();
  return result;
}

void TASMCodeRunner::LeaveBlocksNotHolding(int instruction) {
  // Blocks nest, so the innermost ones are left first.
  while (!FHandlers.empty()) {
    const THandler& h = FHandlers.back();
    if (instruction > h.Try && instruction < h.Except) break;
    FHandlers.pop_back();
  }
}

void TASMCodeRunner::Jump(const TASMStatement& s, int32_t target) {
  if (target < 0 || target > static_cast<int32_t>(FCode.size())) {
    RuntimeError(s, "Переход за пределы сценария"_w);
    return;
  }
  FIP = target;
  FJumped = true;
  // A jump out of a guarded list ends its block.
  LeaveBlocksNotHolding(target);
}

// --- Instructions ----------------------------------------------------------------

void TASMCodeRunner::Arithmetic(const TASMStatement& s) {
  const size_t depth = FStack.size();
  if (depth >= 2) {
    // Two numbers: computed in place of the left operand.
    int64_t a = 0, b = 0;
    if (NumberOf(FStack[depth - 2], a) && NumberOf(FStack[depth - 1], b)) {
      int64_t r = 0;
      const char* error = nullptr;
      switch (s.Opcode) {
        case opADD:
          if (__builtin_add_overflow(a, b, &r)) error = "Integer overflow";
          break;
        case opSUB:
          if (__builtin_sub_overflow(a, b, &r)) error = "Integer overflow";
          break;
        case opMUL:
          if (__builtin_mul_overflow(a, b, &r)) error = "Integer overflow";
          break;
        default:
          if (b == 0)
            error = "Division by zero";
          else if (a == INT64_MIN && b == -1)
            error = "Integer overflow";
          else
            r = a / b;
          break;
      }
      if (error) {
        FStack.resize(depth - 2);  // both operands are taken, as on the general road
        throw EScriptError(error);
      }
      FStack.pop_back();
      TStackItem& left = ClearFields(FStack.back());
      left.Kind = mdDIRECT_NUMBER;
      left.Number = r;
      return;
    }
  }
  ArithmeticOfValues(s);
}

// The general road: any kinds of operands.
void TASMCodeRunner::ArithmeticOfValues(const TASMStatement& s) {
  TScriptValue right = Pop();
  TScriptValue left = Pop();
  const uint8_t op = s.Opcode;
  if (left.Tag == dtNumber && right.Tag == dtNumber) {
    int64_t r = 0;
    const int64_t a = left.Number, b = right.Number;
    switch (op) {
      case opADD:
        CheckOverflow(__builtin_add_overflow(a, b, &r));
        break;
      case opSUB:
        CheckOverflow(__builtin_sub_overflow(a, b, &r));
        break;
      case opMUL:
        CheckOverflow(__builtin_mul_overflow(a, b, &r));
        break;
      default:
        if (b == 0) throw EScriptError("Division by zero");
        if (a == INT64_MIN && b == -1) throw EScriptError("Integer overflow");
        r = a / b;
        break;
    }
    PushNumber(r);
    return;
  }
  if (op == opADD && left.Tag == dtString && right.Tag == dtString) {
    // A script that doubles a text in a loop stops here, long before the
    // process runs out of memory.
    if (left.Text.size() + right.Text.size() > kMaxStringBytes)
      throw EScriptError(
          Format("Строка длиннее %d байт"_w.data(), static_cast<int>(kMaxStringBytes)));
    left.Text += right.Text;
    PushString(std::move(left.Text));
    return;
  }
  if (left.Tag == dtReal || right.Tag == dtReal) {
    // The other operand counts by its number field (zero unless it is a number).
    const double a = left.Tag == dtReal ? left.Real : static_cast<double>(left.Number);
    const double b = right.Tag == dtReal ? right.Real : static_cast<double>(right.Number);
    switch (op) {
      case opADD:
        PushReal(CheckReal(a + b));
        break;
      case opSUB:
        PushReal(CheckReal(a - b));
        break;
      case opMUL:
        PushReal(CheckReal(a * b));
        break;
      default:
        if (b == 0) throw EScriptError("Floating point division by zero");
        PushReal(CheckReal(a / b));
        break;
    }
    return;
  }
  PushEmpty();
}

void TASMCodeRunner::Compare(const TASMStatement& s) {
  const size_t depth = FStack.size();
  if (depth >= 2) {
    // Two numbers: the answer takes the place of the left operand.
    int64_t a = 0, b = 0;
    if (NumberOf(FStack[depth - 2], a) && NumberOf(FStack[depth - 1], b)) {
      bool r = false;
      switch (s.Opcode) {
        case opGT:
          r = a > b;
          break;
        case opLT:
          r = a < b;
          break;
        case opGE:
          r = a >= b;
          break;
        case opLE:
          r = a <= b;
          break;
        case opINE:
          r = a != b;
          break;
        default:  // EQU
          r = a == b;
          break;
      }
      FStack.pop_back();
      TStackItem& left = ClearFields(FStack.back());
      left.Kind = mdDIRECT_BOOL;
      left.Flag = r;
      return;
    }
  }
  CompareValues(s);
}

// The general road: any kinds of operands.
void TASMCodeRunner::CompareValues(const TASMStatement& s) {
  TScriptValue right = Pop();
  TScriptValue left = Pop();
  const uint8_t op = s.Opcode;
  int order = 0;  // <0, 0, >0
  bool comparable = false;
  bool equal = false;
  if (left.Tag == dtNumber && right.Tag == dtNumber) {
    comparable = true;
    order = left.Number < right.Number ? -1 : left.Number > right.Number ? 1 : 0;
  } else if (Numeric(left) && Numeric(right)) {
    // A number and a real compare by value.
    comparable = true;
    const double a = RealOf(left), b = RealOf(right);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else if (left.Tag == dtString && right.Tag == dtString) {
    comparable = true;
    const int c = left.Text.compare(right.Text);  // byte-wise, as unsigned bytes
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (comparable) {
    equal = order == 0;
  } else if (left.Tag == right.Tag) {
    if (left.Tag == dtBoolean) equal = left.Flag == right.Flag;
    if (left.Tag == dtObject) equal = left.Object == right.Object;
  }
  switch (op) {
    case opGT:
      PushBoolean(comparable && order > 0);
      break;
    case opLT:
      PushBoolean(comparable && order < 0);
      break;
    case opGE:
      PushBoolean(comparable && order >= 0);
      break;
    case opLE:
      PushBoolean(comparable && order <= 0);
      break;
    case opINE:
      if (left.Tag == dtEmpty) {
        PushBoolean(false);
      } else if (comparable || left.Tag == right.Tag) {
        PushBoolean(!equal);
      } else {
        PushBoolean(true);
      }
      break;
    default:  // EQU
      PushBoolean(left.Tag != dtEmpty && (comparable || left.Tag == right.Tag) && equal);
      break;
  }
}

void TASMCodeRunner::StringPart(const TASMStatement& s) {
  // ЛЕВ, ПРАВ and СРЕД never read outside the text: a count of 0 or less, or
  // a start past the end, gives an empty text; a start below 1 counts as 1;
  // the count is clipped at the end.
  const int64_t count = ToInt32(Pop().Number);
  int64_t start = 1;
  if (s.Opcode == opSTR_MID) start = ToInt32(Pop().Number);
  const std::string text = Pop().Text;
  const int64_t length = static_cast<int64_t>(text.size());
  if (count <= 0) {
    PushString("");
    return;
  }
  switch (s.Opcode) {
    case opSTR_LEFT:
      PushString(text.substr(0, static_cast<size_t>(std::min(count, length))));
      break;
    case opSTR_RIGHT: {
      const int64_t n = std::min(count, length);
      PushString(text.substr(static_cast<size_t>(length - n)));
      break;
    }
    default: {
      if (start < 1) start = 1;
      if (start > length) {
        PushString("");
        break;
      }
      PushString(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
      break;
    }
  }
}

bool TASMCodeRunner::WaitPending(TASMDataItem& cell, int64_t seconds) {
  while (seconds > 0 && cell.Wait.Done() == 0) {
    if (!Pause(1000)) return false;
    --seconds;
  }
  return true;
}

TASMDataItemPtr TASMCodeRunner::ResultAt(int i) {
  // A producer may append late answers to the results while the script runs.
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  return i < FResults.Count() ? FResults.Item(i) : nullptr;
}

void TASMCodeRunner::CallMethod(const TASMStatement& s) {
  TScriptValue target = Pop();
  const bool asProc = s.Modifier == mdCALL_AS_PROC;
  std::string name;
  if (s.Operand >= 0 && s.Operand < Tables().Identifiers.Count())
    name = Tables().Identifiers.Get(s.Operand);
  struct Clean {
    TASMCodeRunner* r;
    ~Clean() {
      r->FArgs.Clear();
      std::lock_guard<std::mutex> lock(ScriptResultsLock());
      r->FResults.Clear();
    }
  } clean{this};

  bool called = false;
  if (target.Tag == dtObject && target.Object) {
    try {
      target.Object->ExecuteScriptCommand(this, name, FArgs, FResults, FEvent);
      called = true;
    } catch (...) {
    }
  }
  if (!called) {
    RuntimeError(
        s,
        Format(
            "Значение для которого вызывается метод %s не представляет агрегатный объект"_w.data(),
            name.c_str()),
        false);
    // A call used as a value still leaves one, so the stack stays in step.
    if (!asProc) PushEmpty();
    return;
  }
  if (asProc) {
    if (const TASMDataItemPtr r0 = ResultAt(0)) {
      if (r0->Tag == dtPending && r0->Wait.TimeOut > 0 && r0->Wait.Done() == 0)
        WaitPending(*r0, r0->Wait.TimeOut);
    }
    return;
  }
  for (int i = 0;; ++i) {
    const TASMDataItemPtr keep = ResultAt(i);  // alive while we wait on it
    if (!keep) {
      RuntimeError(s, Format("Метод %s у объекта не найден!"_w.data(), name.c_str()));
      return;
    }
    TASMDataItem& r = *keep;
    if (r.Tag != dtPending) {
      PushCell(r);
      return;
    }
    if (r.Wait.TimeOut != 0) WaitPending(r, static_cast<int64_t>(r.Wait.TimeOut) + 1);
    const int32_t done = r.Wait.Done();
    const TWaitAnswer a = r.Wait.Take();
    switch (a.AnswerType) {
      case dtNumber:
        PushNumber(a.NumberAnswer);
        return;
      case dtString:
        PushString(a.TextAnswer);
        return;
      case dtBoolean:
        PushBoolean(a.BooleanAnswer != 0);
        return;
      case dtObject:
        PushObject(a.ObjectAnswer);
        return;
      case dtReal:
        PushReal(a.RealAnswer);
        return;
      case 8:
        continue;  // this result is skipped
      default:
        PushNumber(done);
        return;
    }
  }
}

void TASMCodeRunner::ExecuteCode(const TASMStatement& s) {
  const std::string file = Pop().Text;
  if (FNesting + 1 > kMaxNesting) {
    RuntimeError(s, Format("Превышена глубина вложенности сценариев (%d)"_w.data(), kMaxNesting));
    return;
  }
  std::string text;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(ScriptFilesLock());
    error = ReadPlainFile(file, text, kMaxScriptFileBytes);
  }
  if (error == EFBIG) {
    RuntimeError(s, Format("Файл сценария %s больше %d байт"_w.data(), file.c_str(),
                           static_cast<int>(kMaxScriptFileBytes)));
    return;
  }
  if (!text.empty()) text += "\r\n";
  TASMCodeRunner nested(RScriptInfo{std::string("ВложенныйСценарий"_w), text, 0}, FNesting + 1);
  const bool result = nested.Run();
  nested.CopyMessages(*this);
  // The nested run may have been stopped; this one stops with it.
  if (nested.FHalt && StopRequested()) FHalt = true;
  if (s.Modifier != mdCALL_AS_PROC) PushBoolean(result);
}

void TASMCodeRunner::DebugOutput(const TASMStatement&) {
  const TASMDataItem& value = FArgs[0];
  std::string text;
  switch (value.Tag) {
    case dtNumber:
      text = std::to_string(value.Number);
      break;
    case dtString:
      text = value.Text;
      break;
    case dtBoolean:
      text = value.Flag ? "True" : "False";
      break;
    case dtObject:
      text = Format("<OBJECT : %s>", value.Object ? value.Object->GetCLASSTypeName().c_str() : "");
      break;
    case dtReal:
      text = RealText(value.Real);
      break;
    default:
      break;
  }
  const TASMDataItem& kind = FArgs[1];
  if (kind.Tag != dtNumber || kind.Number < 0 || kind.Number > 2)
    throw EScriptError("Вид сообщения должен быть 0, 1 или 2"_w);
  if (FLogTarget) FLogTarget->LogProc(static_cast<uint8_t>(kind.Number), text, 0, 1, 1);
  Report();
  FArgs.Clear();
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  FResults.Clear();
}

// The instructions of every expression and loop, kept small so that their
// dispatch stays cheap; the rest are in ExecuteOther.
void TASMCodeRunner::ExecuteInstruction(const TASMStatement& s) {
  switch (s.Opcode) {
    case opNOP:
    case opPOP:
    case opPUSH:
    case opLABEL:
      break;
    case opADD:
    case opSUB:
    case opMUL:
    case opDIV:
      Arithmetic(s);
      break;
    case opGT:
    case opLT:
    case opGE:
    case opLE:
    case opINE:
    case opEQU:
      Compare(s);
      break;
    case opASSIGN: {
      if (!AssignInPlace()) Assign();
      break;
    }
    case opRVALUE: {
      if (!FStack.empty() && FStack.back().Kind == mdDIRECT_NUMBER) {
        FStack.back().Kind = mdOBJECT_ADDRESS;  // in place: the same number, now a reference
        break;
      }
      if (!FStack.empty()) FStack.pop_back();
      RuntimeError(s, "Внутренняя ошибка. На вершине стека ожидалось целое число"_w);
      break;
    }
    case opLVALUE: {
      if (s.Modifier != mdSTRING_ADDRESS && s.Modifier != mdDIRECT_NUMBER &&
          s.Modifier != mdDIRECT_NIL)
        break;
      TStackItem& item = FStack.emplace_back();
      item.Kind = s.Modifier;
      if (s.Modifier != mdDIRECT_NIL) item.Number = s.Operand;
      break;
    }
    case opGOTO:
      Jump(s, s.Operand);
      break;
    case opGO_TRUE: {
      if (!FStack.empty() && FStack.back().Kind == mdDIRECT_BOOL) {
        const bool jump = FStack.back().Flag;
        FStack.pop_back();
        if (jump) Jump(s, s.Operand);
        break;
      }
      TScriptValue v = Pop();
      if (v.Tag == dtBoolean && v.Flag) Jump(s, s.Operand);
      break;
    }
    case opGO_FALSE: {
      if (!FStack.empty() && FStack.back().Kind == mdDIRECT_BOOL) {
        const bool jump = !FStack.back().Flag;
        FStack.pop_back();
        if (jump) Jump(s, s.Operand);
        break;
      }
      TScriptValue v = Pop();
      if (v.Tag == dtBoolean && !v.Flag) Jump(s, s.Operand);
      break;
    }
    default:
      ExecuteOther(s);
      break;
  }
}

void TASMCodeRunner::ExecuteOther(const TASMStatement& s) {
  switch (s.Opcode) {
    case opOR:
    case opAND: {
      TScriptValue right = Pop();
      TScriptValue left = Pop();
      const bool isOr = s.Opcode == opOR;
      if (left.Tag == dtNumber)
        PushNumber(isOr ? (left.Number | right.Number) : (left.Number & right.Number));
      else if (left.Tag == dtBoolean)
        PushBoolean(isOr ? (left.Flag || right.Flag) : (left.Flag && right.Flag));
      else
        PushEmpty();
      break;
    }
    case opCOPY:
      if (FStack.empty()) throw EScriptError("Стек значений пуст"_w);
      Push(FStack.back());
      break;
    case opBREAK:
      RuntimeError(s, "Внутренняя ошибка. Оператор ПРЕРВАТЬ вне цикла"_w);
      break;
    case opCONTINUE:
      RuntimeError(s, "Внутренняя ошибка. Оператор ПРОДОЛЖИТЬ вне цикла"_w);
      break;
    case opCALL_CORE:
    case opCALL_FUNCTION:
      throw EScriptError("INternal Error. Unexpected opcode!");
    case opCALL_METHOD:
      CallMethod(s);
      break;
    case opHALT:
      if (!FStack.empty()) Pop();
      FHalt = true;
      break;
    case opPACK_ARG: {
      FArgs.Clear();
      for (int32_t n = 0; n < s.Operand; ++n) {
        TScriptValue v = Pop();
        auto cell = std::make_shared<TASMDataItem>();
        cell->Tag = v.Tag;
        cell->Number = v.Number;
        cell->Text = std::move(v.Text);
        cell->Flag = v.Flag;
        cell->Object = v.Object;
        cell->Real = v.Real;
        if (cell->Tag == dtObject && cell->Object &&
            !dynamic_cast<TProxyScriptRSObj*>(cell->Object)) {
          // A script's own objects are proxies, resolved by the main thread
          // at the call; anything else is asked for the object behind it.
          cell->Object = cell->Object->GetRealObject();
          if (!cell->Object) cell->Tag = dtEmpty;
        }
        FArgs.Insert(0, std::move(cell));
      }
      break;
    }
    case opDELAY: {
      const int64_t ms = Pop().Number;
      if (ms < 0 || ms > 4294967295LL) throw ERangeError("Range check error");
      if (!Pause(static_cast<uint64_t>(ms))) FHalt = true;
      break;
    }
    case opVAR_IS_EMPTY:
      PushBoolean(Pop().Tag == dtEmpty);
      break;
    case opTYPE_OF_VAR: {
      static const std::string_view kNames[] = {"ПУСТО"_w,  "ЧИСЛО"_w,    "СТРОКА"_w,
                                                "ЛОГИКА"_w, "<ОБЪЕКТ>"_w, "ВЕЩЕСТВЕННОЕ"_w};
      const uint8_t tag = Pop().Tag;
      PushString(tag <= dtReal ? std::string(kNames[tag]) : std::string());
      break;
    }
    case opEXECUTE_CODE:
      ExecuteCode(s);
      break;
    case opBRING_TO_NUMBER: {
      TScriptValue v = Pop();
      switch (v.Tag) {
        case dtNumber:
          PushNumber(v.Number);
          break;
        case dtString:
          PushNumber(StrToInt(v.Text));
          break;
        case dtBoolean:
          PushNumber(v.Flag ? 1 : 0);
          break;
        case dtReal: {
          const double r = std::nearbyint(v.Real);  // halves to the even neighbour
          if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
            throw EScriptError("Invalid floating point operation");
          PushNumber(static_cast<int64_t>(r));
          break;
        }
        default:
          PushEmpty();
          break;
      }
      break;
    }
    case opBRING_TO_STRING: {
      TScriptValue v = Pop();
      switch (v.Tag) {
        case dtNumber:
          PushString(std::to_string(v.Number));
          break;
        case dtString:
          PushString(v.Text);
          break;
        case dtBoolean:
          PushString(std::string(v.Flag ? "ИСТИНА"_w : "ЛОЖЬ"_w));
          break;
        case dtReal:
          PushString(RealText(v.Real));
          break;
        default:
          PushEmpty();
          break;
      }
      break;
    }
    case opNEGATIVE: {
      TScriptValue v = Pop();
      PushBoolean(!(v.Tag == dtBoolean && v.Flag));
      break;
    }
    case opDEBUG_OUTPUT:
      DebugOutput(s);
      break;
    case opCHECK_HI_BOUNDS: {
      TScriptValue v = Pop();
      if (!(v.Tag == dtNumber && v.Number < s.Operand))
        RuntimeError(s, "Индекс за пределами диапазона"_w);
      break;
    }
    case opCHECK_LO_BOUNDS: {
      TScriptValue v = Pop();
      if (!(v.Tag == dtNumber && v.Number >= s.Operand))
        RuntimeError(s, "Индекс за пределами диапазона"_w);
      break;
    }
    case opCREATE_DEVICE: {
      TObjectWithScriptSupport* made = nullptr;
      if (FDevice) {
        FDevice->ScriptCreateDevice(FArgs, FResults);
        if (const TASMDataItemPtr r0 = ResultAt(0))
          if (r0->Tag == dtObject) made = r0->Object;
      }
      // Always one value: the assignment that follows takes it.
      if (made)
        PushObject(made);
      else
        PushEmpty();
      FArgs.Clear();
      std::lock_guard<std::mutex> lock(ScriptResultsLock());
      FResults.Clear();
      break;
    }
    case opIN_MANIFOLD: {
      TScriptValue v = Pop();
      bool found = false;
      for (const auto& a : FArgs) {
        if (a->Tag != v.Tag) continue;
        switch (v.Tag) {
          case dtNumber:
            found = a->Number == v.Number;
            break;
          case dtString:
            found = a->Text == v.Text;
            break;
          case dtBoolean:
            found = a->Flag == v.Flag;
            break;
          case dtObject:
            found = a->Object == v.Object;
            break;
          case dtReal:
            found = a->Real == v.Real;
            break;
          default:
            break;
        }
        if (found) break;
      }
      FArgs.Clear();
      PushBoolean(found);
      break;
    }
    case opTRY: {
      // Re-entering a block (a loop) replaces its stale entry.
      LeaveBlocksNotHolding(FIP);
      FHandlers.push_back({FIP, s.Operand, FStack.size()});
      break;
    }
    case opEXCEPT:
      if (!FHandlers.empty() && FHandlers.back().Except == FIP) FHandlers.pop_back();
      break;
    case opEND_TRY_EXCEPT:
      FExceptionText.clear();
      break;
    case opEXCEPT_DESC:
      PushString(FExceptionText);
      break;
    case opRAISE: {
      TScriptValue v = Pop();
      FExceptionText = v.Tag == dtString ? v.Text : std::string();
      throw EScriptError(FExceptionText);
    }
    case opCURRENT_DATE:
      PushString(FormatDateTime(FormatSettings().ShortDateFormat, Now()));
      break;
    case opCURRENT_TIME:
      PushString(FormatDateTime(FormatSettings().LongTimeFormat, Now()));
      break;
    case opGET_EVENT: {
      // The run's own event record decides: a nested script has none.
      TScriptThread* thread = FEvent.Context ? TScriptThread::Current() : nullptr;
      PushObject(thread ? thread->ContextProxy() : nullptr);
      break;
    }
    case opSTR_LEFT:
    case opSTR_RIGHT:
    case opSTR_MID:
      StringPart(s);
      break;
    case opSTR_LEN:
      PushNumber(static_cast<int64_t>(Pop().Text.size()));
      break;
    case opRANDOM: {
      const int32_t n = ToInt32(Pop().Number);
      std::mt19937 generator(static_cast<uint32_t>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()));
      PushNumber(n >= 1 ? std::uniform_int_distribution<int32_t>(0, n - 1)(generator) : 0);
      break;
    }
    case opCURRENT_DATE_TIME_VALUE:
      PushReal(Now());
      break;
    case opSTRTODATETIME:
      PushString(
          FormatDateTime(FormatSettings().ShortDateFormat + " " + FormatSettings().LongTimeFormat,
                         DateTimeOf(Pop())));
      break;
    case opENCODEDATETIME: {
      int64_t parts[7];
      for (int i = 6; i >= 0; --i) {
        parts[i] = Pop().Number;
        if (parts[i] < 0 || parts[i] > 65535) throw ERangeError("Range check error");
      }
      PushReal(EncodeDate(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                          static_cast<int>(parts[2])) +
               EncodeTime(static_cast<int>(parts[3]), static_cast<int>(parts[4]),
                          static_cast<int>(parts[5]), static_cast<int>(parts[6])));
      break;
    }
    case opENCODETIME: {
      int64_t parts[4];
      for (int i = 3; i >= 0; --i) {
        parts[i] = Pop().Number;
        if (parts[i] < 0 || parts[i] > 65535) throw ERangeError("Range check error");
      }
      PushReal(EncodeTime(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                          static_cast<int>(parts[2]), static_cast<int>(parts[3])));
      break;
    }
    case opENCODEHOUR:
    case opENCODEMINUTE:
    case opENCODESECOND:
    case opENCODEMSEC:
    case opENCODEYEAR:
    case opENCODEMONTH:
    case opENCODEDAY: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
      DecodeDateTime(DateTimeOf(Pop()), y, mo, d, h, mi, sec, ms);
      const int values[] = {h, mi, sec, ms, y, mo, d};
      PushNumber(values[s.Opcode - opENCODEHOUR]);
      break;
    }
    default:
      throw EScriptError("INternal Error. Unexpected opcode!");
  }
}

}  // namespace kes::script
