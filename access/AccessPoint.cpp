// Doors and their binding: the readers, outputs and zones a door is bound
// to, the door's state and its return to rest, its zones' numbers, the
// door commands through its readers, the reader-and-output checks and the
// door's script members.
#include "access/AccessPoint.h"

#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Readers.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"

namespace kes::access {

// Ties a door to the readers, relay outputs and access zones around it and drives the door through
// them. The door makes its binding on first request, and a command goes to the reader list that
// the direction picks; readers that take it note the key and the pass. The binding pairs its
// pointer changes with adding or removing itself as observer, and forgets an object that dies
// first. A new door state may start a tick count, after which the timer sets the resting state.
// Two checks compare reader addresses with those of the outputs.
TControlKeys::TControlKeys() : model::TOwnerRsObj(0) {}

// Takes the binding off the observer lists of what it still holds. Without this, a reader, output
// or zone that outlives the binding would later report its own end to a freed object.
TControlKeys::~TControlKeys() {
  for (TReaders* reader : EntryReaders)
    if (reader) reader->RemoveObserver(this);
  for (TReaders* reader : ExitReaders)
    if (reader) reader->RemoveObserver(this);
  EntryReaders.clear();
  ExitReaders.clear();
  if (inKey_) inKey_->RemoveObserver(this);
  if (outKey_) outKey_->RemoveObserver(this);
  if (zone1_) zone1_->RemoveObserver(this);
  if (zone2_) zone2_->RemoveObserver(this);
  inKey_ = outKey_ = nullptr;
  zone1_ = zone2_ = nullptr;
}

void TControlKeys::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TOwnerRsObj::ObservedDestroyed(Object);
  // One call takes out one entry, so it repeats until nothing matches. The dying object is only
  // compared by address and is not asked to remove the binding as observer.
  while (model::RemoveMovingLast(EntryReaders, Object)) {
  }
  while (model::RemoveMovingLast(ExitReaders, Object)) {
  }
  if (Object == inKey_) inKey_ = nullptr;
  if (Object == outKey_) outKey_ = nullptr;
  if (Object == zone1_) zone1_ = nullptr;
  if (Object == zone2_) zone2_ = nullptr;
}

void TControlKeys::AddReader(int32_t direction, TReaders* reader) {
  if (!reader) return;
  // Direction 0 shares the entry list with 1; any other value except 2 leaves the list null and
  // adds nothing. Only the chosen list is searched for a duplicate, so one reader can serve as
  // both entry and exit reader.
  std::vector<TReaders*>* list = direction == 0 || direction == 1 ? &EntryReaders
                                 : direction == 2                 ? &ExitReaders
                                                                  : nullptr;
  if (!list || FindReader(reader, *list) >= 0) return;
  list->push_back(reader);
  reader->AddObserver(this);
}

void TControlKeys::RemoveReader(TReaders* reader) {
  if (!reader) return;
  bool removed = false;
  while (model::RemoveMovingLast(EntryReaders, reader)) removed = true;
  while (model::RemoveMovingLast(ExitReaders, reader)) removed = true;
  // Both lists are emptied of the reader before the binding stops observing it, so no entry is
  // left that would miss the reader's destruction. A reader that was in neither list is left
  // alone.
  if (removed) reader->RemoveObserver(this);
}

int TControlKeys::FindReader(const TReaders* reader, const std::vector<TReaders*>& list) const {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == reader) return static_cast<int>(i);
  return -1;
}

TReaders* TControlKeys::GetEntryReader(int i) const {
  return i >= 0 && i < GetEntryReaderCount() ? EntryReaders[static_cast<size_t>(i)] : nullptr;
}

TReaders* TControlKeys::GetExitReader(int i) const {
  return i >= 0 && i < GetExitReaderCount() ? ExitReaders[static_cast<size_t>(i)] : nullptr;
}

namespace {

// One observed reference of the binding: the old object is let go of
// unless another of the four still names it.
template <class T>
void Rebind(TControlKeys& binding, T*& field, T* object,
            std::initializer_list<const script::TAbstractRSObj*> others) {
  // Setting the same object again must change nothing, or the steps below would drop the observer
  // of a reference still in use.
  if (field == object) return;
  T* old = field;
  field = object;
  if (object) object->AddObserver(&binding);
  if (!old) return;
  // One registration may stand for several fields. If both zones are Z, SetZone1(nullptr) finds Z
  // in zone2_ and keeps observing; a following SetZone2(nullptr) finds no other holder and lets
  // go.
  for (const script::TAbstractRSObj* other : others)
    if (other == old) return;
  old->RemoveObserver(&binding);
}

}  // namespace

void TControlKeys::SetInKey(model::TRSOutKey* output) {
  Rebind(*this, inKey_, output, {outKey_, zone1_, zone2_});
}
void TControlKeys::SetOutKey(model::TRSOutKey* output) {
  Rebind(*this, outKey_, output, {inKey_, zone1_, zone2_});
}
void TControlKeys::SetZone1(TAccessZone* zone) {
  Rebind(*this, zone1_, zone, {inKey_, outKey_, zone2_});
}
void TControlKeys::SetZone2(TAccessZone* zone) {
  Rebind(*this, zone2_, zone, {inKey_, outKey_, zone1_});
}

