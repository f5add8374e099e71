// The program's composition: the client services and the main window made
// by app/Program.h, the very function build/kescore makes them with, and
// every hook the design connects checked set on the real objects, once
// after the creation and once after a configuration load of the road
// installation (tests/fixtures/core/roads). Nothing here sets a hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/AccessPoint.h"
#include "access/LogObj.h"
#include "access/Mark.h"
#include "app/Program.h"
#include "core/config/LoadEnd.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/Messages.h"
#include "script/CoreCollection.h"
#include "script/uMainKestraWorkPlace.h"
#include "tests/core/CoreFolder.h"

using namespace kes;
using core::TfrmKesCore;

namespace {

// One row of a check table: the label a failure prints and a predicate that looks at the live
// object when it is called, not when the row is made. The predicates hold pointers and references
// into the window and its model, so a table must be used up while both are alive.
struct THook {
  std::string Name;
  std::function<bool()> Set;
};

// Every hook of the table that is not set, by name.
std::vector<std::string> Unset(const std::vector<THook>& hooks) {
  std::vector<std::string> out;
  // Every row is tried even after one fails, so a single run names all the missing hooks. A label
  // comes once per failing row: two loops without OnEvent give "loop OnEvent" twice.
  for (const THook& h : hooks)
    if (!h.Set()) out.push_back(h.Name);
  return out;
}

// Picks the objects of one type out of a mixed model array. The cast also accepts classes derived
// from T and drops everything else, null entries included. The pointers are borrowed, so nothing
// here may delete them.
template <class T>
std::vector<T*> ObjectsOf(const script::TCoreItems& items) {
  std::vector<T*> out;
  // An array that was never made counts as an empty one; the size checks of the caller then report
  // it instead of a null dereference.
  if (!items) return out;
  for (auto* item : *items)
    if (auto* t = dynamic_cast<T*>(item)) out.push_back(t);
  return out;
}

class Composition : public ::testing::Test {
 protected:
  // The registry and the parameter document are put in place before MakeWindow, so whatever the
  // creation reads from them is already there.
  void SetUp() override {
    // Every line goes to a path nobody serves; the receiver of the
    // computer list is a port nothing listens on.
    std::string ports = "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n";
    // COM1 to COM8 all name the same file "none" in the test's own folder, which nothing here
    // creates.
    for (int n = 1; n <= 8; ++n)
      ports += "\"COM" + std::to_string(n) + "\"=\"" + (folder_.Dir() / "none").string() + "\"\r\n";
    // The order of the two parts matters: SetCoreValues writes its lines straight under the core's
    // key, so ReceiverPort belongs to that key, while the ports text opens with a key header of
    // its own. With the parts swapped, ReceiverPort would land under Ports.
    folder_.SetCoreValues("\"ReceiverPort\"=dword:00000001\r\n" + ports);
    const std::filesystem::path from =
        std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" / "roads";
    // This overload throws when the source is missing or the target exists, so a broken fixture
    // fails the test here and not later through absent parameters.
    std::filesystem::copy_file(from / "maraPrC.xml", folder_.Dir() / "maraPrC.xml");
    form_ = program_.MakeWindow();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
  }
  // A failed ASSERT in a helper leaves only the helper, and the calling test goes on. The caller
  // therefore checks the object counts before it relies on the model.
  void Load() {
    const std::filesystem::path from =
        std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" / "roads" / "config";
    ASSERT_TRUE(form_->LoadConfigurationFolder(from.string()));
    // What the main timer runs three ticks on, and what the load posts.
    form_->LoadConfiguration();
    // Handles the messages the load has posted before the test looks at a slot; without it the
    // test would see the objects before that work is done.
    platform::ProcessMessages(0);
  }

