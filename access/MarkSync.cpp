// Key synchronisation: the key compared with the key memory of every
// controller its access level gives rights on, and its record written,
// rewritten or deleted where the controller's copy is wrong.
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/TimeWindow.h"
#include "devconf/DeviceConf.h"
#include "devconf/DeviceTypes.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/KeyList.h"
#include "model/base/ModelLog.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RequestRecord.h"
#include "model/params/CoreMainFormObj.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::access {

namespace {

// Bits of "DeviceStatus".
constexpr int32_t kDsOK = 1 << 0;
// Stands alone in a status: CompareWithDevice returns it when nothing could be compared, and
// SynchronizeKey then skips the controller just as it does for kDsOK.
constexpr int32_t kDsNotActive = 1 << 1;
// The record is in the controller although the level or the key's settings no longer call for it.
// This bit alone decides that SynchronizeKey deletes the record instead of writing it, whatever
// other bits are set with it.
constexpr int32_t kDsNotNeedWriteButWrite = 1 << 2;
// Set for a required key that is not in the controller's list and also for one whose record there
// is marked deleted.
constexpr int32_t kDsMissing = 1 << 3;
constexpr int32_t kDsDoorWindow = 1 << 6;
constexpr int32_t kDsAccessGroup = 1 << 7;
constexpr int32_t kDsDates = 1 << 8;
constexpr int32_t kDsKeyType = 1 << 9;
constexpr int32_t kDsBlocking = 1 << 10;
// Covers more than the loop flags: a differing partition control right and, from Q715-4 version
// 200 on, a wrong partition time window are reported under this bit too.
constexpr int32_t kDsLoops = 1 << 11;
constexpr int32_t kDsDoorRight = 1 << 12;
constexpr int32_t kDsAdditionalCode = 1 << 13;

// The configuration operation under which the key list is still being read.
constexpr uint8_t kOperationKeysReading = 4;
// Request kinds of a key record and of an additional-code record.
constexpr uint8_t kRequestKey = 7;
constexpr uint8_t kRequestAdditionalCode = 11;
// The additional code's key type in the second list.
constexpr uint8_t kAdditionalCodeKeyType = 2;
// Change codes of OnWriteObject: an access level, a time window.
constexpr int32_t kWriteLevel = 7;
constexpr int32_t kWriteTimeWindow = 22;
// The comment kind of the synchronisation's client messages.
constexpr int32_t kCommentKind = 1;
// Loops a Q715-4 key record has rights for; a Trivon-10's.
constexpr int kQ715Loops = 4;
constexpr int kTrivonLoops = 10;
// Config bits: stored in the devices, blocked, with additional code.
constexpr int32_t kConfigStored = 1 << 7;
constexpr int32_t kConfigBlocked = 1 << 15;
constexpr int32_t kConfigAdditionalCode = 1 << 16;

const char* const kOperationName = "SynchronizeOneKey";

bool Has(int32_t config, int32_t bit) {
  return (config & bit) != 0;
}

std::string AddressBytes(uint64_t address) {
  return std::to_string(model::AddressPort(address)) + "." +
         std::to_string(model::AddressPanel(address)) + "." +
         std::to_string(model::AddressDevice(address));
}

std::string NowText() {
  return platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now());
}

// Whether row `row` of the correspondence list holds the ID. The row is
// tested first, so the list's own errors (no rows, a row outside) never
// decide.
bool RowHolds(const model::TCorrespondenceList* list, int32_t row, int32_t id) {
  // The cast gives null for a null list as well as for a list of another class, so both read as
  // "not held" and the comparison reports a difference.
  const auto* rows = dynamic_cast<const TIdenticalItemsList*>(list);
  if (!rows || row < 0 || row >= rows->RowCount) return false;
  return rows->IndexInRow(row, id) >= 0;
}

// The first row that holds the ID; -1 when none.
int32_t RowHolding(const model::TCorrespondenceList* list, int32_t id) {
  // A null list or one of another class gives -1 as well, which makes EnsureRow ask for the object
  // to be written.
  const auto* rows = dynamic_cast<const TIdenticalItemsList*>(list);
  if (!rows) return -1;
  for (int32_t r = 0; r < rows->RowCount; ++r)
    if (rows->IndexInRow(r, id) >= 0) return r;
  return -1;
}

bool SameDay(TDateTime a, TDateTime b) {
  // The cast drops the fraction that holds the time of day, so 45000.25 and 45000.75 are the same
  // day.
  return static_cast<int64_t>(a) == static_cast<int64_t>(b);
}

struct TLoopRight {
  bool Arm = false;
  bool Disarm = false;
};

// A loop without an entry, or a level without any loop list, has neither right. The comparison
// then expects both flags clear, and the write clears them.
TLoopRight LoopRight(const TDeviceRights& rights, int loop) {
  const TShleifControlInfo* item =
      rights.LoopRights ? rights.LoopRights->FindByNumber(loop) : nullptr;
  if (!item) return {};
  return {item->Arm, item->Disarm};
}

// Whether the key list keeps additional codes (the lists with a second area).
bool SupportsAdditionalCode(const devconf::TKeysTouchMemory* list) {
  // The test is on the class of the list, not on the model number, so a list class derived from
  // this one qualifies too; a null list does not.
  return dynamic_cast<const devconf::TKeysTouchMemory_Q715_2*>(list) != nullptr;
}