void TControlKeys::Clear() {
  SetInKey(nullptr);
  SetOutKey(nullptr);
  SetZone1(nullptr);
  SetZone2(nullptr);
  // The readers are copied and both lists emptied before any observer is removed, so the binding
  // no longer names a reader once it stops observing it. Durations and commands keep their values.
  std::vector<TReaders*> readers = EntryReaders;
  readers.insert(readers.end(), ExitReaders.begin(), ExitReaders.end());
  EntryReaders.clear();
  ExitReaders.clear();
  for (TReaders* reader : readers)
    if (reader) reader->RemoveObserver(this);
}

TAccessPoint::TAccessPoint() : model::TAccessObject(model::otAccessPoint) {
  // Routes the inherited state hook to DoStateChanged and from there to OnChanged. The lambda
  // holds a bare pointer to this door, and replacing OnStateChange would cut OnChanged off from
  // state changes.
  OnStateChange = [this](model::TRSCoreKesObj*, int32_t, uint64_t, int32_t) { DoStateChanged(); };
}

TAccessPoint::~TAccessPoint() {
  Binding.reset();
}

void TAccessPoint::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TAccessObject::ObservedDestroyed(Object);
}

bool TAccessPoint::ScriptClassMember(std::string_view Name, script::TCoreProcArgList& Args,
                                     script::TCoreProcRetValueList& Results) {
  using platform::literals::operator""_w;
  const auto is = [Name](std::string_view member) { return platform::SameText(Name, member); };
  if (is("Состояние"_w)) {
    Results.Add().SetString(model::TConvertToSTRClass::GetStateName(this, State));
    return true;
  }
  if (is("ЗНАЧЕНИЕСОСТОЯНИЯ"_w)) {
    Results.Add().SetNumber(State);
    return true;
  }
  if (is("РЕЖИМ"_w)) {
    Results.Add().SetString(model::TConvertToSTRClass::GetDoorModeName(Mode));
    return true;
  }
  const auto object = [&](script::TObjectWithScriptSupport* value) {
    // The cell is added even when there is no object, so the script gets an empty result for a
    // door without a binding, reader or zone.
    script::TASMDataItem& cell = Results.Add();
    if (value) cell.SetObject(value);
    return true;
  };
  if (is("СЧИТЫВАТЕЛЬНАВХОД"_w)) return object(Binding ? Binding->GetEntryReader(0) : nullptr);
  if (is("СЧИТЫВАТЕЛЬНАВЫХОД"_w)) return object(Binding ? Binding->GetExitReader(0) : nullptr);
  if (is("ЗОНАНАВХОД"_w)) return object(Binding ? Binding->Zone1() : nullptr);
  if (is("ЗОНАНАВЫХОД"_w)) return object(Binding ? Binding->Zone2() : nullptr);
  int32_t command = -1;
  if (is("ПРЕДОСТАВИТЬ"_w)) command = TReaders::kCommandGrant;
  if (is("ЗАПРЕТИТЬ"_w)) command = TReaders::kCommandBlock;
  if (is("ВОССТАНОВИТЬ"_w)) command = TReaders::kCommandRestore;
  if (is("ОТКРЫТЬ"_w)) command = TReaders::kCommandOpen;
  // False means the name is not a member of the door. From here on the name is a known command, so
  // a missing or unsuitable argument still returns true, with nothing sent.
  if (command < 0) return false;
  // The direction's text is compared as written.
  if (Args.Count() < 1 || Args[0].Tag != script::dtString) return true;
  const std::string& text = Args[0].Text;
  int32_t direction = -1;
  if (text == "ВХОД"_w) direction = 1;
  if (text == "ВЫХОД"_w) direction = 2;
  if (text == "ВХОД/ВЫХОД"_w) direction = 0;
  // No key is passed, so the command chosen by name goes out unchanged. The two-way text gives
  // direction 0, which SendDoorCommand sends to the entry readers.
  if (direction >= 0) SendDoorCommand(direction, command, 0, 0, 0, -1, nullptr);
  return true;
}

TControlKeys* TAccessPoint::GetControlKeys() {
  if (!Binding) Binding = std::make_unique<TControlKeys>();
  return Binding.get();
}

// Pointers obtained earlier from GetControlKeys dangle after this; the next call there makes a
// new, empty binding.
void TAccessPoint::FreeControlKeys() {
  Binding.reset();
}

void TAccessPoint::NotifyChanged() {
  if (OnChanged) OnChanged(this);
}

void TAccessPoint::DoStateChanged() {
  NotifyChanged();
}

void TAccessPoint::SetDoorState(int32_t state) {
  model::TAccessObject::SetDoorState(state);
  // Tests State as the base class left it, not the argument. Each call restarts or cancels the
  // hold: state 28 sets 5 ticks, while 256 sets 0 and stops a running count.
  HoldTicks = State == 26 || State == 28 || State == 29 || State == 32 ? kHoldTicks : 0;
}

