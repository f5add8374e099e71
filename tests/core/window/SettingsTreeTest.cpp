// The settings tree over a real window: its manager's six ports, COM3 and
// COM5 on pseudo-terminals (COM3 with the device simulator, a type-4 device
// at address 125), the other ports on paths that do not open.
#include "core/window/SettingsTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "model/base/PortRsObj.h"
#include "model/params/StateNames.h"
#include "platform/PseudoTerminal.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/core/EventRoadFixture.h"
#include "tools/rs485sim/Rs485Sim.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace std::chrono_literals;
using kes::platform::AnsiToUtf8;
using kes::platform::Utf8ToAnsi;

namespace {

// Drives the settings tree the way a user would, by ticking ports, selecting nodes and calling the
// control handlers, then reads back nodes, pages, port settings and posted messages. The fixture
// opens its lines, then describes them to the core as registry text; CheckPorts builds the port
// branch that the node look-ups rely on. Work that the tree posts to the window takes effect when
// messages are pumped, so counts and search progress are read after pumping. The two tests at the
// end need no window and call the look-up and address functions directly.
std::string Dword(const char* name, int value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\"=dword:%08x\r\n", name, value);
  return text;
}

class SettingsTree : public EventRoad {
 protected:
  void SetUp() override {
    rs485sim::TOptions o;
    o.turnaroundUs = 2000;
    sim_.SetOptions(o);
    sim_.AddDevice(125, 4, 7);
    sim_.Start((folder_.Dir() / "ttyCOM3").string());
    // Registry() writes sim_.Path() and pty5_.Path() into its text, so both lines have to be open
    // before the base set-up runs.
    pty5_.Open((folder_.Dir() / "ttyCOM5").string());
    EventRoad::SetUp();
  }
  void TearDown() override {
    // Reverse order of SetUp: the base is taken down while the simulator still serves the line,
    // and the simulator stops afterwards.
    EventRoad::TearDown();
    sim_.Stop();
  }
  std::string Registry() const override {
    std::string ports = "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n";
    for (int n = 1; n <= 6; ++n) {
      // COM3 gets the simulator's path and COM5 the bare pseudo-terminal; the other four share a
      // path inside a folder "none", which is what makes ticking port 1 leave it closed.
      const std::string path = n == 3   ? sim_.Path()
                               : n == 5 ? pty5_.Path()
                                        : (folder_.Dir() / "none" / "tty").string();
      ports += "\"COM" + std::to_string(n) + "\"=\"" + path + "\"\r\n";
    }
    // The values are written in hexadecimal, so 20 becomes dword:00000014 and 40 becomes
    // dword:00000028. The port page test expects them back as the decimal texts "20", "40" and
    // "7".
    return EventRoad::Registry() + ports +
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT3]\r\n" +
           Dword("TimeoutConstant", 20) + Dword("CmdTimeoutConstant", 40) +
           Dword("StartTimeout", 7);
  }
  TSettingsTree& Tree() { return Form().SettingsTree(); }
  // Checks the list items of those port numbers (and no other), then
  // refreshes.
  void CheckPorts(const std::vector<int>& numbers) {
    // The first refresh fills the check list, since the loop below can tick just the items that
    // exist by then.
    Tree().RefreshPortTree();
    for (int i = 0; i < static_cast<int>(Tree().PortChecks().size()); ++i) {
      // Items are matched by their whole text, not by position, and the result is set on unticked
      // items too. An empty list of numbers therefore clears ticks left by an earlier call.
      bool on = false;
      for (int n : numbers)
        on = on || AnsiToUtf8(Tree().PortChecks()[static_cast<std::size_t>(i)].Text) ==
                       "Порт " + std::to_string(n);
      Tree().SetPortChecked(i, on);
    }
    // Ticking alone is not the end of it: this second refresh brings the lines and the branch in
    // step with the new ticks.
    Tree().RefreshPortTree();
  }
  std::vector<std::string> Texts(const TTreeNode& node) const {
    std::vector<std::string> out;
    for (const auto& child : node.Children) out.push_back(AnsiToUtf8(child->Text));
    return out;
  }
  int Posted206() {
    // Delivers what is already queued without waiting, so a message posted just before the call is
    // counted. The result is a running total for the test and is not reset by reading.
    kes::platform::ProcessMessages(0);
    return posted206_;
  }
  void Count206() {
    // Has to be installed before the action under test, because posted206_ grows in this handler
    // alone.
    Form().SetOperationHandler(kOpReaddressSubscriberDevices, [this](TMessage&) { ++posted206_; });
  }
  // The addresses the simulator received status polls for, in order (the
  // retries of one address counted once).
  std::vector<int> StatusPolls() const {
    std::vector<int> out;
    // The length test comes first so that bytes 1 and 3 exist when they are read. Only
    // neighbouring repeats are merged: requests to 5, 5, 6, 5 give 5, 6, 5.
    for (const auto& r : sim_.Requests())
      if (r.plain.Length() > 3 && r.plain[1] == 6 && r.plain[3] == 1 &&
          (out.empty() || out.back() != r.address))
        out.push_back(r.address);
    return out;
  }

  rs485sim::TSimulator sim_;
  kes::platform::TPseudoTerminal pty5_;
  int posted206_ = 0;
};

