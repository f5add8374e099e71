// Answers to raw packets: configuration memory, key lists, single keys and
// measurements, and what happens to such a request when no answer came.
// The request record is shared between the pending action, this handling
// and any hook that keeps it, so it is freed once, by whoever lets go last.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <variant>

#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "model/base/AccessObjects.h"
#include "model/base/ModelLog.h"
#include "model/devices/CollectItems.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::model {

using platform::literals::operator""_w;

namespace {

// An answer shorter than this carries no reply body: it counts as missing.
constexpr std::size_t kMinAnswerBytes = 6;

// Reply codes of the answers handled here.
constexpr uint8_t kReplyPanelVersion = 0;
constexpr uint8_t kReplyCell = 6;
constexpr uint8_t kReplyMeasure20 = 20, kReplyMeasure28 = 28, kReplyMeasure58 = 58,
                  kReplyMeasure88 = 88;
constexpr uint8_t kReplyKey30 = 30, kReplyKey98 = 98, kReplyKey99 = 99;
constexpr uint8_t kReplyKeyWrite38 = 38, kReplyKeyWrite100 = 100;
constexpr uint8_t kReplyKeyDelete = 48;
constexpr uint8_t kReplyClock = 54;
constexpr uint8_t kReplyKeyCount = 62;
constexpr uint8_t kReplyBlockWritten = 66;
constexpr uint8_t kReplyBlockRead = 68;

// Body byte 1 of a 58 answer: a value, or a text from position 5 on.
constexpr uint8_t kMeasureValue = 4, kMeasureText = 10;
// OPC item kinds.
constexpr int32_t kOpcInteger = 2, kOpcText = 3;

// Operations of the request record.
constexpr uint8_t kOpRead = 1, kOpWrite = 3, kOpKeys = 4, kOpSecondListRead = 5, kOpOneKey = 7,
                  kOpOneKeyNotice = 10, kOpSecondListKey = 11;
// Key numbers of the second key list are sent above these.
constexpr int32_t kSecondListOffset16 = 2048, kSecondListOffset = 1024;
// Configuration kinds whose reserved cells are read and stored too.
constexpr uint8_t kKindReadsReserved4 = 4, kKindReadsReserved8 = 8;

// Message type of every message to a transfer's client.
constexpr int32_t kMessageType = 1;

// The requests of the keys themselves; the size and count requests of a
// key-list read carry a callback of their own.
bool IsKeyRequest(const TRequestRecord& request) {
  return request.Operation == kOpSecondListRead ||
         (request.Operation == kOpKeys && !request.OnValue && !request.OnText);
}

bool OneOf(uint8_t code, std::initializer_list<uint8_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Position p (from 1) of an answer or key package; 0 past its end.
uint8_t At(const std::string& text, std::size_t p) {
  return p >= 1 && p <= text.size() ? static_cast<uint8_t>(text[p - 1]) : 0;
}
uint8_t Reply(const std::string& text) {
  return At(text, 3);
}
uint8_t Body(const std::string& text, std::size_t k) {
  return At(text, 3 + k);
}

std::string TimeNow() {
  return platform::FormatDateTime("hh:nn:ss", platform::Now());
}

// The two 32-bit context values of a configuration carry the request tag.
void SetTransferContext(devconf::TDeviceConf& configuration, const TRequestRecord& request) {
  configuration.SetContext(static_cast<int32_t>(static_cast<uint32_t>(request.Tag)),
                           static_cast<int32_t>(static_cast<uint32_t>(request.Tag >> 32)),
                           request.CallerFlag);
}

bool ReadsReserved(const devconf::TDeviceConf& configuration) {
  return configuration.DeviceType() == kKindReadsReserved4 ||
         configuration.DeviceType() == kKindReadsReserved8;
}

// The device's own byte goes into the image as it is: no editor events, and
// neither a lock nor (for the kinds that read them) a reserved bit keeps it
// out. Everything is restored afterwards, also when the write raises.
void StoreDeviceByte(devconf::TEEPROM& image, int32_t address, uint8_t value) {
  struct TRestore {
    devconf::TEEPROM& image;
    int32_t address;
    devconf::TEpromBeforeSetEvent before;
    devconf::TEpromAfterSetEvent after;
    bool locked, writeAlways, reserved;
    ~TRestore() {
      image.OnBeforeSetValue = std::move(before);
      image.OnAfterSetValue = std::move(after);
      image.SetLocked(locked);
      image.SetWriteAlways(writeAlways);
      image.SetReserved(address, reserved);
    }
  } restore{image,
            address,
            std::move(image.OnBeforeSetValue),
            std::move(image.OnAfterSetValue),
            image.Locked(),
            image.WriteAlways(),
            image.IsReserved(address)};
  image.OnBeforeSetValue = nullptr;
  image.OnAfterSetValue = nullptr;
  image.SetLocked(false);
  image.SetWriteAlways(true);
  image.SetReserved(address, false);
  image.SetByte(address, value);
}

bool InImage(const devconf::TEEPROM* image, int32_t address) {
  return image && address >= 0 && address < image->Size();
}

// A cell read from the device: stored unless reserved (kinds 4 and 8 read
// their reserved cells too), its changed bit cleared.
void StoreReadCell(devconf::TDeviceConf& configuration, int32_t address, uint8_t value) {
  devconf::TEEPROM* image = configuration.EEPROM();
  if (!InImage(image, address)) return;
  if (image->IsReserved(address) && !ReadsReserved(configuration)) return;
  StoreDeviceByte(*image, address, value);
  image->SetChanged(address, false);
}

void ClearChanged(devconf::TDeviceConf& configuration, int32_t address) {
  devconf::TEEPROM* image = configuration.EEPROM();
  if (InImage(image, address)) image->SetChanged(address, false);
}

}  // namespace

std::string TRSDevice::DeviceAddressText() const {
  return std::to_string(AddressPort(DeviceAddress)) + "." +
         std::to_string(AddressPanel(DeviceAddress)) + "." +
         std::to_string(AddressDevice(DeviceAddress));
}

TMark* TRSDevice::FindKeyByID(int32_t id) const {
  if (id == 0 || !Keys()) return nullptr;
  return dynamic_cast<TMark*>(Keys()->FindByID(id));
}

void TRSDevice::EndPendingWrite(TMark* key) {
  if (!key) return;
  if (TCollectItems* pending = key->PendingWrites()) pending->Remove(this);
}

std::string TRSDevice::CacheFileName(std::string_view prefix, std::string_view extension) const {
  IOwnerMainClass* owner = CoreOwner();
  const std::string folder = owner ? owner->GetDevConfFolder() : std::string();
  if (folder.empty()) return {};
  return platform::DesignPath(platform::IncludeTrailingPathDelimiter(folder) + std::string(prefix) +
                              std::to_string(ID()) + "_addr_" + DeviceAddressText() + "." +
                              std::to_string(AddressElement(DeviceAddress)) +
                              std::string(extension));
}

void TRSDevice::WriteConfigurationCache(std::string_view failure, const std::string& operation,
                                        uint64_t tag) {
  const std::string file = CacheFileName("Device_", ".cnu");
  if (file.empty() || !configuration_) return;
  bool saved = false;
  try {
    saved = configuration_->SaveToFile(file);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved && OnMessage)
    OnMessage(this, std::string(failure) + DeviceAddressText() + " ", tag, kMessageType, operation,
              0);
}

std::string TRSDevice::ProcessRawAnswer(const TRSActionRecord& pending, const TFrame* record,
                                        const std::string& given) {
  // The callbacks below may queue more packets, which moves the records of
  // the table: the action is read from a copy.
  const TRSActionRecord action = pending;
  const std::string text =
      AddressPanel(DeviceAddress) != 0 && record ? AnswerToPacket(*record) : given;
  const auto* held = std::get_if<TRequestPtr>(&action.CallerValue);
  const TRequestPtr request = held ? *held : nullptr;
  // Whatever the device said to its reset, nothing more is waited for.
  if (request && request->Operation == kOperationReset) {
    ResetLeft();
    return text;
  }
  if (text.size() < kMinAnswerBytes) {
    if (request) ProcessMissingRawAnswer(request, false);
    return text;
  }
  if (!request) return text;
  const uint8_t reply = Reply(text);

  if (OneOf(reply, {kReplyMeasure20, kReplyMeasure28, kReplyMeasure58, kReplyMeasure88})) {
    const bool handled = OnMeasureAnswer && OnMeasureAnswer(this, text, request);
    if (!handled && OnCapacityAnswer) OnCapacityAnswer(this, text, request);
    const auto* item = std::get_if<TItemName>(&action.CallerTag);
    if (item && !item->Name.empty()) {
      // SendOpcUpdateItem itself sends nothing while the OPC switch is off.
      if (reply == kReplyMeasure28 || (reply == kReplyMeasure58 && Body(text, 1) == kMeasureValue))
        SendOpcUpdateItem(item->Name, static_cast<int32_t>(Body(text, 2)), kOpcInteger);
      else if (reply == kReplyMeasure58 && Body(text, 1) == kMeasureText)
        SendOpcUpdateItem(item->Name, LatinizeText(text.substr(4)), kOpcText);
    }
    return text;
  }

  if (DevType == 0 && reply == kReplyPanelVersion) {
    SetVersion(Body(text, 2));
    if (request->OnValue) request->OnValue(ID(), request->Tag);
    return text;
  }
  if (request->FinalFlag != 0 && request->OnAnswer) {
    request->OnAnswer(request.get(), 0, text, this);
    return text;
  }
  if (!configuration_) return text;
  try {
    if (request->OnText)
      request->OnText(text, request->Tag);
    else
      StoreRawAnswer(*request, reply, text);
  } catch (const std::exception& e) {
    // A record the configuration refuses (a key list's capacity, a key
    // record of another class) changes nothing; the answer is still
    // reported to whoever waits for it.
    ModelLog(std::string("Ответ прибора "_w) + DeviceAddressText() + " (" + std::to_string(reply) +
             "): " + e.what());
  }
  if (!OneOf(reply, {kReplyMeasure28, kReplyKeyDelete, kReplyClock, kReplyMeasure58}) &&
      request->OnAnswer)
    request->OnAnswer(request.get(), 0, text, this);
  // Counted after the step was reported, so that the read's end comes last.
  if (OneOf(reply, {kReplyKey30, kReplyKey98, kReplyKey99}) && IsKeyRequest(*request) &&
      configuration_)
    configuration_->KeyAnswered();
  return text;
}

void TRSDevice::StoreRawAnswer(const TRequestRecord& request, uint8_t reply,
                               const std::string& text) {
  devconf::TDeviceConf& configuration = *configuration_;
  switch (reply) {
    case kReplyCell:
      SetTransferContext(configuration, request);
      configuration.SetOperation(request.Operation);
      if (request.Operation == kOpRead) {
        StoreReadCell(configuration, request.Item, Body(text, 2));
      } else if (request.Operation == kOpWrite) {
        configuration.UpdateProgress(request.Item);
        ClearChanged(configuration, request.Item);
      } else if (request.Operation == kOpKeys) {
        if (request.OnValue) request.OnValue(Body(text, 2), request.Tag);
      }
      break;
    case kReplyKey30:
    case kReplyKey98:
    case kReplyKey99: {
      configuration.SetOperation(kOpKeys);
      SetTransferContext(configuration, request);
      devconf::TKeysTouchMemory* list = configuration.KeyList();
      if (Body(text, 1) == 0) {
        if (list && list->GetCount() > 0) list->SetCount(list->GetCount() - 1);
        break;
      }
      devconf::TKeyCodeTM* key = nullptr;
      if (request.Operation == kOpKeys)
        key = list ? list->GetKey(request.Item) : nullptr;
      else if (devconf::TKeysTouchMemory* second = configuration.SecondKeyList())
        key = second->GetKey(request.Count);
      if (key) {
        key->SetRSPackage(text);
        key->SetState(devconf::kstBrowse);
      }
      break;
    }
    case kReplyKeyWrite38:
    case kReplyKeyWrite100:
      ProcessKeyWriteResult(request, reply, text);
      break;
    case kReplyKeyDelete:
      ProcessKeyDeleteResult(request, text);
      break;
    case kReplyKeyCount:
      break;
    case kReplyBlockWritten:
      SetTransferContext(configuration, request);
      for (int64_t a = request.Item; a < int64_t{request.Item} + request.Count; ++a) {
        configuration.UpdateProgress(static_cast<int32_t>(a));
        ClearChanged(configuration, static_cast<int32_t>(a));
      }
      WriteConfigurationCache("Ошибка записи конфигурации прибора. Перечитайте конфигурацию "_w,
                              "WriteConfiguration", request.Tag);
      break;
    case kReplyBlockRead: {
      SetTransferContext(configuration, request);
      configuration.SetOperation(kOpRead);
      // Never more cells than were asked for, than the answer carries
      // (positions 5 on, before its last byte, the frame's check byte) or
      // than the image holds from the block's start.
      const int64_t present = static_cast<int64_t>(text.size()) - 5;
      const int64_t cells = std::min<int64_t>({Body(text, 1), request.Count, present});
      for (int64_t i = 0; i < cells; ++i)
        StoreReadCell(configuration, static_cast<int32_t>(request.Item + i),
                      Body(text, 2 + static_cast<std::size_t>(i)));
      WriteConfigurationCache("Ошибка чтения конфигурации прибора. Перечитайте конфигурацию "_w,
                              "ReadConfiguration", request.Tag);
      break;
    }
    default:
      break;
  }
}

void TRSDevice::ProcessKeyWriteResult(const TRequestRecord& request, uint8_t reply,
                                      const std::string& text) {
  int32_t number = Body(text, 2) + 256 * Body(text, 3);
  TMark* key = FindKeyByID(request.KeyID);
  EndPendingWrite(key);
  if (key)
    ModelTrace(std::string(" Удаление PswID="_w) + std::to_string(request.KeyID) +
               "  Code=*** DeviceAddr=" + DeviceAddressText());
  const std::string where = DeviceAddressText();
  std::string message;
  bool written = false;
  const uint8_t result = Body(text, 1);
  if (result == 1) {
    std::string package = request.KeyPackage;
    if (package.size() >= 3) package[2] = static_cast<char>(reply);
    devconf::TDeviceConf& configuration = *configuration_;
    devconf::TKeysTouchMemory* list = configuration.KeyList();
    if (request.Operation == kOpSecondListKey) {
      number -= DevType == 16 ? kSecondListOffset16 : kSecondListOffset;
      list = configuration.SecondKeyList();
    }
    try {
      // A number that falls below 1 names no key of the list.
      if (list && number >= 1) list->SetKeyPackage(static_cast<uint32_t>(number), package);
      message =
          std::string("Ключ записан: DeviceAddres="_w) + where + "  Key=" + std::to_string(number);
      written = true;
    } catch (const std::exception& e) {
      message = e.what();
    }
  } else {
    const std::string prefix = std::string("Прибор "_w) + where + "  ";
    switch (result) {
      case 2:
        message = prefix + std::string("Неверный тип ключа "_w) + std::to_string(number);
        break;
      case 3:
        message = prefix + std::string("Слишком большой номер ключа "_w) + std::to_string(number);
        break;
      case 4:
        message = prefix + std::string("Память заполнена ( "_w) + std::to_string(number) + " )";
        break;
      case 5:
        message = prefix + std::string("Такой ключ уже есть "_w) + std::to_string(number);
        break;
      default:
        break;
    }
  }
  if (!written && OnMessage)
    OnMessage(this,
              std::string("Не удалось записать ключ ID="_w) + std::to_string(request.KeyID) + ", " +
                  message + " ",
              request.Tag, kMessageType, "SynchronizeOneKey", request.KeyID);
  if (IOwnerMainClass* owner = CoreOwner()) owner->ReportBadReference(false, message);

  const std::string file = CacheFileName("DeviceKeyList_", ".ki");
  devconf::TKeysTouchMemory* list = configuration_ ? configuration_->KeyList() : nullptr;
  if (file.empty() || !list) return;
  bool saved = false;
  try {
    saved = list->SaveToFile(file);
  } catch (const std::exception&) {
    saved = false;
  }
  // The key's owner may have gone with the key since the write was sent.
  key = FindKeyByID(request.KeyID);
  const std::string owner = key && key->Owner() ? key->Owner()->GetShortName() : std::string();
  const std::string tail =
      std::to_string(request.KeyID) + " " + owner + ", " + DeviceAddressText() + " ";
  if (!OnMessage) return;
  if (!saved)
    OnMessage(this, std::string("Ошибка записи в кеш. Перезапишите ключ ID="_w) + tail, request.Tag,
              kMessageType, "SynchronizeKeys", request.KeyID);
  else
    OnMessage(this, message + " ID=" + tail, request.Tag, kMessageType, "SynchronizeKeys",
              request.KeyID);
}

void TRSDevice::ProcessKeyDeleteResult(const TRequestRecord& request, const std::string& text) {
  TMark* key = FindKeyByID(request.KeyID);
  EndPendingWrite(key);
  if (key)
    ModelTrace(std::string(" Удаление PswID="_w) + std::to_string(request.KeyID) +
               "  Code=*** DeviceAddr=" + DeviceAddressText());
  if (Body(text, 1) != 1) return;
  devconf::TKeysTouchMemory* list = configuration_->KeyList();
  if (!list) return;
  devconf::TKeyCodeTM* deleted = list->GetKey(Body(text, 2) + 256 * Body(text, 3) + 1);
  // A package that asked for more than the delete (position 5 set) leaves
  // the key as it is.
  if (!deleted || At(request.KeyPackage, 5) != 0) return;
  deleted->SetDeleted(true);
  deleted->SetState(devconf::kstBrowse);
}

void TRSDevice::ProcessMissingRawAnswer(const TRequestPtr& request, bool withConfiguration) {
  if (!request) return;
  if (request->Operation == kOperationReset) {
    ResetLeft();
    return;
  }
  EndPendingWrite(FindKeyByID(request->KeyID));
  const std::string where = DeviceAddressText();
  switch (request->Operation) {
    case kOpOneKey:
      ReportKeyWriteFailure(*request);
      break;
    case kOpOneKeyNotice:
      if (OnMessage)
        OnMessage(this,
                  std::string("Не удалось записать ключ ID="_w) + std::to_string(request->KeyID) +
                      std::string(" в прибор  "_w) + where + " ",
                  request->Tag, kMessageType, "SynchronizeOneKey", request->KeyID);
      ModelTrace(std::string("Нет ответа от прибора (csGetKeyInfoFromDevice) ID="_w) +
                 std::to_string(request->KeyID) + " DeviceAddres=" + where +
                 "  // time=" + TimeNow() + " ");
      break;
    case kOpRead:
    case kOpKeys:
      if (!withConfiguration) break;
      if (OnMessage)
        OnMessage(this, std::string("Не удалось произвести чтение из прибора  "_w) + where + " ",
                  request->Tag, kMessageType, "ReadConfigurationDevice", 0);
      ModelTrace(std::string("Нет ответа от прибора (cReadConfigurationDevice) ID="_w) +
                 std::to_string(request->KeyID) + " DeviceAddres=" + where +
                 "  // time=" + TimeNow() + " ");
      break;
    default:
      break;
  }
  if (request->OnAnswer) request->OnAnswer(request.get(), 0, std::string(), this);
  // A key that never came still ends its share of the read.
  if (IsKeyRequest(*request) && configuration_) configuration_->KeyAnswered();
}

void TRSDevice::ReportKeyWriteFailure(const TRequestRecord& request) {
  const std::string where = DeviceAddressText();
  ModelTrace(std::string("Проблемы с записью ключа ID="_w) + std::to_string(request.KeyID) +
             std::string(",  прибор  "_w) + where + "  time=" + TimeNow());
  if (OnMessage)
    OnMessage(this,
              std::string("Не удалось записать ключ ID="_w) + std::to_string(request.KeyID) +
                  std::string(" в прибор  "_w) + where + " ",
              request.Tag, kMessageType, "SynchronizeOneKey", request.KeyID);
  if (request.Item == 0 || !configuration_) return;
  devconf::TKeysTouchMemory* list = configuration_->KeyList();
  if (devconf::TKeyCodeTM* key = list ? list->GetKey(request.Item) : nullptr)
    key->SetState(devconf::kstBrowse);
}

}  // namespace kes::model
