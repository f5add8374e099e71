/*
 * Turns a device's type, version and memory image into the set of objects that work on that image,
 * and counts how far image transfers and key reads have come. CreateImage must run before Setup.
 * Setup picks the key capacity, drops the old parts, has BuildKeyLists make the key lists, adds
 * the other views and finally writes default bytes. The parts share one raw image pointer, so they
 * are released before the image is. Transfers and key reads are counted separately, but both end
 * by setting the same operation code to done.
 */
#include "devconf/DeviceConf.h"
#include "devconf/DeviceTypes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "devconf/Sinks.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::Exception;

namespace {

// These constants are byte addresses in the image. Versions are integers holding a hundred times
// the printed number, so 107 stands for 1.07.
constexpr int32_t kWindowsQ715_4v1 = 448;   // type 4, 1.07..1.20
constexpr int32_t kHolidaysQ715_4v1 = 256;  // type 4, 1.07..1.20
constexpr int32_t kWindowsQ715_4v2 = 1280;  // type 4 from 2.00
constexpr int32_t kWindowsQ715_2 = 256;
constexpr int32_t kGroupsQ715_2 = 4352;
constexpr int32_t kKeyCountQ715_4v1 = 33;      // word: keys stored, type 4 below 2.00
constexpr int32_t kKeyCountQ715_2 = 46;        // word: keys stored, type 16
constexpr int32_t kHalfCapacityQ715_4 = 1136;  // bit 7, type 4 from 2.00
constexpr int32_t kHalfCapacityQ715_2a = 32;   // bit 7 of either byte, type 16
constexpr int32_t kHalfCapacityQ715_2b = 33;
constexpr int32_t kKeyCodeMirror = 0xF0000;  // type 8 from 2.00: 8 bytes per key

// Type 24 gets a key list for these versions, or an extended version in 2.10..2.36.
constexpr uint16_t kType24KeyVersions[] = {210, 211, 212, 213, 230, 233, 235, 236};

// Both ends are included: In(120, 107, 120) is true.
bool In(uint16_t version, uint16_t low, uint16_t high) {
  return version >= low && version <= high;
}

// The key capacity by type and version; where rows overlap the last one
// stands (the Trivon-10's extended version 102 over its version).
uint32_t KeyCapacity(uint8_t type, uint16_t version, uint32_t extVersion) {
  switch (type) {
    // The tests run upwards, so each needs only its upper bound: 106 gives 512, 120 gives 2048,
    // 121 to 199 give 17, and 300 gives 4096.
    case kTypeQ715_4:
      if (version < 107) return 512;
      if (version <= 120) return 2048;
      if (version <= 199) return 17;
      if (version <= 299) return 2048;
      return 4096;
    case kTypeKDL:
      return 512;
    case kTypeQ715_2:
      return version < 111 ? 4096 : 8192;
    case kType19:
      return 128;
    case kTypeTrivon20M:
      return 64;
    case kTypeTrivon10:
      // Tested first so that it wins: version 104 with extended version 102 gives 85, where the
      // version alone would give 90.
      if (extVersion == 102) return 85;
      return In(version, 102, 103) ? 85 : 90;
    default:
      return kUnknownKeyCapacity;
  }
}

}  // namespace

TDeviceConf::TDeviceConf() = default;

TDeviceConf::TDeviceConf(std::string descriptionFileName, uint8_t descriptionFlag) : TDeviceConf() {
  descriptionFileName_ = std::move(descriptionFileName);
  descriptionFlag_ = descriptionFlag;
}

// The handlers are only stored here; the write handlers take effect when CreateImage hands them to
// the image.
TDeviceConf::TDeviceConf(TEpromAfterSetEvent afterWrite, TEpromBeforeSetEvent beforeWrite,
                         TDeviceConfEvent third)
    : afterWrite_(std::move(afterWrite)),
      beforeWrite_(std::move(beforeWrite)),
      third_(std::move(third)) {}

TDeviceConf::~TDeviceConf() {
  // By now the derived part is already destroyed, so only the base cleanup can run; the templates
  // of TDeviceConf2 went with their own member.
  TDeviceConf::Clear();
  // The shared name cache lives until a configuration goes; the next
  // description load reads it again.
  ReleaseParameterNameCache();
}

void TDeviceConf::CreateImage(int32_t length) {
  // The length is the last address, so 1023 makes 1024 bytes and -1 makes an empty image; anything
  // lower is refused before the image is touched.
  if (length < -1) throw platform::ERangeError("Range check error");
  // Resizing keeps the same TEEPROM object, so parts already holding its pointer still refer to
  // it.
  if (image_)
    image_->SetSize(length + 1);
  else
    image_ = std::make_unique<TEEPROM>(length + 1);
  image_->OnAfterSetValue = afterWrite_;
  image_->OnBeforeSetValue = beforeWrite_;
  configLength_ = length;
}

