/*
 * Serves the clients' key requests: status lists, synchronization with the devices, full
 * information on one key, reading a code at a reader, and finding or deleting keys that devices
 * hold. Most handlers work in two halves: the Execute function keeps the request in the pending
 * table and posts a TOperationRecord, and the operation registered by InstallKeyOperations does
 * the work later and answers asynchronously under the request's ID. The pending entry joins the
 * halves: its parameters are read again through PendingStruct, and its command counters follow the
 * device answers. InstallKeyOperations therefore has to run before a posted code can be served.
 * Reading a code, reading a device's key list and clearing one device go to the device straight
 * from the handler.
 */
#include "services/access/KeyMethods.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/mrssess.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "core/window/CoreMessages.h"
#include "core/window/KesCore.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "devconf/kesent.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "services/FailureForms.h"
#include "services/gateway/GatewayErrors.h"
#include "services/access/KeyState.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using platform::literals::operator""_w;
using rpc::PRpcStruct;
using rpc::TRpcStruct;

namespace {

// The DevType values for which ReadDeviceKeyListExecute starts a read; a device of another type
// gets no request.
constexpr int32_t kType4 = 4, kType16 = 16;
constexpr const char* kReaderLog = "get_key_from_reader.txt";
constexpr const char* kSyncMethod = "SynchronizeOneKey";
// Also the method name of the answers of ListWithNotWantedKeys, so a client receives both device
// lists under one name.
constexpr const char* kDuplicatesMethod = "GetDeviceListWithDuplicates";
// Digits of a code a log line shows.
constexpr std::size_t kShownDigits = 4;
// Operation of a key record written by a request.
constexpr uint8_t kOpOneKey = 7;

// Makes an owned string of a literal, so that messages can be joined with + and passed where
// std::string is wanted.
std::string W(std::string_view text) {
  return std::string(text);
}

PRpcStruct Struct() {
  return std::make_shared<TRpcStruct>();
}

// For a posted operation this says no more than that the request was taken; the outcome follows as
// an asynchronous answer.
PRpcStruct ResultTrue() {
  PRpcStruct r = Struct();
  r->AddItemBoolean("Result", true);
  return r;
}

// One line of a log that may name codes: the file is made readable by its
// owner only before the first line goes in.
void KeyLog(const std::string& file, const std::string& text) {
  const std::string path = platform::DesignPath(file);
  // The mode given to open applies to a file it creates; the fchmod below covers a file that
  // already exists with wider rights. O_APPEND and the absence of O_TRUNC keep the earlier lines.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Without the descriptor the mode could not be set, so the line is dropped rather than written
  // to a file others may read.
  if (fd < 0) return;
  // On the descriptor, not the name: a name swapped for a link in between
  // would hand the mode to whatever it points at.
  ::fchmod(fd, 0600);
  ::close(fd);
  devconf::WriteLogLine(path, text, false);
}

// Gives nullptr both for an unknown ID and for a model entry that is not a TMark, so callers need
// one check for the two cases.
access::TMark* KeyByID(core::TfrmKesCore& form, int32_t id) {
  const int k = form.Model().IndexOfMark(id);
  return k < 0 ? nullptr : dynamic_cast<access::TMark*>((*form.Model().Marks)[k]);
}

// Takes the ID as an integer or as text holding one: 15 and "15" both give 15. Any other type, or
// text that does not parse, ends in the throw at the bottom, so a caller never goes on with a
// made-up ID.
int32_t KeyIDMember(const TRpcStruct& s) {
  const rpc::TTagValue v = rpc::ReadTagValue("ID", s, rpc::kTagInteger, 0, false);
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* t = std::get_if<std::string>(&v)) {
    int32_t value = 0;
    if (platform::TryStrToInt(*t, value)) return value;
  }
  throw rpc::ERPCTagValueError("ID", "not an integer");
}

// A key without an employee gives an empty name, so the error messages can be formatted without a
// check of their own.
std::string OwnerName(const access::TMark& key) {
  return key.Owner() ? key.Owner()->GetShortName() : std::string();
}

// Starts the request's counting afresh: commands sent and commands completed both go to 0 before a
// run. An ID that is no longer in the pending table is ignored.
void ResetCommandCount(TClientServices& s, int64_t id) {
  const int index = s.Pending().IndexOf(id);
  if (index < 0) return;
  s.Pending().SetCommandCount(index, 0);
  s.Pending().SetCompletedCount(index, 0);
}

// The record carries IDs, not pointers: the key and the request are looked up again when the
// operation runs, as either may be gone by then. Operations on all keys or on device lists post
// key ID 0.
void PostKeyOperation(TClientServices& s, platform::WPARAM code, int32_t keyID, int64_t id) {
  s.Form().PostOperation(code, std::make_unique<TOperationRecord>(TOperationRecord{keyID, id}));
}

// The key commands of an operation report their steps through the devices.
void InstallAllDeviceCallbacks(TClientServices& s) {
  for (model::TRSDevice* device : DevicesOf(s.Form())) InstallDeviceCallbacks(s, *device);
}

// The callback holds s by reference, so the services must outlive the synchronization. value1 goes
// through uint32_t before it is widened, so a negative value is not sign-extended: -1 becomes
// 0xFFFFFFFF, not 64 set bits.
access::TMark::TOnSyncComment SyncComments(TClientServices& s) {
  return [&s](model::TRSDevice* device, const std::string& text, int32_t keyID,
              const std::string& operation, int32_t kind, int32_t value1, int32_t) {
    s.SendCommentAnswer(device, text, keyID, operation, kind,
                        static_cast<uint64_t>(static_cast<uint32_t>(value1)));
  };
}

// A rewrite's answer carries no record: it reports as a step of its own.
access::TMark::TOnWriteComplete SyncCompletion(TClientServices& s, int32_t keyID) {
  // keyID is captured by value because the callback may run after the key's caller has returned.
  // The record lives on the stack and is valid just for the call to DeviceOperationStep.
  return [&s, keyID](model::TRSDevice* device, int32_t, uint64_t tag) {
    model::TRequestRecord record;
    record.Operation = kOpOneKey;
    record.Tag = tag;
    record.KeyID = keyID;
    DeviceOperationStep(s, &record, std::string(), device);
  };
}