TEST_F(SettingsTree, TheCheckListOpensAndClosesLinesAndTheBranchFollowsIt) {
  Tree().RefreshPortTree();
  std::vector<std::string> items;
  for (const auto& item : Tree().PortChecks()) items.push_back(AnsiToUtf8(item.Text));
  EXPECT_EQ(items,
            (std::vector<std::string>{"Порт 1", "Порт 2", "Порт 3", "Порт 4", "Порт 5", "Порт 6"}));
  EXPECT_TRUE(Tree().PortsNode().Children.empty());

  // The cases run in turn on one tree, so each also tests the change from the one before: going
  // from {1, 3, 5} to {3} must close COM5 and drop its node. The last case lists 5 before 3 and
  // still expects COM3 first.
  struct {
    std::vector<int> checked;
    std::vector<std::string> nodes;
    std::vector<bool> open;  // COM3, COM5
  } cases[] = {
      // Port 1's line does not open: checked, it has no node.
      {{1, 3, 5}, {"COM3", "COM5"}, {true, true}},
      {{3}, {"COM3"}, {true, false}},
      {{}, {}, {false, false}},
      {{5, 3}, {"COM3", "COM5"}, {true, true}},
  };
  for (const auto& c : cases) {
    CheckPorts(c.checked);
    EXPECT_EQ(Texts(Tree().PortsNode()), c.nodes);
    EXPECT_EQ(!Session(3)->IsPortClosed(), c.open[0]);
    EXPECT_EQ(!Session(5)->IsPortClosed(), c.open[1]);
    for (const auto& port : Tree().PortsNode().Children) {
      // Stops the test here if the record is absent, because the next lines dereference it.
      ASSERT_TRUE(port->Data);
      EXPECT_EQ(port->Data->Kind, nkPort);
      EXPECT_EQ(port->Data->Page, TSettingsPage::tsPorts);
      EXPECT_EQ(port->ImageIndex, TSettingsTree::kPortImage);
      ASSERT_EQ(port->Children.size(), 1u);
      const TTreeNode& pi = *port->Children[0];
      EXPECT_EQ(AnsiToUtf8(pi.Text), "ПИ");
      ASSERT_TRUE(pi.Data);
      EXPECT_EQ(pi.Data->Kind, nkInterface);
      EXPECT_EQ(pi.Data->Port, port->Data->Port);
      EXPECT_EQ(pi.Data->Menu, TNodeMenu::pmPi);
    }
  }
  // An open line got its port object, once.
  for (int n : {3, 5}) {
    const int at = Model().IndexOfPortByAddress(Address(n, 0, 0));
    ASSERT_GE(at, 0) << n;
    auto* port = dynamic_cast<kes::model::TPortRsObj*>((*Model().Ports)[at]);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->ID(), 0);
    EXPECT_EQ(port->Ports, Model().PortsView());
  }
  // The cases opened both lines, closed them and opened them again; a count of 2 shows that
  // reopening added no second object.
  EXPECT_EQ(Model().Ports->size(), 2u);
  // A negative index means not found: port 1 was ticked but its line did not open, so it got no
  // port object.
  EXPECT_LT(Model().IndexOfPortByAddress(Address(1, 0, 0)), 0);
}

