// The headless operator dialogs: their countdowns, answers and closing, the
// remote-answer seam and the log presenter.
#include "script/OperatorDialogs.h"

#include <iostream>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::script {

using platform::Format;

// State of one dialog, held in dialogs_ by unique_ptr from Open to Finish. The object stays at one
// address while the map changes, so references to it hold until Finish destroys it.
struct TOperatorDialogs::TDialog {
  TDialogInfo info;
  TASMDataItemPtr cell;  // nil for the message
  TEvRunningScript event;
  // Decided in Open; makes Finish pass the cell on to the remote workplace.
  bool remote = false;
  // Counted from 1; 0 means nothing is selected.
  int32_t selected = 0;  // the choice shown selected
  std::string text;      // the input's edit field
  // Counted down by Tick for a pause; the other kinds count in info.Countdown.
  int32_t shown = 0;     // the pause's seconds left
};

namespace {

const char* KindName(TDialogKind kind) {
  switch (kind) {
    case TDialogKind::dkMessage:
      return "message";
    case TDialogKind::dkQuestion:
      return "question";
    case TDialogKind::dkChoice:
      return "choice";
    case TDialogKind::dkInput:
      return "input";
    case TDialogKind::dkPause:
      return "pause";
  }
  return "?";
}

// Keeps a dialog's caption or text from spreading its log record over several lines.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return platform::TrimRight(text);
}

TWaitAnswer NumberAnswer(int32_t v) {
  TWaitAnswer a;
  a.NumberAnswer = v;
  a.AnswerType = dtNumber;
  return a;
}
TWaitAnswer TextAnswer(std::string text) {
  TWaitAnswer a;
  a.TextAnswer = std::move(text);
  a.AnswerType = dtString;
  return a;
}
// The pause answers nothing: type 8 makes the machine skip the cell.
TWaitAnswer NoAnswer() {
  TWaitAnswer a;
  a.AnswerType = 8;
  return a;
}

TDialogInfo MakeInfo(TDialogKind kind, std::string caption, std::string text, int32_t def,
                     int32_t countdown) {
  TDialogInfo info;
  info.Kind = kind;
  info.Caption = std::move(caption);
  info.Text = std::move(text);
  info.Default = def;
  // A negative countdown becomes 0, which Tick treats as no limit and ShowPause as an immediate
  // end.
  info.Countdown = countdown < 0 ? 0 : countdown;
  return info;
}

// The cell as a shown window prepares it: done and the answer cleared, the
// answer type set; the script's time-out stays.
void PrepareCell(TASMDataItem& cell, uint8_t type) {
  const int32_t timeOut = cell.Wait.TimeOut;
  cell.Wait.Reset();
  cell.Wait.TimeOut = timeOut;
  cell.Wait.SetAnswerType(type);
}

}  // namespace

TLogDialogPresenter::TLogDialogPresenter(std::function<void(const std::string&)> line)
    : line_(std::move(line)) {}

// Writes one line such as: dialog 3 question "C" "T" default 6 countdown 30. Options are numbered
// from 1, the same numbers that Select takes and a choice answers with.
void TLogDialogPresenter::Opened(const TDialogInfo& info) {
  std::string line = Format("dialog %d %s \"%s\" \"%s\"", info.Id, KindName(info.Kind),
                            OneLine(info.Caption).c_str(), OneLine(info.Text).c_str());
  for (std::size_t i = 0; i < info.Options.size(); ++i)
    line += Format(" %zu:%s", i + 1, info.Options[i].c_str());
  if (info.Kind != TDialogKind::dkMessage)
    line += Format(" default %d countdown %d", info.Default, info.Countdown);
  if (line_)
    line_(line);
  else
    std::cerr << platform::AnsiToUtf8(line) << "\n";
}

void TLogDialogPresenter::Closed(int, TDialogClose) {}

