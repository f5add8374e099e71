/*
 * Implements the in-memory view of a table that fields and callers share: typed field objects
 * convert between native bytes and texts, numbers or dates, and a dataset object moves a cursor,
 * holds one active record buffer and runs the edit cycle. Field reads and writes end in the
 * dataset's GetFieldData and SetFieldData, except blobs, which go through streams. Storage is left
 * to the Internal... methods, GetRecord and the buffer methods, which a concrete table supplies.
 * The state, hasRecord_, modified_, bof_ and eof_ are shared by the navigation and editing
 * methods. A caller opens first, then moves or calls Edit, Insert or Append, writes fields, and
 * ends with Post or Cancel.
 */
#include "core/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/dataset/TextConversion.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::core {

using namespace kes::platform;

namespace {

// Indexed by the numeric field type code, so the order here has to follow the enumeration exactly.
// A name put in the wrong place shifts the names after it in error messages.
const char* const kFieldTypeNames[kFieldTypeCount] = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
    "ftTimeStamp",  "ftFMTBcd"};

constexpr int64_t kMsPerDay = 86400000;
// Days from 1 January of year 1 to 30 December 1899: the native date fields
// count from the former.
constexpr int32_t kDateDelta = 693594;

// The states in which TField::SetData lets a value through. Calculating is among them because
// GetCalcFields switches to dsCalcFields so that the OnCalcFields handler can fill its fields.
bool IsWriteState(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert ||
         s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter;
}

// A date-time as whole days and milliseconds of the day, rounded to the
// millisecond so 12:00 never comes back as 11:59:59.999.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& ms) {
  // Whole days and the fraction are taken apart by truncation toward zero, so the fraction counts
  // upward as a time of day before the zero date too: -1.25 gives days -1 and 21600000 ms, 6:00.
  days = static_cast<int64_t>(std::trunc(dt));
  ms = std::llround(std::fabs(dt - std::trunc(dt)) * static_cast<double>(kMsPerDay));
  // Rounding can reach a full day, which is no valid time of day. 1.9999999999 gives 86400000 ms
  // and becomes day 2 with 0 ms; for a negative value the carry goes away from zero, as the
  // fraction does.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += dt < 0 ? -1 : 1;
  }
}

// The reverse of SplitDateTime: for negative days the time is subtracted, so -1 and 21600000 ms
// give -1.25 again and not -0.75.
TDateTime JoinDateTime(int64_t days, int64_t ms) {
  double t = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return days < 0 ? static_cast<double>(days) - t : static_cast<double>(days) + t;
}

}  // namespace

// Writes 4 bytes for a date (day number) or a time (milliseconds of the day), and 8 bytes for
// other types; the caller's buffer must be large enough. A time drops the day part, so the day
// range is checked for the other types only. The lower limit is the day whose native number is 1.
void DateTimeToNative(TFieldType type, TDateTime value, void* out) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  if (type != ftTime && (days < 1 - kDateDelta || days > 2958465))
    throw ERangeError("Range check error");
  if (type == ftDate) {
    auto d = static_cast<int32_t>(days + kDateDelta);
    std::memcpy(out, &d, 4);
  } else if (type == ftTime) {
    auto t = static_cast<int32_t>(ms);
    std::memcpy(out, &t, 4);
  } else {
    // Milliseconds since the native zero day, kept in a double. 1.5 becomes 693595 * 86400000 +
    // 43200000 = 59926651200000. Within the checked day range the count stays far below 2^53, so
    // the double holds it exactly.
    auto v = static_cast<double>((days + kDateDelta) * kMsPerDay + ms);
    std::memcpy(out, &v, 8);
  }
}

// Reads the same layouts that DateTimeToNative writes; the type must be the one the bytes were
// written with, since nothing in the buffer tells a date from a time.
TDateTime NativeToDateTime(TFieldType type, const void* in) {
  if (type == ftDate) {
    int32_t d;
    std::memcpy(&d, in, 4);
    return static_cast<double>(d - kDateDelta);
  }
  if (type == ftTime) {
    int32_t t;
    std::memcpy(&t, in, 4);
    return static_cast<double>(t) / static_cast<double>(kMsPerDay);
  }
  double v;
  std::memcpy(&v, in, 8);
  auto total = static_cast<int64_t>(v);
  // The quotient is the native day number and the remainder the time of that day. The shift by
  // kDateDelta comes after the division, so both parts are still positive when they are split.
  int64_t days = total / kMsPerDay;
  return JoinDateTime(days - kDateDelta, total - days * kMsPerDay);
}

