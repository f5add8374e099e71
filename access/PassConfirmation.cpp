// Passes that wait for confirmation: starting a door or partition wait,
// the confirmation test over linked keys, the reset and wait update that
// walk them, the main timer's tick with the refusal at expiry, and the pass
// packet that tells a controller about a pending partition action.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "access/GroupAccess.h"
#include "access/LogObj.h"
#include "access/Mark.h"
#include "access/Readers.h"
#include "model/base/ModelLog.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"

namespace kes::access {

namespace {

using platform::literals::operator""_w;

// The wait every controller is told unless the start-up sets another.
constexpr int32_t kDefaultPassWait = 20;
int32_t passWait = kDefaultPassWait;
// Controllers are told the wait in eighths of a second.
constexpr int32_t kEighthsPerTick = 8;
// The keypad that shows a text while a pass waits.
constexpr int32_t kKeypadType = 7;
// The controller type whose pass packet carries no tagged fields.
constexpr int32_t kTaggedFieldsAbsentType = 16;
// Notices: refusal.
constexpr uint8_t kNoticeRefused = 2;
// The refused pass a controller would report: its length byte, message
// kind and event.
constexpr uint8_t kRefusedLength = 0x16;
constexpr uint8_t kEventMessageKind = 0x04;
constexpr uint8_t kEventRefused = 0x1D;
// A frame or packet of a device is at most this long (its length is one
// byte).
constexpr size_t kMaxPacket = 255;

bool NeedsConfirmation(int32_t confirm, int32_t confirm2, bool keyCode, int32_t flags) {
  return confirm >= 1 || confirm2 >= 1 || keyCode || (flags & kRightNeedsAdditionalCode);
}

uint8_t AwaitingFor(int32_t confirm, int32_t confirm2, int32_t flags) {
  if (confirm >= 1 && confirm2 >= 1) return TPendingPass::kFirstLevel | TPendingPass::kSecondLevel;
  if (flags & kRightNeedsAdditionalCode) return TPendingPass::kAdditionalCode;
  return TPendingPass::kFirstLevel;
}

// Whether `other` confirms the pass of `waiting` (or the reverse), looked
// for through the keys linked to it, each visited once.
bool Confirms(const model::TMark* waiting, const model::TMark* other,
              std::unordered_set<const model::TMark*>& visited) {
  if (!waiting || !other || !visited.insert(waiting).second) return false;
  const TPendingPass& w = waiting->PendingPass;
  if (w.OwnLevelID < 1) return true;
  if (const model::TCoreKesObj* level = other->Level()) {
    if ((w.ConfirmID >= 1 && level->ID() == w.ConfirmID) ||
        (w.ConfirmID2 >= 1 && level->ID() == w.ConfirmID2))
      return true;
  }
  const TPendingPass& k = other->PendingPass;
  if (k.ConfirmID == w.OwnLevelID || k.ConfirmID2 == w.OwnLevelID) return true;
  return Confirms(w.LinkedKey1, other, visited) || Confirms(w.LinkedKey2, other, visited);
}

}  // namespace

int32_t PassConfirmationWait() {
  return passWait;
}

void SetPassConfirmationWait(int32_t ticks) {
  passWait = ticks;
}

bool TMark::StartPassWait(uint8_t stage, const TConfirmation& right, model::TCoreKesObj* target,
                          int32_t direction, TReaders* reader, uint8_t& awaiting) {
  if (!NeedsConfirmation(right.ConfirmID, right.ConfirmID2, !AdditionalCode.empty(), right.Flags))
    return false;
  TPendingPass& pass = PendingPass;
  pass.OwnLevelID = Level() ? Level()->ID() : 0;
  pass.ConfirmID = right.ConfirmID;
  pass.ConfirmID2 = right.ConfirmID2;
  pass.Stage = stage;
  pass.Awaiting = AwaitingFor(right.ConfirmID, right.ConfirmID2, right.Flags);
  pass.CodeOutstanding = AdditionalCode.empty() ? 0 : 1;
  SetPendingTarget(target);
  pass.WaitTicks = PassConfirmationWait();
  SetPendingReader(reader);
  pass.Direction = direction;
  awaiting = pass.Awaiting;
  if (model::TRSDevice* controller = reader->Controller();
      controller && controller->DevType == kKeypadType)
    controller->SendTextNotice(std::string("Ждите..."_w));
  return true;
}

bool TMark::BeginPassConfirmation(const model::TAccessPointRight& right, model::TReaderView* view,
                                  uint8_t& awaiting, uint8_t /*extra*/) {
  awaiting = 0;
  auto* reader = dynamic_cast<TReaders*>(view);
  if (!reader) return false;
  // A new door pass replaces a running wait.
  if (PendingPass.WaitTicks != 0) ResetPassConfirmation();
  return StartPassWait(TPendingPass::kDoorPass, {right.ConfirmID, right.ConfirmID2, right.Flags},
                       right.Door, right.Direction, reader, awaiting);
}

bool TMark::BeginPassConfirmationStage2(const model::TAuthoritiesObj& right,
                                        model::TReaderView* view, uint8_t& awaiting,
                                        uint8_t /*extra*/, int32_t mode) {
  awaiting = 0;
  auto* reader = dynamic_cast<TReaders*>(view);
  if (!reader) return false;
  // A running wait stays as it is.
  if (PendingPass.WaitTicks != 0) return false;
  return StartPassWait(TPendingPass::kPartitionRight,
                       {right.ConfirmID, right.ConfirmID2, right.Flags}, right.Object, mode, reader,
                       awaiting);
}

bool TMark::BeginPassConfirmation(const TAccessPointRight& right, TReaders* reader, int32_t context,
                                  uint8_t& awaiting) {
  return BeginPassConfirmation(right, static_cast<model::TReaderView*>(reader), awaiting,
                               static_cast<uint8_t>(context));
}

bool TMark::BeginPassConfirmationStage2(const TAuthoritiesObj& right, TReaders* reader,
                                        int32_t value, int32_t context, uint8_t& awaiting) {
  return BeginPassConfirmationStage2(right, static_cast<model::TReaderView*>(reader), awaiting,
                                     static_cast<uint8_t>(context), value);
}

bool TMark::IsConfirmedBy(const model::TMark* other) const {
  std::unordered_set<const model::TMark*> visited;
  return Confirms(this, other, visited);
}

bool TMark::IsConfirmedBy(const TMark* other) const {
  return IsConfirmedBy(static_cast<const model::TMark*>(other));
}

void TMark::ResetPassConfirmation() {
  if (resetting_) return;
  resetting_ = true;
  UpdatePassWait(0);
  // The linked keys' records go with this one; each walk stops at a key
  // already being reset.
  for (model::TMark* linked : {PendingPass.LinkedKey1, PendingPass.LinkedKey2})
    if (linked) linked->ResetPassConfirmation();
  ClearPendingPass();
  resetting_ = false;
}

bool TMark::UpdatePassWait(int32_t ticks) {
  if (updatingWait_) return false;
  updatingWait_ = true;
  bool running = false;
  if (PendingPass.WaitTicks != 0) {
    PendingPass.WaitTicks = ticks;
    for (model::TMark* linked : {PendingPass.LinkedKey1, PendingPass.LinkedKey2})
      if (linked) linked->UpdatePassWait(ticks);
    running = true;
  }
  updatingWait_ = false;
  return running;
}

void TMark::PassWaitTick() {
  TPendingPass& pass = PendingPass;
  if (pass.WaitTicks <= 0) return;
  // A reader or target gone during the wait ends it at once, silently.
  if (!pass.Reader || !pass.Target) {
    ClearPendingPass();
    return;
  }
  --pass.WaitTicks;
  // The count alone: no code of the key goes into the trace.
  model::ModelTrace(std::to_string(pass.WaitTicks));
  if (pass.WaitTicks > 0) return;
  if (pass.GrantSeen == TPendingPass::kGranted || (pass.Awaiting & TPendingPass::kAdditionalCode)) {
    ResetPassConfirmation();
    return;
  }
  auto* reader = dynamic_cast<TReaders*>(pass.Reader);
  model::TRSDevice* controller = reader ? reader->Controller() : nullptr;
  if (!controller) {
    ClearPendingPass();
    return;
  }
  // The record goes before anything is processed: the event handling may
  // look at this key again.
  const TPendingPass expired = pass;
  ClearPendingPass();
  controller->SendNoticeMessage(kNoticeRefused, reader, nullptr);
  if (expired.Stage == TPendingPass::kDoorPass) {
    const TDateTime now = platform::Now();
    std::string frame{static_cast<char>(model::AddressDevice(reader->RSAddress)),
                      static_cast<char>(kRefusedLength),
                      static_cast<char>(kEventMessageKind),
                      static_cast<char>(kEventRefused),
                      static_cast<char>(model::AddressElement(reader->RSAddress)),
                      0};
    for (size_t i = 0; i < TReaders::kFrameCodeBytes; ++i)
      frame.push_back(static_cast<char>(i < Code.size() ? Code[i] : 0));
    TAccessPointRight right;
    right.Door = dynamic_cast<model::TAccessObject*>(expired.Target);
    right.Direction = expired.Direction;
    const int32_t zone = reader->GetRightZoneNumber(&right);
    frame.push_back(static_cast<char>(zone & 0xFF));
    frame.push_back(static_cast<char>((zone >> 8) & 0xFF));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    platform::DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    for (int v : {h, mi, s, d, mo, y % 100}) frame.push_back(static_cast<char>(v));
    controller->ProcessEvent(model::TFrame::FromString(frame), nullptr, 1, false, now);
    controller->SendNoticeMessage(kNoticeRefused, reader, nullptr);
  }
}

std::string TMark::BuildPassPacket(uint8_t a, uint8_t b, TReaders* reader) const {
  const TPendingPass& pass = PendingPass;
  const auto* target = dynamic_cast<const TCoreKesLogObj*>(pass.Target);
  if (pass.WaitTicks == 0 || !target) return {};
  const model::TRSDevice* controller = reader ? reader->Controller() : nullptr;
  const int32_t eighths = PassConfirmationWait() * kEighthsPerTick;
  std::string tail;
  if (!controller || controller->DevType != kTaggedFieldsAbsentType) {
    tail += {0x0D, 0x01, static_cast<char>(pass.Direction * 2)};
    tail += {0x0E, 0x01, static_cast<char>(a)};
    tail += {0x07, static_cast<char>(TReaders::kFrameCodeBytes)};
    for (size_t i = 0; i < TReaders::kFrameCodeBytes; ++i)
      tail.push_back(static_cast<char>(i < Code.size() ? Code[i] : 0));
  }
  tail += {0x10, 0x02, static_cast<char>(eighths & 0xFF), static_cast<char>((eighths >> 8) & 0xFF)};
  // The packet's length is one byte: the state data gives way first.
  std::string state = target->BuildStateData(reader);
  const size_t room = kMaxPacket - 1 - std::min(tail.size(), kMaxPacket - 1);
  if (state.size() > room) state.resize(room);
  return std::string(1, static_cast<char>(b)) + state + tail;
}

std::string TMark::BuildPassPacket(model::TReaderView* reader) const {
  return BuildPassPacket(0, 0, dynamic_cast<TReaders*>(reader));
}

}  // namespace kes::access
