// XML-RPC values: single items, arrays, structs, a call or response
// (TRpcFunction) and the result of a call (TRpcResult).
//
// Ownership: a container owns its items (deleting, clearing or destroying it
// destroys them). A struct or array stored as a value is held by reference
// (shared_ptr): every holder sees later changes; Assign is the only deep copy.
// Not synchronised: one thread builds or reads a message at a time.
//
// Text is Windows-1251. Strings are stored escaped (the five XML entities,
// NUL characters removed): SetAsString escapes, GetAsString unescapes,
// GetAsRawString/SetAsRawString see the stored form. Base64 values keep their
// text; GetAsBase64 decodes it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace kes::rpc {

using platform::Exception;
using platform::TDateTime;

// Type codes, one byte, the same in every class.
enum TRpcDataType : uint8_t {
  rpcDouble = 0,
  rpcInteger = 1,
  rpcString = 2,
  rpcBoolean = 3,
  rpcDateTime = 4,
  rpcBase64 = 5,
  rpcStruct = 6,
  rpcArray = 7,
  rpcError = 8,  // results only
  rpcNone = 9,
};

// Raised by the value operations; carries only its message.
class EXmlRpcError : public Exception {
 public:
  using Exception::Exception;
};

// A list index outside the list: "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  explicit EListError(int index);
};

// Values nested deeper than this are refused by the writers and by Assign
// (EXmlRpcError), so neither recurses without bound on a value built in code.
inline constexpr int kMaxRpcValueDepth = 512;

class TRpcStruct;
class TRpcArray;
using PRpcStruct = std::shared_ptr<TRpcStruct>;
using PRpcArray = std::shared_ptr<TRpcArray>;

class TRpcCustomItem {
 public:
  TRpcCustomItem() = default;
  TRpcCustomItem(const TRpcCustomItem&) = delete;
  TRpcCustomItem& operator=(const TRpcCustomItem&) = delete;
  virtual ~TRpcCustomItem() = default;

  std::string GetAsRawString() const;
  void SetAsRawString(std::string_view escaped);
  std::string GetAsString() const;
  void SetAsString(std::string_view text);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value);
  double GetAsDouble() const;
  void SetAsDouble(double value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime value);
  // Decoded bytes / bytes to encode.
  std::string GetAsBase64() const;
  void SetAsBase64(std::string_view bytes);
  std::string GetAsBase64Text() const;
  void SetAsBase64Text(std::string_view text);
  PRpcArray GetAsArray() const;
  void SetAsArray(PRpcArray array);
  PRpcStruct GetAsStruct() const;
  virtual void SetAsStruct(PRpcStruct value);

  // Deep copy; a single item's base64 text is copied unchanged.
  virtual void Assign(const TRpcCustomItem& source);
  void Base64FromStream(std::istream& stream);
  void Base64ToStream(std::ostream& stream) const;
  // Raises Exception when the file cannot be opened.
  void Base64FromFile(const std::string& fileName);
  void Base64ToFile(const std::string& fileName) const;

  TRpcDataType GetDataType() const { return type_; }
  void Clear();
  bool IsDouble() const { return type_ == rpcDouble; }
  bool IsInteger() const { return type_ == rpcInteger; }
  bool IsString() const { return type_ == rpcString; }
  bool IsBoolean() const { return type_ == rpcBoolean; }
  bool IsDate() const { return type_ == rpcDateTime; }
  bool IsBase64() const { return type_ == rpcBase64; }
  bool IsStruct() const { return type_ == rpcStruct; }
  bool IsArray() const { return type_ == rpcArray; }
  bool IsError() const { return type_ == rpcError; }

 protected:
  TRpcDataType type_ = rpcNone;
  std::string string_;  // escaped
  int32_t integer_ = 0;
  double double_ = 0;
  bool boolean_ = false;
  TDateTime dateTime_ = 0;
  std::string base64_;
  PRpcStruct struct_;
  PRpcArray array_;

  friend class TRpcStruct;
  friend class TRpcCustomArray;
};

class TRpcArrayItem : public TRpcCustomItem {};
class TRpcStructItem : public TRpcCustomItem {};

// The result of a call, and each parsed request parameter.
class TRpcResult : public TRpcCustomItem {
 public:
  void SetError(int32_t code, std::string_view text);
  // Raise "Item is not an error type" unless the type code is 8.
  int32_t GetErrorCode() const;
  std::string GetErrorMsg() const;
  int32_t GetPort() const { return port_; }
  void SetPort(int32_t port) { port_ = port; }
  // A struct with a member "faultCode" makes the result a fault (code 8) with
  // the members faultCode (integer) and faultString (string).
  void SetAsStruct(PRpcStruct value) override;
  // Stores the struct as a plain value even when it has "faultCode" (a
  // request parameter is data, never a fault).
  void SetAsPlainStruct(PRpcStruct value) { TRpcCustomItem::SetAsStruct(std::move(value)); }

 private:
  int32_t errorCode_ = 0;
  std::string errorMsg_;
  int32_t port_ = 0;
};

// The result of a call as the client hands it out (shared with its reader).
using IRpcResult = std::shared_ptr<TRpcResult>;
// A parsed parameter list; the parameters are owned by the list.
using TRpcParamList = std::vector<std::unique_ptr<TRpcResult>>;

class TRpcCustomArray {
 public:
  TRpcCustomArray() = default;
  TRpcCustomArray(const TRpcCustomArray&) = delete;
  TRpcCustomArray& operator=(const TRpcCustomArray&) = delete;
  virtual ~TRpcCustomArray();

