// The operator dialogs of the scripts, headless: a message, a yes/no
// question, a choice among options, a text input and a pause. They live in
// the main thread. A presenter (IOperatorDialogs) is told when a dialog
// opens and when and how it closes; whoever answers (a test, later a client
// through the main window) calls TOperatorDialogs by the dialog's id.
//
// A question answers into the pending result cell the calling script waits
// on: the answer fields, the type, then the done field. Each question and
// the pause count down once a second; a question with countdown 0 stays
// open until answered. The pause also answers through a pending cell, so it
// holds only its own script while the main thread serves everything else.
//
// A question opened for a remote workplace (event words 12 and 13 set)
// also hands its answer to the remote-answer seam when it closes; the seam
// keeps whatever object it needs by the dialog's id, so no cell carries a
// raw object pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"

namespace kes::script {

enum class TDialogKind { dkMessage, dkQuestion, dkChoice, dkInput, dkPause };
enum class TDialogButton { dbYes, dbNo, dbOk, dbCancel };
// How a dialog closed: by an answer (a button, Enter), by its countdown, or
// by the system's close (no answer).
enum class TDialogClose { dcAnswered, dcCountdown, dcSystem };

struct TDialogInfo {
  int Id = 0;
  TDialogKind Kind = TDialogKind::dkMessage;
  std::string Caption;
  std::string Text;
  std::vector<std::string> Options;  // choices, numbered from 1
  int32_t Default = 0;               // button (6 yes) or 1-based choice
  int32_t Preselected = 0;           // choice shown selected, 0 for none
  int32_t Countdown = 0;             // seconds; 0: no countdown
};

// The presenter. Every call comes in the main thread.
class IOperatorDialogs {
 public:
  virtual ~IOperatorDialogs() = default;
  virtual void Opened(const TDialogInfo& info) = 0;
  // The countdown text after a tick ("Осталось:%d"); by default ignored.
  virtual void CountdownShown(int /*id*/, const std::string& /*text*/) {}
  virtual void Closed(int id, TDialogClose how) = 0;
};

// The remote-answer seam: the workplace model implements it.
class IRemoteAnswer {
 public:
  virtual ~IRemoteAnswer() = default;
  // When a question for a remote workplace opens.
  virtual void PrepareRemote(int id, const TEvRunningScript& event,
                             const TASMDataItemPtr& cell) = 0;
  // When it closes, answered or not.
  virtual void SendAnswerToRemote(int id, const TEvRunningScript& event,
                                  const TASMDataItemPtr& cell) = 0;
};

// The headless presenter: one log line per dialog opened; the countdown
// answers.
class TLogDialogPresenter : public IOperatorDialogs {
 public:
  // `line` gets Windows-1251 text; stderr (as UTF-8) when not given.
  explicit TLogDialogPresenter(std::function<void(const std::string&)> line = {});
  void Opened(const TDialogInfo& info) override;
  void Closed(int id, TDialogClose how) override;

 private:
  std::function<void(const std::string&)> line_;
};

class TOperatorDialogs {
 public:
  // Questions open at once beyond this are not kept: the oldest is closed
  // by the system (unanswered), so a script in a loop cannot fill memory.
  static constexpr std::size_t kMaxOpenDialogs = 64;
  static constexpr unsigned kTickMs = 1000;

  // In the main thread. With `timers` false nothing ticks on its own: the
  // owner (a test) calls Tick.
  explicit TOperatorDialogs(IOperatorDialogs* presenter, bool timers = true);
  // Closes every dialog by the system; a pause is ended (its script goes on).
  ~TOperatorDialogs();
  TOperatorDialogs(const TOperatorDialogs&) = delete;
  TOperatorDialogs& operator=(const TOperatorDialogs&) = delete;

  void SetPresenter(IOperatorDialogs* presenter) { presenter_ = presenter; }
  void SetRemoteAnswer(IRemoteAnswer* remote) { remote_ = remote; }

  // TDlgError: no answer; closes by Press(dbOk) or Close.
  int ShowMessage(const std::string& caption, const std::string& text);
  // TDlgQueryOperator: answer 6 (yes) or 7 (no); the countdown presses yes
  // when the default is 6, else no.
  int ShowQuestion(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                   const std::string& caption, const std::string& text, int32_t countdown,
                   int32_t defaultButton);
  // TDlgChangeQueryOperator: answer the option chosen (1-based) or -1.
  int ShowChoice(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                 const std::string& caption, const std::string& text,
                 std::vector<std::string> options, int32_t countdown, int32_t defaultChoice);
  // TDlgInputOperator: answer the text (empty when cancelled or timed out).
  int ShowInput(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                const std::string& prompt, int32_t countdown);
  // TfrmPause: done once the seconds have been counted down; at once below 1.
  int ShowPause(const TASMDataItemPtr& cell, int32_t seconds);

  // By id; an id that is not open (or a button the dialog has not) does
  // nothing and answers false.
  bool Press(int id, TDialogButton button);
  bool Select(int id, int32_t option);  // 0: none selected
  bool SetText(int id, const std::string& text);
  bool Close(int id);  // the system's close: no answer
  // One second of every open dialog's countdown (what the timers do).
  void Tick(int id);
  void TickAll();

  bool IsOpen(int id) const { return dialogs_.count(id) != 0; }
  std::size_t OpenCount() const { return dialogs_.size(); }
  const TDialogInfo* Info(int id) const;

 private:
  struct TDialog;
  int Open(std::unique_ptr<TDialog> d);
  void Finish(int id, TDialogClose how);
  void Answer(TDialog& d, const TWaitAnswer& answer, int32_t done, TDialogClose how);
  void Timer(platform::TMessage& msg);

  IOperatorDialogs* presenter_;
  IRemoteAnswer* remote_ = nullptr;
  bool timers_;
  platform::TMessageWindow wnd_;
  int nextId_ = 0;
  std::map<int, std::unique_ptr<TDialog>> dialogs_;  // by id, oldest first
};

}  // namespace kes::script
