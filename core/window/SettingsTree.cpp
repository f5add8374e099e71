/*
 * Keeps a tree of ports, interfaces and devices in step with the line manager and the device
 * model, and fills the page fields for the selected node. Each node's record holds a port number
 * or device address, and handlers look the live object up again from it instead of keeping a
 * pointer. The port pass opens or closes lines from the check list, then adds model objects for
 * open lines. Raw pointers to the selected node and the popup record are shared state, so branches
 * must be emptied through ClearNodeChildren. Device search runs one address per message, with a
 * window timer between steps.
 */
#include "core/window/SettingsTree.h"

#include <algorithm>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "core/window/KesCore.h"
#include "core/window/Statistics.h"
#include "devconf/DeviceConf.h"
#include "model/base/CoreKesObj.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {

namespace {

using lines::TComPortProperty;
using lines::TTimeConstantPortProperty;
using model::TRSDevice;

// Line addresses of devices, and of the devices behind a console.
constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 127;
// The device type of a central console.
constexpr std::int32_t kConsoleType = 0;

// Packs port, panel and device into bytes 3, 2 and 1 and leaves the lowest byte 0: port 3, panel
// 0, device 5 gives 0x03000500. Each part is masked to 8 bits, so 256 would wrap to 0.
std::uint64_t Address(int port, int panel, int device) {
  return (std::uint64_t(port & 0xFF) << 24) | (std::uint64_t(panel & 0xFF) << 16) |
         (std::uint64_t(device & 0xFF) << 8);
}

// The session's own port number wins over the stored one. Node records, look-ups and labels all
// take their number from here, so they agree with each other.
int PortNumber(const TComPortProperty& port) {
  return port.Session() != nullptr ? port.Session()->ComPort() : port.Number();
}

// An index of -1 switches the search from the Index field to the Value field. A miss gives 0,
// which is also a valid position, so callers may subscript with the result but can't tell a miss
// from the first entry.
template <std::size_t N>
int IndexOfOption(const std::array<TSettingsOption, N>& options, int value, int index) {
  for (std::size_t i = 0; i < N; ++i)
    if (index == -1 ? options[i].Value == value : options[i].Index == index)
      return static_cast<int>(i);
  return 0;
}

// Checks a position coming from a control. Unlike IndexOfOption, a position outside the list is
// reported, as nullptr.
template <std::size_t N>
const TSettingsOption* OptionAt(const std::array<TSettingsOption, N>& options, int position) {
  if (position < 0 || position >= static_cast<int>(N)) return nullptr;
  return &options[static_cast<std::size_t>(position)];
}

// Builds a record that the caller hands to a node, which then owns it. Address stays 0 for nodes
// that aren't devices.
std::unique_ptr<TTreeNodeData> Record(std::int32_t kind, std::int32_t port, TSettingsPage page,
                                      TNodeMenu menu = TNodeMenu::None, std::uint32_t address = 0) {
  auto data = std::make_unique<TTreeNodeData>();
  data->Kind = kind;
  data->Port = port;
  data->Page = page;
  data->Menu = menu;
  data->Address = address;
  return data;
}

// Gives nullptr both when no device has the address and when the object found there is not a
// TRSDevice, so one check covers both cases.
TRSDevice* DeviceAt(TModelArrays& model, std::uint64_t address) {
  const int i = model.IndexOfDeviceByAddress(address);
  if (i < 0) return nullptr;
  return dynamic_cast<TRSDevice*>((*model.Devices)[static_cast<std::size_t>(i)]);
}

std::string DeviceNodeText(const TRSDevice& device) {
  return model::TConvertToSTRClass::GetDeviceTypeName(device.DevType);
}

// "COM2" before "COM10": digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Text is walked in step, and where both sides stand on a digit the whole digit run is compared
  // at once. For "COM2" and "COM10" the letters match, then "2" is shorter than "10", so COM2
  // comes first.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // Leading zeros are dropped before lengths are compared, so "007" and "7" count as equal and
      // a run of zeros becomes empty. Without zeros in front, the longer run is the larger number,
      // and no conversion that could overflow is needed.
      const std::size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
      const std::string ta = za == std::string::npos ? "" : na.substr(za);
      const std::string tb = zb == std::string::npos ? "" : nb.substr(zb);
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // The loop ends when at least one string is used up, so the one with nothing left sorts first.
  // If both are used up the result is false, as a strict ordering requires.
  return a.size() - i < b.size() - j;
}

