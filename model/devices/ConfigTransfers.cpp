// Configuration and key-list transfers of a device: its configuration
// memory read cell by cell or in blocks, the changed cells written back,
// the key list's size and keys read, every key deleted. The answers come
// back through ProcessRawAnswer (RawAnswers.cpp).
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>

#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "devconf/PKUConfiguration.h"
#include "model/base/ModelLog.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DataFiles.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::model {

using platform::literals::operator""_w;

namespace {

using cmd::Bytes;
// Low, Middle and High split a cell or key number into the bytes a packet carries, lowest first:
// 1408 is 0x580, so Low gives 128, Middle 5 and High 0.
uint8_t Low(int64_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
uint8_t Middle(int64_t v) {
  return static_cast<uint8_t>((v >> 8) & 0xFF);
}
uint8_t High(int64_t v) {
  return static_cast<uint8_t>((v >> 16) & 0xFF);
}

// Position p (from 1) of an answer; 0 past its end.
uint8_t At(const std::string& text, std::size_t p) {
  return p >= 1 && p <= text.size() ? static_cast<uint8_t>(text[p - 1]) : 0;
}

// Protocol commands of the transfers.
constexpr uint8_t kReadCell = 5, kWriteCell = 9, kPanelVersion = 13, kReset = 23, kReadKey = 29,
                  kDeleteAllKeys = 61, kQuery = 63, kWriteBlock = 65, kReadBlock = 67,
                  kReadKeyV300 = 97;
// Query kinds of command 63.
constexpr uint8_t kQueryKeyList = 40, kQueryVersion = 41;
// Reply bytes of the version and key-list answers.
constexpr uint8_t kAnswerReport = 62, kAnswerKeyList = 40, kAnswerStartReading = 10;

// Operations of the request record.
constexpr uint8_t kOpRead = 1, kOpDone = 2, kOpWrite = 3, kOpKeys = 4, kOpSecondList = 5;

// Device types with rules of their own.
constexpr int32_t kConsole = 0, kController4 = 4, kController8 = 8, kController9 = 9,
                  kController16 = 16, kReader34 = 34;

// A block read never reaches address 256 after its first cell.
constexpr int64_t kBlockBarrier = 256;
// The cell count of a block travels in one byte, and a written block's
// packet (7 bytes before its data) must fit a frame.
constexpr int32_t kMaxReadBlock = 255;
constexpr int32_t kMaxWriteBlock = static_cast<int32_t>(TFrame::kMaxLength) - 7;

// Key capacities a key-list answer of 6 bytes implies.
constexpr uint32_t kCapacity4 = 2048, kCapacity34 = 90, kCapacityOther = 4096;

// The request tag a configuration keeps in its two context values.
uint64_t TagOf(int32_t low, int32_t high) {
  // Each half passes through uint32_t first, so a negative low half does not spread ones into the
  // high half: low -1 and high 1 give 0x1FFFFFFFF. RequestKeys makes the opposite split.
  return uint64_t{static_cast<uint32_t>(low)} | uint64_t{static_cast<uint32_t>(high)} << 32;
}

// The loop variable is unsigned, so a byte of 200 prints as 200 and not as -56. An empty answer
// gives an empty text.
std::string DecimalText(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(c);
  }
  return out;
}

}  // namespace

// Takes ownership and frees the configuration held before. No callback is bound here; RequestKeys
// binds the key callbacks before it asks for keys. Null is allowed, as the transfer methods test
// configuration_ before they use it.
void TRSDevice::SetConfiguration(std::unique_ptr<devconf::TDeviceConf> configuration) {
  configuration_ = std::move(configuration);
}

// Builds the record that travels with one packet. Its answer goes to OnConfigAnswer unless the
// caller replaces the handler before sending, as StartReadKeyList and DeleteKeys do.
TRequestPtr TRSDevice::TransferRequest(int32_t item, int32_t count, uint8_t operation, uint64_t tag,
                                       uint8_t callerFlag) const {
  auto request = std::make_shared<TRequestRecord>();
  request->Item = item;
  request->Count = count;
  request->Operation = operation;
  request->Tag = tag;
  request->CallerFlag = callerFlag;
  request->OnAnswer = OnConfigAnswer;
  return request;
}

