// The compile driver and the stack virtual machine of the scripts. A script
// is compiled from its text at every run and executed at once in the calling
// thread; every call into an object leaves through the object's
// ExecuteScriptCommand (for a script thread a proxy, see ProxyScriptRSObj.h).
// The machine knows nothing of the host: it sees the run it belongs to only
// through IScriptRun (ScriptRun.h), which the host's script threads implement.
//
// A run executes the listing through its translated form (AsmTranslated.cpp):
// the same instructions with the same numbers, the common shapes done as one
// operation each; the listing and every message stay as compiled.
//
// Files: AsmCompileDriver.cpp (TSyntaxChecker, the data cells, the locks, the
// run's messages), AsmCodeRunner.cpp (the run and the plain instruction loop
// with expressions and jumps), AsmTranslated.cpp (the translated form),
// AsmOtherInstructions.cpp (the rarer instructions), AsmCalls.cpp,
// AsmDateTime.cpp, AsmString.cpp, AsmRandom.cpp.
//
// The machine never traps: integer overflow, division by zero, bad indexes
// and conversions are exceptions of the script, handled by its innermost
// active ПОПЫТКА block or ending the run with a message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "script/AsmDataItem.h"
#include "script/AsmStatement.h"
#include "script/EvRunningScript.h"
#include "script/ObjectWithScriptSupport.h"
#include "script/ScriptCompiler.h"

namespace kes::script {

class IScriptRun;

// Held while a call's result list is cleared, and by the main thread while it
// appends late answers to a waiting call's results.
std::mutex& ScriptResultsLock();
// Serialises the reading of nested script files.
std::mutex& ScriptFilesLock();

// The data cells of one compiled script.
class TASMDataCells : public TDataCellList {
 public:
  int Count() const override { return static_cast<int>(cells_.size()); }
  void AppendPredefined() override;
  void AppendEmpty(int cells) override { cells_.resize(cells_.size() + cells); }
  // Checked: a cell number outside the list raises ERangeError.
  TASMDataItem& Cell(int64_t number);
  // The cell, or nil for a number outside the list.
  TASMDataItem* Find(int64_t number) {
    return number >= 0 && number < static_cast<int64_t>(cells_.size())
               ? &cells_[static_cast<size_t>(number)]
               : nullptr;
  }
  const TASMDataItem* Find(int64_t number) const {
    return const_cast<TASMDataCells*>(this)->Find(number);
  }
  // The cells themselves, for code whose cell numbers were checked once
  // against Count() (the count stays the same for the whole run).
  TASMDataItem* Raw() { return cells_.data(); }

 private:
  std::vector<TASMDataItem> cells_;
};

class TSyntaxChecker {
 public:
  explicit TSyntaxChecker(const RScriptInfo& info);
  virtual ~TSyntaxChecker() = default;
  TSyntaxChecker(const TSyntaxChecker&) = delete;
  TSyntaxChecker& operator=(const TSyntaxChecker&) = delete;

  // Every stage in order; true when the message table holds no error. An
  // exception of a stage becomes a message of kind 3.
  bool Compile();
  // Every message to the log target, then the summary line.
  void Report();
  void SendMessage(uint8_t kind, std::string_view text, int32_t length, int32_t column,
                   int32_t line);

  TMainSciptObj* LogTarget() const { return logTarget_; }
  void SetLogTarget(TMainSciptObj* target) { logTarget_ = target; }
  TScriptTables& Tables() { return compiler_.Tables(); }
  TErrorsTable& Messages() { return compiler_.Tables().Errors; }
  bool Compiled() const { return compiled_; }
  const TASMCodeList& Code() const { return code_; }

 protected:
  RScriptInfo info_;
  TScriptCompiler compiler_;
  TASMCodeList code_;
  TASMDataCells data_;
  bool compiled_ = false;
  TMainSciptObj* logTarget_ = nullptr;
};

class TASMCodeRunner : public TSyntaxChecker {
 public:
  // Nested scripts (ВЫПОЛНИТЬ) run in the same thread at most this deep.
  static constexpr int kMaxNesting = 16;
  // Longest file ВЫПОЛНИТЬ reads as a script.
  static constexpr size_t kMaxScriptFileBytes = 16 * 1024 * 1024;
  // Messages a run keeps (compile messages included); later ones are
  // dropped, except the one that tells why the run ended.
  static constexpr int kMaxRunMessages = 10000;
  // Longest text a script builds by joining texts.
  static constexpr size_t kMaxStringBytes = 64 * 1024 * 1024;

