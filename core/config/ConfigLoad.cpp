// The configuration load: the received tables linked into the model in a
// fixed order, the ports and devices set up on the manager's lines, the
// analogue zones registered, and the end of the load told to the clients and
// the scenarios. Main thread only, inside a main-timer tick.
#include "core/config/ConfigLoad.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CoreComp/AdcZones.h"
#include "CoreComp/MRSS.h"
#include "core/config/ConfigFolder.h"
#include "core/config/ConfigRecords.h"
#include "core/config/LinkSteps.h"
#include "core/window/DllClass.h"
#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "model/base/PortRsObj.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

extern char** environ;

namespace kes::core {

namespace {

using model::TRSDevice;

// The core events of a load to the scenarios.
constexpr std::int32_t kEventLoadBegins = 4001;
constexpr std::int32_t kEventCoreStarted = 4000;
constexpr std::int32_t kEventLoadEnds = 4002;
// Device state 251: the device answers on its line.
constexpr std::int32_t kStatePresent = 251;
// Poll weights of a configured address: 129 keeps a device out of the
// regular schedule (Priority 255), 255 polls it once a cycle until found.
constexpr std::uint8_t kPriorityNotPolled = 255;
constexpr std::uint8_t kWeightNotPolled = 129;
constexpr std::uint8_t kWeightConfigured = 255;
// Byte 4 of a console record (its service mark) for a console out of and in
// the regular schedule.
constexpr std::uint8_t kConsoleNotPolled = 128;
constexpr std::uint8_t kConsolePolled = 1;
// Line addresses of devices: 0 is the broadcast address.
constexpr int kFirstLineAddress = 1;
constexpr int kLastLineAddress = 127;
// Ports the port byte of an address can name; the manager serves 1..127.
constexpr int kLastPortByte = 255;
// Protocol types of table 11: lines of the manager, and a port without a line.
constexpr std::int32_t kProtocolGsm = 16;
constexpr std::int32_t kProtocolNoLine = 32;
constexpr std::int32_t kFirstLinelessProtocol = 2;
// Adaptor and PrAdaptor ranges: the interface types and the priorities.
constexpr std::int32_t kLastAdaptor = 2;
constexpr std::int32_t kLastPriority = 6;
// Capacity-test state of a power supply whose test runs.
constexpr std::int32_t kCapacityTestRunning = 1;
// The linking steps' tables, in the load's order.
constexpr std::array<int, 28> kLoadOrder = {12, 18, 19, 1,  34, 11, 9,  38, 37, 2,  4,  3,  20, 5,
                                            7,  22, 28, 10, 25, 26, 29, 27, 30, 41, 31, 32, 16, 36};

const std::string_view kNoSuchPort = "Данный СОМ порт не существует{MyRSDevices}"_w;
const std::string_view kBadLineAddress = "Недопустимый индекс прибора"_w;
const std::string_view kBadConsole = "Не верная ссылка на пульт"_w;

std::string Stamp() {
  return platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now());
}

std::uint64_t LineAddress(int port, int panel, int device) {
  return (static_cast<std::uint64_t>(port & 0xFF) << 24) |
         (static_cast<std::uint64_t>(panel & 0xFF) << 16) |
         (static_cast<std::uint64_t>(device & 0xFF) << 8);
}

bool IsLineAddress(std::int32_t a) {
  return a >= kFirstLineAddress && a <= kLastLineAddress;
}

TRSDevice* DeviceAt(const TModelArrays& model, int position) {
  return link::At<TRSDevice>(model.Devices, position);
}

}  // namespace

std::uint32_t IpStrToInt(std::string_view text) {
  std::uint32_t value = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.') return 0;
      ++p;
    }
    // Digits only: from_chars would take no sign, but a leading '+' or blank
    // must not pass either.
    if (p == end || *p < '0' || *p > '9') return 0;
    unsigned n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || n > 255 || next - p > 3) return 0;
    p = next;
    value |= static_cast<std::uint32_t>(n) << (8 * part);
  }
  return p == end ? value : 0;
}