// The request ID travels with the key's commands, narrowed to 32 bits. SynchronizeAll reads a true
// result as "something was sent".
bool Synchronize(TClientServices& s, access::TMark& key, int64_t id) {
  return key.SynchronizeKey(SyncComments(s), SyncCompletion(s, key.ID()), {},
                            static_cast<int32_t>(id), 0);
}

// A key list is examined only when the configuration's operation stands at kOperationDone; a
// device with no configuration, no list, or an operation in another state is passed over by the
// list scans.
bool WithKeyList(const model::TRSDevice& device) {
  const devconf::TDeviceConf* c = device.Configuration();
  return c && c->KeyList() && c->Operation() == devconf::kOperationDone;
}

std::string DeviceName(const model::TRSDevice& device) {
  return platform::Format(std::string("Прибор [%s] %s"_w).c_str(),
                          device.DeviceAddressText().c_str(), device.Name.c_str());
}

// ID is the member by which DeleteNotWanted finds the device again when such an entry comes back
// in a request's DeviceList.
PRpcStruct DeviceEntry(const model::TRSDevice& device) {
  PRpcStruct e = Struct();
  e->AddItemInteger("ID", device.ID());
  e->AddItemString("Name", DeviceName(device));
  e->AddItemInteger("ComPort", model::AddressPort(device.DeviceAddress));
  e->AddItemInteger("PKUAddress", model::AddressPanel(device.DeviceAddress));
  e->AddItemInteger("DeviceAddress", model::AddressDevice(device.DeviceAddress));
  return e;
}

// Adds a port once, keeping the order of first appearance: devices on ports 2, 1, 2 give [2, 1].
void AddPort(rpc::TRpcArray& ports, int port) {
  for (int i = 0; i < ports.GetCount(); ++i)
    if (ports.GetItem(i).GetAsInteger() == port) return;
  ports.AddItemInteger(port);
}

// An empty name means there is no file to remove. The error_code overload keeps a missing file or
// a failed removal from throwing into the deletion that called this.
void DeleteKeyListFile(const model::TRSDevice& device) {
  const std::string file = KeyListFileName(device);
  std::error_code ec;
  if (!file.empty()) std::filesystem::remove(file, ec);
}

// The device's address text with the element byte, as the messages give it.
std::string FullAddressText(uint64_t address) {
  return platform::Format("%d.%d.%d.%d", model::AddressPort(address), model::AddressPanel(address),
                          model::AddressDevice(address), model::AddressElement(address));
}

// The lowest byte of a reader address is the element on the device. Clearing it leaves the
// device's own address: one ending in 0x0503 is looked up as 0x0500.
model::TRSDevice* ReaderDevice(TClientServices& s, uint64_t readerAddress) {
  return FindDeviceByAddress(DevicesOf(s.Form()), readerAddress & ~uint64_t{0xFF});
}

// Keeps two failures apart: portFound is false when there is no manager or no port of that number,
// while a null result with portFound true means a port without a session.
// ReadKeyCodeFromReaderExecute has a message for each.
lines::TRebuildRSS* SessionOf(TClientServices& s, const model::TRSDevice& device, bool& portFound) {
  lines::TMRSS* manager = s.Form().mRSS();
  lines::TComPortProperty* port =
      manager ? manager->FindPortByNumber(model::AddressPort(device.DeviceAddress)) : nullptr;
  portFound = port != nullptr;
  return port ? port->Session() : nullptr;
}

// --- Operations ----------------------------------------------------------------------------

void SynchronizeOne(TClientServices& s, const TOperationRecord& r) {
  // The handler returned long ago, so an exception has no caller to reach; the catch turns it into
  // an answer of the request.
  try {
    // Looked up again because the key may have been deleted since the post. The ID -1, posted when
    // SynchronizeOneKeyExecute failed before it had read an ID, is looked up here too and, with no
    // such key, is answered as not found.
    access::TMark* key = KeyByID(s.Form(), r.Value);
    if (!key)
      throw platform::Exception(
          platform::Format(std::string("Не найден ключ ID=%d"_w).c_str(), r.Value));
    // The counters are cleared and the callbacks put in place before any command is sent, as the
    // answers are reported through both.
    ResetCommandCount(s, r.RequestId);
    InstallAllDeviceCallbacks(s);
    Synchronize(s, *key, r.RequestId);
  } catch (const std::exception& e) {
    PRpcStruct data = Struct();
    data->AddItemString("Comment", std::string(e.what()) + W(" (Подготовка к синхронизации)"_w));
    data->AddItemInteger("ID", r.Value);
    data->AddItemInteger("MessageType", 1);
    s.SendAsyncAnswer(nullptr, kSyncMethod, data, true, true, r.RequestId);
  }
}

// Walks the keys with an error boundary around each one, so a key that fails is answered as a
// comment and the rest still go on. With recalculation asked for, keys already in sync on all
// devices are skipped; without it each key with a nonzero ID is handed to Synchronize unexamined.
void SynchronizeAll(TClientServices& s, const TOperationRecord& r) {
  ResetCommandCount(s, r.RequestId);
  bool recalculate = false;
  if (const rpc::PRpcStruct request = PendingStruct(s, r.RequestId)) {
    // The member is looked up by exactly this text, so its spelling is part of the protocol. If
    // the request is gone or the value is not a boolean, recalculate stays false.
    const rpc::TTagValue v = rpc::ReadTagValue("RecaclData", *request, rpc::kTagBoolean, 0, true);
    if (const auto* b = std::get_if<bool>(&v)) recalculate = *b;
  }
  InstallAllDeviceCallbacks(s);
  bool sent = false;
  for (access::TMark* key : KeysOf(s.Form())) {
    // ID 0 is passed over; in the comment answers of this function 0 stands for "no particular
    // key".
    if (key->ID() == 0) continue;
    try {
      if (recalculate) {
        // Thrown for the catch of this same loop: the comparison is made only for a key with an
        // access level, and the client learns which key lacks one.
        if (!key->AccessLevel()) throw platform::Exception(W("Не задан уровень доступа"_w));
        key->CompareWithDevices();
        if (key->IsInSyncOnAllDevices()) continue;
      }
      if (Synchronize(s, *key, r.RequestId)) sent = true;
    } catch (const std::exception& e) {
      s.SendCommentAnswer(nullptr, e.what(), key->ID(), kSyncMethod, 1,
                          static_cast<uint64_t>(r.RequestId));
    }
  }
  // With no command sent there is no device answer to end the operation, so the closing comment is
  // given here.
  if (!sent)
    s.SendCommentAnswer(nullptr, W("Операция синхронизации завершена"_w), 0, kSyncMethod, 1,
                        static_cast<uint64_t>(r.RequestId));
  // The lists are written to their files once, after the whole walk, rather than after each key.
  for (model::TRSDevice* device : DevicesOf(s.Form())) {
    const std::string file = KeyListFileName(*device);
    if (!file.empty() && device->Configuration() && device->Configuration()->KeyList())
      device->Configuration()->KeyList()->SaveToFile(file);
  }
}

