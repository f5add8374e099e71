// The linking steps of the devices' elements: the element tables' records
// applied to the loops, outputs and readers the device objects made, found
// by the RS address each record describes; the event descriptions, event
// groups, element types, device-type counts, broadcast lines and the
// outputs' partition links.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "CoreComp/ProtocolTexts.h"
#include "access/GpRazdel.h"
#include "access/LogObj.h"
#include "access/Razdel.h"
#include "core/config/ConfigRecords.h"
#include "core/config/LinkSteps.h"
#include "core/window/KesCore.h"
#include "core/window/ScriptHost.h"
#include "model/base/OwnerRsObj.h"
#include "model/base/PortRsObj.h"
#include "model/base/TranslateEvent.h"
#include "model/base/TypeNames.h"
#include "model/devices/Components.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/NewTypeElementCollection.h"
#include "model/devices/RSDevice.h"
#include "model/devices/Zones.h"
#include "model/params/StateNames.h"
#include "platform/Exception.h"
#include "script/TypeElement.h"

namespace kes::core {

namespace {

using link::ConfigKey;

using model::TRSDevice;

// Device types whose outputs and loops share their zones: a loop record
// may turn an output zone into a loop zone and the reverse.
constexpr std::int32_t kCloneZonesDeviceType = 9;
// Loops of devices of this type take their low address byte from the record's IndexForContactId
// and not from its Address; LoadShleifs tests for it both when it makes a zone and when it sets
// the loop's address.
constexpr std::int32_t kSubscriberDeviceType = 1024;

// An RS address byte; a port number or line address outside it would alias
// another port or device.
constexpr bool IsAddressByte(std::int32_t value) {
  return value >= 0 && value <= 255;
}

// One element table's report texts, so that BuildElementAddress can serve loops, outputs and
// readers alike. Device also covers a device or console whose line address is out of range.
struct TStepTexts {
  std::string_view Device, Port, Console;
};

// The packed address together with a copy of the device record it came from; LoadShleifs needs
// that record's ID to find the live device.
struct TElementAddress {
  std::uint64_t Address = 0;
  TDeviceRecord Device;
};

// The element's RS address from its device record and that device's port
// (and console) record, each reference checked in turn; nothing, with one
// report, when one is bad.
std::optional<TElementAddress> BuildElementAddress(TfrmKesCore& form, const TConfigTables& tables,
                                                   std::int32_t devicePosition,
                                                   std::int32_t elementAddress,
                                                   const TStepTexts& texts) {
  // devicePosition is a position in the device table, not an ID. References between records go
  // through RecordAt by position, while live objects are found afterwards by ID or by address.
  const auto device = RecordAt<TDeviceRecord>(tables, devicePosition);
  // ReportBadReference takes the condition that should hold and returns true when it does not, so
  // a true result means the reference is bad and the record must be given up.
  if (form.ReportBadReference(device.has_value(), texts.Device)) return std::nullopt;
  const auto port = RecordAt<TPortRecord>(tables, device->ComPortID());
  if (form.ReportBadReference(port.has_value(), texts.Port)) return std::nullopt;
  if (form.ReportBadReference(IsAddressByte(port->Number()), texts.Port)) return std::nullopt;
  if (form.ReportBadReference(IsAddressByte(device->GLineNo()), texts.Device)) return std::nullopt;
  // A device of type 0 puts its own line address in the console byte and leaves the line byte at
  // 0. Any other type fills the line byte, and its console byte comes from the PKUID record below
  // or stays 0.
  std::uint64_t panel = 0, line = 0;
  if (device->DeviceType() != 0) {
    line = static_cast<std::uint64_t>(device->GLineNo());
  } else {
    panel = static_cast<std::uint64_t>(device->GLineNo());
  }
  // A PKUID of -1: the device is directly on its line; any other value names
  // the record of the console it sits behind (a bad one is reported).
  if (panel == 0 && device->PKUID() != -1) {
    // PKUID is a position in the same device table. The console's line address goes through the
    // same range check as the device's own, because it is shifted into the address as well.
    const auto console = RecordAt<TDeviceRecord>(tables, device->PKUID());
    if (form.ReportBadReference(console.has_value(), texts.Console)) return std::nullopt;
    if (form.ReportBadReference(IsAddressByte(console->GLineNo()), texts.Device))
      return std::nullopt;
    panel = static_cast<std::uint64_t>(console->GLineNo());
  }
  TElementAddress result;
  result.Device = *device;
  result.Address = static_cast<std::uint64_t>(port->Number()) << 24 | panel << 16 | line << 8 |
                   static_cast<std::uint8_t>(elementAddress);
  return result;
}

constexpr TStepTexts kLoopTexts = {"Неверная ссылка на прибор у ШС{MyShleifs}"_w,
                                   "Неверная ссылка на COM в массиве приборов"_w,
                                   "Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"_w};
constexpr TStepTexts kReaderTexts = {"Неверная ссылка на прибор у считывателя{MyReaders}"_w,
                                     "Неверная ссылка на COM в массиве приборов{MyComPorts}"_w,
                                     "Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"_w};
constexpr TStepTexts kOutputTexts = {"Неверная ссылка на прибор у реле{MyKeys}"_w,
                                     "Неверная ссылка на COM в массиве приборов"_w,
                                     "Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"_w};

// The format is one of the step's texts, NUL-ended in static storage.
template <class... A>
std::string Formatted(std::string_view format, A... args) {
  // The arguments reach a printf-like format, so their types must match its specifiers; callers
  // cast their size_t positions to int for %d.
  return platform::Format(format.data(), args...);
}

// The device type alone is enough; the CloneZones flag gives the same behaviour to devices of
// other types.
bool ClonesZones(const TRSDevice& device) {
  return device.DevType == kCloneZonesDeviceType || device.CloneZones;
}

// The device's loop of exactly that address; nil when none.
model::TRSShl* DeviceLoopByAddress(const TRSDevice& device, std::uint64_t address) {
  // LoopCount is capped by kMaxComponents so that a larger count cannot lead past the component
  // slots. A slot may be empty, hence the null test.
  for (int k = 0; k < std::min(device.LoopCount, TModelArrays::kMaxComponents); ++k) {
    model::TRSShl* loop = device.GetLoop(k);
    if (loop != nullptr && loop->RSAddress == address) return loop;
  }
  return nullptr;
}

}  // namespace

// Null both when there is no workplace collection and when the ID is not in it; callers pass the
// result straight to SetComputer without a report.
script::TAbstractCoreObject* TfrmKesCore::FindWorkplace(std::int32_t id) const {
  return workplaces_ != nullptr
             ? dynamic_cast<script::TAbstractCoreObject*>(workplaces_->FindByID(id))
             : nullptr;
}

void TfrmKesCore::InstallElementSlots(model::TRSCoreKesObj* element) {
  InstallStateSlots(element);
  InstallOwnerEventSlot(element);
  // An output reports the start and end of its control program.
  if (auto* output = dynamic_cast<model::TRSOutKey*>(element); output && scriptHost_) {
    // The callback keeps a plain pointer to the script host, so the host must outlive the outputs'
    // use of it. An output set up while there is no host gets no callback here.
    TKesCoreScriptHost* host = scriptHost_.get();
    output->OnProgramApplied = [host](model::TRSOutKey* o, bool start, std::int32_t entry,
                                      std::int32_t program) {
      // Entry and program are cut to their low bytes for the host: 0x105 arrives as 5.
      host->OnOutputProgram(o, start, static_cast<std::uint8_t>(entry & 0xFF),
                            static_cast<std::uint8_t>(program & 0xFF));
    };
  }
}

void TfrmKesCore::InstallLogicalSlots(access::TCoreKesLogObj* object) {
  InstallPartitionSlots(object);
}

// --- Event descriptions, event groups, element types, device types ----------------

void TfrmKesCore::LoadEvents() {
  if (eventDescriptions_) {
    // On a repeated load the same collection object is emptied and filled again, because the event
    // groups hold a plain pointer to it from SetEvents.
    eventDescriptions_->Clear();
  } else {
    // The first load passes the built-in names to the constructor. An event's code is its index in
    // the protocol table, so entries without a name are skipped without shifting the codes of
    // those after them.
    std::vector<script::TBuiltinEventName> names;
    const auto& table = lines::ProtConstTable();
    for (std::size_t code = 0; code < table.size(); ++code)
      if (!table[code].Name.empty())
        names.push_back({static_cast<std::int32_t>(code), table[code].Name, table[code].Text});
    eventDescriptions_ = std::make_unique<script::TEventCollection>(names);
  }
  eventDescriptions_->LoadFromArray(ConfigTables().Table(12));
}

void TfrmKesCore::LoadEventGroups() {
  if (!eventGroups_) eventGroups_ = std::make_unique<script::TGpEventCollection>();
  // The groups get the current descriptions before their tables are read. LoadEvents must have run
  // by then, otherwise this pointer is null.
  eventGroups_->SetEvents(eventDescriptions_.get());
  const TConfigTables& tables = ConfigTables();
  // Table 12, which LoadEvents also reads, goes in the middle. Table 17 holds the group records
  // whose positions LoadElementTypes checks.
  eventGroups_->LoadFromTables(tables.Table(17), tables.Table(12), tables.Table(18));
}

void TfrmKesCore::FreeEventGroups() {
  // LoadElementTypes and LoadBroadcast test for the missing collection and report it instead of
  // using it.
  eventGroups_.reset();
}

void TfrmKesCore::FreeEventCollections() {
  // The groups go first because they point to the descriptions; in the reverse order they would
  // briefly hold a dangling pointer.
  FreeEventGroups();
  eventDescriptions_.reset();
}

void TfrmKesCore::LoadDeviceTypeCounts() {
  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TDeviceTypeCountRecord>(tables); ++i) {
    const auto r = RecordOf<TDeviceTypeCountRecord>(tables, i);
    model::TDevType row;
    model::TConvertToSTRClass::GetDeviceTypeRecord(r.ID(), 0, row);
    // A DevType of -1 in the looked-up row means the type is not known: the row is reset and
    // carries just the record's ID. For a known type the other fields stay as looked up, and the
    // three counts below are replaced by the record's.
    if (row.DevType == -1) {
      row = model::TDevType{};
      row.DevType = r.ID();
    }
    row.CountShl = r.CountShl();
    row.CountOutKey = r.CountKey();
    row.CountReader = r.CountReader();
    model::TClassTypeDevicesFRomDefault::AddDeviceType(row);
  }
}