// A code outside the table comes back as its decimal number, so a message about an unknown type
// still shows which code it was.
std::string FieldTypeName(int code) {
  if (code >= 0 && code < kFieldTypeCount) return kFieldTypeNames[code];
  return IntToStr(code);
}

bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic;
}

// Does not return: both paths throw. A named dataset puts its name before the message; a null or
// unnamed one gives the bare message.
void DatabaseError(std::string_view message, const TDataSet* dataSet) {
  if (dataSet && !dataSet->Name().empty())
    throw EDatabaseError(dataSet->Name() + ": " + std::string(message));
  throw EDatabaseError(message);
}

// --- TFieldDefs ---------------------------------------------------------------

void TFieldDefs::Add(std::string_view name, TFieldType type, int32_t size, bool required) {
  items_.push_back(TFieldDef{std::string(name), type, size, required});
}

// The first definition with a matching name wins, and null means there is none. The pointer refers
// to the item inside the list, so it must not outlive it.
const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  for (const auto& d : items_)
    if (SameText(d.Name, name)) return &d;
  return nullptr;
}

// --- TField -------------------------------------------------------------------

TField::TField(TDataSet& dataSet, std::string_view name, TFieldType type, int32_t size,
               bool required, TFieldKind kind)
    : dataSet_(&dataSet), name_(name), type_(type), size_(size), required_(required), kind_(kind) {}

// A null buffer asks the dataset only whether the field has a value, without copying one.
bool TField::IsNull() const {
  return !GetData(nullptr);
}

// A null pointer passed as data stands for the null value. It goes through SetData, so clearing
// needs a write state just as setting does.
void TField::Clear() {
  SetData(nullptr);
}

bool TField::GetData(void* buffer) const {
  return dataSet_->GetFieldData(*this, buffer);
}

// The one gate for non-blob writes: the state is checked here, before the dataset sees the value.
// Blob writes do not come this way and repeat the check themselves.
void TField::SetData(const void* buffer) {
  if (!IsWriteState(dataSet_->State()))
    DatabaseError("Dataset not in edit or insert mode", dataSet_);
  dataSet_->SetFieldData(*this, buffer);
}

TVariant TField::AsVariant() const {
  // Texts and 32-bit numbers with one read each: the filter asks for every
  // name of its text once per record.
  if (type_ == ftString) {
    // One byte more than the field size, for the closing zero; the length is then found by that
    // zero.
    std::string buf(static_cast<std::size_t>(size_) + 1, '\0');
    if (!GetData(buf.data())) return TVariant::Null();
    buf.resize(std::strlen(buf.c_str()));
    return TVariant(std::move(buf));
  }
  if (type_ == ftInteger || type_ == ftAutoInc) {
    int32_t v;
    return GetData(&v) ? TVariant(v) : TVariant::Null();
  }
  // The accessors below turn a null into zero, false or an empty text, so null has to be told
  // apart first to come out as a null variant.
  if (IsNull()) return TVariant::Null();
  switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
      return TVariant(AsInteger());
    case ftWord:
      return TVariant::Word(static_cast<uint16_t>(AsInteger()));
    case ftLargeint:
      return TVariant::Int64(static_cast<const TLargeintField*>(this)->AsLargeInt());
    case ftBoolean:
      return TVariant(AsBoolean());
    case ftFloat:
    case ftCurrency:
      return TVariant(AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TVariant::DateTime(AsDateTime());
    // Types without a variant kind of their own here, such as blobs, byte strings and GUIDs, are
    // passed on as text.
    default:
      return TVariant(AsString());
  }
}

void TField::AccessError(const char* asType) const {
  DatabaseError("Cannot access field '" + name_ + "' as type " + asType, dataSet_);
}

// The typed accessors of the base class refuse the conversion. A field class overrides the ones
// its type can serve, and the rest end in this error, which names the field and the wanted type.
// AccessError always throws, so no return value is needed.
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}

// --- TStringField -------------------------------------------------------------

TStringField::TStringField(TDataSet& ds, std::string_view name, int32_t size, bool required,
                           TFieldKind kind)
    : TField(ds, name, ftString, size, required, kind) {}

