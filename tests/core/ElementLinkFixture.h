// A window for the linking steps: the configuration tables filled by the
// transfer builder, device objects made from table 9 as the device set-up of
// the load makes them, and a record of the slots the linking installs and of
// the states the linked objects report.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/GpRazdel.h"
#include "access/LogObj.h"
#include "access/Razdel.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/TransferBuilder.h"

namespace kes::core::testing {

inline constexpr std::uint64_t Addr(std::uint64_t port, std::uint64_t panel, std::uint64_t device,
                                    std::uint64_t element = 0) {
  return port << 24 | panel << 16 | device << 8 | element;
}

inline std::string S(std::string_view utf8) {
  return platform::Utf8ToAnsi(utf8);
}

class TRecordingWindow : public TfrmKesCore {
 public:
  struct TStateReport {
    script::TAbstractRSObj* Object;
    std::int32_t ID;
    std::int32_t State;
  };

  void InstallElementSlots(model::TRSCoreKesObj* element) override {
    TfrmKesCore::InstallElementSlots(element);
    elements_.push_back(element);
    auto installed = element->OnStateChange;
    element->OnStateChange = [this, installed](model::TRSCoreKesObj* o, std::int32_t id,
                                               std::uint64_t address, std::int32_t state) {
      states_.push_back({o, id, state});
      if (installed) installed(o, id, address, state);
    };
  }
  void InstallLogicalSlots(access::TCoreKesLogObj* object) override {
    TfrmKesCore::InstallLogicalSlots(object);
    logical_.push_back(object);
  }
  // How many times the linking installed the slots of the object.
  int SlotsOf(const void* object) const {
    int n = 0;
    for (auto* e : elements_) n += e == object;
    for (auto* l : logical_) n += l == object;
    return n;
  }
  const std::vector<TStateReport>& States() const { return states_; }

 private:
  std::vector<model::TRSCoreKesObj*> elements_;
  std::vector<access::TCoreKesLogObj*> logical_;
  std::vector<TStateReport> states_;
};

// One case of a table: its name and what it builds, links and checks.
struct TLinkCase {
  std::string Name;
  std::function<void()> Run;
};

class LinkFixture : public ::testing::Test {
 protected:
  // Each case on an empty model and empty tables.
  void RunCases(const std::vector<TLinkCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      c.Run();
      TearDown();
      Tables().Clear();
      form_.MonitorPage().Clear();
    }
  }
  void SetUp() override {
    form_.Create();
    form_.MonitorPage().SetEcho(false);
    form_.MonitorPage().Clear();
  }
  void TearDown() override { form_.FreeObjectModel(); }

  TModelArrays& M() { return form_.Model(); }
  TConfigTables& Tables() { return form_.ConfigTables(); }

  // Device objects for the records of table 9 (type, version, the line
  // address the record gives), their loops, readers and outputs in the
  // arrays, as the load's device set-up leaves them.
  void MakeDevices() {
    for (std::size_t i = 0; i < Tables().Length(9); ++i) {
      const auto r = RecordOf<TDeviceRecord>(Tables(), i);
      const auto port = RecordAt<TPortRecord>(Tables(), r.ComPortID());
      std::uint64_t panel = 0, line = 0;
      (r.DeviceType() != 0 ? line : panel) = static_cast<std::uint8_t>(r.GLineNo());
      if (panel == 0 && r.PKUID() >= 0) {
        const auto console = RecordAt<TDeviceRecord>(Tables(), r.PKUID());
        if (console) panel = static_cast<std::uint8_t>(console->GLineNo());
      }
      auto* device = new model::TRSDevice();
      device->SetID(r.ID());
      device->SetDeviceType(r.DeviceType());
      device->SetVersion(r.DeviceVersion());
      device->SetAddressTree(
          Addr(port ? static_cast<std::uint8_t>(port->Number()) : 0, panel, line));
      M().Devices->push_back(device);
      M().AttachDeviceLoops(device, 0);
      M().AttachDeviceReaders(device);
      M().AttachDeviceOutKeys(device);
    }
  }
  model::TRSDevice* Device(int id) {
    const int i = M().IndexOfDevice(id);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*M().Devices)[i]);
  }
  template <class T>
  T* At(const script::TCoreItems& items, int position) {
    return position < 0 ? nullptr : dynamic_cast<T*>((*items)[position]);
  }
  model::TRSShl* Loop(std::uint64_t address) {
    return At<model::TRSShl>(M().Shleifs, M().IndexOfShleifByAddress(address));
  }
  model::TRSOutKey* Output(std::uint64_t address) {
    return At<model::TRSOutKey>(M().OutKeys, M().IndexOfOutKeyByAddress(address));
  }
  model::TRSComponentDevice* Reader(std::uint64_t address) {
    return At<model::TRSComponentDevice>(M().Readers, M().IndexOfReaderByAddress(address));
  }
  access::TRSrazdel* Partition(int id) {
    return At<access::TRSrazdel>(M().Razdels, M().IndexOfRazdel(id));
  }
  access::TRSGprazdel* Group(int id) {
    return At<access::TRSGprazdel>(M().GpRazdels, M().IndexOfGpRazdel(id));
  }
  // The texts of the bad-reference lines (`hh:nn:ss, "text"`) since the
  // last call; the other monitor lines (state changes...) are left out.
  std::vector<std::string> Reports() {
    std::vector<std::string> lines;
    for (const auto& line : form_.MonitorPage().Lines()) {
      const bool report = line.size() >= 12 && line[2] == ':' && line[5] == ':' &&
                          line.compare(8, 3, ", \"") == 0 && line.back() == '"';
      if (report) lines.push_back(line.substr(11, line.size() - 12));
    }
    form_.MonitorPage().Clear();
    return lines;
  }
  static std::int64_t Key(int table, int position) {
    return static_cast<std::int64_t>(position) << 32 | table;
  }

  TCoreFolder folder_;
  TRecordingWindow form_;
  TTransferBuilder b_{form_.ConfigTables(), &form_.Transfer()};
};

}  // namespace kes::core::testing