void TfrmKesCore::LoadElementTypes() {
  // The cast yields null both for no collection and for one of another class, and either is
  // replaced. This is what makes the static_cast below valid.
  if (dynamic_cast<script::TTypeElementCollection*>(elementTypes_.get()) == nullptr)
    SetElementTypes(std::make_unique<model::TNewTypeElementCollection>());
  auto* types = static_cast<script::TTypeElementCollection*>(elementTypes_.get());
  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TElementTypeRecord>(tables); ++i) {
    const auto r = RecordOf<TElementTypeRecord>(tables, i);
    // Types are matched by ID, so a repeated load updates an existing type in place, and of two
    // records with the same ID the later one sets the fields.
    script::TTypeElement* type = types->FindOrAdd(r.ID());
    type->SetName(r.Name());
    type->SetElementType(r.ElementType());
    // This is a position in table 17 and not an ID, with -1 meaning that the record names no
    // group.
    const std::int32_t groupPosition = r.EventGroupID();
    if (groupPosition != -1) {
      // Without the event groups no position is one of theirs.
      const bool inRange = eventGroups_ && IsPosition(groupPosition, tables.Length(17));
      // The negation picks the good case. inRange is false when there is no group collection, so
      // eventGroups_ can be used inside without another test.
      if (!ReportBadReference(inRange,
                              Formatted("Не верная ссылка на элемент{MyDTypesElement}[%d]"_w,
                                        static_cast<int>(i)))) {
        // The position is first turned into the group's ID, and the live group is then found by
        // that ID. A valid position may still have no live group, which gets its own report.
        script::TGpEvent* group = eventGroups_->FindGroup(
            RecordOf<TEventGroupView>(tables, static_cast<std::size_t>(groupPosition)).ID());
        if (ReportBadReference(
                group != nullptr,
                Formatted("Не верная ссылка на группу событий{MyDTypesElement}[%d]"_w,
                          static_cast<int>(i))))
          continue;
        type->SetEventGroup(group);
      }
    }
    type->SetDeviceInfo(
        {r.DeviceType(), r.DeviceVersion(), r.CountShl(), r.CountKey(), r.CountReader()});
  }
  types->AfterLoad();
}

