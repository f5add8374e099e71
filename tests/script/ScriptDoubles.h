// Small stand-ins for the folders above the object base: a script host that
// records what it is asked to run, and core objects that record what they
// are told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "script/AbstractCoreObject.h"
#include "script/CollectMainObject.h"
#include "script/ScriptInterfaces.h"

// Records every RunScript; may throw on chosen script IDs.
class FakeScriptHost : public kes::script::IScriptHost {
 public:
  void RunScript(const kes::script::RScriptInfo& Info,
                 const kes::script::TEvRunningScript& Event) override {
    if (OnRun) OnRun(Info, Event);
    Runs.push_back({Info, Event});
  }
  struct Run {
    kes::script::RScriptInfo Info;
    kes::script::TEvRunningScript Event;
  };
  std::vector<Run> Runs;
  std::function<void(const kes::script::RScriptInfo&, const kes::script::TEvRunningScript&)> OnRun;
};

// A plain core object that logs the deaths it is told of.
class TestCoreObject : public kes::script::TAbstractCoreObject {
 public:
  explicit TestCoreObject(int32_t type = 1, std::vector<std::string>* log = nullptr)
      : kes::script::TAbstractCoreObject(type), log_(log) {}
  void ObservedDestroyed(kes::script::TAbstractRSObj* Object) override {
    kes::script::TAbstractCoreObject::ObservedDestroyed(Object);
    if (log_) log_->push_back(Name + " told of " + std::to_string(Object->ID()));
    if (OnObservedDestroyed) OnObservedDestroyed(Object);
  }
  std::string Name;
  std::function<void(kes::script::TAbstractRSObj*)> OnObservedDestroyed;

 private:
  std::vector<std::string>* log_;
};

// Makes a fresh registry (and no host) for each test and frees it after.
class RegistryFixture {
 public:
  RegistryFixture() {
    kes::script::CreateMainObjectRegistry();
    kes::script::SetGlobalScriptHost(nullptr);
  }
  ~RegistryFixture() {
    kes::script::SetGlobalScriptHost(nullptr);
    kes::script::FreeMainObjectRegistry();
  }
};
