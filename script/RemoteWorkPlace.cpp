// The remote workplace protocol: the wire form of cells, the calls that go
// out with their placeholders, the answers that come back, the proxies of
// objects and pending answers of other programs, and the serving of
// "OnScriptExecuteRemoteComputers" on the computer collection.
#include "platform/DateTime.h"
#include "platform/DebugTrace.h"
#include "platform/Exception.h"
#include "platform/HostList.h"
#include "platform/Text.h"
#include "script/AsmCodeRunner.h"
#include "script/CollectMainObject.h"
#include "script/ProxyScriptRSObj.h"
#include "script/ScriptHost.h"
#include "script/uMainKestraWorkPlace.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"

namespace kes::script {

using platform::DebugTrace;
using platform::Format;
using platform::SameText;
using rpc::IRpcResult;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcArray;
using rpc::TRpcCustomItem;
using rpc::TRpcFunction;
using rpc::TRpcStruct;

namespace {

// A cell naming an object of another program by GUID (in its text), until
// ProcessRemoteResults makes it a proxy.
constexpr uint8_t kRemoteObjectTag = 6;

// Both programs must spell these words alike: Serve compares the action, and AsyncResult the
// ActionResult, with plain ==, letter case included.
const std::string kActionExecute = "ACTIONEXECUTE";
const std::string kActionException = "ACTIONEXCEPTION";
const std::string kGetEntry = "GETENTRY";
const std::string kGetScriptCommand = "GETSCRIPTCOMMAND";
const std::string kGetReturnParam = "GETRETURNPARAMFROMOPERATIONINPUT";
const std::string kCheckConnected = "CHECKCONNECTED";

// A refusal of a served request; its text is the answer's.
class ERemoteAction : public platform::Exception {
 public:
  using Exception::Exception;
};

// Serve uses this to leave from any depth. The exception ends in OnScriptExecuteRemoteComputers,
// which turns its text into an ACTIONEXCEPTION answer.
[[noreturn]] void Refuse(std::string_view text) {
  throw ERemoteAction(text);
}

// The member, nil when the struct has none.
const TRpcCustomItem* Member(const TRpcStruct& s, std::string_view name) {
  const int at = s.IndexOfName(name);
  return at < 0 ? nullptr : &s.GetItem(at);
}

// A member a served request must have, of the type `is` checks.
const TRpcCustomItem& Required(const TRpcStruct& s, std::string_view name,
                               bool (TRpcCustomItem::*is)() const, std::string_view missing,
                               std::string_view wrongType) {
  const TRpcCustomItem* item = Member(s, name);
  if (!item) Refuse(missing);
  if (!(item->*is)()) Refuse(wrongType);
  return *item;
}

std::string TimeText() {
  return platform::FormatDateTime("hh:nn:ss.zzz", platform::Now());
}

// Cell tag -> wire kind, and the answer type of a wait record -> answer kind.
int32_t WireKind(uint8_t tag) {
  // The first four tags travel under their own values, while AddValue and CellFromWire know the
  // kinds as plain numbers 1 to 6. Renumbering those tags would therefore change the wire form. A
  // tag not listed goes out as 0, a cell without a value.
  switch (tag) {
    case dtEmpty:
    case dtNumber:
    case dtString:
    case dtBoolean:
      return tag;
    case dtReal:
      return 4;
    case dtObject:
      return 5;
    case dtPending:
      return 6;
    default:
      return 0;
  }
}
int32_t AnswerKind(uint8_t type) {
  // There is no kind for a pending answer here. A wait record that has no answer of a listed type
  // goes out as 0 and carries no value.
  switch (type) {
    case dtNumber:
    case dtString:
    case dtBoolean:
      return type;
    case dtObject:
      return 5;
    case dtReal:
      return 4;
    default:
      return 0;
  }
}

// Empty for nil and for an object that is not a TAbstractRSObj, so the receiver may get an object
// cell with an empty GUID.
std::string ObjectGUID(TObjectWithScriptSupport* object) {
  auto* known = dynamic_cast<TAbstractRSObj*>(object);
  return known ? known->GUID() : std::string();
}

// The value of a number, text, boolean, real or object kind into the struct.
void AddValue(TRpcStruct& s, int32_t kind, int64_t number, const std::string& text, bool flag,
              double real, TObjectWithScriptSupport* object) {
  constexpr std::string_view name = "ScriptArgItemValue";
  switch (kind) {
    // For example 3000000000 goes out as -1294967296, and CellFromWire reads it back as that
    // negative number.
    case 1:
      // The low 32 bits: the wire int has no more.
      s.AddItemInteger(name, static_cast<int32_t>(static_cast<uint32_t>(number)));
      break;
    case 2:
      s.AddItemString(name, text);
      break;
    case 3:
      s.AddItemBoolean(name, flag);
      break;
    case 4:
      s.AddItemDouble(name, real);
      break;
    case 5:
      s.AddItemString(name, ObjectGUID(object));
      break;
    // The text of a pending cell is the GUID its answer will later be delivered under; see
    // PrepareRemote.
    case 6:
      s.AddItemString(name, text);
      break;
    // Kind 0 writes no ScriptArgItemValue at all, and CellFromWire does not ask for one then.
    default:
      break;
  }
}

// A missing member counts as 0, which in a wait struct reads as no answer type, no time-out and
// not done.
int32_t IntMember(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem* item = Member(s, name);
  return item ? item->GetAsInteger() : 0;
}

// Ends the wait on a placeholder without giving it a value. The cell stays in the list, so the
// positions of the cells behind it do not shift. An index outside the list does nothing. Callers
// hold ScriptResultsLock.
void ReleasePlaceholder(TCoreProcRetValueList& Results, int Index) {
  if (Index < 0 || Index >= Results.Count()) return;
  TWaitAnswer released;
  released.AnswerType = kReleasedAnswerType;
  Results[Index].Wait.Answer(released, 1);
}

// Under ScriptResultsLock: the call's result list while its placeholder is
// still there, nil once the script has cleared or freed it. Only a live
// placeholder proves the list alive, so it is looked at before the list.
TCoreProcRetValueList* LiveResults(const TPendingCall& call) {
  const TASMDataItemPtr anchor = call.Anchor.lock();
  if (!anchor || !call.Results) return nullptr;
  TCoreProcRetValueList& results = *call.Results;
  // Comparing the addresses also catches a list that was cleared and filled again while something
  // still held the old cell: the position may exist, but another cell sits there.
  if (call.Placeholder < 0 || call.Placeholder >= results.Count() ||
      results.Item(call.Placeholder).get() != anchor.get())
    return nullptr;
  return &results;
}

// The text is for whoever reads the answer on the wire. AsyncResult accepts only ACTIONEXECUTE, so
// on receiving this it drops the answer and leaves the placeholder pending.
PRpcStruct ExceptionAnswer(std::string_view text) {
  auto param = std::make_shared<TRpcStruct>();
  param->AddItemString("ActionTextException", text);
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemString("ActionResult", kActionException);
  answer->AddItemStruct("ActionParam", param);
  return answer;
}

}  // namespace

// --- the wire form of cells --------------------------------------------------------

PRpcStruct CellToWire(const TASMDataItem& cell) {
  // A cell becomes two typed values: its own, and the one in its wait record, which is written for
  // plain cells too. A pending cell whose wait holds the number 6 with done 1 goes out as type 6
  // with its GUID text, and a ScriptArgWaitStruct of type 1, value 6 and ActionWaitResult 1. The
  // receiver needs the second part when an answer is delivered by
  // GETRETURNPARAMFROMOPERATIONINPUT.
  auto s = std::make_shared<TRpcStruct>();
  const int32_t kind = WireKind(cell.Tag);
  s->AddItemInteger("ScriptArgItemType", kind);
  AddValue(*s, kind, cell.Number, cell.Text, cell.Flag, cell.Real, cell.Object);
  const TWaitAnswer answer = cell.Wait.Take();
  const int32_t answerKind = AnswerKind(answer.AnswerType);
  auto wait = std::make_shared<TRpcStruct>();
  wait->AddItemInteger("ScriptArgItemType", answerKind);
  wait->AddItemInteger("ScriptArgWaitSecond", cell.Wait.TimeOut);
  wait->AddItemInteger("ActionWaitResult", cell.Wait.Done());
  AddValue(*wait, answerKind == 6 ? 0 : answerKind, answer.NumberAnswer, answer.TextAnswer,
           answer.BooleanAnswer != 0, answer.RealAnswer, answer.ObjectAnswer);
  s->AddItemStruct("ScriptArgWaitStruct", wait);
  return s;
}

TASMDataItem CellFromWire(const TRpcStruct& wire) {
  const TRpcCustomItem* type = Member(wire, "ScriptArgItemType");
  if (!type) throw rpc::EXmlRpcError("Нет тега ScriptArgItemType в значении"_w);
  TASMDataItem cell;
  // Looked up only inside the cases that need it, so a cell of kind 0 may come without the value
  // member.
  const auto value = [&wire]() -> const TRpcCustomItem& {
    return wire.GetItemByName("ScriptArgItemValue");
  };
  switch (type->GetAsInteger()) {
    case 1:
      cell.SetNumber(static_cast<int64_t>(value().GetAsInteger()));  // sign-extended
      break;
    case 2:
      cell.SetString(value().GetAsString());
      break;
    case 3:
      cell.SetBoolean(value().GetAsBoolean());
      break;
    case 4:
      cell.SetReal(value().GetAsDouble());
      break;
    case 5:
      cell.Tag = kRemoteObjectTag;
      cell.Text = value().GetAsString();
      break;
    case 6:
      cell.Tag = dtPending;
      cell.Text = value().GetAsString();
      break;
    // An unknown kind gives an empty cell instead of an error, while a missing type above fails
    // the whole cell.
    default:
      break;
  }
  // The wait struct is optional. Without it the cell keeps the wait record it was created with.
  const TRpcCustomItem* waitItem = Member(wire, "ScriptArgWaitStruct");
  if (waitItem && waitItem->IsStruct()) {
    const TRpcStruct& wait = *waitItem->GetAsStruct();
    cell.Wait.TimeOut = IntMember(wait, "ScriptArgWaitSecond");
    TWaitAnswer answer;
    // May be nil: the answer then keeps its type with the default value, where the cell's own
    // value is asked for by name without such a check.
    const TRpcCustomItem* v = Member(wait, "ScriptArgItemValue");
    switch (IntMember(wait, "ScriptArgItemType")) {
      case 1:
        answer.AnswerType = dtNumber;
        if (v) answer.NumberAnswer = v->GetAsInteger();
        break;
      case 2:
        answer.AnswerType = dtString;
        if (v) answer.TextAnswer = v->GetAsString();
        break;
      case 3:
        answer.AnswerType = dtBoolean;
        if (v) answer.BooleanAnswer = v->GetAsBoolean() ? 1 : 0;
        break;
      case 4:
        answer.AnswerType = dtReal;
        if (v) answer.RealAnswer = v->GetAsDouble();
        break;
      case 5:
        // An object of the other program: its GUID is not kept.
        answer.AnswerType = kRemoteObjectTag;
        break;
      default:
        break;
    }
    // The fields are gathered first and handed over in one call together with the done value, so
    // the record is not marked done before its answer is complete.
    cell.Wait.Answer(answer, IntMember(wait, "ActionWaitResult"));
  }
  return cell;
}

// Wraps each cell in a struct with the single member ScriptArgListItem, the shape CellsFromWire
// looks for. Nil cells are left out, so the cells after them move up by one on the other side.
PRpcArray CellsToWire(const TASMDataList& cells) {
  auto list = std::make_shared<TRpcArray>();
  for (const TASMDataItemPtr& cell : cells) {
    if (!cell) continue;
    auto item = std::make_shared<TRpcStruct>();
    item->AddItemStruct("ScriptArgListItem", CellToWire(*cell));
    list->AddItemStruct(item);
  }
  return list;
}

// Elements of the wrong shape are skipped, but a cell without its type raises from CellFromWire
// when `into` already holds the cells before it. A caller that needs all or nothing must read into
// a list of its own, as AsyncResult does.
void CellsFromWire(const TRpcArray& wire, TASMDataList& into) {
  for (int i = 0; i < wire.GetCount(); ++i) {
    const TRpcCustomItem& element = wire.GetItem(i);
    if (!element.IsStruct()) continue;
    const TRpcCustomItem* item = Member(*element.GetAsStruct(), "ScriptArgListItem");
    if (!item || !item->IsStruct()) continue;
    into.Add(CellFromWire(*item->GetAsStruct()));
  }
}

// --- TAbstractWorkPlaceObject ------------------------------------------------------

TAbstractWorkPlaceObject::TAbstractWorkPlaceObject(int32_t type)
    : TAbstractSystemObjects(type), life_(std::make_shared<TAbstractWorkPlaceObject*>(this)) {}

// Answers still on their way hold only a weak reference to life_ and do nothing once it is gone.
// The pending records go too, but the placeholders in the scripts' lists are not touched and stay
// pending.
TAbstractWorkPlaceObject::~TAbstractWorkPlaceObject() {
  life_.reset();
  ClearPending();
}

// The base makes no proxies and does not release the placeholder. A class that expects results
// must do both in its override, which AsyncResult calls with ScriptResultsLock held.
void TAbstractWorkPlaceObject::ProcessRemoteResults(TCoreProcRetValueList&, int,
                                                    TCollectProxyObject*) {}

void TAbstractWorkPlaceObject::AddPending(std::unique_ptr<TPendingCall> record) {
  pending_.push_back(std::move(record));
}

// The position holds only until the next AddPending, RemovePending or answer, since erasing a
// record moves the later ones down. -1 when the GUID is unknown.
int TAbstractWorkPlaceObject::FindPending(const std::string& callGUID) const {
  for (size_t i = 0; i < pending_.size(); ++i)
    if (pending_[i]->CallGUID == callGUID) return static_cast<int>(i);
  return -1;
}

TPendingCall* TAbstractWorkPlaceObject::PendingAt(int position) const {
  if (position < 0 || position >= static_cast<int>(pending_.size())) return nullptr;
  return pending_[position].get();
}

// A GUID that is no longer pending is ignored, so removing a call that has just been answered is
// harmless. The placeholder is not released here.
void TAbstractWorkPlaceObject::RemovePending(const std::string& callGUID) {
  const int at = FindPending(callGUID);
  if (at >= 0) pending_.erase(pending_.begin() + at);
}

void TAbstractWorkPlaceObject::ClearPending() {
  pending_.clear();
}

// Queues one asynchronous call and returns its GUID, the key under which the answer is later
// matched. An empty string means nothing was sent, and callers then leave the result list as it
// was. The GUID is known only after ExecuteAsync returns, so a caller adds its record after that,
// and the answer must not be delivered earlier or it would find no record.
std::string TAbstractWorkPlaceObject::Send(TRpcClient* Client, const std::string& Host, int Port,
                                           const PRpcStruct& request) {
  // Port 0 would make the client fall back to whatever port it used last.
  if (!Client || Host.empty() || Port < 1 || Port > 65535) return std::string();
  TRpcFunction call;
  call.SetObjectMethod(kRemoteMethod);
  call.AddItemStruct(request);
  // The callback captures this and not the object, which may be destroyed while the call is in
  // flight.
  const std::weak_ptr<TAbstractWorkPlaceObject*> life = life_;
  DebugTrace("Передача1"_w);
  std::string guid = Client->ExecuteAsync(
      call.GetRequestXML(), Host, Port, std::string(kRemoteMethod),
      [life](rpc::TRpcClient&, const std::string& guid, const std::string& method,
             const std::string& host, IRpcResult result, int) {
        if (auto self = life.lock()) (*self)->AsyncResult(guid, method, host, result);
      });
  DebugTrace("Передача2"_w);
  return guid;
}

// Puts the pending cell the script will wait on at the end of the list and ties the record to it.
// Call it with ScriptResultsLock held. The time-out kPlaceholderWaitSeconds is also a mark:
// ProcessRemoteResults tells placeholders from pending answers of the other program by it.
void TAbstractWorkPlaceObject::AppendPlaceholder(TCoreProcRetValueList& Results,
                                                 TPendingCall& record) {
  auto cell = std::make_shared<TASMDataItem>();
  cell->Tag = dtPending;
  cell->Wait.TimeOut = kPlaceholderWaitSeconds;
  // Taken before the cell is added, so it is the position the cell will get: with two results
  // already there, Placeholder is 2.
  record.Placeholder = Results.Count();
  record.Results = &Results;
  // A weak reference: the record must not keep the cell alive, because its end is how LiveResults
  // learns that the list may be gone.
  record.Anchor = cell;
  Results.AddShared(std::move(cell));
}

namespace {
// Nil when no script request is being served; objects are then put into cells directly. The
// pointer is kept in the record unowned, and AsyncResult makes use of it only after LiveResults
// has found the placeholder still in its list.
TCollectProxyObject* ServedProxies() {
  TProxyScriptRSObj* served = ServedScriptRequest();
  return served ? served->Collection() : nullptr;
}
TEvRunningScript KeptEvent(const TEvRunningScript& event) {
  TEvRunningScript kept = event;
  kept.Context.reset();  // a call in flight does not keep the run's context alive
  return kept;
}
}  // namespace

bool TAbstractWorkPlaceObject::SendScriptCommand(
    TRpcClient* Client, const std::string& Host, const std::string& Action, TRpcServer* Server,
    const std::string& ObjectGUID, const TEvRunningScript& Event, TCoreProcRetValueList& Results,
    const TCoreProcArgList& Args, const std::string& Command, int Port) {
  // Written out before the lock is taken. SendCommandLocked exists apart from this method because
  // AsyncResult already holds the same mutex when it sends, and a std::mutex must not be locked
  // twice by one thread.
  PRpcArray args = CellsToWire(Args);
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  return SendCommandLocked(Client, Host, Action, Server, ObjectGUID, Event, Results,
                           std::move(args), Command, Port, ServedProxies());
}

bool TAbstractWorkPlaceObject::SendCommandLocked(
    TRpcClient* Client, const std::string& Host, const std::string& Action, TRpcServer* Server,
    const std::string& ObjectGUID, const TEvRunningScript& Event, TCoreProcRetValueList& Results,
    PRpcArray Args, const std::string& Command, int Port, TCollectProxyObject* Wrap) {
  // Builds the request that Serve reads: ActionName and ObjectGUID on top, the command and
  // arguments under ActionParam. An empty Command is left out, as in the delivery of a dialog's
  // answer.
  auto param = std::make_shared<TRpcStruct>();
  if (!Command.empty()) param->AddItemString("ScriptCommand", Command);
  param->AddItemArray("ScriptArgList", Args ? Args : std::make_shared<TRpcArray>());
  auto request = std::make_shared<TRpcStruct>();
  request->AddItemString("ActionName", Action);
  if (Server) {
    // The port really bound wins over the configured one: with ListenPort 0 and BoundPort 50123
    // the request carries 50123. The other program stores port and address in the event of the
    // call, so that an answer given later can be sent back here.
    const int port = Server->BoundPort() > 0 ? Server->BoundPort() : Server->ListenPort();
    request->AddItemInteger("RpcRemoteWorkPlacePort", port);
    request->AddItemString("RpcRemoteWorkPlaceAddr", ServerLocalAddress(Server));
  }
  request->AddItemStruct("ActionParam", param);
  request->AddItemString("ObjectGUID", ObjectGUID);
  std::string guid = Send(Client, Host, Port, request);
  // Nothing was sent, so no placeholder is appended; the script would otherwise wait for an answer
  // that cannot come.
  if (guid.empty()) return false;
  auto record = std::make_unique<TPendingCall>();
  record->CallGUID = std::move(guid);
  // Set whatever Action was sent: it tells AsyncResult to read the answer as a list of result
  // cells.
  record->Action = kGetScriptCommand;
  record->Event = KeptEvent(Event);
  record->Wrap = Wrap;
  AppendPlaceholder(Results, *record);
  AddPending(std::move(record));
  return true;
}

// Unlike the other calls this one waits for its answer in the calling thread. Only a struct with
// ActionResult ACTIONEXECUTE counts as connected; an exception on the way is answered with false.
bool TAbstractWorkPlaceObject::CheckConnected(TRpcClient* Client, const std::string& Address,
                                              int Port) {
  if (!Client || Address.empty() || Port < 1 || Port > 65535) return false;
  try {
    auto request = std::make_shared<TRpcStruct>();
    request->AddItemString("ActionName", kCheckConnected);
    TRpcFunction call;
    call.SetObjectMethod(kRemoteMethod);
    call.AddItemStruct(request);
    IRpcResult result = Client->Execute(&call, false, Address, Port);
    if (!result || !result->IsStruct()) return false;
    const TRpcCustomItem* answer = Member(*result->GetAsStruct(), "ActionResult");
    return answer && answer->IsString() && answer->GetAsString() == kActionExecute;
  } catch (...) {
    return false;
  }
}

// Finishes a call in one or two rounds. The answer to GETSCRIPTCOMMAND brings the result cells,
// which go into the script's list. The answer to GETENTRY brings only the GUID of the other
// program's workplace; the real command is then sent to it with the arguments kept in the record,
// and its answer comes through here again under a new call GUID.
void TAbstractWorkPlaceObject::AsyncResult(const std::string& CallGUID,
                                           const std::string& MethodName, const std::string&,
                                           const IRpcResult& Result) {
  const int at = FindPending(CallGUID);
  if (at < 0) return;
  // Removed whatever the answer says; its placeholder stays pending then.
  std::unique_ptr<TPendingCall> call = std::move(pending_[at]);
  // The record was moved out first, since erasing destroys its slot. A second answer with the same
  // GUID then finds nothing and is ignored.
  pending_.erase(pending_.begin() + at);
  try {
    if (!Result || !Result->IsStruct() || !SameText(MethodName, kRemoteMethod)) return;
    const PRpcStruct answer = Result->GetAsStruct();
    const TRpcCustomItem* verdict = Member(*answer, "ActionResult");
    const TRpcCustomItem* paramItem = Member(*answer, "ActionParam");
    if (!verdict || !verdict->IsString() || verdict->GetAsString() != kActionExecute) return;
    if (!paramItem || !paramItem->IsStruct()) return;
    const TRpcStruct& param = *paramItem->GetAsStruct();

    if (SameText(call->Action, kGetScriptCommand)) {
      const TRpcCustomItem* list = Member(param, "ScriptArgList");
      if (!list) return;
      // Read whole before anything is appended: a malformed cell drops the answer.
      TCoreProcRetValueList received;
      // A ScriptArgList that is not an array counts as no results. The placeholder is still
      // released below, so the script goes on.
      if (list->IsArray()) CellsFromWire(*list->GetAsArray(), received);
      std::lock_guard<std::mutex> lock(ScriptResultsLock());
      TCoreProcRetValueList* results = LiveResults(*call);
      if (!results) return;  // the script stopped waiting: a late answer
      // The cells go behind the placeholder, which keeps its place: with the placeholder at 0 and
      // two cells received they become 1 and 2. The list then shares the cells with `received`,
      // which is about to go.
      for (const TASMDataItemPtr& cell : received) results->AddShared(cell);
      ProcessRemoteResults(*results, call->Placeholder, call->Wrap);
      return;
    }

    auto* workplace = dynamic_cast<TKestraWorkPlace*>(this);
    if (!SameText(call->Action, kGetEntry)) return;
    const TRpcCustomItem* entry = Member(param, "GuidEntryPoint");
    if (!entry || !entry->IsString()) return;
    // Stored even when the script no longer waits; only the second round below depends on the
    // result list.
    remoteEntryGUID_ = entry->GetAsString();
    if (!workplace || !workplace->Computer()) return;
    TKestraComputer& computer = *workplace->Computer();
    std::lock_guard<std::mutex> lock(ScriptResultsLock());
    TCoreProcRetValueList* live = LiveResults(*call);
    if (!live) return;
    TCoreProcRetValueList& results = *live;
    DebugTrace(Format("Cmd%s Count%d", call->MemberName.c_str(), results.Count()));
    TCollWorkPlace* computers = computer.Host() ? computer.Host()->GetComputers() : nullptr;
    // The lock is already held, hence the locked form. Without a computer collection there is no
    // server to name, and the request goes out without a return address.
    const bool sent = SendCommandLocked(
        computer.RpcClient(), computer.NetAddress(), kGetScriptCommand,
        computers ? computers->RpcServer() : nullptr, remoteEntryGUID_, call->Event, results,
        call->Args, call->MemberName, workplace->Port(), call->Wrap);
    // Released only after the new placeholder is in the list, so there is a pending cell at every
    // moment. With the old one at 0 the new one is at 1. If the second send failed, the old
    // placeholder stays pending until its time-out.
    if (sent && call->Placeholder < results.Count()) ReleasePlaceholder(results, call->Placeholder);
  } catch (...) {
    // A malformed answer is dropped; the script waits until its time-out.
  }
}

// --- TKestraWorkPlace: the calls out and the results in ----------------------------

bool TKestraWorkPlace::RemoteScriptCall(std::string_view Name, TCoreProcArgList& Args,
                                        const TEvRunningScript& Event,
                                        TCoreProcRetValueList& Results) {
  // Every call asks for the entry point anew, so a GUID from an earlier run of the other program
  // is not kept. False from this method means nothing was sent and Results is unchanged.
  remoteEntryGUID_.clear();
  if (!computer_) return false;
  IKesScriptInterface* host = computer_->Host();
  // The call would reach this very program.
  if (host && host->GetRpcListenPort() == port_ && IsLocal(TCollWorkPlace::KindName(kind_)))
    return false;
  auto param = std::make_shared<TRpcStruct>();
  param->AddItemInteger("ActionTypeWorkPlace", kind_);
  param->AddItemString("ActionIpAddress", computer_->NetAddress());
  auto request = std::make_shared<TRpcStruct>();
  request->AddItemString("ActionName", kGetEntry);
  request->AddItemStruct("ActionParam", param);
  // The arguments are fixed in wire form now, because they are sent only after the entry point has
  // been answered, when the script's own cells may have changed or gone.
  PRpcArray args = CellsToWire(Args);
  std::string guid = Send(computer_->RpcClient(), computer_->NetAddress(), port_, request);
  if (guid.empty()) return false;
  auto record = std::make_unique<TPendingCall>();
  record->CallGUID = std::move(guid);
  record->MemberName = std::string(Name);
  record->Action = kGetEntry;
  record->Event = KeptEvent(Event);
  record->Args = std::move(args);
  record->Wrap = ServedProxies();
  {
    // The lock covers just the change to the script's list; the request has been sent before it.
    std::lock_guard<std::mutex> lock(ScriptResultsLock());
    AppendPlaceholder(Results, *record);
  }
  AddPending(std::move(record));
  return true;
}

// Turns what came from the other program into things a script can use, then ends the wait. The
// caller holds ScriptResultsLock, and Index is the placeholder's position.
void TKestraWorkPlace::ProcessRemoteResults(TCoreProcRetValueList& Results, int Index,
                                            TCollectProxyObject* Wrap) {
  // The whole list is walked, not just the new cells. Going over older ones again changes nothing
  // that matters: replaced objects no longer carry the remote tag, and a pending cell finds the
  // proxy it already has.
  for (int i = 0; i < Results.Count(); ++i) {
    TASMDataItem& cell = Results[i];
    if (cell.Tag == kRemoteObjectTag) {
      DebugTrace(cell.Text + " " + TimeText() + " " + std::string("Добавляю уд. опрос"_w));
      TRemoteWorkPlaceObject* proxy = remoteObjects_->FindOrAdd(cell.Text, this);
      // A script thread holds objects only as its own proxies, resolved by
      // GUID in the main thread at each call.
      cell.SetObject(Wrap ? static_cast<TObjectWithScriptSupport*>(Wrap->ProxyFor(proxy)) : proxy);
    } else if (cell.Tag == dtPending && cell.Wait.TimeOut != kPlaceholderWaitSeconds) {
      DebugTrace(cell.Text + " " + TimeText() + " " + std::string("Добавляю "_w));
      // From here the cell waits for an answer that arrives later in a separate call. The new
      // time-out is set even when there is no collection to register the cell in.
      cell.Wait.TimeOut = kRemotePendingWaitSeconds;
      IKesScriptInterface* host = computer_ ? computer_->Host() : nullptr;
      TCollWorkPlace* computers = host ? host->GetComputers() : nullptr;
      if (!computers) continue;
      // Registered with the computer collection, not with this workplace's own proxies, because
      // the answer arrives at the served method, which knows only the GUID and searches there.
      TRemoteWorkPlaceObject* proxy = computers->RemoteObjects().FindOrAdd(cell.Text, this);
      proxy->SetKind(7);
      proxy->SetResultCell(Results.Item(i));
    }
  }
  // Comes last, when the proxies are in place, so a script that goes on at the placeholder finds
  // finished cells behind it.
  ReleasePlaceholder(Results, Index);
}

// --- TRemoteWorkPlaceObject ----------------------------------------------------------

TRemoteWorkPlaceObject::TRemoteWorkPlaceObject() : TAbstractWorkPlaceObject(0) {}

// Leaves the workplace's observers, which would otherwise keep a pointer to the freed proxy.
TRemoteWorkPlaceObject::~TRemoteWorkPlaceObject() {
  if (workplace_) workplace_->RemoveObserver(this);
}

// Without this the proxy would send through a freed workplace. With workplace_ nil, later commands
// send nothing and results just release their placeholder.
void TRemoteWorkPlaceObject::ObservedDestroyed(TAbstractRSObj* Object) {
  TAbstractCoreObject::ObservedDestroyed(Object);
  if (Object == workplace_) workplace_ = nullptr;
}

// Keeps one registration as observer for the current workplace: the old one is left before the new
// one is joined, and setting the same one again does nothing.
void TRemoteWorkPlaceObject::SetWorkPlace(TKestraWorkPlace* workplace) {
  if (workplace_ == workplace) return;
  if (workplace_) workplace_->RemoveObserver(this);
  workplace_ = workplace;
  if (workplace_) workplace_->AddObserver(this);
}

void TRemoteWorkPlaceObject::ExecuteCommonCommand(TASMCodeRunner*, std::string_view Name,
                                                  TCoreProcArgList& Args,
                                                  TCoreProcRetValueList& Results,
                                                  const TEvRunningScript& Event) {
  // Any member name counts as handled, since only the other program knows which members its object
  // has. When the workplace or its computer is gone nothing is sent and Results gets no
  // placeholder.
  handled_ = true;
  TKestraComputer* computer = workplace_ ? workplace_->Computer() : nullptr;
  if (!computer) return;
  TCollWorkPlace* computers = computer->Host() ? computer->Host()->GetComputers() : nullptr;
  // The command is addressed to remoteGUID_, the object's GUID in the other program, not to the
  // proxy's own. The outcome of the send is not reported: after a failure Results simply stays as
  // it was.
  SendScriptCommand(computer->RpcClient(), computer->NetAddress(), kGetScriptCommand,
                    computers ? computers->RpcServer() : nullptr, remoteGUID_, Event, Results, Args,
                    std::string(Name), workplace_->Port());
}

void TRemoteWorkPlaceObject::ProcessRemoteResults(TCoreProcRetValueList& Results, int Index,
                                                  TCollectProxyObject* Wrap) {
  if (workplace_)
    workplace_->ProcessRemoteResults(Results, Index, Wrap);
  else
    ReleasePlaceholder(Results, Index);  // no workplace left to make proxies in
}

// Hands an answer that came later to the cell the script waits on. Only the wait record of
// `received` is used; its tag and text served to find this proxy.
void TRemoteWorkPlaceObject::SetResult(const TASMDataItem& received) {
  const TASMDataItemPtr cell = resultCell_.lock();
  if (!cell) return;  // the script stopped waiting: the late answer is dropped
  // Through the wait record only: the script thread may be polling the cell.
  cell->Wait.Answer(received.Wait.Take(), received.Wait.Done());
}

// --- TCollRemoteObject ------------------------------------------------------------

TCollRemoteObject::~TCollRemoteObject() {
  FreeItems();
}

void TCollRemoteObject::Clear() {
  FreeItems();
  TCoreCollection::Clear();
}

// A linear search with an exact comparison. Items that are not remote proxies are passed over.
TRemoteWorkPlaceObject* TCollRemoteObject::FindByRemoteGUID(std::string_view guid) const {
  for (TAbstractRSObj* item : *Items()) {
    auto* proxy = dynamic_cast<TRemoteWorkPlaceObject*>(item);
    if (proxy && proxy->RemoteGUID() == guid) return proxy;
  }
  return nullptr;
}

// One proxy per remote GUID, so the same remote object met twice has one identity here. A proxy
// that is found keeps its own workplace, and the argument is used only for a new one.
TRemoteWorkPlaceObject* TCollRemoteObject::FindOrAdd(const std::string& guid,
                                                     TKestraWorkPlace* workplace) {
  if (TRemoteWorkPlaceObject* found = FindByRemoteGUID(guid)) return found;
  auto* proxy = new TRemoteWorkPlaceObject();
  proxy->SetRemoteGUID(guid);
  proxy->SetWorkPlace(workplace);
  AppendItem(proxy);
  return proxy;
}

// --- serving -------------------------------------------------------------------------

namespace {
// One check for the whole program, not per collection, and not owned: it must outlive its use or
// be reset to nil. With nil, Serve applies its own rule.
IRemoteCallerCheck* callerCheck_ = nullptr;
}  // namespace

void TCollWorkPlace::SetCallerCheck(IRemoteCallerCheck* check) {
  callerCheck_ = check;
}

void TCollWorkPlace::SetRpcServer(TRpcServer* server) {
  server_ = server;
  if (!server) return;
  // Setting the same server again must not add the method a second time.
  for (int i = 0; i < server->Methods.Count(); ++i)
    if (server->Methods.Items(i).MethodName == kRemoteMethod) return;
  rpc::TXRMethod& method = server->Methods.Add();
  method.MethodName = std::string(kRemoteMethod);
  // The server may outlive this collection; a call that comes afterwards then does nothing and is
  // answered without a value.
  const std::weak_ptr<TCollWorkPlace*> life = life_;
  method.OnExecute = [life](const std::string& name, rpc::TRpcParamList& params,
                            TRpcFunction& answer, TRpcStruct& caller) {
    if (auto self = life.lock())
      (*self)->OnScriptExecuteRemoteComputers(name, params, answer, caller);
  };
}

// The border to the RPC server: no exception passes it. Each becomes an ACTIONEXCEPTION answer
// with its text, or with an empty text when it is not a std::exception. A nil answer from Serve
// leaves Return without a value.
void TCollWorkPlace::OnScriptExecuteRemoteComputers(const std::string&,
                                                    rpc::TRpcParamList& ParametersList,
                                                    TRpcFunction& Return,
                                                    TRpcStruct& CallerInfoStruct) {
  PRpcStruct answer;
  try {
    answer = Serve(ParametersList, CallerInfoStruct);
  } catch (const std::exception& e) {
    answer = ExceptionAnswer(e.what());
  } catch (...) {
    answer = ExceptionAnswer("");
  }
  if (answer) Return.AddItemStruct(answer);
}

// Works in a fixed order: who calls, the shape of the request, then the action. Only the first
// parameter is read. A refusal at any point leaves by exception, so a nil return is not an error
// but an action that has nothing to answer.
PRpcStruct TCollWorkPlace::Serve(rpc::TRpcParamList& ParametersList, TRpcStruct& CallerInfoStruct) {
  // Only the installation's computers (and this machine) may run members of
  // this program's objects.
  const TRpcCustomItem* ip = Member(CallerInfoStruct, "IP");
  // A caller struct without an IP gives an empty address, which then has to pass the same check as
  // any other.
  const std::string caller = ip ? ip->GetAsString() : std::string();
  // An installed check decides alone, and an empty refusal text means yes. The loopback address
  // and the list of computers are looked at only when none is installed.
  const bool allowed = callerCheck_ != nullptr
                           ? callerCheck_->RemoteCallerRefusal(caller).empty()
                           : platform::IsLoopbackAddress(caller) || FindComputerByPeer(caller);
  if (!allowed)
    Refuse(Format("Компьютер %s не в списке компьютеров"_w.data(), caller.c_str()));

  if (ParametersList.empty()) Refuse("Неверное количество параметров"_w);
  if (!ParametersList[0]->IsStruct()) Refuse("Параметр метода не является структурой"_w);
  const PRpcStruct request = ParametersList[0]->GetAsStruct();
  const std::string action =
      Required(*request, "ActionName", &TRpcCustomItem::IsString, "Нет ключевого тега ActionName"_w,
               "Не верный тип тега в ActionName"_w)
          .GetAsString();

  // The references these helpers return point into the request, which lives until Serve returns.
  const auto actionParam = [&request](std::string_view wrongType) -> const TRpcStruct& {
    return *Required(*request, "ActionParam", &TRpcCustomItem::IsStruct,
                     "Нет ключевого тега ActionParam"_w, wrongType)
                .GetAsStruct();
  };
  const auto argList = [](const TRpcStruct& param) -> const TRpcArray& {
    return *Required(param, "ScriptArgList", &TRpcCustomItem::IsArray,
                     "Нет списка параметров ScriptArgList"_w,
                     "Не верный тип тега в ScriptArgList"_w)
                .GetAsArray();
  };
  // Without a parameter the answer is the bare verdict, which is all CheckConnected looks at.
  auto executed = [](PRpcStruct param) {
    auto answer = std::make_shared<TRpcStruct>();
    answer->AddItemString("ActionResult", kActionExecute);
    if (param) answer->AddItemStruct("ActionParam", param);
    return answer;
  };

  // First round of a call: the caller names the workplace by kind and address and gets its GUID
  // here, which it sends back as ObjectGUID with the command itself.
  if (action == kGetEntry) {
    const TRpcStruct& param = actionParam("Не верный тип тега вActionParam"_w);
    const TRpcCustomItem& kind = Required(param, "ActionTypeWorkPlace", &TRpcCustomItem::IsInteger,
                                          "Не указан ключевой параметр ActionTypeWorkPlace"_w,
                                          "Не верный тип тега в ActionTypeWorkPlace"_w);
    const TRpcCustomItem& address = Required(param, "ActionIpAddress", &TRpcCustomItem::IsString,
                                             "Не указан ключевой параметр ActionIpAddress"_w,
                                             "Не верный тип тега в ActionIpAddress"_w);
    TCollWorkPlace* computers = host_ ? host_->GetComputers() : nullptr;
    if (!computers) Refuse("Не определена коллекция компьютеров "_w);
    TKestraWorkPlace* workplace =
        computers->FindByKindAndAddress(kind.GetAsInteger(), address.GetAsString());
    if (!workplace) Refuse("Не определено рабочее место "_w);
    auto out = std::make_shared<TRpcStruct>();
    out->AddItemString("GuidEntryPoint", workplace->GUID());
    return executed(out);
  }

  if (action == kGetReturnParam) {
    const TRpcStruct& param = actionParam("Не верный тип тега в ActionParam"_w);
    TCoreProcArgList cells;
    CellsFromWire(argList(param), cells);
    for (const TASMDataItemPtr& cell : cells) {
      // Cells of other kinds are passed over. A pending cell with an unknown GUID refuses the
      // request, but the cells before it have already been delivered: if the second of three is
      // unknown, the first has its answer and the third does not.
      if (cell->Tag != dtPending) continue;
      DebugTrace(std::string("Ищем объект:"_w) + TimeText() + " " + cell->Text);
      TRemoteWorkPlaceObject* proxy = remoteObjects_->FindByRemoteGUID(cell->Text);
      if (!proxy) Refuse("Объект не найден "_w);
      proxy->SetResult(*cell);
    }
    // A delivery has no result, so the answer carries no value.
    return nullptr;
  }

  if (action == kGetScriptCommand) {
    const TRpcStruct& param = actionParam("Не верный тип тега в ActionParam"_w);
    const TRpcCustomItem& command =
        Required(param, "ScriptCommand", &TRpcCustomItem::IsString,
                 "Нет ключевого тега ScriptCommand"_w, "Не верный тип тега в ScriptCommand"_w);
    const TRpcCustomItem& guid =
        Required(*request, "ObjectGUID", &TRpcCustomItem::IsString,
                 "Нет ключевого тега ObjectGUID"_w, "Не верный тип тега в ObjectGUID"_w);
    TCollectMainObject* registry = MainObjectRegistry();
    TAbstractRSObj* object = registry ? registry->FindByGUID(guid.GetAsString()) : nullptr;
    if (!object) Refuse("Объект не найден "_w);
    // Checked before anything runs, so a request without its argument list has no effect on the
    // object.
    const TRpcArray& list = argList(param);
    // Takes the caller's return address from the request. A question opened by the member needs it
    // to send its answer when the operator closes it, long after this call has been answered. Both
    // members are optional.
    TEvRunningScript event;
    if (const TRpcCustomItem* port = Member(*request, "RpcRemoteWorkPlacePort"))
      event.RemotePort = port->GetAsInteger();
    if (const TRpcCustomItem* addr = Member(*request, "RpcRemoteWorkPlaceAddr"))
      event.RemoteHost = addr->GetAsString();
    event.RpcClient = host_ ? host_->GetRpcClient() : nullptr;
    TCoreProcArgList args;
    CellsFromWire(list, args);
    TCoreProcRetValueList results;
    // No script runs here, so the caller is nil. An exception raised by the member becomes the
    // text of the ACTIONEXCEPTION answer.
    object->ExecuteScriptCommand(nullptr, command.GetAsString(), args, results, event);
    auto out = std::make_shared<TRpcStruct>();
    // Answered at once, without waiting for pending results. Such a cell goes out as kind 6 with
    // the GUID in its text, and its real answer follows in a separate call.
    out->AddItemArray("ScriptArgList", CellsToWire(results));
    return executed(out);
  }

  if (action == kCheckConnected) return executed(nullptr);
  return nullptr;  // no known action: no value
}

// --- the dialogs' seam ------------------------------------------------------------------

TRemoteAnswerSender::~TRemoteAnswerSender() = default;

void TRemoteAnswerSender::PrepareRemote(int id, const TEvRunningScript&,
                                        const TASMDataItemPtr& cell) {
  // Must run before the cell is written to the wire, since the text set here is the GUID the other
  // program files its waiting cell under. The proxy is kept by the dialog's id until the answer is
  // sent.
  if (!cell) return;
  auto proxy = std::make_unique<TRemoteWorkPlaceObject>();
  // The pending cell names the object its answer will come through.
  cell->Text = proxy->GUID();
  proxies_[id] = std::move(proxy);
}

void TRemoteAnswerSender::SendAnswerToRemote(int id, const TEvRunningScript& event,
                                             const TASMDataItemPtr& cell) {
  auto at = proxies_.find(id);
  if (at == proxies_.end()) return;
  // Taken out of the map before anything else, so a dialog sends its answer once at most and the
  // proxy is freed on return, sent or not. An id that was not prepared is ignored.
  std::unique_ptr<TRemoteWorkPlaceObject> proxy = std::move(at->second);
  proxies_.erase(at);
  if (!cell || !event.RpcClient) return;
  TCoreProcArgList args;
  args.AddShared(cell);
  // A throwaway list: the placeholder of this call goes with it, and the proxy that sent it goes
  // too, so whatever the other program replies is dropped.
  TCoreProcRetValueList results;
  // The cell travels with the GUID from PrepareRemote in its text and the answer in its wait
  // struct. The receiving Serve finds its proxy by that GUID and passes the answer on to the
  // waiting script. No server is given, as no further answer is expected.
  proxy->SendScriptCommand(event.RpcClient, event.RemoteHost, kGetReturnParam, nullptr,
                           proxy->GUID(), event, results, args, std::string(), event.RemotePort);
}

}  // namespace kes::script