// --- Loops, outputs, readers ---------------------------------------------------------

void TfrmKesCore::LoadShleifs() {
  // Works in two phases. Each record finds its loop through the device object, which may first get
  // a new zone; afterwards the loops of the devices that gained some are placed in the shared
  // array. Searching the device and not the array is what finds loops made a moment earlier.
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  // One flag per position in m.Devices, so that a device that gains several loops is attached
  // once. The positions must stay put while the records are walked.
  std::vector<std::uint8_t> grown(m.Devices ? m.Devices->size() : 0, 0);
  bool anyGrown = false;
  for (std::size_t i = 0; i < RecordCount<TLoopRecord>(tables); ++i) {
    const auto r = RecordOf<TLoopRecord>(tables, i);
    // BuildElementAddress has already reported a bad reference, so the record is dropped here
    // without a second report.
    auto address = BuildElementAddress(*this, tables, r.DeviceID(), r.Address(), kLoopTexts);
    if (!address) continue;
    // The device is found by the ID in its record, whereas LoadOutKeys and LoadReaders find it by
    // the masked address.
    const int devicePosition = m.IndexOfDevice(address->Device.ID());
    auto* device = link::At<TRSDevice>(m.Devices, devicePosition);
    if (ReportBadReference(device != nullptr, Formatted("Адрес ШС не корректен{%d}!!{MyShleifs}"_w,
                                                        static_cast<int>(i))))
      continue;
    const auto markGrown = [&] {
      // This indexes the flags without a check, which holds because the lambda is used only after
      // the device at this position was found.
      grown[static_cast<std::size_t>(devicePosition)] = 1;
      anyGrown = true;
    };
    std::uint64_t loopAddress = address->Address;
    if (ClonesZones(*device)) {
      // The output at this address leaves the output array before its zone changes kind, so that
      // one address is not listed both as an output and as a loop.
      m.RemoveOutputByAddress(loopAddress);
      model::TRSZone* zone =
          device->Zones() ? device->Zones()->FindByAddress(model::otOutput, loopAddress) : nullptr;
      if (zone == nullptr) {
        // With no output zone to convert, a loop zone is asked for, and the device is marked only
        // if AddZone says it added one.
        if (device->AddZone(model::otLoop, 0, loopAddress)) markGrown();
      } else {
        zone->SetKind(model::otLoop);
        // The loop that took the output's place is not in the loop array
        // yet: it goes in with the grown devices' loops.
        markGrown();
      }
    }
    if (device->FreeOnConfiguration) {
      // Devices flagged FreeOnConfiguration get their zones from the configuration records, so a
      // loop record may create the zone it describes.
      bool added = false;
      if (device->DevType == kSubscriberDeviceType) {
        // Only the low byte changes: 0x01020503 with an IndexForContactId of 7 becomes 0x01020507.
        // The search below must use the new address, since the zone was added under it.
        loopAddress =
            (loopAddress & ~std::uint64_t{0xFF}) | static_cast<std::uint8_t>(r.IndexForContactId());
        added = device->AddZone(model::otLoop, r.IndexForContactId(), loopAddress);
      } else {
        added = device->AddZone(model::otLoop, 0, loopAddress);
      }
      if (added) markGrown();
    }
    model::TRSShl* loop = DeviceLoopByAddress(*device, loopAddress);
    // A device without a loop at this address is passed over with no report, unlike a missing
    // output or reader.
    if (loop == nullptr) continue;
    loop->SetID(r.ID());
    // The key is made from the table's number and the record's position, so it has to be set again
    // on each load: the same loop may now stand at another position.
    loop->SetKey(ConfigKey(2, i));
    loop->SetStateField(static_cast<std::uint8_t>(r.State()));
    // Bit 0 of Config switches the ADC statistics: 3 turns them on, 2 turns them off.
    loop->SetADCStatistics((r.Config() & 1) != 0);
    loop->SetName(r.Name());
    loop->SetIndex(r.GIndex());
    loop->IndexForContactId = r.IndexForContactId();
    // LoadBroadcast adds to the translations later without looking for earlier entries, so those
    // of a previous load are dropped here.
    link::ClearTranslations(*loop);
    loop->SetElementType(r.GType());
    InstallElementSlots(loop);
    loop->TimeOutControl = r.TimeOutControl();
    loop->SetComputer(FindWorkplace(r.ComputerID()));
    if (device->DevType == kSubscriberDeviceType) loop->SetAddress(loopAddress);
  }
  if (anyGrown) {
    // Counted before the array grows, because a loop is unattached when its address is not found
    // in that array.
    const int unattached = CountUnattachedLoops();
    const int oldLength = static_cast<int>(m.Shleifs->size());
    int start = 0;
    if (unattached > 0) {
      // With 40 loops and 3 unattached ones the array becomes 43 long, the new slots are null, and
      // filling starts at position 40.
      m.Shleifs->resize(m.Shleifs->size() + static_cast<std::size_t>(unattached), nullptr);
      start = oldLength;
    }
    for (std::size_t d = 0; d < grown.size(); ++d) {
      auto* device = grown[d] ? link::At<TRSDevice>(m.Devices, static_cast<int>(d)) : nullptr;
      // AttachDeviceLoops returns the position where the next device goes on, so the result must
      // be carried from one device to the next.
      if (device != nullptr) start = m.AttachDeviceLoops(device, start);
    }
  }
  m.RebuildViews();
}

