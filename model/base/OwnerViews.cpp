// The live views: which child array a view shows, the cursor over it, the
// lookups that walk it and the script members.
#include "model/base/OwnerViews.h"

#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"
#include "model/base/PortRsObj.h"
#include "model/base/TypeNames.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/RSDevice.h"
#include "model/rs/VideoObjects.h"
#include "platform/Checked.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;
using script::TAbstractRSObj;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;

namespace {

// The child array a (owner kind, element type) pair names.
enum class TChildren {
  None,
  DeviceLoops,
  DeviceReaders,
  DeviceOutputs,
  SubDevices,
  DevicePartitions,
  DevicePhones,
  PortDevices,
  PartitionLoops,
  PartitionGroups,
  GroupPartitions,
  Cameras,
};

// The owner's kind and the element type pick the array on every call, so nothing about the choice
// is remembered between calls. The casts tested here are what allow GetCount and GetItem to use
// static_cast on the owner; a new enumerator needs the same test here and a case in both of those
// switches. For example, an otPartition owner asked for otLoop gives PartitionLoops, but asked for
// otReader it gives None.
TChildren ChildrenOf(TAbstractRSObj* owner, int32_t elementType) {
  if (!owner) return TChildren::None;
  switch (owner->ObjectType()) {
    case otPartition:
      if (!dynamic_cast<TPartitionView*>(owner)) return TChildren::None;
      if (elementType == otLoop) return TChildren::PartitionLoops;
      if (elementType == otPartitionGroup) return TChildren::PartitionGroups;
      return TChildren::None;
    case otDevice:
      if (!dynamic_cast<TRSDevice*>(owner)) return TChildren::None;
      switch (elementType) {
        case otPartition:
          return TChildren::DevicePartitions;
        case otLoop:
          return TChildren::DeviceLoops;
        case otDevice:
          return TChildren::SubDevices;
        case otReader:
          return TChildren::DeviceReaders;
        case otOutput:
          return TChildren::DeviceOutputs;
        case otPhoneNumber:
          // Raised rather than answered as None, so GetCount and GetItem, and the steps and
          // lookups built on them, raise too, before the cursor has moved.
          if (!dynamic_cast<TRsAbonentDevice*>(owner)) throw platform::EInvalidCast();
          return TChildren::DevicePhones;
        default:
          return TChildren::None;
      }
    case otPort:
      if (elementType == otDevice && dynamic_cast<TPortRsObj*>(owner))
        return TChildren::PortDevices;
      return TChildren::None;
    case otPartitionGroup:
      if (elementType == otPartition && dynamic_cast<TPartitionView*>(owner))
        return TChildren::GroupPartitions;
      return TChildren::None;
    case otCore:
      // The element type plays no part for this owner: a view of a video system shows its cameras
      // whatever type it was made with.
      return dynamic_cast<TVideoSyst*>(owner) ? TChildren::Cameras : TChildren::None;
    default:
      return TChildren::None;
  }
}

// The kinds whose index GetItem must check before handing it on. TPortRsObj::GetDevice, for one,
// cuts its argument down to a byte, so 256 would come back as position 0 and answer the wrong
// child. The other kinds get no byte check.
bool ByteIndexed(TChildren children) {
  switch (children) {
    case TChildren::DeviceLoops:
    case TChildren::DeviceReaders:
    case TChildren::DeviceOutputs:
    case TChildren::SubDevices:
    case TChildren::PortDevices:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RangeError() {
  throw platform::ERangeError("Range check error");
}

}  // namespace

// ---- TRSOwnerObjectCollection

TRSOwnerObjectCollection::TRSOwnerObjectCollection(TAbstractRSObj* owner, int32_t elementType)
    : TAbstractCoreObject(otAuxiliary), owner_(owner), elementType_(elementType) {}

// Two answers stand for nothing to show: -1 when the pair names no array, 0 when the array exists
// but is empty. The stepping methods test for a count below 1 and treat both alike, while a script
// reading the count sees the difference.
int32_t TRSOwnerObjectCollection::GetCount() const {
  auto size = [](const auto& list) { return static_cast<int32_t>(list.size()); };
  switch (ChildrenOf(owner_, elementType_)) {
    case TChildren::None:
      return -1;
    case TChildren::DeviceLoops:
      return size(static_cast<TRSDevice*>(owner_)->Loops());
    case TChildren::DeviceReaders:
      return size(static_cast<TRSDevice*>(owner_)->Readers());
    case TChildren::DeviceOutputs:
      return size(static_cast<TRSDevice*>(owner_)->Outputs());
    case TChildren::SubDevices:
      return static_cast<TRSDevice*>(owner_)->SubDeviceCount();
    case TChildren::DevicePartitions:
      return static_cast<TRSDevice*>(owner_)->PartitionCount();
    case TChildren::DevicePhones:
      return size(static_cast<TRsAbonentDevice*>(owner_)->Phones());
    case TChildren::PortDevices:
      return static_cast<TPortRsObj*>(owner_)->DeviceCount();
    case TChildren::PartitionLoops:
      return static_cast<TPartitionView*>(owner_)->ZoneCount();
    case TChildren::PartitionGroups:
      return static_cast<TPartitionView*>(owner_)->GroupCount();
    case TChildren::GroupPartitions:
      return static_cast<TPartitionView*>(owner_)->PartitionCount();
    case TChildren::Cameras:
      return size(static_cast<TVideoSyst*>(owner_)->CameraIDs());
  }
  return -1;
}

TAbstractRSObj* TRSOwnerObjectCollection::GetItem(int32_t index) const {
  const TChildren children = ChildrenOf(owner_, elementType_);
  // This has to come before the switch, while the full 32-bit index is still known. On a port with
  // three devices, index 2 answers the third, 10 passes the check and answers nil from GetDevice,
  // and 256 or -1 raises.
  if (ByteIndexed(children) && (index < 0 || index > kLastByteIndex)) RangeError();
  switch (children) {
    case TChildren::None:
      return nullptr;
    case TChildren::DeviceLoops:
      return static_cast<TRSDevice*>(owner_)->GetLoop(index);
    case TChildren::DeviceReaders:
      return static_cast<TRSDevice*>(owner_)->GetReader(index);
    case TChildren::DeviceOutputs:
      return static_cast<TRSDevice*>(owner_)->GetOutput(index);
    case TChildren::SubDevices:
      return static_cast<TRSDevice*>(owner_)->GetSubDevice(index);
    case TChildren::DevicePartitions:
      return static_cast<TRSDevice*>(owner_)->GetPartition(index);
    case TChildren::DevicePhones: {
      const auto& phones = static_cast<TRsAbonentDevice*>(owner_)->Phones();
      // The vector's own indexing checks nothing, so the bounds are tested here against the
      // current size. An empty phone list makes every index a range error, unlike a port, which
      // answers nil for a position past its list.
      if (index < 0 || index >= static_cast<int32_t>(phones.size())) RangeError();
      return phones[static_cast<std::size_t>(index)];
    }
    case TChildren::PortDevices:
      return static_cast<TPortRsObj*>(owner_)->GetDevice(index);
    case TChildren::PartitionLoops:
      return static_cast<TPartitionView*>(owner_)->GetZone(index);
    case TChildren::PartitionGroups:
      return static_cast<TPartitionView*>(owner_)->GroupAt(index);
    case TChildren::GroupPartitions:
      return static_cast<TPartitionView*>(owner_)->PartitionAt(index);
    case TChildren::Cameras:
      return static_cast<TVideoSyst*>(owner_)->GetCamera(index);
  }
  return nullptr;
}

// Every step below reads a child only inside 0..count-1, so a view whose
// owner lost children since the last step never reads past them.
TAbstractRSObj* TRSOwnerObjectCollection::First() {
  // Leaves the cursor where it was, as do the other steps when there are no children.
  if (GetCount() < 1) return nullptr;
  TAbstractRSObj* child = GetItem(0);
  // An empty slot 0 answers nil and leaves the cursor alone, so on a fresh view it is still -1
  // afterwards.
  if (child) cursor_ = 0;
  return child;
}

TAbstractRSObj* TRSOwnerObjectCollection::Last() {
  const int32_t count = GetCount();
  if (count < 1) return nullptr;
  // Moved before the slot is read, so unlike in First the cursor lands here even if the slot is
  // empty. With three children it becomes 2.
  cursor_ = count - 1;
  return GetItem(cursor_);
}

TAbstractRSObj* TRSOwnerObjectCollection::Next() {
  const int32_t count = GetCount();
  if (count < 1) return nullptr;
  // A fresh view has its cursor at -1, so the first Next answers child 0 without a First before
  // it. An empty slot in the middle also answers nil; only a cursor equal to the count tells the
  // end.
  if (cursor_ + 1 < count) return GetItem(++cursor_);
  // Set to the count rather than incremented, so repeated calls at the end do not drift, and a
  // cursor left high by a shrunken list is pulled back. With cursor 9 and four children left it
  // becomes 4, and Prior then answers child 3.
  cursor_ = count;
  return nullptr;
}

TAbstractRSObj* TRSOwnerObjectCollection::Prior() {
  const int32_t count = GetCount();
  if (count < 1) return nullptr;
  // Stops at 0, so Prior on the first child answers that child again instead of nil. A backward
  // loop must watch the cursor and not wait for nil.
  cursor_ = cursor_ - 1 < 0 ? 0 : cursor_ - 1;
  // One step down may still be past the end if the owner has lost children: cursor 9 with four
  // left becomes 8 and answers nil.
  return cursor_ < count ? GetItem(cursor_) : nullptr;
}

TAbstractRSObj* TRSOwnerObjectCollection::Current() const {
  // With a count of 0 or -1 the upper bound is negative, so a cursor of 0 or more fails it and no
  // separate empty test is needed.
  if (cursor_ < 0 || cursor_ > GetCount() - 1) return nullptr;
  return GetItem(cursor_);
}

// Lookups share the cursor with First, Next and Prior, so a search in the middle of an iteration
// loses the place. The count is read once, so match must not change the owner's children. The body
// is defined in this source file, which is therefore where its callers have to be.
template <class Match>
TAbstractRSObj* TRSOwnerObjectCollection::Walk(Match match) {
  const int32_t count = GetCount();
  if (count < 1) return nullptr;
  // From the first slot whatever it holds: an empty first slot must not
  // hide the children after it.
  for (cursor_ = 0; cursor_ < count; ++cursor_) {
    TAbstractRSObj* child = GetItem(cursor_);
    if (child && match(*child)) return child;
  }
  return nullptr;
}

void TRSOwnerObjectCollection::ExecuteScriptCommand(script::TASMCodeRunner*, std::string_view Name,
                                                    TCoreProcArgList& Args,
                                                    TCoreProcRetValueList& Results,
                                                    const script::TEvRunningScript&) {
  // The virtual call reaches the derived view's names as well. Its result is dropped, so an
  // unknown name adds no result and raises nothing here.
  ScriptFunction(Name, Args, Results);
}

bool TRSOwnerObjectCollection::NumberArgument(const TCoreProcArgList& Args, int32_t& value) {
  return ScriptNumberArgument(Args, value);
}

bool TRSOwnerObjectCollection::TextArgument(const TCoreProcArgList& Args, std::string& value) {
  return ScriptTextArgument(Args, value);
}

void TRSOwnerObjectCollection::Answer(TCoreProcRetValueList& Results, TAbstractRSObj* object) {
  // The cell is added before the object is tested, so a lookup that finds nothing still gives one
  // empty result. That differs from a bad argument, where callers skip Answer and add no result at
  // all.
  script::TASMDataItem& cell = Results.Add();
  if (object) cell.SetObject(object);
}

// Derived views call this first and try their own names only after false, so a name handled here
// cannot be redefined by their later branches. The stepping names answer the cursor and not the
// child; a script fetches the child with "ТЕКУЩИЙ".
bool TRSOwnerObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                              TCoreProcRetValueList& Results) {
  if (SameText(Name, "ПЕРВЫЙ"_w)) {
    First();
    Results.Add().SetNumber(cursor_);
  } else if (SameText(Name, "ПОСЛЕДНИЙ"_w)) {
    Last();
    Results.Add().SetNumber(cursor_);
  } else if (SameText(Name, "СЛЕДУЮЩИЙ"_w)) {
    // At the end the number equals the count: with three children the answers from a fresh view
    // run 0, 1, 2, 3.
    Next();
    Results.Add().SetNumber(cursor_);
  } else if (SameText(Name, "ПРЕДЫДУЩИЙ"_w)) {
    Prior();
    Results.Add().SetNumber(cursor_);
  } else if (SameText(Name, "ТЕКУЩИЙ"_w)) {
    Answer(Results, Current());
  } else if (SameText(Name, "КОЛИЧЕСТВО"_w) || SameText(Name, "КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w)) {
    Results.Add().SetNumber(GetCount());
  } else if (SameText(Name, "ЭЛЕМЕНТ"_w)) {
    int32_t index = 0;
    // The index goes to GetItem unchecked, so its range errors pass through to the caller of the
    // script member.
    if (NumberArgument(Args, index)) Answer(Results, GetItem(index));
  } else {
    return false;
  }
  return true;
}

void TRSOwnerObjectCollection::ObservedDestroyed(TAbstractRSObj*) {}

// ---- TRSDevOwnerObjectCollection

namespace {
// Nil for a child of another class. The ID and index lookups use it as a filter inside the match:
// without it Walk could stop on such a child, the outer cast would give nil, and a fitting child
// further on would be missed.
const TCoreKesObj* Named(const TAbstractRSObj& child) {
  return dynamic_cast<const TCoreKesObj*>(&child);
}
}  // namespace

TCoreKesObj* TRSDevOwnerObjectCollection::FindByAddress(uint32_t low, uint32_t high) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low
  // 0x02000000 give 0x102000000, and all 64 bits must agree.
  const uint64_t address = static_cast<uint64_t>(high) << 32 | low;
  return dynamic_cast<TCoreKesObj*>(Walk([&](const TAbstractRSObj& child) {
    const TCoreKesObj* named = Named(child);
    return named && named->RSAddress == address;
  }));
}

TCoreKesObj* TRSDevOwnerObjectCollection::FindByID(int32_t id) {
  return dynamic_cast<TCoreKesObj*>(
      Walk([&](const TAbstractRSObj& child) { return Named(child) && child.ID() == id; }));
}

// Compares the number the child itself reports, not its slot: a child in slot 0 whose Index() is 7
// is found by 7 here, but by 0 through GetItem.
TCoreKesObj* TRSDevOwnerObjectCollection::FindByIndex(int32_t index) {
  return dynamic_cast<TCoreKesObj*>(
      Walk([&](const TAbstractRSObj& child) { return Named(child) && child.Index() == index; }));
}

bool TRSDevOwnerObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                                 TCoreProcRetValueList& Results) {
  if (TRSOwnerObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  if (SameText(Name, "ПОЛУЧИТЬПОИНДЕКСУ"_w)) {
    int32_t index = 0;
    if (NumberArgument(Args, index)) Answer(Results, FindByIndex(index));
    return true;
  }
  if (!SameText(Name, "ПОЛУЧИТЬПОАДРЕСУ"_w) && !SameText(Name, "ПОЛУЧИТЬПОИД"_w)) return false;
  int32_t id = 0;
  std::string text;
  uint32_t address = 0;
  // The kind of the argument chooses the lookup, not which of the two names was used:
  // "ПОЛУЧИТЬПОАДРЕСУ" with a number searches by ID.
  if (NumberArgument(Args, id)) {
    Answer(Results, FindByID(id));
  } else if (TextArgument(Args, text) && DottedElementAddress(text, address)) {
    // The text supplies only the low 32 bits, so a child with anything in the high half of its
    // address does not match. Text that does not parse adds no result, yet the name still counts
    // as handled.
    Answer(Results, FindByAddress(address, 0));
  }
  return true;
}

// ---- TRSRzdOwnerObjectCollection

TCoreKesObj* TRSRzdOwnerObjectCollection::FindByID(int32_t id) {
  return dynamic_cast<TCoreKesObj*>(
      Walk([&](const TAbstractRSObj& child) { return Named(child) && child.ID() == id; }));
}

bool TRSRzdOwnerObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                                 TCoreProcRetValueList& Results) {
  if (TRSOwnerObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  if (!SameText(Name, "ПОЛУЧИТЬПОАДРЕСУ"_w)) return false;
  int32_t id = 0;
  // Only a number is read here; a dotted address text, which the device views accept under this
  // name, adds no result.
  if (NumberArgument(Args, id)) Answer(Results, FindByID(id));
  return true;
}

// ---- TRSOwnerPhonesObjectCollection

TRSOwnerPhonesObjectCollection::TRSOwnerPhonesObjectCollection(TAbstractRSObj* owner,
                                                               int32_t elementType)
    : TRSOwnerObjectCollection(owner, elementType) {}

TPhoneNumber* TRSOwnerPhonesObjectCollection::FindByNumber(std::string_view number) {
  return dynamic_cast<TPhoneNumber*>(Walk([&](const TAbstractRSObj& child) {
    const auto* phone = dynamic_cast<const TPhoneNumber*>(&child);
    // No normalising takes place: "8-800" does not find "8800".
    return phone && phone->Number == number;
  }));
}

int32_t TRSOwnerPhonesObjectCollection::IndexOfNumber(std::string_view number) {
  // The cursor is the index because Walk stops on the match, so it must be read after the search
  // and before any other step. A failed search leaves the cursor at the count, which is why -1 is
  // given explicitly.
  return FindByNumber(number) ? Cursor() : -1;
}

bool TRSOwnerPhonesObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                                    TCoreProcRetValueList& Results) {
  if (TRSOwnerObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  if (!SameText(Name, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w)) return false;
  std::string number;
  if (TextArgument(Args, number)) Answer(Results, FindByNumber(number));
  return true;
}

// ---- TOwnerViews

TOwnerViews::TOwnerViews() = default;
TOwnerViews::~TOwnerViews() = default;

// The view stays owned by this object. The vector holds pointers, so adding more views does not
// move those already made, and results of Find and Add stay valid until the owner's views are
// destroyed.
TRSOwnerObjectCollection* TOwnerViews::Find(int32_t elementType) const {
  for (const auto& view : views_)
    if (view->ElementType() == elementType) return view.get();
  return nullptr;
}

void TOwnerViews::AnswerView(int32_t elementType, TCoreProcRetValueList& Results) const {
  // Added whether or not a view is found, so the caller gets exactly one result.
  script::TASMDataItem& cell = Results.Add();
  if (TRSOwnerObjectCollection* view = Find(elementType)) cell.SetObject(view);
}

}  // namespace kes::model
