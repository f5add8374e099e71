// core/dataset: in-memory tables for the configuration base.
//
// What this folder offers the core:
// - TDataSet (this header): the dataset framework that TKMemTable stands on:
//   field definitions, fields with typed access (AsString, AsInteger ...),
//   navigation, editing, bookmarks, the filter switch and the published events
//   as hooks. One active record buffer, plus the calculation and filter
//   buffers of a descendant; nothing displays rows, so there is no buffer ring.
// - TKMemTable (KMemTable.h): the records in memory, blob fields through
//   TKMemoryStream, Locate, the text filter.
// - TKFilterParser (KFilterParser.h): the filter language.
// - TXmlSql (XmlSql.h): a dataset document into a TKMemTable.
// - TryTextToNumber / TryTextToBoolean / TryTextToDateTime (TextConversion.h).
//
// Threads: a dataset, its fields and streams belong to one thread at a time
// (in the core, the main thread); nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/Streams.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

namespace kes::core {

// Errors of the dataset layer; messages as the operator sees them.
class EDatabaseError : public platform::Exception {
 public:
  using Exception::Exception;
};

// The silent exception: an operation given up on purpose (an error event
// answered daAbort).
class EAbort : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Field type codes: the ordinals that dataset documents write ("type").
// The underlying byte also carries codes beyond the list (refused at open).
enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};
inline constexpr int kFieldTypeCount = 38;
// "ftString" ...; a code beyond the list gives its number.
std::string FieldTypeName(int code);
bool IsBlobType(TFieldType type);

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TDataAction { daFail, daAbort, daRetry };

// Locate options, combined with |.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

// A bookmark as the dataset hands it out; empty means none.
using TBookmark = std::vector<uint8_t>;

// Strings and variable bytes longer than this are refused when a field is
// made: every read of such a field fills a buffer of Size + 2 bytes, so a
// document naming a size of two thousand million would exhaust memory.
inline constexpr int32_t kMaxStringSize = 8192;  // bytes
// The field size of a GUID: its braced text.
inline constexpr int32_t kGuidSize = 38;  // characters

// The native buffers of ftDate (days from 1 January of year 1, 32-bit),
// ftTime (milliseconds of the day, 32-bit) and ftDateTime (a double of
// days times 86 400 000 plus milliseconds). Dates outside the years 1 to
// 9999 raise "Range check error".
void DateTimeToNative(TFieldType type, platform::TDateTime value, void* out);
platform::TDateTime NativeToDateTime(TFieldType type, const void* in);

// Raises EDatabaseError, the message prefixed with "<name>: " when the
// dataset has a component name.
class TDataSet;
[[noreturn]] void DatabaseError(std::string_view message, const TDataSet* dataSet = nullptr);

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
};

class TFieldDefs {
 public:
  void Add(std::string_view name, TFieldType type, int32_t size = 0, bool required = false);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const TFieldDef& operator[](int i) const { return items_[static_cast<std::size_t>(i)]; }
  // Without regard to case; nullptr when absent.
  const TFieldDef* Find(std::string_view name) const;

 private:
  std::vector<TFieldDef> items_;
};

// A field of a dataset: a typed view of one value of the current record. The
// value lives in the dataset's record buffers; a field holds none itself.
class TField {
 public:
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int32_t Size() const { return size_; }
  bool Required() const { return required_; }
  TFieldKind FieldKind() const { return kind_; }
  bool IsBlob() const { return IsBlobType(type_); }
  // Bytes of the field's native buffer for GetData / SetData.
  virtual int32_t DataSize() const = 0;

  bool IsNull() const;
  // Sets the field null.
  void Clear();
  // The native value; false when null. `buffer` may be null (null state only).
  bool GetData(void* buffer) const;
  // nullptr sets null. The dataset must be in a writing state.
  void SetData(const void* buffer);