// False means the refused request has already been handled as a missing answer, so a caller in the
// middle of a loop just returns and must not report it again.
bool TRSDevice::SendTransferRequest(const std::string& packet, const TRequestPtr& request) {
  if (SendRequestPacket(packet, request, request->Tag)) return true;
  // The line refused the request (its intake is full): no answer will come,
  // and the transfer goes no further.
  ProcessMissingRawAnswer(request, true);
  return false;
}

// Only asks for the version; the cells are requested later, from ConfigurationRequestAnswer.
// Without a line it returns with no message.
void TRSDevice::ReadConfiguration(uint8_t callerFlag, uint64_t tag) {
  if (!DeviceLine()) return;
  uint8_t address = AddressDevice(DeviceAddress);
  if (DevType == kConsole) {
    address = OwnAddress;
    // A console of unknown version is asked with a blocking exchange first, because the
    // description file is later chosen by version. No answer or a refusal ends the read here with
    // a message to the client.
    if (Version == 0) {
      const std::string answer = SendAndWait(Bytes({address, 6, 0, kPanelVersion, 0, 0}));
      ModelTrace(DecimalText(answer));
      if (answer.empty()) {
        if (OnMessage)
          OnMessage(this, std::string("Нет ответа от Q715-ПКУ"_w), tag, 1, "ReadConfiguration", 0);
        return;
      }
      // Byte 3 must be 0 for the answer to count; the version is then in byte 5.
      if (At(answer, 3) != 0) {
        if (OnMessage)
          OnMessage(this, std::string("Неверный ответ от Q715-ПКУ"_w), tag, 1, "ReadConfiguration",
                    0);
        return;
      }
      SetVersion(At(answer, 5));
    }
  }
  // The record is built by hand since its answer must start the read, not go to OnConfigAnswer as
  // TransferRequest would have it. The lambda captures nothing and works on the device it is
  // given.
  auto request = std::make_shared<TRequestRecord>();
  request->Tag = tag;
  request->CallerFlag = callerFlag;
  // The whole answer goes to the third callback, whatever its reply code.
  request->FinalFlag = 1;
  request->OnAnswer = [](TRequestRecord* r, int32_t value, const std::string& answer,
                         TRSDevice* device) {
    if (device) device->ConfigurationRequestAnswer(r, value, answer, device);
  };
  SendTransferRequest(Bytes({address, 6, 0, kQuery, kQueryVersion, 0}), request);
}

// An answer that is not a version report does not stop the read: it goes on with the stored
// Version and an extended version of 0.
void TRSDevice::ConfigurationRequestAnswer(TRequestRecord* request, int32_t /*value*/,
                                           const std::string& answer, TRSDevice* /*device*/) {
  if (!request) return;
  int32_t version = Version, extVersion = 0;
  if (At(answer, 3) == kAnswerReport) {
    // Both values come low byte first: bytes 44 and 1 make 44 + 256 = 300.
    version = At(answer, 5) + 256 * At(answer, 6);
    extVersion = At(answer, 7) + 256 * At(answer, 8);
  }
  StartReadConfiguration(version, extVersion, request->CallerFlag, request->Tag);
}