  explicit TASMCodeRunner(const RScriptInfo& info, int nesting = 0);

  // Compiles when needed and executes; false when the compile failed, the
  // script has no cells, or an exception nobody handled ended it.
  bool Run();
  // Makes a runner, runs it, reports to the device object and frees it.
  static bool RunScript(const RScriptInfo& info, TMainSciptObj* device,
                        const TEvRunningScript& event, int32_t eventNumber);
  // Appends a copy of every message to another runner's table (which adds
  // its prefix), as far as that runner has room for them.
  void CopyMessages(TASMCodeRunner& target) const;

  void SetDevice(TMainSciptObj* device) { device_ = device; }
  void SetEventNumber(int32_t number) { eventNumber_ = number; }
  void SetEvent(const TEvRunningScript& event) { event_ = event; }
  // On (the default): the listing is translated into the machine's own form
  // when the run starts and that form runs. Off: the listed instructions are
  // interpreted one by one. Both give the same results and messages; the
  // plain road stays for the tests that compare the two.
  void SetTranslated(bool on) { translated_ = on; }

 private:
  // One operation of the translated form (AsmTranslated.cpp), at the number
  // of the listed instruction where it starts: either that one instruction
  // or a group of them that starts there and that no jump enters past its
  // start. Cell numbers, constant positions and jump targets are checked
  // when the listing is translated.
  struct TFastOp {
    uint8_t Kind = 0;             // what the operation does (AsmTranslated.cpp)
    uint8_t Op = 0;               // the opcode it computes with (ADD, SUB, GT, ...)
    bool Back = false;            // its jump goes back: the stop request is tested there
    int32_t Next = 0;             // the instruction after the group
    int32_t A = 0, B = 0, C = 0;  // cells, a constant's position
    int32_t Target = 0;           // jump target, as listed
    int32_t Land = 0;             // where the jump lands: the target past its NOPs
    int64_t K = 0;                // a number constant
    // A ДЛЯ step that does the loop's test as well: the bound, where the
    // loop's exit jump goes and lands, and the first instruction of the body.
    int64_t Bound = 0;
    int32_t ExitTarget = 0, ExitLand = 0, Body = 0;
    bool ExitBack = false;
    // Bound when the run starts, from the numbers above: the code of the
    // operation, the operations it goes on with, and the cells A, B and C
    // (nil for a number that names no cell). A pass then neither scales an
    // index nor looks the kind up in a table.
    const void* Code = nullptr;
    const TFastOp* NextOp = nullptr;
    const TFastOp* LandOp = nullptr;
    const TFastOp* BodyOp = nullptr;
    const TFastOp* ExitLandOp = nullptr;
    TASMDataItem* CellA = nullptr;
    TASMDataItem* CellB = nullptr;
    TASMDataItem* CellC = nullptr;
  };

  // One entry of the handler stack: an active ПОПЫТКА block.
  struct THandler {
    int Try;       // its TRY instruction
    int Except;    // its EXCEPT instruction, where the guarded list ends
    size_t Depth;  // value-stack depth at the TRY
  };

  // The instruction loop, with the instructions of expressions and loops
  // inlined; false when the run was stopped or ended by an exception.
  [[gnu::flatten]] bool Execute();
  // The translated form: made from the listing, then run in its place with
  // the same results and messages (AsmTranslated.cpp).
  void Translate();
  TFastOp TranslateAt(int i, const std::vector<bool>& target);
  bool ExecuteTranslated();
  // One listed instruction run as the plain machine runs it, inside the
  // translated form; false when the run ends there.
  bool ExecutePlain(int& ip);
  // An exception of the instruction: false when no ПОПЫТКА block takes it.
  [[gnu::noinline]] bool Handle(const std::exception& e, const TASMStatement& s);
  void ExecuteInstruction(const TASMStatement& s);
  [[gnu::noinline]] void ExecuteOther(const TASMStatement& s);
  // Drops the blocks whose guarded list does not hold the instruction.
  void LeaveBlocksNotHolding(int instruction);
  void Jump(const TASMStatement& s, int32_t target);

