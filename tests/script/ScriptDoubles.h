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
class FakeScriptHost : public IScriptHost {
 public:
  void RunScript(const RScriptInfo& Info, const TEvRunningScript& Event) override {
    if (OnRun) OnRun(Info, Event);
    Runs.push_back({Info, Event});
  }
  struct Run {
    RScriptInfo Info;
    TEvRunningScript Event;
  };
  std::vector<Run> Runs;
  std::function<void(const RScriptInfo&, const TEvRunningScript&)> OnRun;
};

// A plain core object that logs the deaths it is told of.
class TestCoreObject : public TAbstractCoreObject {
 public:
  explicit TestCoreObject(int32_t type = 1, std::vector<std::string>* log = nullptr)
      : TAbstractCoreObject(type), log_(log) {}
  void ObservedDestroyed(TAbstractRSObj* Object) override {
    TAbstractCoreObject::ObservedDestroyed(Object);
    if (log_) log_->push_back(Name + " told of " + std::to_string(Object->ID()));
    if (OnObservedDestroyed) OnObservedDestroyed(Object);
  }
  std::string Name;
  std::function<void(TAbstractRSObj*)> OnObservedDestroyed;

 private:
  std::vector<std::string>* log_;
};

// Makes a fresh registry (and no host) for each test and frees it after.
class RegistryFixture {
 public:
  RegistryFixture() {
    CreateMainObjectRegistry();
    SetGlobalScriptHost(nullptr);
  }
  ~RegistryFixture() {
    SetGlobalScriptHost(nullptr);
    FreeMainObjectRegistry();
  }
};