// The two record classes name this flag differently. A record of any other class answers false,
// that is, it is not marked as lacking an additional code.
bool WithoutAdditionalCode(const devconf::TKeyCodeTM& key) {
  if (const auto* q2 = dynamic_cast<const devconf::TKeyCodeTM_Q715_2*>(&key))
    return q2->GetWithoutAddCode();
  if (const auto* q4 = dynamic_cast<const devconf::TKeyCodeTM_Q715_4_200*>(&key))
    return q4->GetWithoutAdditionalCode();
  return false;
}

// The counterpart of WithoutAdditionalCode; a record of another class is left unchanged without an
// error.
void SetWithoutAdditionalCode(devconf::TKeyCodeTM& key, bool value) {
  if (auto* q2 = dynamic_cast<devconf::TKeyCodeTM_Q715_2*>(&key))
    q2->SetWithoutAddCode(value);
  else if (auto* q4 = dynamic_cast<devconf::TKeyCodeTM_Q715_4_200*>(&key))
    q4->SetWithoutAdditionalCode(value);
}

// Byte numbers start at 1, and n must not be 0, since the index is n - 1. A number past the end
// gives 0, so a short code is padded with zeros: for a 6-byte code, n = 6 gives the last byte and
// n = 7 gives 0.
uint8_t CodeByte(const TMarkCode& code, int n) {
  return static_cast<size_t>(n) <= code.size() ? code[static_cast<size_t>(n) - 1] : 0;
}

// The key types of the models with one (status bits 0..2).
void SetRecordKeyType(devconf::TKeyCodeTM& key, uint8_t type) {
  if (auto* q2 = dynamic_cast<devconf::TKeyCodeTM_Q715_2*>(&key))
    q2->SetKeyType(type);
  else if (auto* q4 = dynamic_cast<devconf::TKeyCodeTM_Q715_4_200*>(&key))
    q4->SetKeyType(type);
}

// Ends the pending write on the device unless a request was sent.
class TPendingWriteGuard {
 public:
  // The constructor does not add the device itself: the caller does that with FindOrAdd just
  // before. Both references must outlive the guard.
  TPendingWriteGuard(model::TCollectItems& items, model::TRSDevice& device)
      : items_(items), device_(device) {}
  // Runs on every way out, including the exceptions thrown by EnsureRow. Without it a device for
  // which nothing was sent would stay in SyncItems, and WriteOutstanding would refuse the next
  // write to it. After Sent() both the entry and the record's new state are left as they are.
  ~TPendingWriteGuard() {
    if (!sent_) items_.Remove(&device_);
    if (!sent_ && restore_) restore_->SetState(restoreState_);
  }
  // A copy would run the clean-up a second time and could remove a device whose request has been
  // sent.
  TPendingWriteGuard(const TPendingWriteGuard&) = delete;
  TPendingWriteGuard& operator=(const TPendingWriteGuard&) = delete;
  void Sent() { sent_ = true; }
  // The record's state is put back when nothing is sent.
  void RestoreOnFailure(devconf::TKeyCodeTM* record) {
    // Takes the state as it is at this moment, so it must be called before the record is set to
    // kstModifying. One record is remembered; a second call would replace the first.
    restore_ = record;
    restoreState_ = record->State();
  }

 private:
  model::TCollectItems& items_;
  model::TRSDevice& device_;
  devconf::TKeyCodeTM* restore_ = nullptr;
  devconf::TKeyState restoreState_ = devconf::kstBrowse;
  bool sent_ = false;
};

}  // namespace

// Builds the status lists that SynchronizeKey later works from, one per controller of the access
// level for which GetDeviceStatus gives a list. Without an access level it returns before touching
// the earlier lists.
void TMark::CompareWithDevices() {
  TGroupAccess* level = AccessLevel();
  if (!level) return;
  if (!DeviceStatusLists) DeviceStatusLists = std::make_unique<devconf::TValuesLists>();
  DeviceStatusLists->Clear();
  // SynchronizeKey takes the status list and the device by the same index, so the two collections
  // are emptied together.
  statusDevices_.clear();

  const bool blocked = Has(Config, kConfigBlocked);
  const bool stored = Has(Config, kConfigStored);
  const int32_t keyType = GetDeviceKeyType();

  for (const TDeviceRights& rights : level->DeviceRights) {
    model::TRSDevice* device = rights.Controller;
    if (!device) continue;
    try {
      devconf::TValuesList* list = GetDeviceStatus(device);
      if (!list) continue;
      // Key type and blocked flag are kept in the list because WriteToDevice takes them from there
      // first and falls back to the key itself only when they are absent.
      list->SetValue(kStatusKeyType, platform::TVariant(keyType));
      list->SetValue(kStatusBlocked, platform::TVariant(blocked));
      list->SetValue(kStatusDevice, platform::TVariant(device->ID()));
      // A starting value equal to kDsOK, replaced below once the comparison has returned.
      list->SetValue(kStatusDeviceStatus, platform::TVariant(int32_t{1}));
      const int32_t status = CompareWithDevice(*device, rights, blocked, stored, keyType, *list);
      list->SetValue(kStatusNotActive, platform::TVariant((status & kDsNotActive) != 0));
      list->SetValue(kStatusDeviceStatus, platform::TVariant(status));
    } catch (const std::exception& e) {
      // An error on one controller ends the whole comparison: the remaining controllers are not
      // compared and OnBuildDeviceList is not called. The address is put in front so that the
      // caller can tell which controller failed.
      throw platform::Exception(platform::Format(std::string("прибор %s :  %s"_w).c_str(),
                                                 AddressBytes(device->DeviceAddress).c_str(),
                                                 e.what()));
    }
  }
  if (OnBuildDeviceList) OnBuildDeviceList(this);
}

