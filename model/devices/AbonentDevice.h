// Subscriber devices: remote sites that report by phone through a receiver
// program outside the core, configured as devices of type 1024, each with
// the phone numbers it calls from. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/Collections.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"

namespace kes::model {

class TRSOwnerPhonesObjectCollection;

// A phone number (kind 23). A named object, so the object collections'
// members take it like any other listed object.
class TPhoneNumber : public TCoreKesObj {
 public:
  // The receiver's phone numbers are at most this long.
  static constexpr std::size_t kMaxNumberText = 25;

  TPhoneNumber();
  // The inherited members, then "Телефон" (the number text).
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  std::string Number;
};

// Every phone number of the configuration; owns none.
class TCollectPhoneNumbers : public TRSObjectCollection {
 public:
  using TRSObjectCollection::TRSObjectCollection;

  // The number texts compared after both are upper-cased.
  TPhoneNumber* FindByNumber(std::string_view number) const;
  // Then "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА" (a text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

class TRsAbonentDevice : public TRSDevice {
 public:
  // The device type configured for subscriber devices.
  static constexpr int32_t kAbonentDeviceType = 1024;

  TRsAbonentDevice();
  // The phones leave the device and live on.
  ~TRsAbonentDevice() override;

  // Nil, or a phone whose number text is listed already (exactly), is not
  // added; an added one is observed.
  void AddPhone(TPhoneNumber* phone);
  // The listed phone with the same number text leaves (the last moves into
  // its place).
  void RemovePhone(TPhoneNumber* phone);
  void RemoveAllPhones();
  const std::vector<TPhoneNumber*>& Phones() const { return phones_; }
  TRSOwnerPhonesObjectCollection& PhoneView() const { return *phoneView_; }

  // The device and its partitions; a freed phone leaves the list.
  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // One tick of the main window's one-second timer: a running countdown
  // goes down; at 0 a device that had reported raises 601 (gone silent),
  // the device becomes idle, and one that holds state 251 raises 250.
  void CountDown();
  // One report (`report` true; the countdown's own events pass false): the
  // countdown reloaded with the silence period (SecPingForContactId), the
  // employee of `user`, then the zone report (a zone, loop or reader event
  // with a zone number), the device report (a device event of zone 0) and
  // the partition report (a partition event with a partition number above
  // 0; one the device does not serve ends the report), each through its
  // handler; what none took goes to OnDeviceEvent, and the first report
  // after idleness raises 602 there.
  void GenerateEvent(int32_t event, int32_t zone, TDateTime time, int32_t partition, bool report,
                     int32_t user);

  // The members of a device, then "ТЕЛЕФОНЫ" (the phone view).
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  // True until a report arrives, and again once the device fell silent.
  bool Idle = true;
  // Timer ticks left until the device counts as silent; 0: none running.
  int32_t Countdown = 0;

 private:
  std::vector<TPhoneNumber*> phones_;  // observed, not owned
  std::unique_ptr<TRSOwnerPhonesObjectCollection> phoneView_;
};

// The first object of the list whose subscriber-number text (its
// ContactIdName) equals the text exactly; nil for an empty text.
TCoreKesObj* FindAbonentByNumber(const TRSObjectCollection& list, std::string_view number);
// The first subscriber device of the list with a phone of exactly that
// number text; other objects are passed over; nil for an empty text.
TRsAbonentDevice* FindAbonentByPhone(const TRSObjectCollection& list, std::string_view number);

}  // namespace kes::model