// Prepares the configuration object and then queues one request per cell or block. True means that
// every request was accepted by the line, not that any answer has come.
bool TRSDevice::StartReadConfiguration(int32_t version, int32_t extVersion, uint8_t callerFlag,
                                       uint64_t tag) {
  if (!DeviceLine()) return false;
  // A stored version wins over the reported one when the description is chosen. The reported one
  // is used only while Version is 0, but is kept as the extended version either way.
  const int32_t used = Version != 0 ? Version : version;
  // The configuration keeps the type in a byte, the version in 16 bits and
  // the device's ID in 32.
  if (DevType < 0 || DevType > std::numeric_limits<uint8_t>::max() || used < 0 ||
      used > std::numeric_limits<uint16_t>::max() ||
      DeviceAddress > std::numeric_limits<uint32_t>::max())
    throw platform::ERangeError("Range check error");

  // An existing object is emptied and used again, so pointers to it stay valid; a new one is made,
  // and its callbacks bound, only when there is none.
  if (configuration_) {
    configuration_->Clear();
  } else {
    if (DevType == kConsole)
      configuration_ = std::make_unique<devconf::TPKUConfiguration>();
    else
      configuration_ = std::make_unique<devconf::TDeviceConf2>();
    configuration_->OnProgress = [this](devconf::TDeviceConf&, int32_t percent, int32_t low,
                                        int32_t high) {
      DoConfigurationProgress(percent, TagOf(low, high));
    };
    BindKeyRead(*configuration_);
  }
  devconf::TDeviceConf& configuration = *configuration_;
  // The values of the version answer describe this read, also for a
  // configuration read before.
  configuration.SetExtVersion(static_cast<uint32_t>(version));
  configuration.SetExtVersion2(static_cast<uint32_t>(extVersion));
  // The description must be loaded before the cell loops, which take the length, block size and
  // reserved cells from the configuration. If it fails, nothing has been sent yet.
  try {
    if (!configuration.LoadDeviceDescription(platform::ProgramFile(kDescriptionFile),
                                             static_cast<uint8_t>(DevType),
                                             static_cast<uint16_t>(used), 0, false))
      return false;
  } catch (const std::exception& e) {
    ModelLog(std::string("Описание прибора "_w) + DeviceAddressText() + ": " + e.what());
    return false;
  }
  const uint8_t address = DevType == kConsole ? OwnAddress : AddressDevice(DeviceAddress);
  // The address is stored because later writes and key reads take it from the configuration.
  configuration.SetAddress(address);
  configuration.SetDeviceType(static_cast<uint8_t>(DevType));
  configuration.SetDeviceVersion(static_cast<uint16_t>(used));
  configuration.SetDeviceID(static_cast<uint32_t>(DeviceAddress));
  // ReadConfigurationComplete does its work only while the operation is still this one, so it must
  // be set before the first request goes out.
  configuration.SetOperation(kOpRead);
  configuration.SetTransferComplete(false);

  const devconf::TEEPROM& image = *configuration.EEPROM();
  const int32_t last = configuration.ConfigLength();
  const int32_t blockSize = configuration.DescriptionCounts().bytesPerBlock;
  // A block size of 0 or 1 means one request per cell, from cell 0 to last inclusive. Reserved
  // cells are left out, except for types 4 and 8, which are asked for them too.
  if (blockSize < 2) {
    const bool readsReserved = DevType == kController4 || DevType == kController8;
    for (int32_t a = 0; a <= last; ++a) {
      if (image.IsReserved(a) && !readsReserved) continue;
      if (!SendTransferRequest(Bytes({address, 6, 0, kReadCell, Low(a), Middle(a)}),
                               TransferRequest(a, 1, kOpRead, tag, callerFlag)))
        return false;
    }
    return true;
  }
  const int32_t cellsPerBlock = std::min(blockSize, kMaxReadBlock);
  int64_t a = 0;
  // Splits the memory into runs without reserved cells. With 100 cells per block, last at 300 and
  // nothing reserved, the requests cover 0-99, 100-199, 200-255 (cut at the barrier) and 256-300.
  while (a < image.Size()) {
    if (image.IsReserved(static_cast<int32_t>(a))) {
      ++a;
      if (a >= last) break;
      continue;
    }
    // The first cell is known not to be reserved, so n starts at 1 and a block is never empty; the
    // loop below only tests the cells after it.
    int32_t n = 1;
    while (n < cellsPerBlock && a + n <= last && a + n != kBlockBarrier &&
           !image.IsReserved(static_cast<int32_t>(a + n)))
      ++n;
    // The record keeps the first cell and the count, so that the answer can be matched to its
    // place in the memory.
    if (!SendTransferRequest(
            Bytes({address, 8, 0, kReadBlock, Low(a), Middle(a), High(a), static_cast<uint8_t>(n)}),
            TransferRequest(static_cast<int32_t>(a), n, kOpRead, tag, callerFlag)))
      return false;
    a += n;
    if (a >= last) break;
  }
  return true;
}