// Visits the node before its children. The callback may change a node's data but must not add or
// remove children, because the loop is iterating over that vector.
void ForEachNode(TTreeNode& node, const std::function<void(TTreeNode&)>& f) {
  f(node);
  for (auto& child : node.Children) ForEachNode(*child, f);
}

// Compares addresses only and counts the node itself as contained, so callers that mean "strictly
// below" must rule out the node themselves.
bool Contains(const TTreeNode& node, const TTreeNode* target) {
  if (&node == target) return true;
  for (const auto& child : node.Children)
    if (Contains(*child, target)) return true;
  return false;
}

}  // namespace

// The returned pointer is borrowed. It stays good while siblings are added or sorted, since the
// vector moves only the owning pointers, and it ends when the parent's children are cleared.
TTreeNode* TTreeNode::AddChild(std::string text, int image, std::unique_ptr<TTreeNodeData> data) {
  auto node = std::make_unique<TTreeNode>();
  node->Text = std::move(text);
  node->ImageIndex = image;
  node->Data = std::move(data);
  node->Parent = this;
  Children.push_back(std::move(node));
  return Children.back().get();
}

// Name is a string_view and owns no text, so whatever an entry points at must live as long as this
// static table. The order matters too: control handlers pass a position in this list.
const TSettingsTree::TOptions3& TSettingsTree::InterfaceTypes() {
  static const TOptions3 options{{
      {0, 0, "ПИ"_w},
      {1, 1, "Q715-ПИ"_w},
      {2, 2, "Q715"},
  }};
  return options;
}

const TSettingsTree::TOptions2& TSettingsTree::LoopInterfaces() {
  static const TOptions2 options{{
      {0, 0, "Обмен с приборами"_w},
      {1, 1, "ПКУ обмен с приборами"_w},
  }};
  return options;
}

// The Value of each entry is cast straight to lines::TLoopPriority in cbPriorityChange, so these
// values must stay in line with that enumeration.
const TSettingsTree::TOptions7& TSettingsTree::Priorities() {
  static const TOptions7 options{{
      {0, 0, "самый высокий"_w},
      {1, 1, "очень высокий"_w},
      {2, 2, "высокий"_w},
      {3, 3, "нормальный"_w},
      {4, 4, "низкий"_w},
      {5, 5, "очень низкий"_w},
      {6, 6, "почти остановленный"_w},
  }};
  return options;
}

// The roots get text and image here but no record. Until InitSettingsPages attaches one, selecting
// a root changes nothing, because tvConfChange returns on a node without data.
TSettingsTree::TSettingsTree(TfrmKesCore& form) : form_(form) {
  roots_[0] = std::make_unique<TTreeNode>();
  roots_[0]->Text = std::string("Ядро"_w);
  roots_[0]->ImageIndex = 0;
  roots_[1] = std::make_unique<TTreeNode>();
  roots_[1]->Text = std::string("Порты"_w);
  roots_[1]->ImageIndex = 1;
}

TSettingsTree::~TSettingsTree() = default;

void TSettingsTree::InitSettingsPages() {
  roots_[0]->Data = Record(nkCore, 0, TSettingsPage::tsComp);
  roots_[1]->Data = Record(nkAllPorts, 0, TSettingsPage::tsAllPorts);
  activePage_ = TSettingsPage::tsComp;
}

