// TSettingsTree: the settings page of the main window as a model. There is
// no screen here: the tree, its pages and their fields are plain state that
// the window's handlers change and that tests (and later a remote view)
// read.
//
// The tree has two roots: node 0 (the core) and node 1 (all ports). Under
// root 1 each open line of the manager has a port node "COM<n>" and under it
// an interface node named by the port's interface type; under the interface
// node the devices of the line, a console with the devices behind it. Each
// node carries a record (kind 0..5, port number, popup menu, page, device
// address) that the node owns; FreeTreeNodeData detaches every record at
// shut-down, after which the nodes show nothing.
//
// The device search of a port walks the addresses one per step: message
// WM_SEARCH_PROGRESS (wParam the port node's record, lParam the address)
// runs DeviceSearchStep, which searches the address synchronously, stores
// the message for the next address and starts window timer
// kSearchTimer; the window's timer callback posts the stored message again
// (OnSearchTimer). A step whose record is not the selected node's does
// nothing, so a search ends when the selection moves.
//
// Main thread only, as the window. The tree refers to the window, which
// owns it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Messages.h"

namespace kes::lines {
class TComPortProperty;
}
namespace kes::model {
class TRSDevice;
}
namespace kes::rpc {
class TRpcStruct;
}

namespace kes::core {

class TfrmKesCore;

enum TTreeNodeKind : std::int32_t {
  nkCore = 0,       // root node 0
  nkAllPorts = 1,   // root node 1
  nkPort = 2,       // "COM<n>"
  nkInterface = 3,  // the port's interface
  nkDevice = 4,     // a console (device type 0) on the line
  nkSubDevice = 5,  // any other device: on the line or behind a console
};

enum class TSettingsPage { None, tsComp, tsAllPorts, tsPorts, tsConfPi, tsDevices };
enum class TNodeMenu { None, pmPi };

// The record attached to a node.
struct TTreeNodeData {
  std::int32_t Kind = nkCore;
  std::int32_t Port = 0;
  TNodeMenu Menu = TNodeMenu::None;
  TSettingsPage Page = TSettingsPage::None;
  std::uint32_t Address = 0;  // device nodes only
};

struct TTreeNode {
  std::string Text;
  int ImageIndex = -1;
  std::unique_ptr<TTreeNodeData> Data;  // nullptr once detached
  TTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> Children;

  TTreeNode* AddChild(std::string text, int image, std::unique_ptr<TTreeNodeData> data);
};

// One entry of an option list: the option's value byte, its index field and
// its display name.
struct TSettingsOption {
  std::uint8_t Value;
  std::int32_t Index;
  std::string_view Name;
};

// One item of the port check list `clbPorts`.
struct TPortCheckItem {
  std::string Text;  // "Порт <n>"
  bool Checked = false;
};

// What the port page (tsPorts) shows.
struct TPortPage {
  int Priority = 0;  // position in the priority list
  bool Active = false;
  bool Shifr = false;
  int SearchProgress = 0;
  // TimeoutConstant, CmdTimeoutConstant and StartTimeout, in decimal.
  std::string LoopTimeout, CommandTimeout, BetweenTimeout;
};

// What the interface page (tsConfPi) shows.
struct TInterfacePage {
  int TypePi = 0;  // position in the interface-type list
  int LoopRS = 0;  // position in the loop-interface list
};

// What the device page (tsDevices) shows.
struct TDevicePage {
  std::string ConfigurationStatus, ProgressStatus, DeviceInfo, StatusDev;
  int Progress = 0;  // percent
};

class TSettingsTree {
 public:
  // Window timer of the device search and its period.
  static constexpr std::uintptr_t kSearchTimer = 101;
  static constexpr unsigned kSearchTimerMs = 100;
  // The highest line address a search step asks; the step after it ends the
  // search.
  static constexpr int kLastSearchAddress = 127;
  // Node images: port, interface; a device's is kDeviceImage + its type.
  static constexpr int kPortImage = 3;
  static constexpr int kInterfaceImage = 4;
  static constexpr int kDeviceImage = 5;

  using TOptions3 = std::array<TSettingsOption, 3>;
  using TOptions2 = std::array<TSettingsOption, 2>;
  using TOptions7 = std::array<TSettingsOption, 7>;
  static const TOptions3& InterfaceTypes();  // cbTypePi
  static const TOptions2& LoopInterfaces();  // cbLoopRS
  static const TOptions7& Priorities();      // cbPriority

  explicit TSettingsTree(TfrmKesCore& form);
  ~TSettingsTree();
  TSettingsTree(const TSettingsTree&) = delete;
  TSettingsTree& operator=(const TSettingsTree&) = delete;

  // --- The tree ---------------------------------------------------------------
  TTreeNode& CoreNode() { return *roots_[0]; }
  TTreeNode& PortsNode() { return *roots_[1]; }
  // The records of the two roots and the option lists; the core page shown.
  void InitSettingsPages();
  // The port branch rebuilt from the manager's ports, as the check list
  // asks: a checked port's line opened and shown, an unchecked one's closed;
  // then the port objects of open lines made.
  void RefreshPortTree();
  // The device nodes under the port's interface node rebuilt.
  void RefreshDeviceBranch(const lines::TComPortProperty& port);
  // The port's interface node named by its interface type.
  void SetPortNodeText(const lines::TComPortProperty& port);
  // The node's children go with their records.
  void ClearNodeChildren(TTreeNode& node);
  // A port object (ID 0, index = number) for every open line without one.
  void CreateMissingPortObjects();
  // Every node's record freed and detached.
  void FreeTreeNodeData();
  // The port node / interface node of that port; nullptr.
  TTreeNode* FindPortNode(int port) const;
  TTreeNode* FindInterfaceNode(int port) const;

