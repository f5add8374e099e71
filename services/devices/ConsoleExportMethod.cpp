// ConvertBaseIntoPKU: the console's version query and the export run around
// FillConsoleImage, with the new image built aside and given to the console
// only once it is whole.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Razdel.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "model/params/DataFiles.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/access/KeyMethods.h"
#include "services/devices/ConsoleExport.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "xmlrpc/RpcLog.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using platform::literals::operator""_w;

namespace {

constexpr const char* kMethod = "ConvertBaseIntoPKU";
constexpr std::string_view kAsyncLog = "asynch.txt";
using model::kDescriptionFile;
// Protocol command of the console's version query.
constexpr char kVersionQuery = 13;
// The console's device type.
constexpr int32_t kConsoleType = 0;

void AsyncLog(const std::string& line) {
  rpc::TLogFile::Write(kAsyncLog, line);
}

// The result keeps the slot numbers of the model array: an empty slot, or an object of another
// class, becomes nil at the same index instead of being dropped. A missing array gives an empty
// list.
template <class T>
std::vector<T*> Typed(const script::TCoreItems& items) {
  std::vector<T*> typed;
  if (!items) return typed;
  typed.reserve(items->size());
  for (script::TAbstractRSObj* item : *items) typed.push_back(dynamic_cast<T*>(item));
  return typed;
}

// The request's member as an array; nil when it is missing.
const rpc::TRpcArray* ArrayMember(const rpc::TRpcStruct* request, const char* name,
                                  rpc::PRpcArray& holder) {
  // A member that is there but is no array counts as missing too. The caller's holder keeps the
  // array alive, so the returned pointer must not be used after the holder is gone.
  if (request == nullptr || !request->ItemExists(name)) return nullptr;
  const rpc::TRpcCustomItem& item = request->GetItemByName(name);
  if (!item.IsArray()) return nullptr;
  holder = item.GetAsArray();
  return holder.get();
}

// The version chooses the description to load, so it is checked against 16 bits first: 65536 would
// otherwise be cut to 0 and ask for the layout of another version.
std::unique_ptr<devconf::TPKUConfiguration> NewImage(const model::TRSDevice& console) {
  auto conf = std::make_unique<devconf::TPKUConfiguration>();
  if (console.Version < 0 || console.Version > 0xFFFF)
    throw platform::ERangeError("Range check error");
  const auto version = static_cast<uint16_t>(console.Version);
  bool loaded = false;
  try {
    loaded = conf->LoadDeviceDescription(platform::ProgramFile(kDescriptionFile), kConsoleType,
                                         version, 0, false);
  } catch (const std::exception&) {
    // A failed load, whether it returns false or throws, ends in the one message below; the text
    // of the first exception does not reach the caller.
    loaded = false;
  }
  if (!loaded || conf->EEPROM() == nullptr)
    throw platform::Exception("Не загружен файл с конфигурационными параметрами"_w.data());
  conf->SetAddress(console.OwnAddress);
  conf->SetDeviceType(kConsoleType);
  conf->SetDeviceVersion(version);
  // The device ID is passed on as 32 bits; a longer address raises instead of losing its high part
  // in the cast.
  if (console.RSAddress > 0xFFFFFFFFu) throw platform::ERangeError("Range check error");
  conf->SetDeviceID(static_cast<uint32_t>(console.RSAddress));
  return conf;
}

}  // namespace