// A null and an empty text both come back as an empty string; only IsNull can tell them apart.
std::string TStringField::AsString() const {
  std::string buf(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Unlike the number and date fields, an empty text is not turned into Clear here but handed on as
// a value.
void TStringField::SetAsString(std::string_view text) {
  // The table keeps at most Size characters and stops at a zero.
  std::string z(text);
  SetData(z.c_str());
}

// The typed accessors convert through the text. A null reads as an empty text and is passed to the
// conversion like that, so it does not become 0 as it does in a number field.
int32_t TStringField::AsInteger() const {
  return StrToInt(AsString());
}
void TStringField::SetAsInteger(int32_t value) {
  SetAsString(IntToStr(value));
}
double TStringField::AsFloat() const {
  return StrToFloat(AsString());
}
void TStringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}
TDateTime TStringField::AsDateTime() const {
  return TextToDateTime(AsString());
}
// Date and time are both written, at midnight too, in the current format settings. A text stored
// under one setting may therefore not read back under another.
void TStringField::SetAsDateTime(TDateTime value) {
  SetAsString(FormatDateTime(
      FormatSettings().ShortDateFormat + " " + FormatSettings().LongTimeFormat, value));
}
bool TStringField::AsBoolean() const {
  return StrToBool(AsString());
}
void TStringField::SetAsBoolean(bool value) {
  SetAsString(BoolToStr(value));
}

// --- TIntegerField ------------------------------------------------------------

TIntegerField::TIntegerField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                             TFieldKind kind)
    : TField(ds, name, type, 0, required, kind) {}

// The number of native bytes, which has to agree with the variable types used in AsInteger and
// SetAsInteger below.
int32_t TIntegerField::DataSize() const {
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

// GetData fills raw bytes, so each type needs a variable of its own width and sign: the same two
// bytes FF FF are -1 as ftSmallint and 65535 as ftWord. A null reads as 0.
int32_t TIntegerField::AsInteger() const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = 0;
      return GetData(&v) ? v : 0;
    }
    case ftWord: {
      uint16_t v = 0;
      return GetData(&v) ? v : 0;
    }
    default: {
      int32_t v = 0;
      return GetData(&v) ? v : 0;
    }
  }
}

// The range is checked before narrowing, because the cast would wrap silently: 40000 would be
// stored in a ftSmallint as -25536. In a ftWord the same 40000 fits. A refused value leaves the
// field as it was.
void TIntegerField::SetAsInteger(int32_t value) {
  switch (DataType()) {
    case ftSmallint: {
      if (value < -32768 || value > 32767)
        DatabaseError(Format("%d is not a valid value for field '%s'. The allowed range is -32768 "
                             "to 32767",
                             value, FieldName().c_str()),
                      DataSet());
      int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case ftWord: {
      if (value < 0 || value > 65535)
        DatabaseError(Format("%d is not a valid value for field '%s'. The allowed range is 0 to "
                             "65535",
                             value, FieldName().c_str()),
                      DataSet());
      uint16_t v = static_cast<uint16_t>(value);
      SetData(&v);
      break;
    }
    default:
      SetData(&value);
  }
}

std::string TIntegerField::AsString() const {
  if (IsNull()) return {};
  return IntToStr(AsInteger());
}

// An empty text means null, not 0. Other texts pass through SetAsInteger, so the range of the
// narrower types holds for them too.
void TIntegerField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  SetAsInteger(StrToInt(text));
}

void TIntegerField::SetAsFloat(double value) {
  // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
  // range is tested after rounding, so 2147483647.4 is accepted and 2147483647.5 is not.
  double r = std::nearbyint(value);
  // Written as a negated test so that NaN, for which every comparison is false, is refused too;
  // casting it to an integer would be undefined.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw ERangeError("Range check error");
  SetAsInteger(static_cast<int32_t>(r));
}

// --- TLargeintField -----------------------------------------------------------

TLargeintField::TLargeintField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind)
    : TField(ds, name, ftLargeint, 0, required, kind) {}

// A null reads as 0; AsString below asks IsNull first so that it shows an empty text instead.
int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  return GetData(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  SetData(&value);
}

std::string TLargeintField::AsString() const {
  if (IsNull()) return {};
  return IntToStr(AsLargeInt());
}

void TLargeintField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  SetAsLargeInt(StrToInt64(text));
}

// A value that does not fit 32 bits raises instead of losing its upper half. AsLargeInt gives the
// full value.
int32_t TLargeintField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsFloat(double value) {
  double r = std::nearbyint(value);
  // The upper limit is excluded because 2^63 is one past the largest 64-bit value, and that
  // largest value has no exact double. The negated form refuses NaN as well.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw ERangeError("Range check error");
  SetAsLargeInt(static_cast<int64_t>(r));
}