  virtual std::string AsString() const = 0;
  virtual void SetAsString(std::string_view text) = 0;
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual platform::TDateTime AsDateTime() const;
  virtual void SetAsDateTime(platform::TDateTime value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  // Null for a null field; texts (and bytes) as text, whole numbers as
  // Integer (Word, Int64 for those types), booleans, reals, date-times.
  platform::TVariant AsVariant() const;

  // Set by the dataset that lays the field out: the place of its entry in
  // the dataset's own layout (-1 while unbound).
  int LayoutIndex() const { return layoutIndex_; }
  void SetLayoutIndex(int index) { layoutIndex_ = index; }

 protected:
  TField(TDataSet& dataSet, std::string_view name, TFieldType type, int32_t size, bool required,
         TFieldKind kind);
  [[noreturn]] void AccessError(const char* asType) const;

 private:
  friend class TDataSet;
  TDataSet* dataSet_;
  std::string name_;
  TFieldType type_;
  int32_t size_;
  bool required_;
  TFieldKind kind_;
  bool defaultField_ = false;
  int layoutIndex_ = -1;
};

class TStringField : public TField {
 public:
  TStringField(TDataSet& ds, std::string_view name, int32_t size, bool required, TFieldKind kind);
  int32_t DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  platform::TDateTime AsDateTime() const override;
  void SetAsDateTime(platform::TDateTime value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc: whole numbers of 16 or 32 bits.
class TIntegerField : public TField {
 public:
  TIntegerField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                TFieldKind kind);
  int32_t DataSize() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsInteger() != 0; }
  void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
};
class TSmallintField : public TIntegerField {
 public:
  TSmallintField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TIntegerField(ds, n, ftSmallint, req, k) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TIntegerField(ds, n, ftWord, req, k) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TIntegerField(ds, n, ftAutoInc, req, k) {}
};

class TLargeintField : public TField {
 public:
  TLargeintField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind);
  int32_t DataSize() const override { return 8; }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
};

class TBooleanField : public TField {
 public:
  TBooleanField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind);
  int32_t DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
};

// ftFloat and ftCurrency: a double.
class TFloatField : public TField {
 public:
  TFloatField(TDataSet& ds, std::string_view name, TFieldType type, bool required, TFieldKind kind);
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
};
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TFloatField(ds, n, ftCurrency, req, k) {}
};

// ftDate, ftTime, ftDateTime in their native buffers (day numbers from
// 1 January of year 1, milliseconds of the day).
class TDateTimeField : public TField {
 public:
  TDateTimeField(TDataSet& ds, std::string_view name, TFieldType type, bool required,
                 TFieldKind kind);
  int32_t DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
  std::string AsString() const override;
  // Read by the field's reader: a date, a time, or a date and time.
  void SetAsString(std::string_view text) override;
  platform::TDateTime AsDateTime() const override;
  void SetAsDateTime(platform::TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
};
class TDateField : public TDateTimeField {
 public:
  TDateField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TDateTimeField(ds, n, ftDate, req, k) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TDateTimeField(ds, n, ftTime, req, k) {}
};

// ftVarBytes: a 16-bit length and the bytes.
class TVarBytesField : public TField {
 public:
  TVarBytesField(TDataSet& ds, std::string_view name, int32_t size, bool required, TFieldKind kind);
  int32_t DataSize() const override { return Size() + 2; }
  // The bytes as they are.
  std::string AsString() const override;
  void SetAsString(std::string_view bytes) override;
};

// ftBlob, ftMemo, ftGraphic: read and written through the dataset's blob
// streams, never through GetData.
class TBlobField : public TField {
 public:
  TBlobField(TDataSet& ds, std::string_view name, TFieldType type, bool required, TFieldKind kind);
  int32_t DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(std::string_view bytes) override;
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target) const;
};
class TMemoField : public TBlobField {
 public:
  TMemoField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TBlobField(ds, n, ftMemo, req, k) {}
};
class TGraphicField : public TBlobField {
 public:
  TGraphicField(TDataSet& ds, std::string_view n, bool req, TFieldKind k)
      : TBlobField(ds, n, ftGraphic, req, k) {}
};

// ftGuid: the braced text of 38 characters.
class TGuidField : public TField {
 public:
  TGuidField(TDataSet& ds, std::string_view name, bool required, TFieldKind kind);
  int32_t DataSize() const override { return kGuidSize + 1; }
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
};

