// TOwnerRsObj: the base of the named objects of the core, of the core
// itself and of the event-translation entries. On top of the script object
// base it keeps the callbacks through which the main window and the gateway
// hear of events and command answers, the request context of commands, the
// computer (workplace) the object's events also run on, who gave the last
// command, the event-translation table, and it fires events to scripts with
// their event object, renames events and states through the bound element
// type, and raises external control.
//
// Every device event ends in one of its four event handlers (HandleEvent,
// HandleEventRecord, HandlePartitionEvent, HandleAccessEvent): they rename
// the event, pass a fresh one on through the translation tables, tell the
// bound object's callback and fire it to scripts.
//
// Construction binds no handlers and no element type: each concrete class
// binds its own event handlers and then calls BindTypeElement (a base
// constructor cannot reach the descendant's virtuals). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "script/AbstractCoreObject.h"

namespace kes::lines {
struct TConsoleEvent;
}

namespace kes::script {
class TCoreCollection;
class TEvent;
class TTypeElementCollection;
}  // namespace kes::script

namespace kes::model {

using platform::TDateTime;
using script::RScriptInfo;
using script::TAbstractCoreObject;
using script::TAbstractRSObj;
using script::TCoreCollection;
using script::TEvent;
using script::TEvRunningScript;
using script::TTypeElementCollection;

class TCollectTranslateEvent;
class TScriptEvent;
// The initiative data of a device message and the access data of an access
// event; defined with the device event processing.
struct TDataInitiative;
struct TAccessDataContrl;

// The 266 bytes of a console record from its third byte on: sub-device
// address, event code, data length, element, data, and the event time at
// bytes 258..265.
using TConsoleEventData = std::array<uint8_t, 266>;

// The request context of a command: whose request (tag, 0 for none), for
// which component (its 64-bit RS address) and of which kind. Every pending
// device action copies it from the object that sends it.
struct TRequestContext {
  uint64_t Tag = 0;
  uint64_t Address = 0;
  int32_t Kind = 0;
};

// What the main window's core object answers the model; kind 0 is the
// configuration's element-type collection. Implemented by the core object,
// reached through one process-wide slot.
class IMainFormObject {
 public:
  virtual ~IMainFormObject() = default;
  // The object of that kind, or `out` left as it is.
  virtual void RequestMainFormObject(int32_t kind, TAbstractRSObj*& out) = 0;
};
IMainFormObject* MainFormObject();
void SetMainFormObject(IMainFormObject* object);

// How FireEventAndWait waits; tests replace them so no test sleeps on a
// clock. Defaults: the platform's tick count, a real sleep, and the
// message pump of the calling thread.
struct TWaitHooks {
  std::function<uint64_t()> TickCount;    // milliseconds, monotonic
  std::function<void(uint32_t)> Sleep;    // milliseconds
  std::function<void()> ProcessMessages;  // serves the scripts' marshalled calls
};
void SetWaitHooks(TWaitHooks hooks);  // empty members: the defaults

class TOwnerRsObj : public TAbstractCoreObject {
 public:
  using TOnEventNotify =
      std::function<void(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, uint64_t Address,
                         uint8_t MessageKind, int32_t EventCode, uint8_t Element, TEvent* Event,
                         TEvent* RenameTarget, TAbstractRSObj* Source, const std::string& Frame)>;
  using TOnEventRecordNotify = std::function<void(
      TAbstractRSObj* Sender, uint8_t Kind, uint64_t Address, const TConsoleEventData& Data,
      TEvent* Event, TEvent* RenameTarget, TAbstractRSObj* Source, int32_t Code)>;
  using TOnPartitionEventNotify = std::function<void(
      TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, int32_t Arg1, int32_t EventCode,
      int32_t Arg2, TEvent* Event, TEvent* RenameTarget, TAbstractRSObj* Element)>;
  using TOnCommandAnswer =
      std::function<void(TAbstractRSObj* Object, int32_t ResultCode, bool Result,
                         const std::string& Answer, uint64_t Tag)>;
  using TOnAccessNotify = std::function<void(
      int32_t EventCode, uint8_t Mode, TDateTime Time, TAbstractRSObj* Reader,
      TAbstractRSObj* Device, TDataInitiative* Initiative, const TAccessDataContrl& Access,
      TEvent* RenameTarget, TAbstractRSObj** ExtraObject)>;
  // Answers whether the initiative is accepted.
  using TOnInitiative =
      std::function<bool(TAbstractRSObj* Device, TAbstractRSObj* Reader, const std::string& Frame)>;