TEST_F(SettingsTree, AnUncheckedPortWhoseSessionWorksKeepsItsLine) {
  CheckPorts({3});
  // The session is made active before the tick is removed. The node then goes, but the line stays
  // open.
  Form().mRSS()->FindPortByNumber(3)->SetActive(true);
  CheckPorts({});
  EXPECT_FALSE(Session(3)->IsPortClosed());
  EXPECT_TRUE(Tree().PortsNode().Children.empty());
}

TEST_F(SettingsTree, AConsoleHasTheDevicesBehindItAndThePageShowsThePortsOptions) {
  CheckPorts({3});
  ASSERT_NE(Register(Address(3, 0, 2), 0, 100), nullptr);  // a console
  // Registered as 9 then 4, while the expected children are 4 then 9, so the branch is ordered by
  // address and not by registration. The second address part, 2, places them behind the console at
  // (3, 0, 2).
  for (int b : {9, 4}) ASSERT_NE(Register(Address(3, 2, b), 4, 110), nullptr);
  ASSERT_NE(Register(Address(3, 0, 7), 4, 110), nullptr);
  ASSERT_NE(Register(Address(4, 0, 1), 4, 110), nullptr);  // another line's

  Tree().Select(Tree().FindPortNode(3));
  EXPECT_EQ(Tree().ActivePage(), TSettingsPage::tsPorts);
  EXPECT_EQ(Tree().PortPage().LoopTimeout, "20");
  EXPECT_EQ(Tree().PortPage().CommandTimeout, "40");
  EXPECT_EQ(Tree().PortPage().BetweenTimeout, "7");
  EXPECT_EQ(Tree().PortPage().SearchProgress, 0);
  const TTreeNode* pi = Tree().FindInterfaceNode(3);
  ASSERT_NE(pi, nullptr);
  // The device on port 4 must not be counted here, and the two behind the console sit one level
  // lower, which leaves the console and device 7.
  ASSERT_EQ(pi->Children.size(), 2u);
  const TTreeNode& console = *pi->Children[0];
  const TTreeNode& device = *pi->Children[1];
  EXPECT_EQ(console.Data->Kind, nkDevice);
  EXPECT_EQ(console.Data->Address, Address(3, 0, 2));
  EXPECT_EQ(console.ImageIndex, TSettingsTree::kDeviceImage);
  EXPECT_EQ(device.Data->Kind, nkSubDevice);
  EXPECT_EQ(device.Data->Address, Address(3, 0, 7));
  // The picture is the base image plus the device type: type 4 gives kDeviceImage + 4, and the
  // console, type 0, gives the base itself.
  EXPECT_EQ(device.ImageIndex, TSettingsTree::kDeviceImage + 4);
  ASSERT_EQ(console.Children.size(), 2u);
  EXPECT_EQ(console.Children[0]->Data->Address, Address(3, 2, 4));
  EXPECT_EQ(console.Children[1]->Data->Address, Address(3, 2, 9));
  EXPECT_EQ(console.Children[0]->Data->Kind, nkSubDevice);

  // The rebuilt branch replaces the old one; a selection inside it goes.
  Tree().Select(console.Children[0].get());
  // References into the old branch, such as console and device, must not be used after this call;
  // the node is looked up again below.
  Tree().RefreshDeviceBranch(*Form().mRSS()->FindPortByNumber(3));
  EXPECT_EQ(Tree().Selected(), nullptr);
  EXPECT_EQ(Tree().FindInterfaceNode(3)->Children.size(), 2u);

  // Select takes a non-const node while this look-up yields a const one, hence the cast.
  Tree().Select(const_cast<TTreeNode*>(Tree().FindInterfaceNode(3)));
  EXPECT_EQ(Tree().ActivePage(), TSettingsPage::tsConfPi);
  Tree().cbTypePiChange(2);
  EXPECT_EQ(static_cast<int>(Form().mRSS()->FindPortByNumber(3)->InterfacePI()), 2);
  EXPECT_EQ(AnsiToUtf8(Tree().FindInterfaceNode(3)->Text), "Q715");
  // Runs the selection handler again for the same node, so that the page is refilled from the port
  // and shows the new type.
  Tree().tvConfChange();
  EXPECT_EQ(Tree().InterfacePage().TypePi, 2);
  Tree().tvConfMouseDown(true);
  EXPECT_EQ(Tree().PopupMenu(), TNodeMenu::pmPi);
  // Compares pointers: the popup holds the node's own record, not a copy, so it depends on that
  // record staying alive.
  EXPECT_EQ(Tree().PopupRecord(), Tree().FindInterfaceNode(3)->Data.get());
}

