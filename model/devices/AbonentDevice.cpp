#include "model/devices/AbonentDevice.h"

#include "model/base/ObjectLists.h"
#include "model/base/OwnerViews.h"
#include "model/base/TypeNames.h"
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
  RemoveAllPhones();
}

void TRsAbonentDevice::AddPhone(TPhoneNumber* phone) {
  if (!phone) return;
  for (const TPhoneNumber* listed : phones_)
    if (listed->Number == phone->Number) return;
  phones_.push_back(phone);
  phone->AddObserver(this);
}

void TRsAbonentDevice::RemovePhone(TPhoneNumber* phone) {
  if (!phone) return;
  const int position = phoneView_->IndexOfNumber(phone->Number);
  if (position < 0 || position >= static_cast<int>(phones_.size())) return;
  TPhoneNumber* listed = phones_[static_cast<std::size_t>(position)];
  listed->RemoveObserver(this);
  phones_[static_cast<std::size_t>(position)] = phones_.back();
  phones_.pop_back();
}

void TRsAbonentDevice::RemoveAllPhones() {
  while (!phones_.empty()) {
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