// Returns kDsNotActive alone, kDsOK alone, or the sum of the differences found; kDsOK is never
// combined with another bit. The number of the key's record is put into the status list as soon as
// the key is found.
int32_t TMark::CompareWithDevice(model::TRSDevice& device, const TDeviceRights& rights,
                                 bool blocked, bool stored, int32_t keyType,
                                 devconf::TValuesList& status) {
  int32_t bits = 0;
  const devconf::TDeviceConf* configuration = device.Configuration();
  devconf::TKeysTouchMemory* keys = configuration ? configuration->KeyList() : nullptr;
  // A controller that cannot be read is not reported as in sync: nothing
  // was compared.
  if (!keys || !configuration->TransferComplete() ||
      configuration->Operation() == kOperationKeysReading)
    return kDsNotActive;

  const int32_t type = device.DevType;
  const int32_t version = device.Version;
  const bool door = rights.DoorPresent;
  const bool partition = rights.PartitionPresent;
  // The key belongs in the controller when it is to be stored and the level gives a door or a
  // partition there. Partition rights alone do not count on a Q715-2 below version 105: with
  // version 104 and no door the key is not required, with version 105 it is.
  const bool required =
      stored && (door || (partition && !(type == devconf::kTypeQ715_2 && version < 105)));

  const int32_t n = keys->FindKeyByHexCode(CodeText2);
  if (n < 0) {
    // A blocked key that is absent is in order, since it could not be used there anyway; so is one
    // that is not required.
    if (!blocked && required) bits |= kDsMissing;
    return bits == 0 ? kDsOK : bits;
  }
  status.SetValue(kStatusKeyInDevice, platform::TVariant(n));
  const devconf::TKeyCodeTM* key = keys->GetKey(n);
  if (!key) return kDsOK;
  // A record marked deleted counts as absent: that is wrong for a required key and right for one
  // that is not required.
  if (required) {
    if (key->GetDeleted()) bits |= kDsMissing;
  } else if (!key->GetDeleted()) {
    bits |= kDsNotNeedWriteButWrite;
  }
  if (key->GetBlocked() != blocked) bits |= kDsBlocking;
  // Rights, dates and codes are compared only on a live record of a required key. For a deleted or
  // unneeded one the bits gathered so far are the whole answer.
  if (!required || key->GetDeleted()) return bits == 0 ? kDsOK : bits;

  const model::TCorrespondenceList* windows = device.CorrespondenceList2();
  const auto datesDiffer = [&](const devconf::TKeyCodeTM& k) {
    return !SameDay(Start, k.GetDateStart()) || !SameDay(Finish, k.GetDateFinish());
  };
  // Set by the branches below whose records can go with an additional code; the check itself comes
  // after them, once for both models.
  bool compareAdditional = false;

  if (type == devconf::kTypeQ715_4 && version < 200) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Q715_4*>(key)) {
      // The control right comes first: if it differs, kDsLoops is set at once and the single loops
      // are not looked at. If both sides have no control right, the loops do not matter.
      if (k->GetControl() == partition) {
        if (partition) {
          for (int loop = 1; loop <= kQ715Loops; ++loop) {
            const TLoopRight right = LoopRight(rights, loop);
            // These records have one flag per loop, which stands for arming and disarming
            // together. A level that allows arming but not disarming loop 2 therefore expects the
            // flag of loop 2 to be clear.
            if (k->GetShleif(loop) != (right.Arm && right.Disarm)) bits |= kDsLoops;
          }
        }
      } else {
        bits |= kDsLoops;
      }
      if (k->GetAccess() != door) bits |= kDsDoorRight;
      // A level without a door window has nothing to compare the byte with.
      if (door && version >= 107 && version <= 120 && rights.DoorTimeWindow &&
          !RowHolds(windows, k->TimeWin(), rights.DoorTimeWindow->ID()))
        bits |= kDsDoorWindow;
    }
  } else if (type == devconf::kTypeQ715_4) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Q715_4_200*>(key)) {
      if (k->GetControl() == partition) {
        if (partition) {
          for (int loop = 1; loop <= kQ715Loops; ++loop) {
            const TLoopRight right = LoopRight(rights, loop);
            // From version 200 on arming and disarming have separate flags, so each must match its
            // own right.
            if (k->GetShleifArm(loop) != right.Arm || k->GetShleifDisarm(loop) != right.Disarm)
              bits |= kDsLoops;
          }
          // A level without a partition window leaves the window unchecked. One that has a window
          // needs the row named in the record to hold that window's ID.
          if (rights.PartitionTimeWindow &&
              !RowHolds(windows, k->GetKeyTimeWinControl(), rights.PartitionTimeWindow->ID()))
            bits |= kDsLoops;
        }
      } else {
        bits |= kDsLoops;
      }
      if (datesDiffer(*k)) bits |= kDsDates;
      if (k->GetAccess() == door) {
        if (rights.DoorTimeWindow) {
          // The record names a row of the controller's window list, not the window itself, so the
          // row must hold the ID of the level's window. A record without a date limitation is
          // reported without looking at the row.
          if (!k->HasDateLimitation() ||
              !RowHolds(windows, k->GetTimeWinAccess(), rights.DoorTimeWindow->ID()))
            bits |= kDsDoorWindow;
          compareAdditional = true;
        } else if (k->GetAccess()) {
          bits |= kDsDoorWindow;
        }
      } else {
        bits |= kDsDoorRight;
      }
    }
  } else if (type == devconf::kTypeQ715_2) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Q715_2*>(key)) {
      if (k->GetKeyType() != keyType) bits |= kDsKeyType;
      if (datesDiffer(*k)) bits |= kDsDates;
      // A Q715-2 record carries no door or loop rights of its own but the row of an access group,
      // so the check is whether that row holds this key's access level.
      if (!RowHolds(device.CorrespondenceList1(), k->AccessGroup(), AccessLevel()->ID()))
        bits |= kDsAccessGroup;
      compareAdditional = true;
    }
  } else if (type == devconf::kTypeTrivon10 && partition) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Trivon10*>(key)) {
      // A set password bit matches key type 3 and a clear one matches key type 0; any other type
      // is reported either way.
      if (k->GetPasswordBit() ? keyType != 3 : keyType != 0) bits |= kDsKeyType;
      for (int loop = 1; loop <= kTrivonLoops; ++loop) {
        const TLoopRight right = LoopRight(rights, loop);
        if (k->GetShleifArm(loop) != right.Arm || k->GetShleifDisarm(loop) != right.Disarm)
          bits |= kDsLoops;
      }
    }
  }

  if (compareAdditional && SupportsAdditionalCode(keys)) {
    if (Has(Config, kConfigAdditionalCode)) {
      // This record class carries the additional code itself; for the others the code is looked up
      // in the second key list under the number n.
      if (const auto* k3 = dynamic_cast<const devconf::TKeyCodeTM_Q715_4_300*>(key)) {
        // A code shorter than a full one counts as different at once. That also keeps the loop
        // from running, so it cannot index past the end of AdditionalCode.
        bool differs = AdditionalCode.size() < devconf::TKeyCodeTM::kCodeSize;
        for (int i = 1; i <= devconf::TKeyCodeTM::kCodeSize && !differs; ++i)
          differs = k3->GetAdditionalCodeByte(i) != AdditionalCode[static_cast<size_t>(i) - 1];
        if (differs) bits |= kDsAdditionalCode;
      } else {
        const devconf::TKeysTouchMemory* second = configuration->SecondKeyList();
        // The conditions are tested before the second list is read: there must be a list, it must
        // reach number n, the key must have a code, and the main record must not say that it has
        // none.
        bool differs = !second || second->GetCount() < static_cast<uint32_t>(n) ||
                       AdditionalCode.empty() || WithoutAdditionalCode(*key);
        if (!differs) {
          const devconf::TKeyCodeTM* code = second->GetKey(n);
          // The low three bits of the status are the key type: 0x0A & 0x07 is 2 and passes, 0x09 &
          // 0x07 is 1 and does not. A null record sets the flag first, so the loop below does not
          // touch it.
          differs = !code || (code->Status() & 0x07) != kAdditionalCodeKeyType;
          for (int i = 1; i <= devconf::TKeyCodeTM::kCodeSize && !differs; ++i)
            differs = code->GetCodeByte(i) != CodeByte(AdditionalCode, i);
        }
        if (differs) bits |= kDsAdditionalCode;
      }
    } else if (type == devconf::kTypeQ715_2 && !WithoutAdditionalCode(*key)) {
      bits |= kDsAdditionalCode;
    }
  }
  return bits == 0 ? kDsOK : bits;
}