// Compares every key afresh. A key that cannot be compared is answered at once in an entry of its
// own and left out of KeyList, so the closing list can be shorter than the number of keys.
void PasswordListWithStatus(TClientServices& s, const TOperationRecord& r) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (access::TMark* key : KeysOf(s.Form())) {
    PRpcStruct entry = Struct();
    // Set before the try, so the entry names its key whether it ends in the list or goes out as an
    // error.
    entry->AddItemInteger("PasswordID", key->ID());
    try {
      if (!key->AccessLevel()) throw platform::Exception(W("Не задан уровень доступа"_w));
      key->CompareWithDevices();
      entry->AddItemBoolean("PasswordStatus", key->IsInSyncOnAllDevices());
      list->AddItemStruct(entry);
    } catch (const std::exception& e) {
      entry->AddItemString(
          "Comment",
          platform::Format(
              std::string(
                  "Ошибка при пересчете информации о ключе %s (ID: %d, владелец: %s) : %s"_w)
                  .c_str(),
              key->CodeText2.c_str(), key->ID(), OwnerName(*key).c_str(), e.what()));
      s.SendAsyncAnswer(nullptr, "GetPasswordListWithStatus", entry, false, false, r.RequestId);
    }
  }
  PRpcStruct answer = Struct();
  answer->AddItemArray("KeyList", list);
  s.SendAsyncAnswer(nullptr, "GetPasswordListWithStatus", answer, true, true, r.RequestId);
}

// The answer for a key not found goes out as GetKeyFullInformation, while the description and an
// error in making it go out as SetKeyFullInformation; a client has to listen for both names.
void KeyFullInformation(TClientServices& s, const TOperationRecord& r) {
  try {
    access::TMark* key = KeyByID(s.Form(), r.Value);
    if (!key) {
      PRpcStruct data = Struct();
      data->AddItemString("Comment",
                          platform::Format(std::string("Не найден ключ ID=%d"_w).c_str(), r.Value));
      data->AddItemInteger("ID", r.Value);
      data->AddItemInteger("MessageType", 1);
      s.SendAsyncAnswer(nullptr, "GetKeyFullInformation", data, true, true, r.RequestId);
      return;
    }
    // Each of the three objects is built from the one before it. Declared in this order, they are
    // destroyed in reverse, so none outlives what it was built on.
    TFormAccessData data(s.Form());
    TDeviceImages images(data);
    TKeyState state(images);
    PRpcStruct answer;
    // This inner try sets apart a failure of the description, which is still answered to the
    // client, from failures outside it, which end silently in the outer catch.
    try {
      answer = state.Describe(*key);
    } catch (const std::exception& e) {
      PRpcStruct error = Struct();
      error->AddItemString("Comment", e.what());
      error->AddItemInteger("MessageType", 1);
      error->AddItemInteger("ID", r.Value);
      s.SendAsyncAnswer(nullptr, "SetKeyFullInformation", error, true, true, r.RequestId);
      return;
    }
    s.SendAsyncAnswer(nullptr, "SetKeyFullInformation", answer, true, true, r.RequestId);
  } catch (const std::exception&) {
    // The client has its immediate answer; a failure here has no one to go to.
  }
}

// Scans the lists held in memory and sends nothing to the devices, so the result is as recent as
// the last configuration data of each one.
void ListWithDuplicates(TClientServices& s, const TOperationRecord& r) {
  try {
    auto devices = std::make_shared<rpc::TRpcArray>();
    auto ports = std::make_shared<rpc::TRpcArray>();
    for (model::TRSDevice* device : DevicesOf(s.Form())) {
      if (!WithKeyList(*device)) continue;
      const devconf::TKeysTouchMemory& list = *device->Configuration()->KeyList();
      if (list.GetCount() == 0) continue;
      std::string summary;
      list.CheckDuplicateKeys(nullptr, summary, nullptr);
      // The summary text is the test itself: empty is taken as no duplicates.
      if (summary.empty()) continue;
      // Sent while the scan is still running, so the client sees each affected device before the
      // full list arrives.
      s.SendCommentAnswer(nullptr, DeviceName(*device) + W(" содержит дубликаты ключей"_w), 0,
                          kDuplicatesMethod, 1, static_cast<uint64_t>(r.RequestId));
      devices->AddItemStruct(DeviceEntry(*device));
      AddPort(*ports, model::AddressPort(device->DeviceAddress));
    }
    PRpcStruct answer = Struct();
    answer->AddItemArray("DeviceList", devices);
    answer->AddItemArray("ComPortList", ports);
    s.SendAsyncAnswer(nullptr, kDuplicatesMethod, answer, true, true, r.RequestId);
  } catch (const std::exception& e) {
    s.SendCommentAnswer(nullptr, e.what(), 0, kDuplicatesMethod, 1,
                        static_cast<uint64_t>(r.RequestId));
  }
}

