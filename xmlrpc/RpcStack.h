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
};

class TRPCStack {
 public:
  explicit TRPCStack(int growthStep = 100) : growthStep_(growthStep < 1 ? 1 : growthStep) {}

  // A new entry holding copies of the parameters (none: nullptr); returns its
  // id (1 .. 2,147,483,647, then 1 again). When the first parameter is a
  // struct, AnswerMethod and the address come from its members
  // "MethodNameForAnswer" and "IPSERVER". Raises what Assign raises for a
  // parameter without value.
  int64_t Push(const TRpcParamList* params, int32_t tag, std::string_view methodName);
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
  // Slots, free ones included.
  int Count() const { return static_cast<int>(slots_.size()); }
  // Sets the id counter (the last id drawn); tests use it to reach the wraps.
  void SeedIdCounter(int64_t last) { counter_ = last; }

 private:
  int FreeSlot();

  std::vector<TRpcStackItem> slots_;
  int growthStep_;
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
