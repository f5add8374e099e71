/*
 * Serves the remote calls that list, read, write and edit devices and their configurations. A call
 * that needs later work is pushed as a pending request, and its id travels on as the tag of device
 * commands or inside an operation record posted to the form. Posted records come back through the
 * handlers set by InstallDeviceOperations, device answers through the callbacks set by
 * InstallDeviceCallbacks, and both report to the client with asynchronous answers under that id.
 * The pending stack's command and completed counts are shared by these paths and decide when a
 * transfer is over, so the callbacks must be in place before a read or write starts. The form also
 * remembers one device in transfer, whose line polls directly until RestoreTransferMode gives it
 * back.
 */
#include "services/devices/DeviceMethods.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/TimeWindow.h"
#include "core/window/CoreMessages.h"
#include "core/window/KesCore.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "devconf/kesent.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DataFiles.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"
#include "services/access/AccessRefresh.h"
#include "services/access/KeyMethods.h"
#include "services/access/KeyState.h"
#include "services/devices/DeviceList.h"
#include "services/gateway/GatewayErrors.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using platform::literals::operator""_w;
using rpc::PRpcStruct;
using rpc::TRpcStruct;

namespace {

// Device types whose configuration read goes on with the key list.
constexpr int32_t kType4 = 4, kType16 = 16, kType34 = 34;
// The state of a device that has not answered since it was made.
constexpr int32_t kNoConnection = model::TRSDevice::kNoConnection;
// Operations of a device command.
constexpr uint8_t kOpRead = 1, kOpWrite = 3, kOpKeys = 4, kOpSecondList = 5, kOpRefresh = 7;
using model::kDescriptionFile;
// Protocol command of the panel's version query.
constexpr uint8_t kPanelVersion = 13;
// Used when a pending request carries no MethodName. It goes through GetAnswerMethodName into the
// answer, so a change of spelling can reach clients.
constexpr const char* kUnknownMethod = "Uknown method";

// Makes an owning string of a literal, because the exceptions here are built from std::string.
std::string W(std::string_view text) {
  return std::string(text);
}

PRpcStruct Struct() {
  return std::make_shared<TRpcStruct>();
}

// An integer member, also as decimal text; `def` when missing (optional).
int32_t IntegerMember(const TRpcStruct& s, const char* name, int32_t def, bool optional) {
  // The result is a variant, so the type is tested here: "12" sent as text gives 12, while "12a"
  // raises an error naming the member instead of falling back to def.
  const rpc::TTagValue v = rpc::ReadTagValue(name, s, rpc::kTagInteger, def, optional);
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* t = std::get_if<std::string>(&v)) {
    int32_t value = 0;
    if (platform::TryStrToInt(*t, value)) return value;
    throw rpc::ERPCTagValueError(name, "'" + *t + "' is not a valid integer value");
  }
  // A value held as neither an integer nor text gives def without an error.
  return def;
}

// The default covers only a missing member; one that is present is returned as it is, even when
// empty.
std::string StringMember(const TRpcStruct& s, const char* name, const std::string& def) {
  const int at = s.IndexOfName(name);
  return at < 0 ? def : s.GetItem(at).GetAsString();
}

// The error_code overload keeps an unreadable path from throwing. A directory of that name counts
// as no file.
bool FileExists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// The position counts every object of the model's list, as PositionOf does. It is not an index
// into DevicesOf, which leaves out objects of other types. Out of range or another type gives
// null.
model::TRSDevice* DeviceAt(core::TfrmKesCore& form, int position) {
  const auto& devices = *form.Model().Devices;
  if (position < 0 || position >= static_cast<int>(devices.size())) return nullptr;
  return dynamic_cast<model::TRSDevice*>(devices[static_cast<size_t>(position)]);
}

// Compares pointers, not addresses or ids. A device that is not in the list gives -1, which
// DeviceAt turns into null.
int PositionOf(core::TfrmKesCore& form, const model::TRSDevice* device) {
  const auto& devices = *form.Model().Devices;
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i] == device) return static_cast<int>(i);
  return -1;
}

// Gives null when no device has the address found in the request, so the caller must test the
// result.
model::TRSDevice* RequestDevice(core::TfrmKesCore& form, const TRpcStruct& s) {
  return FindDeviceByAddress(DevicesOf(form), AddressFromRpcStruct(s));
}

// A configuration read and the key list read after it share one request id, so the counts must
// start again between them. With 40 commands done and 10 key commands queued, the first key answer
// would otherwise show 41 * 100 / 50 = 82 percent instead of 10.
void ResetCounts(rpc::TRPCStack& pending, int64_t id) {
  const int index = pending.IndexOf(id);
  if (index < 0) return;
  pending.SetCommandCount(index, 0);
  pending.SetCompletedCount(index, 0);
}

// Does nothing when the device yields no file name or holds no configuration, so callers need not
// test for either.
void SaveConfigurationFile(model::TRSDevice& device) {
  const std::string file = ConfigurationFileName(device);
  if (!file.empty() && device.Configuration()) device.Configuration()->SaveToFile(file);
}

// The key list belongs to the configuration, so both are tested before the save.
void SaveKeyListFile(model::TRSDevice& device) {
  const std::string file = KeyListFileName(device);
  if (!file.empty() && device.Configuration() && device.Configuration()->KeyList())
    device.Configuration()->KeyList()->SaveToFile(file);
}

// Step 6 of a configuration read: the cached image and key list of a
// device that has no configuration yet. False when there is no cache.
bool LoadCachedConfiguration(TClientServices& s, model::TRSDevice& device, bool keysAlwaysDone) {
  const std::string file = ConfigurationFileName(device);
  // The cache never replaces a configuration already held, and a device of type 0 is left out
  // because the configuration below must be given a type.
  if (device.DevType == 0 || device.Configuration() || !FileExists(file)) return false;
  // The type is narrowed to one byte below. Without this test a type of 260 would wrap to 4 and
  // the image would be loaded as that of another device type.
  if (device.DevType < 0 || device.DevType > 255) return false;
  try {
    auto configuration =
        std::make_unique<devconf::TDeviceConf2>(platform::ProgramFile(kDescriptionFile), 0);
    // The address set here is only the device part of the packed address, while the device ID
    // below takes the packed address cut to 32 bits.
    configuration->SetAddress(model::AddressDevice(device.DeviceAddress));
    configuration->SetDeviceType(static_cast<uint8_t>(device.DevType));
    configuration->SetDeviceVersion(0);
    configuration->SetDeviceID(static_cast<uint32_t>(device.DeviceAddress));
    configuration->LoadConfigurationFile(file, nullptr, true, false, true);
    // Cells just loaded from the file are not edits. Left marked as changed, they would count as
    // work for the next configuration write.
    if (configuration->EEPROM()) configuration->EEPROM()->ClearChanged();
    // Marks the image as read with the keys still open; the operation moves on to done below, when
    // the key list is loaded or the caller asks for it.
    configuration->SetOperation(devconf::kOperationReadAll);
    // Ownership passes to the device and the local pointer is empty from here on, which is why the
    // code after the try block takes the configuration from the device again.
    device.SetConfiguration(std::move(configuration));
    device.ReadConfigurationComplete();
  } catch (const std::exception& e) {
    // A cache that cannot be read is no configuration: the device is read.
    device.SetConfiguration(nullptr);
    // The failure goes only to the log. The false result tells the caller that there is nothing
    // cached to report.
    s.Form().AddToLog(std::string("Не удалось загрузить кеш конфигурации "_w) + file + ": " +
                      e.what());
    return false;
  }
  ApplyDeviceConfiguration(s, device);
  devconf::TDeviceConf& configuration = *device.Configuration();
  const std::string keys = KeyListFileName(device);
  // The keys have a file of their own. If it is missing or cannot be read, the configuration stays
  // and the result is still true, only with an empty key list.
  if (configuration.KeyList() && FileExists(keys)) {
    try {
      std::ifstream in(keys, std::ios::binary);
      configuration.KeyList()->LoadFromStream(in);
      configuration.SetOperation(devconf::kOperationDone);
    } catch (const std::exception& e) {
      // A load that failed half way may have left some keys in the list, so it is emptied rather
      // than kept in part.
      configuration.KeyList()->SetCount(0);
      s.Form().AddToLog(std::string("Не удалось загрузить кеш ключей "_w) + keys + ": " + e.what());
    }
  } else if (configuration.KeyList()) {
    configuration.KeyList()->SetCount(0);
  }
  // The load of all devices passes true, so a configuration without a key file also counts as
  // done. ReadConfigurationExecute passes false, because a read from the device follows there.
  if (keysAlwaysDone) configuration.SetOperation(devconf::kOperationDone);
  return true;
}