// Runs wholly inside one try block, so a standard exception from the export ends as an error
// answer and does not reach the caller. Of the two flags on an answer, reports carry false and
// false, the finished export true and true, an error true and false.
void ExecuteConvertBaseIntoPKU(TClientServices& s, int32_t consoleID, int64_t requestId) {
  try {
    AsyncLog(std::string("Анализ"_w));
    core::TfrmKesCore& form = s.Form();
    model::TRSDevice* console = FindDeviceByID(DevicesOf(form), consoleID);
    if (console == nullptr)
      throw platform::Exception(platform::Format("Прибор не найден ID=%d"_w.data(), consoleID));
    // Only the ID is passed in, so the request is fetched back from the pending list; the caller
    // must have pushed it first.
    const int index = s.Pending().IndexOf(requestId);
    if (index < 0) throw platform::Exception("Не найдена RPC-команда"_w.data());
    const rpc::PRpcStruct request = PendingStruct(s.Pending().GetItem(index));
    // Declared at this level because input keeps bare pointers to these arrays until the fill is
    // over.
    rpc::PRpcArray broadcastHolder, passwordHolder;
    const rpc::TRpcArray* broadcast =
        ArrayMember(request.get(), "BroadcastObjectList", broadcastHolder);
    const rpc::TRpcArray* passwords = ArrayMember(request.get(), "PasswordList", passwordHolder);
    // Before anything is built: a refusal leaves the console's image as it was.
    TConsoleExportInput input;
    input.Pins = ResolveConsolePins(ReadConfiguredPins(), passwords);
    input.Broadcast = broadcast;
    input.PasswordList = passwords;

    std::unique_ptr<devconf::TPKUConfiguration> image = NewImage(*console);
    AsyncLog(std::string("заполнение"_w));
    image->Clear();

    const core::TModelArrays& model = form.Model();
    // The input holds spans, not copies, so these vectors must live until FillConsoleImage
    // returns; a temporary in their place would leave a dangling view.
    const std::vector<model::TRSDevice*> devices = DevicesOf(form);
    const auto partitions = Typed<access::TRSrazdel>(model.Razdels);
    const auto loops = Typed<model::TCoreKesObj>(model.Shleifs);
    const auto levels = Typed<access::TGroupAccess>(model.GroupAccesses);
    const auto keys = Typed<access::TMark>(model.Marks);
    input.Devices = devices;
    input.Partitions = partitions;
    input.Loops = loops;
    input.Levels = levels;
    input.Keys = keys;
    const core::TConfigTables& tables = form.ConfigTables();
    for (std::size_t i = 0; i < core::RecordCount<core::TDeviceTypeCountRecord>(tables); ++i) {
      const auto r = core::RecordOf<core::TDeviceTypeCountRecord>(tables, i);
      input.TypeRows.push_back({r.ID(), r.CountShl(), r.CountKey()});
    }
    TConsoleExportSink sink;
    // The reports name no device: nil keeps the device members out.
    sink.Report = [&](rpc::PRpcStruct report) {
      s.SendAsyncAnswer(nullptr, kMethod, std::move(report), false, false, requestId);
    };
    sink.RenameOverflow = [&](const model::TCoreKesObj& loop) {
      s.SendCommentAnswer(nullptr, RenameOverflowComment(loop), 0, kMethod, 1,
                          static_cast<uint64_t>(requestId));
    };
    FillConsoleImage(*image, *console, input, sink);

    console->SetConfiguration(std::move(image));
    AsyncLog(std::string("перед отсылкой ответа"_w));
    auto done = std::make_shared<rpc::TRpcStruct>();
    done->AddItemBoolean("ConvertBaseIsFinished", true);
    s.SendAsyncAnswer(nullptr, kMethod, done, true, true, requestId);
    AsyncLog(std::string("ответ отослан"_w));
  } catch (const std::exception& e) {
    const std::string message = e.what();
    AsyncLog(std::string("отсылка ошибки: "_w) + message);
    auto error = std::make_shared<rpc::TRpcStruct>();
    error->AddItemString("Error", message);
    error->AddItemInteger("MessageType", 1);
    s.SendAsyncAnswer(nullptr, kMethod, error, true, false, requestId);
  }
}

// An unknown ID or a device of another type is refused before the polling mode changes, so those
// two refusals have nothing to put back.
void ConvertBaseIntoPKUExecute(TClientServices& s, TRpcCall& call) {
  const rpc::TRpcStruct* request = call.FirstStruct();
  if (request == nullptr) throw platform::Exception("Неверное количество параметров"_w.data());
  const int32_t id = request->GetItemByName("ID").GetAsInteger();
  core::TfrmKesCore& form = s.Form();
  model::TRSDevice* console = FindDeviceByID(DevicesOf(form), id);
  if (console == nullptr)
    throw platform::Exception(platform::Format("Прибор с ID=%d не найден"_w.data(), id));
  if (console->DevType != kConsoleType)
    throw platform::Exception("Прибор с данным адресом не является ПКУ"_w.data());
  // The write that follows puts the line back (the window keeps the console
  // as its device in transfer).
  EnterDirectPolling(form, *console);
  // The string is built from a list of six characters because it holds zero bytes; a plain C
  // literal would end at the first of them.
  const std::string answer = console->SendAndWait(
      std::string{static_cast<char>(console->OwnAddress), 6, 0, kVersionQuery, 0, 0});
  if (answer.empty()) {
    RestoreTransferMode(form);
    throw platform::Exception("Нет ответа от Q715-ПКУ"_w.data());
  }
  // Five bytes is the least that lets answer[4], the version, be read. The polling mode is put
  // back before the throw, because nothing after the throw runs here.
  if (answer.size() < 5 || answer[2] != 0) {
    RestoreTransferMode(form);
    throw platform::Exception("Неверный ответ от Q715-ПКУ"_w.data());
  }
  // The cast keeps versions from 128 up positive where char is signed: byte 0xC8 gives 200, not
  // -56, which NewImage would refuse. The version is set before the export because NewImage reads
  // it.
  console->SetVersion(static_cast<uint8_t>(answer[4]));
  const int64_t requestId = s.PushRequest(call);
  ExecuteConvertBaseIntoPKU(s, id, requestId);
  // True says that the export was run, not that it succeeded: a failure has already gone out as
  // the error answer of the request.
  call.Return.AddItemBoolean(true);
}

}  // namespace kes::services
