#include "services/ZeziDeda.h"

#include "access/AccessZone.h"
#include "access/InfoAccessDenied.h"
#include "access/Personal.h"
#include "core/window/KesCore.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using rpc::PRpcArray;
using rpc::TRpcStruct;

namespace {

// Read anew for each request, so a changed registry value applies to the next one. A missing key
// or value gives the default port too.
std::int32_t ZeziDedaPort() {
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists(kZeziDedaPortValue))
      return reg.ReadInteger(kZeziDedaPortValue);
  } catch (const std::exception&) {
    // A value of another type: the default port.
  }
  return kDefaultZeziDedaPort;
}

}  // namespace

void ZeziDeda(TClientServices& s, TRpcCall& call) {
  if (call.Params.empty()) throw platform::Exception("Неверное количество параметров"_w);
  const rpc::PRpcStruct report = call.Params[0]->GetAsStruct();
  const int list = report ? report->IndexOfName("PersonList") : -1;
  // Leaves before the received flag is set, so a later request is still sent.
  if (list < 0) return;
  const PRpcArray persons = report->GetItem(list).GetAsArray();
  core::TModelArrays& model = s.Form().Model();
  model::TAddingObjCollection* employees = model.PersonalsView();
  model::TAddingObjCollection* zones = model.AccessZonesView();
  for (int p = 0; persons && p < persons->GetCount(); ++p) {
    if (!persons->GetItem(p).IsArray()) continue;
    const PRpcArray fields = persons->GetItem(p).GetAsArray();
    // -1 means "not given": a person whose ID or ZONEINDEX is absent, not an integer or itself -1
    // is skipped below.
    std::int32_t id = -1, zoneIndex = -1;
    platform::TDateTime passTime = 0;
    for (int f = 0; fields && f < fields->GetCount(); ++f) {
      if (!fields->GetItem(f).IsStruct()) continue;
      const TRpcStruct& field = *fields->GetItem(f).GetAsStruct();
      const int nameAt = field.IndexOfName("FieldName");
      if (nameAt < 0 || !field.GetItem(nameAt).IsString()) continue;
      const std::string name = field.GetItem(nameAt).GetAsString();
      const bool isId = name == "ID", isZone = name == "ZONEINDEX";
      const bool isTime =
          platform::SameText(name, "TIMESTAMP") || platform::SameText(name, "DAYSTARTTIME");
      if (!isId && !isZone && !isTime) continue;
      // A named field without its Data is a malformed report.
      const rpc::TRpcCustomItem& data = field.GetItemByName("Data");
      if ((isId || isZone) && data.IsInteger())
        (isId ? id : zoneIndex) = data.GetAsInteger();
      else if (isTime && data.IsDate())
        passTime += data.GetAsDateTime();
    }
    if (id == -1 || zoneIndex == -1) continue;
    // Only an employee to place needs the collections.
    if (employees == nullptr || zones == nullptr)
      throw platform::Exception("the employees and access zones are not loaded");
    auto* employee = dynamic_cast<access::TKesPersonal*>(employees->FindByID(id));
    if (employee == nullptr)
      employee =
          dynamic_cast<access::TKesPersonal*>(employees->FindOrCreate(model::otEmployee, id));
    // Zones are matched by index, not by ID. A zone made here is requested with ID -1 and takes
    // the report's index from SetGIndex below.
    auto* zone = dynamic_cast<access::TAccessZone*>(zones->FindByIndex(zoneIndex));
    if (zone == nullptr)
      zone = dynamic_cast<access::TAccessZone*>(zones->FindOrCreate(model::otAccessZone, -1));
    if (employee == nullptr || zone == nullptr) continue;
    zone->SetGIndex(zoneIndex);
    employee->SetAccessZone(zone);
    // Without a time in the report the employee still moves to the zone, but the earlier pass
    // times stay.
    if (passTime > 0) {
      if (employee->DeniedPasses)
        if (access::TInfoAccessDenied* record = employee->DeniedPasses->FindOrAdd(nullptr, zone))
          record->SetTime(passTime);
      employee->PassTime = passTime;
    }
  }
  // An exception above skips this, so the report can be requested again.
  s.SetZeziDedaReceived(true);
}

void RequestZeziDedaReport(TClientServices& s) {
  if (s.ZeziDedaReceived()) return;
  try {
    core::TfrmKesCore& form = s.Form();
    auto request = std::make_shared<TRpcStruct>();
    request->AddItemString("MethodNameForAnswer", "ZeziDeda");
    std::string ownIp;
    rpc::TRpcClient::GetLocalIP(ownIp);
    request->AddItemString("IPSERVER", ownIp);
    request->AddItemInteger("PORTSERVER", form.GetRpcListenPort());
    request->AddItemInteger("ReportType", 7);
    const platform::TDateTime now = platform::Now();
    request->AddItemDateTime("DateFrom", now);
    request->AddItemDateTime("DateTo", now);
    request->AddItemDateTime("TimeT", now);
    request->AddItemInteger("ZONEINDEX", -1);
    request->AddItemArray("cEmlpoyeeList", std::make_shared<rpc::TRpcArray>());
    rpc::TRpcFunction call;
    call.SetObjectMethod("ZeziDeda");
    call.AddItemStruct(request);
    form.RpcClient()->Execute(&call, true, "127.0.0.1", ZeziDedaPort());
  } catch (const std::exception&) {
    // A failed send is not passed to the caller; the flag stays false and the next request tries
    // again.
    s.SetZeziDedaReceived(false);
  }
}

}  // namespace kes::services
