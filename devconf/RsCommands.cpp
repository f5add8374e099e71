// The RS command catalogue: the description structs, requests to command
// bytes and answers to value structs.
#include "devconf/RsCommands.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::devconf {

using platform::SameText;
using platform::UpperCase;
using rpc::TRpcArray;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// Borrowed, not owned: whoever registers a provider must keep it alive until another one, or
// nullptr, replaces it.
IRsErrorList* gErrorList = nullptr;
std::unique_ptr<TCollectRSCmd> gCatalogue;

// The member of that name (without regard to case), nullptr when absent.
const TRpcCustomItem* Member(const TRpcStruct& s, std::string_view name) {
  const int i = s.IndexOfName(name);
  return i < 0 ? nullptr : &s.GetItem(i);
}

// The struct or array a member holds, nullptr when it holds something else.
PRpcStruct StructMember(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem* m = Member(s, name);
  return m && m->IsStruct() ? m->GetAsStruct() : nullptr;
}
PRpcArray ArrayMember(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem* m = Member(s, name);
  return m && m->IsArray() ? m->GetAsArray() : nullptr;
}

// Once the buffer holds kMaxRsCommandBytes, further bytes are dropped without a signal, so a
// command that is too long comes out cut short rather than refused.
void AppendByte(TRsBytes& bytes, uint8_t b) {
  if (bytes.size() < kMaxRsCommandBytes) bytes.push_back(b);
}

void AppendBytes(TRsBytes& bytes, const TRsBytes& more) {
  for (uint8_t b : more) AppendByte(bytes, b);
}

// The items of a collection, empty slots and strangers passed over.
template <class T, class F>
void ForEachItem(const TAbstractCollect& c, F&& f) {
  // The callback's index is the slot position, with skipped slots counted, so it can be handed
  // straight to Select.
  for (int i = 0; i < c.Count(); ++i)
    if (T* item = c.ItemAt<T>(i)) f(i, *item);
}

// Tries one variant of a "DATA" item on the answer bytes that remain; true
// when it applies, the bytes it took removed.
bool TakeFromAnswer(TVariantClass& v, std::span<const uint8_t>& bytes, int32_t& carried) {
  // A length list makes the variant conditional: it applies only when the constant carried over
  // from an earlier item is in the list. This is tested before the length mode, so it binds
  // variable-length variants too.
  const bool listed = !v.LengthList().empty();
  if (listed && !v.ListsConstant(carried)) return false;
  if (v.LengthMode() == rsLengthVariable) {
    v.TakeAllValues(TRsBytes(bytes.begin(), bytes.end()));
    bytes = {};
  } else {
    const int32_t length = v.LengthValue();
    // A variant without a positive length is refused, as it would otherwise be selected without
    // taking a byte.
    if (length < 1) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    // The described bytes must stand at the front of the answer, but what is removed is the
    // described length, limited to the bytes that are left. With no described bytes the comparison
    // holds for any answer.
    if (v.LengthMode() == rsLengthMatched) {
      const TRsBytes& want = v.Values();
      if (want.size() > bytes.size() || !std::equal(want.begin(), want.end(), bytes.begin()))
        return false;
      bytes = bytes.subspan(std::min(n, bytes.size()));
    } else if (bytes.size() < n) {
      // Still the answer's variant, but its bytes are not all there.
      v.TakeValues({});
      // Dropping the rest ends the loop in ParseDataBytes, so later items are not read from the
      // tail of a broken answer.
      bytes = {};
    } else {
      v.TakeValues(TRsBytes(bytes.begin(), bytes.begin() + n));
      bytes = bytes.subspan(n);
    }
  }
  // The constant is used up by the variant that needed it. An unlisted variant leaves it in place
  // for a later item.
  if (listed) carried = -1;
  return true;
}

}  // namespace

// Gives the two known kinds their one spelling, because the rest of the code compares kinds with a
// plain, case-sensitive ==. Another kind passes through unchanged, and neither the request reader
// nor the answer parser acts on it.
std::string NormaliseRsKind(std::string_view kind) {
  if (SameText(kind, kRsKindConstant)) return std::string(kRsKindConstant);
  if (SameText(kind, kRsKindData)) return std::string(kRsKindData);
  return std::string(kind);
}

