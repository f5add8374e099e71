/*
 * Builds the XML-RPC struct that describes one event: time, source address and type, event, person
 * and an optional EXTENDEDDATA part. TRPCRSENEMTS::BuildRpcStruct drives the work and takes the
 * nested struct from its TExDataFromEvent when that reports data. A key code or partition index
 * held by the event is first turned into a temporary object, lent to the extended data for the
 * build and withdrawn before the return. Keys and zones are held by plain pointer, so they must
 * outlive the build.
 */
#include "core/events/RpcEventStruct.h"

#include "access/Mark.h"
#include "access/Razdel.h"
#include "core/events/RpcAddress.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/Components.h"
#include "script/TypeElement.h"

namespace kes::core {

namespace {

// Object type codes of the logical objects whose number LOGOBJECT carries.
constexpr std::int32_t kPartitionType = 2;
constexpr std::int32_t kPartitionGroupType = 17;

// A PIN gives 0, both touch types give 1, and other types give -1, including the -1 that
// BuildStruct passes for a key of unknown class.
std::int32_t PasswordType(std::int32_t keyType) {
  switch (keyType) {
    case TExDataFromEvent::kPinType:
      return 0;
    case TExDataFromEvent::kTouchType:
    case TExDataFromEvent::kTouchType2:
      return 1;
    default:
      return -1;
  }
}

}  // namespace

void TExDataFromEvent::SetKey(model::TMark* key) {
  key_ = key;
  if (key != nullptr) hasData_ = 1;
}

void TExDataFromEvent::SetAccessZone(model::TAccessZoneView* zone) {
  accessZone_ = zone;
  if (zone != nullptr) hasData_ = 1;
}

rpc::PRpcStruct TExDataFromEvent::BuildStruct() const {
  auto result = std::make_shared<rpc::TRpcStruct>();
  if (key_ != nullptr) {
    // The code type exists only on access::TMark. For another class of key the type falls back to
    // -1 and the name to that of a default-constructed mark, while the code text and bytes are
    // still written.
    const auto* key = dynamic_cast<const access::TMark*>(key_);
    const std::int32_t keyType = key != nullptr ? key->CodeType : -1;
    result->AddItemString("STRINGPASSWORD", key_->CodeText2);
    result->AddItemInteger("TYPEPASSWORD", PasswordType(keyType));
    result->AddItemString("NAMETYPEPASSWORD", key != nullptr ? key->GetKeyTypeName()
                                                             : access::TMark().GetKeyTypeName());
    auto bytes = std::make_shared<rpc::TRpcArray>();
    for (std::uint8_t b : key_->Code) bytes->AddItemInteger(b);
    result->AddItemArray("PASSWORD", bytes);
  }
  if (accessZone_ != nullptr) result->AddItemInteger("ZONEACCESS", accessZone_->Index());
  if (accessByte_ != 0) {
    // ACCESSBYTE is a struct with one member of the same name, not a bare integer.
    auto access = std::make_shared<rpc::TRpcStruct>();
    access->AddItemInteger("ACCESSBYTE", accessByte_);
    result->AddItemStruct("ACCESSBYTE", access);
  }
  if (logObject_ != nullptr) {
    auto object = std::make_shared<rpc::TRpcStruct>();
    const std::int32_t type = logObject_->ObjectType();
    // For other object types LOGOBJECT is still written, as an empty struct.
    if (type == kPartitionType || type == kPartitionGroupType) {
      const auto* logical = dynamic_cast<const model::TCoreKesObj*>(logObject_);
      object->AddItemInteger("INDEXOBJECT", logical != nullptr ? logical->Number : 0);
    }
    result->AddItemStruct("LOGOBJECT", object);
  }
  return result;
}

TRPCRSENEMTS::TRPCRSENEMTS() : extendedData_(std::make_unique<TExDataFromEvent>()) {}
TRPCRSENEMTS::~TRPCRSENEMTS() = default;

// A null argument is replaced by a fresh object, as in the constructor, because BuildRpcStruct
// dereferences extendedData_ without a test.
void TRPCRSENEMTS::SetExtendedData(std::unique_ptr<TExDataFromEvent> data) {
  extendedData_ = data ? std::move(data) : std::make_unique<TExDataFromEvent>();
}

// Bytes beyond kMaxKeyCode are cut off the end.
void TRPCRSENEMTS::SetKeyCode(std::string code) {
  if (code.size() > kMaxKeyCode) code.resize(kMaxKeyCode);
  keyCode_ = std::move(code);
}

// The cases must stay in step with GetNameTypeEvent, since both values are sent side by side.
std::int32_t TRPCRSENEMTS::GetTypeEvent(std::int32_t kind) {
  switch (kind) {
    case kNewEvent:
      return 0;
    case kOldEvent:
      return 1;
    case kInitiative:
      return 2;
    default:
      return -1;
  }
}

std::string TRPCRSENEMTS::GetNameTypeEvent(std::int32_t kind) {
  switch (kind) {
    case kNewEvent:
      return "NEWEVENT";
    case kOldEvent:
      return "OLDEVENT";
    case kInitiative:
      return "INITIATIVE";
    default:
      return "UNKNOWNEVENT";
  }
}

rpc::PRpcStruct TRPCRSENEMTS::BuildRpcStruct() {
  auto result = std::make_shared<rpc::TRpcStruct>();
  // Without a source the result is an empty struct, not a null pointer.
  if (source_ == nullptr) return result;
  result->AddItemDouble("DATETIME", time_);
  result->AddItemDateTime("FULLDATETIME", time_);
  const auto* addressed = dynamic_cast<const model::TCoreKesObj*>(source_);
  // A source that is no TCoreKesObj gets address 0, which AddressToStruct turns into an empty
  // ADDRESS struct.
  const std::uint64_t address = addressed != nullptr ? addressed->RSAddress : 0;
  result->AddItemStruct("ADDRESS",
                        TRPCDiscription::AddressToStruct(static_cast<std::uint32_t>(address)));
  result->AddItemInteger("TYPE", source_->ObjectType());
  result->AddItemString("NAMETYPE", source_->GetObjectTypeName());
  if (event_ != nullptr) {
    result->AddItemInteger("EVENT", event_->ID());
    result->AddItemString("NAMEEVENT", event_->Name());
    result->AddItemInteger("TYPEEVENT", GetTypeEvent());
    result->AddItemString("NAMETYPEEVENT", GetNameTypeEvent());
  }
  if (person_ != nullptr) result->AddItemInteger("IDPERSON", person_->ID());

  // The temporary objects stand in the extended data only while it is
  // built: the extended data refers to them and is reset before they go.
  std::unique_ptr<access::TMark> key;
  std::unique_ptr<access::TRSrazdel> partition;
  // A copy of the whole object keeps the pointers and the hasData_ flag together, so restoring it
  // removes every trace of the temporaries.
  const TExDataFromEvent saved = *extendedData_;
  // The event's own key code takes the place of a key already set in the extended data, for this
  // build only.
  if (!keyCode_.empty()) {
    key = std::make_unique<access::TMark>();
    key->SetKeyType(kReportedKeyType);
    key->SetCode(access::TMarkCode(keyCode_.begin(), keyCode_.end()));
    extendedData_->SetKey(key.get());
  }
  // Index 0 means no partition, and a log object set earlier then stays in use.
  if (partitionIndex_ != 0) {
    partition = std::make_unique<access::TRSrazdel>();
    partition->SetGIndex(partitionIndex_);
    extendedData_->SetLogObject(partition.get());
  }
  if (extendedData_->HasData()) result->AddItemStruct("EXTENDEDDATA", extendedData_->BuildStruct());
  *extendedData_ = saved;
  return result;
}

}  // namespace kes::core