// Sends the changed, unreserved cells and then a reset. As with the read, true means queued and
// not confirmed; an exception on the way is reported and turned into false.
bool TRSDevice::WriteConfiguration(uint64_t tag) {
  try {
    if (!configuration_ || !configuration_->EEPROM() || !DeviceLine()) return false;
    devconf::TDeviceConf& configuration = *configuration_;
    const uint8_t address = DevType == kConsole ? OwnAddress : configuration.Address();
    configuration.SetOperation(kOpWrite);
    const devconf::TEEPROM& image = *configuration.EEPROM();
    // The end is held inside the image, since the write loops test and fetch every cell up to
    // last.
    const int32_t last = std::min(configuration.ConfigLength(), image.Size() - 1);
    auto pending = [&image](int64_t a) {
      const auto cell = static_cast<int32_t>(a);
      return !image.IsReserved(cell) && image.IsChanged(cell);
    };
    const int32_t blockSize = configuration.DescriptionCounts().bytesPerBlock;
    if (blockSize < 2) {
      for (int32_t a = 0; a <= last; ++a) {
        if (!pending(a)) continue;
        const uint8_t d = image.GetByte(a);
        // The short form has room for one address byte, so it serves cells below 256, and type 8
        // gets the long form even there. Cell 10 with value 5 sends 6, 0, 9, 10, 5 after the
        // address; cell 300 sends 7, 0, 9, 44, 1, 5.
        const std::string packet = Middle(a) == 0 && DevType != kController8
                                       ? Bytes({address, 6, 0, kWriteCell, Low(a), d})
                                       : Bytes({address, 7, 0, kWriteCell, Low(a), Middle(a), d});
        if (!SendTransferRequest(packet, TransferRequest(a, 1, kOpWrite, tag))) return false;
      }
    } else {
      const int32_t cellsPerBlock = std::min(blockSize, kMaxWriteBlock);
      int64_t a = 0;
      while (a <= last) {
        // The inclusive end of the longest block that may start at a. With 4 cells per block and
        // cells 2, 3 and 7 changed, cells 0 and 1 are stepped over, 2-3 go as one block, 4 to 6
        // are stepped over and 7 goes alone.
        const int64_t end = std::min<int64_t>(a + cellsPerBlock - 1, last);
        int32_t n = 0;
        while (a + n <= end && pending(a + n)) ++n;
        // Without this single step a cell that needs no writing would hold the loop in place for
        // good.
        if (n == 0) {
          ++a;
          continue;
        }
        // The length byte counts the 7 bytes before the data as well, hence n + 7; kMaxWriteBlock
        // keeps the sum within a frame.
        std::string packet = Bytes(
            {address, static_cast<uint8_t>(n + 7), 0, kWriteBlock, Low(a), Middle(a), High(a)});
        for (int32_t i = 0; i < n; ++i)
          packet.push_back(static_cast<char>(image.GetByte(static_cast<int32_t>(a + i))));
        if (!SendTransferRequest(packet,
                                 TransferRequest(static_cast<int32_t>(a), n, kOpWrite, tag)))
          return false;
        a += n;
      }
    }
    // The reset is no step of the write, but its record tells when it has
    // left the line: whoever gives the line another mode waits for that.
    auto reset = std::make_shared<TRequestRecord>();
    reset->Operation = kOperationReset;
    // Only a reset the line accepted is counted, because ResetLeft takes one off for each that
    // leaves. A refused reset does not change the result of the write.
    if (SendPacket(Bytes({address, 6, 0, kReset, 0, 0}), reset, int64_t{0})) ++resetsQueued_;
    return true;
  } catch (const std::exception& e) {
    // No one sits at the core's screen: the monitor and the client that
    // started the write hear of it.
    const std::string text =
        std::string("Ошибка записи конфигурационных параметров: "_w) + e.what();
    if (IOwnerMainClass* owner = CoreOwner()) owner->AddToLog(text, false);
    if (OnMessage) OnMessage(this, text, tag, 1, "WriteConfiguration", 0);
    return false;
  }
}