// The final answer of a device operation.
void SendFinal(TClientServices& s, model::TRSDevice* device, const std::string& method,
               bool configurationRead, int64_t id) {
  // Closes one phase of a request. After a configuration read the fourth argument of
  // SendAsyncAnswer is false and no key progress is shown, since DeviceOperationStep may go on to
  // read the key list under the same id.
  PRpcStruct data = Struct();
  data->AddItemBoolean("EverythingIsComplete", true);
  data->AddItemInteger("Progress", 100);
  if (!configurationRead) data->AddItemBoolean("ShowKeysProgress", true);
  s.SendAsyncAnswer(device, rpc::GetAnswerMethodName(method), data, !configurationRead, true, id);
}

}  // namespace

// --- Window data ---------------------------------------------------------------------------

int TFormAccessData::TimeWindowCount() const {
  return static_cast<int>(form_.Model().TimeWindows->size());
}

// The index is not checked: it must lie from 0 to TimeWindowCount() - 1, and a negative one would
// become a huge size_t. An object of another type gives null.
access::TTimeWindow* TFormAccessData::TimeWindowAt(int i) const {
  return dynamic_cast<access::TTimeWindow*>((*form_.Model().TimeWindows)[static_cast<size_t>(i)]);
}

int TFormAccessData::LevelCount() const {
  return static_cast<int>(form_.Model().GroupAccesses->size());
}

// Takes an unchecked index like TimeWindowAt. The result can be null for an object of another
// type, which AnswerComparedList tests before using it.
access::TGroupAccess* TFormAccessData::LevelAt(int i) const {
  return dynamic_cast<access::TGroupAccess*>(
      (*form_.Model().GroupAccesses)[static_cast<size_t>(i)]);
}

// Writes to the form's log with the time in front and the text in quotes. ExecuteSetGroupOfID
// reports its failures here, as its call has already returned by then.
void TFormAccessData::ReportBadReference(const std::string& text) {
  form_.AddToLog(platform::FormatDateTime("hh:nn:ss", platform::Now()) + " \"" + text + "\"");
}

// These lines go to a file of their own in the program folder, not to the form's log.
void TFormAccessData::TimeSyncLog(const std::string& text) {
  devconf::WriteLogLine(platform::ProgramFile("conf_time_sync.txt"), text, false);
}

// A snapshot in list order, so a loop over it is not upset by changes to the model's list. It
// holds plain pointers and owns nothing, so it must not be kept beyond the life of the devices.
std::vector<model::TRSDevice*> DevicesOf(core::TfrmKesCore& form) {
  std::vector<model::TRSDevice*> out;
  for (script::TAbstractRSObj* o : *form.Model().Devices)
    if (auto* d = dynamic_cast<model::TRSDevice*>(o)) out.push_back(d);
  return out;
}

// A snapshot of the model's marks on the same terms as DevicesOf: list order, other types left
// out, nothing owned.
std::vector<access::TMark*> KeysOf(core::TfrmKesCore& form) {
  std::vector<access::TMark*> out;
  for (script::TAbstractRSObj* o : *form.Model().Marks)
    if (auto* k = dynamic_cast<access::TMark*>(o)) out.push_back(k);
  return out;
}

// An empty result stands for no folder, and loading and saving the device files both stop on it.
std::string DevConfFolder() {
  model::IOwnerMainClass* owner = model::CoreOwner();
  return owner != nullptr ? owner->GetDevConfFolder() : std::string();
}

// The name alone does not mean that the file exists. It may be empty, so the savers test it, and
// FileExists answers false for an empty name.
std::string ConfigurationFileName(const model::TRSDevice& device) {
  return device.CacheFileName("Device_", ".cnu");
}

// Kept apart from the configuration file, so that either one can be missing or damaged without the
// loss of the other.
std::string KeyListFileName(const model::TRSDevice& device) {
  return device.CacheFileName("DeviceKeyList_", ".ki");
}

// --- Device list ----------------------------------------------------------------------------

void GetDeviceListExecute(TClientServices& s, TRpcCall& call) {
  call.Return.AddItemStruct(BuildDeviceList(DevicesOf(s.Form())));
}

// The direct return only confirms that the request was taken. The list is built when the posted
// record is handled, so it shows the devices as they are then. A caller that fails the check
// leaves no pending request behind.
void GetDeviceListAsyncExecute(TClientServices& s, TRpcCall& call) {
  RunGateway(call, true, [&] {
    if (!s.CheckGatewayCaller(call, call.FirstStruct())) return;
    const int64_t id = s.PushRequest(call);
    // The record's value is 0 because this operation concerns no single device; its handler uses
    // only the request id.
    s.Form().PostOperation(core::kOpGetDeviceListAsync,
                           std::make_unique<TOperationRecord>(TOperationRecord{0, id}));
    PRpcStruct result = Struct();
    result->AddItemBoolean("Result", true);
    call.Return.AddItemStruct(result);
  });
}

