// The main window's model arrays: one array of object references per kind
// (a slot may be nil; an object's position is its index), each published to
// the scripts through a view that shares the array, the lookups over them,
// and the operations that put a device's components in and take the model
// down again.
//
// Ownership: the arrays of devices, ports, partitions, groups, cameras,
// video systems, access points, access levels and keys own their objects
// (the clear operations free them); loops, outputs, readers and zones belong
// to their devices; access zones and employees belong to their views. A
// view is rebuilt after every change of its array, made on first use, and
// freed before its array is emptied.
//
// Lookups scan from position 0, skip nil slots and answer the first match
// (the device lookup by address answers the same from an index, below);
// -1 (nil for FindVideoCam) when nothing matches. The lookups by ID of
// devices, access levels, keys, partitions, groups, readers and loops, and
// the group lookup by number, answer -1 at once for -1 (objects registered
// from a line carry that ID); the others search -1 like any value.
//
// Main thread only, as the whole model.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/base/Collections.h"
#include "model/devices/RSDevice.h"
#include "model/devices/Zones.h"
#include "model/rs/VideoObjects.h"

namespace kes::core {

using script::TCoreItems;

// The record of window message 1038 (camera data): code 1012 carries a
// video event record.
struct TCameraDataRecord {
  std::int32_t Code = 0;
  std::int32_t Length = 0;
  const void* Data = nullptr;
};

class TModelArrays {
 public:
  // Bound of the component numbers looked at on one device.
  static constexpr int kMaxComponents = 256;
  // The video event record of the video server, in bytes.
  static constexpr std::size_t kVideoEventRecordSize = 175;
  static constexpr std::int32_t kCameraDataCode = 1012;
  // How long ClearPorts lets an auxiliary process end after SIGTERM, in ms.
  static constexpr int kAuxiliaryEndMs = 2000;

  TModelArrays();
  ~TModelArrays();
  TModelArrays(const TModelArrays&) = delete;
  TModelArrays& operator=(const TModelArrays&) = delete;

  // --- The arrays and their views -------------------------------------------------
  TCoreItems Devices, Ports, Shleifs, OutKeys, Readers, Zones, Razdels, GpRazdels, VideoCams,
      VideoSystems, AccessPoints, AccessZones, GroupAccesses, Marks, Personals;

  model::TRSObjectCollection* DevicesView() const { return devicesView_.get(); }
  model::TRSObjectCollection* PortsView() const { return portsView_.get(); }
  model::TRSObjectCollection* ShleifsView() const { return shleifsView_.get(); }
  model::TRSObjectCollection* OutKeysView() const { return outKeysView_.get(); }
  model::TRSObjectCollection* ReadersView() const { return readersView_.get(); }
  model::TCollectZones* ZonesView() const { return zonesView_.get(); }
  model::TRSObjectCollection* RazdelsView() const { return razdelsView_.get(); }
  model::TRSObjectCollection* GpRazdelsView() const { return gpRazdelsView_.get(); }
  model::TRSObjectCollection* VideoCamsView() const { return videoCamsView_.get(); }
  model::TRSObjectCollection* VideoSystemsView() const { return videoSystemsView_.get(); }
  model::TRSObjectCollection* AccessPointsView() const { return accessPointsView_.get(); }
  model::TAddingObjCollection* AccessZonesView() const { return accessZonesView_.get(); }
  model::TKesMarkObjectCollection* MarksView() const { return marksView_.get(); }
  model::TKesPersonalOwnerObjCollect* PersonalsView() const { return personalsView_.get(); }
  model::TRSScriptCollection* ScriptsView() const { return scriptsView_.get(); }
  // The time windows, departments and scenarios; each array owns its
  // objects.
  TCoreItems TimeWindows, Divisions, Scripts;
  // The access-level and department collections, made by their linking
  // steps (nil before).
  model::TRSObjectCollection* GroupAccessesView() const { return groupAccessesView_.get(); }
  model::TRSObjectCollection* DivisionsView() const { return divisionsView_.get(); }
  // Made over the array when missing, else refreshed.
  void RebuildGroupAccessesView();
  void RebuildDivisionsView();
  // The workplaces, looked up by ID (not owned; nil until the list of
  // workplaces is read).
  script::TCoreCollection* WorkPlaces = nullptr;
  // The views the configuration load makes; each shares its array from then
  // on. A view given for the access zones, employees or keys takes over the
  // array's objects' ownership as its class says.
  void SetAccessPointsView(std::unique_ptr<model::TRSObjectCollection> view);
  // Makes the view of the doors, or rebuilds it over the array (after a
  // door was added to it).
  void RebuildAccessPointsView();
  void SetAccessZonesView(std::unique_ptr<model::TAddingObjCollection> view);
  void SetMarksView(std::unique_ptr<model::TKesMarkObjectCollection> view);
  void SetPersonalsView(std::unique_ptr<model::TKesPersonalOwnerObjCollect> view);
  void SetScriptsView(std::unique_ptr<model::TRSScriptCollection> view);
  // Makes or rebuilds the view of each array over it (after a filler changed
  // an array directly), and gives each port the view of the ports.
  void RebuildViews();