// Needs the lists made by CompareWithDevices and throws without them, as it does without an owner
// or an access level; an empty code just gives false. The result is true when at least one
// controller accepted a request, which says nothing yet about the controller's answer.
bool TMark::SynchronizeKey(TOnSyncComment comment, TOnWriteComplete completion,
                           TOnWriteComplete /*spare*/, int32_t value1, int32_t value2) {
  if (!Owner())
    throw platform::Exception(
        platform::Format(std::string("Неопределен владелец у ключа (KeyID = %d)"_w).c_str(), ID()));
  if (RawCode.empty()) return false;
  const std::string ownerName = Owner()->Name;
  if (!AccessLevel())
    throw platform::Exception(platform::Format(
        std::string("Не задан уровень доступа для ключа %s, Владелец: %s"_w).c_str(),
        CodeText2.c_str(), ownerName.c_str()));
  if (!DeviceStatusLists)
    throw platform::Exception(platform::Format(
        std::string(
            "Не создан список устройств для ключа (небыло сравнения информации) %s, Владелец: %s "_w)
            .c_str(),
        CodeText2.c_str(), ownerName.c_str()));

  bool result = false;
  for (int32_t i = 0; i < DeviceStatusLists->Count(); ++i) {
    devconf::TValuesList& list = DeviceStatusLists->GetList(i);
    const int32_t at = list.IndexOfName(kStatusAddress);
    // The address serves the trace below; WriteToDevice reads it from the list again.
    const uint64_t address = at >= 0 ? static_cast<uint64_t>(list.Item(at).AsInt64()) : 0;
    const int32_t statusAt = list.IndexOfName(kStatusDeviceStatus);
    const int32_t status = statusAt >= 0 ? list.Item(statusAt).AsInteger() : 0;
    model::ModelTrace(platform::Format(
        std::string(
            "Ключ ID=%d,  прибор  %s  dsOK=%d  dsNotActive=%d  dsNotNeedWriteButWrite=%d  time=%s"_w)
            .c_str(),
        ID(), AddressBytes(address).c_str(), (status & kDsOK) ? 1 : 0,
        (status & kDsNotActive) ? 1 : 0, (status & kDsNotNeedWriteButWrite) ? 1 : 0,
        NowText().c_str()));
    // Statuses 1 and 2 are skipped. For example, 8 (missing) goes to WriteToDevice, while 1028,
    // which is 1024 + 4 (blocking differs and record not needed), goes to RewriteInDevice and is
    // deleted there.
    if (status & (kDsOK | kDsNotActive)) continue;
    model::TRSDevice* device = StatusDevice(i);
    try {
      // The completion goes to the deletion only; a write is answered through the controller's own
      // OnConfigAnswer instead.
      model::TRequestRecord* request = (status & kDsNotNeedWriteButWrite)
                                           ? RewriteInDevice(i, completion, value1, value2)
                                           : WriteToDevice(device, i, value1, value2);
      if (request) result = true;
    } catch (const std::exception& e) {
      // An error concerns one controller: it is passed to the comment callback, if there is one
      // and the device is known, and the loop goes on with the next controller.
      if (device && comment)
        comment(device,
                platform::Format(std::string("Прибор %s: %s"_w).c_str(),
                                 AddressBytes(device->DeviceAddress).c_str(), e.what()),
                ID(), kOperationName, 1, value1, value2);
    }
  }
  return result;
}