// OnResetDone is called when the last counted reset has left: with two queued, the first call
// takes the count from 2 to 1 silently and the second reports. A call at zero is ignored, so the
// count cannot go below it.
void TRSDevice::ResetLeft() {
  if (resetsQueued_ == 0) return;
  if (--resetsQueued_ == 0 && OnResetDone) OnResetDone(this);
}

// Turns the cells read into a usable configuration. It does nothing if another operation, such as
// a key read, has taken over the configuration meanwhile.
void TRSDevice::ReadConfigurationComplete() {
  ModelTrace(std::string("ReadConfigurationComplete Start  Device=") + Name);
  if (!configuration_ || configuration_->Operation() != kOpRead) return;
  devconf::TDeviceConf& configuration = *configuration_;
  if (DevType == kController4 || DevType == kController16) {
    // Lists made by an earlier read are kept; type 4 needs the second list alone, type 16 both.
    if (!correspondence2_) correspondence2_ = CreateCorrespondenceList();
    if (DevType == kController16 && !correspondence1_)
      correspondence1_ = CreateCorrespondenceList();
  }
  configuration.Setup();
  configuration.SetTransferComplete(true);
  // Type and version are taken from the configuration, which holds the values the read was made
  // with, even where the device's own Version is still 0.
  const bool followsKeys =
      configuration.DeviceType() == kController16 ||
      (configuration.DeviceType() == kController4 && configuration.DeviceVersion() >= 200);
  if (followsKeys && configuration.KeyList())
    configuration.KeyList()->OnCountChange = [this](devconf::TKeysTouchMemory& list, uint32_t) {
      KeyListChanged(list);
    };
  ModelTrace(std::string("ReadConfigurationComplete Finish  Device=") + Name +
             " KeysTouchMemory=" + (configuration.KeyList() ? "1" : "0"));
}

void TRSDevice::KeyListChanged(devconf::TKeysTouchMemory& /*list*/) {
  // The key lists of this core are shown by no view of their own, so a
  // change of the count has no one to tell.
}

// Asks how many keys there are. The answer is taken as raw text through OnText, since
// KeyListAnswer has to look at its reply code and length itself.
bool TRSDevice::ReadKeyList(uint64_t tag) {
  if (!configuration_ || !DeviceLine()) return false;
  auto request = std::make_shared<TRequestRecord>();
  request->Count = 1;
  request->Operation = kOpKeys;
  request->Tag = tag;
  request->OnText = [this](const std::string& answer, uint64_t t) { KeyListAnswer(answer, t); };
  return SendTransferRequest(Bytes({configuration_->Address(), 6, 0, kQuery, kQueryKeyList, 0}),
                             request);
}

// Two replies lead on. Code 10 sends the read to the memory cells that hold the count; a key-list
// report brings the count itself, and the keys are requested at once. Other replies are dropped.
void TRSDevice::KeyListAnswer(const std::string& answer, uint64_t tag) {
  if (!configuration_) return;
  if (At(answer, 3) == kAnswerStartReading) {
    StartReadKeyList(tag);
    return;
  }
  if (At(answer, 3) != kAnswerReport || At(answer, 4) != kAnswerKeyList) return;
  const uint32_t count = At(answer, 5) + 256u * At(answer, 6);
  uint32_t capacity = 0;
  // Byte 2 is the answer's length. At 6 there is no capacity in it and the device type decides; at
  // 8 it stands in bytes 7 and 8, low byte first. Another length leaves 0, and the answer is
  // dropped below.
  if (At(answer, 2) == 6)
    capacity = DevType == kController4 ? kCapacity4
               : DevType == kReader34  ? kCapacity34
                                       : kCapacityOther;
  else if (At(answer, 2) == 8)
    capacity = At(answer, 7) + 256u * At(answer, 8);
  if (capacity == 0) return;
  configuration_->SetMaxKeyCount(capacity);
  configuration_->SetOperation(kOpKeys);
  devconf::TKeysTouchMemory* list = configuration_->KeyList();
  if (!list) return;
  // The count must be set before RequestKeys, which reads from the list how many keys to ask for.
  list->SetCount(count);
  RequestKeys(tag);
}

