// The gateway's method catalogue: 28 entries, the methods clients call
// (kinds 0, 2, 3) and the event calls subscribers receive (kind 1). The
// gateway registers the entries of kinds 0, 2 and 3 on the core's server
// after the core's own table; GetListMethods hands the whole catalogue out.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services {

// One constant row.
struct TRpcMethods {
  std::int32_t Number;
  std::string_view Name;
  std::string_view ShortText;  // Windows-1251
  std::int32_t Kind;
  std::string_view Description;  // Windows-1251
};

// The 28 rows, in catalogue order.
const std::vector<TRpcMethods>& MethodRows();

// Kind of the five event calls the gateway sends to subscribers.
inline constexpr std::int32_t kEventCallKind = 1;

class TRPCMethod {
 public:
  explicit TRPCMethod(std::int32_t id = 0) : id_(id) {}
  std::int32_t ID() const { return id_; }
  // Stored upper-cased, except ReadConfiguration and ReadKeyCodeFromReader.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  std::string ShortText, Description;
  std::int32_t Kind = 0;
  // {METHODSID, METHODSNAME, METHODSDESCRIPTION (the short text), METHODSTYPES}.
  rpc::PRpcStruct ToStruct() const;

 private:
  std::int32_t id_;
  std::string name_;
};

class TCollectRPCMethods {
 public:
  // The 28 entries with IDs 1 to 28, in row order.
  TCollectRPCMethods();
  // The entry whose name equals `name` without regard to case; nullptr.
  TRPCMethod* FindByName(std::string_view name) const;
  // The entry with that ID, made when absent.
  TRPCMethod& ItemByNumber(std::int32_t number);
  // Position of the entry with that ID; made in the first empty slot (or a
  // new one) when absent.
  int AddByID(std::int32_t id);
  int Count() const { return static_cast<int>(items_.size()); }
  TRPCMethod* GetItem(int position) const;
  void Grow(int n) { items_.resize(items_.size() + static_cast<std::size_t>(n < 0 ? 0 : n)); }

 private:
  std::vector<std::unique_ptr<TRPCMethod>> items_;
};

class TCollectRPCError;

// The answers built from the two tables; `methodName` as the client sent it.
// {RESULT: "METHOD IS EXECUTE", RESULTDATA: {METHODNAME, METHODS: [...]}}.
rpc::PRpcStruct BuildMethodList(const TCollectRPCMethods& methods, std::string_view methodName);
// {RESULT: "METHOD IS EXECUTE", RESULTDATA: {METHODNAME, ERRORS: [{CODEERROR,
// NAMEERROR, DESCRIPTIONERROR}...]}}.
rpc::PRpcStruct BuildErrorList(const TCollectRPCError& errors, std::string_view methodName);

}  // namespace kes::services
