/*
 * Keeps a dataset's records in memory and serves them to the TDataSet framework. Each stored
 * record is a byte array with a presence bitmap and the data fields; pointers to the records sit
 * in fixed-size clusters, in record order. The framework's buffers hold a copy of a record
 * followed by calculated fields and a bookmark. Strings and blobs live outside the record in
 * reference-counted blocks, so a copy of record bytes must be paired with AddRefs, and ReleaseRefs
 * must run before such bytes are overwritten or freed. Opening computes the layout that everything
 * else relies on, and closing drops it last.
 */
#include "core/dataset/KMemTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/dataset/KFilterParser.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::core {

using namespace kes::platform;

namespace {

// A block reference as a record stores it: a pointer, so a block outlives
// the table when a blob stream still holds it.
constexpr int32_t kRefWidth = static_cast<int32_t>(sizeof(TMemBlock*));
// Record buffers end with the bookmark (the record index) and its flag.
constexpr int32_t kBufferTail = 5;
// A block's length is 32-bit.
constexpr int64_t kMaxBlockLength = std::numeric_limits<int32_t>::max();  // bytes

// Records hold a counted pointer for these types, so their bytes must not be copied or cleared
// without adjusting the counts.
bool IsRefType(uint8_t t) {
  return t == ftString || t == ftVarBytes || t == ftBlob || t == ftMemo || t == ftGraphic;
}

// Stored width of a type, or -1 for a type without storage.
int32_t TypeWidth(uint8_t t) {
  // The width also serves as the copy and comparison length for values held in place, so it must
  // match what SetFieldData stores. A boolean takes two bytes.
  switch (t) {
    case ftString:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
      return kRefWidth;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftGuid:
      return 16;
    default:
      return -1;
  }
}

// The types stored in place at their native width.
bool IsFixedType(uint8_t t) {
  // A GUID is left out although it has a fixed width: field buffers carry it as text, so it needs
  // converting and not copying.
  return t != ftGuid && !IsRefType(t) && TypeWidth(t) > 0;
}

// Header and bytes share one allocation. The new block starts with a count of 1 that belongs to
// the caller, so storing it in a record needs no AddRef. Without source bytes the contents are
// left unset for the caller to fill.
TMemBlock* NewBlock(const void* bytes, int64_t length) {
  if (length < 0 || length > kMaxBlockLength) throw ERangeError("Range check error");
  void* mem = std::malloc(sizeof(TMemBlock) + static_cast<std::size_t>(length));
  if (!mem) throw std::bad_alloc();
  auto* b = static_cast<TMemBlock*>(mem);
  b->RefCount = 1;
  b->Length = static_cast<int32_t>(length);
  if (bytes && length > 0) std::memcpy(b->Bytes(), bytes, static_cast<std::size_t>(length));
  return b;
}

void AddRef(TMemBlock* b) {
  if (b) ++b->RefCount;
}

void Release(TMemBlock* b) {
  if (b && --b->RefCount == 0) std::free(b);
}

TMemBlock* LoadRef(const uint8_t* place) {
  TMemBlock* b;
  // Copied bytewise because a record is packed: with a one-byte bitmap in front, a pointer may
  // start at offset 1, where a direct read would be misaligned.
  std::memcpy(&b, place, sizeof b);
  return b;
}

// Only writes the pointer. Releasing the block that was there and counting the new one is up to
// the caller.
void StoreRef(uint8_t* place, TMemBlock* b) {
  std::memcpy(place, &b, sizeof b);
}

// The GUID layout: a 32-bit, two 16-bit and eight single bytes, the first
// three little-endian, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidToText(const uint8_t* g) {
  // Maps each printed byte to its place in memory, reversing the three little-endian groups:
  // stored bytes 78 56 34 12 print as 12345678.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[g[order[i]] >> 4];
    s += hex[g[order[i]] & 15];
  }
  return s + "}";
}

void TextToGuid(std::string_view text, uint8_t* g) {
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  auto bad = [&] { throw EConvertError("'" + std::string(text) + "' is not a valid GUID value"); };
  // 38 characters are 32 digits, 4 dashes and 2 braces. This check also keeps every later index
  // into the text within bounds.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') bad();
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // bad() throws, so the return after it only satisfies the lambda's return type.
    bad();
    return 0;
  };
  std::size_t p = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[p] != '-') bad();
      ++p;
    }
    // Bytes are written as they are read, so a bad digit further on leaves g partly filled;
    // callers pass a scratch array, not the record.
    g[order[i]] = static_cast<uint8_t>(digit(text[p]) * 16 + digit(text[p + 1]));
    p += 2;
  }
}

// Locate's case rule: "ё" and "а".."я" become "Ё" and "А".."Я"; nothing
// else changes (Latin letters included).
inline uint8_t LocateFold(uint8_t c) {
  if (c == 0xB8) return 0xA8;
  if (c >= 0xE0) return static_cast<uint8_t>(c - 0x20);
  return c;
}

}  // namespace

TKMemTable::TKMemTable(std::string_view name)
    : TDataSet(name), parser_(std::make_unique<TKFilterParser>(this)) {}

TKMemTable::~TKMemTable() {
  // Closed here, while this class's overrides can still be reached; from the base destructor they
  // no longer could.
  Close();
  // Streams made on a closed table (none can write) and any left over.
  DetachStreams(nullptr);
}

std::string TKMemTable::Where(const char* method) const {
  return std::string("TKMemTable.") + method + "(" + Name() + "): ";
}

// --- Layout -------------------------------------------------------------------