// Answers with plain strings: "True" alone on success, or "False" followed by the message. The
// routine runs within the call, so the client has the outcome at once.
void ExecuteMethodExecute(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        if (call.Params.empty()) throw platform::Exception(W("Неверное количество параметров"_w));
        const TRpcStruct* request = call.FirstStruct();
        if (!request) throw platform::Exception(W("Неверный тип названия параметра"_w));
        if (!request->ItemExists("MethodName"))
          throw platform::Exception(W("Навание метода не передано"_w));
        const std::string name = StringMember(*request, "MethodName", "");
        // The published methods are the access-data refresh routines, run
        // on the request's Action and DataList with no pending request.
        const TRefreshEntry* entry = FindRefreshRoutine(name);
        if (entry == nullptr) throw platform::Exception(W("Метод не найден"_w));
        const int data = request->IndexOfName("DataList");
        if (data < 0) throw rpc::ERPCTagValueError("DataList", "Tag was not found");
        // A missing DataList is an error, but one that is present without being an array runs the
        // routine on an empty list.
        rpc::TRpcArray items;
        if (request->GetItem(data).IsArray() && request->GetItem(data).GetAsArray())
          items.Assign(*request->GetItem(data).GetAsArray());
        // A missing Action means 3, and so does a value that is not held as an integer.
        const rpc::TTagValue action =
            rpc::ReadTagValue("Action", *request, rpc::kTagInteger, 3, true);
        TRefreshRun run{s};
        entry->Routine(run,
                       static_cast<uint8_t>(
                           std::holds_alternative<int32_t>(action) ? std::get<int32_t>(action) : 3),
                       items);
        // Added only after the routine has returned, so an exception in it cannot leave a "True"
        // in front of the "False".
        call.Return.AddItemString("True");
      },
      [&](const std::string& message) {
        call.Return.AddItemString("False");
        call.Return.AddItemString(message);
      });
}

void GetDeviceConfigurationStatusExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    // A null status adds nothing, and the call then returns without a value.
    if (PRpcStruct status = DeviceConfigurationStatus(DevicesOf(s.Form())))
      call.Return.AddItemStruct(status);
  });
}

// The checks run here so that a bad request fails within the call. AnswerGetDeviceConfiguration
// repeats them, since the device or its configuration may be gone by the time the record is
// handled.
void GetDeviceConfigurationExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    const TRpcStruct* request = call.FirstStruct();
    if (!request) throw platform::Exception(W("Неверное количество параметров"_w));
    model::TRSDevice* device = RequestDevice(s.Form(), *request);
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!ConfigurationRead(*device))
      throw platform::Exception(W("Конфигурация прибора не считана"_w));
    const int64_t id = s.PushRequest(call);
    // The address travels in a signed 32-bit field, and the handler casts it back to unsigned.
    // 0x80000001, for example, is carried as -2147483647 and comes out unchanged.
    s.Form().PostOperation(
        core::kOpGetDeviceConfiguration,
        std::make_unique<TOperationRecord>(TOperationRecord{
            static_cast<int32_t>(static_cast<uint32_t>(device->DeviceAddress)), id}));
  });
}

void GetDeviceParametersExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    s.Form().PostOperation(core::kOpGetDeviceParameters);
    PRpcStruct result = Struct();
    result->AddItemBoolean("Result", true);
    call.Return.AddItemStruct(result);
  });
}

void FillTableExecute(TClientServices& s, TRpcCall& call) {
  const TRpcStruct* request = call.FirstStruct();
  // A request without RecordsList, or with one that is not an array, leaves the old table as it
  // was.
  if (!request || !request->ItemExists("RecordsList")) return;
  const rpc::PRpcArray items = request->GetItemByName("RecordsList").GetAsArray();
  if (!items) return;
  std::vector<core::TScheduleItem>& table = s.Form().ConfigTables().Schedules();
  // Replaces the whole table, and an empty list clears it. The size is set first so that entries
  // can be filled by index: of three records with the second not a struct, the table has three
  // entries and only the first is filled.
  table.assign(static_cast<size_t>(items->GetCount()), core::TScheduleItem{});
  // A record that cannot be read ends the filling; the entries after it stay
  // empty and the client is not told.
  RunSwallowed(call, [&] {
    for (int i = 0; i < items->GetCount(); ++i) {
      const rpc::PRpcStruct item = items->GetItem(i).GetAsStruct();
      if (!item) return;
      core::TScheduleItem& entry = table[static_cast<size_t>(i)];
      entry.ID = IntegerMember(*item, "ID", 0, false);
      entry.ScriptID = IntegerMember(*item, "ScriptID", 0, false);
      entry.TimeID = IntegerMember(*item, "TimeID", 0, false);
      // The three numbers of this record are already stored, so the entry at which the filling
      // stops can have its ids but no text.
      if (!item->ItemExists("Text")) return;
      entry.Text = item->GetItemByName("Text").GetAsString();
    }
  });
}

// --- Configuration read and write -----------------------------------------------------------

void RemoveDeviceFromKeys(TClientServices& s, model::TRSDevice& device) {
  // A key with no list of pending writes is skipped. Only this device is taken out, and the key's
  // writes to other devices stay.
  for (access::TMark* key : KeysOf(s.Form()))
    if (model::TCollectItems* pending = key->PendingWrites()) pending->Remove(&device);
}

// Must run before the commands of a read or write are queued, because OnRequestNumber counts them
// under the request id passed as tag. The callbacks keep a plain pointer to the services, which
// must outlive them. Installing again replaces the earlier ones, and OnKeyListComplete is left
// alone because only a read sets it.
void InstallDeviceCallbacks(TClientServices& s, model::TRSDevice& device) {
  TClientServices* services = &s;
  device.OnConfigAnswer = [services](model::TRequestRecord* request, int32_t,
                                     const std::string& answer, model::TRSDevice* d) {
    DeviceOperationStep(*services, request, answer, d);
  };
  device.OnRawAnswer = [services](model::TRequestRecord* request, int32_t,
                                  const std::string& answer,
                                  model::TRSDevice*) { services->CommandDone(request, answer); };
  device.OnRequestNumber = [services](uint64_t tag) { return DeviceCommandQueued(*services, tag); };
  // The numbers arrive as tag, kind, id and are passed on as id, kind, tag. They convert to each
  // other silently, so a mix-up of the order would compile.
  device.OnMessage = [services](model::TRSDevice* d, const std::string& text, uint64_t tag,
                                int32_t kind, const std::string& operation, int32_t id) {
    services->SendCommentAnswer(d, text, id, operation, kind, tag);
  };
  // A write that ended before its reset left the line gives the line back
  // now.
  device.OnResetDone = [services](model::TRSDevice* d) {
    // While the operation is not done, commands are still to come, and DeviceOperationStep ends
    // the transfer after the last of them.
    const devconf::TDeviceConf* conf = d ? d->Configuration() : nullptr;
    if (services->HasForm() && conf && conf->Operation() == devconf::kOperationDone)
      EndTransfer(services->Form(), d);
  };
}