int TfrmKesCore::CountUnattachedLoops() const {
  // Covers all devices and not just the grown ones. The array is searched by address, and empty
  // component slots do not count.
  const TModelArrays& m = *model_;
  int count = 0;
  if (!m.Devices) return 0;
  for (auto* item : *m.Devices) {
    auto* device = dynamic_cast<TRSDevice*>(item);
    if (device == nullptr) continue;
    for (int k = 0; k < std::min(device->LoopCount, TModelArrays::kMaxComponents); ++k) {
      const model::TRSShl* loop = device->GetLoop(k);
      if (loop != nullptr && m.IndexOfShleifByAddress(loop->RSAddress) < 0) ++count;
    }
  }
  return count;
}

void TfrmKesCore::LoadOutKeys() {
  // Unlike the loops, new outputs are attached to the shared array at once, record by record, so
  // the second search by address can find them.
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TOutputRecord>(tables); ++i) {
    const auto r = RecordOf<TOutputRecord>(tables, i);
    const auto address =
        BuildElementAddress(*this, tables, r.DeviceID(), r.Address(), kOutputTexts);
    if (!address) continue;
    // Prepared once because several checks below report the same text.
    const std::string wrongAddress =
        Formatted("Адрес реле не корректен{%d}!!{MyKeys}"_w, static_cast<int>(i));
    auto* output =
        link::At<model::TRSOutKey>(m.OutKeys, m.IndexOfOutKeyByAddress(address->Address));
    if (output == nullptr) {
      // Clearing the low byte leaves the device's own address: 0x01020503 becomes 0x01020500.
      auto* device = link::At<TRSDevice>(
          m.Devices, m.IndexOfDeviceByAddress(address->Address & ~std::uint64_t{0xFF}));
      if (ReportBadReference(device != nullptr, wrongAddress)) continue;
      if (ClonesZones(*device)) {
        // The mirror of the exchange in LoadShleifs: the loop at this address is removed, then its
        // zone becomes an output. Here a missing zone is reported and not created.
        m.RemoveLoopByAddress(address->Address);
        model::TRSZone* zone = device->Zones()
                                   ? device->Zones()->FindByAddress(model::otLoop, address->Address)
                                   : nullptr;
        if (ReportBadReference(zone != nullptr, wrongAddress)) continue;
        zone->SetKind(model::otOutput);
        m.AttachDeviceOutKeys(device);
      }
      if (device->FreeOnConfiguration) {
        // AddZone's result is not needed, because the search by address that follows decides
        // whether an output is there.
        device->AddZone(model::otOutput, 0, address->Address);
        m.AttachDeviceOutKeys(device);
      }
      output = link::At<model::TRSOutKey>(m.OutKeys, m.IndexOfOutKeyByAddress(address->Address));
      if (ReportBadReference(output != nullptr, wrongAddress)) continue;
    }
    output->SetID(r.ID());
    // Bit 1 of Config marks an output as controlled by the core: 2 and 3 set it, 1 does not.
    output->CoreControlled = (r.Config() & 2) != 0;
    output->SetKey(ConfigKey(4, i));
    output->SetIndex(r.GIndex());
    output->SetCommand(static_cast<std::uint8_t>(r.Command()));
    output->SetName(r.Name());
    output->SetElementType(r.GType());
    output->SetTimeOutControl(static_cast<std::uint16_t>(r.TimeOutControl()));
    output->SetTimeOutConfig(static_cast<std::uint16_t>(r.TimeOutConfig()));
    InstallElementSlots(output);
    output->IndexForContactId = r.IndexForContactId();
    output->SetComputer(FindWorkplace(r.ComputerID()));
  }
  m.RebuildViews();
}