void TKMemTable::CalcFieldOffset() {
  // A layout that is already filled keeps its entries and only gets new offsets; InternalOpen
  // empties it first to have it built from the fields.
  if (layout_.empty()) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Fields(i);
      TMemFieldDef e;
      e.Field = &f;
      e.Name = f.FieldName();
      e.DataType = f.DataType();
      e.Size = f.Size();
      e.Required = f.Required();
      e.FieldKind = f.FieldKind();
      layout_.push_back(e);
    }
  }
  // Data and calculated fields are numbered separately because each kind has its own bitmap.
  int nData = 0, nCalc = 0;
  for (auto& e : layout_) {
    if (e.FieldKind == fkData)
      e.NullIndex = nData++;
    else if (e.FieldKind == fkCalculated)
      e.NullIndex = nCalc++;
    else
      throw EDatabaseError("TMemTable.GetFieldOffset(" + Name() +
                           "): " + std::string("Неизвесный тип поля "_w) + e.Name);
  }
  // Lays out the fields of one kind one after another and returns the offset behind the last. It
  // counts in 64 bits and checks after each field, so the sum cannot wrap before the limit is
  // noticed.
  auto place = [&](uint8_t kind, int64_t offset) {
    for (auto& e : layout_) {
      if (e.FieldKind != kind) continue;
      int32_t w = TypeWidth(e.DataType);
      if (w < 0)
        throw EDatabaseError(Where("CalcFieldOffset.GetTypeSize") +
                             std::string("Неподдерживаемый тип поля "_w) +
                             FieldTypeName(e.DataType));
      e.Offset = static_cast<int32_t>(offset);
      offset += w;
      if (offset > kMaxRecordSize) throw ERangeError("Range check error");
    }
    return offset;
  };
  // With 8-byte pointers, data fields ftInteger, ftString and ftBoolean and a calculated ftFloat
  // give: bitmap at 0, fields at 1, 5 and 13, dataSize_ 15, calculated bitmap at 15, float at 16,
  // recordSize_ 24. A buffer then has the bookmark at 24 and its flag at 28.
  int64_t offset = place(fkData, (nData + 7) / 8);
  dataSize_ = static_cast<int32_t>(offset);
  offset += (nCalc + 7) / 8;
  if (offset > kMaxRecordSize) throw ERangeError("Range check error");
  offset = place(fkCalculated, offset);
  recordSize_ = static_cast<int32_t>(offset);
  // The index stored in the field lets Entry find its layout row without a search.
  for (std::size_t i = 0; i < layout_.size(); ++i)
    if (layout_[i].Field) layout_[i].Field->SetLayoutIndex(static_cast<int>(i));
}

const TMemFieldDef& TKMemTable::Entry(const TField& field) {
  int i = field.LayoutIndex();
  // The pointer test catches an index left over from another layout; such a field goes on to the
  // search by name.
  if (i >= 0 && i < static_cast<int>(layout_.size()) && layout_[i].Field == &field)
    return layout_[static_cast<std::size_t>(i)];
  auto fail = [&](std::string_view what) {
    throw EDatabaseError("TMemTable.GetFieldOffset(" + Name() + "): " + std::string(what) +
                         field.FieldName());
  };
  if (field.FieldKind() != fkData && field.FieldKind() != fkCalculated)
    fail("Неизвесный тип поля "_w);
  // The slow path looks for a row that no field object has claimed yet, compares its definition
  // with the field's and binds the two, so later calls take the short way.
  for (std::size_t k = 0; k < layout_.size(); ++k) {
    TMemFieldDef& e = layout_[k];
    if (e.Field || !SameText(e.Name, field.FieldName())) continue;
    // Integer and auto-increment fields are interchangeable, as both are stored in four bytes.
    bool sameType = e.DataType == field.DataType() ||
                    ((e.DataType == ftInteger || e.DataType == ftAutoInc) &&
                     (field.DataType() == ftInteger || field.DataType() == ftAutoInc));
    if (!sameType) fail("Несовпадение типа у заданного и табличного полей "_w);
    // A field of size 0 makes no claim about size and fits any row.
    if (field.Size() != 0 && e.Size != field.Size())
      fail("Несовпадение размера у заданного и табличного полей "_w);
    if (e.Required != field.Required())
      fail("Несовпадение признака обязательности у заданного и табличного полей "_w);
    e.Field = const_cast<TField*>(&field);
    e.Field->SetLayoutIndex(static_cast<int>(k));
    return e;
  }
  throw EDatabaseError("TMemTable.GetFieldOffset(" + Name() + "): " + std::string("поле "_w) +
                       field.FieldName() + std::string(" не найдено!"_w));
}

// --- Blocks and buffers -------------------------------------------------------

void TKMemTable::AddRefs(uint8_t* buffer, bool withCalc) {
  // Meant to follow a raw copy of record bytes: the pointers now exist twice, and each copy needs
  // its own count. Pass withCalc as false when only the data part was copied.
  for (const auto& e : layout_)
    if (IsRefType(e.DataType) && (withCalc || e.FieldKind == fkData))
      AddRef(LoadRef(buffer + e.Offset));
}

void TKMemTable::ReleaseRefs(uint8_t* buffer, bool withCalc) {
  for (const auto& e : layout_) {
    if (!IsRefType(e.DataType) || !(withCalc || e.FieldKind == fkData)) continue;
    Release(LoadRef(buffer + e.Offset));
    // Emptying the place makes a second call harmless and leaves no pointer to a freed block.
    StoreRef(buffer + e.Offset, nullptr);
  }
}

// The buffer must hold zeros or counted references. The order matters: write streams point into
// the buffer and are cut off first, and the blocks are released before the zeros erase the
// pointers to them.
void TKMemTable::ResetBuffer(uint8_t* buffer) {
  DetachStreams(buffer);
  ReleaseRefs(buffer, true);
  std::memset(buffer, 0, static_cast<std::size_t>(recordSize_ + kBufferTail));
}

