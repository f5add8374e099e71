// The table of pending long operations (TRPCStack), the reader of named
// struct members (ReadTagValue) and the names under which operations answer.
// Main thread only; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

using platform::Exception;
using platform::TDateTime;

// A missing or unreadable struct member: "Error in Tag [%s]: %s".
class ERPCTagValueError : public Exception {
 public:
  ERPCTagValueError(std::string_view tagName, std::string_view reason);
  const std::string& TagName() const { return tagName_; }

 private:
  std::string tagName_;
};

// A push into a table that holds its bound of entries. Each handler answers
// it in its own failure form (the gateway's: code 127, whose Russian text
// this is).
class ERPCStackFull : public Exception {
 public:
  ERPCStackFull() : Exception("Запрос не может быть выполнен"_w) {}
};

// The copies a pending entry keeps: the request's parameters (Push) or its
// structs (PushStructs).
struct TRpcStackParams {
  std::vector<std::unique_ptr<TRpcResult>> Results;
  std::vector<PRpcStruct> Structs;
};

// One slot of the table; Id 0 marks a free slot.
struct TRpcStackItem {
  std::shared_ptr<TRpcStackParams> Params;  // none for an entry pushed without parameters
  int64_t Id = 0;
  int32_t CommandCount = 0;
  int32_t CompletedCount = 0;
  int32_t Tag = 0;
  std::string MethodName;              // at most 200 characters
  std::string AnswerMethod;            // at most 200 characters
  std::vector<std::string> Addresses;  // the caller's address, one element of at most 255
  // The peer the request came from (the connection's IP), which call-backs
  // to this request are checked against; empty when the pusher gave none.
  std::string PeerIp;
  // Clock().TickCount64() of the push and of every later answer or count
  // change: an entry whose answers stopped for its lifetime is dropped.
  uint64_t Touched = 0;
};

class TRPCStack {
 public:
  // Entries pending at once, so that clients whose operations never end
  // cannot grow the table without bound; a push beyond raises ERPCStackFull.
  static constexpr int kMaxPendingRequests = 10000;
  // Milliseconds an entry may go without an answer or a count change before
  // the main timer drops it: a device that never answers would otherwise
  // keep its request for ever. An hour is longer than any read or write of a
  // device's configuration or key list.
  static constexpr uint64_t kPendingLifetimeMs = 3600ull * 1000;

  explicit TRPCStack(int growthStep = 100, int maxEntries = kMaxPendingRequests)
      : growthStep_(growthStep < 1 ? 1 : growthStep),
        maxEntries_(maxEntries < 1 ? 1 : maxEntries) {}

  // A new entry holding copies of the parameters (none: nullptr); returns its
  // id (1 .. 2,147,483,647, then 1 again). When the first parameter is a
  // struct, AnswerMethod and the address come from its members
  // "MethodNameForAnswer" and "IPSERVER". Raises what Assign raises for a
  // parameter without value.
  // `peerIp`: the IP of the connection the request came on, kept with it.
  int64_t Push(const TRpcParamList* params, int32_t tag, std::string_view methodName,
               std::string_view peerIp = {});
  // A new entry holding copies of the structs; its id from the same counter,
  // restarting at 1 only past 2^48 - 1.
  int64_t PushStructs(const std::vector<PRpcStruct>* structs);
  // Removes the entry; the last slot moves into its place. Unknown id: nothing.
  void Remove(int64_t id);
  // The same by index; nothing on an empty table or an index outside it.
  void Delete(int index);
  // A copy of the slot; its parameter list stays the table's (shared).
  TRpcStackItem GetItem(int index) const;
  // The first slot with that id, -1 when none; id 0 finds the first free slot.
  int IndexOf(int64_t id) const;
  // The Id of the last slot (0 when empty or free): not the last id pushed.
  int64_t GetLastId() const;
  // -1 for an index outside the table.
  int32_t GetCommandCount(int index) const;
  int32_t GetCompletedCount(int index) const;
  // The index must be a slot of the table (EListError otherwise).
  void SetCommandCount(int index, int32_t value);
  void SetCompletedCount(int index, int32_t value);
  void IncCompletedCount(int64_t id);
  // An answer went out for the request: its lifetime starts again.
  void Touch(int64_t id);
  // Removes every entry untouched for `maxAgeMs` by the clock's tick count
  // and returns them (for the log line of each).
  std::vector<TRpcStackItem> RemoveExpired(uint64_t maxAgeMs = kPendingLifetimeMs);
  // Entries pending (free slots not counted) and the bound.
  int PendingCount() const { return live_; }
  int MaxEntries() const { return maxEntries_; }
  // Slots, free ones included.
  int Count() const { return static_cast<int>(slots_.size()); }
  // Sets the id counter (the last id drawn); tests use it to reach the wraps.
  void SeedIdCounter(int64_t last) { counter_ = last; }

 private:
  // A free slot for a new entry; raises ERPCStackFull at the bound.
  int FreeSlot();

  std::vector<TRpcStackItem> slots_;
  int growthStep_;
  int maxEntries_;
  int live_ = 0;
  int64_t counter_ = 0;
};

// The value of ReadTagValue: nothing, an integer, a text, a boolean or a
// date-time.
using TTagValue = std::variant<std::monostate, int32_t, std::string, bool, TDateTime>;

// Expected kinds of ReadTagValue.
inline constexpr int kTagInteger = 1;
inline constexpr int kTagString = 2;
inline constexpr int kTagBoolean = 3;

// Reads the member (first of that name, without regard to case) in its own
// type: integer, text (entities decoded), boolean, date-time; a member of
// another type gives the start value of the expected kind (kind 1: the
// default, 2: "", 3: default != 0, else nothing). A missing member raises
// ERPCTagValueError "Tag was not found" unless optional; optional and
// missing gives "" for kind 2 with default 0, else the integer default.
TTagValue ReadTagValue(std::string_view tagName, const TRpcStruct& s, int expectedKind,
                       int32_t defaultValue = 0, bool optional = false);
// The value as text (integers in decimal, booleans "True"/"False").
std::string TagValueToString(const TTagValue& value);

// The alias under which an operation answers (SynchronizeKeys answers as
// SynchronizeOneKey), else the name itself; exact case.
std::string GetAnswerMethodName(std::string_view name);

}  // namespace kes::rpc
