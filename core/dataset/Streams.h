// Byte streams of the dataset layer: the blob fields are read and written
// through them, and the base-table reader saves blob values into a memory
// stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kes::core {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes read (fewer at the end, 0 past it).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes written; a stream that cannot be written raises.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Everything from the current position to the end.
  std::string ReadAll();
  void WriteAll(std::string_view bytes);
  // Copies `count` bytes (0: the whole of `source` from its start).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over memory it does not own; descendants say what memory it is.
class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return size_; }
  const uint8_t* Memory() const { return memory_; }

 protected:
  void SetPointer(const uint8_t* memory, int64_t size) {
    memory_ = memory;
    size_ = size;
  }
  int64_t position_ = 0;

 private:
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
};

// A growable stream owning its bytes.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  const std::string& Bytes() const { return bytes_; }
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

}  // namespace kes::core