// A set bit means the field has a value. NullIndex 10 is bit 2 of byte 1, counted from dataSize_
// for calculated fields and from the buffer's start for data fields.
void TKMemTable::SetNullBit(uint8_t* buffer, const TMemFieldDef& e, bool hasValue) {
  uint8_t* map = buffer + (e.FieldKind == fkCalculated ? dataSize_ : 0);
  uint8_t bit = static_cast<uint8_t>(1u << (e.NullIndex % 8));
  if (hasValue)
    map[e.NullIndex / 8] |= bit;
  else
    map[e.NullIndex / 8] &= static_cast<uint8_t>(~bit);
}

bool TKMemTable::NullBit(const uint8_t* buffer, const TMemFieldDef& e) const {
  const uint8_t* map = buffer + (e.FieldKind == fkCalculated ? dataSize_ : 0);
  return (map[e.NullIndex / 8] >> (e.NullIndex % 8)) & 1;
}

uint8_t* TKMemTable::AllocRecordBuffer() {
  // The zero fill is required: ResetBuffer will read the reference places, and random bytes there
  // would be taken for blocks. The list lets ClearBuffers reach every buffer handed out.
  auto* b = new uint8_t[static_cast<std::size_t>(recordSize_ + kBufferTail)]();
  buffers_.push_back(b);
  return b;
}

void TKMemTable::FreeRecordBuffer(uint8_t*& buffer) {
  if (!buffer) return;
  ResetBuffer(buffer);
  std::erase(buffers_, buffer);
  delete[] buffer;
  buffer = nullptr;
}

void TKMemTable::ClearBuffers() {
  // The blocks are released here, before the base does its own clearing.
  for (uint8_t* b : buffers_) ResetBuffer(b);
  TDataSet::ClearBuffers();
}

void TKMemTable::ClearCalcFields(uint8_t* buffer) {
  for (const auto& e : layout_) {
    if (e.FieldKind != fkCalculated || !IsRefType(e.DataType)) continue;
    Release(LoadRef(buffer + e.Offset));
    StoreRef(buffer + e.Offset, nullptr);
  }
  // Covers the calculated bitmap and values but stops at recordSize_, so the bookmark behind them
  // survives.
  std::memset(buffer + dataSize_, 0, static_cast<std::size_t>(recordSize_ - dataSize_));
}

void TKMemTable::InternalInitRecord(uint8_t* buffer) {
  ResetBuffer(buffer);
}

// Every field read and write goes through this choice, so the state alone decides which record a
// field shows. A stored record shown to the filter has only the data part: no calculated fields
// and no bookmark behind it.
uint8_t* TKMemTable::ActiveRecBuf() const {
  switch (State()) {
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return storedRecordShown_ ? storedRecordShown_ : filterBuffer_;
    default:
      return ActiveBuffer();
  }
}

// --- Record store -------------------------------------------------------------

void TKMemTable::GrowIfFull() {
  // Growing adds one cluster of empty slots and moves nothing, so records and existing slots keep
  // their addresses. It must run before recordCount_ is raised.
  if (static_cast<std::size_t>(recordCount_) < clusters_.size() * kClusterSize) return;
  if (recordCount_ == std::numeric_limits<int32_t>::max()) throw ERangeError("Range check error");
  clusters_.push_back(new uint8_t*[kClusterSize]());
}

uint8_t* TKMemTable::NewRecordFrom(const uint8_t* buffer) {
  // Copies only the data part; calculated values are worked out anew on each read. The minimum of
  // one byte covers a table without data fields.
  auto* r = new uint8_t[static_cast<std::size_t>(std::max(dataSize_, 1))];
  std::memcpy(r, buffer, static_cast<std::size_t>(dataSize_));
  AddRefs(r, false);
  return r;
}

void TKMemTable::FreeRecord(uint8_t*& record) {
  if (!record) return;
  ReleaseRefs(record, false);
  delete[] record;
  record = nullptr;
}

void TKMemTable::InternalAddRecord(uint8_t* buffer, bool /*append*/) {
  cursor_ = recordCount_;
  GrowIfFull();
  uint8_t* r = NewRecordFrom(buffer);
  // The count rises once the record exists, so a failed allocation does not leave an empty slot
  // counted as a record.
  ++recordCount_;
  Slot(cursor_) = r;
  filteredCountStale_ = true;
}

void TKMemTable::InternalPost() {
  uint8_t* active = ActiveRecBuf();
  if (State() == TDataSetState::dsEdit) {
    uint8_t*& r = Slot(cursor_);
    // The active buffer holds its own counts, so a block that did not change survives this release
    // and is counted again after the copy.
    ReleaseRefs(r, false);
    std::memcpy(r, active, static_cast<std::size_t>(dataSize_));
    AddRefs(r, false);
  } else if (State() == TDataSetState::dsInsert && cursor_ >= 0 && cursor_ < recordCount_) {
    // In front of the record at the cursor, the first one included.
    GrowIfFull();
    uint8_t* r = NewRecordFrom(active);
    ++recordCount_;
    // Runs from the top down so that no pointer is overwritten before it has moved. With four
    // records and the cursor at 1, slots 3, 2 and 1 move to 4, 3 and 2, and the new record takes
    // slot 1.
    for (int32_t i = recordCount_ - 1; i > cursor_; --i) Slot(i) = Slot(i - 1);
    Slot(cursor_) = r;
  } else {
    // An insert with no record at the cursor, as in an empty table, becomes an append.
    InternalAddRecord(active, true);
  }
  filteredCountStale_ = true;
}

