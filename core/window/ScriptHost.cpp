/*
 * Gives scripts and the object model access to the window: most methods pass straight on to the
 * form, while names are resolved here. A called name is tried as the window's caption, then as a
 * collection, and last goes to the built-in functions, which are created at the first such call
 * and cannot be created again once FreeBuiltins has run. Requests for the operator shell are
 * packed into a fixed byte record and posted to the event sender. The start or end of an output's
 * control program is reported three ways: on the monitor, as a queued RPC event and as an event
 * record.
 */
#include "core/window/ScriptHost.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/window/KesCore.h"
#include "core/window/Monitor.h"
#include "model/devices/Components.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "script/ScripObj.h"
#include "script/TypeElement.h"
#include "script/uMainKestraWorkPlace.h"

namespace kes::core {

using platform::UpperCase;
using platform::literals::operator""_w;
using script::TCoreCollection;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;

namespace {

template <class T>
void PutLE(std::uint8_t* at, T value) {
  // The bytes are copied as they lie in memory, so the record has the host's byte order. memcpy is
  // needed because fields start at unaligned offsets such as 51 and 55.
  std::memcpy(at, &value, sizeof value);
}

// The window's collections by the names scripts give them.
enum class TCollectionName {
  // A new collection needs an enumerator here, a row in CollectionNames and a case in
  // CollectionByName. If the case is left out, the name counts as known but yields nullptr, and
  // the script gets an empty cell.
  Ports,
  Devices,
  Loops,
  Cameras,
  VideoSystems,
  Outputs,
  Partitions,
  Readers,
  PartitionGroups,
  Doors,
  AccessZones,
  Employees,
  Scenarios,
  AccessLevels,
  Keys,
  Departments,
  Computers,
  Phones,
};

struct TNamedCollection {
  std::string_view Name;
  TCollectionName Collection;
};

// Spellings mix upper and lower case, so a lookup has to upper-case the table's side as well as
// the script's.
const std::vector<TNamedCollection>& CollectionNames() {
  static const std::vector<TNamedCollection> names = {
      {"ПОРТЫ"_w, TCollectionName::Ports},
      {"ПРИБОРЫ"_w, TCollectionName::Devices},
      {"ШЛЕЙФЫ"_w, TCollectionName::Loops},
      {"КАМЕРЫ"_w, TCollectionName::Cameras},
      {"ВИДЕОСИСТЕМЫ"_w, TCollectionName::VideoSystems},
      {"ВЫХОДЫ"_w, TCollectionName::Outputs},
      {"Разделы"_w, TCollectionName::Partitions},
      {"СЧИТЫВАТЕЛИ"_w, TCollectionName::Readers},
      {"ГруппыРазделов"_w, TCollectionName::PartitionGroups},
      {"ДВЕРИ"_w, TCollectionName::Doors},
      {"ЗОНЫДОСТУПА"_w, TCollectionName::AccessZones},
      {"СОТРУДНИКИ"_w, TCollectionName::Employees},
      {"СКРИПТЫ"_w, TCollectionName::Scenarios},
      {"ГРУППЫДОСТУПА"_w, TCollectionName::AccessLevels},
      {"ПАРОЛИ"_w, TCollectionName::Keys},
      {"ПОДРАЗДЕЛЕНИЯ"_w, TCollectionName::Departments},
      {"КОМПЬЮТЕРЫ"_w, TCollectionName::Computers},
      {"ТЕЛЕФОНЫ"_w, TCollectionName::Phones},
  };
  return names;
}

// The names IsCoreScriptMember knows: most collections and four built-ins,
// as the scripts of existing installations test them.
const std::vector<std::string_view>& CoreMemberNames() {
  // ВИДЕОСИСТЕМЫ, КОМПЬЮТЕРЫ and ТЕЛЕФОНЫ are absent here although CollectionNames has them:
  // IsCoreScriptMember answers false for these three, yet ExecuteScriptFunction still returns
  // their collections.
  static const std::vector<std::string_view> names = {
      "ПРИБОРЫ"_w,
      "ШЛЕЙФЫ"_w,
      "ВЫХОДЫ"_w,
      "СЧИТЫВАТЕЛИ"_w,
      "ГруппыРазделов"_w,
      "ПОРТЫ"_w,
      "КАМЕРЫ"_w,
      "Разделы"_w,
      "ДВЕРИ"_w,
      "ЗОНЫДОСТУПА"_w,
      "СОТРУДНИКИ"_w,
      "СКРИПТЫ"_w,
      "ПАРОЛИ"_w,
      "ГРУППЫДОСТУПА"_w,
      "ПОДРАЗДЕЛЕНИЯ"_w,
      "ВОСПРОИЗВЕСТИФАЙЛ"_w,
      "ЗапуститьПрограмму"_w,
      "ПОКАЗАТЬСООБЩЕНИЕ"_w,
      "ПАУЗА"_w,
  };
  return names;
}

// The position in the list is the tactic's number, so the order must not change. The list must
// hold exactly kOutputTactics names, because OutputTacticName checks its argument against that
// constant and not against the list's size.
const std::vector<std::string_view>& TacticNames() {
  static const std::vector<std::string_view> names = {
      "Не управлять"_w,
      "ВКЛЮЧИТЬ"_w,
      "ВЫКЛЮЧИТЬ"_w,
      "ВКЛЮЧИТЬ НА ВРЕМЯ"_w,
      "ВЫКЛЮЧИТЬ НА ВРЕМЯ"_w,
      "Мигать из состояния ВЫКЛЮЧЕНО"_w,
      "Мигать из состояния ВКЛЮЧЕНО"_w,
      "Мигать из состояния ВЫКЛЮЧЕНО НА ВРЕМЯ"_w,
      "Мигать из состояния ВКЛЮЧЕНО НА ВРЕМЯ"_w,
      "ЛАМПА"_w,
      "ПЦН"_w,
      "АСПТ"_w,
      "СИРЕНА"_w,
      "Пожарный ПЦН"_w,
      "ВЫХОД НЕИСПРАВНОСТИ"_w,
      "Пожарная ЛАМПА"_w,
      "Старая тактика ПЦН"_w,
      "Включить на время перед взятием"_w,
      "Выключить на время перед взятием"_w,
      "Включить на время при взятии"_w,
      "Выключить на время при взятии"_w,
      "Включить на время при снятии"_w,
      "Выключить на время при снятии"_w,
      "Включить на время при невзятии"_w,
      "Выключить на время при невзятии"_w,
      "Включить на время при нарушении ТЕХНОЛОГИЧЕСКОГО"_w,
      "Выключить на время при нарушении ТЕХНОЛОГИЧЕСКОГО"_w,
      "Включить при СНЯТИИ"_w,
      "Выключить при СНЯТИИ"_w,
      "Включить при ВЗЯТИИ"_w,
      "Выключить при ВЗЯТИИ"_w,
      "Включить при нарушении ТЕХНОЛОГИЧЕСКОГО"_w,
      "Выключить при нарушении ТЕХНОЛОГИЧЕСКОГО"_w,
      "АСПТ по 1 пожару"_w,
      "АСПТ по 2 пожарам"_w,
      "АСПТ по 1 пожару(без блокировки технологич.)"_w,
  };
  return names;
}

}  // namespace

// Packs a call into the fixed layout of TScriptRequestLayout. Whatever does not fit is cut without
// an error: the name at kNameLength bytes, the arguments after the sixth, a text after 255 bytes.
TScriptRequestRecord BuildScriptRequest(std::string_view name, TCoreProcArgList& args) {
  using L = TScriptRequestLayout;
  TScriptRequestRecord request;
  std::uint8_t* bytes = request.Bytes.data();
  const std::size_t nameLength = std::min(name.size(), TScriptRequestRecord::kNameLength);
  // The name is a counted string: its length byte comes first and no terminator is written, so a
  // reader has to go by the count.
  bytes[L::kNameOffset] = static_cast<std::uint8_t>(nameLength);
  std::memcpy(bytes + L::kNameOffset + 1, name.data(), nameLength);
  const int count = std::min(args.Count(), L::kMaxArguments);
  PutLE<std::int32_t>(bytes + L::kCountOffset, count);
  for (int i = 0; i < count; ++i) {
    // Slots have a fixed size, so the second argument starts at 55 + 260 = 315 and the sixth ends
    // at 55 + 6 * 260 = 1615, whatever the cells hold.
    std::uint8_t* slot =
        bytes + L::kArgumentsOffset + static_cast<std::size_t>(i) * L::kArgumentSize;
    const script::TASMDataItem& cell = args[i];
    switch (cell.Tag) {
      case script::dtNumber:
        PutLE<std::int32_t>(slot, TShellParameter::kInt64);
        PutLE<std::int64_t>(slot + 4, cell.Number);
        break;
      case script::dtString: {
        PutLE<std::int32_t>(slot, TShellParameter::kText);
        // Four bytes of kind, one length byte and 255 bytes of text fill the 260-byte slot
        // exactly; a higher limit would run into the next slot and overflow the length byte.
        const std::size_t n = std::min(cell.Text.size(), L::kMaxArgumentText);
        slot[4] = static_cast<std::uint8_t>(n);
        std::memcpy(slot + 5, cell.Text.data(), n);
        break;
      }
      case script::dtBoolean:
        PutLE<std::int32_t>(slot, TShellParameter::kInteger);
        PutLE<std::int32_t>(slot + 4, cell.Flag ? 1 : 0);
        PutLE<std::int32_t>(slot + 8, 0);
        break;
      // The slot is still counted in the argument count, so the arguments after it keep their
      // positions.
      default:
        break;
    }
  }
  return request;
}

std::string_view OutputTacticName(int tactic) {
  if (tactic < 0 || tactic >= kOutputTactics) return {};
  return TacticNames()[static_cast<std::size_t>(tactic)];
}

// By default both hooks ask the form. The lambdas and form_ hold a reference to it, so the form
// has to outlive this object.
TKesCoreScriptHost::TKesCoreScriptHost(TfrmKesCore& form)
    : OnGatewaySubscriberCount([&form] { return form.GatewaySubscriberCount(); }),
      OnGatewayInitiativeReceivers(
          [&form](std::uint64_t address) { return form.GatewayInitiativeReceivers(address); }),
      form_(form) {}

// Defined here because the header only forward-declares classes that the unique_ptr members own,
// and destroying them needs the full types. The members go in reverse order of declaration: the
// built-ins first, then the sound output, then the dialogs.
TKesCoreScriptHost::~TKesCoreScriptHost() = default;

// --- Script interface --------------------------------------------------------------

void TKesCoreScriptHost::RequestShellScript(std::string_view name, TCoreProcArgList& args) {
  // Without an event sender the request is dropped and the script is not told.
  TSenderEvent* sender = form_.SenderEvent();
  if (sender == nullptr) return;
  platform::PostRecord(sender->Handle(), WM_SENDER_SCRIPT_REQUEST, kScriptRequestKind,
                       std::make_unique<TScriptRequestRecord>(BuildScriptRequest(name, args)));
}

void TKesCoreScriptHost::ExecuteScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                               TCoreProcRetValueList& Results) {
  // Collections are looked up before the built-ins, so a built-in that shared a collection's name
  // could not be reached from here.
  const std::string upper = UpperCase(Name);
  if (upper == UpperCase("НАЗВАНИЕ"_w)) {
    Results.Add().SetString(form_.Caption());
    return;
  }
  bool known = false;
  TCoreCollection* collection = CollectionByName(upper, known);
  if (known) {
    // A known collection that is not built yet still adds one empty cell, so the script gets a
    // result, and the name does not fall through to the built-ins.
    script::TASMDataItem& cell = Results.Add();
    if (collection != nullptr)
      cell.SetObject(collection);
    else
      cell.SetEmpty();
    return;
  }
  // After FreeBuiltins this gives nullptr, and the call ends without adding a result.
  if (script::TScripObj* builtins = Builtins()) builtins->ExecuteFunction(Name, Args, Results);
}

