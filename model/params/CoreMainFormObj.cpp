/*
 * Routes script calls and model requests to the main window through two borrowed interfaces, each
 * checked for null before use. A script call tries the base members first, then the command names
 * read from the parameter document, and last the script functions. The object enters itself in a
 * shared slot at the end of construction and clears the slot when destroyed.
 */
#include "model/params/CoreMainFormObj.h"

#include "model/base/CoreKesObj.h"
#include "model/base/TypeNames.h"
#include "model/params/ParamsDocument.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"

namespace kes::model {

TCoreMainFormObj::TCoreMainFormObj(script::IKesScriptInterface* scriptInterface,
                                   IOwnerMainClass* owner)
    : TOwnerRsObj(0),  // no event handlers bound for the core
      script_(scriptInterface),
      owner_(owner),
      partitionStates_(std::make_unique<TXMLSStatus_RZD>()),
      loopStates_(std::make_unique<TXMLSStatus_SHS>()) {
  SetObjectType(kCoreType);
  // Comes before the slot is taken: if it raises, the destructor does not run, and the slot would
  // keep a pointer to a dead object.
  LoadCommands();
  SetMainFormObject(this);
}

TCoreMainFormObj::~TCoreMainFormObj() {
  if (MainFormObject() == this) SetMainFormObject(nullptr);
}

void TCoreMainFormObj::LoadCommands() {
  const TXmlDocument* doc = TXMLTYPESLOADFILES::GetParamsDocument();
  if (!doc) return;
  TXmlNode* core = nullptr;
  for (TXmlNode* section : doc->GetElementsByTagName(TypeNameRussianPlural(kCoreType))) {
    core = TXMLReadWriteClass::FindChildNode(section, TypeNameRussian(kCoreType), "command_core",
                                             "at_send");
    if (core) break;
  }
  // The search ended at the first match, so an empty one leaves the list as it was even if a later
  // section has commands.
  if (!core || !core->HasChildNodes()) return;
  TXmlNode* commands = nullptr;
  std::string counts;
  TXMLReadWriteClass::FindChildAttribute(core, "commands", "counts", commands, counts);
  if (!commands) return;
  ReadCommandNames(*commands, counts, TypeNameRussianPlural(kCoreType), TextList);
}

void TCoreMainFormObj::ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                                            script::TCoreProcArgList& Args,
                                            script::TCoreProcRetValueList& Results,
                                            const script::TEvRunningScript& Event) {
  if (ExecuteBaseMembers(*this, Caller, Name, Args, Results, Event)) return;
  ExecuteCoreCommand(Name, &Args, Results);
}

void TCoreMainFormObj::ExecuteCoreCommand(std::string_view Name, script::TCoreProcArgList* Args,
                                          script::TCoreProcRetValueList& Results) {
  if (!script_) return;
  if (IndexOfCommandName(platform::UpperCase(Name)) >= 0) {
    // A listed name ends here even without arguments or owner: it is dropped, not tried as a
    // script function.
    if (Args && owner_) owner_->RequestShellScript(Name, *Args);
    return;
  }
  script::TCoreProcArgList none;
  script_->ExecuteScriptFunction(Name, Args ? *Args : none, Results);
}

void TCoreMainFormObj::SendToMainForm(int32_t commandId, int32_t number, uint64_t value) {
  // The order changes on the way: (7, 2, 500) is queued as command 7, value 500, number 2.
  if (script_ && owner_) owner_->QueueAsyncAnswer(0, commandId, value, number);
}

void TCoreMainFormObj::RequestMainFormObject(int32_t kind, TAbstractRSObj*& out) {
  if (OnRequestObject) OnRequestObject(kind, out);
}

void TCoreMainFormObj::QueryMainForm(TSysParamForKesCore& params) const {
  if (owner_) owner_->QueryMainForm(params);
}

}  // namespace kes::model