// Deletes the keys of every device the request's DeviceList names.
void DeleteAtDevices(TClientServices& s, const TRpcStruct& request, const char* method,
                     int64_t id) {
  // The loop's test of items covers a null array, which leaves nothing to do. Entries that are not
  // structures are skipped, and an unknown address is answered as a comment without stopping the
  // other devices.
  const rpc::PRpcArray items = request.GetItemByName("DeviceList").GetAsArray();
  for (int i = 0; items && i < items->GetCount(); ++i) {
    if (!items->GetItem(i).IsStruct()) continue;
    const uint64_t address = AddressFromRpcStruct(*items->GetItem(i).GetAsStruct());
    model::TRSDevice* device = FindDeviceByAddress(DevicesOf(s.Form()), address);
    if (!device) {
      s.SendCommentAnswer(
          nullptr,
          platform::Format(std::string("Прибор не найден %d.%d.%d"_w).c_str(),
                           model::AddressPort(address), model::AddressPanel(address),
                           model::AddressDevice(address)),
          0, method, 1, static_cast<uint64_t>(id));
      continue;
    }
    // Done before device->OnConfigAnswer is used, as at each other use of it in this code, so that
    // the answer finds its handlers in place.
    InstallDeviceCallbacks(s, *device);
    device->DeleteKeys(device->OnConfigAnswer, static_cast<uint64_t>(id));
    // The saved list describes keys whose deletion has just been ordered, so it goes too.
    DeleteKeyListFile(*device);
  }
}

// Works by clearing: each named device loses all its keys, not just the repeated ones, and with
// RewriteKeys the keys of the base are then written again.
void DeleteDuplicateKeys(TClientServices& s, const TOperationRecord& r) {
  constexpr const char* kMethod = "DeleteDuplicates";
  try {
    const rpc::PRpcStruct request = PendingStruct(s, r.RequestId);
    if (!request || !request->ItemExists("DeviceList"))
      throw platform::Exception(W("Не найден список приборов"_w));
    // The presence of the member asks for the rewrite; its value is not read. It is noted before
    // the deletions start.
    const bool rewrite = request->ItemExists("RewriteKeys");
    DeleteAtDevices(s, *request, kMethod, r.RequestId);
    if (!rewrite) return;
    // The rewrite covers all keys of the base, not just those the named devices held. A key that
    // fails is answered by itself and the walk goes on.
    for (access::TMark* key : KeysOf(s.Form())) {
      try {
        if (!key->AccessLevel()) throw platform::Exception(W("Не задан уровень доступа"_w));
        key->CompareWithDevices();
        Synchronize(s, *key, r.RequestId);
      } catch (const std::exception& e) {
        PRpcStruct data = Struct();
        data->AddItemString(
            "Comment",
            platform::Format(
                std::string(
                    "Ошибка при пересчете информации о ключе %s (ID: %d  владелец: %s): %s"_w)
                    .c_str(),
                key->CodeText2.c_str(), key->ID(), OwnerName(*key).c_str(), e.what()));
        s.SendAsyncAnswer(nullptr, kMethod, data, false, false, r.RequestId);
      }
    }
  } catch (const std::exception& e) {
    PRpcStruct data = Struct();
    data->AddItemString("Comment", e.what());
    s.SendAsyncAnswer(nullptr, kMethod, data, true, false, r.RequestId);
  }
}

// Reports keys that a device holds and the base does not know. The codes in the text files are
// masked, while the answer to the client carries them in full.
void ListWithNotWantedKeys(TClientServices& s, const TOperationRecord& r) {
  const std::string folder = DevConfFolder();
  const std::string full = folder.empty() ? std::string() : folder + "/FullkeyListFromBD.txt";
  std::string log = W("проверка дубликатов ключей"_w) + "\r\n";
  try {
    if (!full.empty()) {
      // The file left by an earlier run is removed once, before this run's first line, because
      // KeyLog appends.
      bool first = true;
      const auto& marks = *s.Form().Model().Marks;
      for (size_t i = 0; i < marks.size(); ++i) {
        const auto* key = dynamic_cast<access::TMark*>(marks[i]);
        if (!key) continue;
        const std::string line =
            platform::Format("%d.  %s", static_cast<int>(i), MaskedCode(key->CodeText2).c_str());
        if (first) {
          std::error_code ec;
          std::filesystem::remove(full, ec);
          first = false;
        }
        KeyLog(full, line);
      }
    }
    // The base's codes once, not a walk of every key for every key a device
    // holds: a device list of thousands of keys held the main thread.
    std::unordered_set<std::string> baseCodes;
    for (const auto* item : *s.Form().Model().Marks)
      if (const auto* key = dynamic_cast<const access::TMark*>(item))
        baseCodes.insert(key->CodeText2);
    auto devices = std::make_shared<rpc::TRpcArray>();
    auto ports = std::make_shared<rpc::TRpcArray>();
    for (model::TRSDevice* device : DevicesOf(s.Form())) {
      if (!WithKeyList(*device)) continue;
      // Held by reference, not copied: the loop below reads the device's own list in place.
      const devconf::TKeysTouchMemory& list = *device->Configuration()->KeyList();
      const std::string where = FullAddressText(device->DeviceAddress);
      auto unknown = std::make_shared<rpc::TRpcArray>();
      // Key numbers in a device list start at 1 and include GetCount(). A number without a key is
      // skipped.
      for (uint32_t n = 1; n <= list.GetCount(); ++n) {
        const devconf::TKeyCodeTM* key = list.GetKey(n);
        if (!key) continue;
        const std::string code = key->GetCodeHexStr();
        // A key already marked as deleted is logged but not reported, so keys marked by
        // DeleteNotWanted do not come back in the next list.
        if (key->GetDeleted()) {
          log += platform::Format("Key deleted:%s DevAddr=%s.", MaskedCode(code).c_str(),
                                  where.c_str()) +
                 "\r\n";
          continue;
        }
        log +=
            platform::Format("Key alived:%s DevAddr=%s.", MaskedCode(code).c_str(), where.c_str()) +
            "\r\n";
        // The match is on text: the device's hex string must equal CodeText2 character for
        // character, letter case included.
        if (baseCodes.count(code) != 0) continue;
        log += platform::Format("Key duplicated DevAddr=%s. KeyIndex=%d  %s", where.c_str(),
                                static_cast<int>(n), MaskedCode(code).c_str()) +
               "\r\n";
        PRpcStruct entry = Struct();
        // This number, not the code, is what DeleteNotWanted takes back to find the key, so it
        // holds only while the device's list keeps its order.
        entry->AddItemInteger("Index", static_cast<int32_t>(n));
        entry->AddItemString("KeyCode", code);
        unknown->AddItemStruct(entry);
      }
      if (unknown->GetCount() == 0) continue;
      PRpcStruct entry = DeviceEntry(*device);
      entry->AddItemArray("KeyList", unknown);
      devices->AddItemStruct(entry);
      AddPort(*ports, model::AddressPort(device->DeviceAddress));
    }
    PRpcStruct answer = Struct();
    answer->AddItemArray("DeviceList", devices);
    answer->AddItemArray("ComPortList", ports);
    s.SendAsyncAnswer(nullptr, kDuplicatesMethod, answer, true, true, r.RequestId);
    // The answer has already gone out, so a failure to write this log costs the client nothing.
    if (!folder.empty()) {
      const std::string file = folder + "/KeysNotWanted.txt";
      std::error_code ec;
      // Removing the old file first means open creates a new one and its 0600 mode takes effect;
      // an existing file would have kept its own mode.
      std::filesystem::remove(file, ec);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const ssize_t written = ::write(fd, log.data(), log.size());
        (void)written;
        ::close(fd);
      }
    }
  } catch (const std::exception& e) {
    s.SendCommentAnswer(nullptr, e.what(), 0, kDuplicatesMethod, 1,
                        static_cast<uint64_t>(r.RequestId));
  }
}