  // Value stack.
  void Push(TStackItem item) { stack_.push_back(std::move(item)); }
  void PushNumber(int64_t v);
  void PushString(std::string v);
  void PushBoolean(bool v);
  void PushObject(TObjectWithScriptSupport* v);
  void PushReal(double v);
  void PushEmpty();
  template <class Cell>
  void PushCell(const Cell& cell);
  TStackItem PopRaw();
  [[gnu::noinline]] TScriptValue Pop();
  TScriptValue ValueOf(const TStackItem& item);
  bool NumberOf(const TStackItem& item, int64_t& number) const;
  // The text an entry stands for, read where it is (the entry, the
  // string-constant table or a cell holding a text); nil for anything else.
  const std::string* TextOf(const TStackItem& item);
  // Inlined into the dispatch: the common cases, done on the stack entries.
  bool AssignInPlace();
  bool ArithmeticInPlace(uint8_t op);
  bool CompareInPlace(uint8_t op);
  // The general roads, kept out of the dispatch.
  [[gnu::noinline]] void Assign();
  [[gnu::noinline]] void ArithmeticOfValues(const TASMStatement& s);
  [[gnu::noinline]] void CompareValues(const TASMStatement& s);

  // A run-time error of kind 2 at the instruction; most of them halt.
  [[gnu::noinline]] void RuntimeError(const TASMStatement& s, std::string_view text,
                                      bool halt = true);
  void AddMessage(uint8_t kind, std::string_view text, const TASMStatement* at,
                  bool always = false);
  // False once the run holds kMaxRunMessages messages (saying so once).
  bool RoomForMessage();

  void Arithmetic(const TASMStatement& s);
  void Compare(const TASMStatement& s);
  // The rarer instructions, by group (AsmOtherInstructions.cpp).
  void Logic(const TASMStatement& s);
  void Conversion(const TASMStatement& s);
  void CheckBounds(const TASMStatement& s);
  void ExceptionBlock(const TASMStatement& s);

  // Calls (AsmCalls.cpp).
  void CallMethod(const TASMStatement& s);
  void PackArguments(const TASMStatement& s);
  void CreateDevice();
  void InManifold();
  // Result i of the call, nil past the end; read under the results lock.
  TASMDataItemPtr ResultAt(int i);
  void ExecuteCode(const TASMStatement& s);
  void DebugOutput(const TASMStatement& s);
  // Waits for a pending answer for at most `seconds`; false when stopped.
  bool WaitPending(TASMDataItem& cell, int64_t seconds);

  // Dates and times (AsmDateTime.cpp), texts (AsmString.cpp), random numbers
  // (AsmRandom.cpp).
  void DateTime(const TASMStatement& s);
  void StringPart(const TASMStatement& s);
  // ЛЕВ, ПРАВ and СРЕД on a text and numbers read where they are; false
  // (nothing done) for anything else, which takes the general road.
  bool StringPartInPlace(uint8_t op);
  void StringLength();
  void Random();

  // The run: nil outside a script thread, where a pause sleeps and nothing stops it.
  bool StopRequested() const;
  bool Pause(uint64_t ms);
  IScriptRun* run_ = nullptr;

  int nesting_;
  TEvRunningScript event_;
  bool halt_ = false;
  int32_t ip_ = 0;
  bool jumped_ = false;
  std::vector<TStackItem> stack_;
  std::vector<THandler> handlers_;
  TCoreProcArgList args_;
  TCoreProcRetValueList results_;
  TMainSciptObj* device_ = nullptr;
  int32_t eventNumber_ = 0;
  std::string exceptionText_;
  bool messagesCut_ = false;
  bool translated_ = true;
  std::vector<TFastOp> fast_;
};

}  // namespace kes::script
