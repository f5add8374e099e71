/*
 * Finishes a configuration load with three kinds of data: schedules, computers and phone numbers.
 * The constructor hangs these steps on the form's hooks and on two operation codes, and the form
 * calls them from there, so the form must outlive this object. Schedules and computers are found
 * again by ID and updated, which keeps pointers to them valid across loads, while phones are
 * deleted and built anew. The model, the form and the core object hold plain pointers into the
 * computers' collection, and the destructor takes these back before the collection goes.
 */
#include "core/config/LoadEnd.h"

#include <exception>
#include <optional>
#include <string>

#include "access/Shedule.h"
#include "access/TimeWindow.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "model/base/OwnerRsObj.h"
#include "model/devices/AbonentDevice.h"
#include "model/params/EncryptedFile.h"
#include "platform/Exception.h"
#include "script/TypeElement.h"
#include "script/uMainKestraWorkPlace.h"

namespace kes::core {

using platform::Format;

namespace {

// The computers' collection: kind 73, named as the program that holds the
// model.
constexpr std::int32_t kComputersType = 73;
constexpr std::string_view kComputersName = "ЯДРО"_w;

// A computer's element types, and its own type among them.
void BindTypes(script::TKestraComputer& computer, script::TTypeElementCollection* types) {
  // The collection has to be set first, since the bind call takes no argument and can only work
  // with what the computer already holds. The pointer may be nullptr when the shared object is no
  // type collection.
  computer.SetElementTypes(types);
  computer.BindTypeElement();
}

}  // namespace

TLoadEnd::TLoadEnd(TfrmKesCore& form)
    : form_(form), phones_(std::make_shared<script::TCoreItemArray>()) {
  // The handlers below capture this object by pointer, so each one set here has its counterpart in
  // the destructor. A hook added here needs one there too.
  form_.OnLoadSchedules = [this] { LoadSchedules(); };
  form_.OnTickSchedules = [this] {
    // A tick may come before the first load has made the collection.
    if (!schedules_) return;
    for (int i = 0; i < schedules_->Count(); ++i)
      if (auto* s = dynamic_cast<access::TShedule*>(schedules_->GetItem(i))) s->Check();
  };
  form_.OnRequestComputerList = [this] { RequestComputerList(); };
  form_.OnLoadPhoneNumbers = [this] { LoadPhoneNumbers(); };
  form_.SetOperationHandler(kOpRequestComputerList,
                            [this](platform::TMessage&) { RequestComputerList(); });
  form_.SetOperationHandler(kOpBindWorkPlaceTypes,
                            [this](platform::TMessage&) { BindWorkPlaceTypes(); });
}

// The hooks go first, so that the form cannot call into an object being taken down. The members
// are still alive throughout this body, which lets the checks below ask the computers' collection
// before it is destroyed.
TLoadEnd::~TLoadEnd() {
  form_.OnLoadSchedules = nullptr;
  form_.OnTickSchedules = nullptr;
  form_.OnRequestComputerList = nullptr;
  form_.OnLoadPhoneNumbers = nullptr;
  form_.SetOperationHandler(kOpRequestComputerList, nullptr);
  form_.SetOperationHandler(kOpBindWorkPlaceTypes, nullptr);
  FreePhoneNumbers();
  // The linked objects and the core object stop naming the computers
  // before they go.
  if (workPlaces_ && form_.Model().WorkPlaces == workPlaces_.get()) {
    // Cleared only while the model still names this collection; a pointer set by another owner
    // stays.
    form_.Model().WorkPlaces = nullptr;
    form_.SetWorkplaces(nullptr);
  }
  // Whether the core object's computer belongs to this collection is decided by its ID, not by
  // comparing pointers. A missing main object or one of another class gives nullptr here and is
  // passed over.
  if (auto* core = dynamic_cast<model::TOwnerRsObj*>(model::MainFormObject()))
    if (workPlaces_ && core->Computer() != nullptr &&
        workPlaces_->IndexOfID(core->Computer()->ID()) >= 0)
      core->SetComputer(nullptr);
}

// --- Schedules ------------------------------------------------------------------

void TLoadEnd::LoadSchedules() {
  if (!schedules_) schedules_ = std::make_unique<access::TShedulesCollection>();
  const std::vector<TScheduleItem>& table = form_.ConfigTables().Schedules();
  for (const TScheduleItem& item : table) {
    // An entry is sought in three steps: the one with this ID, then an empty one, then a new one.
    // If a load drops ID 7, its entry gets ID 0 at the end of that load, and a later load that
    // brings ID 9 renames that entry instead of growing the collection.
    auto* schedule = dynamic_cast<access::TShedule*>(schedules_->FindByID(item.ID));
    // An empty entry (ID 0) is taken before the collection grows, so that
    // loads that change the IDs do not grow it without end.
    if (schedule == nullptr)
      if ((schedule = dynamic_cast<access::TShedule*>(schedules_->FindByID(0))) != nullptr)
        schedule->SetID(item.ID);
    if (schedule == nullptr) schedule = schedules_->FindOrCreate(item.ID, kScheduleGrowth);
    if (schedule == nullptr) continue;
    schedule->ScriptID = item.ScriptID;
    schedule->SetText(model::TConvertTextAndXML::XMLToText(item.Text));
    form_.InstallOwnerEventSlot(schedule);
    // The lookup goes through the model's time windows, so they must be loaded before the
    // schedules. A negative index leaves the window the schedule had from an earlier load.
    const int window = form_.IndexOfTimeWindow(item.TimeID);
    if (window >= 0)
      schedule->SetTimeWindow(
          dynamic_cast<access::TTimeWindow*>((*form_.Model().TimeWindows)[window]));
  }
  // Schedules the table no longer names become empty entries; the entry
  // put in a replaced one's place has ID 0 and is passed on the next look.
  auto named = [&table](std::int32_t id) {
    for (const TScheduleItem& item : table)
      if (item.ID == id) return true;
    return false;
  };
  for (int i = 0; i < schedules_->Count(); ++i) {
    script::TAbstractRSObj* entry = schedules_->GetItem(i);
    if (entry == nullptr || entry->ID() == 0 || named(entry->ID())) continue;
    schedules_->Replace(entry->ID());
    --i;
  }
}

// --- Computers ------------------------------------------------------------------

void TLoadEnd::RequestComputerList() {
  // Made once and kept, so later requests update the same computers. The script host is handed
  // over only here: SetScriptHost has to be called before the first request to have an effect.
  if (!workPlaces_) {
    workPlaces_ = std::make_unique<script::TCollWorkPlace>(
        kComputersType, std::string(kComputersName), scriptHost_);
  }
  workPlaces_->SetRpcServer(form_.RpcServer());
  // The linked objects find their workplaces here.
  form_.Model().WorkPlaces = workPlaces_.get();
  // The collection is published before the receiver is asked, so the model and the form have it,
  // perhaps empty, even when no answer comes.
  form_.SetWorkplaces(workPlaces_.get());

  if (!receiverClient_) {
    receiverClient_ = std::make_unique<rpc::TRpcClient>();
    // Failures must arrive as exceptions, because the catch below is where a silent receiver is
    // reported.
    receiverClient_->SetRaiseExceptions(true);
  }
  const auto limit = static_cast<int>(computerListLimit_.count());
  // The limit is split between connecting and reading. With 10000 ms, connecting gets 2000 and
  // reading 8000; with a limit of 1500, connecting gets all 1500 and reading the 1 ms that keeps
  // its value above zero.
  const int connect = static_cast<int>(std::min(kComputerConnectLimit, computerListLimit_).count());
  receiverClient_->ConnectTimeoutMs = connect;
  receiverClient_->ReadTimeoutMs = limit - connect > 0 ? limit - connect : 1;
  receiverClient_->ExchangeTimeoutMs = receiverClient_->ReadTimeoutMs;
  const int port = form_.Params().GetReceiverPort();
  rpc::IRpcResult answer;
  try {
    rpc::TRpcFunction call;
    call.SetObjectMethod(kComputerListMethod);
    answer = receiverClient_->Execute(&call, false, "127.0.0.1", port);
  } catch (const std::exception& e) {
    form_.AddToLog(
        Format("sGetCompsList: no answer from 127.0.0.1:%d within %lld ms (%s); the "
               "load goes on without the computers",
               port, static_cast<long long>(computerListLimit_.count()), e.what()));
    // Leaving here also keeps the core object's computer and the form's workplace ID as they were.
    return;
  }
  if (!answer) return;

  // A fault or another kind of value only skips the update; the search for the local computer
  // below still runs over the computers already known.
  if (!answer->IsError() && answer->IsArray()) {
    const rpc::PRpcArray items = answer->GetAsArray();
    auto* types = dynamic_cast<script::TTypeElementCollection*>([this] {
      script::TCoreCollection* shared = nullptr;
      form_.GetSharedObject(0, shared);
      return shared;
    }());
    for (int i = 0; items && i < items->GetCount(); ++i) {
      const rpc::TRpcCustomItem& item = items->GetItem(i);
      if (!item.IsStruct() || !item.GetAsStruct()) continue;
      const rpc::TRpcStruct& s = *item.GetAsStruct();
      // Gives the member of that name or nullptr. The pointer leads into the answer, which has to
      // stay alive while it is used.
      auto find = [&s](std::string_view name) -> const rpc::TRpcCustomItem* {
        const int at = s.IndexOfName(name);
        return at < 0 ? nullptr : &s.GetItem(at);
      };
      const rpc::TRpcCustomItem* id = find("ID");
      const rpc::TRpcCustomItem* number = find("GIndex");
      if (id == nullptr || number == nullptr) continue;
      try {
        // Every member is read before the computer is touched: one of the
        // wrong kind skips the item without leaving half of a computer.
        const std::int32_t computerID = id->GetAsInteger();
        const std::int32_t index = number->GetAsInteger();
        const rpc::TRpcCustomItem* name = find("Name");
        const rpc::TRpcCustomItem* ip = find("IP");
        const rpc::TRpcCustomItem* type = find("Type");
        // The optional keeps an absent member apart from an empty one: an absent name leaves the
        // computer's earlier name, an empty one replaces it.
        const std::optional<std::string> nameText =
            name ? std::optional<std::string>(name->GetAsString()) : std::nullopt;
        const std::optional<std::string> ipText =
            ip ? std::optional<std::string>(ip->GetAsString()) : std::nullopt;
        const std::optional<std::int32_t> mask =
            type ? std::optional<std::int32_t>(type->GetAsInteger()) : std::nullopt;
        script::TKestraComputer* computer = workPlaces_->FindOrAddComputer(computerID);
        computer->SetID(computerID);
        computer->SetIndex(index);
        BindTypes(*computer, types);
        computer->SetRpcClient(form_.RpcClient());
        if (nameText) computer->SetName(*nameText);
        if (ipText) computer->SetNetAddress(*ipText);
        if (mask) computer->SetWorkPlaceMask(*mask);
      } catch (const std::exception& e) {
        // A member of the wrong kind spoils only its own item.
        form_.AddToLog(Format("sGetCompsList: item %d skipped: %s", i, e.what()));
      }
    }
  }

  // This has to follow the loop, since the search compares addresses the loop may just have set.
  // With no match, the core object's computer is cleared and the form's workplace ID becomes
  // empty.
  std::string local;
  script::TCollWorkPlace::GetLocalAddress(local);
  script::TKestraComputer* own = workPlaces_->GetComputerByAddress(local);
  if (auto* core = dynamic_cast<model::TOwnerRsObj*>(model::MainFormObject()))
    core->SetComputer(own);
  form_.SetCoreWorkplaceID(own ? std::optional<std::int32_t>(own->ID()) : std::nullopt);
}

void TLoadEnd::BindWorkPlaceTypes() {
  // Works on the computers already held and asks the receiver nothing; before the first request
  // there are none.
  if (!workPlaces_) return;
  script::TCoreCollection* shared = nullptr;
  form_.GetSharedObject(0, shared);
  auto* types = dynamic_cast<script::TTypeElementCollection*>(shared);
  for (int i = 0; i < workPlaces_->Count(); ++i) {
    if (auto* computer = dynamic_cast<script::TKestraComputer*>(workPlaces_->GetItem(i)))
      BindTypes(*computer, types);
  }
}

// --- Phone numbers -----------------------------------------------------------------

void TLoadEnd::FreePhoneNumbers() {
  // The collection first: it only refers to the phones.
  phoneCollection_.reset();
  script::TCoreItemArray& phones = *phones_;
  // The slot is emptied before the delete, so that code reached from the destructor and looking
  // through this shared array does not meet a dying phone.
  for (auto*& phone : phones) {
    script::TAbstractRSObj* dying = phone;
    phone = nullptr;
    delete dying;
  }
  // The array is emptied, not exchanged, because holders of Phones() share this same array.
  phones.clear();
}

int TLoadEnd::FindPhoneIndexByID(std::int32_t id) const {
  const script::TCoreItemArray& phones = *phones_;
  // With duplicate IDs the lowest position wins; empty slots are passed over.
  for (std::size_t i = 0; i < phones.size(); ++i)
    if (phones[i] != nullptr && phones[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

void TLoadEnd::LoadPhoneNumbers() {
  FreePhoneNumbers();
  const TConfigTables& tables = form_.ConfigTables();
  script::TCoreItemArray& phones = *phones_;
  phones.resize(RecordCount<TPhoneNumberRecord>(tables), nullptr);
  for (std::size_t k = 0; k < phones.size(); ++k) {
    const auto r = RecordOf<TPhoneNumberRecord>(tables, k);
    auto* phone = new model::TPhoneNumber();
    phone->SetID(r.ID());
    phone->Number = r.Phone_Number();
    phones[k] = phone;
  }
  TModelArrays& m = form_.Model();
  for (std::size_t k = 0; k < RecordCount<TPhoneLinkRecord>(tables); ++k) {
    const auto r = RecordOf<TPhoneLinkRecord>(tables, k);
    // Both ends of a link must be found: the phone among those just built, the device in the
    // model. The devices therefore have to be in place before this runs.
    const int phone = FindPhoneIndexByID(r.id_phone());
    if (phone < 0) continue;
    const int device = m.IndexOfDevice(r.id_rslines());
    if (device < 0) continue;
    // A device that is no subscriber device is passed over. The cast of the phone holds because
    // the loop above put only TPhoneNumber objects into the array.
    if (auto* subscriber = dynamic_cast<model::TRsAbonentDevice*>((*m.Devices)[device]))
      subscriber->AddPhone(static_cast<model::TPhoneNumber*>(phones[phone]));
  }
  // Made last, over the filled array it shares with phones_.
  phoneCollection_ = std::make_unique<model::TCollectPhoneNumbers>(phones_);
}

}  // namespace kes::core