TEST_F(SettingsTree, APriorityChangePostsTheReaddressingOnceAndWithoutANodeNothing) {
  Count206();
  CheckPorts({3});
  kes::lines::TComPortProperty* port = Form().mRSS()->FindPortByNumber(3);
  const auto before = port->PriorityPort();
  Tree().cbPriorityChange(2);  // no node selected
  EXPECT_EQ(Posted206(), 0);
  EXPECT_EQ(port->PriorityPort(), before);

  Tree().Select(Tree().FindPortNode(3));
  int posted = 0;
  // Covers both ends of the list, 0 and 6. The repeated 6 still posts a message, so the total runs
  // 1, 2, 3, 4 with no check for an unchanged value.
  for (int position : {0, 6, 6, 3}) {
    Tree().cbPriorityChange(position);
    EXPECT_EQ(Posted206(), ++posted) << position;
    EXPECT_EQ(static_cast<int>(port->PriorityPort()), position);
    Tree().tvConfChange();
    EXPECT_EQ(Tree().PortPage().Priority, position);
  }
  // A position off the list changes nothing.
  Tree().cbPriorityChange(7);
  // The list ends at position 6, so 7 is the first one past it; the total stays at 4.
  EXPECT_EQ(Posted206(), posted);
}

TEST_F(SettingsTree, ANodeWhosePortHasGoneShowsItsPageAndChangesNothing) {
  Count206();
  Form().mRSS()->AddPort(7);
  Form().mRSS()->FindPortByNumber(7)->SetNumber(7);
  // The node is built by hand to keep a record of port 7 after the port itself is removed below.
  TTreeNode* node =
      Tree().PortsNode().AddChild("COM7", TSettingsTree::kPortImage,
                                  std::make_unique<TTreeNodeData>(TTreeNodeData{
                                      nkPort, 7, TNodeMenu::None, TSettingsPage::tsPorts, 0}));
  // Cutting the count to six drops port 7 while its node stays in the tree, and the next line
  // confirms it.
  Form().mRSS()->SetCountCollectPorts(6);
  ASSERT_EQ(Form().mRSS()->FindPortByNumber(7), nullptr);
  Tree().Select(node);
  EXPECT_EQ(Tree().ActivePage(), TSettingsPage::tsPorts);
  Tree().cbPriorityChange(1);
  Tree().cbActiveClick(true);
  Tree().cbTypePiChange(1);
  EXPECT_EQ(Posted206(), 0);
  EXPECT_EQ(AnsiToUtf8(node->Text), "COM7");
  // A search step for it does nothing either.
  Tree().DeviceSearchStep(reinterpret_cast<kes::platform::WPARAM>(node->Data.get()), 1);
  // -1 is the stored address when no search is under way.
  EXPECT_EQ(Tree().StoredSearchAddress(), -1);
}