void TKesCoreScriptHost::FreeBuiltins() {
  // Set first, so that a call to Builtins() from here on does not make a new set.
  builtinsFreed_ = true;
  builtins_ = nullptr;
  // The built-ins were constructed with references to the sound output and the dialogs, so they
  // have to be destroyed before either of them.
  ownBuiltins_.reset();
  ownSound_.reset();
  ownDialogs_.reset();
}

script::TScripObj* TKesCoreScriptHost::Builtins() {
  // Built-ins given through SetBuiltins win, and then the host's own are not made. Once freed,
  // this returns the cleared pointer.
  if (builtins_ != nullptr || builtinsFreed_) return builtins_;
  // Made at the first call of one: the object reads the sound settings and
  // starts a mail thread, which most runs never need. Headless dialogs: a
  // client answers them by their id.
  ownDialogs_ = std::make_unique<script::TOperatorDialogs>(dialogPresenter_);
  ownSound_ = std::make_unique<platform::TAlsaSoundOutput>();
  // The dialogs and the sound output must exist by now, since both are passed by reference. The
  // RPC client is the one the form has at this moment.
  ownBuiltins_ =
      std::make_unique<script::TScripObj>(context_, form_.RpcClient(), *ownDialogs_, *ownSound_);
  builtins_ = ownBuiltins_.get();
  return builtins_;
}