TLoadSettings ReadLoadSettings(const std::string& folder) {
  TLoadSettings s;
  const std::string cursys = folder + "cursys.ini";
  if (::access(cursys.c_str(), F_OK) != 0) {
    // Without the file statistics stay off, as without its par1000.
    s.StatisticsMs = 300;
  } else {
    const platform::TIniFile ini(cursys);
    s.StatisticsOff = ini.ReadBool("ARMPars", "par1000", true);
    s.StatisticsMs = ini.ReadInteger("ARMPars", "par1001", 1);
    s.Threshold = ini.ReadInteger("ARMPars", "par1002", 5);
  }
  const platform::TIniFile stat(folder + "statconf.ini");
  s.Block = stat.ReadBool("CORE", "Block", false);
  s.SecBlock = stat.ReadBool("CORE", "SecBlock", false);
  s.Only27 = stat.ReadBool("CORE", "Only27", true);
  return s;
}

bool TfrmKesCore::LoadConfiguration() {
  AddToLog(std::string("Начало передачи данных:"_w) + Stamp());
  if (OnFireCoreEvent) OnFireCoreEvent(kEventLoadBegins);
  if (OnRequestComputerList) OnRequestComputerList();

  TTableSet received;
  for (int n = 1; n <= TConfigTables::kTableCount; ++n)
    if (transfer_->Received(n)) received.set(static_cast<std::size_t>(n));
  const TTableSet steps = WithDependentSteps(received);
  for (int table : kLoadOrder)
    if (steps[static_cast<std::size_t>(table)]) RunLinkStep(table);

  deviceConfiguration_ = true;
  AddToLog(std::string("Загрузка завершена:"_w) + Stamp());

  const TLoadSettings settings = ReadLoadSettings(platform::ProgramFolder());
  SetDevConfFolder();
  RegisterAnalogueZones(settings);

  if (!firstLoadDone_) {
    const platform::TDateTime now = platform::Now();
    SendEventRecord(0, kRecNewEvent, 0, kNoConfigurationKey,
                    TEventBody{kEventCoreStarted, 0, now, 0, 0}, nullptr, 0);
    if (OnFireCoreEvent) OnFireCoreEvent(kEventCoreStarted);
    firstLoadDone_ = true;
  }
  if (senderEvent_ && !closing_) {
    const TCoreEventRecord record = EndOfLoadRecord();
    platform::SendMessage(senderEvent_->Handle(), WM_SENDER_CORE_EVENT, kRecEndOfLoad,
                          reinterpret_cast<platform::LPARAM>(&record));
  }
  // The switch shows the configuration active without replaying it.
  const bool update = controlUpdate_;
  controlUpdate_ = true;
  SetReadConfChecked(true);
  controlUpdate_ = update;
  AddToLog(std::string("Окончание передачи данных:"_w) + Stamp());
  if (OnFireCoreEvent) OnFireCoreEvent(kEventLoadEnds);
  if (senderEvent_)
    platform::PostMessage(senderEvent_->Handle(), WM_SENDER_CORE_EVENT, kRecEndOfLoad);
  PostOperation(kOpConfigurationLoaded);
  return true;
}

void TfrmKesCore::RunLinkStep(int table) {
  switch (table) {
    case 11:
      AddToLog(std::string("Загрузка портов:"_w) + Stamp());
      LoadPorts();
      if (OnRefreshPortTree) OnRefreshPortTree();
      break;
    case 9:
      AddToLog(std::string("Загрузка устройств начата:"_w) + Stamp());
      FillMRSS();
      AddToLog(std::string("Загрузка устройств завершена:"_w) + Stamp());
      break;
    case 12:
      LoadEvents();
      break;
    case 18:
      LoadEventGroups();
      break;
    case 1:
      LoadDeviceTypeCounts();
      break;
    case 34:
      LoadElementTypes();
      break;
    case 2:
      LoadShleifs();
      break;
    case 4:
      LoadOutKeys();
      break;
    case 3:
      LoadReaders();
      break;
    case 5:
      LoadRazdels();
      break;
    case 7:
      LoadGpRazdels();
      break;
    case 10:
      LoadOutputLinks();
      break;
    case 16:
      LoadBroadcast();
      break;
    case 19:
      LoadAccessZones();
      break;
    case 38:
      LoadVideoSysts();
      break;
    case 37:
      LoadVideoCams();
      break;
    case 20:
      LoadAccessPoints();
      break;
    case 22:
      LoadTimeWindows();
      break;
    case 28:
      LoadRdrAccessPoints();
      break;
    case 25:
      LoadGroups();
      break;
    case 26:
      LoadGroupAccesses();
      break;
    case 29:
      LoadDivisions();
      break;
    case 27:
      LoadPersons();
      break;
    case 30:
      LoadPasswords();
      break;
    case 41:
      if (OnLoadPhoneNumbers) OnLoadPhoneNumbers();
      break;
    case 31:
      LoadScripts();
      break;
    case 32:
      LoadEventReplies();
      break;
    case 36:
      LoadEventRenames();
      break;
    default:
      if (OnLinkStep) OnLinkStep(table);
      break;
  }
}