  // The handler fields of the concrete classes, bound to the operations
  // below with the object itself.
  using TEventHandler =
      std::function<void(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, uint64_t Address,
                         uint8_t MessageKind, int32_t EventCode, uint8_t Element,
                         TAbstractRSObj* Source, const std::string& Frame, bool Force)>;
  using TEventRecordHandler = std::function<void(
      TAbstractRSObj* Sender, uint8_t Kind, uint64_t Address, const TConsoleEventData& Data,
      TAbstractRSObj* Source, lines::TConsoleEvent* Record, int32_t Code)>;
  using TPartitionEventHandler = std::function<void(
      TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, int32_t Arg1, int32_t EventCode,
      int32_t Arg2, TAbstractRSObj* Source, TAbstractRSObj* Element, bool Force)>;
  using TAccessEventHandler =
      std::function<void(int32_t EventCode, uint8_t Mode, TDateTime Time, TAbstractRSObj* Reader,
                         TAbstractRSObj* Device, TDataInitiative* Initiative,
                         const TAccessDataContrl& Access, TAbstractRSObj** ExtraObject,
                         TAbstractRSObj* Source, bool NumberForm, bool SkipReaderUpdate)>;

  // The window of HandleEvent; the other handlers take OldTimeCounter.
  static constexpr int32_t kDeviceEventWindowMinutes = 2;
  // OldTimeCounter is a count of minutes held in 16 bits.
  static constexpr int32_t kMaxOldTimeCounter = 65535;
  // The zone announcements of a pass, on the zone left and the zone entered.
  static constexpr int32_t kZoneExitEvent = 1136;
  static constexpr int32_t kZoneEntryEvent = 1133;
  // The second access event of a key whose configuration asks for it: it
  // reaches the scripts only.
  static constexpr int32_t kSecondAccessEvent = 1547;
  // A zone number for no zone in the key-zone broadcast.
  static constexpr int kNoZoneNumber = 65535;

  // Event 306: a script started from outside (a schedule, a client).
  static constexpr int32_t kExternalControlEvent = 306;
  // FireEventAndWait pauses this long between serving the scripts' calls.
  static constexpr uint32_t kWaitPauseMs = 100;

  explicit TOwnerRsObj(int32_t type);
  ~TOwnerRsObj() override;

  std::string GetObjectTypeName() const override;
  std::string GetCLASSTypeName() const override;
  std::string GetTypeTag() const;
  std::string GetTypeSectionTag() const;

  // Drops the element type, the computer or an owner collection that dies.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  using TAbstractCoreObject::FireEvent;
  // Fires with a new event object holding a copy of `data` (none for nil),
  // shared by the runs it starts; nobody took it: it is freed at once.
  virtual bool FireEvent(const TEvRunningScript& Event, const TScriptEvent* data, bool CallOnEvent);
  // The same on the computer; false without one.
  bool FireEventOnComputer(const TEvRunningScript& Event, const TScriptEvent* data,
                           bool CallOnEvent);
  // Fires event `number` on the computer and, when it was taken, serves the
  // scripts' calls for `limitMs` milliseconds (at most limitMs/100 + 1 pauses
  // of kWaitPauseMs, counted on the monotonic clock).
  void FireEventAndWait(int32_t number, uint32_t limitMs);
  // OnEvent (when set) with this object and the record.
  void CallOnEvent(const TEvRunningScript& Event);

  // Event 306 with the script text: started on the host, told to OnEvent.
  virtual void RaiseExternalControl(const std::string& script);
  // Word 1 of the external-control record; schedules give their value.
  virtual int32_t ExternalControlValue() const { return 0; }

  // The first element type of the configuration's collection that describes
  // the object's kind (and, for loops, readers, outputs, devices and ports,
  // its element type or device type and version).
  void BindTypeElement() override;
  // What BindTypeElement compares; -1: none (an object with none of the
  // one it needs stays unbound).
  virtual int32_t ElementTypeCode() const { return -1; }
  virtual int32_t DeviceTypeCode() const { return -1; }
  virtual int32_t DeviceVersion() const { return -1; }
  // RS-addressed objects (loops, readers, outputs ...) bind by element type.
  virtual bool IsRSAddressed() const { return false; }

  // Loops override it; the core object overrides LoadCommands.
  virtual void ExecuteDeviceCommand(const std::string& /*name*/) {}
  virtual void LoadCommands() {}

  // The computer's renames first, then the object's own.
  void ApplyEventRename(int32_t& number, TEvent*& event, TEvent*& renameTarget) const;
  // A state code renamed through the object's own renames (codes up to 255).
  void RenameStateCode(int32_t& state) const;