void TKesCoreScriptHost::SetDialogPresenter(script::IOperatorDialogs* presenter) {
  // Remembered as well as passed on: the dialogs may not exist yet, and Builtins() hands them this
  // pointer when it makes them.
  dialogPresenter_ = presenter;
  if (ownDialogs_) ownDialogs_->SetPresenter(presenter);
}

void TKesCoreScriptHost::QueueAsyncAnswer(std::uint32_t postHandle, std::int32_t commandId,
                                          std::uint64_t value, std::int32_t number) {
  // The form takes the value before the command id, the reverse of this method's own order.
  form_.QueueAsyncAnswer(postHandle, value, commandId, static_cast<std::uint32_t>(number));
}

std::int32_t TKesCoreScriptHost::AddTextToRSMonitor(const std::string& text) {
  form_.AddTextToMonitor(text);
  return 1;
}

script::TCollWorkPlace* TKesCoreScriptHost::GetComputers() {
  // Gives nullptr when the work places are missing or are not a TCollWorkPlace, so callers have to
  // check.
  return dynamic_cast<script::TCollWorkPlace*>(form_.Model().WorkPlaces);
}

bool TKesCoreScriptHost::IsCoreScriptMember(std::string_view name) {
  const std::string upper = UpperCase(name);
  for (std::string_view member : CoreMemberNames())
    if (UpperCase(member) == upper) return true;
  return false;
}