void TfrmKesCore::SetDevConfFolder() {
  const std::string path = platform::ProgramFolder() + "DevConf";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // The cache holds the devices' configurations: nobody else reads it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      AddToLog(
          platform::Format("the device configuration folder %s cannot be made (%s); "
                           "device configurations are not cached",
                           path.c_str(), std::strerror(errno)));
      devConfPath_.clear();
      return;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    AddToLog(
        platform::Format("%s is not a folder; device configurations are not cached", path.c_str()));
    devConfPath_.clear();
    return;
  }
  devConfPath_ = path;
}

void TfrmKesCore::RegisterAnalogueZones(const TLoadSettings& settings) {
  if (!mRSS_) return;
  for (int i = 0; i < mRSS_->Ports().Count(); ++i)
    if (lines::TRebuildRSS* s = mRSS_->Ports().GetItem(i)->Session()) s->ClearADCZones();
  if (settings.StatisticsOff || !model_->Shleifs) return;
  int previousPort = -1;
  for (auto* item : *model_->Shleifs) {
    auto* loop = dynamic_cast<model::TRSShl*>(item);
    if (loop == nullptr || !loop->ADCStatistics) continue;
    const std::uint64_t a = loop->RSAddress;
    const int port = model::AddressPort(a);
    lines::TRebuildRSS* session = PortSession(port);
    if (session == nullptr) continue;
    if (port != previousPort) {
      session->SetAdcInterval(settings.StatisticsMs);
      session->SetAdcThreshold(settings.Threshold);
      session->SetStatisticsReady(true);
      session->SetAdcOptions({settings.Block, settings.SecBlock, settings.Only27});
      previousPort = port;
    }
    const std::string key =
        lines::ZoneKey(model::AddressPanel(a), model::AddressDevice(a), model::AddressElement(a));
    auto* device = dynamic_cast<TRSDevice*>(loop->GetParentDevice());
    std::int32_t partition = -1;
    for (int p = 0; p < loop->Partitions.Count(); ++p)
      if (auto* first = loop->Partitions.GetItem(p)) {
        partition = first->ID();
        break;
      }
    session->AddADCZone(key, device ? device->DevType : 0, device ? device->Version : 0,
                        loop->ElementType, loop->Index(), device ? device->Index() : 0,
                        loop->ElementType == kThresholdElementType ? settings.Threshold : 1,
                        partition);
  }
}

