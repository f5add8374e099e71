// Outputs: the partitions linked to them, the evaluation of their control
// programs over the zone states, and the relay commands they send.
#include <algorithm>
#include <bit>

#include "model/base/ObjectLists.h"
#include "model/base/PortRsObj.h"
#include "model/devices/CommandIds.h"
#include "model/devices/Components.h"
#include "model/devices/OutputPrograms.h"
#include "model/devices/RSDevice.h"

namespace kes::model {

namespace {

// A second zone in 37 within one partition counts as this state.
constexpr int32_t kRepeatedState = 37;
constexpr int32_t kRepeatedAs = 255;
// A zone in this state takes classes 15, 16 and 23 out of the programs
// that test it.
constexpr int32_t kMaskingState = 36;
constexpr uint32_t kMaskedClasses = uint32_t{1} << 15 | uint32_t{1} << 16 | uint32_t{1} << 23;
bool MaskedByState36(int32_t program) {
  return program == 11 || program == 33 || program == 34 || program == 35;
}
// Every class: the previous set of a partition that had no matching zone.
constexpr uint32_t kAllClasses = ~uint32_t{0};

// The voice alarm units whose relay command 12 goes to every line.
bool IsVoiceAlarmUnit(int32_t type) {
  return type == 20 || type == 30;
}
constexpr uint8_t kAnnouncementCommand = 12;
// The type code of the central console.
constexpr int32_t kConsoleType = 0;

// What the classes of a partition's zones come to: every class matched,
// the classes of the last zone that matched any, how many zones matched,
// and whether a zone is in state 36.
struct TZoneSummary {
  uint32_t Classes = 0, Last = 0;
  int Matched = 0;
  bool Masking = false;
};

TZoneSummary Summarize(const TPartitionView& partition) {
  TZoneSummary summary;
  bool repeated = false;
  const int zones = partition.ZoneCount();
  for (int i = 0; i < zones; ++i) {
    int32_t state = partition.ZoneState(i);
    summary.Masking |= state == kMaskingState;
    if (state == kRepeatedState) {
      if (repeated) state = kRepeatedAs;
      repeated = true;
    }
    const uint32_t mask = StateClassMask(state);
    summary.Classes |= mask;
    summary.Matched += mask != 0;
    if (mask != 0) summary.Last = mask;
  }
  return summary;
}

void AppendWord(TFrame& frame, uint16_t value) {
  frame.Append(static_cast<uint8_t>(value));
  frame.Append(static_cast<uint8_t>(value >> 8));
}

}  // namespace

TRSOutKey::~TRSOutKey() {
  ClearLinkedObjects();
}

void TRSOutKey::AddLinkedObject(TPartitionView* partition) {
  if (!partition) return;
  const int position = IndexOfLinkedObject(partition->ID());
  if (position >= 0) {
    TPartitionView*& slot = LinkedObjects[static_cast<std::size_t>(position)];
    // The one replaced is no longer followed: its end must not take the
    // new one out.
    if (slot != partition) slot->RemoveObserver(this);
    slot = partition;
  } else {
    LinkedObjects.push_back(partition);
  }
  partition->AddObserver(this);
}

void TRSOutKey::RemoveLinkedObject(TPartitionView* partition) {
  if (!partition) return;
  const int32_t id = partition->ID();
  for (std::size_t i = 0; i < LinkedObjects.size();) {
    if (LinkedObjects[i]->ID() != id) {
      ++i;
      continue;
    }
    LinkedObjects[i]->RemoveObserver(this);
    LinkedObjects[i] = LinkedObjects.back();
    LinkedObjects.pop_back();
  }
}

void TRSOutKey::ClearLinkedObjects() {
  for (TPartitionView* partition : LinkedObjects) partition->RemoveObserver(this);
  LinkedObjects.clear();
}

TPartitionView* TRSOutKey::GetLinkedObject(int index) const {
  return index >= 0 && index < LinkedObjectCount() ? LinkedObjects[static_cast<std::size_t>(index)]
                                                   : nullptr;
}

int TRSOutKey::IndexOfLinkedObject(int32_t id) const {
  for (std::size_t i = 0; i < LinkedObjects.size(); ++i)
    if (LinkedObjects[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

void TRSOutKey::ObservedDestroyed(TAbstractRSObj* Object) {
  TRSComponentDevice::ObservedDestroyed(Object);
  // The dying object already answers as the base: matched by address.
  while (RemoveMovingLast(LinkedObjects, Object)) {
  }
}

void TRSOutKey::RecalcState() {
  if (LinkedObjects.empty()) return;
  Evaluation.PreviousMask = 0;
  Evaluation.PreviousPartition = -1;
  Evaluation.PreviousEntry = kNoEntry;
  EvaluateProgram(LinkedObjects.front()->ID(), false);
}

void TRSOutKey::EvaluateProgram(int32_t partitionID, bool eventFlag) {
  // Behind a central panel the panel runs the program, unless the
  // configuration hands it to the core.
  if (LineMode == 2 && !CoreControlled) return;
  const TOutputProgram* program = FindOutputProgram(Program);
  if (!program || IndexOfLinkedObject(partitionID) < 0) return;

  TEvaluation& e = Evaluation;
  e.CurrentMask = 0;
  e.CurrentEntry = kNoEntry;
  e.CurrentPartition = partitionID;
  bool masking = false;
  uint32_t previousClasses = kAllClasses;
  // CurrentPartition just before the last class match of the partition.
  int32_t beforeLast = -1;
  for (TPartitionView* partition : LinkedObjects) {
    const TZoneSummary zones = Summarize(*partition);
    masking |= zones.Masking;
    if (zones.Matched == 0) continue;
    e.CurrentMask |= zones.Classes;
    // Each class a state matches is written in class order: the last one
    // left is the highest class of the last zone that matched.
    partition->LastClass = static_cast<uint8_t>(31 - std::countl_zero(zones.Last));
    if (partition->ID() != partitionID) continue;
    previousClasses = PartitionClasses;
    PartitionClasses = zones.Classes;
    // With more than one class match the partition itself was current
    // before its last one.
    beforeLast =
        zones.Matched > 1 || std::popcount(zones.Last) > 1 ? partitionID : CurrentPartition;
    CurrentPartition = partitionID;
  }
  if (masking && MaskedByState36(Program)) e.CurrentMask &= ~kMaskedClasses;

  int32_t chosen = kNoEntry;
  for (int32_t k = 0; k < kProgramEntryCount; ++k) {
    const uint32_t classes = (*program)[static_cast<std::size_t>(k)].Classes;
    if (classes != 0 && (classes & e.CurrentMask) != 0) {
      chosen = k;
      break;
    }
  }
  if (chosen == kNoEntry) return;
  e.CurrentEntry = chosen;

  // A condition that was already there when the partition last spoke is
  // no new event.
  bool flag = eventFlag;
  if (flag && chosen > e.PreviousEntry) {
    const uint32_t classes = (*program)[static_cast<std::size_t>(chosen)].Classes;
    if ((classes & previousClasses) == classes && (classes & PartitionClasses) != 0) flag = false;
  }
  if (chosen != e.PreviousEntry)
    ApplyProgram(chosen, flag);
  else if (CurrentPartition > 0 && CurrentPartition != beforeLast)
    ApplyProgram(chosen, flag);
  e.PreviousMask = e.CurrentMask;
  e.PreviousPartition = e.CurrentPartition;
  e.PreviousEntry = e.CurrentEntry;
}

void TRSOutKey::ApplyProgram(int32_t entry, bool eventFlag) {
  const TOutputProgram* program = FindOutputProgram(Program);
  if (!program || entry < 0 || entry >= kProgramEntryCount || !PortManager) return;
  const TProgramEntry& e = (*program)[static_cast<std::size_t>(entry)];
  if (e.Classes == 0) return;
  const uint8_t command =
      e.Commands[(eventFlag ? 1 : 0) + (TimeOutControl == kSecondColumns ? 2 : 0)];
  TFrame data;
  data.Append(GetElementNumber());
  data.Append(command);
  data.Append(e.Data);
  AppendWord(data, e.SendsConfigTime ? TimeOutConfig : 0);
  AppendWord(data, TimeOutControl);

  IRSLine* line = GetSession();
  if (!line || command == LastCommand) return;
  TFrame frame;
  frame.Append(AddressDevice(RSAddress));
  bool taken = false;
  switch (line->WorkMode()) {
    case 1:
      frame.Append(static_cast<uint8_t>(4 + data.Length()));
      frame.Append(0);
      frame.Append(kProgramCommand);
      frame.Append(data);
      taken = line->AddCommand(frame, nullptr);
      break;
    case 2: {
      frame.Append(kProgramCommand);
      frame.Append(data);
      const TRoute route{AddressPanel(RSAddress), cmd::kRouteCommand};
      taken = line->AddCommand(frame, &route);
      break;
    }
    default:
      // A line not set up sends nothing; the command counts as given.
      LastCommand = command;
      return;
  }
  // A refused command is not taken for sent: the next evaluation tries it
  // again.
  if (!taken) return;
  if (OnProgramApplied) OnProgramApplied(this, eventFlag, entry, Program);
  LastCommand = command;
}

bool TRSOutKey::ControlRelay(uint8_t command, uint8_t value, uint16_t firstTime,
                             uint16_t secondTime) {
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  if (!device) return false;
  const TRSDevice::TCommandBytes data{GetElementNumber(),
                                      command,
                                      value,
                                      static_cast<uint8_t>(firstTime),
                                      static_cast<uint8_t>(firstTime >> 8),
                                      static_cast<uint8_t>(secondTime),
                                      static_cast<uint8_t>(secondTime >> 8)};
  if (command != kAnnouncementCommand || !IsVoiceAlarmUnit(device->DevType))
    return device->SendProtocolCommand(cmd::kRelayCommand, &data, RSAddress, nullptr, false);

  // An announcement is heard everywhere: every polled line of the
  // installation gets it as a broadcast.
  bool result = false;
  TPortRsObj* own = device->Port;
  script::TCoreCollection* ports = own ? own->Ports : nullptr;
  if (!ports) return false;
  for (int p = 0; p < ports->Count(); ++p) {
    auto* port = dynamic_cast<TPortRsObj*>(ports->GetItem(p));
    if (!port || port->LineMode >= 2) continue;
    IRSLine* line = port->GetSession();
    if (line && line->WorkMode() == 2) {
      for (int d = 0; d < port->DeviceCount(); ++d) {
        TRSDevice* target = port->GetDevice(d);
        if (target && target->DevType == kConsoleType)
          result = target->SendProtocolCommand(cmd::kRelayCommand, &data, RSAddress, nullptr, true);
      }
      continue;
    }
    for (int d = 0; d < port->DeviceCount(); ++d) {
      TRSDevice* target = port->GetDevice(d);
      if (!target || !target->PortManager) continue;
      result = target->SendProtocolCommand(cmd::kRelayCommand, &data, RSAddress, nullptr, true);
      break;
    }
  }
  return result;
}

bool TRSOutKey::RequestStatus(int32_t& transaction) {
  transaction = -1;
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  if (!device) return false;
  const int32_t index = device->SendCommand(cmd::kOutputStatus, {}, TObjectHandle::Of(this), {});
  if (index >= 0) transaction = device->Actions()[static_cast<std::size_t>(index)].PacketID;
  return transaction != -1;
}

}  // namespace kes::model