void TKMemTable::InternalDelete() {
  if (cursor_ < 0 || cursor_ >= recordCount_) return;
  FreeRecord(Slot(cursor_));
  // Closes the gap from the cursor upward. The last slot then repeats its neighbour's pointer and
  // is cleared below, so that one record is not freed twice.
  for (int32_t i = cursor_; i < recordCount_ - 1; ++i) Slot(i) = Slot(i + 1);
  --recordCount_;
  Slot(recordCount_) = nullptr;
  // True once the last cluster holds no record: with two clusters, when recordCount_ has fallen to
  // kClusterSize.
  if (!clusters_.empty() &&
      static_cast<std::size_t>(recordCount_) <= (clusters_.size() - 1) * kClusterSize) {
    delete[] clusters_.back();
    clusters_.pop_back();
  }
  // After the last record is deleted the cursor falls back to the new last one, or to -1 when the
  // table is empty.
  if (cursor_ >= recordCount_) cursor_ = recordCount_ - 1;
  filteredCountStale_ = true;
}

// --- Open and close -----------------------------------------------------------

void TKMemTable::InternalInitFieldDefs() {
  // For fields the program defined itself, the definitions are rebuilt from them; calculated
  // fields are left out because they are not stored.
  if (FieldCount() == 0 || DefaultFields()) return;
  FieldDefs().Clear();
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& f = Fields(i);
    if (f.FieldKind() == fkData)
      FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required());
  }
}

void TKMemTable::InternalOpen() {
  InternalInitFieldDefs();
  if (FieldCount() == 0) CreateFields();
  // Rows left from earlier must go, or CalcFieldOffset would keep them instead of reading the
  // current fields.
  layout_.clear();
  CalcFieldOffset();
  cursor_ = -1;
  // Four bytes, the size of the int32 record index that serves as the bookmark.
  SetBookmarkSize(4);
  // Allocated after the layout, since recordSize_ is known only then, and zeroed so that its
  // reference places start out null.
  filterBuffer_ = new uint8_t[static_cast<std::size_t>(recordSize_ + kBufferTail)]();
  filteredCountStale_ = true;
  open_ = true;
}

void TKMemTable::InternalClose() {
  // Streams are cut off first, so none writes back into a buffer of a closed table. Records and
  // the filter buffer follow while layout_ still tells where their references are.
  DetachStreams(nullptr);
  for (int32_t i = 0; i < recordCount_; ++i) FreeRecord(Slot(i));
  for (uint8_t** c : clusters_) delete[] c;
  clusters_.clear();
  if (filterBuffer_) {
    ReleaseRefs(filterBuffer_, true);
    delete[] filterBuffer_;
    filterBuffer_ = nullptr;
  }
  recordCount_ = 0;
  cursor_ = -1;
  // The fields are told to forget their row before the layout is emptied and before default fields
  // are destroyed, after which these pointers would be invalid.
  for (auto& e : layout_)
    if (e.Field) e.Field->SetLayoutIndex(-1);
  layout_.clear();
  if (DefaultFields()) DestroyFields();
  dataSize_ = recordSize_ = 0;
  filteredCountStale_ = true;
  open_ = false;
}

// --- Reading records ----------------------------------------------------------

bool TKMemTable::FilterTest(int32_t index) {
  // Answers whether a record passes, without looking at Filtered(); callers test that themselves.
  // With neither a filter text nor a handler every existing record passes.
  if (index < 0 || index >= recordCount_) return false;
  // The temporary state makes ActiveRecBuf return the record under test, so filter text and
  // handler see its values. Each way out must restore it, the throwing ones too.
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  if (CalcFieldCount() == 0 && !OnFilterRecord) {
    // Only the filter text reads the record, and it only reads: it is shown
    // the stored record itself, without a copy and its reference counting.
    storedRecordShown_ = Slot(index);
    bool accepted = true;
    try {
      if (hasFilterText_) accepted = parser_->Accepts();
    } catch (...) {
      storedRecordShown_ = nullptr;
      RestoreState(old);
      throw;
    }
    storedRecordShown_ = nullptr;
    RestoreState(old);
    return accepted;
  }
  bool accepted = true;
  try {
    ResetBuffer(filterBuffer_);
    std::memcpy(filterBuffer_, Slot(index), static_cast<std::size_t>(dataSize_));
    // The copy must own its references before any handler runs, because a handler that sets a
    // field releases the block it replaces.
    AddRefs(filterBuffer_, false);
    GetCalcFields(filterBuffer_);
    if (hasFilterText_) accepted = parser_->Accepts();
    // The handler is asked only about records the text let through, and starts with accepted set
    // to true.
    if (accepted && OnFilterRecord) OnFilterRecord(*this, accepted);
  } catch (...) {
    ResetBuffer(filterBuffer_);
    RestoreState(old);
    throw;
  }
  // Emptied at once, so that the filter buffer does not keep blocks alive between tests.
  ResetBuffer(filterBuffer_);
  RestoreState(old);
  return accepted;
}