// Finds the device by DeviceID if given, otherwise by address, asks a device of unknown type for
// its version, offers the cached configuration and then starts the read from the device. The read
// starts whether or not a cache was found; a cache only lets the client be told earlier.
void ReadConfigurationExecute(TClientServices& s, TRpcCall& call) {
  RunGateway(call, false, [&] {
    if (call.Params.empty()) throw EXmlRpcError(111, "List of parameters is empty");
    const TRpcStruct* request = call.FirstStruct();
    if (!s.CheckGatewayCaller(call, request)) return;
    if (!request) throw EXmlRpcError(111, "List of parameters is empty");
    core::TfrmKesCore& form = s.Form();
    // Worked out even when DeviceID picks the device, because the message for a device not found
    // prints its parts.
    const uint64_t address = AddressFromRpcStruct(*request);
    model::TRSDevice* device =
        request->ItemExists("DeviceID")
            ? FindDeviceByID(DevicesOf(form), IntegerMember(*request, "DeviceID", 0, false))
            : FindDeviceByAddress(DevicesOf(form), address);
    if (!device)
      throw EXmlRpcError::CreateFmt(123, "Device with address %d/%d/%d was not found",
                                    model::AddressPort(address), model::AddressPanel(address),
                                    model::AddressDevice(address));
    // A read that does not start leaves the line as it found it: only the
    // read's end would switch it back.
    bool switched = false;
    try {
      if (device->DevType == 0) {
        // The panel's version first, while the client waits: without it the
        // panel's memory layout is not known. The panel answers it only on a
        // line that polls directly.
        EnterDirectPolling(form, *device);
        // Set only after the switch has returned, so the handler below undoes a switch made by
        // this call and no other.
        switched = true;
        // The braces build the string byte by byte, so the zero bytes stay in the command; a C
        // string would end at the first of them.
        const std::string answer = device->SendAndWait(std::string{
            static_cast<char>(device->OwnAddress), 6, 0, static_cast<char>(kPanelVersion), 0, 0});
        if (answer.empty()) throw EXmlRpcError(135, W("Нет ответа от Q715-ПКУ"_w));
        // The version is taken from the fifth byte, so a shorter answer must be refused before it
        // is indexed.
        if (answer.size() < 5 || answer[2] != 0)
          throw EXmlRpcError(136, W("Не верный ответ от Q715-ПКУ"_w));
        // Goes through uint8_t because char may be signed: a byte of 0x90 must give 144, not -112.
        device->SetVersion(static_cast<uint8_t>(answer[4]));
      } else if (device->States().IndexOfState(kNoConnection) >= 0) {
        throw EXmlRpcError(123, W("Прибор не найден на интерфейсе"_w));
      }
      // Comes after the checks above, so a call that is refused leaves the pending key writes to
      // this device as they were.
      RemoveDeviceFromKeys(s, *device);
      // Pushed only once the device is found and reachable, so the errors above leave no pending
      // request that nobody would answer.
      const int64_t id = s.PushRequest(call);
      if (LoadCachedConfiguration(s, *device, false))
        form.PostOperation(core::kOpReadConfigurationKnown,
                           std::make_unique<TOperationRecord>(TOperationRecord{device->ID(), id}));
      InstallDeviceCallbacks(s, *device);
      // A key list read after the configuration that holds no key reports no
      // step: its end is the final answer.
      TClientServices* services = &s;
      device->OnKeyListComplete = [services](model::TRSDevice* d, int32_t, uint64_t tag) {
        const int64_t request = static_cast<int64_t>(tag);
        const int index = services->Pending().IndexOf(request);
        // DeviceOperationStep zeroes both counts before the key read, so an empty key list gives 0
        // equal to 0 and is closed here. While key commands are unanswered the counts differ, and
        // the final answer is left to DeviceOperationStep.
        if (!d || index < 0 ||
            services->Pending().GetCompletedCount(index) !=
                services->Pending().GetCommandCount(index))
          return;
        const rpc::PRpcStruct query = PendingStruct(services->Pending().GetItem(index));
        SendFinal(*services, d,
                  query ? StringMember(*query, "MethodName", kUnknownMethod)
                        : std::string(kUnknownMethod),
                  false, request);
        SaveKeyListFile(*d);
      };
      // Comes last because the commands it queues are counted through the callbacks installed
      // above, with the request id as their tag.
      device->ReadConfiguration(1, static_cast<uint64_t>(id));
    } catch (...) {
      if (switched) RestoreTransferMode(form);
      throw;
    }
  });
}

// Queues the write and returns, and the progress and the end reach the client through
// DeviceOperationStep. The configuration must have been read before, since the write sends the
// changes made to it.
void WriteConfigurationExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    const TRpcStruct* request = call.FirstStruct();
    if (call.Params.empty() || !request)
      throw platform::Exception(W("Неверное количество параметров"_w));
    const std::vector<model::TRSDevice*> devices = DevicesOf(s.Form());
    model::TRSDevice* device =
        request->ItemExists("ID") ? FindDeviceByID(devices, IntegerMember(*request, "ID", 0, false))
                                  : FindDeviceByAddress(devices, AddressFromRpcStruct(*request));
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!device->Configuration()) throw platform::Exception(W("Конфигурация прибора не считана"_w));
    const int64_t id = s.PushRequest(call);
    // Without the callbacks the queued commands would not be counted, and the test for a count of
    // zero below would report the write as finished while it was still running.
    InstallDeviceCallbacks(s, *device);
    if (!device->WriteConfiguration(static_cast<uint64_t>(id))) return;
    // With no cell changed the write queues no counted command, so no step
    // would ever end it and the client would wait for good: it ends here.
    rpc::TRPCStack& pending = s.Pending();
    const int index = pending.IndexOf(id);
    // A negative index means that the request is no longer pending. A count above zero means that
    // steps will come and finish it.
    if (index < 0 || pending.GetCommandCount(index) != 0) return;
    // Set before EndTransfer: if a reset is still queued, the line is given back by OnResetDone,
    // which acts only on an operation that is done.
    if (devconf::TDeviceConf* conf = device->Configuration())
      conf->SetOperation(devconf::kOperationDone);
    SendFinal(s, device, StringMember(*request, "MethodName", kUnknownMethod), false, id);
    EndTransfer(s.Form(), device);
  });
}

// Counts one more command for the request and returns the new total, so three commands get 1, 2
// and 3. Id 0 or an id that is no longer pending gives -1 and counts nothing.
std::int32_t DeviceCommandQueued(TClientServices& s, std::uint64_t requestId) {
  if (!s.HasForm() || requestId == 0) return -1;
  rpc::TRPCStack& pending = s.Pending();
  const int index = pending.IndexOf(static_cast<int64_t>(requestId));
  if (index < 0) return -1;
  const int32_t count = pending.GetCommandCount(index) + 1;
  pending.SetCommandCount(index, count);
  return count;
}

