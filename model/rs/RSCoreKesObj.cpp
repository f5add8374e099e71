/*
 * Carries one object's state from a request or a received code to its observers. ApplyState
 * filters a code by age and by object type, SetState merges it into the full-state list and, if
 * that changed, notifies callbacks, scripts and the OPC bridge, and the object's partitions
 * recompute last. RequestState and QueryState feed the same path with a pending code, while
 * SendControlPacket frames outgoing commands for the line. Scripts enter through ScriptFunction,
 * which tries command names before the fixed members. The OPC functions share a single peer, built
 * on demand from the owner's settings.
 */
#include "model/rs/RSCoreKesObj.h"

#include <cstdio>
#include <exception>

#include "model/base/AccessObjects.h"
#include "model/base/ScriptEvent.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/StateNames.h"
#include "model/rs/OutsidePeer.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

namespace {

// The age limit is a count of minutes held in 16 bits.
constexpr int32_t kMaxOldTimeCounter = 65535;
// TDateTime differences count days, so this factor turns them into minutes: 0.25 of a day gives
// 360.
constexpr double kMinutesPerDay = 24.0 * 60.0;

// Handed out by reference so that SetOpcPeer and ActiveOpcPeer can replace the peer in place.
std::unique_ptr<TOutsidePeer>& OpcPeerSlot() {
  static std::unique_ptr<TOutsidePeer> peer;
  return peer;
}
// A peer installed by SetOpcPeer stays whatever host the registry names.
bool g_opcPeerInstalled = false;

// Position matters: the same records in another order count as a change.
bool SameRecords(const std::vector<TLongStatusObj>& a, const std::vector<TLongStatusObj>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].status.number != b[i].status.number || a[i].kind != b[i].kind || a[i].id != b[i].id ||
        a[i].time != b[i].time)
      return false;
  return true;
}

// The full-state comparison of the lists: the same non-zero count and the
// same states in the same order.
bool SameStates(const std::vector<TLongStatusObj>& a, const std::vector<TLongStatusObj>& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].status.number != b[i].status.number) return false;
  return true;
}

// Null counts as not subscribed, so SetState can pass the result of Computer() without a check.
bool Subscribed(const TAbstractRSObj* object, int32_t event) {
  if (!object) return false;
  for (const TEvRunningScript& s : object->Subscriptions())
    if (s.EventNumber == event) return true;
  return false;
}

// An id of 0 or less means nothing is assigned; an entry of another class also gives null, through
// the cast.
TCoreKesObj* FindInCollection(TCoreCollection* collection, int32_t id) {
  if (!collection || id <= 0) return nullptr;
  return dynamic_cast<TCoreKesObj*>(collection->FindByID(id));
}

}  // namespace

IOwnerMainClass* CoreOwner() {
  auto* core = dynamic_cast<TCoreMainFormObj*>(MainFormObject());
  return core ? core->Owner() : nullptr;
}

void SetOpcPeer(std::unique_ptr<TOutsidePeer> peer) {
  // Read before the move below, which leaves the parameter empty. A null argument clears the flag,
  // so the next ActiveOpcPeer call builds a peer from the settings.
  g_opcPeerInstalled = peer != nullptr;
  OpcPeerSlot() = std::move(peer);
}

TOutsidePeer* OpcPeer() {
  return OpcPeerSlot().get();
}

TOutsidePeer* ActiveOpcPeer() {
  IOwnerMainClass* owner = CoreOwner();
  if (!owner || !owner->GetOpcEnabled()) return nullptr;
  // Rebuilding destroys the previous peer, so a pointer from an earlier call must not be kept
  // across calls.
  std::unique_ptr<TOutsidePeer>& peer = OpcPeerSlot();
  if (!g_opcPeerInstalled) {
    const std::string host = owner->GetOpcServerIP();
    const int port = owner->GetOpcBridgePort();
    if (!peer || peer->Host() != host || peer->Port() != port)
      peer = std::make_unique<TOutsidePeer>(host, port);
  }
  return peer.get();
}

void SendOpcUpdateItem(const std::string& item, int32_t value, int32_t kind) {
  TOutsidePeer* peer = ActiveOpcPeer();
  if (!peer) return;
  // Every state change of the installation comes here: the call is made and
  // written by the peer's own thread.
  peer->Post("OPCUpdateItem", [item, value, kind](rpc::TRpcFunction& call) {
    // Works on captured copies, since the caller's arguments may be gone by the time this runs.
    call.AddItemString(item);
    call.AddItemInteger(kind);
    if (kind == 3)
      call.AddItemString(std::to_string(value));
    else
      call.AddItemInteger(value);
  });
}

