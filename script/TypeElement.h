// The descriptions that name and group device events: one TEvent per event
// code, event groups (TGpEvent) listing the events a kind of element raises,
// and element-type descriptions (TTypeElement) tying an object type to its
// group; each kind in a collection that owns its items.
//
// Links between descriptions are observed references: a description that
// dies is dropped by every event, group, element type and rename linked to
// it, so freeing a collection leaves no dangling link behind. A link is left
// (the observer removed) only once no other link of the same object still
// points at it. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/CoreCollection.h"

namespace kes::script {

// Points an observed link at event (nil allowed). Observers are kept once per
// object, so the old target is left only when `other`, a second link of the
// same observer, does not name it too; otherwise it would die unnoticed.
template <class T>
void RelinkObserved(TAbstractRSObj* observer, T*& link, T* event, const T* other = nullptr) {
  if (link == event) return;
  if (link && link != other) link->RemoveObserver(observer);
  link = event;
  if (event) event->AddObserver(observer);
}

// A named description (event, event group, element type).
class TOwnerEvent : public TAbstractRSObj {
 public:
  // "НАЗВАНИЕ": the name.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view text) { name_ = text; }
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text) { text_ = text; }

 private:
  std::string name_;
  std::string text_;
};

// One event code: its name, four display attributes (stored as the
// configuration gives them) and two links to other events.
class TEvent : public TOwnerEvent {
 public:
  TEvent() = default;
  // Leaves the observer lists of both linked events.
  ~TEvent() override;

  // Clears the link that names the dying event.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // The event this one stands for; nil for none. The event itself, or one
  // that links back, is allowed.
  TEvent* RealEvent() const { return realEvent_; }
  void SetRealEvent(TEvent* event);
  TEvent* SecondEvent() const { return secondEvent_; }
  void SetSecondEvent(TEvent* event);

  int32_t Category() const { return category_; }
  void SetCategory(int32_t value) { category_ = value; }
  int32_t FormatView() const { return formatView_; }
  void SetFormatView(int32_t value) { formatView_ = value; }
  int32_t SoundNumber() const { return soundNumber_; }
  void SetSoundNumber(int32_t value) { soundNumber_ = value; }
  int32_t AlarmLevel() const { return alarmLevel_; }
  void SetAlarmLevel(int32_t value) { alarmLevel_ = value; }

 private:
  TEvent* realEvent_ = nullptr;
  TEvent* secondEvent_ = nullptr;
  int32_t category_ = 0;
  int32_t formatView_ = 0;
  int32_t soundNumber_ = 0;
  int32_t alarmLevel_ = 0;
};

// The events one kind of element can raise; at most one member per event ID.
class TGpEvent : public TOwnerEvent {
 public:
  TGpEvent() = default;
  ~TGpEvent() override;

  // A dying member leaves the group.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // Replaces the member with the same ID, or appends; nil adds nothing.
  void AddMember(TEvent* event);
  // Removes every member with the event's ID; the last member moves into
  // each hole, so the order is not kept.
  void RemoveMember(TEvent* event);
  int IndexOfMember(int32_t id) const;
  TEvent* FindMember(int32_t id) const;
  const std::vector<TEvent*>& Members() const { return members_; }

 private:
  std::vector<TEvent*> members_;
};

// Ties an object type code to its event group.
class TTypeElement : public TOwnerEvent {
 public:
  static constexpr int kDeviceInfoCount = 5;
  using TDeviceInfo = std::array<int32_t, kDeviceInfoCount>;

  TTypeElement() = default;
  ~TTypeElement() override;

  // Clears the group link when the group dies.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // The object type code the description is for (3 loop, 4 device...).
  int32_t ElementType() const { return elementType_; }
  void SetElementType(int32_t code) { elementType_ = code; }
  TGpEvent* EventGroup() const { return eventGroup_; }
  void SetEventGroup(TGpEvent* group);
  // The five integers of the configuration record; the first is the device
  // type that FindByType compares.
  const TDeviceInfo& DeviceInfo() const { return deviceInfo_; }
  void SetDeviceInfo(const TDeviceInfo& values) { deviceInfo_ = values; }
  int32_t DeviceType() const { return deviceInfo_[0]; }

 private:
  int32_t elementType_ = 0;
  TGpEvent* eventGroup_ = nullptr;
  TDeviceInfo deviceInfo_{};
};

// Collections of descriptions own their items: clearing or destroying one
// frees them.
class TEventsCollection : public TCoreCollection {
 public:
  ~TEventsCollection() override { FreeItems(); }
  void Clear() override {
    FreeItems();
    TCoreCollection::Clear();
  }

 protected:
  // Position of the item with that ID; a new T with that ID is appended
  // when absent.
  template <class T>
  int AddDescription(int32_t id) {
    const int position = IndexOfID(id);
    if (position >= 0) return position;
    auto* item = new T();
    item->SetID(id);
    return AppendItem(item);
  }
};

// One built-in event name, handed to a new event collection by whoever makes
// it (the protocol text tables sit beside this folder, not below it).
struct TBuiltinEventName {
  int32_t Code = 0;
  std::string_view Name;
  std::string_view Text;
};

class TEventCollection : public TEventsCollection {
 public:
  // One description for every entry with a name, in ascending code order.
  explicit TEventCollection(std::span<const TBuiltinEventName> names = {});

  // Position of the event with that code; a new unnamed one is appended when
  // absent.
  int AddByID(int32_t code) override;
  // Table 12: one record per event (see script/EventRecords.h), in order. A
  // record too short for its layout is skipped whole.
  void LoadFromArray(const TRecordTable& table) override;

  TEvent* FindEvent(int32_t code) const;
  TEvent* EventAt(int position) const;
};

class TGpEventCollection : public TEventsCollection {
 public:
  // The event collection resolves members; it is observed, so a collection
  // freed first is simply forgotten.
  explicit TGpEventCollection(TEventCollection* events = nullptr);
  ~TGpEventCollection() override;

  void ObservedDestroyed(TAbstractRSObj* Object) override;

  int AddByID(int32_t id) override;
  // Tables 17 (groups), 12 (events) and 18 (links). Every position is checked
  // against its table: a link, group position or event position outside its
  // table is skipped, and the group keeps the members of its valid links.
  void LoadFromTables(const TRecordTable& groups, const TRecordTable& events,
                      const TRecordTable& links);

  TEventCollection* Events() const { return events_; }
  void SetEvents(TEventCollection* events);
  TGpEvent* FindGroup(int32_t id) const;
  TGpEvent* GroupAt(int position) const;

 private:
  TEventCollection* events_ = nullptr;
};

class TTypeElementCollection : public TEventsCollection {
 public:
  // The element with that ID, made and appended when absent.
  TTypeElement* FindOrAdd(int32_t id);
  // The first element of that element type whose first integer is the
  // device type; nil when none.
  TTypeElement* FindByType(int32_t elementType, int32_t deviceType) const;
  // Called once after the element types are loaded; the object model
  // overrides it.
  virtual void AfterLoad() {}
};

}  // namespace kes::script
