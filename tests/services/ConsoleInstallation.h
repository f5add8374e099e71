// A small installation around one console, the image the export makes of
// it and the golden files of that image: shared by the tests of the image
// and of its write into a simulated console.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/GpRazdel.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/config/ConfigTables.h"
#include "core/window/ModelArrays.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "services/devices/ConsoleExport.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services::testing {

using devconf::TPKUConfiguration;
using platform::literals::operator""_w;

// Port 2, console line address 1: the console and the devices behind it.
constexpr uint64_t kLine = 0x02010000;
// The configuration length of the 2.01..2.15 consoles; the older ones fit.
constexpr int32_t kImageLength = 262143;

// A small installation around one console; every object lives here.
class World {
 public:
  // The creators are installed before the first Device call, because readers made by AddZone are
  // later cast to access::TReaders. The console gets line address 0 in RSAddress, so it sits at
  // kLine itself, and OwnAddress 1 holds its own address on the line.
  explicit World(int consoleVersion) {
    access::InstallAccessCreators();
    // A console is known at port.line.0.0; its line address is its own.
    console_ = Device(0, consoleVersion, 0);
    console_->OwnAddress = 1;
  }
  // Objects are freed before the ones they point to: keys refer to levels, levels and groups to
  // partitions, partitions to zones inside the devices. events_ and people_ go after this body,
  // when no loop or key that used them is left.
  ~World() {
    keys_.clear();
    levels_.clear();
    groups_.clear();
    partitions_.clear();
    devices_.clear();
  }

  model::TRSDevice& Console() { return *console_; }