void SendOpcUpdateItem(const std::string& item, const std::string& text, int32_t kind) {
  TOutsidePeer* peer = ActiveOpcPeer();
  if (!peer) return;
  peer->Post("OPCUpdateItem", [item, text, kind](rpc::TRpcFunction& call) {
    call.AddItemString(item);
    call.AddItemInteger(kind);
    call.AddItemString(text);
  });
}

TRSCoreKesObj::TRSCoreKesObj(int32_t type) : TCoreKesObj(type) {
  // Virtual calls made from here reach this class's versions, not a derived class's overrides, and
  // no callback is assigned yet.
  SetState(kStateNone);
  Number = 0;
}

TRSCoreKesObj::~TRSCoreKesObj() {
  // Each partition told of the end leaves the list itself.
  while (Partitions.CountAssigned() > 0) {
    // The list may hold null slots, so the scan stops at the first assigned one.
    TAbstractRSObj* first = nullptr;
    for (int i = 0; i < Partitions.Count() && !first; ++i) first = Partitions.GetItem(i);
    // If the notified partition did not leave the list, the count is unchanged and it is removed
    // here; otherwise the loop would never end.
    const int before = Partitions.CountAssigned();
    first->ObservedDestroyed(this);
    if (Partitions.CountAssigned() == before)
      Partitions.RemoveObject(static_cast<TCoreKesObj*>(first));
  }
}

void TRSCoreKesObj::SetElementType(int32_t code) {
  ElementType = code;
  BindTypeElement();
}

std::string TRSCoreKesObj::GetPortAddressText() const {
  return " " + GetAddressText();
}

void TRSCoreKesObj::SetState(int32_t state) {
  // Kept from before RenameStateCode: the zone test further down looks at the code as the caller
  // passed it.
  const int32_t given = state;
  RenameStateCode(state);
  // Must be a copy: AddState changes the list, and both comparisons below need the old contents.
  const std::vector<TLongStatusObj> before = FullStates->Records();
  // The source's address stands where the list keeps a time.
  FullStates->AddState(ObjectType(), ID(), static_cast<TDateTime>(RSAddress), state);
  // A repeated state ends here, with no callback, event or OPC update. ApplyState still updates
  // the partitions afterwards.
  if (SameRecords(before, FullStates->Records())) return;
  // The main state is derived from the whole list, so it can differ from the code just added.
  // Everything below reports this value.
  State = FullStates->GetMainState();
  // Sorting comes before the SameStates test, which compares position by position.
  FullStates->SortByClass();

  if (OnStateChange) OnStateChange(this, ID(), RSAddress, State);
  {
    TEvRunningScript record;
    record.EventNumber = kStateChangeEvent;
    // The event object is only seen by the scripts it starts: without a
    // subscription to the event it is not built.
    std::unique_ptr<TScriptEvent> data;
    if (Subscribed(this, kStateChangeEvent) || Subscribed(Computer(), kStateChangeEvent))
      data = MakeStateEvent();
    FireEvent(record, data.get(), true);
    FireEventOnComputer(record, data.get(), true);
  }
  if (!SameStates(before, FullStates->Records()) && OnFullStateChange)
    OnFullStateChange(this, ID(), RSAddress, State);
  EventReported = 0;
  SendOpcUpdateItem(GUID(), State, 1);
  if (given == 46 || given == 47 || given == 215 || given == 222) {
    if (IsDevice()) ApplyStateToZones(given);
  }
  // 250 clears the flag, while 0, 251 and -1 leave it alone. Going 250, 251, 46 as main states
  // gives false, still false, then true.
  if (State == kStateNone)
    StateReceived = false;
  else if (State != 0 && State != kStateRequested && State != -1)
    StateReceived = true;
}

// Reads State, so SetState may call it only after the new main state is stored.
std::unique_ptr<TScriptEvent> TRSCoreKesObj::MakeStateEvent() {
  auto data = std::make_unique<TScriptEvent>();
  IOwnerMainClass* owner = CoreOwner();
  data->SetEvent(owner ? owner->FindEventByID(State) : nullptr);
  data->SetTime(platform::Now());
  TRSCoreKesObj* device = IsDevice() ? this : GetParentDevice();
  data->Set(TScriptEvent::sDevice, device);
  data->Set(TScriptEvent::sObject, this);
  for (int i = 0; i < Partitions.Count(); ++i)
    if (TAbstractRSObj* partition = Partitions.GetItem(i)) {
      data->Set(TScriptEvent::sPartition, partition);
      break;
    }
  TRSCoreKesObj* parent = GetParentDevice();
  // Keys and employees belong to the parent device's collections; without a parent both fields are
  // null.
  data->Set(TScriptEvent::sKey, parent ? FindInCollection(parent->Keys(), KeyID) : nullptr);
  data->Set(TScriptEvent::sEmployee,
            parent ? FindInCollection(parent->Employees(), MasterID) : nullptr);
  return data;
}