// --- TBooleanField ------------------------------------------------------------

TBooleanField::TBooleanField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind)
    : TField(ds, name, ftBoolean, 0, required, kind) {}

// Any nonzero value counts as true, not only the all-bits pattern SetAsBoolean writes. A null
// reads as false.
bool TBooleanField::AsBoolean() const {
  uint16_t v = 0;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  // The native buffer is a 16-bit boolean whose true is all bits set.
  uint16_t v = value ? 0xFFFF : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return BoolToStr(AsBoolean());
}

void TBooleanField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  SetAsBoolean(StrToBool(text));
}

// --- TFloatField --------------------------------------------------------------

TFloatField::TFloatField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                         TFieldKind kind)
    : TField(ds, name, type, 0, required, kind) {}

// A null reads as 0, so code that must tell the two apart has to ask IsNull.
double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}

void TFloatField::SetAsFloat(double value) {
  SetData(&value);
}

std::string TFloatField::AsString() const {
  if (IsNull()) return {};
  return FloatToStr(AsFloat());
}

void TFloatField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  SetAsFloat(StrToFloat(text, FormatSettings().DecimalSeparator));
}

// Rounds as the integer field does when it is given a float, halves to even, and raises for NaN or
// a result outside 32 bits. A null gives 0.
int32_t TFloatField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw ERangeError("Range check error");
  return static_cast<int32_t>(r);
}

// --- TDateTimeField -----------------------------------------------------------

TDateTimeField::TDateTimeField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                               TFieldKind kind)
    : TField(ds, name, type, 0, required, kind) {}

TDateTime TDateTimeField::AsDateTime() const {
  // Eight bytes hold the largest native form; a date or a time uses only the first four. A null
  // comes back as 0, the same value as midnight on 30 December 1899.
  uint8_t buf[8] = {};
  return GetData(buf) ? NativeToDateTime(DataType(), buf) : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  uint8_t buf[8];
  // The conversion comes before SetData, so a date out of range raises while the field still has
  // its old value.
  DateTimeToNative(DataType(), value, buf);
  SetData(buf);
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return {};
  const TFormatSettings& fs = FormatSettings();
  TDateTime v = AsDateTime();
  switch (DataType()) {
    case ftDate:
      return FormatDateTime(fs.ShortDateFormat, v);
    case ftTime:
      return FormatDateTime(fs.LongTimeFormat, v);
    default:
      // A date-time at midnight shows the date alone.
      if (TimeOf(v) == 0) return FormatDateTime(fs.ShortDateFormat, v);
      return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, v);
  }
}

// The text is parsed by the rule for the field's own type: a date field expects a date alone and a
// time field a time alone. An empty text clears the field.
void TDateTimeField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  switch (DataType()) {
    case ftDate:
      return SetAsDateTime(TextToDate(text));
    case ftTime:
      return SetAsDateTime(TextToTime(text));
    default:
      return SetAsDateTime(TextToDateTime(text));
  }
}

// --- TVarBytesField -----------------------------------------------------------

TVarBytesField::TVarBytesField(TDataSet& ds, std::string_view name, int32_t size, bool required,
                               TFieldKind kind)
    : TField(ds, name, ftVarBytes, size, required, kind) {}

// The native value starts with a 16-bit length followed by the bytes. The length decides where the
// value ends, so zero bytes inside it are kept, unlike in a string field.
std::string TVarBytesField::AsString() const {
  std::string buf(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return {};
  uint16_t len;
  std::memcpy(&len, buf.data(), 2);
  return buf.substr(2, len);
}

void TVarBytesField::SetAsString(std::string_view bytes) {
  // Bytes past the field size are dropped without an error: six bytes given to a field of size 4
  // are stored as length 4 and the first four bytes.
  if (bytes.size() > static_cast<std::size_t>(Size())) bytes = bytes.substr(0, Size());
  std::string buf(2 + bytes.size(), '\0');
  auto len = static_cast<uint16_t>(bytes.size());
  std::memcpy(buf.data(), &len, 2);
  std::memcpy(buf.data() + 2, bytes.data(), bytes.size());
  SetData(buf.data());
}

// --- TBlobField ---------------------------------------------------------------

TBlobField::TBlobField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                       TFieldKind kind)
    : TField(ds, name, type, 0, required, kind) {}