void TfrmKesCore::LoadReaders() {
  // A reader missing from the array is made on its device and attached at once, and then searched
  // for again. An unknown device simply leaves the reader null, so both failures end in the one
  // report below.
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TReaderRecord>(tables); ++i) {
    const auto r = RecordOf<TReaderRecord>(tables, i);
    const auto address =
        BuildElementAddress(*this, tables, r.DeviceID(), r.Address(), kReaderTexts);
    if (!address) continue;
    const std::uint64_t a = address->Address;
    auto* reader = link::At<model::TRSComponentDevice>(m.Readers, m.IndexOfReaderByAddress(a));
    if (reader == nullptr) {
      auto* device =
          link::At<TRSDevice>(m.Devices, m.IndexOfDeviceByAddress(a & ~std::uint64_t{0xFF}));
      if (device != nullptr) {
        device->AddZone(model::otReader, 0, a);
        m.AttachDeviceReaders(device);
        reader = link::At<model::TRSComponentDevice>(m.Readers, m.IndexOfReaderByAddress(a));
      }
    }
    // The report shows the address as four decimal bytes, so 0x01020503 is printed as 1.2.5.3.
    if (ReportBadReference(
            reader != nullptr,
            Formatted("Адрес считывателя не корректен!!{MyRDR} %d.%d.%d.%d)"_w,
                      static_cast<int>(a >> 24 & 0xFF), static_cast<int>(a >> 16 & 0xFF),
                      static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF))))
      continue;
    reader->SetID(r.ID());
    reader->SetIndex(r.GIndex());
    reader->SetElementType(r.GType());
    reader->SetName(r.Name());
    InstallElementSlots(reader);
    reader->SetComputer(FindWorkplace(r.ComputerID()));
    reader->SetKey(ConfigKey(3, i));
    // Asked for last, when the ID, the key and the event slots are already in place.
    static_cast<model::TRSCoreKesObj*>(reader)->QueryState();
  }
  // Refreshed even for an empty table, so that the view shows the array.
  m.RebuildViews();
}

