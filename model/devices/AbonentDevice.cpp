/*
 * Keeps the phone numbers of a subscriber device and turns its reports into events of a loop, a
 * partition or the device itself. GenerateEvent does the routing; CountDown, called once per timer
 * tick, watches for silence and raises its own events through it. The two share Countdown and
 * Idle: a report reloads the first and normally clears the second, and a countdown that reaches 0
 * sets Idle again. Phones are held as observed pointers that must be unregistered before the
 * device goes. Two free functions find a device in a list by its number text or by one of its
 * phones.
 */
#include "model/devices/AbonentDevice.h"

#include "model/base/LongStatus.h"
#include "model/base/ObjectLists.h"
#include "model/base/OwnerViews.h"
#include "model/base/TypeNames.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

TPhoneNumber::TPhoneNumber() : TCoreKesObj(otPhoneNumber) {}

bool TPhoneNumber::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                  const script::TEvRunningScript& Event,
                                  script::TCoreProcRetValueList& Results,
                                  script::TCoreProcArgList& Args) {
  if (TCoreKesObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (!SameText(Name, "Телефон"_w)) return false;
  Results.Add().SetString(Number);
  return true;
}

TPhoneNumber* TCollectPhoneNumbers::FindByNumber(std::string_view number) const {
  const std::string wanted = platform::UpperCase(number);
  for (int i = 0; i < Count(); ++i) {
    auto* phone = dynamic_cast<TPhoneNumber*>(GetItem(i));
    if (phone && platform::UpperCase(phone->Number) == wanted) return phone;
  }
  return nullptr;
}

bool TCollectPhoneNumbers::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                          script::TCoreProcRetValueList& Results) {
  if (TRSObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  if (!SameText(Name, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w)) return false;
  std::string number;
  if (TextArgument(Args, number)) AnswerObject(Results, FindByNumber(number));
  return true;
}

TRsAbonentDevice::TRsAbonentDevice()
    : phoneView_(std::make_unique<TRSOwnerPhonesObjectCollection>(this)) {}

TRsAbonentDevice::~TRsAbonentDevice() {
  // The phones outlive the device; one still registered would later notify a freed observer.
  RemoveAllPhones();
}

void TRsAbonentDevice::AddPhone(TPhoneNumber* phone) {
  if (!phone) return;
  // Texts are compared, not addresses: a second phone object with a listed text is dropped and not
  // observed.
  for (const TPhoneNumber* listed : phones_)
    if (listed->Number == phone->Number) return;
  phones_.push_back(phone);
  phone->AddObserver(this);
}

void TRsAbonentDevice::RemovePhone(TPhoneNumber* phone) {
  if (!phone) return;
  const int position = phoneView_->IndexOfNumber(phone->Number);
  if (position < 0 || position >= static_cast<int>(phones_.size())) return;
  // The caller's phone may be another object with the same text, so it is the listed one that is
  // unregistered.
  TPhoneNumber* listed = phones_[static_cast<std::size_t>(position)];
  listed->RemoveObserver(this);
  phones_[static_cast<std::size_t>(position)] = phones_.back();
  phones_.pop_back();
}

void TRsAbonentDevice::RemoveAllPhones() {
  while (!phones_.empty()) {
    // RemovePhone returns nothing, so an unchanged size is the sign that it found no match.
    const std::size_t before = phones_.size();
    RemovePhone(phones_.front());
    // A phone the lookup cannot find again (its text changed meanwhile)
    // leaves by its place.
    if (phones_.size() == before) {
      phones_.front()->RemoveObserver(this);
      phones_.front() = phones_.back();
      phones_.pop_back();
    }
  }
}

void TRsAbonentDevice::ObservedDestroyed(TAbstractRSObj* Object) {
  TRSDevice::ObservedDestroyed(Object);
  // The dying phone already answers as the base, its number text gone: it
  // is matched by address.
  RemoveMovingLast(phones_, Object);
}

namespace {

// The codes a report raises of itself.
constexpr int32_t kSilentEvent = 601;
constexpr int32_t kReportsAgainEvent = 602;
constexpr int32_t kNoConnection = 250;
constexpr int32_t kContact = 251;
// A partition armed or disarmed by report, and what its loops report then.
constexpr int32_t kPartitionArmed = 241, kLoopArmed = 24;
constexpr int32_t kPartitionDisarmed = 242, kLoopDisarmed = 109;
// Reports reach the model as event messages.
constexpr uint8_t kReportKind = 4;

void Monitor(const std::string& text) {
  if (IOwnerMainClass* owner = CoreOwner()) owner->AddToLog(text, false);
}

template <class TSet>
bool InSet(const std::unique_ptr<TSet>& set, int32_t event) {
  // An absent set matches nothing, so the report goes on to the next branch or to OnDeviceEvent.
  return set && set->EventExists(event);
}

}  // namespace

void TRsAbonentDevice::CountDown() {
  // 0 means stopped; without this test the decrement would go below 0. A value of 3 reaches 0 on
  // the third tick, and only that tick goes on.
  if (Countdown == 0) return;
  if (--Countdown != 0) return;
  // report is false, so this event neither reloads Countdown nor clears Idle. Idle must be set
  // afterwards for the next report to raise 602.
  if (!Idle) GenerateEvent(kSilentEvent, 0, platform::Now(), 0, false, -1);
  Idle = true;
  if (FullStates && FullStates->IndexOfState(kContact) >= 0)
    GenerateEvent(kNoConnection, 0, platform::Now(), 0, false, -1);
}

void TRsAbonentDevice::GenerateEvent(int32_t event, int32_t zone, TDateTime time, int32_t partition,
                                     bool report, int32_t user) {
  if (report) {
    TSysParamForKesCore params;
    if (IOwnerMainClass* owner = CoreOwner()) owner->QueryMainForm(params);
    // Each report restarts the wait, so only an unbroken silence runs it out: a period of 60 takes
    // 60 ticks without a report.
    Countdown = params.GetSecPingForContactId();
  }
  TKesPersonal* employee = nullptr;
  if (user > 0) {
    Monitor(std::string("Поиск сотрудника!"_w));
    if (auto* employees = dynamic_cast<TKesPersonalOwnerObjCollect*>(Employees()))
      employee = employees->FindByNumber(user);
    // "Cотрудник:" begins with a Latin C, as the monitor has always shown it.
    if (employee) Monitor("C" + std::string("отрудник:"_w) + employee->GetShortName());
  }
  const int32_t employeeID = employee ? employee->ID() : 0;
  bool handled = false;

  if (zone != 0 && (InSet(XMLEventsREADERS, event) || InSet(XMLEventsKEY, event) ||
                    InSet(XMLEventsSHS, event))) {
    TRSZone* found = Zones() ? Zones()->FindByNumber(zone) : nullptr;
    if (TRSComponentDevice* component = found ? found->Component() : nullptr) {
      // An event other than 250 shows that the site is reachable, so state 251 goes to the
      // component and the device before the event itself is handled.
      if (event != kNoConnection) {
        component->ApplyState(kContact, true, time, 0);
        ApplyState(kContact, true, platform::Now(), 0);
      }
      // MasterID carries the employee's ID to the handler and to ApplyState, and is reset
      // afterwards so that a later event does not inherit it.
      if (employee) component->MasterID = employeeID;
      HandleEvent(component, component->ID(), time, component->RSAddress, kReportKind, event, 0,
                  component, std::string(), true);
      component->ApplyState(event, report, time, component->MasterID);
      component->MasterID = 0;
      Monitor(std::string("Формирование события по зоне!"_w));
      handled = true;
    }
  }

  if (zone == 0 && InSet(XMLEventsDEV, event)) {
    HandleEvent(this, ID(), time, DeviceAddress, kReportKind, event, 0, this, std::string(), true);
    Monitor(std::string("Формирование события по прибору!"_w));
    MasterID = 0;
    // 250 and 251 concern the link of the whole device, so they are copied to the component of
    // each zone; other device events stay with the device.
    if ((event == kNoConnection || event == kContact) && Zones()) {
      for (int i = 0; i < Zones()->Count(); ++i) {
        TRSZone* z = Zones()->Zone(i);
        if (z && z->Component()) z->Component()->ApplyState(event, true, platform::Now(), 0);
      }
    }
    ApplyState(event, true, platform::Now(), 0);
    handled = true;
  }

  // A partition number below 1 names none: the report handler passes -1
  // when the report has no sector, and such a report must still reach the
  // device.
  if (partition > 0 && InSet(XMLEventsRZD, event)) {
    Monitor(std::string("Поиск раздела!"_w));
    TPartitionView* target = nullptr;
    for (int i = 0; i < PartitionCount() && !target; ++i)
      if (TPartitionView* p = GetPartition(i); p && p->Index() == partition) target = p;
    // The return also skips the fallback and the 602 block, so an idle device stays idle, though
    // Countdown has been reloaded.
    if (!target) return;
    if (event == kPartitionArmed || event == kPartitionDisarmed) {
      // Each loop gets its own report through a nested call: 241 sends 24, 242 sends 109.
      // Partition 0 in that call keeps it out of this branch, so the nesting is one deep. If the
      // device was idle, the first nested call raises 602 and clears Idle, and the outer call does
      // not raise it again.
      const int32_t loopEvent = event == kPartitionArmed ? kLoopArmed : kLoopDisarmed;
      for (int i = 0; i < target->ZoneCount(); ++i) {
        TCoreKesObj* loop = target->GetZone(i);
        if (!loop || loop->ObjectType() == otDevice) continue;
        Monitor(std::string("Формирование события по зоне от раздела!"_w));
        GenerateEvent(loopEvent, loop->Number, time, 0, true, user);
      }
    }
    if (employee) target->MasterID = employeeID;
    target->HandlePartitionEvent(target, target->ID(), time, target->Index(), event, 0, target,
                                 nullptr, false);
    Monitor(std::string("Формирование события по разделу!"_w));
    target->MasterID = 0;
    handled = true;
  }

  // Can also take a zone report whose number finds no zone, or a zone without a component, so that
  // it is not lost.
  if (!handled && OnDeviceEvent)
    OnDeviceEvent(this, ID(), time, DeviceAddress, kReportKind, event, 0, this, std::string(),
                  false);
  // Idle is cleared before the callback, so a report raised from inside it does not send 602
  // again.
  if (report && Idle) {
    Idle = false;
    if (OnDeviceEvent)
      OnDeviceEvent(this, ID(), time, DeviceAddress, kReportKind, kReportsAgainEvent, 0, this,
                    std::string(), false);
  }
}

bool TRsAbonentDevice::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                      const script::TEvRunningScript& Event,
                                      script::TCoreProcRetValueList& Results,
                                      script::TCoreProcArgList& Args) {
  if (TRSDevice::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (!SameText(Name, "ТЕЛЕФОНЫ"_w)) return false;
  Results.Add().SetObject(phoneView_.get());
  return true;
}

TCoreKesObj* FindAbonentByNumber(const TRSObjectCollection& list, std::string_view number) {
  // A device with no ContactIdName holds an empty text and would match an empty number.
  if (number.empty()) return nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    auto* device = dynamic_cast<TRSDevice*>(list.GetItem(i));
    if (device && device->ContactIdName == number) return device;
  }
  return nullptr;
}

TRsAbonentDevice* FindAbonentByPhone(const TRSObjectCollection& list, std::string_view number) {
  if (number.empty()) return nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    auto* device = dynamic_cast<TRsAbonentDevice*>(list.GetItem(i));
    if (device && device->PhoneView().FindByNumber(number)) return device;
  }
  return nullptr;
}

}  // namespace kes::model