  // Makes a device at line | lineAddress << 8 with the element number in the lowest byte of its
  // zones. Loop 2 of a device at line address 5 is thus at 0x02010502. The result stays valid
  // while devices_ grows, since the vector moves only the owning pointers.
  model::TRSDevice* Device(int32_t type, int32_t version, int lineAddress,
                           std::vector<int> loops = {}, std::vector<int> outputs = {},
                           int readers = 0, uint64_t line = kLine) {
    auto device = std::make_unique<model::TRSDevice>();
    device->RSAddress = line | static_cast<uint64_t>(lineAddress) << 8;
    device->DevType = type;
    device->Version = version;
    for (int n : loops) device->AddZone(model::otLoop, n, device->RSAddress | n);
    for (int n : outputs) device->AddZone(model::otOutput, n, device->RSAddress | n);
    for (int n = 1; n <= readers; ++n)
      device->AddZone(model::otReader, n, device->RSAddress | static_cast<uint64_t>(n));
    // Loops and then outputs take ids from one counter that starts at 1000, so ids depend on the
    // order of the Device calls. The first device in Installation gets 1000 to 1002 for its loops
    // and 1003 and 1004 for its outputs; the console has neither and uses none.
    for (int i = 0; i < device->LoopCount; ++i) {
      model::TRSShl* loop = device->GetLoop(i);
      loop->SetID(nextID_++);
      loop->Name = std::string("ШС "_w) + std::to_string(loop->ElementNumber);
      loop->ElementType = 1;
    }
    for (model::TRSOutKey* output : device->Outputs()) {
      output->SetID(nextID_++);
      output->Name = std::string("Реле "_w) + std::to_string(output->ElementNumber);
    }
    devices_.push_back(std::move(device));
    return devices_.back().get();
  }
  // Finds a loop by its element number, not by its index. The element must be one that was passed
  // to Device, as the index found goes straight into GetLoop.
  model::TRSShl* Loop(model::TRSDevice* device, int element) {
    return device->GetLoop(device->IndexOfLoopNumber(static_cast<uint8_t>(element)));
  }
  // Gives null when the device has no such output; Installation uses the result unchecked, so its
  // numbers must match the Device call.
  model::TRSOutKey* Output(model::TRSDevice* device, int element) {
    for (model::TRSOutKey* o : device->Outputs())
      if (o->ElementNumber == element) return o;
    return nullptr;
  }
  // The partition is handed raw pointers to zones that belong to the devices, so they must come
  // from this World. id and number are separate: the golden installation has id 1 with number 10.
  access::TRSrazdel* Partition(int32_t id, int32_t number, std::string_view name,
                               std::vector<model::TRSCoreKesObj*> zones) {
    auto p = std::make_unique<access::TRSrazdel>();
    p->SetID(id);
    p->Number = number;
    p->Name = std::string(name);
    for (model::TRSCoreKesObj* z : zones) p->AddZone(z);
    partitions_.push_back(std::move(p));
    return partitions_.back().get();
  }
  access::TRSGprazdel* Group(int32_t id, int32_t number, std::string_view name,
                             std::vector<access::TRSrazdel*> members) {
    auto g = std::make_unique<access::TRSGprazdel>();
    g->SetID(id);
    g->Number = number;
    g->Name = std::string(name);
    for (access::TRSrazdel* p : members) g->AddPartition(p);
    groups_.push_back(std::move(g));
    return groups_.back().get();
  }
  // Each pair is an object and the value of the right on it; partitions and groups go to separate
  // lists of the level. A level made without groups leaves GroupRights as it was created.
  access::TGroupAccess* Level(int32_t id, std::string_view name,
                              std::vector<std::pair<model::TCoreKesObj*, int>> partitions,
                              std::vector<std::pair<model::TCoreKesObj*, int>> groups = {}) {
    auto level = std::make_unique<access::TGroupAccess>();
    level->SetID(id);
    level->Name = std::string(name);
    for (auto [object, value] : partitions) {
      model::TAuthoritiesObj right;
      right.Object = object;
      right.Value = value;
      level->PartitionRights.push_back(right);
    }
    for (auto [object, value] : groups) {
      model::TAuthoritiesObj right;
      right.Object = object;
      right.Value = value;
      level->GroupRights.push_back(right);
    }
    levels_.push_back(std::move(level));
    return levels_.back().get();
  }
  // Type 2: `code` is the PIN; 3 and 4: eight code bytes.
  access::TMark* Key(int32_t id, access::TGroupAccess* level, int32_t type, std::string code,
                     const char* owner = nullptr) {
    auto key = std::make_unique<access::TMark>();
    key->SetID(id);
    key->CodeType = type;
    // A PIN is kept as text, while the other types are kept as raw bytes, so the code may hold any
    // byte values.
    if (type == access::TMark::kPinType)
      key->CodeText = code;
    else
      key->Code.assign(code.begin(), code.end());
    key->SetConfig(1 << 30);
    key->SetAccessLevel(level);
    // Without an owner the key has no person. Each key that has one gets a new person, so giving
    // the same name twice makes two.
    if (owner) {
      people_.push_back(std::make_unique<access::TKesPersonal>());
      people_.back()->Name = owner;
      key->SetOwner(people_.back().get());
    }
    keys_.push_back(std::move(key));
    return keys_.back().get();
  }
  // The code serves as the event's id. World owns the event because RenameList is given only a
  // pointer to it.
  script::TEvent* Event(int32_t code, std::string_view name = "") {
    events_.push_back(std::make_unique<script::TEvent>());
    events_.back()->SetID(code);
    events_.back()->SetName(name);
    events_.back()->SetCategory(3);
    events_.back()->SetFormatView(4);
    events_.back()->SetSoundNumber(5);
    events_.back()->SetAlarmLevel(6);
    return events_.back().get();
  }