// --- Links -------------------------------------------------------------------------------

void TfrmKesCore::LoadOutputLinks() {
  // Links of all outputs are cleared first, so a link gone from the table disappears and a
  // repeated load does not double the rest.
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  if (m.OutKeys)
    for (auto* item : *m.OutKeys)
      if (auto* output = dynamic_cast<model::TRSOutKey*>(item)) output->ClearLinkedObjects();
  for (std::size_t i = 0; i < RecordCount<TOutputLinkRecord>(tables); ++i) {
    const auto r = RecordOf<TOutputLinkRecord>(tables, i);
    // KeyID and ObjectID are IDs of live objects and not table positions, so the outputs,
    // partitions and groups must already be loaded.
    auto* output = link::At<model::TRSOutKey>(m.OutKeys, m.IndexOfOutKey(r.KeyID()));
    if (ReportBadReference(output != nullptr, "Неверная ссылка на реле!{MyKeyObjs}"_w)) continue;
    if (r.Status() == model::otPartition) {
      auto* partition = link::At<access::TRSrazdel>(m.Razdels, m.IndexOfRazdel(r.ObjectID()));
      if (ReportBadReference(partition != nullptr, "Неверная ссылка на раздел!{MyKeyObjs}"_w))
        continue;
      output->AddLinkedObject(partition);
    } else if (r.Status() == model::otPartitionGroup) {
      // A group is not linked itself: its present partitions are linked one by one. The group's
      // members must therefore be in place before this step. A Status of another kind is ignored
      // without a report.
      auto* group = link::At<access::TRSGprazdel>(m.GpRazdels, m.IndexOfGpRazdel(r.ObjectID()));
      if (ReportBadReference(group != nullptr, "Неверная ссылка на гр.разделов!{MyKeyObjs}"_w))
        continue;
      for (int k = 0; k < group->PartitionCount(); ++k)
        output->AddLinkedObject(group->GetPartition(k));
    }
  }
}

