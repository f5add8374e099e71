// Stand-ins for what the object base reaches above itself: a script host
// that records what it is asked to run, the core object's answers, and a
// plain computer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/base/OwnerRsObj.h"
#include "script/CollectMainObject.h"
#include "script/ScriptInterfaces.h"
#include "script/TypeElement.h"

namespace kes::model::testing {

class RecordingHost : public script::IScriptHost {
 public:
  void RunScript(const script::RScriptInfo& Info, const script::TEvRunningScript& Event) override {
    Runs.push_back({Info, Event});
  }
  struct Run {
    script::RScriptInfo Info;
    script::TEvRunningScript Event;
  };
  std::vector<Run> Runs;
};

// The core object's answer of kind 0: the element types.
class FakeMainForm : public IMainFormObject {
 public:
  void RequestMainFormObject(int32_t kind, script::TAbstractRSObj*& out) override {
    if (kind == 0 && Types) out = Types;
  }
  script::TTypeElementCollection* Types = nullptr;
};

// A TOwnerRsObj with the getters BindTypeElement reads.
class TestOwner : public TOwnerRsObj {
 public:
  explicit TestOwner(int32_t type) : TOwnerRsObj(type) {}
  int32_t ElementTypeCode() const override { return Element; }
  int32_t DeviceTypeCode() const override { return Device; }
  int32_t DeviceVersion() const override { return Version; }
  bool IsRSAddressed() const override { return RsAddressed; }
  int32_t ExternalControlValue() const override { return ScheduleValue; }
  int32_t Element = -1, Device = -1, Version = -1, ScheduleValue = 0;
  bool RsAddressed = false;
};

// A fresh registry and the recording host for each test; the slots and
// hooks set back after it.
class ModelFixture {
 public:
  ModelFixture() {
    script::CreateMainObjectRegistry();
    script::SetGlobalScriptHost(&host);
    SetMainFormObject(&mainForm);
  }
  ~ModelFixture() {
    SetMainFormObject(nullptr);
    SetWaitHooks({});
    script::SetGlobalScriptHost(nullptr);
    script::FreeMainObjectRegistry();
  }
  RecordingHost host;
  FakeMainForm mainForm;
};

inline script::TEvRunningScript Subscription(int32_t event, int32_t kind, int32_t id, int32_t key,
                                             const char* name) {
  script::TEvRunningScript s;
  s.EventNumber = event;
  s.RelatedType = kind;
  s.RelatedID = id;
  s.Key = key;
  s.Kind = 31;
  s.Script.Name = name;
  s.Script.Text = std::string("text of ") + name;
  return s;
}

}  // namespace kes::model::testing