// Must run before nodes are destroyed: selected_ and popupRecord_ are plain pointers into the tree
// and would dangle otherwise. A selection on the node itself survives, since only its children go.
void TSettingsTree::ClearNodeChildren(TTreeNode& node) {
  // A selection inside the branch goes with it: the page stays as shown.
  if (selected_ != nullptr && selected_ != &node && Contains(node, selected_)) selected_ = nullptr;
  if (popupRecord_ != nullptr) {
    bool inside = false;
    for (const auto& child : node.Children)
      ForEachNode(*child, [&](TTreeNode& n) { inside = inside || n.Data.get() == popupRecord_; });
    if (inside) popupRecord_ = nullptr;
  }
  node.Children.clear();
}

// Works in passes: empty the branch, open or close each line and add nodes for the open ones,
// sort, correct the checks, then create model objects. Nodes are made anew, so pointers to earlier
// port nodes must not be kept across a call.
void TSettingsTree::RefreshPortTree() {
  ClearNodeChildren(PortsNode());
  TMRSS* manager = form_.mRSS();
  if (manager == nullptr) {
    portChecks_.clear();
    return;
  }
  lines::TCollectComPorts& ports = manager->Ports();
  const int count = ports.Count();
  // Checks belong to positions, not port numbers, and resizing keeps those of the remaining
  // positions. The lower bound of 0 stops a negative count from turning into a huge size.
  portChecks_.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    TComPortProperty* port = ports.GetItem(i);
    TPortCheckItem& item = portChecks_[static_cast<std::size_t>(i)];
    const int number = port != nullptr ? PortNumber(*port) : 0;
    item.Text = std::string("Порт "_w) + std::to_string(number);
    lines::TRebuildRSS* session = port != nullptr ? port->Session() : nullptr;
    if (session == nullptr) continue;
    if (!item.Checked) {
      // A working session's thread uses the line without the main thread's
      // knowledge and opens it again at once: only an idle line is closed.
      if (!session->Work()) session->ClosePort();
      continue;
    }
    // A line that is open already keeps its traffic: it is not opened anew.
    if (session->IsPortClosed()) session->OpenPort();
    // Opening may fail, so the state is asked again and a line that stayed closed gets no node.
    if (session->IsPortClosed()) continue;
    TTreeNode* node = PortsNode().AddChild("COM" + std::to_string(number), kPortImage,
                                           Record(nkPort, number, TSettingsPage::tsPorts));
    const TSettingsOption& type = InterfaceTypes()[static_cast<std::size_t>(
        IndexOfInterfaceType(static_cast<int>(port->InterfacePI()), -1))];
    node->AddChild(std::string(type.Name), kInterfaceImage,
                   Record(nkInterface, number, TSettingsPage::tsConfPi, TNodeMenu::pmPi));
  }
  // Sorting moves the owning pointers, not the nodes, so Parent links and selected_ remain valid.
  // The check list keeps the manager's order, so its positions need not match the tree's.
  std::stable_sort(PortsNode().Children.begin(), PortsNode().Children.end(),
                   [](const auto& a, const auto& b) { return NaturalLess(a->Text, b->Text); });
  // With ControlUpdate() on, a check remains only where the line is really open after the first
  // pass. Otherwise a line that failed to open keeps its check and is tried again at the next
  // rebuild.
  if (form_.ControlUpdate()) {
    for (int i = 0; i < count; ++i) {
      TComPortProperty* port = ports.GetItem(i);
      lines::TRebuildRSS* session = port != nullptr ? port->Session() : nullptr;
      TPortCheckItem& item = portChecks_[static_cast<std::size_t>(i)];
      item.Checked = item.Checked && session != nullptr && !session->IsPortClosed();
    }
  }
  // Comes last because it skips closed lines, so the opening above must already have happened.
  CreateMissingPortObjects();
}

bool TSettingsTree::SetPortChecked(int position, bool checked) {
  if (position < 0 || position >= static_cast<int>(portChecks_.size())) return false;
  portChecks_[static_cast<std::size_t>(position)].Checked = checked;
  return true;
}