// Turns one answered command into a progress answer and, once the counts meet, closes the phase. A
// configuration read then either starts the key list read under the same request id or ends the
// request.
void DeviceOperationStep(TClientServices& s, model::TRequestRecord* command,
                         const std::string& comment, model::TRSDevice* device) {
  if (!command || !s.HasForm()) return;
  rpc::TRPCStack& pending = s.Pending();
  const int64_t id = static_cast<int64_t>(command->Tag);
  int index = pending.IndexOf(id);
  // Commands tagged 0 belong to no client request, and a request already removed wants no more
  // answers.
  if (id == 0 || index < 0) return;
  // A copy, so what is read from it below does not depend on the item keeping its place in the
  // stack.
  const rpc::TRpcStackItem item = pending.GetItem(index);
  const rpc::PRpcStruct request = PendingStruct(item);
  if (!item.Params || item.Params->Results.empty()) return;
  const std::string method =
      request ? StringMember(*request, "MethodName", kUnknownMethod) : std::string(kUnknownMethod);
  // Every answer was counted as done (the device's raw-answer handler) before
  // its step comes here.
  const int32_t count = pending.GetCommandCount(index);
  const int32_t completed = pending.GetCompletedCount(index);
  const uint8_t kind = command->Operation;

  PRpcStruct step = Struct();
  step->AddItemBase64("Comment", comment);
  // Whole percent, rounded down: 3 of 8 commands give 300 / 8 = 37. A count of zero gives 0 and
  // avoids the division.
  step->AddItemInteger("Progress", count < 1 ? 0 : completed * 100 / count);
  if (kind == kOpRead) step->AddItemBoolean("ShowConfigurationProgress", true);
  const devconf::TDeviceConf* configuration = device ? device->Configuration() : nullptr;
  if (kind == kOpKeys || kind == kOpSecondList) {
    step->AddItemBoolean("ShowKeysProgress", true);
    step->AddItemInteger("KeysCount",
                         configuration && configuration->KeyList()
                             ? static_cast<int32_t>(configuration->KeyList()->GetCount())
                             : 0);
  }
  // Only a command that carries a key adds key and person details. If that key is no longer in the
  // model, the step goes out without them.
  if (command->KeyID > 0) {
    const int k = s.Form().Model().IndexOfMark(command->KeyID);
    if (auto* key = k >= 0 ? dynamic_cast<access::TMark*>((*s.Form().Model().Marks)[k]) : nullptr) {
      // The comparison is made only when the key has no status lists yet, so a long run of key
      // commands does not repeat it for every answer.
      if (!key->DeviceStatusLists) key->CompareWithDevices();
      step->AddItemInteger("PasswordID", key->ID());
      step->AddItemBoolean("PasswordStatus", key->IsInSyncOnAllDevices());
      step->AddItemString("KeyCode", key->CodeText2);
      if (model::TKesPersonal* owner = key->Owner()) {
        step->AddItemInteger("PersonID", owner->ID());
        step->AddItemString("PersonName", owner->GetShortName());
      }
    }
  }
  step->AddItemInteger("CommandCount", count);
  step->AddItemInteger("CommandIndex", command->RequestNumber);
  // Only the single steps of this refresh are held back; its final answer is still sent below.
  if (!(kind == kOpRefresh && method == "RefreshTablesData"))
    s.SendAsyncAnswer(device, rpc::GetAnswerMethodName(method), step, false, false, id);
  // The end is found by equality, so further commands of a phase must be queued before the last
  // earlier one is answered. Otherwise the final answer would go out too soon.
  if (count != completed) return;

  // Every command has reported.
  devconf::TDeviceConf* conf = device ? device->Configuration() : nullptr;
  const bool configurationRead = kind == kOpRead;
  // A configuration read is left out, since its key list may still have to be read. Its operation
  // is set to done further down or at the end of the keys.
  if (conf && (kind == kOpWrite || kind == kOpKeys || kind == kOpSecondList))
    conf->SetOperation(devconf::kOperationDone);
  SendFinal(s, device, method, configurationRead, id);
  EndTransfer(s.Form(), device);
  if (!device) return;
  if (kind == kOpRead || kind == kOpWrite) {
    if (configurationRead) {
      try {
        device->ReadConfigurationComplete();
      } catch (const std::exception& e) {
        // An image the configuration cannot take (a key count beyond the
        // capacity): the client hears why, and the read ends there.
        s.SendCommentAnswer(device, e.what(), 0, method, 1, static_cast<uint64_t>(id));
        // No key list read will follow, so nothing later would remove the request.
        pending.Remove(id);
        return;
      }
      const int32_t type = device->DevType;
      if (type == kType4 || type == kType16 || type == kType34) {
        ResetCounts(pending, id);
        // When no key list read starts, no further step will come for this id, so the request is
        // dropped here.
        if (!device->ReadKeyList(static_cast<uint64_t>(id))) pending.Remove(id);
      } else {
        // Devices of other types have no key phase here, so the request and the operation both end
        // with the configuration.
        pending.Remove(id);
        if (conf) conf->SetOperation(devconf::kOperationDone);
      }
    }
    // Reached after a write as well as a read, so the cache file saved next holds the
    // configuration as it stands after either.
    ApplyDeviceConfiguration(s, *device);
    SaveConfigurationFile(*device);
  }
  // A finished kOpSecondList shows the same key progress to the client but does not save the key
  // list.
  if (kind == kOpKeys) SaveKeyListFile(*device);
}

// --- The line of a console in transfer ----------------------------------------------------

namespace {

// Null when the form has no line manager or the manager has no port of that number. The port is
// taken from the packed address.
lines::TComPortProperty* LineOf(core::TfrmKesCore& form, const model::TRSDevice& device) {
  lines::TMRSS* manager = form.mRSS();
  return manager ? manager->FindPortByNumber(static_cast<int>(model::AddressPort(device.RSAddress)))
                 : nullptr;
}

}  // namespace

// Saves the line's mode on the device, switches the line and names the device to the form, which
// is what RestoreTransferMode needs to undo it. Each switch must end in that method, directly or
// through EndTransfer.
void EnterDirectPolling(core::TfrmKesCore& form, model::TRSDevice& device) {
  lines::TComPortProperty* line = LineOf(form, device);
  // A second transfer while the line already polls directly keeps the mode
  // saved by the first: saved again, the console's mode would be lost.
  if (device.TransferMode != 1 && device.TransferMode != 2)
    device.SetTransferMode(line && line->Session() ? line->Session()->LineMode() : -1);
  if (line) line->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopStandart));
  form.SetTransferModeDevice(device.ID(), device.RSAddress);
}

// The device id decides when the form holds one. Only when it is -1 does the address count, and an
// address of 0 means that no device is in transfer.
bool InTransfer(core::TfrmKesCore& form, const model::TRSDevice& device) {
  const std::int32_t id = form.TransferModeDevice();
  return id != -1
             ? device.ID() == id
             : form.TransferModeAddress() != 0 && device.RSAddress == form.TransferModeAddress();
}

// A null device skips both tests below and gives back whatever line is switched.
void EndTransfer(core::TfrmKesCore& form, model::TRSDevice* device) {
  // Only the end of the device in transfer gives its line back; another
  // device's operation ending meanwhile leaves the line polling directly.
  if (device && !InTransfer(form, *device)) return;
  // Its reset still waits on the line, which would drop it in the other
  // mode: the reset's end gives the line back.
  if (device && device->ResetQueued()) return;
  RestoreTransferMode(form);
}