int TKesCoreScriptHost::GetRpcListenPort() {
  return form_.GetRpcListenPort();
}

script::TRpcClient* TKesCoreScriptHost::GetRpcClient() {
  return form_.RpcClient();
}

void TKesCoreScriptHost::SetScriptEventContext(const script::TEvRunningScript& Event) {
  // Assigned into the same member that Builtins() passes to the built-ins it creates.
  context_ = Event;
}

void TKesCoreScriptHost::ClearScriptEventContext() {
  context_ = script::TEvRunningScript();
}

bool TKesCoreScriptHost::GetNotTranslateStatusObj() {
  return form_.GetNotTranslateStatusObj();
}

bool TKesCoreScriptHost::IsAccessDllLoaded() {
  return form_.IsAccessDllLoaded();
}

std::int32_t TKesCoreScriptHost::CheckAccess(const std::string& keyCode, const std::string& door,
                                             std::int32_t direction) {
  // Only the low byte of the direction reaches the form.
  return form_.CheckAccess(keyCode, door, static_cast<std::uint8_t>(direction));
}

std::int32_t TKesCoreScriptHost::OnGetEvent(const std::string& keyCode, const std::string& door,
                                            std::int32_t direction) {
  return form_.OnGetEvent(keyCode, door, static_cast<std::uint8_t>(direction));
}

std::int32_t TKesCoreScriptHost::GetOldTimeCounter() {
  return form_.GetOldTimeCounter();
}

platform::HWND TKesCoreScriptHost::GetWindowHandle() {
  return form_.Handle();
}

TCoreCollection* TKesCoreScriptHost::GetPersonals() {
  return form_.Model().PersonalsView();
}

// --- Owner -------------------------------------------------------------------------