// Growing from 2 to 4 items calls numberOf(2) and numberOf(3); new items start unchecked.
// Shrinking skips the loop and the final resize cuts the tail, and a negative count empties the
// list.
void TSettingsTree::ResizePortChecks(int count, const std::function<int(int)>& numberOf) {
  if (count < 0) count = 0;
  while (static_cast<int>(portChecks_.size()) < count) {
    TPortCheckItem item;
    item.Text =
        std::string("Порт "_w) + std::to_string(numberOf(static_cast<int>(portChecks_.size())));
    portChecks_.push_back(std::move(item));
  }
  portChecks_.resize(static_cast<std::size_t>(count));
}

// The record is tested first because nodes outlive their records after FreeTreeNodeData.
TTreeNode* TSettingsTree::FindPortNode(int port) const {
  for (const auto& node : roots_[1]->Children)
    if (node->Data && node->Data->Kind == nkPort && node->Data->Port == port) return node.get();
  return nullptr;
}

TTreeNode* TSettingsTree::FindInterfaceNode(int port) const {
  for (const auto& node : roots_[1]->Children)
    for (const auto& child : node->Children)
      if (child->Data && child->Data->Kind == nkInterface && child->Data->Port == port)
        return child.get();
  return nullptr;
}

// Probes the model at every line address from 1 to 127 rather than walking the device list, so
// nodes come out in address order. Without an interface node, as for a closed line, nothing
// happens.
void TSettingsTree::RefreshDeviceBranch(const TComPortProperty& port) {
  const int number = PortNumber(port);
  TTreeNode* interfaceNode = FindInterfaceNode(number);
  if (interfaceNode == nullptr) return;
  ClearNodeChildren(*interfaceNode);
  TModelArrays& model = form_.Model();
  for (int a = kFirstAddress; a <= kLastAddress; ++a) {
    TRSDevice* device = DeviceAt(model, Address(number, 0, a));
    // A device may be stored under its device byte or, with that byte 0, under its panel byte. For
    // port 3 and address 5 the tries are 0x03000500, then 0x03050000.
    if (device == nullptr) device = DeviceAt(model, Address(number, a, 0));
    if (device == nullptr) continue;
    const bool console = device->DevType == kConsoleType;
    const auto address = static_cast<std::uint32_t>(device->RSAddress);
    TTreeNode* node =
        interfaceNode->AddChild(DeviceNodeText(*device), kDeviceImage + device->DevType,
                                Record(console ? nkDevice : nkSubDevice, number,
                                       TSettingsPage::tsDevices, TNodeMenu::None, address));
    // Only a console has a second level. Its own line address becomes the panel byte for the
    // devices behind it, so device 7 behind console 5 on port 3 is looked up at 0x03050700.
    if (!console) continue;
    for (int b = kFirstAddress; b <= kLastAddress; ++b) {
      TRSDevice* sub = DeviceAt(model, Address(number, a, b));
      if (sub == nullptr) continue;
      node->AddChild(DeviceNodeText(*sub), kDeviceImage + sub->DevType,
                     Record(nkSubDevice, number, TSettingsPage::tsDevices, TNodeMenu::None,
                            static_cast<std::uint32_t>(sub->RSAddress)));
    }
  }
}

void TSettingsTree::SetPortNodeText(const TComPortProperty& port) {
  TTreeNode* node = FindInterfaceNode(PortNumber(port));
  if (node == nullptr) return;
  node->Text = std::string(InterfaceTypes()[static_cast<std::size_t>(IndexOfInterfaceType(
                                                static_cast<int>(port.InterfacePI()), -1))]
                               .Name);
}

