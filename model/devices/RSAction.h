// Pending device actions: what a device object remembers of every command
// it queued on its line and whose answer it waits for, so that the answer
// processing can find, by the packet id the line gave, who asked and in
// which request context, and complete the operation.
//
// A record never holds a raw pointer to an object that may die before the
// answer comes (a configuration reload frees the model): objects are held by
// handle and looked up again when the answer arrives. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "model/base/ElementItems.h"
#include "model/base/ObjectHandle.h"
#include "model/base/OwnerRsObj.h"

namespace kes::model {

// The request record of a raw packet (model/devices/RequestRecord.h).
struct TRequestRecord;

// The name of an element item (an entry of a device's address list).
struct TItemName {
  std::string Name;
  friend bool operator==(const TItemName&, const TItemName&) = default;
};

// What a sender leaves in a record for itself: nothing, a number, an object
// (by handle), a request record, an action's parameters, or an item name.
using TCallerValue =
    std::variant<std::monostate, int64_t, TObjectHandle, std::shared_ptr<TRequestRecord>,
                 std::shared_ptr<TParamsAction>, TItemName>;

// The live object behind a caller value; nil for another kind of value or
// for an object that is gone.
script::TAbstractRSObj* ResolveCallerObject(const TCallerValue& value);

struct TRSActionRecord {
  int32_t PacketID = 0;   // the line's number of the packet; 0 marks a free record
  int32_t CommandID = 0;  // the core's internal command id
  TCallerValue CallerValue;
  TRequestContext Request;  // the sender's request context at sending
  TCallerValue CallerTag;
};

// A device's table; records are not ordered and free ones may sit anywhere.
using TRSActionTable = std::vector<TRSActionRecord>;

// The operations on a table; "absent" is a nil table.
class TClassRSAction {
 public:
  // Records added at once when Put finds no free one.
  static constexpr int kGrowStep = 100;

  // Appends n free records; n below 0: nothing, -1. Answers the index of the
  // last record after growing (-1 for a table still empty).
  static int Grow(TRSActionTable* table, int n);
  // The first free record; -1 when none or absent.
  static int FirstFree(const TRSActionTable* table);
  // A copy of the record in the first free one, the table growing by
  // kGrowStep when none is free. Answers its index; -1 when absent.
  static int Put(const TRSActionRecord& record, TRSActionTable* table);
  // The first record with that packet id; -1 for an id below 1, an absent
  // table or none.
  static int IndexOfID(int32_t packetID, const TRSActionTable* table);
  // The record leaves (the last moves into its place), then Compact: the
  // table then holds only records in use. -1 (also when not found).
  static int Delete(int32_t packetID, TRSActionTable* table);
  // Moves the last record into every free one, shortening the table; -1
  // once no free record is left.
  static int Compact(TRSActionTable* table);
};

}  // namespace kes::model