std::string TBlobField::AsString() const {
  // The stream factory takes a field it may change, hence the cast; the stream is opened for
  // reading only.
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return s->ReadAll();
}

void TBlobField::SetAsString(std::string_view bytes) {
  // A blob is written through a stream and not through SetData, so the write state has to be
  // checked here, before the stream is opened.
  if (!IsWriteState(DataSet()->State()))
    DatabaseError("Dataset not in edit or insert mode", DataSet());
  auto s = DataSet()->CreateBlobStream(*this, bmWrite);
  s->WriteAll(bytes);
}

void TBlobField::LoadFromStream(TStream& source) {
  if (!IsWriteState(DataSet()->State()))
    DatabaseError("Dataset not in edit or insert mode", DataSet());
  auto s = DataSet()->CreateBlobStream(*this, bmWrite);
  s->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& target) const {
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  target.CopyFrom(*s, 0);
}

// --- TGuidField ---------------------------------------------------------------

TGuidField::TGuidField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind)
    : TField(ds, name, ftGuid, kGuidSize, required, kind) {}

// The GUID is held as zero-terminated text in a buffer of fixed size, and a null gives an empty
// string.
std::string TGuidField::AsString() const {
  std::string buf(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

void TGuidField::SetAsString(std::string_view text) {
  if (text.empty()) return Clear();
  std::string z(text);
  SetData(z.c_str());
}

// --- TDataSet -----------------------------------------------------------------

TDataSet::TDataSet(std::string_view name) : name_(name) {}

TDataSet::~TDataSet() = default;

// Null means no such field. The dataset owns the field, so the pointer is good only until the
// field is destroyed; FieldByName is the form that raises instead of returning null.
TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError("Field '" + std::string(name) + "' not found", this);
  return *f;
}

namespace {

// Size matters only for texts, byte strings and GUIDs; for the other types it is ignored. A GUID
// accepts 0 or its fixed size. Null is returned for a type without a field class, and both callers
// then put a TUnsupportedField in its place.
std::unique_ptr<TField> MakeField(TDataSet& ds, std::string_view name, TFieldType type,
                                  int32_t size, bool required, TFieldKind kind) {
  switch (type) {
    case ftString:
    case ftVarBytes:
      if (size < 0 || size > kMaxStringSize) DatabaseError("Invalid field size", &ds);
      if (type == ftString) return std::make_unique<TStringField>(ds, name, size, required, kind);
      return std::make_unique<TVarBytesField>(ds, name, size, required, kind);
    case ftSmallint:
      return std::make_unique<TSmallintField>(ds, name, required, kind);
    case ftInteger:
      return std::make_unique<TIntegerField>(ds, name, ftInteger, required, kind);
    case ftWord:
      return std::make_unique<TWordField>(ds, name, required, kind);
    case ftAutoInc:
      return std::make_unique<TAutoIncField>(ds, name, required, kind);
    case ftBoolean:
      return std::make_unique<TBooleanField>(ds, name, required, kind);
    case ftFloat:
      return std::make_unique<TFloatField>(ds, name, ftFloat, required, kind);
    case ftCurrency:
      return std::make_unique<TCurrencyField>(ds, name, required, kind);
    case ftDate:
      return std::make_unique<TDateField>(ds, name, required, kind);
    case ftTime:
      return std::make_unique<TTimeField>(ds, name, required, kind);
    case ftDateTime:
      return std::make_unique<TDateTimeField>(ds, name, ftDateTime, required, kind);
    case ftBlob:
      return std::make_unique<TBlobField>(ds, name, ftBlob, required, kind);
    case ftMemo:
      return std::make_unique<TMemoField>(ds, name, required, kind);
    case ftGraphic:
      return std::make_unique<TGraphicField>(ds, name, required, kind);
    case ftLargeint:
      return std::make_unique<TLargeintField>(ds, name, required, kind);
    case ftGuid:
      if (size != 0 && size != kGuidSize) DatabaseError("Invalid field size", &ds);
      return std::make_unique<TGuidField>(ds, name, required, kind);
    default:
      return nullptr;
  }
}

// A field of a type without a field class: it takes part in the layout only
// so that opening refuses it with the table's own message.
class TUnsupportedField : public TField {
 public:
  TUnsupportedField(TDataSet& ds, std::string_view name, TFieldType type, int32_t size,
                    bool required, TFieldKind kind)
      : TField(ds, name, type, size, required, kind) {}
  int32_t DataSize() const override { return 0; }
  std::string AsString() const override { AccessError("String"); }
  void SetAsString(std::string_view) override { AccessError("String"); }
};

}  // namespace

TField& TDataSet::CreateField(std::string_view name, TFieldType type, int32_t size, bool required,
                              TFieldKind kind) {
  // Fields may be added only while closed, since opening allocates the record buffer and counts
  // the calculated fields from the list as it then stands.
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
  if (FindField(name)) DatabaseError("Duplicate field name '" + std::string(name) + "'", this);
  std::unique_ptr<TField> f = MakeField(*this, name, type, size, required, kind);
  if (!f) f = std::make_unique<TUnsupportedField>(*this, name, type, size, required, kind);
  fields_.push_back(std::move(f));
  ++fieldsGeneration_;
  return *fields_.back();
}

// Makes one field per definition, in the order of the definitions, and marks each as a default
// field. That mark is what DestroyFields goes by to tell them from fields made with CreateField.
void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& d = fieldDefs_[i];
    std::unique_ptr<TField> f = MakeField(*this, d.Name, d.DataType, d.Size, d.Required, fkData);
    if (!f)
      f = std::make_unique<TUnsupportedField>(*this, d.Name, d.DataType, d.Size, d.Required,
                                              fkData);
    f->defaultField_ = true;
    fields_.push_back(std::move(f));
  }
  defaultFields_ = !fields_.empty();
  ++fieldsGeneration_;
}