TEST_F(SettingsTree, TheSearchAsksOneAddressPerTickAndEndsAfterTheLastOne) {
  CheckPorts({3});
  TTreeNode* node = Tree().FindPortNode(3);
  Tree().Select(node);
  // A search step identifies its node by the address of the node's record, passed as a message
  // parameter.
  const auto record = reinterpret_cast<kes::platform::WPARAM>(node->Data.get());

  // The button posts the first step, address 1.
  Tree().btnSearchDeviClick();
  // The stored address is the next one to ask, so 2 means that the step for address 1 has
  // finished.
  ASSERT_TRUE(PumpUntil([&] { return Tree().StoredSearchAddress() == 2; }, 10s));
  EXPECT_EQ(StatusPolls(), std::vector<int>{1});
  EXPECT_EQ(Tree().PortPage().SearchProgress, 1);
  Tree().btnCancelSearchClick();
  EXPECT_EQ(Tree().StoredSearchAddress(), -1);
  EXPECT_EQ(Tree().PortPage().SearchProgress, 0);
  // A tick after the cancel posts nothing.
  Tree().OnSearchTimer();
  // Pumps the queue so that a step posted by mistake would run and show up as an extra poll.
  kes::platform::ProcessMessages(0);
  EXPECT_EQ(StatusPolls(), std::vector<int>{1});

  // From 120 on, each tick of the timer asks the next address; the step
  // after 127 ends the search and takes the found device over.
  sim_.ClearRequests();
  Tree().DeviceSearchStep(record, 120);
  int ticks = 0;
  // The limit of 20 ticks ends the loop if the search fails to finish; the count is then checked
  // below.
  while (Tree().StoredSearchAddress() != -1 && ticks < 20) {
    const auto next = Tree().StoredSearchAddress();
    Tree().OnSearchTimer();
    ++ticks;
    // Waits for this tick's step to move the stored address on before the next tick, so that steps
    // do not overlap.
    ASSERT_TRUE(PumpUntil([&] { return Tree().StoredSearchAddress() != next; }, 10s));
  }
  // The direct call asks 120, ticks 1 to 7 ask 121 to 127, and tick 8 is the closing step that
  // polls nothing.
  EXPECT_EQ(ticks, 8);
  EXPECT_EQ(StatusPolls(), (std::vector<int>{120, 121, 122, 123, 124, 125, 126, 127}));
  TRSDevice* found = Device(Address(3, 0, 125));
  ASSERT_NE(found, nullptr);
  // The type comes from the simulator's answer: SetUp placed a type 4 device at address 125.
  EXPECT_EQ(found->DevType, 4);
  const TTreeNode* pi = Tree().FindInterfaceNode(3);
  ASSERT_EQ(pi->Children.size(), 1u);
  EXPECT_EQ(pi->Children[0]->Data->Address, Address(3, 0, 125));

  // A step whose record is not the selected node's does nothing.
  Tree().DeviceSearchStep(record + 1, 5);
  EXPECT_EQ(Tree().StoredSearchAddress(), -1);
}

TEST_F(SettingsTree, TheDevicePageNamesTheDeviceItsVersionAndState) {
  // This name table is shared by the whole program, not owned by the fixture, so the test frees it
  // at its end.
  kes::model::DeviceStateNames = {{Utf8ToAnsi("НЕТ СВЯЗИ"), 250}};
  CheckPorts({3});
  TRSDevice* device = Register(Address(3, 0, 3), 4, 110);
  ASSERT_NE(device, nullptr);
  device->SetID(10);
  Tree().Select(Tree().FindPortNode(3));
  const TTreeNode* pi = Tree().FindInterfaceNode(3);
  ASSERT_EQ(pi->Children.size(), 1u);
  Tree().Select(pi->Children[0].get());
  EXPECT_EQ(Tree().ActivePage(), TSettingsPage::tsDevices);
  const std::string type = AnsiToUtf8(kes::model::TConvertToSTRClass::GetDeviceTypeName(4));
  // The version registered as 110 is shown as "1,10": hundreds, a comma, then the remainder.
  EXPECT_EQ(AnsiToUtf8(Tree().DevicePage().DeviceInfo), "[3]: " + type + ", версия 1,10 ID=10");
  EXPECT_EQ(AnsiToUtf8(Tree().DevicePage().ConfigurationStatus), "Конфигурация не считана");
  EXPECT_EQ(Tree().DevicePage().Progress, 0);

  // State 250 is in the table set above and 77 is not, so the second row checks the fallback text,
  // whose leading space is part of the expected value.
  struct {
    std::int32_t state;
    const char* name;
  } states[] = {{250, "НЕТ СВЯЗИ"}, {77, " не известно"}};
  for (const auto& s : states) {
    device->State = s.state;
    // The state is written straight into the device, so the page is refilled by hand before it is
    // read.
    Tree().tvConfChange();
    EXPECT_EQ(AnsiToUtf8(Tree().DevicePage().StatusDev), s.name) << s.state;
  }
  kes::model::FreeStateTables();
}