// The window exists only to receive timer messages. With timers off, countdowns move only when
// TickAll or Tick is called.
TOperatorDialogs::TOperatorDialogs(IOperatorDialogs* presenter, bool timers)
    : presenter_(presenter), timers_(timers) {
  if (timers_) wnd_ = platform::TMessageWindow([this](platform::TMessage& msg) { Timer(msg); });
}

// Every pass removes the first dialog, so the loop ends. Pauses are answered, while the cells of
// other kinds stay as they are. Presenter and remote seam are still called here, so they must
// outlive this object.
TOperatorDialogs::~TOperatorDialogs() {
  while (!dialogs_.empty()) {
    TDialog& d = *dialogs_.begin()->second;
    if (d.info.Kind == TDialogKind::dkPause)
      Answer(d, NoAnswer(), 1, TDialogClose::dcSystem);
    else
      Finish(d.info.Id, TDialogClose::dcSystem);
  }
}

void TOperatorDialogs::Timer(platform::TMessage& msg) {
  // Open uses the dialog's id as the timer id, so WParam names the dialog directly.
  if (msg.Msg == platform::WM_TIMER) Tick(static_cast<int>(msg.WParam));
}

// The pointer holds until that dialog finishes; null for an unknown or finished id.
const TDialogInfo* TOperatorDialogs::Info(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second->info;
}

// Common end of all Show methods: makes room, assigns the id, registers the dialog, then tells the
// remote seam and the presenter and starts the timer. The cell must be prepared beforehand, since
// the remote seam receives it here.
int TOperatorDialogs::Open(std::unique_ptr<TDialog> d) {
  // At the limit the first dialog in the map is closed to admit the new one; a pause is answered
  // first so that its script goes on.
  while (dialogs_.size() >= kMaxOpenDialogs) {
    TDialog& oldest = *dialogs_.begin()->second;
    if (oldest.info.Kind == TDialogKind::dkPause)
      Answer(oldest, NoAnswer(), 1, TDialogClose::dcSystem);
    else
      Finish(oldest.info.Id, TDialogClose::dcSystem);
  }
  const int id = ++nextId_;
  d->info.Id = id;
  // A remote answer needs a cell to read it from and both host and port to send it to.
  d->remote = d->cell && !d->event.RemoteHost.empty() && d->event.RemotePort != 0;
  // Taken before the move: only the pointer moves into the map, not the object.
  TDialog& ref = *d;
  dialogs_.emplace(id, std::move(d));
  if (ref.remote && remote_) remote_->PrepareRemote(id, ref.event, ref.cell);
  if (presenter_) presenter_->Opened(ref.info);
  // A pause shows its seconds at once; the others show a dash until the first tick. A countdown of
  // 30 therefore goes from the dash to 29, and one of 0 keeps the dash.
  if (presenter_ && ref.info.Kind != TDialogKind::dkMessage)
    presenter_->CountdownShown(id, ref.info.Kind == TDialogKind::dkPause
                                       ? Format("%d", ref.shown)
                                       : "Осталось:-"_w.data() + std::string());
  if (timers_ && ref.info.Kind != TDialogKind::dkMessage)
    platform::SetTimer(wnd_.Handle(), static_cast<std::uintptr_t>(id), kTickMs);
  return id;
}

// Ends a dialog without touching its cell; an unknown id is ignored.
void TOperatorDialogs::Finish(int id, TDialogClose how) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return;
  std::unique_ptr<TDialog> d = std::move(it->second);
  // Removed before the callbacks, so a nested call with this id finds nothing. The local d keeps
  // event and cell alive until the remote seam has had them.
  dialogs_.erase(it);
  if (timers_) platform::KillTimer(wnd_.Handle(), static_cast<std::uintptr_t>(id));
  if (presenter_) presenter_->Closed(id, how);
  if (d->remote && remote_) remote_->SendAnswerToRemote(id, d->event, d->cell);
}

// The cell is filled first because Finish may send it to the remote workplace. Finish also
// destroys d, so callers must not use it afterwards.
void TOperatorDialogs::Answer(TDialog& d, const TWaitAnswer& answer, int32_t done,
                              TDialogClose how) {
  if (d.cell) d.cell->Wait.Answer(answer, done);
  Finish(d.info.Id, how);
}

