/*
 * Stores XML-RPC values as type-tagged items and builds arrays, structs and calls out of them. A
 * setter empties the item, stores the payload and sets the type code last; the matching getter
 * checks that code and raises EXmlRpcError on a mismatch. Containers own their items through
 * unique_ptr, while nested structs and arrays hang off items by shared_ptr, so a value can be
 * shared until Assign copies it deeply. Two thread-local variables serve deep trees: a depth
 * counter that stops runaway recursion, and a list of parked containers that turns nested
 * destruction into a loop.
 */
#include "xmlrpc/XmlRpcTypes.h"

#include <fstream>
#include <istream>
#include <ostream>

#include "platform/Base64.h"
#include "platform/Convert.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcInternal.h"

namespace kes::rpc {

using platform::DecodeBase64;
using platform::EncodeBase64;
using platform::Exception;
using platform::Format;
using platform::SameText;
using platform::StrToBool;
using platform::StrToInt;
using platform::TDateTime;

// The index is reported as it was passed, so a failed name lookup shows up here as -1.
EListError::EListError(int index) : Exception(Format("List index out of bounds (%d)", index)) {}

namespace detail {

namespace {
// Counts the DepthGuard objects alive on this thread. Assign and the AppendXML writers share it,
// so their nested levels add up.
thread_local int gDepth = 0;
// While a value tree is being freed, the containers it releases are parked
// here instead of being destroyed inside their holder's destructor.
thread_local std::vector<std::shared_ptr<void>>* gPending = nullptr;
}  // namespace

DepthGuard::DepthGuard() {
  // Level 512 is accepted and level 513 throws. A struct that contains itself also ends here
  // instead of recursing forever.
  if (++gDepth > kMaxRpcValueDepth) {
    // A constructor that throws gets no destructor call, so the count must be taken back here;
    // otherwise each refusal would leave this thread one level short for good.
    --gDepth;
    throw EXmlRpcError(Format("XML-RPC value nested deeper than %d levels", kMaxRpcValueDepth));
  }
}
DepthGuard::~DepthGuard() {
  --gDepth;
}

// Frees nested containers one after another instead of one inside another,
// so that freeing a deep value never recurses without bound.
void ReleaseChildren(std::vector<std::shared_ptr<void>>& kids) {
  if (kids.empty()) return;
  // A non-null list means an outer call on this thread is already draining. Handing the children
  // to it and returning keeps the stack flat.
  if (gPending) {
    for (auto& k : kids) gPending->push_back(std::move(k));
    kids.clear();
    return;
  }
  // This is the outermost call, so it owns the list. For arrays A holding B holding C, resetting A
  // runs its destructor, which parks B here; the loop then resets B, which parks C, and so on at
  // constant stack depth.
  std::vector<std::shared_ptr<void>> work = std::move(kids);
  gPending = &work;
  while (!work.empty()) {
    // The entry is moved out and popped before it is released, because its destructor may push
    // onto work and reallocate it. If another holder remains, the reset only drops one reference
    // and the container lives on.
    std::shared_ptr<void> p = std::move(work.back());
    work.pop_back();
    p.reset();
  }
  // The list is a local of this call, so the pointer must be cleared before returning or the next
  // release would push into a dead vector.
  gPending = nullptr;
}

}  // namespace detail

using detail::DepthGuard;

namespace {

[[noreturn]] void NotA(const char* kind) {
  // With kind "string" the message reads "Item is not a string type".
  throw EXmlRpcError(std::string("Item is not a ") + kind + " type");
}

// Moves the pointers out, leaving the item with null ones, so destroying the item afterwards frees
// nothing nested. The conversion to shared_ptr<void> keeps the original deleter, so the right
// destructor still runs.
void CollectChildren(PRpcStruct& s, PRpcArray& a, std::vector<std::shared_ptr<void>>& kids) {
  if (s) kids.push_back(std::move(s));
  if (a) kids.push_back(std::move(a));
}

// Copies one element of an array or struct (strings re-escaped, base64
// re-encoded in the encoder's line layout, containers deep).
void CopyElement(const TRpcCustomItem& src, TRpcCustomItem& dst, const char* where) {
  // Each value is read or built in full before the setter clears dst, so a failed read or a too
  // deep container leaves dst as it was.
  switch (src.GetDataType()) {
    case rpcDouble:
      dst.SetAsDouble(src.GetAsDouble());
      break;
    case rpcInteger:
      dst.SetAsInteger(src.GetAsInteger());
      break;
    case rpcBoolean:
      dst.SetAsBoolean(src.GetAsBoolean());
      break;
    case rpcDateTime:
      dst.SetAsDateTime(src.GetAsDateTime());
      break;
    case rpcString:
      dst.SetAsString(src.GetAsString());
      break;
    case rpcBase64:
      dst.SetAsBase64(src.GetAsBase64());
      break;
    case rpcStruct: {
      auto s = std::make_shared<TRpcStruct>();
      // An item may be of struct type yet hold a null pointer; its copy then gets an empty struct
      // instead. Arrays below work the same way.
      if (auto from = src.GetAsStruct()) s->Assign(*from);
      // SetAsStruct is virtual: when dst is a TRpcResult, a struct with a faultCode member turns
      // it into a fault here.
      dst.SetAsStruct(s);
      break;
    }
    case rpcArray: {
      auto a = std::make_shared<TRpcArray>();
      if (auto from = src.GetAsArray()) a->Assign(*from);
      dst.SetAsArray(a);
      break;
    }
    default:
      // Reached for an item that was never given a value and for a fault result; neither can be
      // copied.
      throw EXmlRpcError(std::string("unknown data type in ") + where + ".Assign");
  }
}

std::string ReadFile(const std::string& fileName) {
  // Binary mode keeps the bytes exact, with no newline translation, before they are encoded.
  std::ifstream f(fileName, std::ios::binary);
  if (!f) throw Exception(Format("Cannot open file \"%s\"", fileName.c_str()));
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// --- TRpcCustomItem ----------------------------------------------------------

void TRpcCustomItem::Clear() {
  // Numbers, the boolean and the date keep their old contents; they are unreachable because every
  // getter checks the type code first.
  type_ = rpcNone;
  string_.clear();
  base64_.clear();
  std::vector<std::shared_ptr<void>> kids;
  CollectChildren(struct_, array_, kids);
  // Goes through the shared release loop, so overwriting an item that holds a deep tree does not
  // recurse.
  detail::ReleaseChildren(kids);
}

std::string TRpcCustomItem::GetAsRawString() const {
  if (type_ != rpcString) NotA("string");
  return string_;
}
void TRpcCustomItem::SetAsRawString(std::string_view escaped) {
  Clear();
  // Stored without escaping, and the writer emits it as is, so the caller must pass text that is
  // already escaped.
  string_ = std::string(escaped);
  type_ = rpcString;
}
std::string TRpcCustomItem::GetAsString() const {
  if (type_ != rpcString) NotA("string");
  return DecodeEntities(string_);
}
void TRpcCustomItem::SetAsString(std::string_view text) {
  Clear();
  // For example, a<b is held as a&lt;b, 6 characters instead of 3. The writer can then emit the
  // stored form directly.
  string_ = EncodeEntities(text);
  type_ = rpcString;
}

int32_t TRpcCustomItem::GetAsInteger() const {
  if (type_ != rpcInteger) NotA("integer");
  return integer_;
}
void TRpcCustomItem::SetAsInteger(int32_t value) {
  Clear();
  integer_ = value;
  type_ = rpcInteger;
}
double TRpcCustomItem::GetAsDouble() const {
  if (type_ != rpcDouble) NotA("double");
  return double_;
}
void TRpcCustomItem::SetAsDouble(double value) {
  Clear();
  double_ = value;
  type_ = rpcDouble;
}
bool TRpcCustomItem::GetAsBoolean() const {
  if (type_ != rpcBoolean) NotA("boolean");
  return boolean_;
}
void TRpcCustomItem::SetAsBoolean(bool value) {
  Clear();
  boolean_ = value;
  type_ = rpcBoolean;
}
TDateTime TRpcCustomItem::GetAsDateTime() const {
  if (type_ != rpcDateTime) NotA("date");
  return dateTime_;
}
void TRpcCustomItem::SetAsDateTime(TDateTime value) {
  Clear();
  dateTime_ = value;
  type_ = rpcDateTime;
}
std::string TRpcCustomItem::GetAsBase64() const {
  if (type_ != rpcBase64) NotA("base64");
  return DecodeBase64(base64_);
}
void TRpcCustomItem::SetAsBase64(std::string_view bytes) {
  // Encodes first, while the item still has its old value, then stores the result as text.
  SetAsBase64Text(EncodeBase64(bytes));
}
std::string TRpcCustomItem::GetAsBase64Text() const {
  if (type_ != rpcBase64) NotA("base64");
  return base64_;
}
void TRpcCustomItem::SetAsBase64Text(std::string_view text) {
  Clear();
  // The text is not checked here; decoding waits until GetAsBase64 is called.
  base64_ = std::string(text);
  type_ = rpcBase64;
}
PRpcArray TRpcCustomItem::GetAsArray() const {
  if (type_ != rpcArray) NotA("array");
  return array_;
}
void TRpcCustomItem::SetAsArray(PRpcArray array) {
  Clear();
  // The parameter is taken by value and holds its own reference, so storing the array the item
  // already has survives the Clear above. A null pointer is accepted and still gives an array
  // type.
  array_ = std::move(array);
  type_ = rpcArray;
}
PRpcStruct TRpcCustomItem::GetAsStruct() const {
  if (type_ != rpcStruct) NotA("struct");
  return struct_;
}
void TRpcCustomItem::SetAsStruct(PRpcStruct value) {
  Clear();
  struct_ = std::move(value);
  type_ = rpcStruct;
}

void TRpcCustomItem::Assign(const TRpcCustomItem& source) {
  if (&source == this) return;
  // This guard counts as a level of its own: an item can be copied with at most 511 containers
  // nested in it, while calling Assign on the container itself allows 512.
  DepthGuard depth;
  switch (source.type_) {
    case rpcBase64:
      // Handled apart from CopyElement, which would decode and re-encode and could change the line
      // layout of the text.
      SetAsBase64Text(source.base64_);
      break;
    case rpcDouble:
    case rpcInteger:
    case rpcBoolean:
    case rpcDateTime:
    case rpcString:
    case rpcStruct:
    case rpcArray:
      CopyElement(source, *this, "TRpcCustomItem");
      break;
    default:
      throw EXmlRpcError("unknown data type in TRpcCustomItem.Assign");
  }
}

void TRpcCustomItem::Base64FromStream(std::istream& stream) {
  SetAsBase64(StreamToString(stream));
}

void TRpcCustomItem::Base64ToStream(std::ostream& stream) const {
  StringToStream(GetAsBase64(), stream);
}

void TRpcCustomItem::Base64FromFile(const std::string& fileName) {
  // The file is read before the item is cleared, so a file that cannot be opened leaves the old
  // value in place.
  SetAsBase64(ReadFile(fileName));
}

void TRpcCustomItem::Base64ToFile(const std::string& fileName) const {
  // Decoding comes before the file is opened, since opening truncates it; an item of the wrong
  // type therefore throws without touching an existing file.
  std::string bytes = GetAsBase64();
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw Exception(Format("Cannot create file \"%s\"", fileName.c_str()));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// --- TRpcResult ----------------------------------------------------------------

void TRpcResult::SetError(int32_t code, std::string_view text) {
  // Drops any earlier value, including a held struct or array. The port is not affected.
  Clear();
  errorCode_ = code;
  errorMsg_ = std::string(text);
  type_ = rpcError;
}
int32_t TRpcResult::GetErrorCode() const {
  if (type_ != rpcError) throw EXmlRpcError("Item is not an error type");
  return errorCode_;
}
std::string TRpcResult::GetErrorMsg() const {
  if (type_ != rpcError) throw EXmlRpcError("Item is not an error type");
  return errorMsg_;
}
void TRpcResult::SetAsStruct(PRpcStruct value) {
  if (value && value->ItemExists("faultCode")) {
    // Both members are read before SetError, so a failure leaves the result unchanged: a faultCode
    // that is not an integer raises EXmlRpcError, and a missing faultString raises EListError with
    // -1. Names match without regard to case.
    int32_t code = value->GetItemByName("faultCode").GetAsInteger();
    std::string text = value->GetItemByName("faultString").GetAsString();
    SetError(code, text);
    return;
  }
  TRpcCustomItem::SetAsStruct(std::move(value));
}

// --- TRpcCustomArray --------------------------------------------------------------

TRpcCustomArray::~TRpcCustomArray() {
  // The destructor body runs before items_ is destroyed, so nested containers are pulled out first
  // and the items then go away with null pointers.
  std::vector<std::shared_ptr<void>> kids;
  for (auto& item : items_)
    if (item) CollectChildren(item->struct_, item->array_, kids);
  detail::ReleaseChildren(kids);
}

TRpcCustomItem& TRpcCustomArray::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  // Items live on the heap, so this reference survives growth of the list; it ends when the item
  // is deleted, replaced or cleared.
  return *items_[static_cast<std::size_t>(index)];
}

void TRpcCustomArray::SetItem(int index, std::unique_ptr<TRpcCustomItem> item) {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  // A null item becomes an empty one, so the slot can still be dereferenced by GetItem, Assign and
  // the writer.
  if (!item) item = std::make_unique<TRpcArrayItem>();
  items_[static_cast<std::size_t>(index)] = std::move(item);
}

void TRpcCustomArray::Delete(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  // Later elements move down by one: after deleting index 1, the former index 2 is at 1.
  items_.erase(items_.begin() + index);
}

void TRpcCustomArray::Clear() {
  // Each nested container that loses its last holder here flattens its own subtree in its
  // destructor.
  items_.clear();
}

void TRpcCustomArray::Assign(const TRpcCustomArray& source) {
  if (&source == this) return;
  DepthGuard depth;
  // Virtual, so on a TRpcFunction it also empties the method name and fault, and only the elements
  // are copied back. If an element cannot be copied, the list keeps those copied before it.
  Clear();
  for (const auto& item : source.items_) {
    auto copy = std::make_unique<TRpcArrayItem>();
    CopyElement(*item, *copy, "TRpcCustomArray");
    items_.push_back(std::move(copy));
  }
}

TRpcCustomItem& TRpcCustomArray::AddItem(std::unique_ptr<TRpcCustomItem> item) {
  // The item must not be null, as it is dereferenced for the return value.
  items_.push_back(std::move(item));
  return *items_.back();
}

namespace {
template <class F>
TRpcCustomItem& AddNew(TRpcCustomArray& a, F set) {
  // The item is filled before it joins the list, so a setter that throws, such as one reading a
  // missing file, adds no element.
  auto item = std::make_unique<TRpcArrayItem>();
  set(*item);
  return a.AddItem(std::move(item));
}
}  // namespace

TRpcCustomItem& TRpcCustomArray::AddItemString(std::string_view text) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsString(text); });
}
TRpcCustomItem& TRpcCustomArray::AddItemInteger(int32_t value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsInteger(value); });
}
TRpcCustomItem& TRpcCustomArray::AddItemBoolean(bool value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsBoolean(value); });
}
TRpcCustomItem& TRpcCustomArray::AddItemDouble(double value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsDouble(value); });
}
TRpcCustomItem& TRpcCustomArray::AddItemDateTime(TDateTime value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsDateTime(value); });
}
TRpcCustomItem& TRpcCustomArray::AddItemStruct(PRpcStruct value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsStruct(std::move(value)); });
}
TRpcCustomItem& TRpcCustomArray::AddItemArray(PRpcArray value) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsArray(std::move(value)); });
}
TRpcCustomItem& TRpcCustomArray::AddItemBase64(std::string_view bytes) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsBase64(bytes); });
}
TRpcCustomItem& TRpcCustomArray::AddItemBase64Text(std::string_view text) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.SetAsBase64Text(text); });
}
TRpcCustomItem& TRpcCustomArray::AddItemBase64FromFile(const std::string& fileName) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.Base64FromFile(fileName); });
}
TRpcCustomItem& TRpcCustomArray::AddItemBase64FromStream(std::istream& stream) {
  return AddNew(*this, [&](TRpcCustomItem& i) { i.Base64FromStream(stream); });
}

