// The window of the event road's tests: a real window (its manager's six
// ports, its shell link) in the test's main thread, a parameter document
// with the event sets the tests use, the core event records the event
// sender broadcasts and the "OnEvent" notifications the window queues.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/PortOptions.h"
#include "core/window/KesCore.h"
#include "model/base/ElementItems.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/RecordingClientServices.h"
#include "tests/core/ShellCoreFixture.h"

namespace kes::core::testing {

using model::TRSDevice;

// Packs four byte-wide fields, the port highest: Address(2, 1, 5, 3) is 0x02010503. Nothing is
// masked, so a part outside 0..255 would spill into its neighbours.
inline std::uint64_t Address(int port, int panel, int device, int element = 0) {
  // Each part is widened before the shift, since a port of 128 or more shifted by 24 would
  // overflow a 32-bit int.
  return (std::uint64_t(port) << 24) | (std::uint64_t(panel) << 16) | (std::uint64_t(device) << 8) |
         std::uint64_t(element);
}

// Reads a signed 32-bit value in the machine's byte order. The copy works at any alignment, but
// nothing checks the range: at + 4 must not pass the end of the record.
inline std::int32_t Word(const std::string& record, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, record.data() + at, sizeof v);
  return v;
}
inline std::uint64_t Word64(const std::string& record, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, record.data() + at, sizeof v);
  return v;
}
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned, because a negative char would give a negative index. Byte
  // 0xC6 gives digits 12 and 6, "C6".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Event sets of the parameter document: 40 a device event, 3 a loop event,
// 241 a partition event.
inline constexpr const char* kDocument =
    "<status_devices><state number=\"40\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"152\" name=\"o\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"250\" name=\"d\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"251\" name=\"p\" priority=\"2\" pultpriority=\"1\"/></status_devices>"
    "<status_shleifs><state number=\"3\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"250\" name=\"b\" priority=\"2\" pultpriority=\"1\"/>"
    "</status_shleifs>"
    "<event_shleifs><event number=\"3\"/></event_shleifs>"
    "<event_devices><event number=\"40\"/></event_devices>"
    "<event_razdel><event number=\"241\"/></event_razdel>";

// The document, with loop states 100..139 of no class (each kept beside
// the others).
inline std::string Document() {
  std::string loopStates;
  for (int i = 100; i < 140; ++i)
    loopStates += "<state number=\"" + std::to_string(i) +
                  "\" name=\"s\" priority=\"2\" pultpriority=\"-1\"/>";
  std::string document = kDocument;
  // The closing tag occurs once in the base text, so the 40 added states become the last children
  // of status_shleifs, after 3 and 250.
  document.insert(document.find("</status_shleifs>"), loopStates);
  return document;
}

// A window whose "OnEvent" notifications are kept (their scalar members).
class TRoadCore : public TfrmKesCore {
 public:
  using TfrmKesCore::TfrmKesCore;
  std::vector<TRpcEventData> Queued;
  // Keeps the notification and does not call the base class, so the window's own queueing does not
  // run.
  void QueueRpcEvent(const TRpcEventData& data) override {
    TRpcEventData copy = data;
    // The kept copy can outlive the objects these members refer to, so they are cleared and a test
    // can compare only the plain values.
    copy.Source = nullptr;
    copy.Access = nullptr;
    copy.SectionState = nullptr;
    copy.Scenario = nullptr;
    Queued.push_back(copy);
  }
};

class EventRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are not owned by the window, so they are freed before each test as well as after
    // it; no test starts with what an earlier one left.
    model::FreeModelTables();
    std::ofstream(folder_.Dir() / "maraPrC.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>" << Document()
        << "</params>";
    // The file stream above is a temporary and closes at the end of its statement, so the document
    // is complete on disk before the window is made.
    folder_.SetCoreValues(Registry());
    form_ = std::make_unique<TRoadCore>(&services_);
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->Create();
    form_->SenderEvent()->SetClients(&clients_);
  }
  // The ports are stopped while the window still exists, then the window goes, and the model
  // tables go last. The test of form_ matters because TearDown also runs after a SetUp that
  // failed.
  void TearDown() override {
    if (form_ && form_->mRSS())
      for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    form_.reset();
    model::FreeModelTables();
  }
  // Port 2 goes over the Ethernet converter: transport kind 1.
  virtual std::string Registry() const {
    // The text follows the core's values in the registry file, so it must open with a key header
    // of its own. A derived fixture can override it to set other keys.
    return "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT2]\r\n"
           "\"WORKTYPE\"=\"ObmenEthernet\"\r\n";
  }

  TRoadCore& Form() { return *form_; }
  TModelArrays& Model() { return form_->Model(); }
  // Null when no device has the address, or when the object found is not a TRSDevice.
  TRSDevice* Device(std::uint64_t address) {
    const int i = Model().IndexOfDeviceByAddress(address);
    return i < 0 ? nullptr : dynamic_cast<TRSDevice*>((*Model().Devices)[i]);
  }
  std::size_t DeviceCount() const { return form_->Model().Devices->size(); }
  // The port must exist, 1 to 6 here, as the lookup result is used unchecked.
  lines::TRebuildRSS* Session(int port) { return form_->mRSS()->FindPortByNumber(port)->Session(); }
  // The core event records sent, in order.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const auto& item : clients_.Items)
      if (item.Data.size() == kEventRecordSize) out.push_back(item.Data);
    return out;
  }
  // The type is the 32-bit value at byte 32 of a record; the order of sending is kept.
  std::vector<std::string> RecordsOfType(std::int32_t type) const {
    std::vector<std::string> out;
    for (const auto& r : Records())
      if (Word(r, 32) == type) out.push_back(r);
    return out;
  }
  std::vector<std::string> RSLines() const {
    std::vector<std::string> out;
    for (const auto& l : form_->RSMonitorPage().Lines()) out.push_back(platform::AnsiToUtf8(l));
    // The page holds ANSI text; as UTF-8 it can be compared with literals in the test sources.
    return out;
  }
  // Makes a device through the window's own CreateDeviceObject, on the session of the port in the
  // address: 0x02010500 uses port 2. A negative index from the creation gives null.
  TRSDevice* Register(std::uint64_t address, std::int32_t type = -1, std::int32_t version = 0) {
    const int i = Form().CreateDeviceObject(Session(AddressPortOf(address)),
                                            TRecDev::FromLine(address, type, version));
    return i < 0 ? nullptr : dynamic_cast<TRSDevice*>((*Model().Devices)[i]);
  }
  static int AddressPortOf(std::uint64_t a) { return static_cast<int>((a >> 24) & 0xFF); }

  TCoreFolder folder_;
  // The window is given pointers to both recorders, so they are declared before it and outlive it.
  TRecordingClients clients_;
  TRecordingClientServices services_;
  std::unique_ptr<TRoadCore> form_;
};

}  // namespace kes::core::testing