void TfrmKesCore::LoadPorts() {
  model_->ClearPorts();
  const TConfigTables& tables = transfer_->Tables();
  std::vector<TPortRecord> ports;
  for (std::size_t i = 0; i < RecordCount<TPortRecord>(tables); ++i)
    ports.push_back(RecordOf<TPortRecord>(tables, i));
  // Ordered by Number; a Number past the port byte keeps its place behind.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::size_t best = i;
    for (std::size_t j = i; j < ports.size(); ++j)
      if (ports[j].Number() <= kLastPortByte &&
          (ports[best].Number() > kLastPortByte || ports[j].Number() < ports[best].Number()))
        best = j;
    std::swap(ports[i], ports[best]);
  }

  for (const TPortRecord& r : ports) {
    const std::int32_t number = r.Number();
    const std::int32_t protocol = r.ProtokolType();
    const bool line = protocol == 0 || protocol == 1 || protocol == kProtocolGsm;
    if (!line && protocol != kProtocolNoLine) continue;
    lines::TComPortProperty* options = nullptr;
    if (line) {
      if (protocol == kProtocolGsm) {
        AddToLog(Stamp() + std::string(":запускается зеб.порт..."_w) + std::to_string(number));
        StartZEBHelper(number);
      }
      options = mRSS_ ? mRSS_->FindPortByNumber(number) : nullptr;
      if (options == nullptr && mRSS_ != nullptr) options = mRSS_->AddPort(number);
      // The manager makes no port outside its range: the line is reported,
      // not set up on a port that does not exist.
      if (ReportBadReference(options != nullptr, kNoSuchPort)) continue;
      if (options->Number() != number) options->SetNumber(number);
      if (r.Adaptor() >= 0 && r.Adaptor() <= kLastAdaptor) options->SetInterfacePI(r.Adaptor());
      if (r.PrAdaptor() >= 0 && r.PrAdaptor() <= kLastPriority)
        options->SetPriorityPort(static_cast<lines::TLoopPriority>(r.PrAdaptor()));
      options->ProtokolType = protocol;
      options->PortType = r.PortType();
    } else if (ReportBadReference(number >= 0 && number <= kLastPortByte, kNoSuchPort)) {
      continue;
    }
    model::TPortRsObj* port = nullptr;
    const int at = model_->IndexOfPortByAddress(LineAddress(number, 0, 0));
    if (at >= 0) port = link::At<model::TPortRsObj>(model_->Ports, at);
    if (port == nullptr) {
      port = new model::TPortRsObj(number);
      model_->Ports->push_back(port);
    }
    port->SetID(r.ID());
    port->SetIndex(number);
    port->SetSession(line ? rsLines_.get() : nullptr);
    port->PortType = r.PortType();
    port->ProtokolType = protocol;
  }
  if (mRSS_)
    for (int i = 0; i < mRSS_->Ports().Count(); ++i)
      mRSS_->Ports().GetItem(i)->OnChange = OnComPortPropertyChange;
  model_->RebuildViews();
}

