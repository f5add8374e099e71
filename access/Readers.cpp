// The reader's construction, its followed references and the refusals of
// the operations still to be built.
#include "access/Readers.h"

#include "access/Mark.h"
#include "access/Placeholder.h"
#include "model/devices/RSDevice.h"

namespace kes::access {

TReaders::TReaders(model::TRSDevice* controller, int32_t id) {
  SetID(id);
  controller_ = controller;
  if (controller_) controller_->AddObserver(this);
}

TReaders::~TReaders() {
  if (OnDestroy) OnDestroy(this);
  if (controller_) controller_->RemoveObserver(this);
  controller_ = nullptr;
}

std::unique_ptr<TReaders> TReaders::CreateNew() const {
  return std::make_unique<TReaders>();
}

void TReaders::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == controller_) controller_ = nullptr;
  model::TReaderView::ObservedDestroyed(Object);
}

int TReaders::SetLink(model::TCoreKesObj*, int32_t) {
  AccessPlaceholder();
  return -1;
}

int TReaders::FindPartitionLink(const model::TCoreKesObj*) const {
  AccessPlaceholder();
  return -1;
}

int TReaders::FindGroupLink(const model::TCoreKesObj*) const {
  AccessPlaceholder();
  return -1;
}

int TReaders::FindAccessPointLink(const TAccessPoint*) const {
  AccessPlaceholder();
  return -1;
}

void TReaders::RemoveLink(model::TCoreKesObj*) {
  AccessPlaceholder();
}
void TReaders::ClearLinksOfKind(int32_t) {
  AccessPlaceholder();
}
void TReaders::ClearLinks() {
  AccessPlaceholder();
}

TAuthoritiesObj TReaders::GetPartitionLink(int) const {
  AccessPlaceholder();
  return {};
}

TAccessPointRight TReaders::GetAccessPointLink(int) const {
  AccessPlaceholder();
  return {};
}

TAuthoritiesObj TReaders::GetGroupLink(int) const {
  AccessPlaceholder();
  return {};
}

bool TReaders::GetFirstAccessPointLink(TAccessPoint*& door, TAccessZone*& zone,
                                       int32_t& direction) const {
  AccessPlaceholder();
  door = nullptr;
  zone = nullptr;
  direction = 0;
  return false;
}

TAccessZone* TReaders::GetPassZone(const TAccessPoint*, int32_t, std::string& text) const {
  AccessPlaceholder();
  text.clear();
  return nullptr;
}

int32_t TReaders::GetRightZoneNumber(const TAccessPointRight*) const {
  AccessPlaceholder();
  return 0xFFFF;
}

void TReaders::SetPartitionRights(TArrAuthoritiesObj&) {
  AccessPlaceholder();
}
void TReaders::SetAccessPointRights(const TArrAutAccessPoint&) {
  AccessPlaceholder();
}

bool TReaders::SelectPartitionRight(int32_t) {
  AccessPlaceholder();
  return false;
}

bool TReaders::SelectAccessPointRight(int32_t) {
  AccessPlaceholder();
  return false;
}

const TAuthoritiesObj* TReaders::StepPartitionRight(int32_t) {
  AccessPlaceholder();
  return nullptr;
}

const TAccessPointRight* TReaders::StepAccessPointRight(int32_t) {
  AccessPlaceholder();
  return nullptr;
}

bool TReaders::NextZoneOfPartition(int32_t, int32_t, model::TCoreKesObj*& object,
                                   model::TCoreKesObj*& member) {
  AccessPlaceholder();
  object = nullptr;
  member = nullptr;
  return false;
}

bool TReaders::SendDoorCommand(int32_t, model::TMark*, uint8_t) {
  AccessPlaceholder();
  return false;
}

bool TReaders::SendAccessCommand(int32_t, int32_t, uint8_t, model::TMark*, int32_t) {
  AccessPlaceholder();
  return false;
}

int32_t TReaders::QueryState(int32_t& requestID, bool) {
  AccessPlaceholder();
  requestID = -1;
  return 0;
}

int32_t TReaders::SendStateRequest(int32_t& requestID, bool) {
  AccessPlaceholder();
  requestID = -1;
  return 0;
}

void TReaders::ConfirmAccessCommand(int32_t) {
  AccessPlaceholder();
}
void TReaders::SetReaderState(int32_t) {
  AccessPlaceholder();
}
void TReaders::SetStateFromFlags(int32_t) {
  AccessPlaceholder();
}

int32_t TReaders::CommandFromFlags(int32_t) {
  AccessPlaceholder();
  return 0;
}

void TReaders::GeneratePassEvent(model::TKesPersonal*, TAccessPoint*, TDateTime, model::TMark*,
                                 const TAccessPointRight*) {
  AccessPlaceholder();
}

}  // namespace kes::access
