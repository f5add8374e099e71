// A configuration base handed over as one XML document, against the real
// program: build/kescore gets the base over the shell link (LOADBASE, as the
// operator shell's COM call sends it), then a transfer that only marks the
// port and device tables received and ends, and Python's xmlrpc.client asks
// for the device list. COM1 is a pseudo-terminal with the device simulator
// behind it, answering for the devices of the first base.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/config/XmlBase.h"
#include "platform/Text.h"
#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/core/ShellTool.h"
#include "tests/core/XmlBaseDocs.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform::literals;

namespace {

// The load's end as the program prints it.
constexpr const char* kLoaded = "Загрузка завершена:";
constexpr int kPortSlot = 3;
constexpr int kDeviceSlot = 4;
constexpr int kLevelSlot = 20;

using TRow = std::vector<TTableDoc::TValue>;

struct TBaseDevice {
  int ID;
  int Address;
  int Type;
  int Version;
};

// Every slot with a row of its own (a slot without one refuses the whole
// base), the line on port 1 and the given devices on it.
std::vector<std::string> BaseDocuments(const std::vector<TBaseDevice>& devices) {
  std::vector<std::string> docs;
  for (int slot = 0; slot < kXmlBaseSlots; ++slot) docs.push_back(SlotDocument(slot).Text());
  docs[kPortSlot] =
      SlotRows(kPortSlot,
               {{{"ID", "1"}, {"Number", "1"}, {"AdaptorAddress", ""}, {"IPAddress", ""}}})
          .Text();
  std::vector<TRow> rows;
  for (const TBaseDevice& d : devices)
    rows.push_back({{"ID", std::to_string(d.ID)},
                    {"ComPortID", "0"},
                    {"PKUID", "-1"},
                    {"GLineNo", std::to_string(d.Address)},
                    {"DeviceType", std::to_string(d.Type)},
                    {"DeviceVersion", std::to_string(d.Version)},
                    {"Name", std::string("Прибор "_w) + std::to_string(d.Address)},
                    {"IPAddress", "Null"},
                    {"MACAddress", "Null"},
                    {"Port", "Null"}});
  docs[kDeviceSlot] = SlotRows(kDeviceSlot, rows).Text();
  return docs;
}

class XmlBaseLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = &core_.Line(1);
    line_->AddDevice(5, 4, 104);
    line_->AddDevice(7, 16, 105);
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    shell_ = std::make_unique<TShellTool>((core_.Home() / "kescore-shell.sock").string());
    ASSERT_EQ(shell_->Line("hello 1"), "client 1");
  }

  // The base as LOADBASE carries it: the methodCall document itself.
  void LoadBase(const std::vector<std::string>& docs) {
    const auto reply = shell_->Run("send 0x22 " + HexOf(BaseDocument(docs)));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), "reply 0 -");
  }

  // A transfer of no data: the header gives the port and device tables the
  // length the base gave them, and an empty first record marks each one
  // received without storing anything in it.
  void MarkingTransfer(std::int32_t lastDevice) {
    for (const auto& [code, bytes] : std::vector<std::pair<int, std::string>>{
             {25700, TransferHeader({{11, 0}, {9, lastDevice}})}, {25711, ""}, {25709, ""}}) {
      const auto reply = shell_->Run("copydata " + std::to_string(code) + " " + HexOf(bytes));
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply.back(), "reply 0 -") << code;
    }
    EXPECT_EQ(shell_->Run("end").back(), "reply 0 -");
  }

  // "port:address type version" of each device GetDeviceList lists.
  std::string DeviceList() {
    services::testing::TPythonPeer py(
        PythonProxy(port_) +
        "r = p.GetDeviceList()\n"
        "print(' '.join('%d:%d/%d/%d' % (c['ComPort'], d['DeviceAddress'], d['DeviceType'],\n"
        "               d['DeviceVersion']) for c in r['ComPortList'] for d in c['DeviceList'])"
        " or '-')\n");
    const auto out = py.Rest();
    return out.size() == 1 ? out[0] : ::testing::PrintToString(out);
  }

  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  std::unique_ptr<TShellTool> shell_;
  int port_ = 0;
};

TEST_F(XmlBaseLoad, TheBasesDevicesAreListedOnceATransferMarksTheirTablesAndEnds) {
  LoadBase(BaseDocuments({{15, 5, 4, 104}, {16, 7, 16, 105}}));
  ASSERT_NE(core_.WaitFor("LoadBase: 34 tables loaded"), std::string::npos) << core_.Output();
  // The base marks nothing received and starts no load.
  EXPECT_EQ(DeviceList(), "-");
  EXPECT_EQ(core_.Output().find(kLoaded), std::string::npos);

  MarkingTransfer(1);
  std::size_t loaded = core_.WaitFor(kLoaded);
  ASSERT_NE(loaded, std::string::npos) << core_.Output();
  EXPECT_EQ(DeviceList(), "1:5/4/104 1:7/16/105");

  // A base whose access levels hold no record is refused whole: the next
  // transfer loads the tables of the base before it.
  std::vector<std::string> refused = BaseDocuments({{17, 9, 4, 104}});
  TTableDoc empty;
  empty.Column("ID", ftInteger).Column("Name", ftString, 30);
  refused[kLevelSlot] = empty.Text();
  LoadBase(refused);
  ASSERT_NE(core_.WaitFor("LoadBase: slot 20 (table 25) does not load"), std::string::npos)
      << core_.Output();
  MarkingTransfer(1);
  loaded = core_.WaitFor(kLoaded, loaded);
  ASSERT_NE(loaded, std::string::npos) << core_.Output();
  EXPECT_EQ(DeviceList(), "1:5/4/104 1:7/16/105");

  // The same base with its level loads: its device, which no line answers
  // for, is listed beside the two the line still answers for.
  refused[kLevelSlot] = SlotDocument(kLevelSlot).Text();
  LoadBase(refused);
  ASSERT_NE(core_.WaitFor("LoadBase: 34 tables loaded", loaded), std::string::npos)
      << core_.Output();
  MarkingTransfer(0);
  ASSERT_NE(core_.WaitFor(kLoaded, loaded), std::string::npos) << core_.Output();
  EXPECT_EQ(DeviceList(), "1:5/4/104 1:7/16/105 1:9/4/104");
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
}

}  // namespace