// Walks the manager's ports and adds an object for each open line whose address, the port number
// in byte 3 alone, is not in the model yet. That check makes repeated calls harmless to existing
// objects.
void TSettingsTree::CreateMissingPortObjects() {
  TMRSS* manager = form_.mRSS();
  if (manager == nullptr) return;
  TModelArrays& model = form_.Model();
  bool added = false;
  for (int i = 0; i < manager->Ports().Count(); ++i) {
    TComPortProperty* options = manager->Ports().GetItem(i);
    lines::TRebuildRSS* session = options != nullptr ? options->Session() : nullptr;
    if (session == nullptr || session->IsPortClosed()) continue;
    const int number = session->ComPort();
    if (model.IndexOfPortByAddress(Address(number, 0, 0)) >= 0) continue;
    auto* port = new model::TPortRsObj(number);
    port->SetID(0);
    port->SetIndex(number);
    port->SetSession(form_.RSLines());
    // The raw pointer is handed over to the model's list and is not deleted here.
    model.Ports->push_back(port);
    added = true;
  }
  // The views are rebuilt once after the loop, and only if something was added.
  if (!added) return;
  model.RebuildViews();
}

void TSettingsTree::FreeData(TTreeNode& node) {
  ForEachNode(node, [](TTreeNode& n) { n.Data.reset(); });
}

// Frees records but keeps nodes and texts. The popup pointer is dropped first because it points
// into a record; selected_ may stay, since its users test Data before reading it.
void TSettingsTree::FreeTreeNodeData() {
  popupRecord_ = nullptr;
  FreeData(*roots_[0]);
  FreeData(*roots_[1]);
}

int TSettingsTree::IndexOfInterfaceType(int value, int index) {
  return IndexOfOption(InterfaceTypes(), value, index);
}
int TSettingsTree::IndexOfLoopInterface(int value, int index) {
  return IndexOfOption(LoopInterfaces(), value, index);
}
int TSettingsTree::IndexOfPriority(int value, int index) {
  return IndexOfOption(Priorities(), value, index);
}

std::string TSettingsTree::GetDeviceStateName(const TRSDevice* device) {
  std::string name = model::TConvertToSTRClass::GetObjectStateName(device);
  if (name.empty()) return std::string(" не известно"_w);
  return name;
}

// Every node record carries a port number, so this also finds the port when a device below it is
// selected. The roots carry 0. The result is looked up anew on each call, so a removed port shows
// up as nullptr.
TComPortProperty* TSettingsTree::SelectedPort() const {
  if (selected_ == nullptr || !selected_->Data || form_.mRSS() == nullptr) return nullptr;
  return form_.mRSS()->FindPortByNumber(selected_->Data->Port);
}

void TSettingsTree::Select(TTreeNode* node) {
  selected_ = node;
  tvConfChange();
}

void TSettingsTree::tvConfChange() {
  if (selected_ == nullptr || !selected_->Data) return;
  const TTreeNodeData& record = *selected_->Data;
  // The page switches before any field is filled, so the early returns below still change the
  // page. For the two roots this is all that happens.
  activePage_ = record.Page;
  switch (record.Kind) {
    case nkPort:
    case nkInterface: {
      TComPortProperty* port = SelectedPort();
      // A port that has gone: the page is shown as it was.
      if (port == nullptr) return;
      if (record.Page == TSettingsPage::tsConfPi) {
        interfacePage_.TypePi = IndexOfInterfaceType(static_cast<int>(port->InterfacePI()), -1);
        interfacePage_.LoopRS = IndexOfLoopInterface(static_cast<int>(port->LoopInterface()), -1);
        if (OnStatisticsShow) OnStatisticsShow();
      } else if (record.Page == TSettingsPage::tsPorts) {
        portPage_.Priority = IndexOfPriority(static_cast<int>(port->PriorityPort()), -1);
        portPage_.Active = port->Session() != nullptr && port->Session()->Work();
        portPage_.Shifr = port->CodeSession();
        // Rebuilds only what lies under the interface node. The selected port node is above it, so
        // the record reference held here stays valid.
        RefreshDeviceBranch(*port);
        portPage_.SearchProgress = 0;
        ShowPortTimings(*port);
      }
      return;
    }
    case nkDevice:
    case nkSubDevice:
      ShowDevicePage(record);
      return;
    default:
      return;
  }
}