TGetResult TKMemTable::GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) {
  // Holds for each mode: with no records there is no slot to test or copy.
  if (recordCount_ == 0) return grBOF;
  TGetResult result = grOK;
  switch (mode) {
    case gmCurrent:
      if (cursor_ < 0 || cursor_ >= recordCount_ || (Filtered() && !FilterTest(cursor_)))
        result = grError;
      break;
    case gmNext:
      if (cursor_ < recordCount_ - 1) {
        // The search uses a local index and moves the cursor once the outcome is known. With
        // records 0 and 3 of five passing, a step from 0 lands on 3; the next step runs off the
        // end, leaves the cursor at 4 and returns grEOF.
        int32_t i = cursor_;
        do ++i;
        while (i < recordCount_ && Filtered() && !FilterTest(i));
        if (i < recordCount_) {
          cursor_ = i;
        } else {
          cursor_ = recordCount_ - 1;
          result = grEOF;
        }
      } else {
        result = grEOF;
      }
      break;
    case gmPrior:
      if (cursor_ > 0) {
        int32_t i = std::min(cursor_, recordCount_);
        do --i;
        while (i >= 0 && Filtered() && !FilterTest(i));
        // When nothing in front passes, i is -1 and the cursor goes with it, so a later gmNext
        // starts at record 0.
        cursor_ = i;
        if (i < 0) result = grBOF;
      } else {
        result = grBOF;
      }
      break;
  }
  if (result == grError && doCheck) throw EDatabaseError(Where("GetRecord") + "Invalid record");
  if (result != grOK) return result;
  // Clears the whole buffer, tail included, so it has to come before the bookmark is written. The
  // references are counted before the calculated fields are worked out from them.
  ResetBuffer(buffer);
  std::memcpy(buffer, Slot(cursor_), static_cast<std::size_t>(dataSize_));
  AddRefs(buffer, false);
  GetCalcFields(buffer);
  // The index makes the buffer traceable to its record later, in GetRecNo and InternalSetToRecord.
  // It is copied bytewise, as recordSize_ need not be a multiple of four.
  std::memcpy(buffer + recordSize_, &cursor_, 4);
  buffer[recordSize_ + 4] = bfCurrent;
  return grOK;
}

int TKMemTable::GetRecordCount() {
  CheckActive();
  if (!Filtered()) return recordCount_;
  // Counting runs the filter over the whole table, so the result is kept until a record, the
  // filter text or the filter switch changes.
  if (filteredCountStale_) {
    int32_t n = 0;
    for (int32_t i = 0; i < recordCount_; ++i)
      if (FilterTest(i)) ++n;
    filteredCount_ = n;
    // Cleared after the loop, so a filter that throws halfway leaves the count marked stale.
    filteredCountStale_ = false;
  }
  return filteredCount_;
}

int TKMemTable::GetRecNo() {
  // The framework leaves the cursor where its last move ended; the record
  // shown is the one in the active buffer.
  if (State() == TDataSetState::dsBrowse && ActiveBuffer())
    std::memcpy(&cursor_, ActiveBuffer() + recordSize_, 4);
  // Numbers start at 1: index 4 reads as 5, and a cursor in front of the first record reads as 1.
  return cursor_ < 0 ? 1 : cursor_ + 1;
}

void TKMemTable::DoSetRecNo(int n) {
  CheckBrowseMode();
  int32_t target = -1;
  if (!Filtered()) {
    if (n >= 1 && n <= recordCount_) target = n - 1;
  } else if (n >= 1) {
    // The n-th record that passes, searched over the whole table.
    int passed = 0;
    // ++passed is reached only for a record that passes. With indexes 1, 4 and 6 passing, n = 2
    // gives target 4.
    for (int32_t i = 0; i < recordCount_ && target < 0; ++i)
      if (FilterTest(i) && ++passed == n) target = i;
  }
  // A number out of range changes nothing and raises no scroll events.
  if (target < 0) return;
  DoBeforeScroll();
  cursor_ = target;
  Resync();
  DoAfterScroll();
}

// --- Bookmarks ----------------------------------------------------------------

void TKMemTable::GetBookmarkData(const uint8_t* buffer, uint8_t* data) {
  std::memcpy(data, buffer + recordSize_, 4);
}

void TKMemTable::SetBookmarkData(uint8_t* buffer, const uint8_t* data) {
  // Without data the bookmark becomes index 0, the first record.
  if (data)
    std::memcpy(buffer + recordSize_, data, 4);
  else
    std::memset(buffer + recordSize_, 0, 4);
}

TBookmarkFlag TKMemTable::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<TBookmarkFlag>(buffer[recordSize_ + 4]);
}

void TKMemTable::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
  buffer[recordSize_ + 4] = flag;
}

// A bookmark is a position, not an identity: after an insert or delete in front of it, the same
// value names another record.
void TKMemTable::InternalGotoBookmark(const uint8_t* bookmark) {
  int32_t b;
  std::memcpy(&b, bookmark, 4);
  if (b < 0 || b >= recordCount_)
    throw EDatabaseError(Where("InternalGotoBookmark") + "BookMark " + IntToStr(b) + " not found");
  int32_t old = cursor_;
  cursor_ = b;
  // A record hidden by the filter is not an error here; the cursor just returns to where it was.
  if (Filtered() && !FilterTest(b)) cursor_ = old;
}

void TKMemTable::InternalSetToRecord(uint8_t* buffer) {
  InternalGotoBookmark(buffer + recordSize_);
}

int TKMemTable::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  // An empty bookmark orders before any filled one, and two empty ones are equal.
  if (b1.empty() && b2.empty()) return 0;
  if (b2.empty()) return 1;
  if (b1.empty()) return -1;
  int32_t i1, i2;
  std::memcpy(&i1, b1.data(), 4);
  std::memcpy(&i2, b2.data(), 4);
  return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
}

// --- Filter -------------------------------------------------------------------

void TKMemTable::DoSetFiltered(bool on) {
  filteredCountStale_ = true;
  // The base switches the filter before First moves, so the search for the first record already
  // follows the new setting.
  TDataSet::DoSetFiltered(on);
  First();
}

void TKMemTable::DoSetFilterText(std::string_view text) {
  // Stale even when the text does not parse: the old tree is gone with it.
  filteredCountStale_ = true;
  // The parser goes first because it may throw; a text that does not parse is then not handed to
  // the base.
  parser_->SetFilter(text);
  TDataSet::DoSetFilterText(text);
  // A blank text leaves the parser without a tree, and Accepts would reject every record, so
  // FilterTest asks this flag before calling it.
  hasFilterText_ = !Trim(text).empty();
  First();
}