void TRpcArray::AddItemFromText(int type, std::string_view text) {
  auto item = std::make_unique<TRpcArrayItem>();
  // An unsupported type code adds nothing and raises nothing; a conversion error leaves the list
  // unchanged too.
  if (!detail::SetFromText(*item, type, text)) return;
  AddItem(std::move(item));
}

// --- TRpcFunction -------------------------------------------------------------------

void TRpcFunction::Clear() {
  TRpcCustomArray::Clear();
  objectMethod_.clear();
  errorCode_ = 0;
  errorMsg_.clear();
}

void TRpcFunction::SetError(int32_t code, std::string_view text) {
  // Parameters and method name go as well. With a code of 0 or below, GetResponseXML writes an
  // ordinary response without parameters.
  Clear();
  errorCode_ = code;
  errorMsg_ = std::string(text);
}

void TRpcFunction::SetParameters(TRpcParamList params) {
  // The qualified call skips the override above, so the method name and fault code are kept and
  // only the parameters are replaced.
  TRpcCustomArray::Clear();
  for (auto& p : params) items_.push_back(std::move(p));
}

// --- TRpcStruct ------------------------------------------------------------------------

TRpcStruct::~TRpcStruct() {
  // Same scheme as in the array destructor: nested containers are taken out before members_ is
  // destroyed.
  std::vector<std::shared_ptr<void>> kids;
  for (auto& m : members_)
    if (m.second) CollectChildren(m.second->struct_, m.second->array_, kids);
  detail::ReleaseChildren(kids);
}

