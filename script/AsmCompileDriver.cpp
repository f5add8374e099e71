// The compile driver of the virtual machine (TSyntaxChecker), the data cells
// of a compiled script, the two process-wide locks of the scripts and the
// messages a run keeps.
#include "script/AsmCodeRunner.h"

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmInstructions.h"

namespace kes::script {

using platform::ERangeError;
using platform::Format;

// The function-local static is built once, on the first call, even when several threads arrive
// together. Callers get the one process-wide mutex by reference and do the locking themselves.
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
  // The order is fixed: in a fresh list these become cells 0 to 3, and TASMCodeRunner::Run writes
  // the device object into cell 0 and the event number into cell 1.
  TASMDataItem device, event, yes, no;
  device.Tag = dtObject;
  event.SetNumber(0);
  yes.SetBoolean(true);
  no.SetBoolean(false);
  for (TASMDataItem* c : {&device, &event, &yes, &no}) {
    c->Predefined = true;
    cells_.push_back(*c);
  }
}

// With four cells, 0 to 3 pass while -1 and 4 raise. The reference points into the vector, so
// appending cells can invalidate it.
TASMDataItem& TASMDataCells::Cell(int64_t number) {
  if (number < 0 || number >= Count())
    throw ERangeError(
        Format("Data cell index out of bounds (%lld)", static_cast<long long>(number)));
  return cells_[static_cast<size_t>(number)];
}

// --- TSyntaxChecker --------------------------------------------------------------

TSyntaxChecker::TSyntaxChecker(const RScriptInfo& info) : info_(info), compiler_(info) {}

bool TSyntaxChecker::Compile() {
  // A repeated compile starts from an empty listing and fresh cells; the message table is not
  // cleared here.
  code_.clear();
  data_ = TASMDataCells();
  try {
    compiler_.Compile(data_, code_);
  } catch (const std::exception& e) {
    TError message;
    message.Kind = ekException;
    message.Text = e.what();
    Messages().AddError(message);
  }
  // The result looks only at the messages, while this flag also needs the compiler to have
  // finished, so Run tests the flag again after a successful return.
  compiled_ = compiler_.Compiled() && Messages().ErrorCount() == 0;
  return Messages().ErrorCount() == 0;
}

void TSyntaxChecker::Report() {
  Messages().Report([this](uint8_t kind, const std::string& text, int32_t length, int32_t column,
                           int32_t line) { SendMessage(kind, text, length, column, line); });
}

void TSyntaxChecker::SendMessage(uint8_t kind, std::string_view text, int32_t length,
                                 int32_t column, int32_t line) {
  if (logTarget_) logTarget_->LogProc(kind, text, length, column, line);
}

// --- Messages of a run -----------------------------------------------------------

bool TASMCodeRunner::RoomForMessage() {
  if (Messages().Count() < kMaxRunMessages) return true;
  if (!messagesCut_) {
    // Set before the note is added, so the note appears once. It goes straight to the table and
    // takes one place beyond the limit.
    messagesCut_ = true;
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
  message.Text = std::string(text.substr(0, TMainSciptObj::kMaxLogTextBytes));
  if (at) {
    message.Line = at->Position.Line;
    // The start column is derived from the end: EndColumn 12 with Length 5 gives 7.
    message.Column = at->Position.EndColumn - at->Position.Length;
    message.Length = at->Position.Length;
  }
  Messages().AddError(message);
}

void TASMCodeRunner::RuntimeError(const TASMStatement& s, std::string_view text, bool halt) {
  AddMessage(ekError, "[" + std::string(OpcodeName(s.Opcode)) + "] " + std::string(text), &s);
  // Nothing is thrown, so no ПОПЫТКА block sees this error. The current instruction finishes, then
  // the loop in Execute stops and still returns true.
  if (halt) halt_ = true;
}

void TASMCodeRunner::CopyMessages(TASMCodeRunner& target) const {
  const TErrorsTable& own = const_cast<TASMCodeRunner*>(this)->Messages();
  for (int i = 0; i < own.Count() && target.RoomForMessage(); ++i)
    target.Messages().AddError(own.Item(i));
}

}  // namespace kes::script