void RestoreTransferMode(core::TfrmKesCore& form) {
  // Looks the device up in the same order as InTransfer, by id first and then by address, so both
  // speak of the same device.
  const std::int32_t id = form.TransferModeDevice();
  model::TRSDevice* device =
      id != -1 ? FindDeviceByID(DevicesOf(form), id)
               : (form.TransferModeAddress() != 0
                      ? FindDeviceByAddress(DevicesOf(form), form.TransferModeAddress())
                      : nullptr);
  // A saved mode of 1 selects row 0 and 2 selects row 1. With -1 nothing was saved and the line is
  // not touched.
  if (device && (device->TransferMode == 1 || device->TransferMode == 2)) {
    // Mode 1 polls directly, mode 2 through the console: the two rows of
    // the loop-interface list.
    if (lines::TComPortProperty* line = LineOf(form, *device))
      line->SetLoopInterface(device->TransferMode - 1);
    // Clearing the saved mode lets the next EnterDirectPolling save the line's mode afresh.
    device->SetTransferMode(-1);
  }
  // Done even when the device is no longer found; otherwise the form would go on naming it as in
  // transfer.
  form.SetTransferModeDevice(-1);
}

// --- Configuration status, image and the refresh of the lists -------------------------------

void ApplyDeviceConfiguration(TClientServices& s, model::TRSDevice& device) {
  TFormAccessData data(s.Form());
  TDeviceImages(data).ApplyDeviceConfiguration(device);
}

void ApplyAllDeviceConfigurations(TClientServices& s) {
  for (model::TRSDevice* device : DevicesOf(s.Form()))
    if (device->Configuration()) ApplyDeviceConfiguration(s, *device);
}

// Loads what the cache holds for devices that have no configuration yet. The results are ignored,
// because a device without a usable cache simply stays without one.
void LoadDeviceConfigurations(TClientServices& s) {
  if (DevConfFolder().empty()) return;
  for (model::TRSDevice* device : DevicesOf(s.Form())) LoadCachedConfiguration(s, *device, true);
}

void SaveDeviceFiles(TClientServices& s) {
  if (DevConfFolder().empty() || !s.HasForm()) return;
  for (model::TRSDevice* device : DevicesOf(s.Form())) {
    // A device whose configuration has no key list is skipped altogether, so its configuration
    // file is not written here either.
    if (!device->Configuration() || !device->Configuration()->KeyList()) continue;
    SaveConfigurationFile(*device);
    SaveKeyListFile(*device);
  }
}

// --- Time windows and access groups ---------------------------------------------------------

namespace {

// Checks the request and queues the answer for either list; AnswerComparedList builds it later.
// The return value only says that the request was taken.
void ComparedList(TClientServices& s, TRpcCall& call, bool windows) {
  RunCode1(call, [&] {
    if (call.Params.empty())
      throw platform::Exception(W("Неверное количество параметров запроса"_w));
    const TRpcStruct* request = call.FirstStruct();
    model::TRSDevice* device = request ? RequestDevice(s.Form(), *request) : nullptr;
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!device->Configuration()) throw platform::Exception(W("Конфигурация прибора не считана"_w));
    // Only time windows must have been compared. A device without a group list goes on and gets an
    // empty one.
    if (windows && !TimeWindowList(*device))
      throw platform::Exception(W("Окна времени не сравнены"_w));
    const int64_t id = s.PushRequest(call);
    // The record carries a position in the model's device list, unlike the configuration
    // operations, which carry an address or an ID. AnswerComparedList turns it back with DeviceAt.
    s.Form().PostOperation(
        windows ? core::kOpGetComparedTimeList : core::kOpGetComparedGroupList,
        std::make_unique<TOperationRecord>(TOperationRecord{PositionOf(s.Form(), device), id}));
    call.Return.AddItemBoolean(true);
  });
}

// {<list>: [{<index>: r, <list>: [{<id>, <name>}]}]} for rows 1 and up.
rpc::PRpcArray Rows(const access::TIdenticalItemsList* list, const char* indexName,
                    const char* listName, const char* idName, const char* nameName,
                    const std::function<const model::TCoreKesObj*(int32_t)>& find) {
  // Stays empty for a null list, so the answer always has its array.
  auto rows = std::make_shared<rpc::TRpcArray>();
  for (int32_t r = 1; list && r < list->RowCount; ++r) {
    PRpcStruct row = Struct();
    row->AddItemInteger(indexName, r);
    auto ids = std::make_shared<rpc::TRpcArray>();
    for (int32_t c = 0; c < list->GetRowLength(r); ++c) {
      PRpcStruct entry = Struct();
      const int32_t id = list->GetItem(r, c);
      entry->AddItemInteger(idName, id);
      // An id that is not in the model is still listed, only without a name. Row 2 holding 5 and
      // 9, with 9 unknown, gives index 2 with 5 and its name, then 9 alone.
      if (const model::TCoreKesObj* o = find(id)) entry->AddItemString(nameName, o->Name);
      ids->AddItemStruct(entry);
    }
    row->AddItemArray(listName, ids);
    rows->AddItemStruct(row);
  }
  return rows;
}

void AnswerComparedList(TClientServices& s, const TOperationRecord& r, bool windows) {
  // If the position no longer leads to a device, the answer is still sent with empty lists, so the
  // client is not left waiting.
  model::TRSDevice* device = DeviceAt(s.Form(), r.Value);
  TFormAccessData data(s.Form());
  TDeviceImages images(data);
  PRpcStruct answer = Struct();
  if (windows) {
    answer->AddItemArray("TimeList", Rows(device ? TimeWindowList(*device) : nullptr, "TimeIndex",
                                          "TimeList", "TimeID", "TimeName",
                                          [&](int32_t id) { return images.FindTimeWindow(id); }));
  } else {
    answer->AddItemArray("GroupList", Rows(device ? GroupList(*device) : nullptr, "GroupIndex",
                                           "GroupList", "GroupID", "GroupName",
                                           [&](int32_t id) { return images.FindLevel(id); }));
    auto levels = std::make_shared<rpc::TRpcArray>();
    for (int i = 0; device && i < data.LevelCount(); ++i) {
      const access::TGroupAccess* level = data.LevelAt(i);
      // A negative result means that the level has no rights on this device. The levels that pass
      // are sent beside the device's own rows, so the client can compare the two.
      if (!level || level->FindDeviceRights(device->DeviceAddress) < 0) continue;
      PRpcStruct entry = Struct();
      entry->AddItemInteger("GroupID", level->ID());
      entry->AddItemString("GroupName", level->Name);
      levels->AddItemStruct(entry);
    }
    answer->AddItemArray("DBGroupList", levels);
  }
  s.SendAsyncAnswer(device, windows ? "SetComparedTimeList" : "SetComparedGroupList", answer, true,
                    true, r.RequestId);
}

