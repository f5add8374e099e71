// The gateway's error table: 33 rows of code, English and Russian text, the
// error record a request or a fault carries, and the exception with a code
// of the table (EXmlRpcError) by which handlers end with a gateway fault.
//
// The table is constant: a text given for one call goes into that call's
// copy of the row (SetGatewayFault, EXmlRpcError), so one client's text
// never reaches another client's fault or the error list. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services {

// One constant row.
struct TRpcErrBagList {
  std::int32_t Code;
  std::string_view NameError;         // English, the fault text
  std::string_view DescriptionError;  // Russian (Windows-1251)
};

// The 33 rows, in table order (386..389 stand before 256..258).
const std::vector<TRpcErrBagList>& ErrorRows();

// An error record: ID is the code (1 means no error, 0 when new).
class TRPCObjError {
 public:
  explicit TRPCObjError(std::int32_t id = 0) : id_(id) {}
  std::int32_t ID() const { return id_; }
  void SetID(std::int32_t id) { id_ = id; }
  const std::string& NameError() const { return nameError_; }
  const std::string& DescriptionError() const { return descriptionError_; }
  const std::string& ErrorExecuteMethod() const { return errorExecuteMethod_; }
  void SetNameError(std::string_view text) { nameError_ = text; }
  void SetDescriptionError(std::string_view text) { descriptionError_ = text; }
  void SetErrorExecuteMethod(std::string_view text) { errorExecuteMethod_ = text; }
  // {RESULT: "METHOD IS ERROR", RESULTDATA: {CODEERROR, NAMEERROR,
  // DESCRIPTIONERROR, ERROREXECUTEMETHOD (base64 of the text)}}.
  rpc::PRpcStruct BuildErrorStruct() const;

 private:
  std::int32_t id_;
  std::string nameError_;
  std::string descriptionError_;
  std::string errorExecuteMethod_;
};

// The error collection: one record per row, owned. Slots may be empty.
class TCollectRPCError {
 public:
  // The 33 records, in table order.
  TCollectRPCError();
  // The record whose ID is `code`; nullptr when none.
  TRPCObjError* FindByCode(std::int32_t code) const;
  // The record for `code`, made in the first empty slot (or a new one) when absent.
  TRPCObjError& ItemByCode(std::int32_t code);
  // Position of the record with that ID, made when absent.
  int AddByID(std::int32_t id);
  int Count() const { return static_cast<int>(items_.size()); }
  // nullptr for an empty slot or a position outside the array.
  TRPCObjError* GetItem(int position) const;
  // Appends n empty slots.
  void Grow(int n) { items_.resize(items_.size() + static_cast<std::size_t>(n < 0 ? 0 : n)); }

 private:
  std::vector<std::unique_ptr<TRPCObjError>> items_;
};

// The table every handler of the core reads; made on first use.
const TCollectRPCError& GatewayErrorTable();

// A copy of the row of `code`, with `text` as its description when given.
// A code without a row gives the record of 258 ("Unknown error") under that
// code, so a fault never goes out without a text.
TRPCObjError ErrorRecord(std::int32_t code, std::string_view text = {});

// Handlers' exception with a row of the error table. Its message is the
// row's Russian description, or the text given.
class EXmlRpcError : public platform::Exception {
 public:
  explicit EXmlRpcError(std::int32_t code, std::string_view text = {});
  static EXmlRpcError CreateFmt(std::int32_t code, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  std::int32_t Code() const { return error_.ID(); }
  const TRPCObjError& Error() const { return error_; }

 private:
  TRPCObjError error_;
};

// Makes the call's answer the gateway fault of `code`: fault text the row's
// English name; the row's error struct (with `text` as description when
// given) is appended, though a fault replaces it in the response.
void SetGatewayFault(std::int32_t code, rpc::TRpcFunction& result, std::string_view text = {});

}  // namespace kes::services