void TKesCoreScriptHost::QueryMainForm(model::TSysParamForKesCore& params) {
  params = form_.Params();
}

std::string TKesCoreScriptHost::GetDevConfFolder() {
  if (!form_.DevConfPath().empty()) return form_.DevConfPath();
  // Before the first load: the caches an earlier run left, when there are.
  const std::string folder = platform::ProgramFile("DevConf");
  // With an error code is_directory does not throw; a folder that is missing or cannot be examined
  // gives an empty string.
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) ? folder : std::string();
}

std::int32_t TKesCoreScriptHost::GetSecPingForContactId() {
  return form_.GetSecPingForContactId();
}

script::TEvent* TKesCoreScriptHost::FindEventByID(std::int32_t id) {
  script::TEventCollection* events = form_.EventDescriptions();
  // Nullptr covers three cases: no descriptions loaded, no such ID, or an entry that is not a
  // TEvent.
  return events != nullptr ? dynamic_cast<script::TEvent*>(events->FindByID(id)) : nullptr;
}

void TKesCoreScriptHost::AddToLog(const std::string& text, bool save) {
  form_.AddToLog(text, save);
}

bool TKesCoreScriptHost::ReportBadReference(bool ok, const std::string& text) {
  return form_.ReportBadReference(ok, text);
}

model::TVideoCam* TKesCoreScriptHost::FindVideoCam(std::int32_t id) {
  return form_.Model().FindVideoCam(id);
}

std::string TKesCoreScriptHost::GetOpcServerIP() {
  return form_.GetOpcServerIP();
}

std::int32_t TKesCoreScriptHost::GetOpcBridgePort() {
  return form_.Params().OpcBridgePort;
}

std::int32_t TKesCoreScriptHost::GetGatewaySubscriberCount() {
  // Calling an empty std::function would throw, so a cleared hook has to be caught here and counts
  // as no subscribers.
  return OnGatewaySubscriberCount ? OnGatewaySubscriberCount() : 0;
}

std::int32_t TKesCoreScriptHost::GetGatewayInitiativeReceivers(std::uint64_t address) {
  return OnGatewayInitiativeReceivers ? OnGatewayInitiativeReceivers(address) : 0;
}

// --- Form --------------------------------------------------------------------------

void TKesCoreScriptHost::CreateScriptObject(TCoreProcArgList& Args,
                                            TCoreProcRetValueList& Results) {
  // With no arguments there is no name to look up, and Results stays untouched.
  if (Args.Empty()) return;
  script::TASMDataItem& first = Args[0];
  // Upper-cased inside the argument itself, so the computers' command below and the caller see the
  // changed text. `name` is a reference to it, not a copy.
  first.Text = UpperCase(first.Text);
  const std::string& name = first.Text;
  script::TObjectWithScriptSupport* object = nullptr;
  bool known = false;
  // The condition is `known`, not the pointer: a collection that is not built yet takes this
  // branch with nullptr and ends as an empty cell.
  if (TCoreCollection* collection = CollectionByName(name, known); known) {
    object = collection;
  } else if (name == "ЯДРО"_w) {
    known = true;
    object = form_.CoreObject();
  } else if (name == "МОНИТОР"_w || name == "ОБОЛОЧКА"_w) {
    known = true;
    // The computers' own cells come first.
    if (script::TCollWorkPlace* computers = GetComputers()) {
      // The command runs with a blank event record, not with the current context_.
      const script::TEvRunningScript none;
      computers->ExecuteScriptCommand(nullptr, name, Args, Results, none);
    }
  } else if (name == "МОНИТОРЫ"_w) {
    // Recognised but without an object, so the script receives an empty cell.
    known = true;
  }
  // An unknown name adds no cell at all, which is how the caller can tell it from a known name
  // without an object.
  if (!known) return;
  script::TASMDataItem& cell = Results.Add();
  if (object != nullptr)
    cell.SetObject(object);
  else
    cell.SetEmpty();
}

script::TScriptLogItem* TKesCoreScriptHost::AddScriptLogItem() {
  // The list is emptied whole, not trimmed: with 10,000 items held, the next call leaves just the
  // new one. Pointers returned earlier survive further additions, because a deque does not move
  // its elements when growing at the end, but this clear or ClearScriptLog makes them dangle.
  if (static_cast<int>(log_.size()) >= kMaxScriptLogItems) log_.clear();
  return &log_.emplace_back();
}