  // The installation as the main window's arrays hold it (the World keeps
  // the objects; Unshare takes them out again before it goes), and table 1
  // with the type rows.
  void ShareWith(core::TModelArrays& model, core::TConfigTables& tables) {
    // Called for its side effect: it refills the pointer lists used below, and its return value is
    // dropped. Without it, objects added since the last call would be missing from the model.
    // Groups have no list here and are not shared.
    Input();
    for (model::TRSDevice* d : devicePtrs_) model.Devices->push_back(d);
    for (model::TCoreKesObj* l : loopPtrs_) model.Shleifs->push_back(l);
    for (access::TRSrazdel* p : partitionPtrs_) model.Razdels->push_back(p);
    for (access::TGroupAccess* l : levelPtrs_) model.GroupAccesses->push_back(l);
    for (access::TMark* k : keyPtrs_) model.Marks->push_back(k);
    script::TRecordTable& rows = tables.Table(1);
    for (const TConsoleTypeRow& r : typeRows) {
      // A record is 16 bytes: type, loops and relays as little-endian 32-bit numbers at 0, 4 and
      // 8, then four zero bytes. The row {9, 0, 8} has 9 in byte 0 and 8 in byte 8.
      std::string record(16, '\0');
      for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<char>(r.Type >> (8 * i));
        record[4 + i] = static_cast<char>(r.Loops >> (8 * i));
        record[8 + i] = static_cast<char>(r.Relays >> (8 * i));
      }
      rows.push_back(record);
    }
  }
  // Takes out by identity what ShareWith put in and leaves the model's other items alone. It
  // relies on the pointer lists still naming the shared objects, which holds after another Input()
  // too, since World removes nothing before its destructor. The rows added to table 1 stay.
  void Unshare(core::TModelArrays& model) {
    const auto drop = [](script::TCoreItems& items, const auto& mine) {
      std::erase_if(*items, [&](script::TAbstractRSObj* item) {
        return std::find(mine.begin(), mine.end(), item) != mine.end();
      });
    };
    drop(model.Devices, devicePtrs_);
    drop(model.Shleifs, loopPtrs_);
    drop(model.Razdels, partitionPtrs_);
    drop(model.GroupAccesses, levelPtrs_);
    drop(model.Marks, keyPtrs_);
  }

  // Rebuilds the pointer lists from the owned objects and fills the export's input from them.
  // Devices come in the order they were made, so the console is first, and loops follow in device
  // order. The call must be repeated after adding objects.
  TConsoleExportInput Input() {
    devicePtrs_.clear();
    loopPtrs_.clear();
    for (auto& d : devices_) {
      devicePtrs_.push_back(d.get());
      for (model::TRSShl* loop : d->Loops()) loopPtrs_.push_back(loop);
    }
    partitionPtrs_.clear();
    for (auto& p : partitions_) partitionPtrs_.push_back(p.get());
    levelPtrs_.clear();
    for (auto& l : levels_) levelPtrs_.push_back(l.get());
    keyPtrs_.clear();
    for (auto& k : keys_) keyPtrs_.push_back(k.get());
    TConsoleExportInput in;
    in.Devices = devicePtrs_;
    in.Partitions = partitionPtrs_;
    in.Loops = loopPtrs_;
    in.Levels = levelPtrs_;
    in.Keys = keyPtrs_;
    in.TypeRows = typeRows;
    // Well-formed PINs, six digits for programming and four for loop control.
    in.Pins = {"123456", "9876"};
    // Both are plain pointers into this World, null unless a test has set them, so the lists must
    // live as long as the input is used.
    in.Broadcast = broadcast.get();
    in.PasswordList = passwords.get();
    return in;
  }

  // Type, loops and relays of each device type. Installation uses types 2 and 9, and the console
  // is type 0. The member is public, so a test can change the rows before calling Input or
  // ShareWith.
  std::vector<TConsoleTypeRow> typeRows = {{0, 0, 0}, {2, 2, 2}, {9, 0, 8}};
  rpc::PRpcArray broadcast;
  rpc::PRpcArray passwords;

 private:
  int32_t nextID_ = 1000;
  model::TRSDevice* console_ = nullptr;
  std::vector<std::unique_ptr<script::TEvent>> events_;
  std::vector<std::unique_ptr<access::TKesPersonal>> people_;
  std::vector<std::unique_ptr<model::TRSDevice>> devices_;
  std::vector<std::unique_ptr<access::TRSrazdel>> partitions_;
  std::vector<std::unique_ptr<access::TRSGprazdel>> groups_;
  std::vector<std::unique_ptr<access::TGroupAccess>> levels_;
  std::vector<std::unique_ptr<access::TMark>> keys_;
  std::vector<model::TRSDevice*> devicePtrs_;
  std::vector<model::TCoreKesObj*> loopPtrs_;
  std::vector<access::TRSrazdel*> partitionPtrs_;
  std::vector<access::TGroupAccess*> levelPtrs_;
  std::vector<access::TMark*> keyPtrs_;
};