void TClassSetParameters::SetErrorList(IRsErrorList* provider) {
  gErrorList = provider;
}

IRsErrorList* TClassSetParameters::ErrorList() {
  return gErrorList;
}

// --- TAbstractRsCmd ----------------------------------------------------------------

TAbstractRsCmd::TAbstractRsCmd() : own_(std::make_shared<TRpcStruct>()) {}

void TAbstractRsCmd::ObservedDestroyed(script::TAbstractRSObj*) {}

// While built_ is set the stored struct is reused, so changes to the description made after the
// first build do not show. The caller receives a separate struct filled from the stored one.
PRpcStruct TAbstractRsCmd::BuildStruct() {
  if (!built_) {
    own_->Clear();  // a build that raised half-way starts again
    WriteStruct();
    built_ = true;
  }
  auto copy = std::make_shared<TRpcStruct>();
  copy->Assign(*own_);
  return copy;
}

// --- TVariantClass -------------------------------------------------------------------

void TVariantClass::SetLengthValue(int32_t length) {
  // Sets both the working length and the described one; requests and answers change only the
  // former, and Reset copies the latter back.
  lengthValue_ = describedLength_ = length;
}

void TVariantClass::SetValues(const TRsBytes& bytes) {
  // Also switches the variant to matched mode. A later SetFloat replaces that mode with variable
  // or fixed, so the order of the two calls matters.
  values_ = describedValues_ = bytes;
  lengthMode_ = rsLengthMatched;
}

void TVariantClass::SetFloat(bool variable) {
  lengthMode_ = variable ? rsLengthVariable : rsLengthFixed;
}

// The working length follows the bytes actually received, so GetStruct reports the real count
// while WriteStruct still reports the described length.
void TVariantClass::TakeAllValues(TRsBytes bytes) {
  lengthValue_ = static_cast<int32_t>(bytes.size());
  values_ = std::move(bytes);
}

