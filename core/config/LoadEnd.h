// What completes the model while a configuration loads: the schedules from
// the schedule table, the installation's computers (workplaces) asked of the
// local receiver and bound to their element types, and the phone numbers of
// the subscriber devices from tables 41 and 42.
//
// TLoadEnd installs itself in the window's hooks: the schedules after the
// time windows (OnLoadSchedules) and on every timer tick (OnTickSchedules),
// the computer request before the load links the tables
// (OnRequestComputerList) and on operation 218, the element types of the
// computers on operation 228 (sent once the event renames are linked), the
// phone numbers when table 41 was received (OnLoadPhoneNumbers).
//
// Lifetimes: schedules and computers are updated in place and live as long
// as the window (a schedule no longer in the table becomes an empty entry,
// computers are never removed); the phone numbers are rebuilt by every load
// and freed with the model.
//
// The computer request is synchronous in the main thread, so it has a
// whole-call limit (ComputerListLimit): a receiver that does not answer in
// time costs the load that long, and the load goes on without computers.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "script/CoreCollection.h"
#include "xmlrpc/RpcClient.h"

namespace kes::access {
class TShedulesCollection;
}  // namespace kes::access
namespace kes::model {
class TCollectPhoneNumbers;
}  // namespace kes::model
namespace kes::script {
class TCollWorkPlace;
class IKesScriptInterface;
}  // namespace kes::script

namespace kes::core {

class TfrmKesCore;

class TLoadEnd {
 public:
  // Schedules are taken or made in blocks of this many.
  static constexpr std::int32_t kScheduleGrowth = 100;
  // The whole computer request (connect, request, answer); the client of
  // the receiver answers within 120 s, far too long to hold the main thread.
  static constexpr std::chrono::milliseconds kComputerListLimit{10000};
  // Of the limit, what connecting to the receiver on the local host may take.
  static constexpr std::chrono::milliseconds kComputerConnectLimit{2000};
  // The receiver's method of the computer list.
  static constexpr const char* kComputerListMethod = "sGetCompsList";

  explicit TLoadEnd(TfrmKesCore& form);
  ~TLoadEnd();
  TLoadEnd(const TLoadEnd&) = delete;
  TLoadEnd& operator=(const TLoadEnd&) = delete;

  // The schedules of the schedule table, each with its scenario, text and
  // time window (a TimeID that names no window keeps the schedule's own);
  // a schedule whose ID the table no longer has becomes an empty entry.
  void LoadSchedules();
  // The computers the receiver (127.0.0.1 at ReceiverPort) lists: each
  // struct item with ID and GIndex updates or adds its computer (Name, IP
  // and Type when present); then the computer at the local host's address
  // becomes the core object's (none when no address matches). Without an
  // answer in time, a monitor line and nothing changes; a fault or an
  // answer that is no array changes no computer.
  void RequestComputerList();
  // Every computer binds its element type anew.
  void BindWorkPlaceTypes();
  // The phone numbers of table 41, in table order, and the links of table
  // 42 to subscriber devices; records that match nothing are passed over.
  void LoadPhoneNumbers();
  // Every phone number freed (the devices drop them) and the collection too.
  void FreePhoneNumbers();
  // The position of the phone number with that ID, -1 when none.
  int FindPhoneIndexByID(std::int32_t id) const;

  access::TShedulesCollection* Schedules() const { return schedules_.get(); }
  // nullptr until the first computer request.
  script::TCollWorkPlace* WorkPlaces() const { return workPlaces_.get(); }
  const script::TCoreItems& Phones() const { return phones_; }
  // nullptr until the first phone load.
  model::TCollectPhoneNumbers* PhoneCollection() const { return phoneCollection_.get(); }

  // The host the computers' scripts reach (the main window's script
  // interface); nullptr leaves them without one.
  void SetScriptHost(script::IKesScriptInterface* host) { scriptHost_ = host; }
  script::IKesScriptInterface* ScriptHost() const { return scriptHost_; }
  // Tests shorten the limit.
  void SetComputerListLimit(std::chrono::milliseconds limit) { computerListLimit_ = limit; }
  std::chrono::milliseconds ComputerListLimit() const { return computerListLimit_; }

 private:
  TfrmKesCore& form_;
  std::unique_ptr<access::TShedulesCollection> schedules_;
  // The client of the receiver (the window's second client): synchronous
  // calls only, bounded by the limit.
  std::unique_ptr<rpc::TRpcClient> receiverClient_;
  std::unique_ptr<script::TCollWorkPlace> workPlaces_;
  script::TCoreItems phones_;
  std::unique_ptr<model::TCollectPhoneNumbers> phoneCollection_;
  script::IKesScriptInterface* scriptHost_ = nullptr;
  std::chrono::milliseconds computerListLimit_ = kComputerListLimit;
};

}  // namespace kes::core