// Type and version are set before the image is created and cleared, so the result is the empty
// state of that version. ImageChanges uses it as its baseline.
inline std::unique_ptr<TPKUConfiguration> ClearedImage(int version) {
  auto conf = std::make_unique<TPKUConfiguration>();
  conf->SetDeviceType(0);
  conf->SetDeviceVersion(static_cast<uint16_t>(version));
  conf->CreateImage(kImageLength);
  conf->Clear();
  return conf;
}

// The bytes that differ from a cleared image of the version, one
// "address value" line each, in decimal.
inline std::string ImageChanges(const TPKUConfiguration& conf, int version) {
  // The version must be the one conf was made for; against another baseline, differences between
  // the two cleared states would be listed as changes.
  const auto cleared = ClearedImage(version);
  std::ostringstream out;
  // The loop runs over the size of conf and reads the baseline at the same addresses, so conf must
  // not be longer than kImageLength. A changed byte of value 12 at address 300 gives the line "300
  // 12".
  for (int32_t a = 0; a < conf.EEPROM()->Size(); ++a)
    if (conf.EEPROM()->GetByte(a) != cleared->EEPROM()->GetByte(a))
      out << a << ' ' << static_cast<int>(conf.EEPROM()->GetByte(a)) << '\n';
  return out.str();
}

// KES_SOURCE_DIR is fixed when the tests are built, so the files are found from any working
// directory.
inline std::string GoldenPath(const std::string& name) {
  return std::string(KES_SOURCE_DIR) + "/tests/services/golden/" + name;
}

// Binary mode keeps the line ends as stored. A file that cannot be opened reads as an empty string
// and raises no error, so a missing golden file shows up only in the comparison.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The installation of the golden images: two devices with loops in two
// partitions of one group, a relay of a control program, a reader, renames,
// two levels sharing a number, a PIN and a touch-memory key.
inline void Installation(World& w) {
  model::TRSDevice* panel = w.Device(2, 204, 5, {1, 2, 3}, {4, 5}, 1);
  model::TRSDevice* relays = w.Device(9, 100, 7, {1, 2}, {3, 4});
  access::TRSrazdel* hall =
      w.Partition(1, 10, "Холл"_w, {w.Loop(panel, 1), w.Loop(panel, 2), w.Output(panel, 4)});
  // This partition spans both devices: loop 3 of the panel and both loops of the relay device.
  access::TRSrazdel* store =
      w.Partition(2, 11, "Склад"_w, {w.Loop(panel, 3), w.Loop(relays, 1), w.Loop(relays, 2)});
  w.Group(30, 100, "Первый этаж"_w, {hall, store});
  model::TRSOutKey* siren = w.Output(relays, 3);
  siren->Program = 7;
  siren->TimeOutControl = 300;
  siren->TimeOutConfig = 20;
  // The output stands on one device and its linked partition has its zones on the other, so the
  // control program reaches across devices.
  siren->AddLinkedObject(hall);
  // GetReader takes an index, so 0 is the reader with element number 1. The cast gives null unless
  // the reader is an access::TReaders, and the result is used at once.
  dynamic_cast<access::TReaders*>(panel->GetReader(0))->SetLink(store, 0);
  w.Loop(panel, 1)->IndexForContactId = 77;
  // The two Event calls may run in either order, which does no harm because the events are reached
  // through their pointers and not by their place in events_.
  w.Loop(panel, 2)->RenameList()->AddRename(w.Event(3, "Тревога"_w), w.Event(40, "Пожар"_w));
  // guards and night have equal rights under different ids and names, while all differs in its
  // value for the second partition. Each level is used by one of the keys below, so all three take
  // part.
  access::TGroupAccess* guards = w.Level(20, "Охрана"_w, {{hall, 3}, {store, 1}});
  access::TGroupAccess* night = w.Level(21, "Ночь"_w, {{hall, 3}, {store, 1}});
  access::TGroupAccess* all = w.Level(2, "Максимум"_w, {{hall, 3}, {store, 3}});
  w.Key(1, guards, 2, "4321", "Иванов И.И."_w.data());
  // This key has no owner, unlike the other two, which covers the export of a key without a
  // person.
  w.Key(2, night, 3, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  w.Key(3, all, 4, std::string("\x11\x12\x13\x14\x15\x16\x17\x18", 8), "Петров П.П."_w.data());
}

}  // namespace kes::services::testing
