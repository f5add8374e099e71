// Event descriptions, event groups and element types: their observed links,
// the loaders of configuration tables 12, 17 and 18, and the member НАЗВАНИЕ.
#include "script/TypeElement.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"
#include "script/EventRecords.h"

namespace kes::script {

using platform::SameText;

// Builds and links the descriptions of events, event groups and element types. Loaders find or
// append an item by its ID, then fill it in, so loading a table again updates the same objects.
// Links go through RelinkObserved, and ObservedDestroyed clears them when a target dies, while
// each destructor leaves the lists of the targets still alive. Events must be loaded before
// groups, because group members are looked up in the event collection and never created there.
void TOwnerEvent::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                       TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                       const TEvRunningScript& Event) {
  TAbstractRSObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  if (SameText(Name, "НАЗВАНИЕ"_w)) Results.Add().SetString(name_);
}

// --- TEvent ------------------------------------------------------------------

TEvent::~TEvent() {
  // RemoveObserver is harmless on a list that does not hold this event, and
  // on this event's own list when it links to itself.
  if (realEvent_) realEvent_->RemoveObserver(this);
  if (secondEvent_) secondEvent_->RemoveObserver(this);
  realEvent_ = nullptr;
  secondEvent_ = nullptr;
}

// The other link is passed along so that a shared target stays observed. With both links on A,
// SetRealEvent(B) keeps this event in A's list; a later SetSecondEvent(nil) takes it out.
void TEvent::SetRealEvent(TEvent* event) {
  RelinkObserved(this, realEvent_, event, secondEvent_);
}

void TEvent::SetSecondEvent(TEvent* event) {
  RelinkObserved(this, secondEvent_, event, realEvent_);
}

void TEvent::ObservedDestroyed(TAbstractRSObj* Object) {
  // By identity: an event of another collection may carry the same code.
  if (Object == realEvent_) realEvent_ = nullptr;
  // A separate test, not an else: both links may name the dying event, and one notification has to
  // clear both.
  if (Object == secondEvent_) secondEvent_ = nullptr;
}

// --- TGpEvent ----------------------------------------------------------------

TGpEvent::~TGpEvent() {
  // Members outlive the group, so each must forget it here or would later notify freed memory.
  for (TEvent* member : members_) member->RemoveObserver(this);
  members_.clear();
}

void TGpEvent::AddMember(TEvent* event) {
  if (!event) return;
  // The match is by ID, not by pointer. With members 5 and 7, adding another event numbered 7
  // replaces the one at position 1 and leaves the order as it was.
  const int position = IndexOfMember(event->ID());
  if (position < 0) {
    members_.push_back(event);
  } else {
    TEvent* old = members_[position];
    members_[position] = event;
    // IDs are unique among the members, so the replaced one is no longer held.
    if (old != event) old->RemoveObserver(this);
  }
  // Also runs when the same event is added again; observers are kept once per object, so the
  // repeat changes nothing.
  event->AddObserver(this);
}

void TGpEvent::RemoveMember(TEvent* event) {
  if (!event) return;
  const int32_t id = event->ID();
  // The index stays put after a removal, because the member moved into the hole has not been
  // tested yet. Removing 7 from 7, 8, 9 puts 9 at position 0, tests it there, then tests 8, and
  // ends with 9, 8.
  for (size_t i = 0; i < members_.size();) {
    TEvent* member = members_[i];
    if (member->ID() != id) {
      ++i;
      continue;
    }
    members_[i] = members_.back();
    members_.pop_back();
    // The observer is taken off the member that was held, which may be another object than the
    // event passed in.
    member->RemoveObserver(this);
  }
}

int TGpEvent::IndexOfMember(int32_t id) const {
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

TEvent* TGpEvent::FindMember(int32_t id) const {
  const int position = IndexOfMember(id);
  return position < 0 ? nullptr : members_[position];
}

void TGpEvent::ObservedDestroyed(TAbstractRSObj* Object) {
  // The dying event empties its own observer list: only the member goes.
  std::erase(members_, Object);
}

// --- TTypeElement ------------------------------------------------------------

TTypeElement::~TTypeElement() {
  if (eventGroup_) eventGroup_->RemoveObserver(this);
  eventGroup_ = nullptr;
}

void TTypeElement::SetEventGroup(TGpEvent* group) {
  RelinkObserved(this, eventGroup_, group);
}

void TTypeElement::ObservedDestroyed(TAbstractRSObj* Object) {
  if (Object == eventGroup_) eventGroup_ = nullptr;
}

// --- TEventCollection --------------------------------------------------------

TEventCollection::TEventCollection(std::span<const TBuiltinEventName> names) {
  // A sorted copy, as the span is read-only. The stable sort keeps entries of equal code in their
  // given order, so the last one wins: codes 5, 3, 5 make two events, and event 5 takes the texts
  // of its later entry.
  std::vector<TBuiltinEventName> sorted(names.begin(), names.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.Code < b.Code; });
  for (const TBuiltinEventName& entry : sorted) {
    if (entry.Name.empty()) continue;
    TEvent* event = EventAt(AddByID(entry.Code));
    event->SetName(entry.Name);
    event->SetText(entry.Text);
  }
}