// --- The rest --------------------------------------------------------------------------

TCoreCollection* TKesCoreScriptHost::CollectionByName(std::string_view name, bool& known) {
  known = false;
  const std::string upper = UpperCase(name);
  const TNamedCollection* found = nullptr;
  for (const TNamedCollection& n : CollectionNames())
    if (UpperCase(n.Name) == upper) found = &n;
  if (found == nullptr) return nullptr;
  // Set before the switch, so that a nullptr returned from here on means that the collection is
  // not available, not that the name is unknown.
  known = true;
  TModelArrays& m = form_.Model();
  switch (found->Collection) {
    case TCollectionName::Ports:
      return m.PortsView();
    case TCollectionName::Devices:
      return m.DevicesView();
    case TCollectionName::Loops:
      return m.ShleifsView();
    case TCollectionName::Cameras:
      return m.VideoCamsView();
    case TCollectionName::VideoSystems:
      return m.VideoSystemsView();
    case TCollectionName::Outputs:
      return m.OutKeysView();
    case TCollectionName::Partitions:
      return m.RazdelsView();
    case TCollectionName::Readers:
      return m.ReadersView();
    case TCollectionName::PartitionGroups:
      return m.GpRazdelsView();
    case TCollectionName::Doors:
      return m.AccessPointsView();
    case TCollectionName::AccessZones:
      return m.AccessZonesView();
    case TCollectionName::Employees:
      return m.PersonalsView();
    case TCollectionName::Scenarios:
      return m.ScriptsView();
    case TCollectionName::AccessLevels:
      return m.GroupAccessesView();
    case TCollectionName::Keys:
      return m.MarksView();
    case TCollectionName::Departments:
      return m.DivisionsView();
    case TCollectionName::Computers:
      return GetComputers();
    case TCollectionName::Phones:
      // Nullptr until SetPhoneNumbers has been called.
      return phones_;
  }
  return nullptr;
}

void TKesCoreScriptHost::OnOutputProgram(model::TRSOutKey* output, bool start,
                                         std::uint8_t priority, std::uint8_t tactic) {
  // Checked before the name is looked up, so the text below never shows an empty tactic.
  if (output == nullptr || tactic >= kOutputTactics) return;
  // Tactic 3 started with priority 5 gives "Тактика:ВКЛЮЧИТЬ НА ВРЕМЯ Запуск:по факту
  // Приоритет:5".
  std::string text = platform::Format(
      "%s%s %s%s %s%d", "Тактика:"_w.data(), std::string(OutputTacticName(tactic)).c_str(),
      "Запуск:"_w.data(), (start ? "по факту"_w : "по восстановлению"_w).data(),
      "Приоритет:"_w.data(), static_cast<int>(priority));
  if (text.size() > kMaxOutputProgramText) text.resize(kMaxOutputProgramText);
  // Read once, so that the monitor line, the RPC event and the record carry the same time.
  const platform::TDateTime now = platform::Now();
  const std::uint64_t address = output->RSAddress;
  TEventDetail detail;
  detail.Text = text;
  form_.ShowEventOnMonitor(kMonitorTextEvent, kOutputProgramEvent, &detail, nullptr, address, now);
  // The tactic is part of the event number: tactic 3 gives 313, and the range is 310 to 345. The
  // monitor line uses the fixed number 22 and names the tactic in its text.
  const std::int32_t code = kOutputProgramEventBase + tactic;
  TRpcEventData data;
  data.ID = output->ID();
  data.Kind = kMonitorTextEvent;
  data.Source = output;
  data.Address = address;
  data.EventCode = code;
  data.Key = output->ConfigKey;
  data.Time = now;
  form_.QueueRpcEvent(data);
  TEventBody body;
  body.Event = code;
  // Start and end share one event number; in the record this flag alone tells them apart.
  body.Data = start ? 1 : 0;
  body.Time = now;
  form_.SendEventRecord(output->ID(), kRecNewEvent, address, output->ConfigKey, body, output,
                        output->Index());
}

}  // namespace kes::core