// The list holds decimal numbers separated by dots, compared piece by piece as whole text. With
// "1.12", constants 1 and 12 are found but 2 is not. A negative constant means none is carried and
// never matches.
bool TVariantClass::ListsConstant(int32_t constant) const {
  if (constant < 0) return false;
  const std::string text = std::to_string(constant);
  std::string_view rest = lengthList_;
  while (true) {
    const std::size_t dot = rest.find('.');
    if (rest.substr(0, dot) == text) return true;
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

// A fixed-length DATA variant comes back empty, so bytes from an earlier request cannot be taken
// for new ones; the other variants get their described bytes back.
void TVariantClass::Reset() {
  // A request or an answer never changes the description: what they put in
  // goes, and the described bytes and length come back.
  if (typeValue_ == kRsKindData && lengthMode_ == rsLengthFixed)
    values_.clear();
  else
    values_ = describedValues_;
  // Needed because TakeAllValues overwrites the working length.
  lengthValue_ = describedLength_;
}

// Writes the description only: the described length and bytes, with the bytes as plain integers.
// Working values belong in GetStruct.
void TVariantClass::WriteStruct() {
  TRpcStruct& s = OwnStruct();
  s.AddItemString("NAME", Name());
  s.AddItemInteger("NUMBER", Number());
  s.AddItemString("TYPEVALUE", typeValue_);
  s.AddItemInteger("LENGTHVALUE", describedLength_);
  auto values = std::make_shared<TRpcArray>();
  for (uint8_t b : describedValues_) values->AddItemInteger(b);
  s.AddItemArray("VALUES", values);
}

// Reports the working values, each byte wrapped in a struct with a "VALUE" member. ReadDataArray
// expects the same shape in a request.
PRpcStruct TVariantClass::GetStruct() {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("NAME", Name());
  s->AddItemInteger("NUMBER", Number());
  s->AddItemString("TYPEVALUE", typeValue_);
  s->AddItemInteger("LENGTHVALUE", lengthValue_);
  auto values = std::make_shared<TRpcArray>();
  for (uint8_t b : values_) {
    auto one = std::make_shared<TRpcStruct>();
    one->AddItemInteger("VALUE", b);
    values->AddItemStruct(one);
  }
  s->AddItemArray("VALUES", values);
  return s;
}

// --- TExData -------------------------------------------------------------------------

TExData::TExData() : variants_(std::make_unique<TCollectVariantsData>()) {}
TExData::~TExData() = default;

// Reaches only the variants that exist at this moment; one added later has the kind passed to
// AddVariant.
void TExData::SetTypeData(std::string_view kind) {
  typeData_ = NormaliseRsKind(kind);
  ForEachItem<TVariantClass>(*variants_, [&](int, TVariantClass& v) { v.SetTypeValue(typeData_); });
}

TVariantClass* TExData::SelectedVariant() const {
  return variants_->ItemAt<TVariantClass>(selected_);
}

void TExData::Reset() {
  ForEachItem<TVariantClass>(*variants_, [](int, TVariantClass& v) { v.Reset(); });
  selected_ = -1;
}

void TExData::WriteStruct() {
  TRpcStruct& s = OwnStruct();
  s.AddItemString("NAME", Name());
  s.AddItemInteger("NUMBER", Number());
  s.AddItemString("TYPEDATA", typeData_);
  s.AddItemBoolean("CREATED", main_);
  s.AddItemStruct("COLLECTVALUES", variants_->BuildStruct());
}

PRpcStruct TExData::GetStruct() {
  // No selection gives nullptr, which SelectedData takes as a sign to leave the item out.
  TVariantClass* v = SelectedVariant();
  if (!v) return nullptr;
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("NAME", Name());
  s->AddItemInteger("NUMBER", Number());
  s->AddItemString("TYPEDATA", typeData_);
  // The member is named after the kind itself, so a reader finds it through the text in
  // "TYPEDATA", as ReadDataArray does.
  s->AddItemStruct(typeData_, v->GetStruct());
  return s;
}

// --- TAbstractRSCmdFromExData ----------------------------------------------------------

bool TAbstractRSCmdFromExData::ReadDataArray(TCollectExData& data, const TRpcArray& array) {
  // Copies the request's values into the described items and selects a variant for each. Elements
  // that name no known item or lack their parts are skipped; false is returned only for a value
  // entry that is not a struct or whose "VALUE" is not an integer.
  for (int i = 0; i < array.GetCount(); ++i) {
    const TRpcCustomItem& element = array.GetItem(i);
    if (!element.IsStruct() || !element.GetAsStruct()) continue;
    const TRpcStruct& d = *element.GetAsStruct();
    const TRpcCustomItem* number = Member(d, "NUMBER");
    // Without an integer "NUMBER" the element's place counts from 1: the first element goes to
    // item 1, the second to item 2.
    TExData* item = dynamic_cast<TExData*>(
        data.FindByID(number && number->IsInteger() ? number->GetAsInteger() : i + 1));
    const TRpcCustomItem* kind = Member(d, "TYPEDATA");
    if (!item || !kind || !kind->IsString()) continue;
    PRpcStruct holder = StructMember(d, kind->GetAsString());
    PRpcArray given = holder ? ArrayMember(*holder, "VALUES") : nullptr;
    if (!given) continue;
    TRsBytes values;
    for (int k = 0; k < given->GetCount(); ++k) {
      const TRpcCustomItem& one = given->GetItem(k);
      // Items handled earlier keep their selection after this return; PrepareCommand then ignores
      // them and resets the command.
      if (!one.IsStruct() || !one.GetAsStruct()) return false;
      const TRpcCustomItem* value = Member(*one.GetAsStruct(), "VALUE");
      if (value && !value->IsInteger()) return false;
      // A missing "VALUE" counts as 0, and a larger number keeps its low 8 bits, so 258 becomes 2.
      values.push_back(value ? static_cast<uint8_t>(value->GetAsInteger()) : 0);
    }
    if (item->TypeData() == kRsKindConstant) {
      // No value to compare: the item stays without a selection.
      if (values.empty()) continue;
      // Only the first byte given is compared with the first byte of each variant. The loop does
      // not stop at a match, so among equal variants the last one stays selected.
      ForEachItem<TVariantClass>(item->Variants(), [&](int position, TVariantClass& v) {
        if (!v.Values().empty() && v.Values()[0] == values[0]) item->Select(position);
      });
    } else if (item->TypeData() == kRsKindData) {
      // The variant is chosen by byte count: with fixed lengths 1, 2 and 4, a request with two
      // values selects the second. A variable-length variant accepts any count, and the last
      // variant that fits stays selected.
      ForEachItem<TVariantClass>(item->Variants(), [&](int position, TVariantClass& v) {
        if (v.LengthMode() == rsLengthVariable ||
            (v.LengthValue() >= 0 && static_cast<std::size_t>(v.LengthValue()) == values.size())) {
          item->Select(position);
          v.TakeValues(values);
        }
      });
    }
  }
  return true;
}

// Appends the selected variants' bytes in item order. False means a selected variant did not hold
// as many bytes as its length says; the buffer may then be partly filled, and the caller must
// discard it.
bool TAbstractRSCmdFromExData::AppendDataBytes(const TCollectExData& data, TRsBytes& bytes) {
  bool fits = true;
  ForEachItem<TExData>(data, [&](int, TExData& item) {
    const TVariantClass* v = item.SelectedVariant();
    // Items without a selection or a positive length add nothing and are no error. The fits test
    // stands in for a break, since the callback cannot stop the loop.
    if (!fits || !v || v->LengthValue() <= 0) return;
    if (v->Values().size() == static_cast<std::size_t>(v->LengthValue()) ||
        v->LengthMode() == rsLengthVariable)
      AppendBytes(bytes, v->Values());
    else
      fits = false;
  });
  return fits;
}

// Each item in turn takes its bytes from the front of the span; an item that matches nothing
// leaves them for the next. Say a constant may be 1 or 2, followed by data of length 1 listed for
// "1" or length 2 listed for "2". For the bytes 2, 7, 9 the constant selects 2 and carries it, the
// first data variant refuses, and the second takes 7 and 9.
void TAbstractRSCmdFromExData::ParseDataBytes(TCollectExData& data, std::span<const uint8_t>& bytes,
                                              int32_t& carried) {
  for (int i = 0; i < data.Count() && !bytes.empty(); ++i) {
    TExData* item = data.ItemAt<TExData>(i);
    if (!item) continue;
    TCollectVariantsData& variants = item->Variants();
    if (item->TypeData() == kRsKindConstant) {
      // Cleared before matching, so that after an unmatched constant the following data cannot be
      // chosen by an older one.
      carried = -1;
      for (int k = 0; k < variants.Count(); ++k) {
        TVariantClass* v = variants.ItemAt<TVariantClass>(k);
        // Only variants of length 1 take part, as a constant is compared with a single answer
        // byte.
        if (!v || v->LengthValue() != 1 || v->Values().empty() || v->Values()[0] != bytes[0])
          continue;
        item->Select(k);
        carried = bytes[0];
        bytes = bytes.subspan(1);
        break;
      }
    } else if (item->TypeData() == kRsKindData) {
      for (int k = 0; k < variants.Count(); ++k) {
        TVariantClass* v = variants.ItemAt<TVariantClass>(k);
        // The first variant that applies wins, so their order matters: an unlisted variable-length
        // variant takes everything and hides those after it.
        if (v && TakeFromAnswer(*v, bytes, carried)) {
          item->Select(k);
          break;
        }
      }
    }
  }
}

// Collects the items that have a selection, in slot order; with none selected the array is empty,
// not null.
PRpcArray TAbstractRSCmdFromExData::SelectedData(const TCollectExData& data) {
  auto a = std::make_shared<TRpcArray>();
  ForEachItem<TExData>(data, [&](int, TExData& item) {
    if (PRpcStruct s = item.GetStruct()) a->AddItemStruct(s);
  });
  return a;
}

// --- TCmdInitiative ------------------------------------------------------------------

TCmdInitiative::TCmdInitiative() : data_(std::make_unique<TCollectExData>()) {}
TCmdInitiative::~TCmdInitiative() = default;

void TCmdInitiative::Reset() {
  ForEachItem<TExData>(*data_, [](int, TExData& item) { item.Reset(); });
}

void TCmdInitiative::WriteStruct() {
  TRpcStruct& s = OwnStruct();
  s.AddItemString("NAME", Name());
  s.AddItemInteger("NUMBER", Number());
  s.AddItemStruct("QUERY", data_->BuildStruct());
}

// Unlike WriteStruct, "QUERY" is here an array of the selected items, the form in which
// ReadRequest accepts it.
PRpcStruct TCmdInitiative::GetStruct() {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("NAME", Name());
  s->AddItemInteger("NUMBER", Number());
  s->AddItemArray("QUERY", SelectedData(*data_));
  return s;
}

// --- TRSCmd --------------------------------------------------------------------------

TRSCmd::TRSCmd() = default;
TRSCmd::~TRSCmd() = default;

void TRSCmd::SetTypeCommand(std::string_view kind) {
  typeCommand_ = UpperCase(kind);
  // Setting the same kind again keeps the items already described. A change of kind destroys the
  // collection, so pointers obtained from it must not be kept.
  if (data_ && data_->TypesCollect() == typeCommand_) return;
  data_.reset();
  selectedQuery_ = -1;
  if (typeCommand_ == kRsKindInitiative)
    data_ = std::make_unique<TCollectCmdInitiative>();
  else
    data_ = std::make_unique<TCollectExData>();
  // The stored name is what the comparison above relies on at the next call.
  data_->SetTypesCollect(typeCommand_);
}

// The type of the stored collection decides which form the command has, so this and Queries both
// give null while no collection exists.
TCollectExData* TRSCmd::ExData() const {
  return dynamic_cast<TCollectExData*>(data_.get());
}

TCollectCmdInitiative* TRSCmd::Queries() const {
  return dynamic_cast<TCollectCmdInitiative*>(data_.get());
}

TCmdInitiative* TRSCmd::SelectedInitiative() const {
  TCollectCmdInitiative* queries = Queries();
  return queries ? queries->ItemAt<TCmdInitiative>(selectedQuery_) : nullptr;
}

void TRSCmd::Reset() {
  if (TCollectExData* data = ExData())
    ForEachItem<TExData>(*data, [](int, TExData& item) { item.Reset(); });
  if (TCollectCmdInitiative* queries = Queries())
    ForEachItem<TCmdInitiative>(*queries, [](int, TCmdInitiative& q) { q.Reset(); });
  selectedQuery_ = -1;
}

// Returns false only when the values cannot be read. Missing parts give true, and the command is
// then built from whatever was selected.
bool TRSCmd::ReadRequest(const TRpcStruct& request) {
  if (TCollectCmdInitiative* queries = Queries()) {
    PRpcStruct initiative = StructMember(request, "TYPEINITIATIVE");
    const TRpcCustomItem* code = initiative ? Member(*initiative, "NUMBER") : nullptr;
    // An absent or unknown initiative leaves no query selected, so BuildCommandBytes sends the
    // command number alone.
    if (!code || !code->IsInteger()) return true;
    const int position = queries->IndexOfID(code->GetAsInteger());
    if (position < 0) return true;
    // Selected before its data is read, so that PrepareCommand can still add the query's number
    // when the reading fails.
    selectedQuery_ = position;
    PRpcArray data = ArrayMember(*initiative, "QUERY");
    TCmdInitiative* query = SelectedInitiative();
    return data && query ? query->ReadRequest(*data) : true;
  }
  TCollectExData* items = ExData();
  PRpcArray data = ArrayMember(request, "COLLECTDATA");
  return items && data ? ReadDataArray(*items, *data) : true;
}

// The layout is the command number, then for an initiative the query number, then the data of the
// selected variants. Both numbers are cut to their low 8 bits.
TRsBytes TRSCmd::BuildCommandBytes() const {
  TRsBytes bytes;
  AppendByte(bytes, static_cast<uint8_t>(Number()));
  const TCollectExData* items = ExData();
  if (Queries()) {
    const TCmdInitiative* query = SelectedInitiative();
    if (!query) return bytes;
    AppendByte(bytes, static_cast<uint8_t>(query->Number()));
    items = &query->Data();
  }
  // Data of the wrong length empties the whole command, number included, so no half-filled command
  // goes out.
  if (items && !AppendDataBytes(*items, bytes)) bytes.clear();
  return bytes;
}

// Resets first, because the selections of the previous answer stay in the items after it was
// returned. Without data the result holds the name and number but no values.
PRpcStruct TRSCmd::ParseAnswer(std::span<const uint8_t> data) {
  Reset();
  if (!data_ || data.empty()) return GetStruct();
  int32_t carried = -1;
  if (TCollectExData* items = ExData()) {
    ParseDataBytes(*items, data, carried);
  } else if (TCollectCmdInitiative* queries = Queries()) {
    // In an initiative's answer the first byte is the query's number. The emptiness test above
    // makes this access valid.
    const int position = queries->IndexOfID(data[0]);
    // The number is removed before parsing, so the data items start at the byte after it.
    data = data.subspan(1);
    if (position >= 0) {
      selectedQuery_ = position;
      if (TCmdInitiative* query = SelectedInitiative())
        ParseDataBytes(query->Data(), data, carried);
    }
  }
  return GetStruct();
}

void TRSCmd::WriteStruct() {
  TRpcStruct& s = OwnStruct();
  s.AddItemString("NAME", Name());
  s.AddItemInteger("NUMBER", Number());
  s.AddItemString("TYPECOMMAND", typeCommand_);
  if (data_) s.AddItemStruct("COMMAND", data_->BuildStruct());
}

// An initiative command with no selected query gets no "TYPEINITIATIVE" member, which is how an
// unknown query number in an answer shows.
PRpcStruct TRSCmd::GetStruct() {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("NAME", Name());
  s->AddItemInteger("NUMBER", Number());
  if (TCollectExData* items = ExData()) {
    s->AddItemString("TYPESCOLLECT", items->TypesCollect());
    s->AddItemArray("COLLECTDATA", SelectedData(*items));
  } else if (TCmdInitiative* query = SelectedInitiative()) {
    s->AddItemStruct("TYPEINITIATIVE", query->GetStruct());
  }
  return s;
}

// --- Collections -----------------------------------------------------------------------

TAbstractCollect::TAbstractCollect() : own_(std::make_shared<TRpcStruct>()) {}

TAbstractCollect::~TAbstractCollect() {
  FreeItems();
}

// FreeItems goes first, while the slots still hold the item pointers; the base class then clears
// the slots.
void TAbstractCollect::Clear() {
  FreeItems();
  TCoreCollection::Clear();
}

// The stored struct includes the children's descriptions as they were at the first build, so items
// should be described completely before it is requested.
PRpcStruct TAbstractCollect::BuildStruct() {
  if (!built_) {
    own_->Clear();
    WriteCollectStruct();
    built_ = true;
  }
  auto copy = std::make_shared<TRpcStruct>();
  copy->Assign(*own_);
  return copy;
}

// Describing a number twice returns the item already there instead of adding a duplicate. The
// returned pointer is for use only: the collection owns the item.
template <class T>
T* TAbstractCollect::FindOrAdd(int32_t number) {
  if (T* found = dynamic_cast<T*>(FindByID(number))) return found;
  auto item = std::make_unique<T>();
  item->SetID(number);
  // A free slot is reused before the collection grows, so an item's position need not follow the
  // order of adding.
  int position = FirstFreeIndex();
  if (position < 0) position = Grow(1);
  SetItem(position, item.get());
  Recount();
  // Until this point the unique_ptr frees the item if growing the collection throws; from here the
  // slot is its only owner.
  return item.release();
}

// Calls BuildStruct on each item, which descends through commands, queries, data items and
// variants.
PRpcArray TAbstractCollect::ItemStructs() {
  auto a = std::make_shared<TRpcArray>();
  ForEachItem<TAbstractRsCmd>(
      *this, [&](int, TAbstractRsCmd& item) { a->AddItemStruct(item.BuildStruct()); });
  return a;
}

void TCollectVariantsData::WriteCollectStruct() {
  OwnStruct().AddItemString("TYPESCOLLECT", TypesCollect());
  OwnStruct().AddItemArray("VARIANTVALUE", ItemStructs());
}

// The kind is set on an existing variant too, so a repeated call can change it.
TVariantClass* TCollectVariantsData::AddVariant(int32_t number, std::string_view kind) {
  TVariantClass* v = FindOrAdd<TVariantClass>(number);
  v->SetTypeValue(kind);
  return v;
}

void TCollectExData::WriteCollectStruct() {
  OwnStruct().AddItemString("TYPESCOLLECT", TypesCollect());
  OwnStruct().AddItemArray("COLLECTDATA", ItemStructs());
}

TExData* TCollectExData::AddExData(int32_t number) {
  return FindOrAdd<TExData>(number);
}

void TCollectCmdInitiative::WriteCollectStruct() {
  OwnStruct().AddItemString("TYPESCOLLECT", TypesCollect());
  OwnStruct().AddItemArray("QUESTIONS", ItemStructs());
}

TCmdInitiative* TCollectCmdInitiative::AddInitiative(int32_t code) {
  return FindOrAdd<TCmdInitiative>(code);
}

void TCollectRSCmd::WriteCollectStruct() {
  OwnStruct().AddItemString("TYPESCOLLECT", TypesCollect());
  OwnStruct().AddItemArray("COMMANDS", ItemStructs());
}

TRSCmd* TCollectRSCmd::AddCommand(int32_t number) {
  return FindOrAdd<TRSCmd>(number);
}

TRSCmd* TCollectRSCmd::FindCommand(int32_t number) const {
  return dynamic_cast<TRSCmd*>(FindByID(number));
}

// Reads the request into the catalogue's own command object, builds the bytes and resets the
// object. An empty result means there was no request, no integer "NUMBER", an unknown command, or
// data of the wrong length.
TRsBytes TCollectRSCmd::PrepareCommand(const PRpcStruct& request) {
  if (!request) return {};
  const TRpcCustomItem* number = Member(*request, "NUMBER");
  TRSCmd* command = number && number->IsInteger() ? FindCommand(number->GetAsInteger()) : nullptr;
  if (!command) return {};
  TRsBytes bytes;
  bool readable = true;
  // Members of an unexpected type may raise while being read; a platform exception is treated like
  // a false result.
  try {
    readable = command->ReadRequest(*request);
  } catch (const platform::Exception&) {
    readable = false;
  }
  if (readable) {
    bytes = command->BuildCommandBytes();
  } else {
    // Only what names the command: the device is asked nothing it was not
    // described to take.
    AppendByte(bytes, static_cast<uint8_t>(command->Number()));
    if (TCmdInitiative* query = command->SelectedInitiative())
      AppendByte(bytes, static_cast<uint8_t>(query->Number()));
  }
  // The command object is shared by later requests and answers, so selections left here would slip
  // into the next command. The bytes are already a separate copy.
  command->Reset();
  return bytes;
}

// The checks run from the outside in: a nonzero status wins over anything in the answer, and the
// length is tested before the command byte is read.
PRpcStruct TCollectRSCmd::TakeAnswer(std::span<const uint8_t> answer, uint8_t status) {
  if (status != 0) return ErrorStruct(kRsErrorStatusBase + status);
  if (answer.empty()) return ErrorStruct(kRsErrorNoAnswer);
  // The answer must reach past the command's place. One that ends exactly with the command number
  // is accepted and parsed as having no data.
  if (answer.size() <= kRsAnswerCommandPlace) return ErrorStruct(kRsErrorShortAnswer);
  TRSCmd* command = FindCommand(answer[kRsAnswerCommandPlace]);
  if (!command) return ErrorStruct(kRsErrorUnknownCommand);
  return command->ParseAnswer(answer.subspan(kRsAnswerCommandPlace + 1));
}

// Without a registered provider the result is nullptr, so callers of TakeAnswer must be ready for
// a null struct.
PRpcStruct TCollectRSCmd::ErrorStruct(int32_t code) {
  IRsErrorList* list = TClassSetParameters::ErrorList();
  return list ? list->ErrorStruct(code) : nullptr;
}

// Gives nullptr before the catalogue is created and after it is freed; it does not create one.
TCollectRSCmd* RSCommandCatalogue() {
  return gCatalogue.get();
}

// Repeated calls return the same catalogue with its contents; only the first creates it and sets
// its type name.
TCollectRSCmd& CreateRSCommandCatalogue() {
  if (!gCatalogue) {
    gCatalogue = std::make_unique<TCollectRSCmd>();
    gCatalogue->SetTypesCollect("commands");
  }
  return *gCatalogue;
}

// Destroys the commands with the catalogue, so references and item pointers taken earlier become
// invalid. A later create starts with a new catalogue.
void FreeRSCommandCatalogue() {
  gCatalogue.reset();
}

}  // namespace kes::devconf
