// Workplaces and computers: the kind table, the workplace lists of the
// computers, the lookups and the script members of computers, workplaces
// and their collections.
#include "script/uMainKestraWorkPlace.h"

#include "platform/Exception.h"
#include "platform/HostList.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"

namespace kes::script {

using platform::ERangeError;
using platform::SameText;
using platform::UpperCase;

namespace {

// Models the computers of the system with their workplaces and answers script calls on them. A
// collection of type 73 holds computers; each computer owns a type 71 collection of workplaces,
// rebuilt from a bit mask. Searches by address or number pick a computer in the outer list and go
// on in its inner one. A script call on a workplace tries the common members, then its own, and
// after that runs in this process or goes to the remote peer. This process-wide name, set by a
// type 73 collection, decides which workplace counts as the process itself.
std::string gLocalKindName;

// One kind bit with its name and usual port; port 0 means the kind brings none.
struct TKindRow {
  int32_t Bit;
  std::string_view Name;
  int32_t Port;
};

// In the order SetKind tests the bits. The first letter of "CЕРВЕР
// МЕНЕДЖЕР" is the Latin C, as the peers spell it; names compare exactly.
const TKindRow kKinds[] = {
    {0x0001, "ОБОЛОЧКА"_w, 8082},
    {0x0100, "МОНИТОР"_w, 8083},
    {0x0080, "ЯДРО"_w, 8080},
    {0x0002, "АБД"_w, 8081},
    {0x0004, "ГО"_w, 0},
    {0x0008, "УРВ"_w, 8094},
    {0x0010, "СЕРВЕР БД"_w, 0},
    {0x0020,
     "C"
     "ЕРВЕР МЕНЕДЖЕР"_w,
     0},
    {0x0040, "ВИДЕО"_w, 0},
    {0x0400, "ВИДЕОСЕРВЕР"_w, 0},
    {0x0800, "ВИДЕОКЛИЕНТ"_w, 0},
    {0x1000, "РЕЗЕРВНЫЙ СЕРВЕР"_w, 0},
};

constexpr std::string_view kLoopback = "127.0.0.1";

// A lookup's number argument; outside 32 bits the call fails.
int32_t Checked32(int64_t number) {
  // 2147483647 passes, 2147483648 throws instead of wrapping to a negative number that could match
  // some other item.
  if (number < INT32_MIN || number > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(number);
}

// The cell is added before the test, so the script gets exactly one value even when nothing was
// found.
void AddObjectOrEmpty(TCoreProcRetValueList& Results, TAbstractRSObj* object) {
  TASMDataItem& cell = Results.Add();
  if (object) cell.SetObject(object);
}

}  // namespace

const std::string& LocalKindName() {
  return gLocalKindName;
}

// With the name empty, IsOwn is false for every workplace, because IsLocal rejects an empty kind
// name.
void ClearLocalKindName() {
  gLocalKindName.clear();
}

std::string ClientLocalAddress(const TRpcClient* client) {
  if (client && !client->LocalAddress.empty()) return client->LocalAddress;
  std::string ip;
  rpc::TRpcClient::GetLocalIP(ip);
  return ip;
}

std::string ServerLocalAddress(const TRpcServer* server) {
  if (server && !server->BindAddress.empty() && server->BindAddress != "0.0.0.0")
    return server->BindAddress;
  return rpc::TRpcServer::GetLocalIP();
}

// --- TAbstractSystemObjects ----------------------------------------------------

TAbstractSystemObjects::TAbstractSystemObjects(int32_t type) : TAbstractCoreObject(type) {}

void TAbstractSystemObjects::SetIndex(int32_t number) {
  number_ = number;
  TAbstractCoreObject::SetIndex(number);
}

void TAbstractSystemObjects::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                                  TCoreProcArgList& Args,
                                                  TCoreProcRetValueList& Results,
                                                  const TEvRunningScript& Event) {
  // Both steps work on a copy, so a command that changes the caller's record cannot alter the
  // event halfway through.
  const TEvRunningScript copy = Event;
  handled_ = false;
  ExecuteCommonCommand(Caller, Name, Args, Results, copy);
  // Common names win: an object member with the same name as a common one is never reached.
  if (!handled_) ExecuteObjectCommand(Name, Args, Results, copy);
}

void TAbstractSystemObjects::ExecuteObjectCommand(std::string_view, TCoreProcArgList&,
                                                  TCoreProcRetValueList&, const TEvRunningScript&) {
}

void TAbstractSystemObjects::ExecuteCommonCommand(TASMCodeRunner*, std::string_view Name,
                                                  TCoreProcArgList& Args,
                                                  TCoreProcRetValueList& Results,
                                                  const TEvRunningScript&) {
  // Assumed handled until the last branch withdraws it; the caller reads this flag to decide
  // whether the object's own members are tried.
  handled_ = true;
  if (SameText(Name, "НАЗВАНИЕ"_w)) {
    Results.Add().SetString(name_);
  } else if (SameText(Name, "ИНДЕКС"_w)) {
    Results.Add().SetNumber(number_);
  } else if (SameText(Name, "ИД"_w)) {
    Results.Add().SetNumber(ID());
  } else if (SameText(Name, "Тег"_w)) {
    Results.Add(Tag());
  } else if (SameText(Name, "ПоместитьВТег"_w) && !Args.Empty()) {
    // Without an argument this branch is not taken, and the name passes on to ExecuteObjectCommand
    // as unhandled.
    SetTag(Args[0]);
  } else if (SameText(Name, "ТипТега"_w)) {
    static const std::string_view kNames[] = {"ПУСТО"_w,      "ЧИСЛО"_w,  "СТРОКА"_w,
                                              "ЛОГИЧЕСКОЕ"_w, "ОБЪЕКТ"_w, "СПЛАВАЮЩЕЙЗАПЯТОЙ"_w};
    // The tag value is the index into kNames, so the names must keep the order of the dt constants
    // up to dtReal. A higher value gives an empty string.
    Results.Add().SetString(Tag().Tag <= dtReal ? std::string(kNames[Tag().Tag]) : std::string());
  } else if (SameText(Name, "GUID")) {
    Results.Add().SetString(GUID());
  } else {
    handled_ = false;
  }
}

// --- TKestraWorkPlace ----------------------------------------------------------

TKestraWorkPlace::TKestraWorkPlace(TKestraComputer* computer)
    : TAbstractWorkPlaceObject(72),
      computer_(computer),
      remoteObjects_(std::make_unique<TCollRemoteObject>()) {}

TKestraWorkPlace::~TKestraWorkPlace() {
  // Freed explicitly, because ordinary member destruction would come only after ClearPending.
  remoteObjects_.reset();
  ClearPending();
}

void TKestraWorkPlace::ObservedDestroyed(TAbstractRSObj* Object) {
  TAbstractCoreObject::ObservedDestroyed(Object);
}

void TKestraWorkPlace::SetKind(int32_t kind) {
  kind_ = kind;
  port_ = 0;
  // The loop does not stop at the first match: the last matching row gives the name, and the last
  // one with a port gives the port. Kind 0x0003 ends as АБД with 8081; 0x0005 ends as ГО but keeps
  // 8082 from ОБОЛОЧКА. A kind that matches no row keeps its old name and has port 0.
  for (const TKindRow& row : kKinds) {
    if ((kind & row.Bit) == 0) continue;
    SetName(std::string(row.Name));
    if (row.Port != 0) port_ = row.Port;
  }
}

bool TKestraWorkPlace::IsLocal(std::string_view kindName) const {
  // KindName knows single bits only, so a workplace whose kind combines several bits has no kind
  // name and is never local.
  if (!computer_ || kindName.empty() || TCollWorkPlace::KindName(kind_) != kindName) return false;
  const std::string& address = computer_->NetAddress();
  // The computer may be listed by loopback or by the address its client connects from; either one
  // means this machine.
  return address == kLoopback || address == ClientLocalAddress(computer_->RpcClient());
}

bool TKestraWorkPlace::IsOwn() const {
  const std::string kindName = TCollWorkPlace::KindName(kind_);
  // Local means on this machine, own means this very process. The kind name is upper-cased because
  // LocalKindName() was stored that way. A true result also proves that computer_ is set.
  return IsLocal(kindName) && UpperCase(kindName) == LocalKindName();
}

void TKestraWorkPlace::ExecuteObjectCommand(std::string_view Name, TCoreProcArgList& Args,
                                            TCoreProcRetValueList& Results,
                                            const TEvRunningScript& Event) {
  // These four members are answered from this object's own fields, so they need no connection even
  // for a remote workplace.
  if (SameText(Name, "СетевойПорт"_w)) {
    Results.Add().SetNumber(port_);
    return;
  }
  if (SameText(Name, "КОМПЬЮТЕР"_w)) {
    Results.Add().SetObject(computer_);
    return;
  }
  if (SameText(Name, "ТипРабочегоМеста"_w)) {
    Results.Add().SetNumber(kind_);
    return;
  }
  if (SameText(Name, "Локальное"_w)) {
    Results.Add().SetBoolean(IsLocal(TCollWorkPlace::KindName(kind_)));
    return;
  }
  const bool connected = SameText(Name, "ЕстьСоединение"_w);
  if (IsOwn()) {
    // The process is always connected to itself, so no socket is tried.
    if (connected) {
      Results.Add().SetBoolean(true);
      return;
    }
    // IsOwn has already ruled out a nil computer_. Without a host the call ends with no result.
    IKesScriptInterface* host = computer_->Host();
    if (!host) return;
    // The context is cleared even when the function raises: no later call
    // on another road may see this script's event record.
    struct TContext {
      IKesScriptInterface* host;
      ~TContext() { host->ClearScriptEventContext(); }
    };
    host->SetScriptEventContext(Event);
    // It has to be a named object: a temporary would clear the context before the function runs.
    const TContext clear{host};
    host->ExecuteScriptFunction(Name, Args, Results);
    return;
  }
  if (connected) {
    Results.Add().SetBoolean(
        computer_ && CheckConnected(computer_->RpcClient(), computer_->NetAddress(), port_));
    return;
  }
  // Names not recognised above also go out, since only the peer knows its own functions.
  RemoteScriptCall(Name, Args, Event, Results);
}

// --- TKestraComputer -----------------------------------------------------------

TKestraComputer::TKestraComputer(IKesScriptInterface* host)
    : TAbstractSystemObjects(72),
      host_(host),
      workPlaces_(std::make_unique<TCollWorkPlace>(71, std::string(), nullptr)) {
  // The number stays -1 until SetIndex is called again.
  SetIndex(-1);
}

TKestraComputer::~TKestraComputer() {
  // The workplaces point back to this computer, so they are freed while its other members still
  // exist.
  workPlaces_.reset();
}

void TKestraComputer::ObservedDestroyed(TAbstractRSObj* Object) {
  TAbstractCoreObject::ObservedDestroyed(Object);
}

void TKestraComputer::ExecuteObjectCommand(std::string_view Name, TCoreProcArgList&,
                                           TCoreProcRetValueList& Results,
                                           const TEvRunningScript&) {
  if (SameText(Name, "СетевойАдрес"_w))
    Results.Add().SetString(netAddress_);
  else if (SameText(Name, "РабочиеМеста"_w))
    Results.Add().SetObject(workPlaces_.get());
}

void TKestraComputer::SetWorkPlaceMask(int32_t mask) {
  mask_ = mask;
  // Frees the old workplaces, so pointers taken from this list before the call are no longer
  // valid. Mask 0 leaves it empty.
  workPlaces_->Clear();
  if (mask == 0) return;
  // Each workplace is numbered as it is appended, so the order of the calls below decides the
  // index that scripts see.
  auto add = [this](int32_t bit) { workPlaces_->AddWorkPlace(this)->SetKind(bit); };
  // The shell is always first; the monitor and the core follow it only when
  // the shell bit is set.
  add(kWorkPlaceShell);
  // With shell, monitor, core and 0x0002 set the order is ОБОЛОЧКА, МОНИТОР, ЯДРО, АБД. Without
  // the shell bit it becomes ОБОЛОЧКА, АБД, ЯДРО, МОНИТОР.
  const bool shell = (mask & kWorkPlaceShell) != 0;
  if (shell) {
    if (mask & kWorkPlaceMonitor) add(kWorkPlaceMonitor);
    if (mask & kWorkPlaceCore) add(kWorkPlaceCore);
  }
  for (int32_t bit : {0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040})
    if (mask & bit) add(bit);
  if (!shell) {
    if (mask & kWorkPlaceCore) add(kWorkPlaceCore);
    if (mask & kWorkPlaceMonitor) add(kWorkPlaceMonitor);
  }
  // 0x0200 has no row in kKinds, so SetKind gives that workplace neither a name nor a port.
  for (int32_t bit : {0x0200, 0x0400, 0x0800, 0x1000})
    if (mask & bit) add(bit);
}

// --- TCollWorkPlace ------------------------------------------------------------

TCollWorkPlace::TCollWorkPlace(int32_t type, std::string name, IKesScriptInterface* host)
    : host_(host),
      name_(std::move(name)),
      remoteObjects_(std::make_unique<TCollRemoteObject>()),
      life_(std::make_shared<TCollWorkPlace*>(this)) {
  SetObjectType(type);
  // Read from name_, as the parameter has been moved away. The inner lists are of type 71 and
  // leave the shared name alone; a further type 73 collection would replace it.
  if (type == 73) gLocalKindName = UpperCase(name_);
}

TCollWorkPlace::~TCollWorkPlace() {
  // Given up before any item is freed, so a weak_ptr made from it no longer locks while the list
  // is being taken apart, provided nothing else shares it.
  life_.reset();
  Clear();
  remoteObjects_.reset();
}

void TCollWorkPlace::Clear() {
  FreeItems();
  TCoreCollection::Clear();
}

std::string TCollWorkPlace::KindName(int32_t kind) {
  // Compares the whole value, unlike the bit test in SetKind: 0x0001 gives ОБОЛОЧКА, but 0x0003
  // gives an empty string.
  for (const TKindRow& row : kKinds)
    if (row.Bit == kind) return std::string(row.Name);
  return std::string();
}

int TCollWorkPlace::GetLocalAddress(std::string& address) {
  address = platform::LocalHostIPv4();
  return address.empty() ? -1 : 0;
}

TKestraWorkPlace* TCollWorkPlace::AddWorkPlace(TKestraComputer* computer) {
  auto* workplace = new TKestraWorkPlace(computer);
  AppendItem(workplace);
  // Recount runs after the append, so the new workplace is already in the list it goes through.
  workplace->SetIndex(Recount());
  return workplace;
}

TKestraComputer* TCollWorkPlace::FindOrAddComputer(int32_t id) {
  const int position = IndexOfID(id);
  if (position >= 0) {
    // An item with this ID that is not a computer is passed over, and a new computer is appended
    // beside it.
    if (auto* found = dynamic_cast<TKestraComputer*>(GetItem(position))) return found;
  }
  // The computer carries the host; its workplaces reach it through their computer_ and hold none
  // themselves.
  auto* computer = new TKestraComputer(host_);
  computer->SetID(id);
  AppendItem(computer);
  Recount();
  return computer;
}

TKestraWorkPlace* TCollWorkPlace::GetLocalWorkPlace() const {
  // The name is in upper case and FindByName compares exactly, so this relies on the names in
  // kKinds being in upper case too.
  TKestraWorkPlace* own = FindByNameAndAddress(LocalKindName(), ServerLocalAddress(server_));
  // The configuration may list this machine by loopback instead of its network address. Nil when
  // neither entry has such a workplace.
  return own ? own : FindByNameAndAddress(LocalKindName(), kLoopback);
}

TKestraComputer* TCollWorkPlace::GetComputerByAddress(const std::string& address) const {
  // Without this test an empty address would match the first computer that has no address set.
  return address.empty() ? nullptr : FindComputerByAddress(address);
}

TKestraComputer* TCollWorkPlace::FirstComputerWhere(std::string_view address,
                                                    const int32_t* number) const {
  // Only the outer list holds computers; on a computer's own workplace list every search through
  // here gives nil.
  if (ObjectType() != 73) return nullptr;
  for (TAbstractRSObj* item : *Items()) {
    auto* computer = dynamic_cast<TKestraComputer*>(item);
    if (!computer) continue;
    // A number, when given, decides alone and the address is ignored. Addresses are compared as
    // plain text.
    if (number ? computer->Number() == *number : computer->NetAddress() == address) return computer;
  }
  return nullptr;
}

TKestraComputer* TCollWorkPlace::FindComputerByAddress(std::string_view address) const {
  return FirstComputerWhere(address, nullptr);
}

TKestraComputer* TCollWorkPlace::FindComputerByPeer(std::string_view peerIp) const {
  if (ObjectType() != 73 || peerIp.empty()) return nullptr;
  // Both sides are brought to one form, because a peer's address may be written differently from
  // the configured one. FindComputerByAddress makes no such allowance.
  const std::string peer = platform::CanonicalAddress(peerIp);
  for (TAbstractRSObj* item : *Items()) {
    auto* computer = dynamic_cast<TKestraComputer*>(item);
    if (computer && !computer->NetAddress().empty() &&
        platform::CanonicalAddress(computer->NetAddress()) == peer)
      return computer;
  }
  return nullptr;
}

TKestraWorkPlace* TCollWorkPlace::FindByKindAndAddress(int32_t kind,
                                                       std::string_view address) const {
  // Only the first computer with this address is searched; a second one with the same address is
  // not tried.
  TKestraComputer* computer = FirstComputerWhere(address, nullptr);
  return computer ? computer->WorkPlaces().FindByKind(kind) : nullptr;
}

TKestraWorkPlace* TCollWorkPlace::FindByNameAndAddress(std::string_view name,
                                                       std::string_view address) const {
  TKestraComputer* computer = FirstComputerWhere(address, nullptr);
  return computer ? computer->WorkPlaces().FindByName(name) : nullptr;
}

TKestraWorkPlace* TCollWorkPlace::FindByKindAndIndex(int32_t kind, int32_t number) const {
  // The empty address is a filler: the number's pointer selects the comparison.
  TKestraComputer* computer = FirstComputerWhere({}, &number);
  return computer ? computer->WorkPlaces().FindByKind(kind) : nullptr;
}

TKestraWorkPlace* TCollWorkPlace::FindByNameAndIndex(std::string_view name, int32_t number) const {
  TKestraComputer* computer = FirstComputerWhere({}, &number);
  return computer ? computer->WorkPlaces().FindByName(name) : nullptr;
}

namespace {
template <class Match>
TKestraWorkPlace* FirstWorkPlace(const TCollWorkPlace& c, Match match) {
  // Workplaces are searched in an inner list only, so FindByPort, FindByKind and FindByName give
  // nil on the list of computers.
  if (c.ObjectType() != 71) return nullptr;
  for (TAbstractRSObj* item : *c.Items()) {
    auto* workplace = dynamic_cast<TKestraWorkPlace*>(item);
    if (workplace && match(*workplace)) return workplace;
  }
  return nullptr;
}
}  // namespace

TKestraWorkPlace* TCollWorkPlace::FindByPort(int32_t port) const {
  // Port 0 finds the first workplace whose kind has no port.
  return FirstWorkPlace(*this, [port](const TKestraWorkPlace& w) { return w.Port() == port; });
}

TKestraWorkPlace* TCollWorkPlace::FindByKind(int32_t kind) const {
  // Equality, not a bit test: a workplace of kind 0x0003 is not found by 0x0001.
  return FirstWorkPlace(*this, [kind](const TKestraWorkPlace& w) { return w.Kind() == kind; });
}

TKestraWorkPlace* TCollWorkPlace::FindByName(std::string_view name) const {
  return FirstWorkPlace(*this, [name](const TKestraWorkPlace& w) { return w.Name() == name; });
}

void TCollWorkPlace::ExecuteExtraCommand(std::string_view, TCoreProcArgList&,
                                         TCoreProcRetValueList&, const TEvRunningScript&) {}

void TCollWorkPlace::ExecuteScriptCommand(TASMCodeRunner*, std::string_view Name,
                                          TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                          const TEvRunningScript& Event) {
  const auto is = [Name](std::string_view member) { return SameText(Name, member); };
  // The lookup members: the first argument decides, then one value always.
  const bool hasFirst = !Args.Empty() && (Args[0].Tag == dtNumber || Args[0].Tag == dtString);
  const bool firstNumber = hasFirst && Args[0].Tag == dtNumber;
  // Checked only where a member takes it: outside 32 bits the call fails.
  const auto number = [&Args] { return Checked32(Args[0].Number); };
  const std::string text = hasFirst && !firstNumber ? Args[0].Text : std::string();
  const TASMDataItem* second = Args.Count() > 1 ? &Args[1] : nullptr;
  static const std::string_view kLookups[] = {"ПОЛУЧИТЬПОИД"_w,
                                              "ПОЛУЧИТЬПОИНДЕКСУ"_w,
                                              "ПОЛУЧИТЬПОСЕТЕВОМУАДРЕСУ"_w,
                                              "ПОЛУЧИТЬПОСЕТЕВОМУПОРТУ"_w,
                                              "ПОЛУЧИТЬПОТИПУСЕТЕВОГОМЕСТА"_w,
                                              "ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w,
                                              "ПОЛУЧИТЬПОТИПУИИНДЕКСУ"_w};
  // Runs before the search is chosen, so a number too large fails the call even where it would not
  // be used. For the search by network address 5 gives an empty cell, but 3000000000 throws.
  if (firstNumber)
    for (std::string_view lookup : kLookups)
      if (is(lookup)) number();

  if (is("ПЕРВЫЙ"_w)) {
    First();
    Results.Add().SetNumber(Cursor());
  } else if (is("ПОСЛЕДНИЙ"_w)) {
    Last();
    Results.Add().SetNumber(Cursor());
  } else if (is("СЛЕДУЮЩИЙ"_w)) {
    Next();
    Results.Add().SetNumber(Cursor());
  } else if (is("ПРЕДЫДУЩИЙ"_w)) {
    Prev();
    Results.Add().SetNumber(Cursor());
  } else if (is("ТЕКУЩИЙ"_w)) {
    AddObjectOrEmpty(Results, Current());
  } else if (is("КОЛИЧЕСТВО"_w)) {
    Results.Add().SetNumber(Count());
  } else if (is("ЭЛЕМЕНТ"_w)) {
    if (firstNumber) {
      // Earlier results are dropped, leaving the item as the only value. Without a number as first
      // argument nothing is added at all.
      Results.Clear();
      AddObjectOrEmpty(Results, GetItem(number()));
    }
  } else if (is("КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w)) {
    Results.Add().SetNumber(CountAssigned());
  } else if (is("МОНИТОР"_w) || is("ОБОЛОЧКА"_w)) {
    // The table's spelling goes into the search, not the script's own, because FindByName compares
    // exactly.
    const std::string kind(is("МОНИТОР"_w) ? "МОНИТОР"_w : "ОБОЛОЧКА"_w);
    std::string local;
    GetLocalAddress(local);
    TKestraWorkPlace* found = FindByNameAndAddress(kind, local);
    AddObjectOrEmpty(Results, found ? found : FindByNameAndAddress(kind, kLoopback));
  } else if (hasFirst && is("ПОЛУЧИТЬПОИД"_w)) {
    // A string given where a number is needed still produces one value, an empty cell.
    AddObjectOrEmpty(Results, firstNumber ? FindByID(number()) : nullptr);
  } else if (hasFirst && is("ПОЛУЧИТЬПОИНДЕКСУ"_w)) {
    AddObjectOrEmpty(Results, firstNumber ? FindByIndex(number()) : nullptr);
  } else if (hasFirst && is("ПОЛУЧИТЬПОСЕТЕВОМУАДРЕСУ"_w)) {
    AddObjectOrEmpty(Results, firstNumber ? nullptr : FindComputerByAddress(text));
  } else if (hasFirst && is("ПОЛУЧИТЬПОСЕТЕВОМУПОРТУ"_w)) {
    AddObjectOrEmpty(Results, firstNumber ? FindByPort(number()) : nullptr);
  } else if (hasFirst && is("ПОЛУЧИТЬПОТИПУСЕТЕВОГОМЕСТА"_w)) {
    // The argument's type chooses the search: a number is a kind, a string is a kind's name.
    AddObjectOrEmpty(Results, firstNumber ? FindByKind(number()) : FindByName(text));
  } else if (hasFirst && is("ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w)) {
    TKestraWorkPlace* found = nullptr;
    // A missing second argument, or one of another type, leaves found nil and so gives an empty
    // cell.
    if (second && second->Tag == dtString)
      found = firstNumber ? FindByKindAndAddress(number(), second->Text)
                          : FindByNameAndAddress(text, second->Text);
    AddObjectOrEmpty(Results, found);
  } else if (hasFirst && is("ПОЛУЧИТЬПОТИПУИИНДЕКСУ"_w)) {
    TKestraWorkPlace* found = nullptr;
    if (second && second->Tag == dtNumber) {
      // Checked only once the argument is known to be a number; outside 32 bits it fails the call
      // like the first one.
      const int32_t index = Checked32(second->Number);
      found = firstNumber ? FindByKindAndIndex(number(), index) : FindByNameAndIndex(text, index);
    }
    AddObjectOrEmpty(Results, found);
  }
  // Called for every name, also one answered above, so an override must add values only for names
  // of its own or the script gets two results.
  ExecuteExtraCommand(Name, Args, Results, Event);
}

}  // namespace kes::script