void TSettingsTree::ShowDevicePage(const TTreeNodeData& record) {
  // The "not read" state is set first, so each early return below leaves it in place.
  devicePage_.ConfigurationStatus = std::string("Конфигурация не считана"_w);
  devicePage_.ProgressStatus.clear();
  devicePage_.Progress = 0;
  TRSDevice* device = DeviceAt(form_.Model(), record.Address);
  if (device == nullptr) return;
  const std::uint64_t address = device->RSAddress;
  // Shows the device byte, or the panel byte when that is 0: address 0x03050000 is shown as "[5]:
  // ".
  const int lineAddress = model::AddressDevice(address) != 0 ? model::AddressDevice(address)
                                                             : model::AddressPanel(address);
  // The version is kept times 100; the text takes the workstation's decimal
  // separator.
  std::string version = platform::Format("%3.2f", device->Version / 100.0);
  std::replace(version.begin(), version.end(), '.', platform::FormatSettings().DecimalSeparator);
  devicePage_.DeviceInfo = platform::Format("[%d]: ", lineAddress) + DeviceNodeText(*device) +
                           std::string(", версия "_w) + version +
                           " ID=" + std::to_string(device->ID());
  devicePage_.StatusDev = GetDeviceStateName(device);
  const devconf::TDeviceConf* configuration = device->Configuration();
  if (configuration == nullptr) return;
  const std::uint8_t operation = configuration->Operation();
  // Writing changes also counts as having been read. It therefore keeps the "read" status and 100
  // percent, and only its progress text is replaced below; a running read shows its text at 0
  // percent.
  if (operation == devconf::kOperationDone || operation == devconf::kOperationWriteChanged) {
    devicePage_.ConfigurationStatus = std::string("Конфигурация считана"_w);
    devicePage_.ProgressStatus = std::string("Считана"_w);
    devicePage_.Progress = 100;
  }
  if (operation == devconf::kOperationReadAll) devicePage_.ProgressStatus = std::string("Чтение"_w);
  if (operation == devconf::kOperationWriteChanged)
    devicePage_.ProgressStatus = std::string("Запись"_w);
}

void TSettingsTree::tvConfMouseDown(bool rightButton) {
  if (!rightButton) return;
  const TTreeNodeData* record = selected_ != nullptr ? selected_->Data.get() : nullptr;
  popupMenu_ = record != nullptr ? record->Menu : TNodeMenu::None;
  // Borrowed from the selected node, and possibly null. ClearNodeChildren and FreeTreeNodeData
  // reset it when the record goes.
  popupRecord_ = record;
}

void TSettingsTree::ShowPortTimings(TComPortProperty& port) {
  // Timings of a port other than the selected node's would overwrite the fields of the page on
  // show, so they are ignored.
  if (selected_ == nullptr || !selected_->Data || selected_->Data->Port != PortNumber(port)) return;
  TTimeConstantPortProperty& t = port.TimePortProperty();
  portPage_.LoopTimeout = std::to_string(t.Get(TTimeConstantPortProperty::TimeoutConstant));
  portPage_.CommandTimeout = std::to_string(t.Get(TTimeConstantPortProperty::CmdTimeoutConstant));
  portPage_.BetweenTimeout = std::to_string(t.Get(TTimeConstantPortProperty::StartTimeout));
}

void TSettingsTree::cbTypePiChange(int position) {
  TComPortProperty* port = SelectedPort();
  const TSettingsOption* option = OptionAt(InterfaceTypes(), position);
  if (port == nullptr || option == nullptr) return;
  port->SetInterfacePI(option->Value);
  // No check of selected_ is needed here: SelectedPort() gives a port only when a node is
  // selected.
  selected_->Text = std::string(option->Name);
}