  // The order of these members matters. The folder's constructor sets the environment and the
  // registry before the program is made, and destruction runs backwards: first the window, then
  // the program that made it, and the folder's files last.
  core::testing::TCoreFolder folder_;
  app::TProgram program_;
  std::unique_ptr<TfrmKesCore> form_;
};

// Checks the window as MakeWindow leaves it, with no configuration loaded, so each hook in the
// table has to be set by the creation alone.
TEST_F(Composition, TheWindowAndTheServicesJoinEveryHookTheProgramNeeds) {
  TfrmKesCore& f = *form_;
  const std::vector<THook> window = {
      {"OnFireCoreEvent", [&] { return bool(f.OnFireCoreEvent); }},
      {"OnFireCoreEventAndWait", [&] { return bool(f.OnFireCoreEventAndWait); }},
      {"core object OnRequestObject", [&] { return bool(f.CoreObject()->OnRequestObject); }},
      {"OnRequestComputerList", [&] { return bool(f.OnRequestComputerList); }},
      {"OnLoadPhoneNumbers", [&] { return bool(f.OnLoadPhoneNumbers); }},
      {"OnRefreshPortTree", [&] { return bool(f.OnRefreshPortTree); }},
      {"OnComPortPropertyChange", [&] { return bool(f.OnComPortPropertyChange); }},
      {"OnLoadSchedules", [&] { return bool(f.OnLoadSchedules); }},
      {"OnTickSchedules", [&] { return bool(f.OnTickSchedules); }},
      {"OnCheckWorkHours", [&] { return bool(f.OnCheckWorkHours); }},
      {"OnDeliverAsyncAnswers", [&] { return bool(f.OnDeliverAsyncAnswers); }},
      {"OnCapacityAnswer", [&] { return bool(f.OnCapacityAnswer); }},
      {"OnReplayTransfer", [&] { return bool(f.OnReplayTransfer); }},
      {"OnLoadLastConfiguration", [&] { return bool(f.OnLoadLastConfiguration); }},
      {"OnGetEventName", [&] { return bool(f.OnGetEventName); }},
      {"OnGatewayEvent", [&] { return bool(f.OnGatewayEvent); }},
      {"OnGatewayState", [&] { return bool(f.OnGatewayState); }},
      {"OnGatewayNewDevice", [&] { return bool(f.OnGatewayNewDevice); }},
      {"OnGatewayInitiative", [&] { return bool(f.OnGatewayInitiative); }},
      {"OnMarkChange", [&] { return bool(f.OnMarkChange); }},
      {"model OnBindStateSlots", [&] { return bool(f.Model().OnBindStateSlots); }},
      {"manager OnMNewEvent", [&] { return bool(f.mRSS()->OnMNewEvent); }},
      {"manager OnMNewDevice", [&] { return bool(f.mRSS()->OnMNewDevice); }},
      {"manager OnMLostDevice", [&] { return bool(f.mRSS()->OnMLostDevice); }},
      {"manager OnMFalseDevice", [&] { return bool(f.mRSS()->OnMFalseDevice); }},
      {"manager OnMAsynchAnswer", [&] { return bool(f.mRSS()->OnMAsynchAnswer); }},
      {"computers' script host", [&] { return f.LoadEnd().ScriptHost() != nullptr; }},
  };
  // Comparing the list with an empty one, instead of testing for emptiness, makes a failure print
  // the names of the missing hooks.
  EXPECT_EQ(Unset(window), std::vector<std::string>{});
}

// Each object the load builds, by kind, with the slots the window gives it.
TEST_F(Composition, AfterALoadEveryObjectHasTheWindowsSlots) {
  Load();
  core::TModelArrays& m = form_->Model();
  std::vector<THook> hooks;
  // Both arguments are taken by value and moved into the row, so a caller can pass a temporary
  // label and lambda.
  const auto add = [&](std::string name, std::function<bool()> set) {
    hooks.push_back({std::move(name), std::move(set)});
  };
  const auto devices = ObjectsOf<model::TRSDevice>(m.Devices);
  const auto loops = ObjectsOf<model::TRSShl>(m.Shleifs);
  // Readers are gathered by a more general type than loops or outputs, as only the two state slots
  // are checked on them.
  const auto readers = ObjectsOf<model::TRSCoreKesObj>(m.Readers);
  const auto outputs = ObjectsOf<model::TRSOutKey>(m.OutKeys);
  const auto partitions = ObjectsOf<access::TCoreKesLogObj>(m.Razdels);
  const auto doors = ObjectsOf<access::TAccessPoint>(m.AccessPoints);
  const auto keys = ObjectsOf<access::TMark>(m.Marks);
  // The counts are asserted before any row is added, because a kind with no objects would add no
  // rows and its hooks would pass unchecked. Readers and outputs only have to be present; the
  // other kinds must match the fixture exactly.
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(loops.size(), 2u);
  ASSERT_FALSE(readers.empty());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(partitions.size(), 1u);
  ASSERT_EQ(doors.size(), 1u);
  ASSERT_EQ(keys.size(), 1u);
  // The lambdas here and below copy the object pointer. They run only in Unset, after these loops
  // have ended, when a reference to the loop variable would dangle.
  for (model::TRSDevice* d : devices) {
    add("device OnEventNotify", [d] { return bool(d->OnEventNotify); });
    add("device OnEventRecordNotify", [d] { return bool(d->OnEventRecordNotify); });
    add("device OnAccessNotify", [d] { return bool(d->OnAccessNotify); });
    add("device OnInitiative", [d] { return bool(d->OnInitiative); });
    add("device OnEvent", [d] { return bool(d->OnEvent); });
    add("device OnStateChange", [d] { return bool(d->OnStateChange); });
    add("device OnFullStateChange", [d] { return bool(d->OnFullStateChange); });
    add("device OnTypeVersion", [d] { return bool(d->OnTypeVersion); });
    add("device OnDeviceEvent", [d] { return bool(d->OnDeviceEvent); });
    add("device OnAccessEvent", [d] { return bool(d->OnAccessEvent); });
    add("device OnMessage", [d] { return bool(d->OnMessage); });
    add("device OnRawAnswer", [d] { return bool(d->OnRawAnswer); });
    add("device OnConfigAnswer", [d] { return bool(d->OnConfigAnswer); });
    // The measurement and battery answers are given when one is asked.
    add("device OnConfigProgress", [d] { return bool(d->OnConfigProgress); });
    add("device OnKeyProgress", [d] { return bool(d->OnKeyProgress); });
  }
  for (model::TRSShl* l : loops) {
    add("loop OnStateChange", [l] { return bool(l->OnStateChange); });
    add("loop OnFullStateChange", [l] { return bool(l->OnFullStateChange); });
    add("loop OnZoneMessage", [l] { return bool(l->OnZoneMessage); });
    add("loop OnDeviceEvent", [l] { return bool(l->OnDeviceEvent); });
    add("loop OnEvent", [l] { return bool(l->OnEvent); });
    // Not a slot but a link: the loop must have been bound to its element by the load.
    add("loop element type", [l] { return l->BoundElement() != nullptr; });
  }
  for (model::TRSCoreKesObj* r : readers) {
    add("reader OnStateChange", [r] { return bool(r->OnStateChange); });
    add("reader OnFullStateChange", [r] { return bool(r->OnFullStateChange); });
  }
  for (model::TRSOutKey* o : outputs) {
    // Every output gives this row; one whose ID is zero or negative gives no other.
    add("output OnStateChange", [o] { return bool(o->OnStateChange); });
    // Only a configured output has a control program.
    if (o->ID() > 0) add("output OnProgramApplied", [o] { return bool(o->OnProgramApplied); });
  }
  for (access::TMark* k : keys) {
    add("key OnBuildDeviceList", [k] { return bool(k->OnBuildDeviceList); });
    add("key OnWriteObject", [k] { return bool(k->OnWriteObject); });
  }
  for (access::TCoreKesLogObj* p : partitions) {
    add("partition OnPartitionEventNotify", [p] { return bool(p->OnPartitionEventNotify); });
    add("partition OnChange", [p] { return bool(p->OnChange); });
    add("partition OnEvent", [p] { return bool(p->OnEvent); });
  }
  for (access::TAccessPoint* door : doors)
    add("door OnChanged", [door] { return bool(door->OnChanged); });
  // Already checked after the creation; the second look shows that a load leaves the hook in
  // place.
  add("core object OnRequestObject", [&] { return bool(form_->CoreObject()->OnRequestObject); });
  add("workplaces' script host", [&] {
    return form_->LoadEnd().WorkPlaces() != nullptr && form_->LoadEnd().ScriptHost() != nullptr;
  });
  // The fixed part of the table is 35 rows: 15 for the device, 6 for each of the two loops, 2 for
  // the key, 3 for the partition, 1 for the door and the 2 just above. Each reader adds 2 rows and
  // each output 1 or 2.
  EXPECT_EQ(Unset(hooks), std::vector<std::string>{});
}

}  // namespace
