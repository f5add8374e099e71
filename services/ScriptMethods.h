// The main table's script and OPC bridge methods: ExecuteScript,
// SendEventFromOpc, ExecuteScriptFromOpcClient, OPCGetDevList,
// OPCExecCommand2, OPCStop, OPCPing and AddNewEventForRpc; the object tree
// the OPC bridge is given, the protocol texts for the local receiver and the
// bridge's back-ping (operation core::kOpOpcBackPing). Main thread only.
//
// The OPC bridge registers with OPCGetDevList or OPCPing and leaves with
// OPCStop; while it is registered the core publishes states to it
// ("OPCUpdateItem") and answers its requests with "OPCBackPing", both
// through the OPC peer's own client (host OPCSRVIP, port OpcBridgePort).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::script {
class TAbstractRSObj;
class TCoreCollection;
}  // namespace kes::script
namespace kes::model {
class TRSDevice;
}  // namespace kes::model
namespace kes::core {
class TfrmKesCore;
}  // namespace kes::core

namespace kes::services {

class TClientServices;

void ExecuteScriptExecute(TClientServices& s, TRpcCall& call);
void SendEventFromOpcExecute(TClientServices& s, TRpcCall& call);
void ExecuteScriptFromOpcClientExecute(TClientServices& s, TRpcCall& call);
void OPCGetDevListExecute(TClientServices& s, TRpcCall& call);
void OPCExecCommand2Execute(TClientServices& s, TRpcCall& call);
void OPCStopExecute(TClientServices& s, TRpcCall& call);
void OPCPingExecute(TClientServices& s, TRpcCall& call);
void AddNewEventForRpcExecute(TClientServices& s, TRpcCall& call);

// The back-ping (operation core::kOpOpcBackPing): "OPCBackPing"(1) while the
// bridge is registered, else nothing.
void OpcBackPing(core::TfrmKesCore& form);
// Installs its handler in the window.
void InstallScriptOperations(core::TfrmKesCore& form);

// The file OPCGetDevList writes its answer into, in the XMLLOGS folder.
inline constexpr std::string_view kOpcConfigurationFile = "set_opc_conf.txt";

// "SendedTextInProtocolKestra"({SendedTextEvent, IdEventIndex}) to the
// local receiver (127.0.0.1, ReceiverPort), asynchronously: true only for a call that answered
// without a fault, so always false here.
bool SendProtocolText(core::TfrmKesCore& form, const std::string& text, int index);

// The devices of the list that have at least one device behind them.
int CountPortPanels(const std::vector<model::TRSDevice*>& devices);
// One list struct {Count, <item>: [...]} under `plural`: AddOpcList for a
// top-level collection of the window (nothing for a collection that does
// not exist), AddOpcChildList for the children of a port or device.
void AddOpcList(rpc::TRpcStruct& parent, const script::TCoreCollection* collection,
                std::string_view plural, std::string_view item);
void AddOpcChildList(rpc::TRpcStruct& parent, const std::vector<script::TAbstractRSObj*>& objects,
                     std::string_view plural, std::string_view item);
// {System: {Ports, Sections, GpSections, Doors}} of the window's model.
rpc::PRpcStruct BuildOpcTree(core::TfrmKesCore& form);

}  // namespace kes::services