// Both writers call this first because they then use the configuration and its key list without
// testing them. The text for a missing configuration is passed in since the callers word it
// differently.
void TMark::CheckWritable(model::TRSDevice* device, const char* noConfiguration) const {
  if (!device) throw platform::Exception(std::string("Неопределена ссылка на прибор"_w));
  const devconf::TDeviceConf* configuration = device->Configuration();
  if (!configuration) throw platform::Exception(noConfiguration);
  if (!configuration->KeyList())
    throw platform::Exception(std::string("Не считан список ключей"_w));
}

// Tells whether the device already has a pending write and, if so, reports it. It must be called
// before FindOrAdd, or a write would find its own entry and stop itself. The writers then return
// null, so SynchronizeKey counts nothing as sent.
bool TMark::WriteOutstanding(model::TRSDevice& device, int32_t value1) const {
  if (SyncItems->IndexOfObject(&device) < 0) return false;
  const std::string where = device.DeviceAddressText();
  if (device.OnMessage)
    device.OnMessage(
        &device,
        platform::Format(
            std::string("Не завершена операция записи ключа ID=%d в прибор  %s "_w).c_str(), ID(),
            where.c_str()),
        static_cast<uint64_t>(static_cast<uint32_t>(value1)), kCommentKind, kOperationName, ID());
  model::ModelTrace(std::string("Не завершена операция записи ключа!!! Повторная запись. "_w) +
                    where);
  return true;
}

// The packet is built from the record here, so every field must be set before the call. Null means
// that the device did not take the packet; in that case the command counter is not raised and the
// callers do not report the write to their guard as sent.
std::shared_ptr<model::TRequestRecord> TMark::SendKeyRecord(
    model::TRSDevice& device, const devconf::TKeyCodeTM& record, uint8_t kind,
    model::TRequestRecord::TOnAnswer completion, int32_t value1, int32_t value2) {
  auto request = std::make_shared<model::TRequestRecord>();
  request->Item = static_cast<int32_t>(record.KeyNumber());
  request->Operation = kind;
  request->KeyID = ID();
  request->KeyPackage = record.GetRSPackage();
  request->OnAnswer = std::move(completion);
  // The first operation value is the client request's ID, the second the
  // caller's flag byte.
  request->Tag = static_cast<uint64_t>(static_cast<uint32_t>(value1));
  // Keeps the low byte of the second value: 257 would arrive as 1.
  request->CallerFlag = static_cast<uint8_t>(value2);
  request->FinalFlag = 0;
  // The device gets the shared request itself, so that its answer can be matched with the key and
  // the caller's tag.
  if (!device.SendRequestPacket(request->KeyPackage, request, request->Tag)) return nullptr;
  ++RSCommandCount;
  // The key's code and the packet are masked, so the trace does not reveal the key.
  model::ModelTrace(
      platform::Format(std::string("Запись ключа ID=%d Code=%s  Комманда: %s time=%s"_w).c_str(),
                       ID(), "***", "***", NowText().c_str()));
  return request;
}

// With `hidden` the key's code is replaced by asterisks: EnsureRow uses that form for the log and
// the full code for the device's message. The object's name follows `what` in quotes, hence the
// trailing space in the callers' texts.
std::string TMark::NotStoredText(model::TRSDevice& device, const char* what,
                                 const std::string& name, bool hidden) const {
  return platform::Format(
             std::string("Ошибка синхронизации ключа %s (ID=%d) в приборе %s. %s"_w).c_str(),
             hidden ? "***" : CodeText2.c_str(), ID(), AddressBytes(device.DeviceAddress).c_str(),
             what) +
         "\"" + name + "\"";
}

