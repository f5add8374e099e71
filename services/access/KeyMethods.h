// The main table's key methods: keys compared with and written into the
// controllers' key memories, a card code read at a reader, key lists read,
// duplicates and keys the configuration does not know reported and deleted,
// key memories erased, and the key-state description; the operations they
// post. Card and key codes reach clients whole; the log files show only
// their last four digits. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/RpcCall.h"
#include "xmlrpc/RpcStack.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::access {
class TMark;
}

namespace kes::services {

class TClientServices;

void GetPasswordListWithStatusExecute(TClientServices& s, TRpcCall& call);
void ReadKeyCodeFromReaderExecute(TClientServices& s, TRpcCall& call);
void CancelReadKeyCodeFromReaderExecute(TClientServices& s, TRpcCall& call);
void GetKeyFullInformationExecute(TClientServices& s, TRpcCall& call);
void SynchronizeOneKeyExecute(TClientServices& s, TRpcCall& call);
void SynchronizeKeysExecute(TClientServices& s, TRpcCall& call);
void ReadDeviceKeyListExecute(TClientServices& s, TRpcCall& call);
void GetDeviceListWithDuplicatesExecute(TClientServices& s, TRpcCall& call);
void DeleteDuplicatesExecute(TClientServices& s, TRpcCall& call);
void GetDeviceListWithNotWantedKeysExecute(TClientServices& s, TRpcCall& call);
void DeleteNotWantedKeysExecute(TClientServices& s, TRpcCall& call);
void DeleteKeysExecute(TClientServices& s, TRpcCall& call);

// The operations of these methods and the port manager's card-code event.
void InstallKeyOperations(TClientServices& s, core::TfrmKesCore& form);
// A card code the reader of `address` read for pending request `id`.
void ReadCodeCards(TClientServices& s, int32_t address, const std::vector<uint8_t>& codes,
                   int64_t id);

// The first parameter of pending request `id` when it is a struct; nullptr
// when the request is gone or its first parameter is none.
rpc::PRpcStruct PendingStruct(TClientServices& s, int64_t id);
// The same of a pending request's copy.
rpc::PRpcStruct PendingStruct(const rpc::TRpcStackItem& item);

// Writes the key into (or deletes it from) the controllers as its lists
// say, each step answered to pending request `id` (0: none); true when a
// command went.
bool SynchronizeKeyForRequest(TClientServices& s, access::TMark& key, int64_t id);

// The position of the first key whose code text is exactly `text`; -1.
int IndexOfMarkByCodeText(core::TfrmKesCore& form, const std::string& text);
// A code as the log files show it: its last four digits, the others '*'.
std::string MaskedCode(const std::string& code);

}  // namespace kes::services