  // Wires a component's state notifications (state change, state to the
  // gateway) as it enters the loop, output or zone array; empty: nothing.
  std::function<void(model::TCoreKesObj* component)> OnBindStateSlots;
  // Told a monitor line (an exception of a camera event).
  std::function<void(const std::string& text)> OnReport;

  // --- Lookups -----------------------------------------------------------------------
  int IndexOfDevice(std::int32_t id) const;
  int IndexOfDeviceByAddress(std::uint64_t address) const;
  int IndexOfGroupAccess(std::int32_t id) const;
  int IndexOfMark(std::int32_t id) const;
  // The key whose code starts with the bytes (and is at least as long) and
  // whose key type is `keyType`; -1 for an empty code.
  int IndexOfMarkByCode(const std::vector<std::uint8_t>& code, std::int32_t keyType) const;
  // The key whose owner has that ID; keys without an owner are skipped.
  int IndexOfMarkByOwner(std::int32_t id) const;
  int IndexOfPersonal(std::int32_t id) const;
  int IndexOfRazdel(std::int32_t id) const;
  int IndexOfGpRazdel(std::int32_t id) const;
  int IndexOfGpRazdelByIndex(std::int32_t number) const;
  int IndexOfReaderByAddress(std::uint64_t address) const;
  int IndexOfReader(std::int32_t id) const;
  int IndexOfAccessPoint(std::int32_t id) const;
  int IndexOfAccessPointByIndex(std::int32_t index) const;
  int IndexOfAccessZone(std::int32_t id) const;
  int IndexOfOutKeyByAddress(std::uint64_t address) const;
  int IndexOfOutKey(std::int32_t id) const;
  int IndexOfVideoSystem(std::int32_t id) const;
  int IndexOfVideoCam(std::int32_t id) const;
  model::TVideoCam* FindVideoCam(std::int32_t id) const;
  int IndexOfZoneByGuid(std::string_view guid) const;
  int IndexOfShleifByAddress(std::uint64_t address) const;
  int IndexOfShleif(std::int32_t id) const;
  int IndexOfPortByAddress(std::uint64_t address) const;
  int IndexOfPort(std::int32_t id) const;
  int IndexOfPortByIndex(std::int32_t index) const;
  // The devices whose address has that port byte and, unless 0 is given,
  // that device byte.
  void DevicesOfPort(std::uint8_t port, std::uint8_t device,
                     std::vector<model::TRSDevice*>& list) const;
  // The first nil slot of the loop array at or after `from`; -1 when none
  // (also past the end).
  int FindFreeLoopSlot(int from) const;

  // --- Attach and remove -------------------------------------------------------------
  // The device's loops that the array does not hold (by address) go into its
  // free slots from `start` on, the array growing when none is left; the
  // last slot filled, 0 when none was added. Then AttachDeviceZones.
  int AttachDeviceLoops(model::TRSDevice* device, int start);
  // The device's zones whose GUID the array lacks are appended.
  void AttachDeviceZones(model::TRSDevice* device);
  // Each reader (output) replaces the entry with its address or is appended.
  void AttachDeviceReaders(model::TRSDevice* device);
  void AttachDeviceOutKeys(model::TRSDevice* device);
  // Every partition of `partitions` to the device, then the groups view.
  void AttachDevicePartitions(model::TRSDevice* device, const TCoreItems& partitions);
  // Code 102.
  void AttachAllDevicesPartitions();
  void RemoveZeroAddressLoops();
  // The loop with that address and its zone leave their arrays (the last
  // entry moves into each slot).
  void RemoveLoopByAddress(std::uint64_t address);
  // The zone whose GUID, or whose component's GUID, is the text.
  void RemoveZoneByGuid(std::string_view guid);
  // The output with that address and its zone leave their arrays.
  void RemoveOutputByAddress(std::uint64_t address);
  // Code 103: every device, partition and group gets the key view (kind 6)
  // and the employee view (kind 20).
  void SetOwnerCollections();
  // Devices, partitions and groups forget the key view.
  void DetachKeyCollection();
  // The key view's destroy handler: with a key view, every device forgets
  // its kind-6 collection.
  void KeysViewDestroyed(model::TObjectCollection* sender);
  // Code 220: every access zone gets the key view.
  void GiveAccessZonesKeys();