void TDataSet::DestroyFields() {
  // Only the fields made from the definitions go; those made with CreateField stay for the next
  // opening. Pointers to the removed fields are invalid from here on.
  std::erase_if(fields_, [](const std::unique_ptr<TField>& f) { return f->defaultField_; });
  defaultFields_ = false;
  ++fieldsGeneration_;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

uint8_t* TDataSet::ActiveBuffer() const {
  if (!activeBuffer_) return nullptr;
  // hasRecord_ counts only while browsing. During an insert it is false although the buffer holds
  // the new record, which field access must still reach.
  if (state_ == TDataSetState::dsBrowse && !hasRecord_) return nullptr;
  return activeBuffer_;
}

// Swaps the state without events or checks and returns the old one, which the caller must hand
// back to RestoreState on every way out, exceptions included.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState old = state_;
  state_ = state;
  return old;
}

// Recomputes the calculated fields of one record in `buffer`. The state makes these fields
// writable for the handler and also keeps DataEvent_FieldChange from reacting to its writes, which
// would start the calculation again. Nothing happens without calculated fields.
void TDataSet::GetCalcFields(uint8_t* buffer) {
  if (CalcFieldCount() == 0) return;
  uint8_t* oldCalc = calcBuffer_;
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  calcBuffer_ = buffer;
  try {
    // Cleared before the handler runs, so a field it does not set cannot keep the value from an
    // earlier calculation.
    ClearCalcFields(buffer);
    Fire(OnCalcFields);
  } catch (...) {
    calcBuffer_ = oldCalc;
    RestoreState(old);
    throw;
  }
  calcBuffer_ = oldCalc;
  RestoreState(old);
}

// Notes a write to the record being edited. Only data fields set modified_, which later decides
// whether CheckBrowseMode posts or cancels; a write to another kind of field does not make the
// record worth posting.
void TDataSet::DataEvent_FieldChange(TField& field) {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (field.FieldKind() == fkData) {
    modified_ = true;
    if (autoCalcFields_) GetCalcFields(activeBuffer_);
  }
}

void TDataSet::Open() {
  if (Active()) return;
  // Fired before anything is set up, so a handler that raises leaves the dataset closed with
  // nothing to undo.
  Fire(BeforeOpen);
  try {
    InternalOpen();
    // Counted after InternalOpen, when the field list is settled, and before the first record is
    // read, since GetCalcFields skips its work when the count is 0.
    calcFieldCount_ = static_cast<int>(std::count_if(
        fields_.begin(), fields_.end(),
        [](const std::unique_ptr<TField>& f) { return f->FieldKind() == fkCalculated; }));
    activeBuffer_ = AllocRecordBuffer();
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
    InternalFirst();
    hasRecord_ = GetRecord(activeBuffer_, gmNext, true) == grOK;
  } catch (...) {
    // A failed opening is taken back completely: the state goes first so the dataset no longer
    // counts as active, then the buffer and the table, and the caller gets the original error.
    state_ = TDataSetState::dsInactive;
    FreeBuffers();
    InternalClose();
    throw;
  }
  bof_ = true;
  // An empty table stands at both ends at once, with bof_ and eof_ both true.
  eof_ = !hasRecord_;
  Fire(AfterOpen);
  Fire(AfterScroll);
}

