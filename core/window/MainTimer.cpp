// The main window's one-second timer: every periodic duty of the core that
// is not a line session's own. Main thread only, like everything it calls.
#include "core/window/MainTimer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/AccessPoint.h"
#include "access/Mark.h"
#include "access/RSScripts.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "core/window/SettingsTree.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Messages.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {

namespace {

using model::TRSDevice;

// Power supplies whose battery capacity the core measures: type 33 from
// version 1.10 on.
constexpr std::int32_t kPowerSupplyType = 33;
constexpr std::int32_t kFirstCapacityVersion = 110;

template <class T, class F>
void TickEach(const TCoreItems& items, F&& tick) {
  if (!items) return;
  // A copy: a tick may change the array (a scenario that frees an object).
  const std::vector<script::TAbstractRSObj*> objects(items->begin(), items->end());
  for (auto* item : objects)
    if (auto* object = dynamic_cast<T*>(item)) tick(*object);
}

}  // namespace

TListeventRecord* TListevent::Add() {
  if (records_.size() >= kMaxRecords) return nullptr;
  records_.emplace_back();
  return &records_.back();
}

int TListevent::Delete(std::size_t index) {
  if (index < records_.size())
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

TDeviceAnswer DeviceAnswerOf(const TAsyncAnswer& answer) {
  TDeviceAnswer out;
  if (answer.TextLength() > 0) {
    // The queued text keeps its length byte first, for the windows that
    // forward it as it is; a device reads the frame itself, its address
    // first, and a text of the length byte alone as no frame.
    const std::size_t copied =
        std::min(static_cast<std::size_t>(answer.TextLength()), TDeviceAnswer::kBufferBytes);
    out.Frame.assign(*answer.Text, 1, copied - 1);
  } else if (TAsyncAnswer::IsBlockCommand(answer.CommandID)) {
    out.Block = &answer.Block;
  }
  return out;
}

void TfrmKesCore::TimerCoreTimer() {
  // 1. Events clients queued wait for a model to fire into.
  if (transfer_->ConfigurationLoaded()) {
    while (listEvent_.Count() > 0) {
      const TListeventRecord first = listEvent_[0];
      SendEventRecord(0, kRecNewEvent, 0, kNoConfigurationKey,
                      TEventBody{first.EventCode, 0, first.EventTime, 0, 0}, nullptr, 0);
      auto record = std::make_unique<TEventCodeRecord>();
      record->Words[0] = first.EventCode;
      std::memcpy(&record->Words[2], &first.EventTime, sizeof first.EventTime);
      PostOperation(kOpFireCoreEvent, std::move(record));
      listEvent_.Delete(0);
    }
  }
  // 2.
  if (OnCheckWorkHours) OnCheckWorkHours();
  // 3. The load runs on the tick that brings the countdown to 0.
  if (transfer_->LoadCountdown() > 0) {
    transfer_->SetLoadCountdown(transfer_->LoadCountdown() - 1);
    if (transfer_->LoadCountdown() == 0) LoadConfiguration();
  }
  // 4.
  if (deviceRebuild_) {
    PostOperation(kOpLinkDevices);
    PostOperation(kOpRaiseDeviceDetectedEvents);
  }
  deviceRebuild_ = false;
  // 5.
  DeliverQueuedAnswers();
  // 6.
  if (OnTickSchedules) OnTickSchedules();
  TickEach<access::TRSScripts>(model_->Scripts, [](auto& s) { s.TimerTick(); });
  TickEach<access::TAccessPoint>(model_->AccessPoints, [](auto& a) { a.TimerTick(); });
  TickEach<access::TMark>(model_->Marks, [](auto& k) { k.PassWaitTick(); });
  TickEach<model::TRSShl>(model_->Shleifs, [](auto& l) { l.TimerTick(); });
  // 7.
  TickEach<model::TRsAbonentDevice>(model_->Devices, [](auto& d) { d.CountDown(); });
  QueryBatteries();
}

void TfrmKesCore::DeliverQueuedAnswers() {
  // Taken first: a device that answers may queue the next answer.
  std::vector<TAsyncAnswer> queue;
  queue.swap(asyncAnswers_);
  for (const TAsyncAnswer& a : queue) {
    if (a.PostHandle != 0) {
      // A window that has gone gets nothing.
      const auto target = static_cast<HWND>(a.PostHandle);
      if (platform::IsWindow(target)) {
        const std::string* text = a.Text ? &*a.Text : nullptr;
        platform::SendMessage(target, static_cast<platform::UINT>(a.CommandID), a.WParam,
                              reinterpret_cast<platform::LPARAM>(text));
      }
      continue;
    }
    TRSDevice* device =
        link::At<TRSDevice>(model_->Devices, model_->IndexOfDeviceByAddress(a.Address));
    if (device == nullptr) continue;
    const TDeviceAnswer answer = DeviceAnswerOf(a);
    device->ProcessAnswer(static_cast<std::int32_t>(a.WParam), a.CommandID, answer.Block,
                          answer.Frame);
  }
}

void TfrmKesCore::QueryBatteries() {
  const auto now = batteryClock_ ? batteryClock_() : std::chrono::steady_clock::now();
  // A query without an answer for too long is given up, its pending request
  // with it, so that the next tick asks again.
  for (auto it = batteryQueries_.begin(); it != batteryQueries_.end();) {
    if (now - it->second.Asked >= kBatteryAnswerWait) {
      if (rpcStack_) rpcStack_->Remove(it->second.RequestID);
      it = batteryQueries_.erase(it);
    } else {
      ++it;
    }
  }
  if (!model_->Devices || !rpcStack_) return;
  std::string ip;
  bool ipKnown = false;
  for (auto* item : *model_->Devices) {
    auto* device = dynamic_cast<TRSDevice*>(item);
    if (device == nullptr || device->DevType != kPowerSupplyType ||
        device->Version < kFirstCapacityVersion || !device->CapacityTest)
      continue;
    // One query at a time per device.
    if (batteryQueries_.count(device) != 0) continue;
    InstallCapacityAnswer(device);
    if (!ipKnown) {
      rpc::TRpcClient::GetLocalIP(ip);
      ipKnown = true;
    }
    auto request = std::make_shared<rpc::TRpcStruct>();
    request->AddItemString("MethodNameForAnswer", "AnswerCapacityBattery");
    request->AddItemInteger("DeviceID", device->ID());
    request->AddItemString("IPSERVER", ip);
    request->AddItemInteger("PORTSERVER", params_.ReceiverPort);
    rpc::TRpcParamList params;
    params.push_back(std::make_unique<rpc::TRpcResult>());
    params.back()->SetAsStruct(request);
    const std::int64_t id = rpcStack_->Push(&params, -1, "AnswerCapacityBattery");
    batteryQueries_[device] = {id, now};
    device->ExecuteCapacityCommand("querycapacity", 0, static_cast<std::uint64_t>(id));
  }
}

void TfrmKesCore::InstallCapacityAnswer(TRSDevice* device) {
  if (device == nullptr || device->OnCapacityAnswer) return;
  device->OnCapacityAnswer = [this](TRSDevice* d, const std::string& answer,
                                    const model::TRequestPtr& request) {
    return CapacityAnswered(d, answer, request);
  };
}

bool TfrmKesCore::CapacityAnswered(TRSDevice* device, const std::string& answer,
                                   const model::TRequestPtr& request) {
  batteryQueries_.erase(device);
  return OnCapacityAnswer ? OnCapacityAnswer(device, answer, request) : false;
}

void TfrmKesCore::ComPortPropertyChange(lines::TComPortProperty& port) {
  if (settingsTree_) {
    // The check list follows the port: the tree's rebuild closes the line
    // of every unchecked port. Setting the check is no click, so nothing
    // is rebuilt here.
    const int position = port.PropIndex();
    const auto& checks = settingsTree_->PortChecks();
    if (position >= 0 && position < static_cast<int>(checks.size()) &&
        checks[static_cast<std::size_t>(position)].Checked != port.Active())
      settingsTree_->SetPortChecked(position, port.Active());
    settingsTree_->tvConfChange();
  }
  if (OnPortShown) OnPortShown(port);
  platform::SetTimer(Handle(), kPortTreeTimer, kPortTreeTimerMs);
}

void TfrmKesCore::PortTreeTimerProc() {
  platform::KillTimer(Handle(), kPortTreeTimer);
  if (OnRefreshPortTree) OnRefreshPortTree();
}

void TfrmKesCore::InstallTimer() {
  THandler rest = messageHandlers_.count(platform::WM_TIMER) ? messageHandlers_[platform::WM_TIMER]
                                                             : THandler();
  messageHandlers_[platform::WM_TIMER] = [this, rest](TMessage& m) {
    if (m.WParam == kCoreTimer) return TimerCoreTimer();
    if (m.WParam == kPortTreeTimer) return PortTreeTimerProc();
    if (rest) rest(m);
  };
  OnComPortPropertyChange = [this](lines::TComPortProperty& port) { ComPortPropertyChange(port); };
  operationHandlers_[kOpFireCoreEvent] = [this](TMessage& m) {
    if (const auto* r = m.Record<TEventCodeRecord>())
      if (OnFireCoreEvent) OnFireCoreEvent(r->Words[0]);
  };
}

}  // namespace kes::core