// The final answer of a deletion whose every sent command has already
// reported (or that sent none): no device answer is left to send it.
void FinishDeleteNotWanted(TClientServices& s, const char* method, int64_t requestId) {
  PRpcStruct data = Struct();
  data->AddItemBoolean("EverythingIsComplete", true);
  data->AddItemInteger("Progress", 100);
  data->AddItemBoolean("ShowKeysProgress", true);
  s.SendAsyncAnswer(nullptr, rpc::GetAnswerMethodName(method), data, true, true, requestId);
}

// Deletes single keys, each with a packet of its own. The entries are counted in a first pass and
// sent in a second, so the pending counters are set before the first device can answer.
void DeleteNotWanted(TClientServices& s, const TOperationRecord& r) {
  constexpr const char* kMethod = "DeleteNotWantedKeys";
  try {
    const rpc::PRpcStruct request = PendingStruct(s, r.RequestId);
    if (!request || !request->ItemExists("DeviceList"))
      throw platform::Exception(W("Не найден список приборов"_w));
    const rpc::PRpcArray items = request->GetItemByName("DeviceList").GetAsArray();
    int32_t total = 0;
    for (int i = 0; items && i < items->GetCount(); ++i) {
      if (!items->GetItem(i).IsStruct()) continue;
      const TRpcStruct& item = *items->GetItem(i).GetAsStruct();
      const int at = item.IndexOfName("KeyList");
      // Counts every entry of a KeyList, including those the sending loop may skip; the surplus is
      // taken off after that loop.
      if (at >= 0 && item.GetItem(at).IsArray()) total += item.GetItem(at).GetAsArray()->GetCount();
    }
    // Counted before sending, as a device may answer while the loop still
    // sends; lowered after the loop to what was really sent, or the final
    // answer would wait for skipped entries for ever.
    const int index = s.Pending().IndexOf(r.RequestId);
    if (index >= 0) {
      s.Pending().SetCommandCount(index, total);
      s.Pending().SetCompletedCount(index, 0);
    }
    // Numbers the packets from 1 across all devices, so after the loops it is one more than the
    // number sent.
    int32_t command = 1;
    for (int i = 0; items && i < items->GetCount(); ++i) {
      if (!items->GetItem(i).IsStruct()) throw platform::Exception(W("Неверный тип параметра"_w));
      const TRpcStruct& item = *items->GetItem(i).GetAsStruct();
      const rpc::TTagValue idValue = rpc::ReadTagValue("ID", item, rpc::kTagInteger, -1, true);
      const int32_t deviceID =
          std::holds_alternative<int32_t>(idValue) ? std::get<int32_t>(idValue) : -1;
      model::TRSDevice* device = FindDeviceByID(DevicesOf(s.Form()), deviceID);
      const int at = item.IndexOfName("KeyList");
      // An entry whose device is unknown, has no key list, or that brings no KeyList array is
      // skipped as a whole; its keys were counted in total and are corrected at the end.
      if (!device || !device->Configuration() || !device->Configuration()->KeyList() || at < 0 ||
          !item.GetItem(at).IsArray())
        continue;
      InstallDeviceCallbacks(s, *device);
      devconf::TKeysTouchMemory& list = *device->Configuration()->KeyList();
      const rpc::PRpcArray keys = item.GetItem(at).GetAsArray();
      for (int k = 0; k < keys->GetCount(); ++k) {
        if (!keys->GetItem(k).IsStruct()) throw platform::Exception(W("Неверный тип параметра"_w));
        const rpc::TTagValue v =
            rpc::ReadTagValue("Index", *keys->GetItem(k).GetAsStruct(), rpc::kTagInteger, -1, true);
        const int32_t n = std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v) : -1;
        // The index comes from the client, so it is held to 1..GetCount() before the list is
        // asked. A missing or non-integer Index has become -1 and is skipped here as well.
        if (n < 1 || n > static_cast<int32_t>(list.GetCount())) continue;
        devconf::TKeyCodeTM* key = list.GetKey(n);
        // The mark has to be set before GetRSPackage is called below, so that the package is taken
        // from the key in its deleted state. The change stays in the list in memory.
        key->SetDeleted(true);
        auto record = std::make_shared<model::TRequestRecord>();
        record->Item = static_cast<int32_t>(key->KeyNumber());
        record->Operation = kOpOneKey;
        // The tag carries the request ID with the command, so that its answer can be related to
        // the pending request.
        record->Tag = static_cast<uint64_t>(r.RequestId);
        record->RequestNumber = command;
        record->OnAnswer = device->OnConfigAnswer;
        record->KeyPackage = key->GetRSPackage();
        device->SendPacket(record->KeyPackage, record, int64_t{0});
        ++command;
      }
    }
    // Example: two devices with 3 and 2 entries, one of them with a bad index. total is 5, command
    // ends at 5, sent is 4, and the expected count is lowered from 5 to 4.
    const int32_t sent = command - 1;
    if (sent < total) {
      // Looked up again instead of reusing index, as the pending table may have changed while the
      // packets were sent.
      const int at = s.Pending().IndexOf(r.RequestId);
      if (at >= 0) s.Pending().SetCommandCount(at, sent);
      // If the commands sent have all reported already, the last answer still compared itself with
      // the higher count, and no further one will come to close the request. Otherwise the
      // remaining device answers do it.
      if (sent == 0 || (at >= 0 && s.Pending().GetCompletedCount(at) >= sent))
        FinishDeleteNotWanted(s, kMethod, r.RequestId);
    }
  } catch (const std::exception& e) {
    PRpcStruct data = Struct();
    data->AddItemString("Comment", e.what());
    s.SendAsyncAnswer(nullptr, kMethod, data, true, false, r.RequestId);
  }
}