void TDeviceConf::ReleaseParts() {
  keyList_.reset();
  secondKeyList_.reset();
  timeWins_.reset();
  groups_.reset();
  holidays_.reset();
  relays110_.reset();
  relays130_.reset();
  relayTable_.clear();
}

void TDeviceConf::Clear() {
  // Zeroing the counters also ends a running key read: KeyAnswered then ignores late answers.
  keysExpected_ = keysAnswered_ = keysProgress_ = 0;
  // The parts go before the image they point into. Type, version, length and capacity keep their
  // values.
  ReleaseParts();
  image_.reset();
  tabs_->SetCount(0);
  elementNames_.reset();
  for (TDevParams& list : paramValueLists_) list.clear();
}

void TDeviceConf::Setup() {
  if (!image_)
    throw Exception("TDeviceConf.Setup: the configuration has no memory image (type " +
                    std::to_string(deviceType_) + ", version " + std::to_string(deviceVersion_) +
                    ")");
  keysToRead_ = 0;
  // Unbound before the capacity is assigned directly, so Setup notifies nobody; a listener must be
  // attached again after each Setup.
  OnMaxKeyCountChange = nullptr;
  // Must precede BuildKeyLists, because a list checks its stored key count against this capacity.
  maxKeyCount_ = KeyCapacity(deviceType_, deviceVersion_, extVersion_);

  // A second Setup (another version) must not keep the parts of the first.
  ReleaseParts();
  TEEPROM* image = image_.get();
  const uint16_t v = deviceVersion_;
  BuildKeyLists();
  switch (deviceType_) {
    case kTypeQ715_4:
      // Version 1.20 gets windows at 448 and holidays at 256, version 2.00 gets windows at 1280
      // only, and 1.21 to 1.99 get neither.
      if (In(v, 107, 120)) {
        timeWins_ = std::make_unique<TTimeWins>(deviceType_, v, kWindowsQ715_4v1, image);
        holidays_ = std::make_unique<THolidays>(image, kHolidaysQ715_4v1);
      } else if (v >= 200) {
        timeWins_ = std::make_unique<TTimeWins>(deviceType_, v, kWindowsQ715_4v2, image);
      }
      break;
    case kTypeKDL:
      // The two ranges do not overlap, so at most one relay view exists; the zeroed relay table
      // accompanies either.
      if (In(v, 110, 129)) relays110_ = std::make_unique<TShls_RelaysKDL110>(image);
      if (v >= 130) relays130_ = std::make_unique<TShls_RelaysKDL130>(image);
      if (v >= 110) relayTable_.assign(kRelayTableSize, 0);
      break;
    case kTypeQ715_2:
      timeWins_ = std::make_unique<TTimeWins>(deviceType_, v, kWindowsQ715_2, image);
      groups_ = std::make_unique<TGroups>(deviceType_, v, kGroupsQ715_2, image);
      break;
    default:
      break;
  }
  WriteDefaultBytes();
}