void TRSCoreKesObj::ApplyState(int32_t state, bool checkAge, TDateTime time, int32_t employeeID) {
  IOwnerMainClass* owner = CoreOwner();
  // Three minutes apply when there is no owner to ask.
  const int32_t minutes = owner ? owner->GetOldTimeCounter() : 3;
  if (minutes > kMaxOldTimeCounter || minutes < 0)
    throw platform::ERangeError("OldTimeCounter " + std::to_string(minutes) + " is outside 0.." +
                                std::to_string(kMaxOldTimeCounter));
  // With a limit of 3, a state stamped five minutes ago gives about 5 and is dropped; without
  // checkAge the time is not tested.
  if (checkAge && (platform::Now() - time) * kMinutesPerDay > minutes) return;
  if (!TLongStatusObject::IsKnownState(state, ObjectType())) return;
  // Cleared before SetState, whose callbacks may look at it; QueryState requests again only while
  // it is false.
  if (state == 0 || state == kStateNone || state == -1) StateKnown = false;
  SetState(state);
  UpdatePartitions(checkAge, state, time, employeeID);
  if (ObjectType() == 8 && (state == kStateNone || state == kStateRequested))
    ApplyStateToDoors(state);
}

void TRSCoreKesObj::UpdatePartitions(bool checkAge, int32_t state, TDateTime time,
                                     int32_t employeeID) {
  for (int i = 0; i < Partitions.Count(); ++i) {
    auto* partition = dynamic_cast<TPartitionView*>(Partitions.GetItem(i));
    if (!partition) continue;
    // Set before UpdateState so the partition recomputes with the new employee in place; 0 keeps
    // the earlier one.
    if (employeeID != 0) partition->MasterID = employeeID;
    partition->UpdateState(checkAge, this, state, time, 0);
  }
}

bool TRSCoreKesObj::QueryState() {
  // The current state is reported first, even when no request follows.
  if (OnStateChange) OnStateChange(this, ID(), RSAddress, State);
  if ((FullStates->IndexOfState(kStateRequested) >= 0 ||
       FullStates->IndexOfState(kStateAskAgain) >= 0) &&
      !StateKnown)
    return RequestState(false);
  return false;
}

bool TRSCoreKesObj::RequestState(bool force) {
  IOwnerMainClass* owner = CoreOwner();
  // Nobody would see the answer: no partition holds the object and no gateway subscriber exists.
  if (Partitions.CountAssigned() == 0 && (!owner || owner->GetGatewaySubscriberCount() == 0))
    return false;
  // Asked for type 4 whatever this object's own type; ApplyState later tests the code against the
  // own type as well.
  const bool describes251 = TLongStatusObject::IsKnownState(kStateRequested, 4);
  const int32_t pending = describes251 ? kStateRequested : kStateNone;
  bool result = false;
  if (!describes251) {
    ApplyState(kStateNone, false, platform::Now(), 0);
    result = true;
  } else {
    // Applied before the session lookup, so the pending state stays even if there is no line, and
    // QueryState can try again.
    ApplyState(kStateRequested, false, platform::Now(), 0);
    IRSLine* line = GetSession();
    if (!line) return false;
    switch (ObjectType()) {
      case 3:
        result = RequestLoopState(force);
        break;
      case 9:
        result = RequestOutputState(*line);
        break;
      default:
        result = false;
        break;
    }
  }
  if (result) {
    // Drops the older entries so that the pending state stands alone. SetState then compares
    // against an empty list, so its notifications run again.
    FullStates->Clear();
    ApplyState(pending, false, platform::Now(), 0);
  }
  return result;
}

int32_t TRSCoreKesObj::SendControlPacket(const std::string& packet, int32_t id) {
  // Bytes 1 and 2 are written below, so at least three bytes are required.
  if (!PortManager || packet.size() <= 2) return -1;
  std::string bytes = packet;
  bool repeat = false;
  if (static_cast<uint8_t>(bytes[0]) == kCountedCommand) {
    bytes[1] = static_cast<char>(PacketCounter);
    // Counter 0 marks the first counted packet. It goes out with bytes 1 and 2 zero, then the
    // original packet is sent again with counter 1, leaving 2 for the next one.
    if (PacketCounter == 0) {
      bytes[2] = 0;
      repeat = true;
    }
    // Wraps from 255 to 1, skipping 0, so the repeat happens once and the recursive call cannot
    // repeat itself.
    PacketCounter = PacketCounter == 255 ? 1 : static_cast<uint8_t>(PacketCounter + 1);
  }
  if (static_cast<uint8_t>(bytes[0]) == 0x13 && IsDevice())
    PrepareZoneCommand(static_cast<uint8_t>(bytes[1]));
  IRSLine* line = GetSession();
  if (!line) return -1;
  TFrame frame;
  frame.Append(AddressDevice(RSAddress));
  // Panel 0 means no route prefix; the frame then carries its own length and a zero byte. A 4-byte
  // packet gives length 7: address, length, zero and the four bytes. Behind a panel it is 5 bytes,
  // address plus packet.
  const bool direct = AddressPanel(RSAddress) == 0;
  // The length byte counts the whole frame: it must fit.
  if (bytes.size() + (direct ? 3 : 1) > TFrame::kMaxLength) return -1;
  if (direct) {
    frame.Append(static_cast<uint8_t>(bytes.size() + 3));
    frame.Append(0);
  }
  for (char c : bytes) frame.Append(static_cast<uint8_t>(c));
  const TRoute route{AddressPanel(RSAddress), kConsoleRouteKind};
  const TRoute* prefix = direct ? nullptr : &route;
  const int32_t result = line->PutCommandToBuffer(id, frame, prefix, RSAddress);
  // A fresh counter: the packet goes once more, now with the counter the
  // device expects after a start.
  if (repeat) return SendControlPacket(packet, kRepeatedPacketId);
  return result;
}