  // --- Option look-ups -----------------------------------------------------------
  // With index -1: the position of the option whose value is `value`; else
  // the position of the option whose index field is `index`; 0 when none.
  static int IndexOfInterfaceType(int value, int index);
  static int IndexOfLoopInterface(int value, int index);
  static int IndexOfPriority(int value, int index);
  // The name of the device's state; " не известно" when it has none.
  static std::string GetDeviceStateName(const model::TRSDevice* device);

  // --- The port check list --------------------------------------------------------
  const std::vector<TPortCheckItem>& PortChecks() const { return portChecks_; }
  // A person's click (or the port's change mirrored); false past the list.
  bool SetPortChecked(int position, bool checked);
  // Items "Порт <n>" appended (n = numberOf(position)), or items removed
  // from the end, until the list has `count` items.
  void ResizePortChecks(int count, const std::function<int(int position)>& numberOf);

  // --- Selection and pages ------------------------------------------------------------
  TTreeNode* Selected() const { return selected_; }
  // The node's page shown and filled (nullptr: no node selected).
  void Select(TTreeNode* node);
  // tvConfChange: the selected node's page shown and filled.
  void tvConfChange();
  // tvConfChange again for the selected node.
  void RefreshTreeSelection() { tvConfChange(); }
  // Right button: the tree's popup menu becomes the selected node's.
  void tvConfMouseDown(bool rightButton);
  TNodeMenu PopupMenu() const { return popupMenu_; }
  const TTreeNodeData* PopupRecord() const { return popupRecord_; }
  TSettingsPage ActivePage() const { return activePage_; }
  const TPortPage& PortPage() const { return portPage_; }
  const TInterfacePage& InterfacePage() const { return interfacePage_; }
  const TDevicePage& DevicePage() const { return devicePage_; }
  // The timing fields of the port page, when the selected node is that
  // port's.
  void ShowPortTimings(lines::TComPortProperty& port);
  // The statistics grid of the selected port (the interface page); empty:
  // nothing.
  std::function<void()> OnStatisticsShow;

  // --- Port controls (the port of the selected node) ----------------------------------
  // Each acts on the selected node's port; no node or no such port: nothing.
  void cbTypePiChange(int position);
  void cbPriorityChange(int position);  // then operation 206 posted once
  void cbActiveClick(bool checked);
  void cbShifrClick(bool checked);
  // The loop interface from the list position; a position outside the list
  // selects its first entry.
  void cbLoopRSChange(int position);
  // Enter in a timing edit (tag 0 TimeoutConstant, 1 CmdTimeoutConstant, 2
  // StartTimeout): the selected port's value becomes the edit's number. An
  // empty edit or one with anything but digits changes nothing.
  void jvMaskLoopEnter(int tag, std::string_view text);
  // Enter in the port-count edit: the manager's port count becomes the
  // number, 6 when empty, 127 from 128 on; then the port tree is rebuilt.
  // Anything but digits changes nothing.
  void edCountPortsEnter(std::string_view text);
  // "Очистить" of the statistics grid: the selected port's counters cleared.
  void nStatisticClearClick();
  // A person's click on an item of the port check list: the item takes the
  // state and the port tree is rebuilt, which opens or closes the line. A
  // line whose session works would be opened again by its own thread, so
  // unchecking takes its session off work first, and checking it again puts
  // the session back to work once the line is open.
  void clbPortsClickCheck(int position, bool checked);
  // The port of the selected node; nullptr without one.
  lines::TComPortProperty* SelectedPortOptions() const { return SelectedPort(); }

  // --- Device search --------------------------------------------------------------------
  void btnSearchDeviClick();    // posts the first step (address 1)
  void btnCancelSearchClick();  // runs the last step at once
  void DeviceSearchStep(platform::WPARAM record, platform::LPARAM address);
  // Timer kSearchTimer: the stored step posted again (unless the search
  // ended), and the timer killed.
  void OnSearchTimer();
  // The address of the next step; -1 when no search runs.
  platform::LPARAM StoredSearchAddress() const { return stored_.LParam; }

 private:
  lines::TComPortProperty* SelectedPort() const;
  void ShowDevicePage(const TTreeNodeData& record);
  void FreeData(TTreeNode& node);

  TfrmKesCore& form_;
  std::array<std::unique_ptr<TTreeNode>, 2> roots_;
  std::vector<TPortCheckItem> portChecks_;
  TTreeNode* selected_ = nullptr;
  TSettingsPage activePage_ = TSettingsPage::None;
  TNodeMenu popupMenu_ = TNodeMenu::None;
  const TTreeNodeData* popupRecord_ = nullptr;
  TPortPage portPage_;
  TInterfacePage interfacePage_;
  TDevicePage devicePage_;
  // Ports whose session the check list took off work, by number.
  std::vector<int> uncheckedWorking_;
  struct TStoredMessage {
    platform::UINT Msg = 0;
    platform::WPARAM WParam = 0;
    platform::LPARAM LParam = -1;
  } stored_;
};

// The XML-RPC address members "ComPort", "PKUAddress" and "DeviceAddress"
// from bytes 3, 2 and 1 of the RS address.
void WriteAddressMembers(rpc::TRpcStruct& s, std::uint64_t address);
// "port.panel.device", and ".element" with `withElement`.
std::string FormatDeviceAddress(std::uint64_t address, bool withElement);

}  // namespace kes::core