void TDeviceConf::BuildKeyLists() {
  const uint16_t v = deviceVersion_;
  // Makes the second list first, because the first needs its address for the link. It returns a
  // typed pointer since keyList_ is held as the base type, while callers still need
  // SetHalfCapacity.
  const auto makeLinkedPair = [this] {
    secondKeyList_ = std::make_unique<TKeysTouchMemory_Q715_2>(this);
    secondKeyList_->SetSecondList(true);
    secondKeyList_->OnCountChange = [](TKeysTouchMemory&, uint32_t) {};
    auto first = std::make_unique<TKeysTouchMemory_Q715_2>(this);
    first->SetSecondListLink(secondKeyList_.get());
    TKeysTouchMemory_Q715_2* list = first.get();
    keyList_ = std::move(first);
    return list;
  };
  switch (deviceType_) {
    case kTypeQ715_4:
      if (v < 200) {
        keyList_ = std::make_unique<TKeysTouchMemory>(this);
        keyList_->SetCount(image_->GetWord(kKeyCountQ715_4v1));
      } else if (v <= 299) {
        TKeysTouchMemory_Q715_2* list = makeLinkedPair();
        // Unlike the older versions, these take no stored count from the image; the list starts
        // empty.
        list->SetCount(0);
        list->SetHalfCapacity(image_->GetBit(kHalfCapacityQ715_4, 7));
      } else {
        auto list = std::make_unique<TKeysTouchMemory_Q715_4_300>(this);
        TKeysTouchMemory_Q715_4_300* v3 = list.get();
        keyList_ = std::move(list);
        v3->SetHalfCapacity(image_->GetBit(kHalfCapacityQ715_4, 7));
      }
      break;
    case kTypeKDL:
      if (v >= 115) keyList_ = std::make_unique<TKeysTouchMemory_Q715_2>(this);
      break;
    case kTypeQ715_2: {
      TKeysTouchMemory_Q715_2* list = makeLinkedPair();
      // The additional codes follow their keys when deleted keys are packed out.
      list->OnKeyMovedDeleted = [this](TKeysTouchMemory&, uint32_t destination, uint32_t source) {
        TKeysTouchMemory* second = secondKeyList_.get();
        TKeyCodeTM* to = second ? second->GetKey(destination) : nullptr;
        const TKeyCodeTM* from = second ? second->GetKey(source) : nullptr;
        if (to && from) to->CopyFrom(*from);
      };
      list->SetCount(image_->GetWord(kKeyCountQ715_2));
      // A set top bit in either byte is enough to switch to half capacity.
      list->SetHalfCapacity(image_->GetBit(kHalfCapacityQ715_2a, 7) ||
                            image_->GetBit(kHalfCapacityQ715_2b, 7));
      break;
    }
    case kType24: {
      const auto inRange = [](uint32_t ext) { return ext >= 210 && ext <= 236; };
      // Version 220 alone is not in the table and gets no list, but an extended version of 220 in
      // either field does.
      if (std::find(std::begin(kType24KeyVersions), std::end(kType24KeyVersions), v) !=
              std::end(kType24KeyVersions) ||
          inRange(extVersion_) || inRange(extVersion2_))
        keyList_ = std::make_unique<TKeysTouchMemory>(this);
      break;
    }
    case kTypeIT:
      if (v >= 200) {
        keyList_ = std::make_unique<TKeysTouchMemory>(this);
        keyList_->OnKeyCodeSet = [this](TKeyCodeTM& key, uint8_t n, uint8_t value) {
          MirrorKeyCode(key, n, value);
        };
      }
      break;
    case kType37:
    case kTypeTrivon20M:
    case kTypeTrivon10:
      keyList_ = std::make_unique<TKeysTouchMemory>(this);
      break;
    default:
      break;
  }
  // Each list reads type, version and image through this configuration.
  if (keyList_) keyList_->SetDeviceConf(this);
  if (secondKeyList_) secondKeyList_->SetDeviceConf(this);
}

// Key numbers count from 1 and code bytes are stored in reverse. For key 3 the block starts at
// 0xF0000 + 16, so byte 8 lands at 0xF0010 and byte 1 at 0xF0017.
void TDeviceConf::MirrorKeyCode(const TKeyCodeTM& key, uint8_t n, uint8_t value) {
  if (!image_ || key.KeyNumber() < 1 || n < 1 || n > TKeyCodeTM::kCodeSize) return;
  // Codes set while the list is loading are not copied to the image.
  if (key.OwnerList() && key.OwnerList()->Loading()) return;
  // An address past the image is ignored by the image's write procedure.
  const int64_t address = kKeyCodeMirror + int64_t{8} * (key.KeyNumber() - 1) + (8 - n);
  // The address is computed in 64 bits so that a large key number is caught here, before the
  // narrowing cast.
  if (address > INT32_MAX) return;
  image_->SetByte(static_cast<int32_t>(address), value);
}

void TDeviceConf::WriteDefault(int32_t address, uint8_t value) {
  // A shorter image than the device's has no such byte: nothing to default.
  if (address >= image_->Size()) return;
  // Once the defaults are in place, another Setup makes no further writes here.
  if (image_->GetByte(address) != value) image_->SetByte(address, value);
}

void TDeviceConf::WriteDefaultBytes() {
  const auto run = [this](int32_t first, std::initializer_list<uint8_t> values) {
    for (const uint8_t b : values) WriteDefault(first++, b);
  };
  const auto fill = [this](int32_t first, int32_t last, uint8_t value) {
    for (int32_t a = first; a <= last; ++a) WriteDefault(a, value);
  };
  if (deviceType_ == kTypeBI && deviceVersion_ == 212) run(156, {152, 203, 237, 250});
  if (deviceType_ == kTypeBI && In(deviceVersion_, 220, 222))
    run(316, {12, 13, 14, 15, 16, 17, 18, 32});
  if (deviceType_ == kTypePT && deviceVersion_ == 101) {
    // Five blocks of 12 bytes: n = 0 fills 24 to 35 and n = 4 fills 72 to 83. The calls below
    // continue without a gap up to 115.
    for (uint8_t n = 0; n <= 4; ++n) fill(24 + 12 * n, 35 + 12 * n, n);
    run(84, {9, 10, 16, 11, 12, 13, 14, 15});
    fill(92, 103, 3);
    fill(104, 115, 7);
    for (const int32_t a : {0, 1, 22, 23}) WriteDefault(a, 0);
  }
}