TRpcCustomItem& TRpcStruct::NewItem(std::string_view name) {
  // Names are not checked for duplicates. A second member of the same name is kept and written,
  // but lookups by name find the first. Until a value is set the type is rpcNone, which the writer
  // turns into an empty member element and Assign refuses.
  members_.emplace_back(std::string(name), std::make_unique<TRpcStructItem>());
  return *members_.back().second;
}

TRpcCustomItem& TRpcStruct::AddItemInteger(std::string_view name, int32_t value) {
  auto& i = NewItem(name);
  i.SetAsInteger(value);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemString(std::string_view name, std::string_view text) {
  auto& i = NewItem(name);
  i.SetAsString(text);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemDouble(std::string_view name, double value) {
  auto& i = NewItem(name);
  i.SetAsDouble(value);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemBoolean(std::string_view name, bool value) {
  auto& i = NewItem(name);
  i.SetAsBoolean(value);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemArray(std::string_view name, PRpcArray value) {
  auto& i = NewItem(name);
  i.SetAsArray(std::move(value));
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemStruct(std::string_view name, PRpcStruct value) {
  auto& i = NewItem(name);
  i.SetAsStruct(std::move(value));
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemDateTime(std::string_view name, TDateTime value) {
  auto& i = NewItem(name);
  i.SetAsDateTime(value);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemBase64(std::string_view name, std::string_view bytes) {
  auto& i = NewItem(name);
  i.SetAsBase64(bytes);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemBase64Text(std::string_view name, std::string_view text) {
  auto& i = NewItem(name);
  i.SetAsBase64Text(text);
  return i;
}
TRpcCustomItem& TRpcStruct::AddItemBase64FromFile(std::string_view name,
                                                  const std::string& fileName) {
  std::string bytes = ReadFile(fileName);  // a file that cannot be read adds no member
  return AddItemBase64(name, bytes);
}
TRpcCustomItem& TRpcStruct::AddItemBase64FromStream(std::string_view name, std::istream& stream) {
  auto& i = NewItem(name);
  i.Base64FromStream(stream);
  return i;
}

TRpcCustomItem& TRpcStruct::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  return *members_[static_cast<std::size_t>(index)].second;
}

void TRpcStruct::SetItem(int index, std::unique_ptr<TRpcCustomItem> item) {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  // Only the value is replaced; the member keeps its name and position.
  if (!item) item = std::make_unique<TRpcStructItem>();
  members_[static_cast<std::size_t>(index)].second = std::move(item);
}

std::vector<std::string> TRpcStruct::GetKeyList() const {
  std::vector<std::string> keys;
  keys.reserve(members_.size());
  for (const auto& m : members_) keys.push_back(m.first);
  return keys;
}

const std::string& TRpcStruct::GetName(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  // Unlike the values, names are stored inside the vector itself, so adding or deleting members
  // can invalidate this reference.
  return members_[static_cast<std::size_t>(index)].first;
}

int TRpcStruct::IndexOfName(std::string_view name) const {
  // A linear scan in insertion order, so each lookup costs time proportional to the number of
  // members.
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (SameText(members_[i].first, name)) return static_cast<int>(i);
  return -1;
}

TRpcCustomItem& TRpcStruct::GetItemByName(std::string_view name) const {
  // A missing name gives -1, which the range check in GetItem turns into the EListError;
  // SetItemByName and DeleteByName rely on the same check.
  return GetItem(IndexOfName(name));
}

void TRpcStruct::SetItemByName(std::string_view name, std::unique_ptr<TRpcCustomItem> item) {
  // Replaces an existing member only; a name that is not there raises instead of being added.
  SetItem(IndexOfName(name), std::move(item));
}

void TRpcStruct::Delete(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(index);
  members_.erase(members_.begin() + index);
}

void TRpcStruct::DeleteByName(std::string_view name) {
  Delete(IndexOfName(name));
}

void TRpcStruct::Clear() {
  members_.clear();
}

void TRpcStruct::AddItemFromText(int type, std::string_view name, std::string_view text) {
  auto item = std::make_unique<TRpcStructItem>();
  // The member is appended only after conversion succeeds, so no half-made entry is left under
  // this name.
  if (!detail::SetFromText(*item, type, text)) return;
  members_.emplace_back(std::string(name), std::move(item));
}

void TRpcStruct::Assign(const TRpcStruct& source) {
  if (&source == this) return;
  DepthGuard depth;
  // Earlier members are gone from here on. A member without a value stops the copy with an
  // exception, leaving those already copied.
  Clear();
  for (const auto& m : source.members_) {
    auto copy = std::make_unique<TRpcStructItem>();
    CopyElement(*m.second, *copy, "TRpcStruct");
    members_.emplace_back(m.first, std::move(copy));
  }
}

// --- text conversion shared by the readers ----------------------------------------------

bool detail::SetFromText(TRpcCustomItem& item, int type, std::string_view text) {
  // Conversions run before the setter is entered, so text that fails to convert leaves the item as
  // it was.
  switch (type) {
    case rpcDouble:
      item.SetAsDouble(RpcStrToFloat(text));
      return true;
    case rpcInteger:
      item.SetAsInteger(StrToInt(text));
      return true;
    case rpcString:
      // Expects plain text, since SetAsString escapes it; text that is already escaped would be
      // escaped twice.
      item.SetAsString(text);
      return true;
    case rpcBoolean:
      item.SetAsBoolean(StrToBool(text));
      return true;
    case rpcDateTime:
      item.SetAsDateTime(ISOToDateTime(text));
      return true;
    case rpcBase64:
      // Stored as received, so the peer's line layout is kept and nothing is decoded here.
      item.SetAsBase64Text(text);
      return true;
    default:
      // Structs, arrays, faults and unknown codes have no text form here; the item is untouched
      // and the caller drops it.
      return false;
  }
}

}  // namespace kes::rpc