// The dataset: state, fields, navigation and editing over the operations a
// descendant supplies (the protected virtuals below).
class TDataSet {
 public:
  explicit TDataSet(std::string_view name = {});
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // The component name: messages of the dataset layer carry it.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name); }

  // --- Fields ---
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i) const { return *fields_[static_cast<std::size_t>(i)]; }
  // Without regard to case.
  TField* FindField(std::string_view name) const;
  // Raises "Field 'X' not found".
  TField& FieldByName(std::string_view name) const;
  // A field of the dataset's own (kept over close and open); closed only.
  TField& CreateField(std::string_view name, TFieldType type, int32_t size = 0,
                      bool required = false, TFieldKind kind = fkData);
  // Whether the fields were made from the field definitions at open (and
  // are destroyed at close).
  bool DefaultFields() const { return defaultFields_; }
  // Changes whenever a field is made or destroyed, so a reader may keep a
  // field it looked up for as long as the number stays.
  uint64_t FieldsGeneration() const { return fieldsGeneration_; }

  // --- State ---
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  void Open();
  void Close();
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }

  // --- Navigation ---
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !hasRecord_ && state_ != TDataSetState::dsInsert; }
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int n) { DoSetRecNo(n); }

  // --- Editing ---
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified record, cancels an unmodified one; the dataset must be open.
  void CheckBrowseMode();
  void CheckActive() const;

  // --- Bookmarks ---
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& b1, const TBookmark& b2);

  // --- Filter ---
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on) { DoSetFiltered(on); }
  const std::string& Filter() const { return filterText_; }
  void SetFilter(std::string_view text) { DoSetFilterText(text); }

  // --- Field values (for the fields) ---
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;

  // --- Published events ---
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TDataSetErrorEvent =
      std::function<void(TDataSet&, const std::exception&, TDataAction& action)>;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, OnCalcFields, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // --- What a descendant supplies ---
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalAddRecord(uint8_t* buffer, bool append) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalSetToRecord(uint8_t* buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(const uint8_t* buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(uint8_t* buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  virtual void InternalInitFieldDefs() {}
  virtual void ClearBuffers();
  // Releases what the calculated part of a buffer holds and nulls it.
  virtual void ClearCalcFields(uint8_t* /*buffer*/) {}
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void DoSetRecNo(int /*n*/) {}
  virtual void DoSetFiltered(bool on);
  virtual void DoSetFilterText(std::string_view text);

  // --- What the framework offers a descendant ---
  // The current record's buffer; nullptr when there is no current record
  // (an empty table in browse state).
  uint8_t* ActiveBuffer() const;
  uint8_t* CalcBuffer() const { return calcBuffer_; }
  // Enters a passing state (calculation, filter); returns the one to restore.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state) { state_ = state; }
  // Computes the calculated fields of `buffer` (calculation state meanwhile).
  void GetCalcFields(uint8_t* buffer);
  // A field's value changed (marks the record modified, recalculates).
  void DataEvent_FieldChange(TField& field);
  // Re-reads the current record after the cursor was moved or the data changed.
  void Resync();
  void CreateFields();
  void DestroyFields();
  // Calculated fields of the open dataset.
  int CalcFieldCount() const { return calcFieldCount_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }

 private:
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void FreeBuffers();
  void BeginInsertAppend(TBookmarkFlag flag);
  // Runs one of the editing operations with its error event.
  template <typename Op>
  void CheckOperation(Op op, const TDataSetErrorEvent& onError);

  std::string name_;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool defaultFields_ = false;
  TDataSetState state_ = TDataSetState::dsInactive;
  uint8_t* activeBuffer_ = nullptr;
  uint8_t* calcBuffer_ = nullptr;
  bool hasRecord_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool filtered_ = false;
  bool autoCalcFields_ = true;
  std::string filterText_;
  int bookmarkSize_ = 0;
  int calcFieldCount_ = 0;
  uint64_t fieldsGeneration_ = 0;
};

}  // namespace kes::core