// Reads the key count as two cells, low byte first. The order matters: the first answer sets the
// count, and the second adds the high byte and starts the key requests.
bool TRSDevice::StartReadKeyList(uint64_t tag) {
  if (!configuration_ || !DeviceLine()) return false;
  ModelTrace(std::string("_ReadKeyList Start  Device=") + Name +
             " Version=" + std::to_string(Version) +
             " KeysTouchMemory=" + (configuration_->KeyList() ? "1" : "0"));
  uint8_t low = 0, high = 0;
  if (DevType == kController4) {
    low = Version < 200 ? 33 : 6;
    high = Version < 200 ? 34 : 7;
  } else if (DevType == kController16) {
    low = 46;
    high = 47;
  }
  const uint8_t address = configuration_->Address();
  TRequestPtr first = TransferRequest(low, 1, kOpKeys, tag);
  // The standard handler is removed so that the value reaches OnValue alone and is not also
  // treated as a configuration cell.
  first->OnAnswer = nullptr;
  first->OnValue = [this](int32_t v, uint64_t t) { KeyListSizeAnswer(v, t); };
  if (!SendTransferRequest(Bytes({address, 6, 0, kReadCell, low, 0}), first)) return false;
  TRequestPtr second = TransferRequest(high, 1, kOpKeys, tag);
  second->OnAnswer = nullptr;
  second->OnValue = [this](int32_t v, uint64_t t) { KeyListCountAnswer(v, t); };
  return SendTransferRequest(Bytes({address, 6, 0, kReadCell, high, 0}), second);
}

// Assigning replaces earlier callbacks, so calling this again for the same configuration does no
// harm. The two context halves are joined back into the tag of the request.
void TRSDevice::BindKeyRead(devconf::TDeviceConf& configuration) {
  configuration.OnKeysProgress = [this](devconf::TDeviceConf&, int32_t percent, int32_t low,
                                        int32_t high) {
    DoKeysProgress(percent, TagOf(low, high));
  };
  configuration.OnKeyReadComplete = [this](devconf::TDeviceConf&, int32_t value, int32_t low,
                                           int32_t high) {
    KeyReadComplete(value, TagOf(low, high));
  };
}

// Replaces the whole count with the low byte, which clears the high part for KeyListCountAnswer to
// fill in.
void TRSDevice::KeyListSizeAnswer(int32_t value, uint64_t /*tag*/) {
  if (!configuration_) return;
  configuration_->SetOperation(kOpKeys);
  BindKeyRead(*configuration_);
  if (devconf::TKeysTouchMemory* list = configuration_->KeyList())
    list->SetCount(static_cast<uint32_t>(value));
}

void TRSDevice::KeyListCountAnswer(int32_t value, uint64_t tag) {
  if (!configuration_) return;
  configuration_->SetOperation(kOpKeys);
  devconf::TKeysTouchMemory* list = configuration_->KeyList();
  if (!list) return;
  // The high byte is put over the low one already stored: 44, then 1, gives 44 | 256 = 300.
  list->SetCount(list->GetCount() | static_cast<uint32_t>(value) << 8);
  RequestKeys(tag);
}