template <class Body>
void OnRecord(core::TfrmKesCore& form, platform::WPARAM code, Body body) {
  // The handler keeps its own copy of body. A message that carries no TOperationRecord is ignored.
  form.SetOperationHandler(code, [body](platform::TMessage& msg) {
    if (const auto* r = msg.Record<TOperationRecord>()) body(*r);
  });
}

}  // namespace

// Gives nullptr when the request has left the table, which callers must expect. The result shares
// ownership, so the structure stays valid even if the pending entry is removed while it is being
// used.
rpc::PRpcStruct PendingStruct(TClientServices& s, int64_t id) {
  const int index = s.Pending().IndexOf(id);
  if (index < 0) return nullptr;
  return PendingStruct(s.Pending().GetItem(index));
}

rpc::PRpcStruct PendingStruct(const rpc::TRpcStackItem& item) {
  // Checks each link before it is followed: no parameters, an empty result list and a null first
  // result all count as no structure.
  if (!item.Params || item.Params->Results.empty() || !item.Params->Results.front()) return nullptr;
  const rpc::TRpcResult& first = *item.Params->Results.front();
  return first.IsStruct() ? first.GetAsStruct() : nullptr;
}

// Opens the file's own Synchronize to other callers, with the same comment and completion
// callbacks as the key operations here.
bool SynchronizeKeyForRequest(TClientServices& s, access::TMark& key, int64_t id) {
  return Synchronize(s, key, id);
}

// Keeps the length and shows the last kShownDigits characters: "0123456789AB" becomes
// "********89AB". A code of four characters or fewer is starred entirely, since its tail would be
// the whole code.
std::string MaskedCode(const std::string& code) {
  if (code.size() <= kShownDigits) return std::string(code.size(), '*');
  return std::string(code.size() - kShownDigits, '*') + code.substr(code.size() - kShownDigits);
}

// The index counts all entries of Marks, including any that are not keys, so it can be used on
// Marks directly. The text must match exactly; the first match wins and -1 means none.
int IndexOfMarkByCodeText(core::TfrmKesCore& form, const std::string& text) {
  const auto& marks = *form.Model().Marks;
  for (size_t i = 0; i < marks.size(); ++i) {
    const auto* key = dynamic_cast<const access::TMark*>(marks[i]);
    if (key && key->CodeText2 == text) return static_cast<int>(i);
  }
  return -1;
}

// --- Handlers ------------------------------------------------------------------------------

void GetPasswordListWithStatusExecute(TClientServices& s, TRpcCall& call) {
  // The request is pushed first because the posted record needs its ID.
  const int64_t id = s.PushRequest(call);
  PostKeyOperation(s, core::kOpGetPasswordListWithStatus, 0, id);
  call.Return.AddItemStruct(ResultTrue());
}

void ReadKeyCodeFromReaderExecute(TClientServices& s, TRpcCall& call) {
  // How far the handler got; the number is added to the fault text and to the log, where it tells
  // which stage failed.
  int step = 1;
  KeyLog(kReaderLog, "\r\n\r\n\r\n");
  KeyLog(kReaderLog, "START");
  try {
    const TRpcStruct* request = call.FirstStruct();
    if (!request) throw platform::Exception(W("Прибор не найден"_w));
    const uint64_t address = AddressFromRpcStruct(*request);
    model::TRSDevice* device = ReaderDevice(s, address);
    if (!device) throw platform::Exception(W("Прибор не найден"_w));
    step = 2;
    const rpc::TTagValue type =
        rpc::ReadTagValue("DeviceType", *request, rpc::kTagInteger, 0, true);
    const int32_t deviceType = std::holds_alternative<int32_t>(type) ? std::get<int32_t>(type) : 0;
    bool portFound = false;
    lines::TRebuildRSS* session = SessionOf(s, *device, portFound);
    // The low 32 bits of the address, element byte included, are the reader's identity in the
    // session. The same number comes back in ReadCodeCards with the code.
    const auto reader = static_cast<int32_t>(static_cast<uint32_t>(address));
    // Asked before the request is pushed, so a refused client leaves nothing in the pending table.
    // The session can still be null at this point, as the port and session checks follow below.
    if (session && session->FindCardReader(reader, true) >= 0)
      throw platform::Exception(W("С данного прибора уже ведется считывание"_w));
    step = 4;
    if (!portFound) throw platform::Exception(W("Не удалось получить доступа к СОМ-порту"_w));
    if (!session) throw platform::Exception(W("RSSession не существует"_w));
    step = 5;
    // Pushed after all checks but before the reader is added, since the reader's entry stores this
    // ID to route the code back to the client.
    const int64_t id = s.PushRequest(call);
    step = 6;
    KeyLog(
        kReaderLog,
        platform::Format(
            std::string("Начинается считывание с прибора: %d.%d.%d %s (%.2x)"_w).c_str(),
            model::AddressPort(device->DeviceAddress), model::AddressPanel(device->DeviceAddress),
            model::AddressDevice(device->DeviceAddress), device->Name.c_str(),
            static_cast<unsigned>(reader)));
    // A reader entry without its queued read (or a read without its entry)
    // would leave the client waiting for a code that never comes and refuse
    // the reader's next read: undo both and answer the failure.
    if (session->AddCardReader(reader, deviceType, id) < 0) {
      s.Pending().Remove(id);
      throw platform::Exception(W("С данного прибора уже ведется считывание"_w));
    }
    step = 7;
    if (!session->RequestCardCode(reader)) {
      session->CancelCardReader(reader);
      s.Pending().Remove(id);
      throw platform::Exception(W("Не удалось отправить запрос на считывание"_w));
    }
    step = 8;
    call.Return.AddItemStruct(ResultTrue());
  } catch (const std::exception& e) {
    const std::string text = std::string(e.what()) + " (step=" + std::to_string(step) + ")";
    KeyLog(kReaderLog, "Exception:  " + text);
    // Empties the return value first, so the fault is the whole answer.
    call.Return.Clear();
    SetCode1Fault(call.Return, text);
  }
}