  // The computer takes over the object's OnEvent.
  void SetComputer(TAbstractCoreObject* computer);
  TAbstractCoreObject* Computer() const { return computer_; }
  // Kind 6: the keys, kind 20: the employees; others and nil change nothing.
  void SetOwnerCollection(int32_t kind, TCoreCollection* collection);
  // Kind 6 lets go of the keys, kind 20 of the employees; others change
  // nothing.
  void DropOwnerCollection(int32_t kind);
  TCoreCollection* Keys() const { return keys_; }
  TCoreCollection* Employees() const { return employees_; }

  // The request context as the gateway writes it: words 1 and 2 the tag
  // (low word first), 3 and 4 the address, 5 the kind.
  void SetRequestKey(uint32_t low, uint32_t high);
  void SetRequestData(uint32_t low, uint32_t high);
  void SetRequestOwner(uint32_t kind);
  void ClearRequest() { request_ = {}; }
  const TRequestContext& Request() const { return request_; }

  // Position of the name in the command-name list (held upper-cased), -1.
  int IndexOfCommandName(const std::string& name) const;

  TCollectTranslateEvent* TranslateTable() const { return translateTable_.get(); }

  // A raw-frame event of the object's device, loop, camera or video
  // system: renamed, translated when fresh and of kind 4, told to
  // OnEventNotify, fired to scripts unless old (Force fires an old one).
  void HandleEvent(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, uint64_t Address,
                   uint8_t MessageKind, int32_t EventCode, uint8_t Element, TAbstractRSObj* Source,
                   const std::string& Frame, bool Force);
  // A console record (Code -1: the record's own code); an old one reaches
  // OnEventRecordNotify with Kind 4 and is not fired.
  void HandleEventRecord(TAbstractRSObj* Sender, uint8_t Kind, uint64_t Address,
                         const TConsoleEventData& Data, TAbstractRSObj* Source,
                         lines::TConsoleEvent* Record, int32_t Code);
  // An event of the partition or group of partitions.
  void HandlePartitionEvent(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, int32_t Arg1,
                            int32_t EventCode, int32_t Arg2, TAbstractRSObj* Source,
                            TAbstractRSObj* Element, bool Force);
  // An access event at a reader of the device: the reader and pass
  // bookkeeping, the employee's access zone, the plug-in, the zone
  // announcements and the key-number follow-ups.
  void HandleAccessEvent(int32_t EventCode, uint8_t Mode, TDateTime Time, TAbstractRSObj* Reader,
                         TAbstractRSObj* Device, TDataInitiative* Initiative,
                         const TAccessDataContrl& Access, TAbstractRSObj** ExtraObject,
                         TAbstractRSObj* Source, bool NumberForm, bool SkipReaderUpdate);
  // Passes the event on through the translation tables of the object's
  // partitions (a device stops at its first transmission) or its own.
  // Without IgnorePanel nothing leaves for a Sender behind a central panel.
  void TranslateEvent(TAbstractRSObj* Sender, int32_t EventCode, TDateTime Time,
                      TAbstractRSObj* Source, bool IgnorePanel);
  // A controller that does not report the pass after an opening: type 4
  // below version 200 or type 16 below 105, while the core's option for
  // old access controllers is on.
  bool IsOldAccessDevice() const;

  int32_t CompID = 0;
  int32_t KeyID = 0;
  int32_t LastAccessEvent = 0;
  int32_t MasterID = 0;

  TOnEventNotify OnEventNotify;
  TOnEventRecordNotify OnEventRecordNotify;
  TOnPartitionEventNotify OnPartitionEventNotify;
  TOnCommandAnswer OnCommandAnswer;
  TOnAccessNotify OnAccessNotify;
  TOnInitiative OnInitiative;

 protected:
  // The handlers bound to this object, for the handler fields the
  // concrete classes bind in their constructors.
  TEventHandler BoundEventHandler();
  TEventRecordHandler BoundRecordHandler();
  TPartitionEventHandler BoundPartitionHandler();
  TAccessEventHandler BoundAccessHandler();

 private:
  static std::shared_ptr<TScriptEvent> Wrap(const TScriptEvent* data);
  // Points an observed reference at the object (nil allowed).
  template <class T>
  void Follow(T*& field, T* object);

  TRequestContext request_;
  std::unique_ptr<TCollectTranslateEvent> translateTable_;
  TAbstractCoreObject* computer_ = nullptr;
  TCoreCollection* employees_ = nullptr;
  TCoreCollection* keys_ = nullptr;
};

}  // namespace kes::model
