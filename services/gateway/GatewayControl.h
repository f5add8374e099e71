// The gateway's control requests, through which a subscriber acts on the
// installation: ControlObjects (arm and disarm partitions, groups and loops,
// door commands at readers), TranslateRSEvent (an event handed to a device
// or reader, which passes it to its line), and TranslateStatusObjects and
// TranslateRightsObjects (a reader made the display and control point of the
// client: the partitions and doors it serves, with their states and rights,
// or a notice, a text or beeps).
//
// Each builder reads and checks the whole request into records first and
// runs them afterwards, in request order, unless a check stopped the
// request; so a request refused half-way has changed nothing. A check sets
// its code on the request (a later code replacing an earlier one) and
// either stops the request or gives up only its element. An element given
// up is handed on with what it had, but runs nothing (as a record of no
// type; an entry given up is left out): a command or a link only ever
// reaches an object the client named and may see. Members read
// without a kind test, and door entries whose ACCESSZONE or ACCESSMODE
// leave their range, end the request with the server's generic fault before
// anything runs.
//
// Main thread only, as every gateway request.
#pragma once

namespace kes::services {

class TfrmRpcDoor;
struct TGatewayRequest;

// The builders; the records they make are run by the operations of
// services/gateway/GatewayOperations.h.
void ControlObjects(TGatewayRequest& r);
void TranslateRSEvent(TGatewayRequest& r);
void TranslateStatusObjects(TGatewayRequest& r);
void TranslateRightsObjects(TGatewayRequest& r);

// Fills the form's rows of the four methods.
void InstallControlBranches(TfrmRpcDoor& door);

}  // namespace kes::services