bool TfrmKesCore::StartZEBHelper(int comPort) {
  static constexpr const char* kHelper = "ZEB3GSM_Util.exe";
  const std::string folder = platform::ProgramFolder();
  const std::string path = folder + kHelper;
  struct stat st {};
  // No helper is installed: the port simply has none.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
  int fd = -1;
  if (std::string why = TDllClass::Untrusted(folder, kHelper, fd); !why.empty()) {
    AddToLog(platform::Format("the GSM transmitter helper %s is not started: it %s", path.c_str(),
                              why.c_str()));
    return false;
  }
  ::close(fd);

  // An argument vector, never a command line for a shell.
  const std::string port = "COM" + std::to_string(comPort);
  std::vector<std::string> args = {kHelper, port, "127.0.0.1", "8080", "1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stdio = 0; stdio <= 2; ++stdio)
    posix_spawn_file_actions_addopen(&actions, stdio, "/dev/null", stdio == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    AddToLog(platform::Format("the GSM transmitter helper %s cannot be started (%s)", path.c_str(),
                              std::strerror(rc)));
    return false;
  }
  model_->AddAuxiliaryProcess(pid);
  return true;
}

void TfrmKesCore::FillMRSS() {
  if (model_->Devices)
    for (auto* item : *model_->Devices)
      if (auto* device = dynamic_cast<TRSDevice*>(item)) device->ClearEventBindings();
  loadedPorts_.clear();
  if (mRSS_)
    for (int i = 0; i < mRSS_->Ports().Count(); ++i) {
      lines::TComPortProperty* options = mRSS_->Ports().GetItem(i);
      options->SetActive(false);
      if (lines::TRebuildRSS* session = options->Session()) session->ResetAddresses(0);
    }
  model_->ClearShleifs();
  model_->ClearReaders();
  model_->ClearVideoCams();
  model_->ClearVideoSystems();
  model_->ClearOutKeys();

  const TConfigTables& tables = transfer_->Tables();
  const std::size_t count = RecordCount<TDeviceRecord>(tables);
  for (std::size_t i = 0; i < count; ++i) {
    const TDeviceRecord d = RecordOf<TDeviceRecord>(tables, i);
    const std::optional<TPortRecord> port = RecordAt<TPortRecord>(tables, d.ComPortID());
    if (ReportBadReference(port.has_value(), kNoSuchPort)) continue;
    const std::int32_t number = port->Number();
    const std::int32_t line = d.GLineNo();

    TRecDev rec;
    rec.ID = d.ID();
    rec.Key = link::ConfigKey(9, i);
    rec.Version = d.DeviceVersion();
    rec.Type = d.DeviceType();
    rec.Index = d.GIndex();
    rec.Name = d.IdContactName();
    rec.Sequence = d.IDDevice();

    lines::TRebuildRSS* session = nullptr;
    if (port->ProtokolType() >= kFirstLinelessProtocol) {
      // A device without a line: only its object.
      if (ReportBadReference(IsLineAddress(line) && number >= 0 && number <= kLastPortByte,
                             kBadLineAddress))
        continue;
      rec.Address = LineAddress(number, 0, line);
    } else {
      lines::TComPortProperty* options = mRSS_ ? mRSS_->FindPortByNumber(number) : nullptr;
      if (options == nullptr || options->Session() == nullptr) continue;
      session = options->Session();
      TLoadedPort& loaded = loadedPorts_[number];
      ++loaded.Devices;
      // 0 is the broadcast address, and no line address is above 127.
      if (ReportBadReference(IsLineAddress(line), kBadLineAddress)) continue;
      const bool notPolled = d.Priority() == kPriorityNotPolled;
      if (d.PKUID() < 0) {
        if (!loaded.ConsoleMode)
          options->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopStandart));
        loaded.Addresses.set(static_cast<std::size_t>(line));
        if (!notPolled) loaded.FindOnAnswer.set(static_cast<std::size_t>(line));
        session->SetWeight(line, notPolled ? kWeightNotPolled : kWeightConfigured);
        session->SetDeviceType(line, static_cast<std::uint16_t>(rec.Type));
        if (rec.Type == 0) {
          lines::TTpPKU console = session->GetConsoleDevice(line);
          console.Address = static_cast<std::uint8_t>(line);
          std::memset(static_cast<void*>(console.Devices), 0, sizeof console.Devices);
          console.InService = notPolled ? kConsoleNotPolled : kConsolePolled;
          session->AddConsoleDevice(console);
          rec.Address = LineAddress(number, line, 0);
        } else {
          rec.Address = LineAddress(number, 0, line);
        }
      } else {
        const std::optional<TDeviceRecord> pku = RecordAt<TDeviceRecord>(tables, d.PKUID());
        if (ReportBadReference(pku.has_value(), kBadConsole)) continue;
        const std::int32_t at = pku->GLineNo();
        if (ReportBadReference(IsLineAddress(at), kBadLineAddress)) continue;
        // Console polling first: the switch to it empties the consoles'
        // device lists, which would lose the entry written before.
        options->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopPKU));
        loaded.ConsoleMode = true;
        lines::TTpPKU console = session->GetConsoleDevice(at);
        lines::TConsoleDeviceEntry* entry = console.Device(line);
        entry->Address = static_cast<std::uint8_t>(line);
        entry->Type = static_cast<std::uint8_t>(rec.Type);
        session->SetConsoleDevice(at, console);
        if (rec.Type == 0) {
          session->SetDeviceType(at, 0);
          loaded.Addresses.set(static_cast<std::size_t>(at));
        }
        rec.Address = LineAddress(number, at, line);
        // A device behind a console is known to the core by its console.
        rec.Name.clear();
        rec.Sequence = 0;
      }
    }

    fillingPorts_ = session != nullptr;
    const int position = CreateDeviceObject(session, rec);
    fillingPorts_ = false;
    TRSDevice* device = DeviceAt(*model_, position);
    if (device == nullptr) continue;
    device->SetName(d.Name());
    device->SetComputer(FindWorkplace(d.ComputerID()));
    if (session == nullptr) continue;
    device->CapacityTest = d.ExState() == kCapacityTestRunning;
    device->SetSessionMode(loadedPorts_[number].ConsoleMode ? 2 : 1);
    if (device->States().IndexOfState(kStatePresent) >= 0) device->QueryDeviceInfo(false);
    device->QueryState();
  }
  model_->RebuildViews();
  MarkConfiguredDevicesAbsent();

  PostOperation(kOpLinkDevices);
  PostOperation(kOpReaddressSubscriberDevices);
  PostOperation(kOpLoadDeviceConfigurations);
  if (mRSS_)
    for (int i = 0; i < mRSS_->Ports().Count(); ++i)
      if (lines::TRebuildRSS* s = mRSS_->Ports().GetItem(i)->Session()) s->BuildPollSchedule();
  // The exchange log marks where a device rebuild begins.
  rpc::TLogFile::Write("translate.txt", "перезагрузка  "_w);
  if (!mRSS_) return;
  for (const auto& [number, loaded] : loadedPorts_) {
    if (loaded.Devices == 0) continue;
    if (lines::TComPortProperty* options = mRSS_->FindPortByNumber(number)) {
      options->SetCodeSession(false);
      options->SetActive(true);
    }
  }
}