// Gives the row under which the controller knows the object. If no row holds it, the lack is
// reported, OnWriteObject is asked to write it, and its non-negative answer is used as the row. A
// null device or object gives -1 without an error.
int32_t TMark::EnsureRow(model::TRSDevice* device, model::TCorrespondenceList* list,
                         model::TCoreKesObj* object, int32_t code, const std::string& notStored,
                         const std::string& cannotWrite, int32_t value1, int32_t value2) {
  if (!device || !object) return -1;
  const int32_t row = RowHolding(list, object->ID());
  if (row >= 0) return row;
  // The step through uint32_t keeps a negative value from being sign-extended: -1 becomes
  // 4294967295, not the largest 64-bit number.
  const uint64_t tag = static_cast<uint64_t>(static_cast<uint32_t>(value1));
  if (model::IOwnerMainClass* owner = model::CoreOwner())
    owner->AddToLog(NotStoredText(*device, notStored.c_str(), object->Name, true), true);
  if (device->OnMessage)
    device->OnMessage(device, NotStoredText(*device, notStored.c_str(), object->Name, false), tag,
                      kCommentKind, kOperationName, ID());
  // Without a handler the answer counts as a failure.
  const int32_t answered =
      OnWriteObject ? OnWriteObject(device, object->ID(), code, value1, value2) : -1;
  if (answered < 0) {
    const std::string text = NotStoredText(*device, cannotWrite.c_str(), object->Name, false) +
                             std::string(" в прибор"_w);
    if (device->OnMessage) device->OnMessage(device, text, tag, kCommentKind, kOperationName, ID());
    // The exception leaves WriteToDevice before the key record is sent, so no record goes out that
    // names a row the controller does not have. SynchronizeKey catches it and passes the text on.
    throw platform::Exception(text);
  }
  return answered;
}

// Uses the operation values kept in currentValue1_ and currentValue2_, so WriteToDevice must have
// set them before calling this.
int32_t TMark::EnsureTimeWindowInDevice(model::TRSDevice* device, TTimeWindow* window) {
  return EnsureRow(device, device ? device->CorrespondenceList2() : nullptr, window,
                   kWriteTimeWindow, std::string("Не хранится окно времени "_w),
                   std::string("Не возможно записать окно времени "_w), currentValue1_,
                   currentValue2_);
}