// --- Field values -------------------------------------------------------------

bool TKMemTable::GetFieldData(const TField& field, void* out) {
  uint8_t* buf = ActiveRecBuf();
  // With no record to read, the field counts as null.
  if (!buf) return false;
  const TMemFieldDef& e = Entry(field);
  const uint8_t* place = buf + e.Offset;
  auto* o = static_cast<uint8_t*>(out);
  // A null out asks only whether the field has a value; the answer comes from the presence bit
  // either way.
  if (o) {
    switch (e.DataType) {
      case ftString: {
        // The caller's buffer must have Size + 1 bytes. Zeroing it all ends the text with a zero
        // byte even at full length and gives an empty text when there is no block.
        std::memset(o, 0, static_cast<std::size_t>(e.Size) + 1);
        if (TMemBlock* b = LoadRef(place))
          std::memcpy(o, b->Bytes(), static_cast<std::size_t>(std::min(b->Length, e.Size)));
        break;
      }
      case ftVarBytes: {
        // The value is a two-byte length followed by the bytes, so the buffer must have Size + 2.
        std::memset(o, 0, static_cast<std::size_t>(e.Size) + 2);
        if (TMemBlock* b = LoadRef(place)) {
          auto len = static_cast<uint16_t>(std::min(b->Length, e.Size));
          std::memcpy(o, &len, 2);
          std::memcpy(o + 2, b->Bytes(), len);
        }
        break;
      }
      case ftBlob:
      case ftMemo:
      case ftGraphic:
        // Nothing is copied for these types; the contents are read through CreateBlobStream and
        // the caller learns only whether there is a value.
        break;
      case ftGuid: {
        std::memset(o, 0, static_cast<std::size_t>(kGuidSize) + 1);
        static const uint8_t zero[16] = {};
        // Sixteen zero bytes read back as an empty text, the counterpart of SetFieldData, which
        // stores an empty text as zeros.
        if (std::memcmp(place, zero, 16) != 0) {
          std::string t = GuidToText(place);
          std::memcpy(o, t.data(), t.size());
        }
        break;
      }
      default:
        // The fixed-width types, copied as stored.
        if (!IsFixedType(e.DataType))
          throw EDatabaseError(Where("GetFieldData") + std::string("Неподдерживаемый тип поля "_w) +
                               FieldTypeName(e.DataType));
        std::memcpy(o, place, static_cast<std::size_t>(TypeWidth(e.DataType)));
    }
  }
  return NullBit(buf, e);
}