void TDeviceConf::SetMaxKeyCount(uint32_t count) {
  maxKeyCount_ = count;
  // Raised on every call, even when the count stays the same.
  if (OnMaxKeyCountChange) OnMaxKeyCountChange(*this);
}

int32_t TDeviceConf::LastChangedAddress() const {
  if (!image_) return -1;
  // Starts at the lower of the two limits, so an image shorter than the configured length is not
  // read past its end.
  for (int32_t a = std::min(configLength_, image_->Size() - 1); a >= 0; --a)
    if (image_->IsChanged(a)) return a;
  return -1;
}

// With operation 1 and length 1023, position 512 gives 50 and position 1023 gives 100. Completion
// needs exactly 100. For operation 3 the divisor is looked up afresh on each call.
void TDeviceConf::UpdateProgress(int32_t position) {
  int32_t divisor = 0;
  if (operation_ == kOperationReadAll)
    divisor = configLength_;
  else if (operation_ == kOperationWriteChanged)
    divisor = LastChangedAddress();
  else
    return;
  // Nothing to transfer (no length, nothing or only address 0 changed) is a
  // finished transfer, never a division by zero.
  const int32_t percentage =
      divisor <= 0 ? 100 : static_cast<int32_t>(int64_t{position} * 100 / divisor);
  if (percentage != progress_ && OnProgress) OnProgress(*this, percentage, context1_, context2_);
  progress_ = percentage;
  if (percentage == 100) {
    // The flag is set before the handler runs but the operation only after it, so the handler
    // still sees 1 or 3. Later calls then return early and completion is not reported twice.
    transferComplete_ = true;
    if (OnTransferDone) OnTransferDone(*this, contextByte_, context1_, context2_);
    operation_ = kOperationDone;
  }
}

void TDeviceConf::BeginKeyRead() {
  keysExpected_ = keysAnswered_ = keysProgress_ = 0;
}

void TDeviceConf::KeyAnswered() {
  // This guard also keeps the divisor above zero and the answered count from passing the expected
  // one.
  if (!KeyReadInProgress()) return;
  ++keysAnswered_;
  // Three expected keys give 33, 66 and 100. Expect all keys before the first answer: a read whose
  // answers catch up with the expected count ends at once.
  const auto percentage = static_cast<int32_t>(int64_t{keysAnswered_} * 100 / keysExpected_);
  if (percentage != keysProgress_) {
    keysProgress_ = percentage;
    // A handler may set another one while it runs.
    const TProgressEvent progress = OnKeysProgress;
    if (progress) progress(*this, percentage, context1_, context2_);
  }
  if (keysAnswered_ == keysExpected_) CompleteKeyRead(1);
}

void TDeviceConf::CompleteKeyRead(int32_t value) {
  // Set before the handler runs, so an operation the handler starts is kept. The handler is called
  // through a copy, which lets it replace OnKeyReadComplete meanwhile.
  operation_ = kOperationDone;
  const TKeyReadCompleteEvent done = OnKeyReadComplete;
  if (done) done(*this, value, context1_, context2_);
}

// --- TDeviceConf2 ------------------------------------------------------------

namespace {
bool HasTemplates(uint8_t type, uint16_t version) {
  return type == kTypeQ715_2 && version >= 110;
}
}  // namespace

void TDeviceConf2::Setup() {
  // Runs first because it raises when there is no image, and the templates are read from that
  // image.
  TDeviceConf::Setup();
  // Dropped before the version test, so a change to a type without templates leaves none behind.
  templates_.reset();
  if (!HasTemplates(DeviceType(), DeviceVersion())) return;
  templates_ = std::make_unique<TKeyTemplates_Q715_2_Ex>(this, kTemplatesAddress);
  // The design logged each template's code here; codes stay out of the logs.
  for (int n = 0; n < TKeyTemplates_Q715_2::kTemplateCount; ++n) templates_->ReadFromImage(n);
}

void TDeviceConf2::Clear() {
  TDeviceConf::Clear();
  templates_.reset();
  DebugText("TDeviceConf2.Clear!!!!!");
}

}  // namespace kes::devconf