// The edits at once: the device, its list member, each item.
template <class Edit>
void EditItems(TClientServices& s, TRpcCall& call, const std::string& method, const char* listName,
               std::string_view missing, Edit edit) {
  // Items are applied one after another and the first exception stops the rest, without undoing
  // anything. If the second of three fails, the first edit stays, the third is not tried and the
  // client gets the fault. Items that are not structs are skipped.
  try {
    const TRpcStruct* request = call.FirstStruct();
    if (!request) throw platform::Exception(W("Неверное количество параметров"_w));
    model::TRSDevice* device = RequestDevice(s.Form(), *request);
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!request->ItemExists(listName)) throw platform::Exception(std::string(missing));
    const rpc::PRpcArray items = request->GetItemByName(listName).GetAsArray();
    for (int i = 0; items && i < items->GetCount(); ++i)
      if (items->GetItem(i).IsStruct()) edit(*device, *items->GetItem(i).GetAsStruct());
  } catch (const std::exception& e) {
    SetCode1MethodFault(call.Return, method, e.what());
  }
}

// Raises the error that EditItems turns into the client's fault, so the edits can use the result
// without a null test.
devconf::TDeviceConf& ConfigurationOf(model::TRSDevice& device) {
  if (!device.Configuration()) throw platform::Exception(W("Конфигурация прибора не считана"_w));
  return *device.Configuration();
}

}  // namespace

void GetComparedTimeListExecute(TClientServices& s, TRpcCall& call) {
  ComparedList(s, call, true);
}

void GetComparedGroupListExecute(TClientServices& s, TRpcCall& call) {
  ComparedList(s, call, false);
}

void SetTimeWinOfIDExecute(TClientServices& s, TRpcCall& call) {
  TFormAccessData data(s.Form());
  TDeviceImages images(data);
  EditItems(s, call, "SetTimeWinOfID", "TimeList", "Не найден список окон времени"_w,
            [&](model::TRSDevice& device, const TRpcStruct& item) {
              // The -1 marks a missing member, and an item that lacks either number is skipped
              // without an error.
              const int32_t index = IntegerMember(item, "TimeIndex", -1, true);
              const int32_t id = IntegerMember(item, "TimeID", -1, true);
              if (index != -1 && id != -1) images.SetTimeWinInConfiguration(device, index, id);
            });
}

void ClearTimeWinOfIndexExecute(TClientServices& s, TRpcCall& call) {
  EditItems(s, call, "ClearTimeWinOfIndex", "TimeList", "Не найден список окон времени"_w,
            [&](model::TRSDevice& device, const TRpcStruct& item) {
              const int at = item.IndexOfName("TimeIndex");
              // An index sent as text is skipped here, while the other edits accept decimal text
              // through IntegerMember.
              if (at < 0 || !item.GetItem(at).IsInteger()) return;
              devconf::TTimeWins* windows = ConfigurationOf(device).TimeWins();
              const int32_t n = item.GetItem(at).GetAsInteger();
              // Time windows are numbered from 1, so with a count of 16 the valid indexes are 1 to
              // 16. The test comes before the access because n is the client's number.
              if (!windows || n < 1 || n > windows->Count())
                throw platform::ERangeError("Range check error");
              windows->GetTimeWin(n).Clear();
            });
}

void ClearGroupOfIndexExecute(TClientServices& s, TRpcCall& call) {
  EditItems(s, call, call.MethodName, "GroupList", "Не найден список уровней доступа"_w,
            [&](model::TRSDevice& device, const TRpcStruct& item) {
              const int at = item.IndexOfName("GroupIndex");
              // An item without GroupIndex is passed over; one whose index is not a number raises
              // an error and ends the edits.
              if (at < 0) return;
              devconf::TGroups* groups = ConfigurationOf(device).Groups();
              if (!groups) throw platform::ERangeError("Range check error");
              groups->GetGroup(IntegerMember(item, "GroupIndex", 0, false)).Clear();
            });
}

// Posted rather than done within the call like the other edits. Nothing is checked here: the
// device and the list are looked up in ExecuteSetGroupOfID, whose failures go to the log.
void SetGroupOfIDExecute(TClientServices& s, TRpcCall& call) {
  RunCode1Method(call, [&] {
    const int64_t id = s.PushRequest(call);
    s.Form().PostOperation(core::kOpSetGroupOfID,
                           std::make_unique<TOperationRecord>(TOperationRecord{0, id}));
  });
}

namespace {

// Adapts SendCommentAnswer to the sink's order of arguments. The services are captured by
// reference, so the sink must not outlive them.
TCommentSink CommentsOf(TClientServices& s) {
  return [&s](model::TRSDevice* device, const std::string& text, int32_t id,
              const std::string& method, int32_t type, int64_t request) {
    s.SendCommentAnswer(device, text, id, method, type, static_cast<uint64_t>(request));
  };
}

void ExecuteSetGroupOfID(TClientServices& s, int64_t id) {
  TFormAccessData data(s.Form());
  try {
    rpc::TRPCStack& pending = s.Pending();
    const int index = pending.IndexOf(id);
    if (index < 0)
      throw platform::Exception(platform::Format(
          std::string("Неверное значение RpcOperationID=%d"_w).c_str(), static_cast<int>(id)));
    // Kept as a copy for the length of the loop, since the request and its items are read from it
    // while comments are being sent.
    const rpc::TRpcStackItem item = pending.GetItem(index);
    const rpc::PRpcStruct request = PendingStruct(item);
    if (!request) throw platform::Exception(W("Неверный тип параметра"_w));
    model::TRSDevice* device = RequestDevice(s.Form(), *request);
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!request->ItemExists("GroupList"))
      throw platform::Exception(W("Не найден список уровней доступа"_w));
    TDeviceImages images(data);
    const rpc::PRpcArray items = request->GetItemByName("GroupList").GetAsArray();
    for (int i = 0; items && i < items->GetCount(); ++i) {
      if (!items->GetItem(i).IsStruct()) continue;
      const TRpcStruct& entry = *items->GetItem(i).GetAsStruct();
      // Both numbers are needed, and an entry without one of them is skipped while the rest go on.
      if (!entry.ItemExists("GroupIndex") || !entry.ItemExists("GroupID")) continue;
      images.SetGroupInConfiguration(*device, IntegerMember(entry, "GroupIndex", 0, false), true,
                                     CommentsOf(s), IntegerMember(entry, "GroupID", 0, false), id);
    }
    // Comes after the loop because the comments sent while groups are set still refer to this
    // request.
    pending.Remove(id);
  } catch (const std::exception& e) {
    data.ReportBadReference(e.what());
  }
}

// Code 211.
void AnswerGetDeviceConfiguration(TClientServices& s, const TOperationRecord& r) {
  try {
    model::TRSDevice* device =
        FindDeviceByAddress(DevicesOf(s.Form()), static_cast<uint32_t>(r.Value));
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    if (!ConfigurationRead(*device))
      throw platform::Exception(W("Конфигурация прибора не считана"_w));
    s.SendAsyncAnswer(nullptr, "GetDeviceConfiguration", ConfigurationAnswer(*device), true, true,
                      r.RequestId);
  } catch (const std::exception& e) {
    // The call returned long ago, so a failure can reach the client only as an ordinary answer
    // that carries an Error member.
    PRpcStruct error = Struct();
    error->AddItemString("Error", e.what());
    error->AddItemInteger("MessageType", 1);
    s.SendAsyncAnswer(nullptr, "GetDeviceConfiguration", error, true, false, r.RequestId);
  }
}