  // --- Clear ---------------------------------------------------------------------------
  void FreeDevices();
  void ClearShleifs();
  void ClearReaders();
  void ClearOutKeys();
  void ClearZones();
  void ClearVideoCams();
  void ClearVideoSystems();
  void ClearRazdels();
  void ClearGpRazdels();
  void ClearAccessPoints();
  void ClearAccessZones();
  void ClearGroupAccesses();
  void ClearTimeWindows();
  void ClearDivisions();
  void ClearScripts();
  void ClearMarks();
  void ClearPersonals();
  // Ends the auxiliary processes (SIGTERM, SIGKILL after kAuxiliaryEndMs,
  // reaped), then frees the ports view and every port.
  void ClearPorts();
  // A process the port load started; ClearPorts ends it.
  void AddAuxiliaryProcess(pid_t pid) { auxiliary_.push_back(pid); }
  const std::vector<pid_t>& AuxiliaryProcesses() const { return auxiliary_; }
  // The whole model, in the order of the shut-down (the ports are switched
  // off by the caller first).
  void FreeObjectModel();

  // --- Cameras ---------------------------------------------------------------------------
  // A video event record (175 bytes; shorter ones read 0 past their end):
  // the camera named at offset 8 (when above 0; an unknown one ends the
  // dispatch), then the video system named at offset 0.
  void DispatchVideoCamEvent(std::string_view record);
  // Window message 1038.
  void HandleCameraData(const TCameraDataRecord* record);

 private:
  template <class View>
  void Rebuild(std::unique_ptr<View>& view, const TCoreItems& items);
  void BindStateSlots(model::TCoreKesObj* component);
  // Frees every object of the array and empties it.
  static void FreeAll(TCoreItems& items);
  static void Empty(TCoreItems& items);
  void EndAuxiliaryProcesses();

  // Every device event looks its device up by address, several times, and
  // a scan of every device's address list made that the main thread's
  // largest cost at many lines. The index answers the first position of each
  // address. It answers for the array as long as the array is the same one
  // with the same storage and length and no address list changed
  // (TCollectElementItem::Changes: a new device fills its list, so adding
  // one is seen even when written into a slot in place); each answer is
  // checked against its slot besides, so a slot emptied or given another
  // object in place is not answered from a stale entry. A stale index is
  // rebuilt only after a few scans, so a load adding device after device
  // does not rebuild it for each.
  struct TAddressSlot {
    int Position;
    const script::TAbstractRSObj* Object;
  };
  bool DeviceIndexCurrent() const;
  mutable std::unordered_map<std::uint64_t, TAddressSlot> deviceByAddress_;
  mutable const script::TCoreItemArray* indexedDevices_ = nullptr;
  mutable const void* indexedStorage_ = nullptr;
  mutable std::size_t indexedCount_ = 0;
  mutable std::uint64_t indexedChanges_ = 0;
  mutable bool deviceIndexValid_ = false;
  mutable int staleDeviceSearches_ = 0;

  std::unique_ptr<model::TRSObjectCollection> devicesView_, portsView_, shleifsView_, outKeysView_,
      readersView_, razdelsView_, gpRazdelsView_, videoCamsView_, videoSystemsView_,
      accessPointsView_;
  std::unique_ptr<model::TCollectZones> zonesView_;
  std::unique_ptr<model::TAddingObjCollection> accessZonesView_;
  std::unique_ptr<model::TKesMarkObjectCollection> marksView_;
  std::unique_ptr<model::TKesPersonalOwnerObjCollect> personalsView_;
  std::unique_ptr<model::TRSScriptCollection> scriptsView_;
  std::unique_ptr<model::TRSObjectCollection> groupAccessesView_, divisionsView_;
  std::vector<pid_t> auxiliary_;
};

}  // namespace kes::core