void TfrmKesCore::LoadBroadcast() {
  // Each line record names a device and an event group. The element records with that device's ID
  // say which partitions, loops or groups get the pair in their translate tables.
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TBroadcastLineRecord>(tables); ++i) {
    const auto r = RecordOf<TBroadcastLineRecord>(tables, i);
    const int n = static_cast<int>(i);
    auto* device = link::At<TRSDevice>(m.Devices, m.IndexOfDevice(r.DeviceID()));
    if (ReportBadReference(device != nullptr,
                           Formatted("Неизвестный прибор{MyLnsBroadcast}i =%d"_w, n)))
      continue;
    if (ReportBadReference(eventGroups_ != nullptr,
                           Formatted("Коллекция гр. разделов не создана{MyGpEvents}i =%d"_w, n)))
      continue;
    script::TGpEvent* group = eventGroups_->FindGroup(r.EventGroupID());
    if (ReportBadReference(group != nullptr,
                           Formatted("Не верная ссылка на гр. событий{MyGpEvents}i =%d"_w, n)))
      continue;
    // The element table is walked in full for each line, as it is matched by device ID and not by
    // a range of positions. Two lines of one device each apply their own group to that device's
    // elements.
    for (std::size_t k = 0; k < RecordCount<TBroadcastElementRecord>(tables); ++k) {
      const auto e = RecordOf<TBroadcastElementRecord>(tables, k);
      if (e.DevID() != device->ID()) continue;
      model::TOwnerRsObj* target = nullptr;
      // Inside the switch, continue goes on to the next element record, so a bad reference costs
      // one element and not the whole line.
      switch (e.GType()) {
        case model::otPartition:
          target = link::At<model::TOwnerRsObj>(m.Razdels, m.IndexOfRazdel(e.UnitId()));
          if (ReportBadReference(
                  target != nullptr,
                  Formatted("Неверная ссылка на массив разделов{MyDevElms}i =%d"_w, n)))
            continue;
          break;
        case model::otLoop:
          target = link::At<model::TOwnerRsObj>(m.Shleifs, m.IndexOfShleif(e.UnitId()));
          if (ReportBadReference(target != nullptr,
                                 Formatted("Неверная ссылка на массив ШС{MyDevElms}i =%d"_w, n)))
            continue;
          break;
        case model::otPartitionGroup:
          target = link::At<model::TOwnerRsObj>(m.GpRazdels, m.IndexOfGpRazdel(e.UnitId()));
          if (ReportBadReference(
                  target != nullptr,
                  Formatted("Неверная ссылка на массив групп разделов{MyDevElms}i =%d"_w, n)))
            continue;
          break;
        default:
          continue;
      }
      // The kinds accepted above leave a non-null target, but it may have no translate table, and
      // then there is nothing to add to.
      if (target->TranslateTable() != nullptr) target->TranslateTable()->Add(device, group);
    }
  }
}

void TfrmKesCore::AttachDevicesToPorts() {
  TModelArrays& m = Model();
  if (!m.Devices) return;
  for (auto* item : *m.Devices) {
    auto* device = dynamic_cast<TRSDevice*>(item);
    if (device == nullptr) continue;
    // Only the port byte is kept: a device at 0x01020500 looks for the port at 0x01000000.
    auto* port = link::At<model::TPortRsObj>(
        m.Ports, m.IndexOfPortByAddress(device->RSAddress & std::uint64_t{0xFF000000}));
    if (port == nullptr) continue;
    // Both directions are set together, so the port's device list and the device's port agree. A
    // device whose port is not found is left as it was.
    port->AddDevice(device);
    device->SetPort(port);
  }
}

}  // namespace kes::core