// An unknown device, a missing session or a reader that stays registered ends in an early return
// without {Result: true}; no exception is raised for them.
void CancelReadKeyCodeFromReaderExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    const TRpcStruct* request = call.FirstStruct();
    if (!request) return;
    const uint64_t address = AddressFromRpcStruct(*request);
    model::TRSDevice* device = ReaderDevice(s, address);
    if (!device) return;
    bool portFound = false;
    lines::TRebuildRSS* session = SessionOf(s, *device, portFound);
    if (!session) return;
    const auto reader = static_cast<int32_t>(static_cast<uint32_t>(address));
    // Looked up a second time after the cancel, so true is answered only when the session no
    // longer has the reader. A reader that was not being read also counts as success, which makes
    // a repeated cancel harmless.
    if (session->FindCardReader(reader, false) >= 0) {
      session->CancelCardReader(reader);
      if (session->FindCardReader(reader, false) >= 0) return;
    }
    call.Return.AddItemStruct(ResultTrue());
  });
}

void ReadCodeCards(TClientServices& s, int32_t address, const std::vector<uint8_t>& codes,
                   int64_t id) {
  // The address arrives signed. Widening 0x80000100 gives 0xFFFFFFFF80000100, and the mask in the
  // next line brings back 0x80000100, which matches the low 32 bits that were registered.
  const uint64_t full = static_cast<uint64_t>(static_cast<int64_t>(address));
  model::TRSDevice* device = ReaderDevice(s, full & 0xFFFFFFFFu);
  // If the device has left the model in the meantime, the code is dropped without an answer.
  if (!device) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string code;
  // Two upper-case digits for each byte, high half first: 0x01, 0xAF give "01AF".
  for (uint8_t b : codes) {
    code.push_back(kHex[b >> 4]);
    code.push_back(kHex[b & 0x0F]);
  }
  // The log gets the masked code; the full one goes to the client alone.
  KeyLog(kReaderLog, W("событие mRSSReadCodeCards код:"_w) + MaskedCode(code));
  PRpcStruct data = Struct();
  data->AddItemString("Result", code);
  s.SendAsyncAnswer(device, "ReadKeyCodeFromReader", data, true, true, id);
}

// The request is pushed after the parameters, the caller, the ID and the key have all been
// checked, so a refused call leaves nothing pending. The operation still looks the key up again
// when it runs.
void GetKeyFullInformationExecute(TClientServices& s, TRpcCall& call) {
  RunGateway(call, true, [&] {
    if (call.Params.empty()) throw EXmlRpcError(111, "List of parameters is empty");
    const TRpcStruct* request = call.FirstStruct();
    if (!s.CheckGatewayCaller(call, request)) return;
    if (!request) throw rpc::ERPCTagValueError("ID", "Tag was not found");
    const int32_t keyID = KeyIDMember(*request);
    if (!KeyByID(s.Form(), keyID))
      throw EXmlRpcError::CreateFmt(257, "Key with [ID]=%d was not found", keyID);
    const int64_t id = s.PushRequest(call);
    PostKeyOperation(s, core::kOpGetKeyFullInformation, keyID, id);
    call.Return.AddItemStruct(ResultTrue());
  });
}

void SynchronizeOneKeyExecute(TClientServices& s, TRpcCall& call) {
  // Stays -1 if the call fails before the ID is read, and is posted like that.
  int32_t keyID = -1;
  // Carries the result of the caller check out of the lambda. A refused caller must not get a
  // posted operation, while a call that failed for another reason still does.
  bool refused = false;
  RunGateway(call, true, [&] {
    if (call.Params.empty()) throw EXmlRpcError(111, "List of parameters is empty");
    const TRpcStruct* request = call.FirstStruct();
    if (!s.CheckGatewayCaller(call, request)) {
      refused = true;
      return;
    }
    if (!request) throw rpc::ERPCTagValueError("ID", "Tag was not found");
    keyID = KeyIDMember(*request);
    if (!KeyByID(s.Form(), keyID))
      throw EXmlRpcError::CreateFmt(257, "Key with [ID]=%d was not found", keyID);
    call.Return.AddItemBoolean(true);
  });
  if (refused) return;
  // Also after a failure: the client hears of it once more, as a comment.
  try {
    const int64_t id = s.PushRequest(call);
    PostKeyOperation(s, core::kOpSynchronizeOneKey, keyID, id);
  } catch (const std::exception&) {
    // A full table already answered the client through the fault above or
    // leaves the boolean as the only answer.
  }
}

// The walk over all keys runs later in SynchronizeAll; the boolean confirms receipt, not the
// result.
void SynchronizeKeysExecute(TClientServices& s, TRpcCall& call) {
  call.Return.AddItemBoolean(true);
  const int64_t id = s.PushRequest(call);
  PostKeyOperation(s, core::kOpSynchronizeKeys, 0, id);
}

