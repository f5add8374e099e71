/*
 * Exercises the arrays of a created core window: lookups, attaching a device's parts, removal,
 * event dispatch and teardown. The tests fill the arrays through one helper, which also notes the
 * objects the arrays do not own, then call the model's methods and compare indexes, sizes and view
 * counts. Devices come first in most scenarios, because their loops, outputs, readers and zones
 * are attached from them and belong to them. Teardown therefore has a fixed order: the window
 * frees its model, and after that the fixture deletes what it noted.
 */
#include "core/window/ModelArrays.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/Mark.h"
#include "access/Personal.h"
#include "core/window/KesCore.h"
#include "model/base/PortRsObj.h"
#include "model/devices/Components.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellTool.h"

using namespace kes;
using namespace kes::core;
using kes::core::testing::TCoreFolder;
using kes::core::testing::U32;
using model::TRSDevice;

namespace {

// Packs an address one byte per part, with the element lowest: Addr(1, 0, 3, 2) is 0x01000302.
// Nothing is masked, so a part above 255 would spill into its neighbour. With element 0 the result
// is the address of the device itself.
constexpr std::uint64_t Addr(std::uint64_t port, std::uint64_t panel, std::uint64_t device,
                             std::uint64_t element = 0) {
  return port << 24 | panel << 16 | device << 8 | element;
}

// A window for the device types and the script host the objects need; its
// arrays are the ones under test.
class ModelArrays : public ::testing::Test {
 protected:
  void SetUp() override { form_.Create(); }
  // The objects put into arrays that do not own theirs go with the test.
  void TearDown() override {
    // The model lets go of its pointers before the objects behind them are deleted; in the
    // opposite order FreeObjectModel would walk arrays of dangling pointers.
    form_.FreeObjectModel();
    for (auto* object : loose_) delete object;
  }
  TModelArrays& M() { return form_.Model(); }
  // Appends a new object and returns it still typed, so a test can go on setting it up. The
  // address goes to RSAddress only; devices get theirs from SetAddressTree in the tests. An object
  // put into one of the six arrays in the list below is also kept in loose_, since freeing the
  // model will not delete it. Objects in other arrays must not be kept there, or they would be
  // deleted twice.
  template <class T>
  T* Put(script::TCoreItems& items, std::int32_t id, std::uint64_t address = 0,
         std::int32_t index = 0) {
    auto* object = new T();
    object->SetID(id);
    object->RSAddress = address;
    object->SetIndex(index);
    items->push_back(object);
    for (const auto* notOwning :
         {&M().Shleifs, &M().OutKeys, &M().Readers, &M().Zones, &M().Personals, &M().AccessZones})
      if (notOwning->get() == items.get()) loose_.push_back(object);
    return object;
  }
  std::vector<script::TAbstractRSObj*> loose_;
  // Declared before form_, so the folder exists when the window is constructed and is destroyed
  // only after the window.
  TCoreFolder folder_;
  TfrmKesCore form_;
};

TEST_F(ModelArrays, LookupsTakeTheFirstMatchSkipEmptySlotsAndKeepTheirMinusOneRule) {
  // Resulting device slots: 0 empty, 1 with ID -1 at 1.0.3, 2 with ID 7 at 2.0.3, 3 with ID 7 and
  // no address. The empty slot in front makes a lookup that dereferences without checking fail at
  // once, and shifts the expected indexes by one.
  M().Devices->push_back(nullptr);
  Put<TRSDevice>(M().Devices, -1)->SetAddressTree(Addr(1, 0, 3));
  Put<TRSDevice>(M().Devices, 7)->SetAddressTree(Addr(2, 0, 3));
  Put<TRSDevice>(M().Devices, 7);
  Put<access::TKesPersonal>(M().Personals, -1);
  auto* owner = Put<access::TKesPersonal>(M().Personals, 40);
  auto* key = Put<access::TMark>(M().Marks, 9);
  // The code lookups need both the type and the bytes to agree: {1, 2} of type 3 finds this key by
  // its beginning, while the same bytes under type 4 find nothing.
  key->CodeType = 3;
  key->RawCode = {1, 2, 3, 4};
  key->SetOwner(owner);
  Put<access::TMark>(M().Marks, -1);
  Put<model::TRSShl>(M().Shleifs, -1, Addr(1, 0, 3, 1));
  Put<model::TRSShl>(M().Shleifs, 11, Addr(1, 0, 3, 2));
  Put<model::TRSOutKey>(M().OutKeys, -1, Addr(1, 0, 3, 5));
  Put<model::TVideoCam>(M().VideoCams, 0);
  Put<model::TVideoCam>(M().VideoCams, 21);
  Put<model::TRSOutKey>(M().AccessPoints, -1, 0, 12);
  struct Case {
    const char* name;
    int got, expected;
  };
  // The -1 rule differs by array, which is why objects with ID -1 are really present. Devices,
  // keys and loops answer -1 for that ID although such an object exists, while employees, outputs
  // and access points answer its slot, 0. The last row adds two misses, -1 and -1, to get -2.
  const Case cases[] = {
      {"device -1 is never found", M().IndexOfDevice(-1), -1},
      {"device by ID, first of two", M().IndexOfDevice(7), 2},
      {"device by an address of its list", M().IndexOfDeviceByAddress(Addr(2, 0, 3)), 2},
      {"device by an unknown address", M().IndexOfDeviceByAddress(Addr(3, 0, 3)), -1},
      {"employee -1 is searched", M().IndexOfPersonal(-1), 0},
      {"key -1 is never found", M().IndexOfMark(-1), -1},
      {"key by ID", M().IndexOfMark(9), 0},
      {"key by its owner", M().IndexOfMarkByOwner(40), 0},
      {"no key of an unknown owner", M().IndexOfMarkByOwner(41), -1},
      {"key by the start of its code", M().IndexOfMarkByCode({1, 2}, 3), 0},
      {"key by its whole code", M().IndexOfMarkByCode({1, 2, 3, 4}, 3), 0},
      {"a code longer than the key's", M().IndexOfMarkByCode({1, 2, 3, 4, 5}, 3), -1},
      {"another key type", M().IndexOfMarkByCode({1, 2}, 4), -1},
      {"an empty code", M().IndexOfMarkByCode({}, 3), -1},
      {"loop -1 is never found", M().IndexOfShleif(-1), -1},
      {"loop by address", M().IndexOfShleifByAddress(Addr(1, 0, 3, 2)), 1},
      {"output -1 is searched", M().IndexOfOutKey(-1), 0},
      {"output by address", M().IndexOfOutKeyByAddress(Addr(1, 0, 3, 5)), 0},
      {"camera 0 is searched", M().IndexOfVideoCam(0), 0},
      {"access point by index", M().IndexOfAccessPointByIndex(12), 0},
      {"access point -1 is searched", M().IndexOfAccessPoint(-1), 0},
      {"empty arrays", M().IndexOfRazdel(1) + M().IndexOfGpRazdelByIndex(-1), -2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(M().FindVideoCam(21), (*M().VideoCams)[1]);
  EXPECT_EQ(M().FindVideoCam(22), nullptr);
  std::vector<TRSDevice*> ofPort;
  // The second argument 0 does not narrow by device number: the device at 1.0.3 is still found.
  // With 3 and then 4 the number has to match.
  M().DevicesOfPort(1, 0, ofPort);
  EXPECT_EQ(ofPort.size(), 1u);
  M().DevicesOfPort(2, 3, ofPort);
  // Still 1 and not 2, because the call replaces the content of the vector it is given instead of
  // appending to it.
  EXPECT_EQ(ofPort.size(), 1u);
  M().DevicesOfPort(2, 4, ofPort);
  EXPECT_TRUE(ofPort.empty());
}

// The device lookup by address answers from an index: after every kind of
// change of the array or of an address list, each lookup (the first ones
// after the change and the ones after the index is rebuilt) answers what a
// scan of the slots answers.
TEST_F(ModelArrays, TheDeviceLookupByAddressFollowsEveryChangeOfTheDevicesAndTheirAddresses) {
  // Reference answer: a plain walk that returns the first slot whose device has the address. The
  // dynamic_cast gives null for an empty slot, so those are passed over.
  auto scan = [this](std::uint64_t address) {
    for (std::size_t i = 0; i < M().Devices->size(); ++i)
      if (auto* d = dynamic_cast<model::TObjRsDevices*>((*M().Devices)[i]);
          d && d->HasAddress(address))
        return static_cast<int>(i);
    return -1;
  };
  auto device = [](std::uint64_t address) {
    auto* d = new TRSDevice();
    d->SetAddressTree(address);
    return d;
  };
  auto& devices = *M().Devices;
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps build on one another and must stay in this order. Address 2.0.9, for example, is
  // added at slot 2, is found at slot 1 after the swap, and stays there when the first device is
  // removed.
  const Step steps[] = {
      {"three devices, two with one address",
       [&] {
         for (auto a : {Addr(1, 0, 3), Addr(2, 0, 3), Addr(2, 0, 3)}) devices.push_back(device(a));
       }},
      {"the first of the two readdressed",
       [&] { static_cast<TRSDevice*>(devices[1])->SetAddressTree(Addr(2, 0, 4)); }},
      {"an address added to a list",
       [&] {
         static_cast<TRSDevice*>(devices[2])
             ->Addresses.Add()
             ->SetValue(static_cast<std::int64_t>(Addr(2, 0, 9)));
       }},
      {"a slot emptied in place",
       [&] {
         delete devices[1];
         devices[1] = nullptr;
       }},
      {"a new device put into the empty slot", [&] { devices[1] = device(Addr(2, 0, 3)); }},
      {"two devices swap their slots", [&] { std::swap(devices[1], devices[2]); }},
      {"the first device removed, the last moving into its slot",
       [&] {
         delete devices[0];
         devices[0] = devices.back();
         devices.pop_back();
       }},
      {"one appended", [&] { devices.push_back(device(Addr(1, 0, 3))); }},
      {"all freed", [&] { M().FreeDevices(); }},
  };
  const std::uint64_t addresses[] = {Addr(1, 0, 3), Addr(2, 0, 3), Addr(2, 0, 4), Addr(2, 0, 9),
                                     Addr(3, 0, 3)};
  for (const Step& step : steps) {
    step.change();
    // Eight rounds over five addresses make 40 lookups per step, enough to cover answers given
    // both before and after a rebuild. The unknown address 3.0.3 keeps a miss in the mix.
    for (int round = 0; round < 8; ++round)
      for (std::uint64_t a : addresses)
        EXPECT_EQ(M().IndexOfDeviceByAddress(a), scan(a)) << step.name << ", lookup " << round;
  }
}

TEST_F(ModelArrays, FreeLoopSlots) {
  // Put can only append, so the loop lands in slot 3 and is copied to slot 0. Popping slot 3 drops
  // the second pointer to it, and the pushed null brings the length back to four.
  M().Shleifs->assign({nullptr, nullptr, nullptr});
  Put<model::TRSShl>(M().Shleifs, 1);
  (*M().Shleifs)[0] = (*M().Shleifs)[3];
  M().Shleifs->pop_back();
  M().Shleifs->push_back(nullptr);
  // [loop, nil, nil, nil]
  EXPECT_EQ(M().FindFreeLoopSlot(0), 1);
  EXPECT_EQ(M().FindFreeLoopSlot(3), 3);
  EXPECT_EQ(M().FindFreeLoopSlot(4), -1);
  // A negative start behaves like 0: the search passes the loop in slot 0 and answers 1. A start
  // past the end, as with 4 above, answers -1.
  EXPECT_EQ(M().FindFreeLoopSlot(-5), 1);
}

TEST_F(ModelArrays, ADevicesLoopsZonesReadersAndOutputsComeInOnce) {
  auto* device = Put<TRSDevice>(M().Devices, 3);
  device->SetAddressTree(Addr(1, 0, 4));
  device->SetDeviceType(4);
  ASSERT_GE(device->Loops().size(), 2u);
  std::vector<model::TCoreKesObj*> bound;
  M().OnBindStateSlots = [&](model::TCoreKesObj* c) { bound.push_back(c); };
  // Two free slots and then a foreign loop, so that attaching has to fill a gap, step over an
  // occupied slot and finally append.
  M().Shleifs->assign({nullptr, nullptr});
  Put<model::TRSShl>(M().Shleifs, 99, Addr(9, 0, 9, 9));
  const std::size_t loops = device->Loops().size();

  const int last = M().AttachDeviceLoops(device, 1);
  // Slot 1 first, then past the other loop at 2.
  EXPECT_EQ((*M().Shleifs)[1], device->GetLoop(0));
  EXPECT_EQ((*M().Shleifs)[3], device->GetLoop(1));
  // The return value is the last slot used. Loop 0 takes slot 1 and loop i after it takes slot i +
  // 2, so with two loops the last is slot 3 and the array has four slots. Slot 0 lies before the
  // requested start and stays empty, yet the view counts it.
  EXPECT_EQ(last, static_cast<int>(loops) + 1);
  EXPECT_EQ(M().Shleifs->size(), loops + 2);
  EXPECT_EQ(M().ShleifsView()->Count(), static_cast<int>(loops) + 2);
  EXPECT_EQ(M().Zones->size(), static_cast<std::size_t>(device->Zones()->Count()));
  const std::size_t boundOnce = bound.size();

  // Again: nothing changes.
  EXPECT_EQ(M().AttachDeviceLoops(device, 0), 0);
  EXPECT_EQ(M().Shleifs->size(), loops + 2);
  EXPECT_EQ(M().Zones->size(), static_cast<std::size_t>(device->Zones()->Count()));
  M().AttachDeviceOutKeys(device);
  M().AttachDeviceReaders(device);
  M().AttachDeviceOutKeys(device);
  EXPECT_EQ(M().OutKeys->size(), device->Outputs().size());
  EXPECT_EQ(M().Readers->size(), device->Readers().size());
  // Two bind calls per output from the first attach use up the whole increase, so neither the
  // readers nor the repeated attach of the outputs adds one.
  EXPECT_EQ(bound.size(), boundOnce + 2 * device->Outputs().size());

  // A loop from the middle: the last one moves into its slot, its zone goes.
  ASSERT_NE(dynamic_cast<model::TRSShl*>((*M().Shleifs)[2]), nullptr);
  // Noted before the removal, because afterwards this loop is found in slot 2. The foreign loop
  // only leaves the array; the fixture still holds it and deletes it at the end.
  auto* lastLoop = M().Shleifs->back();
  const std::size_t zones = M().Zones->size();
  M().RemoveLoopByAddress(Addr(9, 0, 9, 9));
  EXPECT_EQ((*M().Shleifs)[2], lastLoop);
  EXPECT_EQ(M().Shleifs->size(), loops + 1);
  EXPECT_EQ(M().Zones->size(), zones);  // that loop had no zone here
  M().RemoveLoopByAddress(device->GetLoop(0)->RSAddress);
  // The device still owns the loop taken out of the array, so its address can be read after the
  // removal.
  EXPECT_EQ(M().IndexOfShleifByAddress(device->GetLoop(0)->RSAddress), -1);
  EXPECT_EQ(M().Zones->size(), zones - 1);
}

TEST_F(ModelArrays, RemovingAnOutputTakesItsZone) {
  auto* device = Put<TRSDevice>(M().Devices, 3);
  device->SetAddressTree(Addr(1, 0, 4));
  device->SetDeviceType(4);
  M().AttachDeviceOutKeys(device);
  ASSERT_FALSE(M().OutKeys->empty());
  auto* output = dynamic_cast<model::TRSOutKey*>(M().OutKeys->front());
  const std::size_t zones = M().Zones->size(), outputs = M().OutKeys->size();
  // Looked up before the removal, while the zone is still in the array. The expected count then
  // follows from what was found, so the check holds whether or not this output has a zone.
  bool hasZone = false;
  for (auto* z : *M().Zones)
    hasZone = hasZone || static_cast<model::TRSZone*>(z)->Component() == output;
  M().RemoveOutputByAddress(output->RSAddress);
  EXPECT_EQ(M().OutKeys->size(), outputs - 1);
  EXPECT_EQ(M().Zones->size(), zones - (hasZone ? 1 : 0));
  EXPECT_EQ(M().OutKeysView()->Count(), static_cast<int>(outputs) - 1);
  // An address that no output has must leave the array as it is.
  M().RemoveOutputByAddress(Addr(7, 7, 7, 7));
  EXPECT_EQ(M().OutKeys->size(), outputs - 1);
}

TEST_F(ModelArrays, CameraEventsReachTheCameraAndTheVideoSystem) {
  auto* camera = Put<model::TVideoCam>(M().VideoCams, 21);
  auto* system = Put<model::TVideoSyst>(M().VideoSystems, 5);
  std::vector<std::string> seen;
  camera->OnVideoEvent = [&](model::TRSCoreKesObj*, std::int32_t id, auto...) {
    seen.push_back("camera " + std::to_string(id));
  };
  system->OnVideoEvent = [&](model::TRSCoreKesObj*, std::int32_t id, auto...) {
    seen.push_back("system " + std::to_string(id));
  };
  // Writes the system ID as the first word and the camera ID as the third, then pads with zeros to
  // the fixed record size. Cutting this to 6 bytes keeps the system word whole and loses the
  // camera word, which then reads as 0.
  auto record = [](std::int32_t systemId, std::int32_t cameraId) {
    std::string r = U32(static_cast<std::uint32_t>(systemId)) + U32(0) +
                    U32(static_cast<std::uint32_t>(cameraId)) + U32(77) + U32(1201);
    r.resize(TModelArrays::kVideoEventRecordSize, '\0');
    return r;
  };
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> seen;
  };
  // The order of dispatch shows in the results: the camera is served first, and an unknown one,
  // 22, stops the event before system 5 is reached. A camera word of 0 is no failure and lets the
  // system have it.
  const Case cases[] = {
      {"camera and system", record(5, 21), {"camera 21", "system 5"}},
      {"camera word 0: the system still", record(5, 0), {"system 5"}},
      {"an unknown camera ends the dispatch", record(5, 22), {}},
      {"an unknown system", record(6, 21), {"camera 21"}},
      {"a short record reads 0 past its end", record(5, 21).substr(0, 6), {"system 5"}},
  };
  for (const auto& c : cases) {
    seen.clear();
    M().DispatchVideoCamEvent(c.record);
    EXPECT_EQ(seen, c.seen) << c.name;
  }

  // Message 1038: code 1012 only, the camera only.
  const std::string r = record(5, 21) + "more than the record";
  const struct {
    std::int32_t code, length;
    std::vector<std::string> seen;
  } data[] = {{1012, static_cast<std::int32_t>(r.size()), {"camera 21"}},
              {1013, static_cast<std::int32_t>(r.size()), {}},
              {1012, -1, {}},
              {1012, 0, {}}};
  for (const auto& d : data) {
    seen.clear();
    TCameraDataRecord rec{d.code, d.length, r.data()};
    // SendMessage returns only after the window has handled the message, so a pointer to the local
    // rec is enough and the result can be checked right away.
    platform::SendMessage(form_.Handle(), WM_CAMERA_DATA, 0,
                          reinterpret_cast<platform::LPARAM>(&rec));
    EXPECT_EQ(seen, d.seen) << d.code << " " << d.length;
  }
}

TEST_F(ModelArrays, OwnerCollectionsGoToDevicesPartitionsAndGroups) {
  auto* device = Put<TRSDevice>(M().Devices, 3);
  M().SetMarksView(std::make_unique<model::TKesMarkObjectCollection>());
  M().SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
  // The operation is only queued here; the device has its collections once ProcessMessages has run
  // it.
  form_.PostOperation(kOpSetOwnerCollections);
  platform::ProcessMessages();
  EXPECT_EQ(device->Keys(), M().MarksView());
  EXPECT_EQ(device->Employees(), M().PersonalsView());
  // The notice about the employees' view must leave the keys alone. Only the notice about the view
  // the device really holds clears its pointer, so no device keeps one to a view that is gone.
  M().KeysViewDestroyed(M().PersonalsView());
  EXPECT_EQ(device->Keys(), M().MarksView());
  M().KeysViewDestroyed(M().MarksView());
  EXPECT_EQ(device->Keys(), nullptr);
}

// ClearPorts ends the port utilities: one that ends on SIGTERM, one that
// ignores it and is killed.
TEST_F(ModelArrays, ClearPortsEndsTheAuxiliaryProcessesAndReapsThem) {
  // The strings are local copies because argv needs writable char pointers. The child's pid comes
  // back to the caller, which hands it to the model; from then on ClearPorts has to wait for it.
  auto spawn = [](const char* script) {
    std::string sh = "/bin/sh", c = "-c", s = script;
    char* argv[] = {sh.data(), c.data(), s.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    return pid;
  };
  // With exec the sleep replaces the shell, so SIGTERM reaches the sleep itself and no grandchild
  // is left running.
  const pid_t polite = spawn("exec sleep 60");
  const pid_t stubborn = spawn("trap '' TERM; while :; do sleep 1; done");
  // Let the second shell set its trap (a guard, not a measured time).
  ::usleep(200 * 1000);
  M().AddAuxiliaryProcess(polite);
  M().AddAuxiliaryProcess(stubborn);
  M().Ports->push_back(new model::TPortRsObj(1));
  M().ClearPorts();
  EXPECT_TRUE(M().AuxiliaryProcesses().empty());
  EXPECT_TRUE(M().Ports->empty());
  // Both reaped: no child is left to wait for.
  EXPECT_EQ(::waitpid(polite, nullptr, WNOHANG), -1);
  EXPECT_EQ(::waitpid(stubborn, nullptr, WNOHANG), -1);
}

// A device that goes looks through the component arrays (its destroy hook
// here): it must never meet the loops, zones, readers or outputs of a device
// freed before it (ASan sees such a read).
TEST_F(ModelArrays, ADeviceThatGoesFindsNoComponentOfAFreedDevice) {
  auto* first = Put<TRSDevice>(M().Devices, 3);
  first->SetAddressTree(Addr(1, 0, 4));
  first->SetDeviceType(4);
  auto* second = Put<TRSDevice>(M().Devices, 5);
  second->SetAddressTree(Addr(1, 0, 6));
  second->SetDeviceType(4);
  for (TRSDevice* d : {first, second}) {
    M().AttachDeviceLoops(d, 0);
    M().AttachDeviceOutKeys(d);
    M().AttachDeviceReaders(d);
  }
  M().RebuildViews();
  ASSERT_FALSE(first->Loops().empty());
  ASSERT_FALSE(first->Outputs().empty());
  // Addresses and the zone's GUID are copied now, because the hook runs when the first device and
  // its parts are already freed.
  const std::uint64_t loop = first->GetLoop(0)->RSAddress;
  const std::uint64_t output = first->Outputs().front()->RSAddress;
  ASSERT_FALSE(M().Zones->empty());
  const std::string zone = (*M().Zones)[0]->GUID();
  // If this device type has no readers, an address nobody uses stands in, and the lookup still has
  // to answer -1.
  const std::uint64_t reader =
      first->Readers().empty() ? Addr(9, 9, 9, 9) : first->Readers().front()->RSAddress;
  std::vector<int> seen;
  // Set on the second device because the first is freed before it. If the hook never ran, seen
  // would stay empty and the comparison with five values would fail.
  second->OnDeviceDestroy = [&](TRSDevice*) {
    seen = {M().IndexOfShleifByAddress(loop), M().IndexOfOutKeyByAddress(output),
            M().IndexOfReaderByAddress(reader), M().IndexOfZoneByGuid(zone),
            M().ShleifsView() != nullptr ? M().ShleifsView()->Count() : 0};
  };
  M().FreeDevices();
  EXPECT_EQ(seen, (std::vector<int>{-1, -1, -1, -1, 0}));
  EXPECT_TRUE(M().Devices->empty());
}

TEST_F(ModelArrays, TheModelGoesWholeAndCanBeBuiltAgain) {
  // The second round fills the same arrays again, which works only if the first FreeObjectModel
  // left them empty but usable. TearDown then frees a model that is already empty.
  for (int round = 0; round < 2; ++round) {
    auto* device = Put<TRSDevice>(M().Devices, 3);
    device->SetAddressTree(Addr(1, 0, 4));
    device->SetDeviceType(4);
    M().AttachDeviceLoops(device, 0);
    M().AttachDeviceOutKeys(device);
    M().AttachDeviceReaders(device);
    Put<model::TVideoCam>(M().VideoCams, 2);
    Put<access::TMark>(M().Marks, 4);
    M().SetMarksView(std::make_unique<model::TKesMarkObjectCollection>());
    M().SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
    // Links the devices to the two views just set, so the freeing below has to cope with devices
    // that hold such pointers.
    M().SetOwnerCollections();
    M().RebuildViews();
    form_.FreeObjectModel();
    for (const auto* items : {&M().Devices, &M().Shleifs, &M().Zones, &M().OutKeys, &M().Readers,
                              &M().VideoCams, &M().Marks})
      EXPECT_TRUE((*items)->empty());
    EXPECT_EQ(M().DevicesView(), nullptr);
    EXPECT_EQ(M().MarksView(), nullptr);
  }
}

}  // namespace