TEST_F(SettingsTree, FreedRecordsLeaveNodesThatShowNothing) {
  CheckPorts({3, 5});
  EXPECT_EQ(Tree().CoreNode().Data->Page, TSettingsPage::tsComp);
  EXPECT_EQ(Tree().PortsNode().Data->Page, TSettingsPage::tsAllPorts);
  // Selecting a node and opening its popup first makes the tree hold pointers to a record that is
  // about to be freed; the popup's must come back null.
  Tree().Select(Tree().FindInterfaceNode(5));
  Tree().tvConfMouseDown(true);
  Tree().FreeTreeNodeData();
  EXPECT_EQ(Tree().PopupRecord(), nullptr);
  EXPECT_FALSE(Tree().CoreNode().Data);
  EXPECT_FALSE(Tree().PortsNode().Data);
  for (const auto& port : Tree().PortsNode().Children) {
    EXPECT_FALSE(port->Data);
    for (const auto& child : port->Children) EXPECT_FALSE(child->Data);
  }
  Count206();
  // The nodes are still there but have no records, so the priority change and the search have no
  // port to act on.
  Tree().cbPriorityChange(1);
  Tree().btnSearchDeviClick();
  EXPECT_EQ(Posted206(), 0);
  EXPECT_EQ(Tree().StoredSearchAddress(), -1);
}

TEST(SettingsOptions, LookUpsByValueOrByIndexFallBackToTheFirst) {
  // An index of 0 or more that lies in the list wins over the value, as in value 3 with index 4
  // giving 4. With index -1 the value is looked up, and an unknown one such as priority 7 gives
  // position 0.
  struct {
    int (*lookUp)(int, int);
    int value, index, position;
  } cases[] = {
      {TSettingsTree::IndexOfInterfaceType, 2, -1, 2},
      {TSettingsTree::IndexOfInterfaceType, 9, -1, 0},
      {TSettingsTree::IndexOfInterfaceType, 0, 1, 1},
      {TSettingsTree::IndexOfLoopInterface, 1, -1, 1},
      {TSettingsTree::IndexOfLoopInterface, 0, 5, 0},
      {TSettingsTree::IndexOfPriority, 6, -1, 6},
      {TSettingsTree::IndexOfPriority, 3, 4, 4},
      {TSettingsTree::IndexOfPriority, 7, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lookUp(c.value, c.index), c.position) << c.value;
  EXPECT_EQ(AnsiToUtf8(std::string(TSettingsTree::Priorities()[6].Name)), "почти остановленный");
  EXPECT_EQ(AnsiToUtf8(std::string(TSettingsTree::LoopInterfaces()[1].Name)),
            "ПКУ обмен с приборами");
  EXPECT_EQ(AnsiToUtf8(std::string(TSettingsTree::InterfaceTypes()[1].Name)), "Q715-ПИ");
}

TEST(SettingsAddresses, MembersAndTextTakeTheAddressBytes) {
  // Four different parts make a swapped byte visible, and 200 is above 127, so a byte read as
  // signed would come out negative.
  const std::uint64_t address = Address(200, 17, 3, 9);
  kes::rpc::TRpcStruct s;
  WriteAddressMembers(s, address);
  // The order of the members is checked too, and the fourth part of the address, 9, gets no
  // member.
  EXPECT_EQ(s.GetKeyList(), (std::vector<std::string>{"ComPort", "PKUAddress", "DeviceAddress"}));
  EXPECT_EQ(s.GetItemByName("ComPort").GetAsInteger(), 200);
  EXPECT_EQ(s.GetItemByName("PKUAddress").GetAsInteger(), 17);
  EXPECT_EQ(s.GetItemByName("DeviceAddress").GetAsInteger(), 3);
  EXPECT_EQ(FormatDeviceAddress(address, false), "200.17.3");
  // The flag adds the fourth part to the text; without it the 9 is left out.
  EXPECT_EQ(FormatDeviceAddress(address, true), "200.17.3.9");
  EXPECT_EQ(FormatDeviceAddress(0, true), "0.0.0.0");
}

}  // namespace