void TfrmKesCore::MarkConfiguredDevicesAbsent() {
  // A polled address becomes known only when it comes back from the absent
  // set: a device that answers from its very first poll would otherwise
  // never be asked its type, never be reported found and stay "no
  // connection". In the absent set its first answered poll brings it in as
  // after a loss (type query, found, clock); until then the line refuses
  // frames to it and reads for it with the short time-out. Console lines
  // find their devices through the consoles and stay as they are.
  if (!mRSS_) return;
  for (const auto& [number, loaded] : loadedPorts_) {
    if (loaded.ConsoleMode || loaded.FindOnAnswer.none()) continue;
    lines::TComPortProperty* options = mRSS_->FindPortByNumber(number);
    lines::TRebuildRSS* session = options ? options->Session() : nullptr;
    if (session == nullptr) continue;
    for (int a = kFirstLineAddress; a <= kLastLineAddress; ++a)
      if (loaded.FindOnAnswer[static_cast<std::size_t>(a)]) session->SetAbsent(a, true);
  }
}

void TfrmKesCore::LinkSubDevices() {
  if (!model_->Devices) return;
  for (auto* item : *model_->Devices) {
    auto* console = dynamic_cast<TRSDevice*>(item);
    if (console == nullptr || console->DevType != 0 || model::AddressPanel(console->RSAddress) == 0)
      continue;
    for (auto* other : *model_->Devices) {
      auto* device = dynamic_cast<TRSDevice*>(other);
      if (device == nullptr || device == console) continue;
      if (model::AddressPort(device->RSAddress) == model::AddressPort(console->RSAddress) &&
          model::AddressPanel(device->RSAddress) == model::AddressPanel(console->RSAddress) &&
          (device->RSAddress >> 32) == (console->RSAddress >> 32))
        console->AddSubDevice(device);
    }
  }
}

}  // namespace kes::core

namespace kes::core {

void TfrmKesCore::InstallLoadOperations() {
  // Code 10 comes after every device load and gateway rebuild: the consoles
  // take their devices before anything else of the code runs, and the
  // configurations already held are compared again with the time windows
  // and access levels the load may have changed.
  THandler rest =
      operationHandlers_.count(kOpLinkDevices) ? operationHandlers_[kOpLinkDevices] : THandler();
  operationHandlers_[kOpLinkDevices] = [this, rest](TMessage& m) {
    LinkSubDevices();
    AttachDevicesToPorts();
    services_->ApplyAllDeviceConfigurations();
    if (rest) rest(m);
  };
  // The one road of the queued answers, the main timer's.
  OnDeliverAsyncAnswers = [this] { DeliverQueuedAnswers(); };
}

}  // namespace kes::core

namespace kes::core {

bool TfrmKesCore::LoadConfigurationFolder(const std::string& dir) {
  const TConfigFolderResult result = ReadConfigurationFolder(dir, transfer_->Tables());
  if (!result.Ok) {
    std::fprintf(stderr, "kescore: configuration folder %s not loaded: %s\n", dir.c_str(),
                 result.Error.c_str());
    return false;
  }
  for (int n : result.Received) transfer_->MarkReceived(n);
  // The end of a transfer, without the shell's recording of one: a folder
  // leaves the last recorded transfer as it was.
  transfer_->SetLoadCountdown(TConfigTransfer::kLoadCountdown);
  SetTransferInProgress(false);
  SetTransferEnded(true);
  return true;
}

void TfrmKesCore::SetStartConfigurationFolder(std::string dir) {
  THandler show = messageHandlers_[WM_SHOW_MAIN_FORM];
  messageHandlers_[WM_SHOW_MAIN_FORM] = [this, show, dir = std::move(dir)](TMessage& m) {
    if (show) show(m);
    // Once: the handler copy that runs here outlives its entry.
    messageHandlers_[WM_SHOW_MAIN_FORM] = show;
    LoadConfigurationFolder(dir);
  };
}

}  // namespace kes::core