void TDataSet::FreeBuffers() {
  if (activeBuffer_) FreeRecordBuffer(activeBuffer_);
  activeBuffer_ = nullptr;
  hasRecord_ = false;
}

void TDataSet::Close() {
  if (!Active()) return;
  // A handler that raises here stops the closing while the dataset is still fully open.
  Fire(BeforeClose);
  // An unposted record is discarded, as closing always has.
  state_ = TDataSetState::dsInactive;
  modified_ = false;
  FreeBuffers();
  InternalClose();
  bof_ = eof_ = true;
  Fire(AfterClose);
}

// Forgets the position before a jump, but keeps the active buffer allocated, unlike FreeBuffers.
void TDataSet::ClearBuffers() {
  hasRecord_ = false;
  bof_ = eof_ = false;
}

// A pending edit is settled first. InternalFirst puts the cursor in front of the first record, so
// the step with gmNext reads that record; Last works the same way from the other end with gmPrior.
void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  hasRecord_ = GetRecord(activeBuffer_, gmNext, true) == grOK;
  bof_ = true;
  eof_ = !hasRecord_;
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  hasRecord_ = GetRecord(activeBuffer_, gmPrior, true) == grOK;
  eof_ = true;
  bof_ = !hasRecord_;
  DoAfterScroll();
}

// eof_ is set by a step that finds nothing, not by arriving at the last record. With three
// records, two calls after Open reach the third with eof_ still false, and the third call sets it.
// Once it is set, further calls do nothing and fire no scroll events.
void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_) return;
  DoBeforeScroll();
  if (!hasRecord_) {
    eof_ = true;
  } else {
    // The cursor may have been moved since the buffer was filled, so it is put back on the shown
    // record before stepping from it.
    InternalSetToRecord(activeBuffer_);
    if (GetRecord(activeBuffer_, gmNext, true) == grOK)
      bof_ = false;
    else
      eof_ = true;
  }
  DoAfterScroll();
}

// The mirror of Next: bof_ is set when a step back finds nothing. After Open or First it is
// already set, so a call then returns at once.
void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  DoBeforeScroll();
  if (!hasRecord_) {
    bof_ = true;
  } else {
    InternalSetToRecord(activeBuffer_);
    if (GetRecord(activeBuffer_, gmPrior, true) == grOK)
      eof_ = false;
    else
      bof_ = true;
  }
  DoAfterScroll();
}

// Rereads the active buffer after a change: the record at the cursor, else the one after it, else
// the one before. If none is left, the buffer is reset and both end flags are set. When a record
// is found both flags are cleared, even if it is the first or the last.
void TDataSet::Resync() {
  if (GetRecord(activeBuffer_, gmCurrent, false) == grOK ||
      GetRecord(activeBuffer_, gmNext, false) == grOK ||
      GetRecord(activeBuffer_, gmPrior, false) == grOK) {
    hasRecord_ = true;
    bof_ = eof_ = false;
  } else {
    InternalInitRecord(activeBuffer_);
    hasRecord_ = false;
    bof_ = eof_ = true;
  }
}

