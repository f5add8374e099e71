// The configuration base as one XML document: the operator shell's whole
// configuration handed over at once (LoadBase of the automation clients,
// WM_LOAD_BASE), and the XML-RPC method of the same name, which only stores
// the base's table documents as files.
//
// A base document is an XML-RPC methodCall whose first parameter is an
// array; item i is a base64 table document (core/dataset/XmlSql.h) that
// fills slot i, one configuration table per slot (XmlBaseSlotTable). Items
// past the last slot have no table and are not read.
//
// All or nothing: the slots are filled into scratch copies of the tables,
// which replace the real ones only when every slot of the document loaded.
// A slot that fails (a missing column, a value of the wrong kind, a code
// too long for its field, a document without a record) leaves every table
// as it was. A base marks no table received and starts no load: the model
// is built from it only when the shell ends a transfer (core/config/ConfigTransfer.h).
//
// Main thread only, as the tables.
#pragma once

#include <string>
#include <string_view>

#include "core/config/ConfigTables.h"
#include "core/dataset/KMemTable.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {

// The slots of a base document.
inline constexpr int kXmlBaseSlots = 34;

// The table slot `slot` fills; 0 for a number outside 0..kXmlBaseSlots-1.
int XmlBaseSlotTable(int slot);

// Fills the table of `slot` in `tables` from the rows of `data`: the table
// takes one record per row (records it had keep the bytes no column
// writes), each row's columns written into their fields. A slot outside
// 0..kXmlBaseSlots-1 changes nothing, and so does the database's error
// answer in the phone slots (31, 32: one row with a column CODE_ERR).
// Raises the dataset's error for a missing column, a closed table (a
// document without a record) or a value of the wrong kind, ERangeError for
// a key code or template too long for its field or a Priority outside
// -128..127, and the table's refusal of its length; the table may then be
// half written (LoadXmlBase fills copies).
void FillTableFromDataSet(TConfigTables& tables, int slot, TKMemTable& data);

// What one base document did.
struct TXmlBaseResult {
  bool Loaded = false;  // every slot loaded: the tables were replaced
  int Slots = 0;        // the slots the document carried (at most kXmlBaseSlots)
  // The slot that failed; -1 when the document itself was refused (not a
  // methodCall, or a first parameter that is no array).
  int FailedSlot = -1;
  std::string Error;  // why nothing changed; empty when loaded
};

// Reads a base document into scratch copies of `tables` and, when every
// slot loaded, puts them in place of the tables' own. Never raises for
// what the document holds.
TXmlBaseResult LoadXmlBase(TConfigTables& tables, std::string_view document);

// The XML-RPC method LoadBase: each base64 item of the first parameter's
// array is written whole as "data" + i + ".xml" into `folder` (with its
// trailing separator), mode 0600 since the documents hold key codes and
// personal data; an existing file is replaced. Nothing is loaded. A missing
// or fault first parameter writes nothing; another kind than an array, an
// item that is no base64 value, or a file that cannot be written raises.
void StoreBaseDocuments(const rpc::TRpcParamList& params, const std::string& folder);

}  // namespace kes::core