void TAccessPoint::TimerTick() {
  if (HoldTicks == 0) return;
  // From 5 the count runs 4, 3, 2, 1, 0, so the door goes on to rest on the fifth tick. The count
  // is then 0, so a door that finds no usable output below keeps its state until SetDoorState
  // starts a new hold.
  if (--HoldTicks > 0) return;
  if (!Binding) return;
  model::TRSOutKey* output = nullptr;
  // An output counts only while it has a parent device; the entry output is preferred and the exit
  // output is the fallback.
  if (Binding->InKey() && Binding->InKey()->GetParentDevice())
    output = Binding->InKey();
  else if (Binding->OutKey() && Binding->OutKey()->GetParentDevice())
    output = Binding->OutKey();
  if (!output) return;
  // The resting state depends on whether the output's state list contains kStateNone; otherwise
  // kStateRest is used.
  SetDoorState(output->States().IndexOfState(kStateNone) >= 0 ? kStateNone : kStateRest);
}

int32_t TAccessPoint::GetZoneNumber(int32_t direction) const {
  if (!Binding || direction < 0 || direction > 2) return model::TReaderView::kNoZoneNumber;
  // Directions 0 and 1 both read the first zone, 2 the second.
  const TAccessZone* zone = direction == 2 ? Binding->Zone2() : Binding->Zone1();
  return zone ? zone->Number : model::TReaderView::kNoZoneNumber;
}

TReaders* TAccessPoint::SendDoorCommand(int32_t direction, int32_t command, uint8_t moveFlag,
                                        uint8_t flag, int32_t CompID, int32_t MasterID,
                                        model::TMark* key) {
  if (!Binding) return nullptr;
  // A key that is a TMark of this module replaces the caller's command with its own; with no key
  // the caller's command stands.
  if (auto* mark = dynamic_cast<TMark*>(key)) command = mark->GetDoorCommand();
  // Works on a copy, because the binding's own list may change during the loop. Each reader is
  // looked up again in the live list before use, and if the binding itself is gone the rest are
  // skipped.
  std::vector<TReaders*> readers;
  if (direction == 0 || direction == 1)
    readers = Binding->EntryReaders;
  else if (direction == 2)
    readers = Binding->ExitReaders;
  else
    return nullptr;
  if (direction == 2) flag = 0;
  TReaders* last = nullptr;
  for (TReaders* reader : readers) {
    // A reader may leave the binding while a command goes out.
    if (!Binding || Binding->FindReader(
                        reader, direction == 2 ? Binding->ExitReaders : Binding->EntryReaders) < 0)
      continue;
    // A reader that refuses the command keeps its previous key, MasterID, CompID and pass flag,
    // and does not become the result.
    if (!reader->SendDoorCommand(command, key, flag)) continue;
    if (key) {
      reader->SetLastKey(key);
      reader->KeyFromEmployee = true;
    }
    reader->MasterID = MasterID;
    reader->CompID = CompID;
    reader->CommandPass = moveFlag != 0;
    last = reader;
  }
  return last;
}

namespace {

// Null when the output has no parent or the parent is not a TRSDevice; the checks below then skip
// their device type test.
model::TRSDevice* DeviceOf(const model::TRSOutKey* output) {
  return dynamic_cast<model::TRSDevice*>(output->GetParentDevice());
}

constexpr int32_t kAccessControllerType = 4;

}  // namespace

bool TAccessPoint::EntryReaderMatchesOutput() const {
  if (!Binding || !Binding->InKey()) return false;
  const model::TRSOutKey* in = Binding->InKey();
  const model::TRSDevice* device = DeviceOf(in);
  if (device && device->DevType == kAccessControllerType &&
      model::AddressElement(in->RSAddress) != 1)
    return false;
  // Here the full addresses must be equal, unlike the exit check, which can also accept a match on
  // part of the address.
  for (const TReaders* reader : Binding->EntryReaders)
    if (reader && reader->RSAddress == in->RSAddress) return true;
  return false;
}

bool TAccessPoint::ExitReaderMatchesOutput() const {
  if (!Binding || !Binding->OutKey()) return false;
  const model::TRSOutKey* out = Binding->OutKey();
  const model::TRSDevice* device = DeviceOf(out);
  const uint8_t element = model::AddressElement(out->RSAddress);
  if (device && device->DevType == kAccessControllerType && element != 1) return false;
  // The port, panel and device bytes of the low word.
  const auto position = [](uint64_t a) { return static_cast<uint32_t>(a) & 0xFFFFFF00u; };
  for (const TReaders* reader : Binding->ExitReaders) {
    if (!reader) continue;
    // An output at element 2 needs a reader with exactly its address. For other elements the
    // lowest byte may differ: 0x01020301 and 0x01020302 both reduce to 0x01020300 and match.
    if (element == 2) {
      if (reader->RSAddress == out->RSAddress) return true;
    } else if (position(reader->RSAddress) == position(out->RSAddress) ||
               (element == 1 && model::AddressElement(reader->RSAddress) == 2)) {
      return true;
    }
  }
  return false;
}

}  // namespace kes::access
