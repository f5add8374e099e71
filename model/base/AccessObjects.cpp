// The model's part of the access-object views: the followed references of a
// key, code comparison and the creators' slot.
#include "model/base/AccessObjects.h"

#include <algorithm>
#include <map>

#include "CoreComp/Crc8.h"

namespace kes::model {

TPartitionView::TPartitionView(int32_t type) : TCoreKesObj(type) {
  OnStateEvent = BoundPartitionHandler();
}

// The setters take this key off the observer lists of its owner and level, which would otherwise
// later notify a freed key. When one object is both, the first call leaves the observation in
// place and the second drops it.
TMark::~TMark() {
  SetOwnerReference(nullptr);
  SetLevelReference(nullptr);
}

// Two empty codes do not match, so a key without a code is never equal to another one without a
// code.
bool TMark::SameCode(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return !a.empty() && a == b;
}

std::vector<uint8_t> TMark::PinToKeyCode(const std::vector<uint8_t>& digits) {
  // Marker, six digit pairs, check byte.
  constexpr std::size_t kCodeBytes = 8, kPinPairs = 6, kCheckedBytes = 7;
  // The 0xFF fill stays wherever the PIN has no digit: digits 1, 2, 3, 4 give F0 01 02 03 04 FF FF
  // and the check byte. Digits after the sixth are dropped.
  std::vector<uint8_t> code(kCodeBytes, 0xFF);
  code[0] = 0xF0;
  for (std::size_t i = 1; i <= kPinPairs && i <= digits.size(); ++i) code[i] = digits[i - 1];
  // The check byte covers the marker and the padding too, so it can be computed only once bytes
  // 0..6 are final.
  code[kCheckedBytes] = lines::Crc8(lines::kCrc8MaximTable, code.data(), kCheckedBytes);
  return code;
}

std::string TMark::GetCodeString() const {
  return std::string(Code.begin(), Code.end());
}

std::string TMark::GetRawCodeString() const {
  return std::string(Code.begin(), Code.end());
}

// Every value of `which` other than 2 selects the first confirmer. The pointer is only stored;
// nothing is observed here.
void TMark::SetLinkedKey(int which, TMark* key) {
  (which == 2 ? PendingPass.LinkedKey2 : PendingPass.LinkedKey1) = key;
}

// The fields are cleared directly, because the setters would call RemoveObserver on the object
// that is being destroyed.
void TMark::ObservedDestroyed(TAbstractRSObj* Object) {
  if (Object == owner_) owner_ = nullptr;
  if (Object == level_) level_ = nullptr;
  TCoreKesObj::ObservedDestroyed(Object);
}

namespace {
// Drops the observation of the old object (unless the other reference still
// holds it) and observes the new one.
template <class T>
void FollowReference(TAbstractRSObj& self, T*& field, T* object, const TAbstractRSObj* other) {
  // Setting the same object again must not register this observer a second time.
  if (field == object) return;
  if (field && field != other) field->RemoveObserver(&self);
  field = object;
  if (field) field->AddObserver(&self);
}
}  // namespace

void TMark::SetOwnerReference(TKesPersonal* owner) {
  FollowReference(*this, owner_, owner, level_);
}

void TMark::SetLevelReference(TCoreKesObj* level) {
  FollowReference(*this, level_, level, owner_);
}

TKesPersonal::~TKesPersonal() {
  if (accessZone_) accessZone_->RemoveObserver(this);
}

void TKesPersonal::SetAccessZone(TCoreKesObj* zone) {
  if (zone == accessZone_) return;
  if (accessZone_) accessZone_->RemoveObserver(this);
  accessZone_ = zone;
  if (accessZone_) accessZone_->AddObserver(this);
}

void TKesPersonal::ObservedDestroyed(TAbstractRSObj* Object) {
  if (Object && Object == accessZone_) accessZone_ = nullptr;
  TCoreKesObj::ObservedDestroyed(Object);
}

namespace {
// The map is built at its first use, so a creator may be installed during static initialisation,
// whatever the order of the source files.
std::map<int32_t, TAccessCreator>& Creators() {
  static std::map<int32_t, TAccessCreator> creators;
  return creators;
}

bool IsCreatedKind(int32_t kind) {
  return std::find(std::begin(kCreatedAccessKinds), std::end(kCreatedAccessKinds), kind) !=
         std::end(kCreatedAccessKinds);
}
}  // namespace

void SetAccessCreator(int32_t kind, TAccessCreator creator) {
  if (!IsCreatedKind(kind)) return;
  // An empty creator is erased rather than stored, so CreateAccessObject can call whatever it
  // finds without testing it.
  if (creator)
    Creators()[kind] = std::move(creator);
  else
    Creators().erase(kind);
}

std::unique_ptr<TCoreKesObj> CreateAccessObject(int32_t kind) {
  auto it = Creators().find(kind);
  if (it == Creators().end()) return nullptr;
  return it->second();
}

}  // namespace kes::model