// Queues one request per key of the main list, then those of the second list if there is one. The
// list counts must be set before the call.
bool TRSDevice::RequestKeys(uint64_t tag) {
  if (!configuration_ || !configuration_->KeyList() || !DeviceLine()) return false;
  devconf::TDeviceConf& configuration = *configuration_;
  devconf::TKeysTouchMemory& list = *configuration.KeyList();
  configuration.SetOperation(kOpKeys);
  // A configuration taken from a cache was never bound by a read; the
  // answers report progress under this request's tag.
  BindKeyRead(configuration);
  // The configuration keeps its context as two 32-bit values, so the tag is split here and joined
  // again by TagOf in the callbacks. The context byte is passed back unchanged.
  configuration.SetContext(static_cast<int32_t>(static_cast<uint32_t>(tag)),
                           static_cast<int32_t>(static_cast<uint32_t>(tag >> 32)),
                           configuration.ContextByte());
  configuration.BeginKeyRead();
  const uint8_t address = configuration.Address();
  // From version 300 on, type 4 has its own read command, with the key number placed before the
  // zero byte and not after it.
  const bool v300 =
      configuration.DeviceType() == kController4 && configuration.DeviceVersion() >= 300;
  // A key the line refuses ends the read unfinished, with 0: the keys after
  // it are never asked. The counters go back to none first, so that the
  // refused key and the answers still due count for nothing and cannot end
  // the read a second time, or as a success.
  const auto send = [&](const std::string& packet, const TRequestPtr& request) {
    // The key is counted before its packet is sent, so that its answer cannot come in ahead of the
    // count.
    configuration.ExpectKey();
    if (SendRequestPacket(packet, request, request->Tag)) return true;
    configuration.BeginKeyRead();
    ProcessMissingRawAnswer(request, true);
    configuration.CompleteKeyRead(0);
    return false;
  };
  const int64_t n = list.GetCount();
  // Readers of type 34 number their keys from 0.
  const int64_t first = DevType == kReader34 ? 0 : 1;
  // For 3 keys, type 34 is asked for numbers 0 to 2 and the others for 1 to 3, but the records
  // carry items 1 to 3 in both cases.
  for (int64_t k = first; k < first + n; ++k) {
    const int32_t item = static_cast<int32_t>(DevType == kReader34 ? k + 1 : k);
    const std::string packet = v300 ? Bytes({address, 7, 0, kReadKeyV300, Low(k), Middle(k), 0})
                                    : Bytes({address, 7, 0, kReadKey, 0, Low(k), Middle(k)});
    if (!send(packet, TransferRequest(item, 0, kOpKeys, tag))) return false;
  }
  const auto* twoHalves = dynamic_cast<const devconf::TKeysTouchMemory_Q715_2*>(&list);
  // Keys of the second list are numbered from the middle of the capacity: with 4096 places, its
  // first key is asked for as 2049. The record keeps that number as the item and the place in the
  // second list, here 1, as the count.
  if (twoHalves && twoHalves->HalfCapacity() && !v300) {
    const int64_t m = configuration.SecondKeyList() ? configuration.SecondKeyList()->GetCount() : 0;
    const int64_t h = configuration.MaxKeyCount() / 2;
    for (int64_t i = 1; i <= m; ++i) {
      const int64_t number = h + i;
      if (!send(Bytes({address, 7, 0, kReadKey, 0, Low(number), Middle(number)}),
                TransferRequest(static_cast<int32_t>(number), static_cast<int32_t>(i),
                                kOpSecondList, tag)))
        return false;
    }
  }
  // An empty main list brings no answer of its own that could end the read, so it is completed
  // here, with 1 and not the 0 of a refusal.
  if (list.GetCount() == 0) configuration.CompleteKeyRead(1);
  return true;
}

// The operation is closed before the callback runs, so a handler that starts another transfer does
// not have its operation overwritten afterwards.
void TRSDevice::KeyReadComplete(int32_t value, uint64_t tag) {
  if (configuration_) configuration_->SetOperation(kOpDone);
  if (OnKeyListComplete) OnKeyListComplete(this, value, tag);
}