  int GetCount() const { return static_cast<int>(items_.size()); }
  // EListError for an index outside the list.
  TRpcCustomItem& GetItem(int index) const;
  // Puts an item into that place; the list owns it.
  void SetItem(int index, std::unique_ptr<TRpcCustomItem> item);
  void Delete(int index);
  virtual void Clear();
  // Clear, then a deep copy of every element.
  virtual void Assign(const TRpcCustomArray& source);

  // Each appends a new item and returns it.
  TRpcCustomItem& AddItemString(std::string_view text);
  TRpcCustomItem& AddItemInteger(int32_t value);
  TRpcCustomItem& AddItemBoolean(bool value);
  TRpcCustomItem& AddItemDouble(double value);
  TRpcCustomItem& AddItemDateTime(TDateTime value);
  TRpcCustomItem& AddItemStruct(PRpcStruct value);
  TRpcCustomItem& AddItemArray(PRpcArray value);
  TRpcCustomItem& AddItemBase64(std::string_view bytes);
  TRpcCustomItem& AddItemBase64Text(std::string_view text);
  TRpcCustomItem& AddItemBase64FromFile(const std::string& fileName);
  TRpcCustomItem& AddItemBase64FromStream(std::istream& stream);
  // Appends an item the caller made (the list owns it).
  TRpcCustomItem& AddItem(std::unique_ptr<TRpcCustomItem> item);

 protected:
  std::vector<std::unique_ptr<TRpcCustomItem>> items_;
};

class TRpcArray : public TRpcCustomArray {
 public:
  // The array's XML value text.
  std::string GetXML() const;
  // The same text appended to `out`: a container inside a document is
  // written into the document's own buffer, not built apart and copied.
  void AppendXML(std::string& out) const;
  // Appends an element converted from text by type code (0 double, 1
  // integer, 2 string, 3 boolean, 4 date-time, 5 base64 text; other codes add
  // nothing). Conversion errors raise EConvertError / ERangeError.
  void AddItemFromText(int type, std::string_view text);
};

// A method call or response: method name, parameter list, fault.
class TRpcFunction : public TRpcCustomArray {
 public:
  std::string GetRequestXML() const;
  // The fault document when the error code is 1 or more.
  std::string GetResponseXML() const;
  std::string GetErrorXML() const;
  const std::string& GetObjectMethod() const { return objectMethod_; }
  void SetObjectMethod(std::string_view name) { objectMethod_ = std::string(name); }
  // Also empties the method name and the error code.
  void Clear() override;
  // Clear, then the fault code and text.
  void SetError(int32_t code, std::string_view text);
  int32_t GetErrorCode() const { return errorCode_; }
  const std::string& GetErrorMsg() const { return errorMsg_; }
  // Parses a methodCall document: the parameter list and method name are
  // replaced by the parsed ones. Raises on a malformed document.
  void ParseRequestXML(std::string_view text);
  // Takes over parsed parameters (each a TRpcResult).
  void SetParameters(TRpcParamList params);

 private:
  std::string objectMethod_;
  int32_t errorCode_ = 0;
  std::string errorMsg_;
};

class TRpcStruct {
 public:
  TRpcStruct() = default;
  TRpcStruct(const TRpcStruct&) = delete;
  TRpcStruct& operator=(const TRpcStruct&) = delete;
  virtual ~TRpcStruct();

  // Appends a member with a new empty value and returns the value.
  TRpcCustomItem& NewItem(std::string_view name);
  TRpcCustomItem& AddItemInteger(std::string_view name, int32_t value);
  TRpcCustomItem& AddItemString(std::string_view name, std::string_view text);
  TRpcCustomItem& AddItemDouble(std::string_view name, double value);
  TRpcCustomItem& AddItemBoolean(std::string_view name, bool value);
  TRpcCustomItem& AddItemArray(std::string_view name, PRpcArray value);
  TRpcCustomItem& AddItemStruct(std::string_view name, PRpcStruct value);
  TRpcCustomItem& AddItemDateTime(std::string_view name, TDateTime value);
  TRpcCustomItem& AddItemBase64(std::string_view name, std::string_view bytes);
  TRpcCustomItem& AddItemBase64Text(std::string_view name, std::string_view text);
  TRpcCustomItem& AddItemBase64FromFile(std::string_view name, const std::string& fileName);
  TRpcCustomItem& AddItemBase64FromStream(std::string_view name, std::istream& stream);

  int GetCount() const { return static_cast<int>(members_.size()); }
  TRpcCustomItem& GetItem(int index) const;
  void SetItem(int index, std::unique_ptr<TRpcCustomItem> item);
  std::vector<std::string> GetKeyList() const;
  const std::string& GetName(int index) const;
  // First member of that name, without regard to case (Cyrillic folds); -1.
  int IndexOfName(std::string_view name) const;
  bool ItemExists(std::string_view name) const { return IndexOfName(name) >= 0; }
  // A missing name raises EListError "List index out of bounds (-1)".
  TRpcCustomItem& GetItemByName(std::string_view name) const;
  void SetItemByName(std::string_view name, std::unique_ptr<TRpcCustomItem> item);
  void Delete(int index);
  void DeleteByName(std::string_view name);
  void Clear();
  std::string GetXML() const;
  // The same text appended to `out` (see TRpcArray::AppendXML).
  void AppendXML(std::string& out) const;
  // Adds a member converted from text (see TRpcArray::AddItemFromText).
  void AddItemFromText(int type, std::string_view name, std::string_view text);
  // Clear, then a deep copy of every member in order, names included.
  virtual void Assign(const TRpcStruct& source);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TRpcCustomItem>>> members_;
};

}  // namespace kes::rpc