// No script waits for a message: without a cell it is never remote, and it gets no timer.
int TOperatorDialogs::ShowMessage(const std::string& caption, const std::string& text) {
  auto d = std::make_unique<TDialog>();
  d->info.Kind = TDialogKind::dkMessage;
  d->info.Caption = caption;
  d->info.Text = text;
  return Open(std::move(d));
}

// The cell must not be nil, because it is prepared through the pointer. The dialog shares it, so
// the answer reaches whoever else holds it.
int TOperatorDialogs::ShowQuestion(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                                   const std::string& caption, const std::string& text,
                                   int32_t countdown, int32_t defaultButton) {
  auto d = std::make_unique<TDialog>();
  d->info = MakeInfo(TDialogKind::dkQuestion, caption, text, defaultButton, countdown);
  d->cell = cell;
  d->event = event;
  PrepareCell(*cell, dtNumber);
  return Open(std::move(d));
}

int TOperatorDialogs::ShowChoice(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                                 const std::string& caption, const std::string& text,
                                 std::vector<std::string> options, int32_t countdown,
                                 int32_t defaultChoice) {
  auto d = std::make_unique<TDialog>();
  // Read before options is moved away below.
  const int32_t n = static_cast<int32_t>(options.size());
  // A default is preselected only among two or more options: of three options, default 2 selects 2
  // and default 5 selects nothing. info.Default keeps the given value for the time-out.
  d->selected = n >= 2 && defaultChoice >= 1 && defaultChoice <= n ? defaultChoice : 0;
  d->info = MakeInfo(TDialogKind::dkChoice, caption, text, defaultChoice, countdown);
  d->info.Options = std::move(options);
  d->info.Preselected = d->selected;
  d->cell = cell;
  d->event = event;
  PrepareCell(*cell, dtNumber);
  return Open(std::move(d));
}

int TOperatorDialogs::ShowInput(const TASMDataItemPtr& cell, const TEvRunningScript& event,
                                const std::string& prompt, int32_t countdown) {
  auto d = std::make_unique<TDialog>();
  d->info = MakeInfo(TDialogKind::dkInput, std::string("Запрос параметра"_w), prompt, 0, countdown);
  d->cell = cell;
  d->event = event;
  PrepareCell(*cell, dtString);
  return Open(std::move(d));
}

// No event is stored, so RemoteHost stays empty and a pause is never remote.
int TOperatorDialogs::ShowPause(const TASMDataItemPtr& cell, int32_t seconds) {
  auto d = std::make_unique<TDialog>();
  d->info = MakeInfo(TDialogKind::dkPause, std::string("Пауза"_w), "", 0, seconds);
  d->shown = d->info.Countdown;
  d->cell = cell;
  PrepareCell(*cell, 8);
  TDialog& ref = *d;
  const int id = Open(std::move(d));
  // A pause of zero seconds is opened and answered at once, so the returned id already names no
  // open dialog.
  if (ref.shown < 1) Answer(ref, NoAnswer(), 1, TDialogClose::dcCountdown);
  return id;
}

// Returns false and leaves the dialog open when the id is unknown or its kind lacks that button.
bool TOperatorDialogs::Press(int id, TDialogButton button) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return false;
  TDialog& d = *it->second;
  switch (d.info.Kind) {
    case TDialogKind::dkMessage:
      if (button != TDialogButton::dbOk) return false;
      Finish(id, TDialogClose::dcAnswered);
      return true;
    case TDialogKind::dkQuestion: {
      if (button != TDialogButton::dbYes && button != TDialogButton::dbNo) return false;
      // Yes answers 6 and no answers 7; the number serves both as the answer and as the done
      // value.
      const int32_t v = button == TDialogButton::dbYes ? 6 : 7;
      Answer(d, NumberAnswer(v), v, TDialogClose::dcAnswered);
      return true;
    }
    case TDialogKind::dkChoice: {
      if (button != TDialogButton::dbOk && button != TDialogButton::dbCancel) return false;
      // Cancel, and OK with nothing selected, both answer -1.
      const int32_t v = button == TDialogButton::dbOk && d.selected > 0 ? d.selected : -1;
      Answer(d, NumberAnswer(v), v, TDialogClose::dcAnswered);
      return true;
    }
    case TDialogKind::dkInput: {
      if (button != TDialogButton::dbOk && button != TDialogButton::dbCancel) return false;
      // Cancel answers with empty text, exactly as a time-out does, so the script cannot tell the
      // two from an empty entry.
      Answer(d, TextAnswer(button == TDialogButton::dbOk ? d.text : std::string()), 1,
             TDialogClose::dcAnswered);
      return true;
    }
    case TDialogKind::dkPause:
      return false;
  }
  return false;
}