// A null in clears the field. Values have the same form as in GetFieldData: zero-ended text,
// length and bytes, GUID text or the native fixed-width value.
void TKMemTable::SetFieldData(TField& field, const void* in) {
  uint8_t* buf = ActiveRecBuf();
  if (!buf) return;
  // A stored record shown to the filter is never written through.
  if (buf == storedRecordShown_) DatabaseError("Dataset not in edit or insert mode", this);
  const TMemFieldDef& e = Entry(field);
  uint8_t* place = buf + e.Offset;
  auto* data = static_cast<const uint8_t*>(in);
  switch (e.DataType) {
    case ftString: {
      TMemBlock* old = LoadRef(place);
      // The place is emptied before the release, so if NewBlock throws below, the record does not
      // point to a freed block.
      StoreRef(place, nullptr);
      Release(old);
      if (data) {
        // Stops at the first zero byte or at Size, whichever comes first: "ABCDEF" in a field of
        // size 4 is stored as "ABCD".
        auto len = strnlen(reinterpret_cast<const char*>(data), static_cast<std::size_t>(e.Size));
        StoreRef(place, NewBlock(data, static_cast<int64_t>(len)));
      }
      break;
    }
    case ftVarBytes: {
      TMemBlock* old = LoadRef(place);
      StoreRef(place, nullptr);
      Release(old);
      if (data) {
        uint16_t len;
        std::memcpy(&len, data, 2);
        // Never more than the field holds: reading copies into Size + 2 bytes.
        int32_t n = std::min<int32_t>(len, e.Size);
        StoreRef(place, NewBlock(data + 2, n));
      }
      break;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
      // Values come through the blob streams; clearing drops the bytes too,
      // so a null blob never reads back its old value.
      if (!data) {
        TMemBlock* old = LoadRef(place);
        StoreRef(place, nullptr);
        Release(old);
      }
      break;
    case ftGuid:
      if (data) {
        // Read whole before storing: a bad text leaves the old value.
        uint8_t guid[16] = {};
        if (data[0] != 0)
          TextToGuid(std::string_view(reinterpret_cast<const char*>(data),
                                      strnlen(reinterpret_cast<const char*>(data), kGuidSize + 1)),
                     guid);
        std::memcpy(place, guid, 16);
      }
      break;
    default:
      if (!IsFixedType(e.DataType))
        throw EDatabaseError(Where("SetFieldData") + std::string("Неподдерживаемый тип поля "_w) +
                             FieldTypeName(e.DataType));
      // Without a buffer the stored bytes stay; only the null bit changes.
      if (data) std::memcpy(place, data, static_cast<std::size_t>(TypeWidth(e.DataType)));
  }
  // Set after the value is in place, so a conversion that throws leaves the bit unchanged; the
  // change event follows once both agree.
  SetNullBit(buf, e, data != nullptr);
  DataEvent_FieldChange(field);
}

// --- Locate -------------------------------------------------------------------

bool TKMemTable::Locate(std::string_view keyFields, const TVariant& keyValue,
                        TLocateOptions options) {
  return Locate(keyFields, std::vector<TVariant>{keyValue}, options);
}

bool TKMemTable::Locate(std::string_view keyFields, const std::vector<TVariant>& keyValues,
                        TLocateOptions options) {
  DoBeforeScroll();
  // Posting first: a record posted after the search would move the one found.
  CheckBrowseMode();
  // A key is converted once to the form a record stores, so testing a record needs no variant
  // conversion.
  struct Key {
    const TMemFieldDef* e;
    bool null;
    std::string text;
    uint8_t bytes[16];
  };
  std::vector<Key> keys;
  std::size_t start = 0;
  // "A;B" gives A from index 0 and B from index 2; start then becomes 4, past the size of 3, and
  // the loop ends. Empty names are skipped, so "A;;B" also has two keys.
  while (start <= keyFields.size()) {
    std::size_t sep = keyFields.find(';', start);
    if (sep == std::string_view::npos) sep = keyFields.size();
    std::string name = Trim(keyFields.substr(start, sep - start));
    start = sep + 1;
    if (name.empty()) continue;
    TField& f = FieldByName(name);
    // The search reads stored records, which have no calculated part.
    if (f.FieldKind() != fkData)
      throw EDatabaseError(Where("Locate") + std::string("поле "_w) + name +
                           std::string(" не является полем данных"_w));
    Key k{&Entry(f), false, {}, {}};
    uint8_t t = k.e->DataType;
    // Of the types kept in blocks only strings can be searched.
    if (t != ftString && (t == ftVarBytes || IsRefType(t) || TypeWidth(t) < 0))
      throw EDatabaseError(Where("Locate.GetFieldSize") +
                           std::string("Неподдерживаемый тип поля "_w) + FieldTypeName(t));
    keys.push_back(std::move(k));
  }
  if (keys.size() != keyValues.size())
    throw EDatabaseError(Where("Locate") + IntToStr(static_cast<int64_t>(keyValues.size())) +
                         " key values for " + IntToStr(static_cast<int64_t>(keys.size())) +
                         " key fields");
  const bool fold = options & loCaseInsensitive;
  const bool partial = options & loPartialKey;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Key& k = keys[i];
    const TVariant& v = keyValues[i];
    k.null = v.IsNull() || v.IsEmpty();
    if (k.null) continue;
    switch (k.e->DataType) {
      case ftString:
        k.text = v.AsString();
        if (fold)
          for (char& c : k.text) c = static_cast<char>(LocateFold(static_cast<uint8_t>(c)));
        break;
      case ftSmallint: {
        int32_t n = v.AsInteger();
        // The cast below would wrap: 40000 would turn into -25536 and match a wrong record.
        if (n < -32768 || n > 32767) throw ERangeError("Range check error");
        auto x = static_cast<int16_t>(n);
        std::memcpy(k.bytes, &x, 2);
        break;
      }
      case ftWord: {
        uint16_t x = v.AsWord();
        std::memcpy(k.bytes, &x, 2);
        break;
      }
      case ftBoolean:
        k.bytes[0] = v.AsBoolean() ? 1 : 0;
        break;
      case ftInteger:
      case ftAutoInc: {
        int32_t x = v.AsInteger();
        std::memcpy(k.bytes, &x, 4);
        break;
      }
      case ftFloat:
      case ftCurrency: {
        double x = v.AsDouble();
        std::memcpy(k.bytes, &x, 8);
        break;
      }
      case ftDate:
      case ftTime:
      case ftDateTime:
        DateTimeToNative(static_cast<TFieldType>(k.e->DataType), v.AsDateTime(), k.bytes);
        break;
      case ftLargeint: {
        int64_t x = v.AsInt64();
        std::memcpy(k.bytes, &x, 8);
        break;
      }
      case ftGuid:
        TextToGuid(v.AsString(), k.bytes);
        break;
    }
  }

  auto matches = [&](const uint8_t* rec) {
    for (const Key& k : keys) {
      bool has = NullBit(rec, *k.e);
      // A null key matches only a field without a value. With has false and k.null true the test
      // below finds no difference and goes on to the next key.
      if (!has || k.null) {
        if (has != !k.null) return false;
        continue;
      }
      const uint8_t* place = rec + k.e->Offset;
      uint8_t t = k.e->DataType;
      if (t == ftString) {
        TMemBlock* b = LoadRef(place);
        std::size_t len = b ? static_cast<std::size_t>(b->Length) : 0;
        // A partial key has to be a prefix: "IV" finds "IVAN", while an exact search wants equal
        // lengths. Either way a missing block leaves only an empty key, so bytes is not read when
        // null.
        if (partial ? k.text.size() > len : k.text.size() != len) return false;
        const uint8_t* bytes = b ? b->Bytes() : nullptr;
        for (std::size_t j = 0; j < k.text.size(); ++j) {
          // The key was folded once beforehand; the stored text is folded byte by byte and stays
          // unchanged.
          uint8_t c = fold ? LocateFold(bytes[j]) : bytes[j];
          if (c != static_cast<uint8_t>(k.text[j])) return false;
        }
      } else if (t == ftBoolean) {
        // Booleans are compared by truth because any non-zero stored value means true; the other
        // fixed types must match bit for bit.
        uint16_t stored;
        std::memcpy(&stored, place, 2);
        if ((stored != 0) != (k.bytes[0] != 0)) return false;
      } else if (std::memcmp(place, k.bytes, static_cast<std::size_t>(TypeWidth(t))) != 0) {
        return false;
      }
    }
    return true;
  };

  // Takes the first match in record order. The cursor moves only on success, and Resync then
  // reloads the framework's buffers around it.
  for (int32_t i = 0; i < recordCount_; ++i) {
    if (Filtered() && !FilterTest(i)) continue;
    if (!matches(Slot(i))) continue;
    cursor_ = i;
    Resync();
    DoAfterScroll();
    return true;
  }
  return false;
}

// --- Blob streams -------------------------------------------------------------