void TSettingsTree::cbPriorityChange(int position) {
  TComPortProperty* port = SelectedPort();
  const TSettingsOption* option = OptionAt(Priorities(), position);
  if (port == nullptr || option == nullptr) return;
  port->SetPriorityPort(static_cast<lines::TLoopPriority>(option->Value));
  form_.PostOperation(kOpReaddressSubscriberDevices);
}

void TSettingsTree::cbActiveClick(bool checked) {
  TComPortProperty* port = SelectedPort();
  if (port == nullptr) return;
  port->SetActive(checked);
  // The code session is switched off on every change of activity, whether on or off, so it has to
  // be chosen again afterwards.
  port->SetCodeSession(false);
}

void TSettingsTree::cbShifrClick(bool checked) {
  TComPortProperty* port = SelectedPort();
  if (port == nullptr) return;
  port->SetCodeSession(checked);
}

void TSettingsTree::cbLoopRSChange(int position) {
  TComPortProperty* port = SelectedPort();
  if (port == nullptr) return;
  const TSettingsOption* option = OptionAt(LoopInterfaces(), position);
  port->SetLoopInterface(option != nullptr ? option->Value : LoopInterfaces()[0].Value);
}

namespace {

// The edit's number; nullopt-like -1 for an empty edit or one with other
// characters (the edits take only digits).
long long DigitsValue(std::string_view text) {
  // Nine digits at most keeps the value, up to 999999999, within 32 bits. The cast in
  // jvMaskLoopEnter relies on this, and std::stoll can't go out of range.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  return std::stoll(std::string(text));
}

}  // namespace

void TSettingsTree::jvMaskLoopEnter(int tag, std::string_view text) {
  static constexpr TTimeConstantPortProperty::TValue kTags[] = {
      TTimeConstantPortProperty::TimeoutConstant, TTimeConstantPortProperty::CmdTimeoutConstant,
      TTimeConstantPortProperty::StartTimeout};
  TComPortProperty* port = SelectedPort();
  const long long value = DigitsValue(text);
  // The tag is checked before it indexes kTags, whose order must match the tags of the edits.
  if (port == nullptr || tag < 0 || tag > 2 || value < 0) return;
  port->TimePortProperty().Set(kTags[tag], static_cast<std::int32_t>(value));
  // The fields are filled again from the port, so they show what it holds: an entry of "0150" is
  // passed on as 150.
  ShowPortTimings(*port);
}

void TSettingsTree::edCountPortsEnter(std::string_view text) {
  TMRSS* manager = form_.mRSS();
  if (manager == nullptr) return;
  long long value = 6;
  if (!text.empty()) {
    value = DigitsValue(text);
    // DigitsValue gives -1 for two reasons that must be told apart here. "12a" is refused, while
    // "1234567890" is a valid number that is merely too long and is capped at 127.
    if (value < 0) {
      if (text.find_first_not_of("0123456789") != std::string_view::npos) return;
      value = 127;  // more digits than any count
    }
  }
  if (value >= 128) value = 127;
  manager->SetCountCollectPorts(static_cast<int>(value));
  RefreshPortTree();
}

void TSettingsTree::nStatisticClearClick() {
  if (TComPortProperty* port = SelectedPort()) ClearPortStatistics(*port);
}

void TSettingsTree::clbPortsClickCheck(int position, bool checked) {
  TMRSS* manager = form_.mRSS();
  if (manager == nullptr || !SetPortChecked(position, checked)) return;
  TComPortProperty* port = manager->Ports().GetItem(position);
  lines::TRebuildRSS* session = port != nullptr ? port->Session() : nullptr;
  const int number = port != nullptr ? PortNumber(*port) : 0;
  // Looked up before the push_back below, which may invalidate it. That only happens when
  // unchecking, and the iterator is used later only when checking.
  const auto was = std::find(uncheckedWorking_.begin(), uncheckedWorking_.end(), number);
  if (!checked && session != nullptr && session->Work()) {
    if (was == uncheckedWorking_.end()) uncheckedWorking_.push_back(number);
    // Has to come before RefreshPortTree, which closes an unchecked line only when its session is
    // not working.
    port->SetActive(false);
    // The port's change mirrored the check from Active; the click stands.
    SetPortChecked(position, false);
  }
  RefreshPortTree();
  // Only a session that unchecking took off work is restarted; one that was idle before stays
  // idle. The number is forgotten even if the line didn't open, so a later check won't restart it.
  if (checked && was != uncheckedWorking_.end()) {
    uncheckedWorking_.erase(was);
    if (session != nullptr && !session->IsPortClosed()) port->SetActive(true);
  }
}