// Finds the rights for the controller, chooses the record to edit or insert, fills it as the model
// and version demand, and sends it, followed by the additional code's record where there is one.
// Returns the last request accepted, or null when nothing was sent; SynchronizeKey only tests it
// for null.
model::TRequestRecord* TMark::WriteToDevice(model::TRSDevice* device, int32_t listIndex,
                                            int32_t value1, int32_t value2) {
  TGroupAccess* level = AccessLevel();
  if (!level || !DeviceStatusLists || listIndex < 0 || listIndex >= DeviceStatusLists->Count())
    return nullptr;
  // Only touch-memory keys are written; a PIN is compared but never written.
  if (CodeType != kTouchType && CodeType != kTouchType2) return nullptr;
  devconf::TValuesList& list = DeviceStatusLists->GetList(listIndex);
  const int32_t at = list.IndexOfName(kStatusAddress);
  if (at < 0) return nullptr;
  int rightsIndex = level->FindDeviceRights(static_cast<uint64_t>(list.Item(at).AsInt64()));
  // The address kept at the comparison is tried first, then the one the device has now.
  if (rightsIndex < 0 && device) rightsIndex = level->FindDeviceRights(device->DeviceAddress);
  if (rightsIndex < 0) return nullptr;
  const TDeviceRights rights = level->GetDeviceRights(rightsIndex);

  CheckWritable(device, std::string("Не считана конфигурация"_w).c_str());
  devconf::TDeviceConf& configuration = *device->Configuration();
  // The key list must be complete before it is searched: in a half-read list a key that the
  // controller does hold could be taken for a new one and inserted again.
  if (!configuration.TransferComplete())
    throw platform::Exception(std::string("Не считана конфигурация"_w));
  if (configuration.Operation() == kOperationKeysReading)
    throw platform::Exception(std::string("Не считан список ключей"_w));
  if (WriteOutstanding(*device, value1)) return nullptr;

  const auto began = std::chrono::steady_clock::now();
  SyncItems->FindOrAdd(device);
  // From here the guard is responsible for the entry just added; every return or exception before
  // a request is sent takes the device out again.
  TPendingWriteGuard guard(*SyncItems, *device);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  // Shows the time taken by FindOrAdd as seconds and milliseconds without padding: 1234 ms gives
  // "1:234", 1005 ms gives "1:5".
  model::ModelTrace(platform::Format(std::string(" Добавл. %d:%d"_w).c_str(),
                                     static_cast<int>(took.count() / 1000),
                                     static_cast<int>(took.count() % 1000)));
  currentValue1_ = value1;
  currentValue2_ = value2;

  devconf::TKeysTouchMemory& keys = *configuration.KeyList();
  const int32_t type = device->DevType;
  const int32_t version = device->Version;
  const bool oldQ715_4 = type == devconf::kTypeQ715_4 && version < 200;
  // The controller's own step handler of long operations (its configuration
  // answer callback). Its raw-answer handler hears of every answer anyway,
  // before the step: given as the completion too, it would count each
  // answer twice.
  const auto completion = device->OnConfigAnswer;
  std::shared_ptr<model::TRequestRecord> last;

  std::unique_ptr<devconf::TKeyCodeTM> record;
  const int32_t n = keys.FindKeyByHexCode(CodeText2);
  if (n < 0) {
    // Applies when the controller's list is empty and no keys remain to be read.
    if (oldQ715_4 && keys.GetCount() == 0 && configuration.KeysToRead() == 0) {
      // The old controllers take their first key only after record 1.
      std::unique_ptr<devconf::TKeyCodeTM> empty = keys.CreateKey(1, devconf::kstEdit);
      if (empty) {
        if (auto request =
                SendKeyRecord(*device, *empty, kRequestKey, completion, value1, value2)) {
          last = request;
          // A request is now on its way, so the device stays in SyncItems even if a later step
          // returns early or throws.
          guard.Sent();
        }
      }
    }
    // A new key first takes over the place of a deleted or blocked record that is not being
    // inserted or modified. On the old Q715-4 the search starts at 2, which leaves record 1 out.
    for (uint32_t j = oldQ715_4 ? 2 : 1; j <= keys.GetCount(); ++j) {
      devconf::TKeyCodeTM* place = keys.GetKey(j);
      if ((place->State() == devconf::kstEdit || place->State() == devconf::kstBrowse) &&
          (place->GetDeleted() || place->GetBlocked())) {
        // The state is saved before it changes, so that the place becomes available again if no
        // request goes out.
        guard.RestoreOnFailure(place);
        place->SetState(devconf::kstModifying);
        record = keys.CreateKey(j, devconf::kstEdit);
        break;
      }
    }
    // No place can be reused, so a new record is asked for: number 0 together with kstInsert.
    if (!record) record = keys.CreateKey(0, devconf::kstInsert);
  } else {
    devconf::TKeyCodeTM* found = keys.GetKey(n);
    // A record that is already being inserted or modified is left alone; the guard then takes the
    // device out of the pending list.
    if (!found || found->State() == devconf::kstInsert || found->State() == devconf::kstModifying)
      return last.get();
    record = keys.CreateKey(static_cast<uint32_t>(n), devconf::kstEdit);
  }
  if (!record) return last.get();
  for (int b = 1; b <= devconf::TKeyCodeTM::kCodeSize; ++b)
    record->SetCodeByte(b, CodeByte(RawCode, b));

  const int32_t listKeyType = list.IndexOfName(kStatusKeyType) >= 0
                                  ? list.ValueByName(kStatusKeyType).AsInteger()
                                  : GetDeviceKeyType();
  const bool door = rights.DoorPresent;
  const bool partition = rights.PartitionPresent;
  std::unique_ptr<devconf::TKeyCodeTM> second;

  if (type == devconf::kTypeQ715_2) {
    auto* k = dynamic_cast<devconf::TKeyCodeTM_Q715_2*>(record.get());
    // The access group must be known to the controller before a key can refer to it, so the row is
    // settled first. If the level cannot be written, this throws and the key is not sent.
    const int32_t row =
        EnsureRow(device, device->CorrespondenceList1(), level, kWriteLevel,
                  std::string("Не хранится уровень доступа "_w),
                  std::string("Не возможно записать уровень доступа "_w), value1, value2);
    if (k) {
      k->SetAccessGroup(static_cast<uint8_t>(row));
      // The key type has three bits, so the mask keeps values 0 to 7.
      k->SetKeyType(static_cast<uint8_t>(listKeyType & 0x07));
      k->SetDateStart(Start);
      k->SetDateFinish(Finish);
    }
  } else if (type == devconf::kTypeQ715_4 && !oldQ715_4) {
    if (auto* k = dynamic_cast<devconf::TKeyCodeTM_Q715_4_200*>(record.get())) {
      k->SetAccess(door);
      if (door && rights.DoorTimeWindow)
        k->SetTimeWinAccess(
            static_cast<uint8_t>(EnsureTimeWindowInDevice(device, rights.DoorTimeWindow)));
      k->SetControl(partition);
      if (partition) {
        if (rights.PartitionTimeWindow)
          k->SetKeyTimeWinControl(
              static_cast<uint8_t>(EnsureTimeWindowInDevice(device, rights.PartitionTimeWindow)));
        // All four loops are set, those without rights to false, so that no right from earlier
        // contents of the record remains.
        for (int loop = 1; loop <= kQ715Loops; ++loop) {
          const TLoopRight right = LoopRight(rights, loop);
          k->SetShleifArm(loop, right.Arm);
          k->SetShleifDisarm(loop, right.Disarm);
        }
      }
      k->SetKeyType(static_cast<uint8_t>(listKeyType & 0x07));
      k->SetDateStart(Start);
      k->SetDateFinish(Finish);
    }
  } else if (oldQ715_4) {
    if (auto* k = dynamic_cast<devconf::TKeyCodeTM_Q715_4*>(record.get())) {
      // The loops go in as one mask; a level without loop rights gives 0.
      k->SetStatus(rights.LoopRights ? rights.LoopRights->GetLoopMask() : 0);
      if (door && version >= 107 && rights.DoorTimeWindow)
        k->SetTimeWin(
            static_cast<uint8_t>(EnsureTimeWindowInDevice(device, rights.DoorTimeWindow)));
      k->SetAccess(door);
      k->SetControl(partition);
    }
  } else if (type == devconf::kTypeTrivon10) {
    if (auto* k = dynamic_cast<devconf::TKeyCodeTM_Trivon10*>(record.get())) {
      if (partition) {
        // Any key type other than 0 sets the bit.
        k->SetPasswordBit(listKeyType != 0);
        for (int loop = 1; loop <= kTrivonLoops; ++loop) {
          const TLoopRight right = LoopRight(rights, loop);
          k->SetShleifArm(loop, right.Arm);
          k->SetShleifDisarm(loop, right.Disarm);
        }
      }
      if (keys.GetCount() < record->KeyNumber()) {
        // The panel makes room for a key beyond its count first.
        const std::string room{
            static_cast<char>(configuration.ContextByte()), 0x07, 0x00, 0x3D, 0x28,
            static_cast<char>(record->KeyNumber() & 0xFF),  0x00};
        // This packet is not a key request: it neither tells the guard that something was sent nor
        // becomes the result.
        device->SendPacket(room, nullptr, int64_t{0});
      }
    }
  }

  if ((type == devconf::kTypeQ715_2 || type == devconf::kTypeQ715_4) &&
      SupportsAdditionalCode(&keys)) {
    if (Has(Config, kConfigAdditionalCode)) {
      // Here the code travels inside the key record, so one request is enough.
      if (auto* k3 = dynamic_cast<devconf::TKeyCodeTM_Q715_4_300*>(record.get())) {
        k3->SetNoAdditionalCode(false);
        for (int i = 1; i <= devconf::TKeyCodeTM::kCodeSize; ++i)
          k3->SetAdditionalCodeByte(i, CodeByte(AdditionalCode, i));
      } else {
        // Here the main record only says that a code exists; the code goes into a record of its
        // own in the second list.
        SetWithoutAdditionalCode(*record, false);
        if (devconf::TKeysTouchMemory_Q715_2* secondList = configuration.SecondKeyList()) {
          // A new record still has number 0, so the count of keys to read stands in for it. The
          // second area is offset by half the maximum key count: with a maximum of 4096, record 5
          // is paired with 5 + 2048 = 2053.
          const uint32_t number = record->KeyNumber() != 0
                                      ? record->KeyNumber()
                                      : static_cast<uint32_t>(configuration.KeysToRead());
          second =
              secondList->CreateKey(number + configuration.MaxKeyCount() / 2, devconf::kstEdit);
          if (second) {
            for (int b = 1; b <= devconf::TKeyCodeTM::kCodeSize; ++b)
              second->SetCodeByte(b, CodeByte(AdditionalCode, b));
            SetRecordKeyType(*second, kAdditionalCodeKeyType);
          }
        } else if (device->OnMessage) {
          // Without a second list the client is told that the code cannot be written, and the key
          // record itself is still sent.
          device->OnMessage(
              device,
              std::string("В приборе не настроена двойная идентификация! Запись дополнительного "
                          "кода не возможен!"_w),
              static_cast<uint64_t>(static_cast<uint32_t>(value1)), kCommentKind, kOperationName,
              ID());
        }
      }
    } else {
      SetWithoutAdditionalCode(*record, true);
    }
  }

  // The record may take over a deleted or blocked place, so both flags are set explicitly.
  record->SetDeleted(false);
  record->SetBlocked(list.IndexOfName(kStatusBlocked) >= 0
                         ? list.ValueByName(kStatusBlocked).AsBoolean()
                         : Has(Config, kConfigBlocked));
  // The key record goes before the record of its additional code.
  if (auto request = SendKeyRecord(*device, *record, kRequestKey, completion, value1, value2)) {
    last = request;
    guard.Sent();
  }
  // The additional code is not sent on its own: a request must have been accepted before it.
  if (second && last) {
    if (auto request =
            SendKeyRecord(*device, *second, kRequestAdditionalCode, completion, value1, value2))
      last = request;
  }
  return last.get();
}