// Empties the local list first, then has the device forget its keys, either by zeroes in its count
// cells or by one delete command, and ends with a reset.
bool TRSDevice::DeleteKeys(TOnConfigAnswer completion, uint64_t tag) {
  if (!configuration_ || !configuration_->KeyList() || !DeviceLine()) return false;
  configuration_->KeyList()->SetCount(0);
  const uint8_t address = configuration_->Address();
  std::vector<int32_t> cells;
  // Type 4 is split by version: 199 clears cells 33 and 34, 200 and 201 clear 6 and 7, and from
  // 202 on the list stays empty and the delete command is used.
  if (DevType == kController16)
    cells = {46, 47};
  else if (DevType == kController4 && Version < 200)
    cells = {33, 34};
  else if (DevType == kController4 && Version <= 201)
    cells = {6, 7};
  else if (DevType == kController9)
    cells = {1280, 1408};
  if (cells.empty()) {
    SendPacket(Bytes({address, 7, 0, kDeleteAllKeys, kQueryKeyList, 0, 0}), nullptr, int64_t{0});
  } else {
    for (int32_t c : cells) {
      TRequestPtr request = TransferRequest(c, 1, kOpWrite, tag);
      // The caller's handler takes the place of the standard one on each cell write, so with two
      // cells it is attached twice.
      request->OnAnswer = completion;
      if (!SendTransferRequest(Bytes({address, 7, 0, kWriteCell, Low(c), Middle(c), 0}), request))
        return false;
    }
  }
  // This reset has no record and is not added to resetsQueued_, unlike the one WriteConfiguration
  // sends.
  return SendPacket(Bytes({address, 6, 0, kReset, 0, 0}), nullptr, int64_t{0});
}

void TRSDevice::DoConfigurationProgress(int32_t percent, uint64_t tag) {
  if (OnConfigProgress) OnConfigProgress(this, percent, tag);
}

void TRSDevice::DoKeysProgress(int32_t percent, uint64_t tag) {
  if (OnKeyProgress) OnKeyProgress(this, percent, tag);
}

// Compares each output with the one before it: 5, 6, 7 passes and 5, 7 fails. A pair with a
// missing output, or whose first number is 0, is not judged, and fewer than two outputs pass.
bool TRSDevice::AreOutputsConsecutive() const {
  for (std::size_t i = 1; i < outputs_.size(); ++i) {
    if (!outputs_[i - 1] || !outputs_[i]) continue;
    const int32_t before = outputs_[i - 1]->ElementNumber;
    if (before != 0 && outputs_[i]->ElementNumber != before + 1) return false;
  }
  return true;
}

// Finds the highest number a loop may take below the outputs. With outputs from 120 and the last
// assigned loop at 40 the result is 119; with an output at 30 it is -1, as the two ranges overlap.
// Without outputs it is the last assigned loop's number, or 0.
int32_t TRSDevice::GetLastFreeLoopNumber() const {
  // The central panel's element numbers of outputs end here.
  constexpr int32_t kLastOutputNumber = 128;
  int32_t lastLoop = 0;
  // Searching from the back stops at the last loop in list order that has a partition assigned,
  // whatever numbers the loops before it carry.
  for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
    if (*it && (*it)->Partitions.CountAssigned() > 0) {
      lastLoop = (*it)->ElementNumber;
      break;
    }
  if (outputs_.empty()) return lastLoop;
  int32_t lowest = kLastOutputNumber;
  for (const TRSOutKey* output : outputs_)
    if (output) lowest = std::min<int32_t>(lowest, output->ElementNumber);
  return lowest < lastLoop ? -1 : lowest - 1;
}

// Gives the position of the first match, or -1. The cast yields null for an empty place or another
// kind of reader, so both are passed over.
int TRSDevice::IndexOfReaderWithLink(int32_t partitionID) const {
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const auto* reader = dynamic_cast<const TReaderView*>(readers_[i]);
    if (reader && reader->HasPartitionLink(partitionID)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kes::model