void TSettingsTree::btnSearchDeviClick() {
  if (selected_ == nullptr || !selected_->Data) return;
  // The record's address serves as a token naming the node the search belongs to. DeviceSearchStep
  // compares it with the selected node's.
  platform::PostMessage(form_.Handle(), WM_SEARCH_PROGRESS,
                        reinterpret_cast<platform::WPARAM>(selected_->Data.get()), 1);
}

void TSettingsTree::btnCancelSearchClick() {
  if (selected_ == nullptr || !selected_->Data) return;
  // Called directly rather than posted, so the search is finished by the time the click returns.
  // The -1 selects the closing step.
  DeviceSearchStep(reinterpret_cast<platform::WPARAM>(selected_->Data.get()), -1);
}

void TSettingsTree::DeviceSearchStep(platform::WPARAM record, platform::LPARAM address) {
  // The record is only compared, never read: a step for a node that has gone
  // (or another node) does nothing.
  if (selected_ == nullptr || !selected_->Data ||
      reinterpret_cast<platform::WPARAM>(selected_->Data.get()) != record)
    return;
  TComPortProperty* port = SelectedPort();
  if (port == nullptr || port->Session() == nullptr) return;
  // Covers both cancelling and the natural end: the step for 127 stores 128, and that next step
  // lands here.
  if (address == -1 || address > kLastSearchAddress || address < 1) {
    // An address of -1 tells OnSearchTimer to post nothing, so a timer still running can't revive
    // the search.
    stored_ = {WM_SEARCH_PROGRESS, record, -1};
    // The found devices are taken over before the branch is rebuilt, so
    // that the branch shows them.
    form_.ApplyDeviceSearch(port->Session());
    RefreshDeviceBranch(*port);
    portPage_.SearchProgress = 0;
    return;
  }
  portPage_.SearchProgress = static_cast<int>(address);
  port->Session()->SearchDevices(false, static_cast<std::uint8_t>(address));
  // The next step is stored before the timer starts, and waits there until it fires. At 100 ms a
  // step, a full pass over 127 addresses spends about 12.7 seconds in timer waits alone.
  stored_ = {WM_SEARCH_PROGRESS, record, address + 1};
  platform::SetTimer(form_.Handle(), kSearchTimer, kSearchTimerMs);
}

void TSettingsTree::OnSearchTimer() {
  if (stored_.LParam != -1)
    platform::PostMessage(form_.Handle(), stored_.Msg, stored_.WParam, stored_.LParam);
  // Killing the timer each time makes it fire once per step; the next DeviceSearchStep starts it
  // again if there is more to search.
  platform::KillTimer(form_.Handle(), kSearchTimer);
}

// For address 0x03050700 the members are ComPort 3, PKUAddress 5 and DeviceAddress 7. The element
// byte is not written.
void WriteAddressMembers(rpc::TRpcStruct& s, std::uint64_t address) {
  s.AddItemInteger("ComPort", model::AddressPort(address));
  s.AddItemInteger("PKUAddress", model::AddressPanel(address));
  s.AddItemInteger("DeviceAddress", model::AddressDevice(address));
}

std::string FormatDeviceAddress(std::uint64_t address, bool withElement) {
  std::string text = platform::Format("%d.%d.%d", model::AddressPort(address),
                                      model::AddressPanel(address), model::AddressDevice(address));
  if (withElement) text += "." + std::to_string(address & 0xFF);
  return text;
}

}  // namespace kes::core