template <typename Op>
void TDataSet::CheckOperation(Op op, const TDataSetErrorEvent& onError) {
  // Repeats the operation until it succeeds or the handler gives up. Without a handler the action
  // stays daFail and the original error goes on; daAbort replaces it with EAbort, and another
  // answer tries again. The operation must therefore be fit to run more than once from its start.
  for (;;) {
    try {
      op();
      return;
    } catch (const std::exception& e) {
      TDataAction action = daFail;
      if (onError) onError(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::BeginInsertAppend(TBookmarkFlag flag) {
  CheckBrowseMode();
  Fire(BeforeInsert);
  // The cursor stands on the current record, so a cancel comes back to it
  // and an insert goes in front of it.
  TBookmark current = GetBookmark();
  // Has to come before InternalInitRecord, which overwrites the buffer that tells where the
  // current record is. For the same reason the bookmark is taken before it.
  if (hasRecord_) InternalSetToRecord(activeBuffer_);
  InternalInitRecord(activeBuffer_);
  // An insert keeps the bookmark of the current record in the new buffer, and Post finds the place
  // through it. Without a current record there is no bookmark, so the insert is turned into one at
  // the beginning.
  if (flag == bfInserted && !current.empty())
    SetBookmarkData(activeBuffer_, current.data());
  else if (flag == bfInserted)
    flag = bfBOF;
  SetBookmarkFlag(activeBuffer_, flag);
  // Set before OnNewRecord fires, so that the handler can write default values into the fields.
  state_ = TDataSetState::dsInsert;
  modified_ = false;
  hasRecord_ = false;
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // A handler that raises must not leave a half-made record behind: the insert is cancelled,
    // which also brings the earlier record back into the buffer, and the error goes on.
    Cancel();
    throw;
  }
  // Default values written by OnNewRecord do not count as changes. A new record nobody touches
  // afterwards is cancelled by the next move, not posted.
  modified_ = false;
  Fire(AfterInsert);
}

void TDataSet::Append() {
  CheckActive();
  BeginInsertAppend(bfEOF);
}

void TDataSet::Insert() {
  CheckActive();
  BeginInsertAppend(bfInserted);
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  // With no record to edit, the call starts an insert instead, and its events are those of an
  // insert.
  if (!hasRecord_) return Insert();
  Fire(BeforeEdit);
  CheckOperation([] {}, OnEditError);
  GetCalcFields(activeBuffer_);
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Fire(AfterEdit);
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  // A handler can refuse the record by raising; the dataset then stays in edit or insert mode with
  // the values kept.
  Fire(BeforePost);
  CheckOperation(
      [this] {
        // Put the cursor where the record goes: at the end for an append,
        // in front of the record that was current for an insert.
        if (state_ == TDataSetState::dsInsert) {
          // The place is found again on each attempt, so a retry asked for by OnPostError does not
          // depend on where the failed one left the cursor.
          switch (GetBookmarkFlag(activeBuffer_)) {
            case bfEOF:
              InternalLast();
              break;
            case bfBOF:
              InternalFirst();
              break;
            default:
              InternalSetToRecord(activeBuffer_);
          }
        } else {
          InternalSetToRecord(activeBuffer_);
        }
        InternalPost();
      },
      OnPostError);
  // Reached only when the record is stored. After a failed post the state is unchanged, so the
  // values can be corrected and posted again, or cancelled.
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel);
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  // Reads the stored record over the buffer, which is what throws the edited values away; after a
  // cancelled insert it brings back the record at the cursor.
  Resync();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it means cancelling. This has to come
  // before the test for an empty dataset, because hasRecord_ is false during an insert.
  if (state_ == TDataSetState::dsInsert) return Cancel();
  if (!hasRecord_) DatabaseError("Cannot perform this operation on an empty dataset", this);
  // The record goes as it is stored; unposted edits go with it.
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        InternalSetToRecord(activeBuffer_);
        InternalDelete();
      },
      OnDeleteError);
  // The deleted record is still in the buffer, so a neighbour is loaded in its place, or an empty
  // record when it was the last one left.
  Resync();
  Fire(AfterDelete);
  DoAfterScroll();
}

// Run before each move and each insert, so no record is left half edited: a changed one is posted,
// an unchanged one cancelled. If the post fails, its error also stops the move that asked for it.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    if (modified_)
      Post();
    else
      Cancel();
  }
}

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark is the answer for a closed dataset, for no current record, which includes a
  // record being inserted, and for a table without bookmarks. GotoBookmark accepts an empty one
  // and does nothing.
  if (!Active() || !hasRecord_ || bookmarkSize_ <= 0) return {};
  TBookmark b(static_cast<std::size_t>(bookmarkSize_));
  GetBookmarkData(activeBuffer_, b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  if (hasRecord_) InternalSetToRecord(activeBuffer_);
  // Only the address of the bytes is passed, without their length, so the bookmark must be one
  // that GetBookmark of this dataset returned.
  InternalGotoBookmark(bookmark.data());
  Resync();
  DoAfterScroll();
}

// The base knows no order of records and answers 0 without looking at either bookmark, so a 0 from
// here does not prove that they mark the same record.
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) {
  return 0;
}

// Only remembers the switch. The current record is not read again here, so the position stays as
// it is, whether or not the record passes the filter.
void TDataSet::DoSetFiltered(bool on) {
  filtered_ = on;
}

// Keeps its own copy of the text and does not parse it here, so an error in the text does not show
// at this point.
void TDataSet::DoSetFilterText(std::string_view text) {
  filterText_ = std::string(text);
}

}  // namespace kes::core