bool TRSCoreKesObj::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                   const script::TEvRunningScript& Event,
                                   script::TCoreProcRetValueList& Results) {
  if (TCoreKesObj::ScriptFunction(Name, Args, Event, Results)) return true;
  const std::string upper = platform::UpperCase(Name);
  // Command names are matched in upper case and come before the members below, so a command wins
  // over a member of the same name.
  if (IndexOfCommandName(upper) >= 0) {
    if (Args.Count() > TCommandRequest::kMaxArguments)
      throw platform::ERangeError("a command script takes at most " +
                                  std::to_string(TCommandRequest::kMaxArguments) + " arguments");
    TCommandRequest request;
    request.Name = upper;
    for (int i = 0; i < Args.Count(); ++i) {
      const script::TASMDataItem& cell = Args[i];
      TCommandRequest::TArgument argument;
      if (cell.Tag == script::dtString) {
        argument.IsString = true;
        argument.Text = cell.Text.substr(0, TCommandRequest::kMaxArgumentText);
        // The two limits differ: a 40-byte string keeps all 40 in Text but 31 in Bytes.
        argument.Bytes = cell.Text.substr(0, TCommandRequest::kMaxArgumentBytes);
      } else {
        // A real loses its fraction toward zero, 2.9 becoming 2, and Text is made from that
        // integer.
        argument.Number =
            cell.Tag == script::dtReal ? static_cast<int64_t>(cell.Real) : cell.Number;
        argument.Text = std::to_string(argument.Number);
      }
      request.Arguments.push_back(std::move(argument));
    }
    ExecuteCommandScript(request);
    return true;
  }
  if (SameText(Name, "АДРЕС"_w)) {
    Results.Add().SetString(GetAddressText());
    return true;
  }
  if (SameText(Name, "Состояние"_w)) {
    Results.Add().SetString(TConvertToSTRClass::GetStateName(this, State));
    return true;
  }
  if (SameText(Name, "ЗНАЧЕНИЕСОСТОЯНИЯ"_w)) {
    Results.Add().SetNumber(State);
    return true;
  }
  if (SameText(Name, "ПОРТ"_w)) {
    // The cell is added even without a port, so the script gets a result either way.
    auto& cell = Results.Add();
    if (portObject_) cell.SetObject(portObject_);
    return true;
  }
  if (SameText(Name, "РАЗДЕЛЫ"_w)) {
    Results.Add().SetObject(&Partitions);
    return true;
  }
  if (SameText(Name, "ТранслироватьСобытие"_w)) {
    IOwnerMainClass* owner = CoreOwner();
    TEvent* event = nullptr;
    if (Args.Count() >= 1 && owner)
      event = owner->FindEventByID(static_cast<int32_t>(Args[0].Number));
    if (!event) {
      Results.Add().SetBoolean(false);
      return true;
    }
    // A missing argument, a non-object or an object of another class all become null.
    auto object = [&](int i) -> TAbstractRSObj* {
      return i < Args.Count() && Args[i].Tag == script::dtObject
                 ? dynamic_cast<TAbstractRSObj*>(Args[i].Object)
                 : nullptr;
    };
    // Arguments are the event id, subject, holder, identity and time, in that order; only the id
    // is required.
    const TDateTime time = Args.Count() > 4 ? Args[4].Real : platform::Now();
    TransmitEvent(this, event, dynamic_cast<TCoreKesObj*>(object(1)), time,
                  dynamic_cast<TCoreKesObj*>(object(2)), object(3));
    // True says the event id was found; TransmitEvent gives back no result to report.
    Results.Add().SetBoolean(true);
    return true;
  }
  return false;
}

}  // namespace kes::model
