// The instructions of calls: a method call on an object with its arguments
// and results (and the wait for a pending answer), СОЗДАТЬОБЪЕКТ, the
// membership test over the packed arguments, СООБЩИТЬ and ВЫПОЛНИТЬ (a nested
// script from a file).
#include "script/AsmCodeRunner.h"

#include <cerrno>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "script/AsmInstructions.h"
#include "script/ScriptRun.h"

namespace kes::script {

using platform::Format;
using platform::ReadPlainFile;

// Executes the call instructions over the value stack, args_ and results_. PackArguments moves
// arguments from the stack into args_ before an instruction reads them, and the readers clear the
// list when they finish, so that the next call starts empty. Results may grow from elsewhere
// during a run, which is why ResultAt and the clearing take a lock. CallMethod turns results into
// at most one stack value, using WaitPending for answers that are still due. WaitPending counts
// one pause per second and returns false only when Pause does; true can also mean that time ran
// out, so callers look at the cell again.
bool TASMCodeRunner::WaitPending(TASMDataItem& cell, int64_t seconds) {
  while (seconds > 0 && cell.Wait.Done() == 0) {
    if (!Pause(1000)) return false;
    --seconds;
  }
  return true;
}

// The shared pointer keeps the cell alive after the lock is released; null past the end tells
// CallMethod that no results are left.
TASMDataItemPtr TASMCodeRunner::ResultAt(int i) {
  // A producer may append late answers to the results while the script runs.
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  return i < results_.Count() ? results_.Item(i) : nullptr;
}

void TASMCodeRunner::CallMethod(const TASMStatement& s) {
  TScriptValue target = Pop();
  const bool asProc = s.Modifier == mdCALL_AS_PROC;
  std::string name;
  if (s.Operand >= 0 && s.Operand < Tables().Identifiers.Count())
    name = Tables().Identifiers.Get(s.Operand);
  // Clearing sits in a destructor because the method has many ways out, among them the returns
  // inside the switch below.
  struct Clean {
    TASMCodeRunner* r;
    ~Clean() {
      r->args_.Clear();
      std::lock_guard<std::mutex> lock(ScriptResultsLock());
      r->results_.Clear();
    }
  } clean{this};

  bool called = false;
  if (target.Tag == dtObject && target.Object) {
    // A method that throws ends like a target that is no object: called stays false and the error
    // below is reported.
    try {
      target.Object->ExecuteScriptCommand(this, name, args_, results_, event_);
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
      // A procedure call waits for its first result only, and only with a positive timeout; the
      // answer itself is not put on the stack.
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
    // A timeout of 3 allows up to 4 pauses, while 0 or a negative one waits not at all. Widening
    // before the addition keeps it from overflowing a narrower type.
    if (r.Wait.TimeOut != 0) WaitPending(r, static_cast<int64_t>(r.Wait.TimeOut) + 1);
    // Kept for the default branch: when the answer has none of the types listed, the script
    // receives this state as a number, for example 0 if the wait ran out unanswered.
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
        // Acts on the for loop, not the switch, so the next result is tried; a skipped result
        // followed by the number 5 yields 5.
        continue;  // this result is skipped
      default:
        PushNumber(done);
        return;
    }
  }
}

void TASMCodeRunner::ExecuteCode(const TASMStatement& s) {
  const std::string file = Pop().Text;
  // A nested run executes inside this call, so without the limit a file that runs itself would
  // exhaust the native stack.
  if (nesting_ + 1 > kMaxNesting) {
    RuntimeError(s, Format("Превышена глубина вложенности сценариев (%d)"_w.data(), kMaxNesting));
    return;
  }
  std::string text;
  int error = 0;
  {
    // Held for the reading alone: the nested script may execute a file too, and would block
    // forever on a mutex its own thread still held.
    std::lock_guard<std::mutex> lock(ScriptFilesLock());
    error = ReadPlainFile(file, text, kMaxScriptFileBytes);
  }
  if (error == EFBIG) {
    RuntimeError(s, Format("Файл сценария %s больше %d байт"_w.data(), file.c_str(),
                           static_cast<int>(kMaxScriptFileBytes)));
    return;
  }
  if (!text.empty()) text += "\r\n";
  TASMCodeRunner nested(RScriptInfo{std::string("ВложенныйСценарий"_w), text, 0}, nesting_ + 1);
  const bool result = nested.Run();
  nested.CopyMessages(*this);
  // The nested run may have been stopped; this one stops with it.
  if (nested.halt_ && StopRequested()) halt_ = true;
  if (s.Modifier != mdCALL_AS_PROC) PushBoolean(result);
}

void TASMCodeRunner::DebugOutput(const TASMStatement&) {
  const TASMDataItem& value = args_[0];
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
    // Other tags, such as dtEmpty, log an empty text.
    default:
      break;
  }
  const TASMDataItem& kind = args_[1];
  // The range is checked before the cast to a byte, which would otherwise turn 256 into a
  // valid-looking 0.
  if (kind.Tag != dtNumber || kind.Number < 0 || kind.Number > 2)
    throw EScriptError("Вид сообщения должен быть 0, 1 или 2"_w);
  if (logTarget_) logTarget_->LogProc(static_cast<uint8_t>(kind.Number), text, 0, 1, 1);
  Report();
  args_.Clear();
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  results_.Clear();
}

void TASMCodeRunner::PackArguments(const TASMStatement& s) {
  args_.Clear();
  for (int32_t n = 0; n < s.Operand; ++n) {
    TScriptValue v = Pop();
    auto cell = std::make_shared<TASMDataItem>();
    cell->Tag = v.Tag;
    cell->Number = v.Number;
    cell->Text = std::move(v.Text);
    cell->Flag = v.Flag;
    cell->Object = v.Object;
    cell->Real = v.Real;
    if (cell->Tag == dtObject && cell->Object) {
      // The run knows its own stand-ins for objects; outside a run every
      // object is asked for the object behind it.
      cell->Object = run_ ? run_->ArgumentObject(cell->Object) : cell->Object->GetRealObject();
      if (!cell->Object) cell->Tag = dtEmpty;
    }
    // Popping yields the last argument first, so inserting at the front restores the written
    // order: 1, 2, 3 on the stack pop as 3, 2, 1 and end up as 1, 2, 3.
    args_.Insert(0, std::move(cell));
  }
}

void TASMCodeRunner::CreateDevice() {
  TObjectWithScriptSupport* made = nullptr;
  // With no device, or a first result that is not an object, made stays null and the script gets
  // an empty value.
  if (device_) {
    device_->ScriptCreateDevice(args_, results_);
    if (const TASMDataItemPtr r0 = ResultAt(0))
      if (r0->Tag == dtObject) made = r0->Object;
  }
  // Always one value: the assignment that follows takes it.
  if (made)
    PushObject(made);
  else
    PushEmpty();
  args_.Clear();
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  results_.Clear();
}

void TASMCodeRunner::InManifold() {
  TScriptValue v = Pop();
  bool found = false;
  for (const auto& a : args_) {
    // Types are never converted, so the number 1 does not match the real 1.0.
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
        // Reals must be exactly equal; there is no tolerance.
        found = a->Real == v.Real;
        break;
      // An empty value has no case, so it is not found even when the list holds an empty one.
      default:
        break;
    }
    if (found) break;
  }
  args_.Clear();
  PushBoolean(found);
}

}  // namespace kes::script