// Removes a key that the controller should not hold, by sending its record again marked as
// deleted. Returns null when the key is not in the list, a write is already pending, or the device
// does not take the packet.
model::TRequestRecord* TMark::RewriteInDevice(int32_t listIndex, TOnWriteComplete completion,
                                              int32_t value1, int32_t value2) {
  model::TRSDevice* device = StatusDevice(listIndex);
  CheckWritable(device, std::string("Не считана конфигурация прибора"_w).c_str());
  devconf::TKeysTouchMemory& keys = *device->Configuration()->KeyList();
  const int32_t n = keys.FindKeyByHexCode(CodeText2);
  if (n < 0) return nullptr;
  if (WriteOutstanding(*device, value1)) return nullptr;
  devconf::TKeyCodeTM* found = keys.GetKey(n);
  if (!found) return nullptr;
  SyncItems->FindOrAdd(device);
  TPendingWriteGuard guard(*SyncItems, *device);
  // Saved before the change below, so that a failed send leaves the listed record in its former
  // state.
  guard.RestoreOnFailure(found);
  found->SetState(devconf::kstModifying);
  std::unique_ptr<devconf::TKeyCodeTM> record =
      keys.CreateKey(static_cast<uint32_t>(n), devconf::kstEdit);
  if (!record) return nullptr;
  record->SetDeleted(true);
  model::TRequestRecord::TOnAnswer answer;
  // Adapts the caller's completion to the form of a request's answer: the message text is dropped,
  // and the tag, which carries value1, is handed back, or 0 without a request. The completion is
  // captured by value because the answer can come after this method has returned.
  if (completion)
    answer = [completion](model::TRequestRecord* request, int32_t value, const std::string&,
                          model::TRSDevice* answering) {
      completion(answering, value, request ? request->Tag : 0);
    };
  auto request = SendKeyRecord(*device, *record, kRequestKey, std::move(answer), value1, value2);
  if (!request) return nullptr;
  guard.Sent();
  return request.get();
}

}  // namespace kes::access