int TEventCollection::AddByID(int32_t code) {
  return AddDescription<TEvent>(code);
}

TEvent* TEventCollection::FindEvent(int32_t code) const {
  return dynamic_cast<TEvent*>(FindByID(code));
}

TEvent* TEventCollection::EventAt(int position) const {
  return dynamic_cast<TEvent*>(GetItem(position));
}

void TEventCollection::LoadFromArray(const TRecordTable& table) {
  for (const std::string& bytes : table) {
    const std::optional<TEventRecord> record = TEventRecord::Read(bytes);
    if (!record) continue;
    // A code that occurs twice yields one event, whose fields come from the later record.
    TEvent* event = EventAt(AddByID(record->Event));
    if (!event) continue;
    event->SetName(record->Contents);
    event->SetCategory(record->Category);
    event->SetFormatView(record->FormatView);
    event->SetSoundNumber(record->SoundNumber);
    event->SetAlarmLevel(record->AlarmLevel);
    TEvent* real = nullptr;
    // The target may come later in the table. If event 10 stands for 20, AddByID appends an
    // unnamed 20 now, and its own record fills that same object afterwards.
    if (record->RealEvent > 0) real = EventAt(AddByID(record->RealEvent));
    // Set even when nil, so a reload drops a link that the new record no longer has.
    event->SetRealEvent(real);
  }
  TEventsCollection::LoadFromArray(table);
}

// --- TGpEventCollection ------------------------------------------------------

TGpEventCollection::TGpEventCollection(TEventCollection* events) {
  SetEvents(events);
}

TGpEventCollection::~TGpEventCollection() {
  // Takes this collection out of the event collection's observer list while both still exist.
  SetEvents(nullptr);
}

void TGpEventCollection::SetEvents(TEventCollection* events) {
  RelinkObserved(this, events_, events);
}

void TGpEventCollection::ObservedDestroyed(TAbstractRSObj* Object) {
  TEventsCollection::ObservedDestroyed(Object);
  if (Object == events_) events_ = nullptr;
}

int TGpEventCollection::AddByID(int32_t id) {
  return AddDescription<TGpEvent>(id);
}

TGpEvent* TGpEventCollection::FindGroup(int32_t id) const {
  return dynamic_cast<TGpEvent*>(FindByID(id));
}

TGpEvent* TGpEventCollection::GroupAt(int position) const {
  return dynamic_cast<TGpEvent*>(GetItem(position));
}

void TGpEventCollection::LoadFromTables(const TRecordTable& groups, const TRecordTable& events,
                                        const TRecordTable& links) {
  if (groups.empty() || events.empty()) return;
  // Signed on purpose: an empty link table gives -1, so the loop below does not run and the groups
  // are still made, without members.
  const int64_t lastLink = static_cast<int64_t>(links.size()) - 1;
  for (size_t k = 0; k < groups.size(); ++k) {
    const std::optional<TEventGroupRecord> record = TEventGroupRecord::Read(groups[k]);
    if (!record) continue;
    TGpEvent* group = GroupAt(AddByID(record->ID));
    if (!group) continue;
    group->SetName(record->Name);
    group->SetText(record->Text);
    if (record->FirstLink < 0 || !events_) continue;
    // Only the part of first..last that lies inside the link table is read.
    const int64_t last = std::min<int64_t>(record->LastLink, lastLink);
    // With FirstLink 2, LastLink 9 and five links, last is 4 and positions 2, 3 and 4 are read.
    for (int64_t j = record->FirstLink; j <= last; ++j) {
      const std::optional<TGroupEventLink> link = TGroupEventLink::Read(links[j]);
      // The link must name this group's position in the table, not its ID, so a range that reaches
      // into another group's links adds nothing from them.
      if (!link || link->GroupPosition != static_cast<int64_t>(k)) continue;
      if (link->EventPosition < 0 || static_cast<size_t>(link->EventPosition) >= events.size())
        continue;
      // The link gives a position in the event table; the record there supplies the code by which
      // the event is found.
      const std::optional<TEventRecord> event = TEventRecord::Read(events[link->EventPosition]);
      if (!event) continue;
      // FindEvent gives nil for a code that is not loaded, and AddMember ignores nil.
      group->AddMember(events_->FindEvent(event->Event));
    }
  }
}

// --- TTypeElementCollection --------------------------------------------------

TTypeElement* TTypeElementCollection::FindOrAdd(int32_t id) {
  return dynamic_cast<TTypeElement*>(GetItem(AddDescription<TTypeElement>(id)));
}

TTypeElement* TTypeElementCollection::FindByType(int32_t elementType, int32_t deviceType) const {
  for (TAbstractRSObj* item : *Items()) {
    // The cast also filters out empty places, since it gives nil for nil.
    auto* element = dynamic_cast<TTypeElement*>(item);
    if (element && element->ElementType() == elementType && element->DeviceType() == deviceType)
      return element;
  }
  return nullptr;
}

}  // namespace kes::script