std::unique_ptr<TStream> TKMemTable::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  uint8_t* buf = ActiveRecBuf();
  uint8_t* place = nullptr;
  if (buf) {
    const TMemFieldDef& e = Entry(field);
    if (!IsRefType(e.DataType))
      throw EDatabaseError(Where("CreateBlobStream") + std::string("Неподдерживаемый тип поля "_w) +
                           FieldTypeName(e.DataType));
    place = buf + e.Offset;
  }
  // A read without a record is allowed and gives an empty stream. A write needs a buffer that may
  // change, which a stored record shown to the filter is not.
  if ((!buf || buf == storedRecordShown_) && mode == bmWrite)
    DatabaseError("Dataset not in edit or insert mode", this);
  return std::make_unique<TKMemoryStream>(*this, field, place, buf, mode);
}

void TKMemTable::DetachStreams(const uint8_t* buffer) {
  // A null buffer cuts off every write stream, otherwise those writing into that buffer. A stream
  // without a table stores nothing when destroyed, so the freed or reused buffer is not touched.
  std::erase_if(writeStreams_, [&](TKMemoryStream* s) {
    if (buffer && s->recordBuffer_ != buffer) return false;
    s->table_ = nullptr;
    return true;
  });
}

void TKMemTable::BlobStreamClosed(TKMemoryStream& s) {
  // Taken off the list before anything below can throw, because the stream is about to disappear.
  std::erase(writeStreams_, &s);
  // The spare room of a written block goes back.
  if (s.block_ && s.capacity_ > s.block_->Length) {
    TMemBlock* exact = NewBlock(s.block_->Bytes(), s.block_->Length);
    Release(s.block_);
    s.block_ = exact;
  }
  // Whatever the field holds by now is replaced. The stream's count passes to the record, so
  // block_ is emptied and the destructor's Release does nothing.
  TMemBlock* old = LoadRef(s.refPlace_);
  StoreRef(s.refPlace_, s.block_);
  Release(old);
  s.block_ = nullptr;
  // If nothing was written there is no block and the field becomes null.
  SetNullBit(s.recordBuffer_, Entry(*s.field_), LoadRef(s.refPlace_) != nullptr);
  DataEvent_FieldChange(*s.field_);
}

TKMemoryStream::TKMemoryStream(TKMemTable& table, TField& field, uint8_t* refPlace,
                               uint8_t* recordBuffer, TBlobStreamMode mode)
    : table_(&table),
      field_(&field),
      refPlace_(refPlace),
      recordBuffer_(recordBuffer),
      mode_(mode) {
  switch (mode) {
    case bmRead:
      table_ = nullptr;  // a read stream needs nothing of the table after this
      if (refPlace_ && (block_ = LoadRef(refPlace_))) {
        // The stream's own count keeps the bytes readable after the record changes or the table
        // closes.
        AddRef(block_);
        SetPointer(block_->Bytes(), block_->Length);
      }
      break;
    case bmWrite: {
      // Writing starts from nothing: the old value is dropped now, not when the stream ends, so
      // the field has no contents in the meantime.
      TMemBlock* old = LoadRef(refPlace_);
      StoreRef(refPlace_, nullptr);
      Release(old);
      // Registered so that DetachStreams can reach it while refPlace_ points into a record buffer.
      table.writeStreams_.push_back(this);
      break;
    }
    default:
      throw EDatabaseError("TKMemoryStream.Create: Mode bmReadWrite not supported");
  }
}

TKMemoryStream::~TKMemoryStream() {
  // A detached stream skips the write-back, and its data is freed by the Release below.
  if (mode_ == bmWrite && table_) {
    try {
      table_->BlobStreamClosed(*this);
    } catch (...) {
      // The value is stored; what failed is the recalculation after it
      // (the calculated-fields handler), which the next read runs again.
    }
  }
  Release(block_);
}

int64_t TKMemoryStream::Write(const void* buffer, int64_t count) {
  if (mode_ != bmWrite) throw EDatabaseError("TKMemoryStream.Write: Operation not supported");
  if (count <= 0) return 0;
  int64_t size = Size();
  int64_t end = position_ + count;
  // Checked before anything is allocated or changed, so a write that is too long leaves the stream
  // as it was.
  if (end > kMaxBlockLength) throw ERangeError("Range check error");
  // Only this stream sees its block until it is destroyed, so the block
  // grows in place with room to spare: a blob loaded in chunks is copied a
  // few times, not once per chunk.
  if (!block_ || end > capacity_) {
    // Written in chunks of 100 bytes, the capacity goes 100, 200, 400: the third write needs 300
    // and gets twice the old 200. BlobStreamClosed trims the block to its length.
    int64_t cap = std::min<int64_t>(kMaxBlockLength, std::max<int64_t>(end, capacity_ * 2));
    TMemBlock* nb = NewBlock(nullptr, cap);
    if (block_) std::memcpy(nb->Bytes(), block_->Bytes(), static_cast<std::size_t>(size));
    Release(block_);
    block_ = nb;
    capacity_ = cap;
  }
  // A seek past the end leaves a gap that must not show unset memory. With size 10 and position
  // 15, writing 5 bytes zeroes 10 to 14 and gives length 20.
  if (position_ > size)
    std::memset(block_->Bytes() + size, 0, static_cast<std::size_t>(position_ - size));
  std::memcpy(block_->Bytes() + position_, buffer, static_cast<std::size_t>(count));
  // The larger of the two, so overwriting bytes in the middle does not shorten the value.
  block_->Length = static_cast<int32_t>(std::max(end, size));
  // The block may have moved, so the stream's view of its memory and size is renewed after each
  // write.
  SetPointer(block_->Bytes(), block_->Length);
  position_ = end;
  return count;
}

}  // namespace kes::core