void ReadDeviceKeyListExecute(TClientServices& s, TRpcCall& call) {
  RunGateway(call, false, [&] {
    if (call.Params.empty()) throw EXmlRpcError(111, "List of parameters is empty");
    const TRpcStruct* request = call.FirstStruct();
    if (!s.CheckGatewayCaller(call, request)) return;
    if (!request) return;
    model::TRSDevice* device =
        FindDeviceByAddress(DevicesOf(s.Form()), AddressFromRpcStruct(*request));
    // A device that is unknown, has lost its connection or is of another type gets no read, and
    // the request is not kept, since no answer would ever release it.
    if (!device || device->States().IndexOfState(model::TRSDevice::kNoConnection) >= 0 ||
        (device->DevType != kType4 && device->DevType != kType16))
      return;
    const int64_t id = s.PushRequest(call);
    // Both callbacks run after this function has returned, so they hold a pointer to the services,
    // which must outlive them.
    TClientServices* services = &s;
    InstallDeviceCallbacks(s, *device);
    device->SetOnKeysProgress([services](model::TRSDevice* d, int32_t percent, uint64_t tag) {
      services->SendKeysProgress(d, percent, tag);
    });
    // Set before ReadKeyList is called, so an early completion is not lost. The tag is the request
    // ID given to ReadKeyList.
    device->OnKeyListComplete = [services](model::TRSDevice* d, int32_t value, uint64_t tag) {
      // The progress handler is taken off with the end of the read, so later work of the device is
      // not reported as progress of this request.
      d->SetOnKeysProgress(nullptr);
      services->SendAsyncAnswer(d, "GetKeyListFromDevice", nullptr, value != 0, true,
                                static_cast<int64_t>(tag));
    };
    device->ReadKeyList(static_cast<uint64_t>(id));
  });
}

namespace {
// The posted key-list operations: the request kept, {Result: true} at once.
void PostWithResult(TClientServices& s, TRpcCall& call, platform::WPARAM code, bool needsStruct) {
  // The two deletions ask for a structure because they read DeviceList from it later; its absence
  // is answered here, before a request is kept. The two listings need no parameters.
  RunCode1(call, [&] {
    if (needsStruct && !call.FirstStruct())
      throw platform::Exception(W("Входной параметр не является структурой"_w));
    const int64_t id = s.PushRequest(call);
    PostKeyOperation(s, code, 0, id);
    call.Return.AddItemStruct(ResultTrue());
  });
}
}  // namespace

void GetDeviceListWithDuplicatesExecute(TClientServices& s, TRpcCall& call) {
  PostWithResult(s, call, core::kOpGetDeviceListWithDuplicates, false);
}

void DeleteDuplicatesExecute(TClientServices& s, TRpcCall& call) {
  PostWithResult(s, call, core::kOpDeleteDuplicates, true);
}

void GetDeviceListWithNotWantedKeysExecute(TClientServices& s, TRpcCall& call) {
  PostWithResult(s, call, core::kOpGetDeviceListWithNotWantedKeys, false);
}

void DeleteNotWantedKeysExecute(TClientServices& s, TRpcCall& call) {
  PostWithResult(s, call, core::kOpDeleteNotWantedKeys, true);
}

void DeleteKeysExecute(TClientServices& s, TRpcCall& call) {
  try {
    const TRpcStruct* request = call.FirstStruct();
    const uint64_t address = request ? AddressFromRpcStruct(*request) : 0;
    model::TRSDevice* device = FindDeviceByAddress(DevicesOf(s.Form()), address);
    // The request is kept only for a device that can answer it.
    if (!device)
      throw platform::Exception(W("Прибор с адресом "_w) + FullAddressText(address) +
                                W(" не найден"_w));
    // The ID is the tag of the deletion, so the device's answer finds this request. On success
    // nothing is added to the return value here; the outcome comes through OnConfigAnswer.
    const int64_t id = s.PushRequest(call);
    InstallDeviceCallbacks(s, *device);
    device->DeleteKeys(device->OnConfigAnswer, static_cast<uint64_t>(id));
    DeleteKeyListFile(*device);
  } catch (const std::exception& e) {
    call.Return.Clear();
    SetCode1Fault(call.Return, std::string(e.what()) + " err=1");
  }
}

// Has to be called once the form exists and before requests are served. The handlers keep a
// pointer to the services, which must live as long as the form can still deliver messages.
void InstallKeyOperations(TClientServices& s, core::TfrmKesCore& form) {
  TClientServices* services = &s;
  OnRecord(form, core::kOpSynchronizeOneKey,
           [services](const TOperationRecord& r) { SynchronizeOne(*services, r); });
  OnRecord(form, core::kOpSynchronizeKeys,
           [services](const TOperationRecord& r) { SynchronizeAll(*services, r); });
  OnRecord(form, core::kOpGetPasswordListWithStatus,
           [services](const TOperationRecord& r) { PasswordListWithStatus(*services, r); });
  OnRecord(form, core::kOpGetKeyFullInformation,
           [services](const TOperationRecord& r) { KeyFullInformation(*services, r); });
  OnRecord(form, core::kOpGetDeviceListWithDuplicates,
           [services](const TOperationRecord& r) { ListWithDuplicates(*services, r); });
  OnRecord(form, core::kOpDeleteDuplicates,
           [services](const TOperationRecord& r) { DeleteDuplicateKeys(*services, r); });
  OnRecord(form, core::kOpGetDeviceListWithNotWantedKeys,
           [services](const TOperationRecord& r) { ListWithNotWantedKeys(*services, r); });
  OnRecord(form, core::kOpDeleteNotWantedKeys,
           [services](const TOperationRecord& r) { DeleteNotWanted(*services, r); });
  // Hooked up only if the manager exists at this moment; otherwise the codes read at readers have
  // no way to ReadCodeCards, so the manager has to be created first.
  if (lines::TMRSS* manager = form.mRSS())
    manager->OnReadCodeCards = [services](int32_t address, const std::vector<uint8_t>& codes,
                                          int64_t id) {
      ReadCodeCards(*services, address, codes, id);
    };
}

}  // namespace kes::services