// Option 0 clears the selection. The choice counts only once OK is pressed.
bool TOperatorDialogs::Select(int id, int32_t option) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end() || it->second->info.Kind != TDialogKind::dkChoice) return false;
  TDialog& d = *it->second;
  if (option < 0 || option > static_cast<int32_t>(d.info.Options.size())) return false;
  d.selected = option;
  return true;
}

// Replaces the whole edit text, which reaches the cell only through OK.
bool TOperatorDialogs::SetText(int id, const std::string& text) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end() || it->second->info.Kind != TDialogKind::dkInput) return false;
  it->second->text = text;
  return true;
}

// Except for a pause, the dialog goes away with its cell unanswered.
bool TOperatorDialogs::Close(int id) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return false;
  TDialog& d = *it->second;
  // The system's close of a pause ends it: nobody would be left to end it.
  if (d.info.Kind == TDialogKind::dkPause)
    Answer(d, NoAnswer(), 1, TDialogClose::dcSystem);
  else
    Finish(id, TDialogClose::dcSystem);
  return true;
}

void TOperatorDialogs::TickAll() {
  // The ids are copied first because Tick can remove dialogs, which would break a walk over the
  // map itself. An id that has gone by its turn is ignored.
  std::vector<int> ids;
  for (const auto& [id, d] : dialogs_) ids.push_back(id);
  for (int id : ids) Tick(id);
}

// Counts one step of one dialog, and on the last step gives the answer that stands for no reply.
void TOperatorDialogs::Tick(int id) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return;
  TDialog& d = *it->second;
  switch (d.info.Kind) {
    case TDialogKind::dkMessage:
      return;
    case TDialogKind::dkPause:
      // A pause of 3 shows 2, then 1, and on the third tick shows 0 and ends.
      if (--d.shown > 0) {
        if (presenter_) presenter_->CountdownShown(id, Format("%d", d.shown));
        return;
      }
      if (presenter_) presenter_->CountdownShown(id, "0");
      Answer(d, NoAnswer(), 1, TDialogClose::dcCountdown);
      return;
    default:
      break;
  }
  // Without a countdown the dialog waits for a button or a close.
  if (d.info.Countdown <= 0) return;
  --d.info.Countdown;
  if (presenter_) presenter_->CountdownShown(id, Format("Осталось:%d"_w.data(), d.info.Countdown));
  if (d.info.Countdown > 0) return;
  switch (d.info.Kind) {
    case TDialogKind::dkQuestion: {
      // Any default other than 6 counts as no.
      const int32_t v = d.info.Default == 6 ? 6 : 7;
      Answer(d, NumberAnswer(v), v, TDialogClose::dcCountdown);
      return;
    }
    case TDialogKind::dkChoice: {
      // The given default is the answer, not d.selected: an option picked without OK is ignored.
      const int32_t v = d.info.Default;
      Answer(d, NumberAnswer(v), v, TDialogClose::dcCountdown);
      return;
    }
    case TDialogKind::dkInput:
      // Text typed but not confirmed is dropped.
      Answer(d, TextAnswer(""), 1, TDialogClose::dcCountdown);
      return;
    default:
      return;
  }
}

}  // namespace kes::script
