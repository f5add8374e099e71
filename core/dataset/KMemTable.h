// TKMemTable: a dataset held entirely in memory, filled from a dataset
// document (TXmlSql) and read back by field names.
//
// Records are separate heap blocks reached through clusters of 1024
// references, so appending never moves a record and inserting or deleting
// moves references only. Texts, variable bytes and blobs live in shared
// reference-counted blocks: reading a record into a buffer copies the fixed
// part and counts references. Each record opens with a bit map of which
// fields hold a value.
//
// A blob stream (TKMemoryStream) may outlive the record buffer it was made on
// (the record re-read, the table closed or destroyed): a write stream then
// keeps what was written to itself and drops it when destroyed, a read stream
// keeps showing the bytes it holds a reference to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/DataSet.h"

namespace kes::core {

class TKFilterParser;
class TKMemoryStream;

// A shared value block: reference count, byte length, then the bytes.
struct TMemBlock {
  int32_t RefCount;
  int32_t Length;
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One entry of the record layout.
struct TMemFieldDef {
  TField* Field = nullptr;
  std::string Name;
  uint8_t DataType = 0;
  int32_t Size = 0;
  bool Required = false;
  uint8_t FieldKind = 0;
  int32_t Offset = 0;
  // Place of the field's bit in the null map of its kind.
  int32_t NullIndex = 0;
};

// Records per cluster of the record store.
inline constexpr int kClusterSize = 1024;
// The layout is addressed with 16-bit offsets.
inline constexpr int32_t kMaxRecordSize = 65535;  // bytes

class TKMemTable : public TDataSet {
 public:
  explicit TKMemTable(std::string_view name = {});
  ~TKMemTable() override;

  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;

  // The first record (passing the filter) whose key fields, named in
  // `keyFields` separated by ";", hold the key values; it becomes current.
  // loCaseInsensitive folds only the Cyrillic letters of texts, so that
  // "ёжик" is found for "ЁЖИК"; loPartialKey matches texts by their start.
  bool Locate(std::string_view keyFields, const platform::TVariant& keyValue,
              TLocateOptions options);
  bool Locate(std::string_view keyFields, const std::vector<platform::TVariant>& keyValues,
              TLocateOptions options);

  // Layout figures (valid while open).
  int DataSize() const { return dataSize_; }
  int RecordSize() const { return recordSize_; }
  // Clusters of the record store (one per 1024 records or part thereof).
  int ClusterCount() const { return static_cast<int>(clusters_.size()); }

 protected:
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = recordCount_; }
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalAddRecord(uint8_t* buffer, bool append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override;
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
  void InternalInitFieldDefs() override;
  void ClearBuffers() override;
  void ClearCalcFields(uint8_t* buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void DoSetRecNo(int n) override;
  void DoSetFiltered(bool on) override;
  void DoSetFilterText(std::string_view text) override;

  // Whether record i passes the filter text and the filter event.
  bool FilterTest(int32_t index);
  // The buffer field values are read from and written to: the calculation
  // buffer, the filter buffer, or the current record's.
  uint8_t* ActiveRecBuf() const;

 private:
  friend class TKMemoryStream;

  std::string Where(const char* method) const;
  void CalcFieldOffset();
  const TMemFieldDef& Entry(const TField& field);
  uint8_t*& Slot(int32_t index) {
    return clusters_[static_cast<std::size_t>(index / kClusterSize)][index % kClusterSize];
  }
  void GrowIfFull();
  uint8_t* NewRecordFrom(const uint8_t* buffer);
  void FreeRecord(uint8_t*& record);
  void AddRefs(uint8_t* buffer, bool withCalc);
  void ReleaseRefs(uint8_t* buffer, bool withCalc);
  void ResetBuffer(uint8_t* buffer);
  void SetNullBit(uint8_t* buffer, const TMemFieldDef& e, bool hasValue);
  bool NullBit(const uint8_t* buffer, const TMemFieldDef& e) const;
  void DetachStreams(const uint8_t* buffer);
  void BlobStreamClosed(TKMemoryStream& stream);

  std::vector<TMemFieldDef> layout_;
  std::vector<uint8_t**> clusters_;
  int32_t recordCount_ = 0;
  int32_t cursor_ = -1;
  int32_t dataSize_ = 0;
  int32_t recordSize_ = 0;
  bool open_ = false;
  int32_t filteredCount_ = 0;
  bool filteredCountStale_ = true;
  // Whether the filter text holds more than blanks and control characters.
  bool hasFilterText_ = false;
  std::vector<uint8_t*> buffers_;
  uint8_t* filterBuffer_ = nullptr;
  // The stored record the filter text reads in place of the filter buffer.
  uint8_t* storedRecordShown_ = nullptr;
  std::vector<TKMemoryStream*> writeStreams_;
  std::unique_ptr<TKFilterParser> parser_;
};

// One blob value of a record buffer, read or written.
class TKMemoryStream : public TCustomMemoryStream {
 public:
  // `refPlace` is where the buffer keeps the field's block reference.
  TKMemoryStream(TKMemTable& table, TField& field, uint8_t* refPlace, uint8_t* recordBuffer,
                 TBlobStreamMode mode);
  ~TKMemoryStream() override;
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  friend class TKMemTable;
  TKMemTable* table_;
  TField* field_;
  uint8_t* refPlace_;
  uint8_t* recordBuffer_;
  TBlobStreamMode mode_;
  TMemBlock* block_ = nullptr;
  int64_t capacity_ = 0;  // bytes of block_ (write mode)
};

}  // namespace kes::core