// Code 219: the cached configuration was loaded.
void AnswerKnownConfiguration(TClientServices& s, const TOperationRecord& r) {
  model::TRSDevice* device = FindDeviceByID(DevicesOf(s.Form()), r.Value);
  // The device may have been removed between the post and this handler; nothing is sent then.
  if (!device) return;
  // Sends two answers in place of the steps of a real read: the configuration first, then the
  // keys. The fourth argument is false on the first, as more follows under the same id, and true
  // on the second.
  PRpcStruct data = Struct();
  data->AddItemBoolean("EverythingIsComplete", true);
  data->AddItemInteger("Progress", 100);
  data->AddItemBoolean("ShowConfigurationProgress", true);
  s.SendAsyncAnswer(device, "ReadConfiguration", data, false, true, r.RequestId);
  const devconf::TDeviceConf* conf = device->Configuration();
  if (!conf || !conf->KeyList()) return;
  PRpcStruct keys = Struct();
  keys->AddItemBoolean("EverythingIsComplete", true);
  keys->AddItemInteger("Progress", 100);
  keys->AddItemBoolean("ShowKeysProgress", true);
  // The count goes out as a double here but as an integer in DeviceOperationStep, so the receiver
  // has to take both.
  keys->AddItemDouble("KeysCount", conf->KeyList()->GetCount());
  s.SendAsyncAnswer(device, "ReadConfiguration", keys, true, true, r.RequestId);
}

template <class Body>
void OnRecord(core::TfrmKesCore& form, platform::WPARAM code, Body body) {
  // The body is copied into the handler, so it must capture only what lives as long as the form's
  // handlers. A message without an operation record is ignored.
  form.SetOperationHandler(code, [body](platform::TMessage& msg) {
    if (const auto* r = msg.Record<TOperationRecord>()) body(*r);
  });
}

}  // namespace

// Ties each posted operation code to its handler, so it must run before the calls of this document
// post anything. The handlers keep a plain pointer to the services, which must outlive them.
void InstallDeviceOperations(TClientServices& s, core::TfrmKesCore& form) {
  TClientServices* services = &s;
  OnRecord(form, core::kOpGetDeviceListAsync, [services](const TOperationRecord& r) {
    services->SendAsyncAnswer(nullptr, "GetDeviceList",
                              BuildDeviceList(DevicesOf(services->Form())), true, true,
                              r.RequestId);
  });
  OnRecord(form, core::kOpGetDeviceConfiguration,
           [services](const TOperationRecord& r) { AnswerGetDeviceConfiguration(*services, r); });
  OnRecord(form, core::kOpReadConfigurationKnown,
           [services](const TOperationRecord& r) { AnswerKnownConfiguration(*services, r); });
  OnRecord(form, core::kOpGetComparedTimeList,
           [services](const TOperationRecord& r) { AnswerComparedList(*services, r, true); });
  OnRecord(form, core::kOpGetComparedGroupList,
           [services](const TOperationRecord& r) { AnswerComparedList(*services, r, false); });
  OnRecord(form, core::kOpSetGroupOfID,
           [services](const TOperationRecord& r) { ExecuteSetGroupOfID(*services, r.RequestId); });
  form.SetOperationHandler(core::kOpGetDeviceParameters, [](platform::TMessage&) {});
  // This operation carries no record, so it is set directly; through OnRecord its body would never
  // run.
  form.SetOperationHandler(core::kOpLoadDeviceConfigurations, [services](platform::TMessage&) {
    LoadDeviceConfigurations(*services);
  });
}

// --- Key call-backs -------------------------------------------------------------------------

std::int32_t StoreKeyItemInDevice(TClientServices& s, model::TRSDevice* device, std::int32_t id,
                                  std::int32_t kind, std::int64_t requestId) {
  // The two kinds of item that can be stored, an access level and a time window. Another kind
  // leaves the number at -1, and nothing is written.
  constexpr int32_t kLevel = 7, kWindow = 22;
  if (!device) return -1;
  TFormAccessData data(s.Form());
  TDeviceImages images(data);
  int32_t number = -1;
  if (kind == kLevel)
    number = images.AddGroupWithConfirmToConfiguration(*device, id, CommentsOf(s), requestId);
  else if (kind == kWindow)
    number = images.AddTimeWinToConfiguration(*device, id);
  // The item found no place in the configuration, so the device is not written.
  if (number < 0) return -1;
  images.ApplyDeviceConfiguration(*device);
  // Installed before the write so that its commands are counted under the request id and their
  // answers reach the client.
  InstallDeviceCallbacks(s, *device);
  device->WriteConfiguration(static_cast<uint64_t>(requestId));
  // The item's number in the configuration is returned as soon as the write has been asked for; it
  // does not mean that the device has taken it.
  return number;
}

void AddDevicesHoldingKey(TClientServices& s, access::TMark* key) {
  if (key) TKeyState::AddDevicesHoldingKey(*key, DevicesOf(s.Form()));
}

void InstallKeyCallbacks(TClientServices& s, access::TMark& key) {
  TClientServices* services = &s;
  // The handler's value1 carries the request id, passed on so that the write reports to the same
  // client request. The last argument is not used.
  key.SetWriteObjectHandler(
      [services](model::TRSDevice* device, int32_t id, int32_t kind, int32_t value1, int32_t) {
        return StoreKeyItemInDevice(*services, device, id, kind, value1);
      });
  key.OnBuildDeviceList = [services](access::TMark* k) { AddDevicesHoldingKey(*services, k); };
}

}  // namespace kes::services

namespace kes::services {

// --- The services object's device and key call-backs ----------------------------------------

void TClientServices::OnDeviceOperationStep(model::TRequestRecord* command,
                                            const std::string& comment, const std::string&,
                                            model::TRSDevice* device) {
  // The third argument, an unnamed string, is not passed on.
  DeviceOperationStep(*this, command, comment, device);
}

std::int32_t TClientServices::OnDeviceCommandQueued(std::uint64_t requestId) {
  // Needs no test for the form, because the free function makes it and returns -1.
  return DeviceCommandQueued(*this, requestId);
}

void TClientServices::ApplyAllDeviceConfigurations() {
  // The qualification is needed: inside the class the plain name would find this method and not
  // the free function.
  if (HasForm()) services::ApplyAllDeviceConfigurations(*this);
}

void TClientServices::SaveDeviceFiles() {
  services::SaveDeviceFiles(*this);
}

std::int32_t TClientServices::StoreKeyItemInDevice(model::TRSDevice* device, std::int32_t id,
                                                   std::int32_t kind, std::int64_t requestId) {
  // Without a form there is no model to take the item from, and -1 tells the caller that nothing
  // was stored.
  return HasForm() ? services::StoreKeyItemInDevice(*this, device, id, kind, requestId) : -1;
}

void TClientServices::AddDevicesHoldingKey(model::TMark* key) {
  // A key of another class becomes null in the cast, and the free function ignores null.
  if (HasForm()) services::AddDevicesHoldingKey(*this, dynamic_cast<access::TMark*>(key));
}

}  // namespace kes::services
