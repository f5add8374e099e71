/*
 * Moves bytes between a caller's buffer and memory, and builds whole-stream reading, writing and
 * copying on the virtual Read, Write and Seek. Each memory stream keeps a single cursor that every
 * operation shares and advances, so bytes just written are read back only after seeking to where
 * they start.
 */
#include "core/dataset/Streams.h"

#include <algorithm>
#include <cstring>

namespace kes::core {

namespace {

// A target below 0 is clamped to 0, but nothing limits it above: in a 10-byte stream, offset -15
// from the end gives 0 and offset 5 gives 15.
int64_t NewPosition(int64_t current, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? current
                                                    : size;
  return std::max<int64_t>(0, base + offset);
}

}  // namespace

std::string TStream::ReadAll() {
  std::string out;
  int64_t left = Size() - Position();
  if (left <= 0) return out;
  out.resize(static_cast<std::size_t>(left));
  // Cuts the string back to what Read delivered, which may be less than was asked for.
  out.resize(static_cast<std::size_t>(Read(out.data(), left)));
  return out;
}

void TStream::WriteAll(std::string_view bytes) {
  Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 also rewinds the source, while any other count copies from where the source
  // stands.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char chunk[8192];
  int64_t done = 0;
  while (done < count) {
    int64_t n = source.Read(chunk, std::min<int64_t>(sizeof chunk, count - done));
    // A source that runs dry ends the copy early, so the result can be below `count`.
    if (n <= 0) break;
    Write(chunk, n);
    done += n;
  }
  return done;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = NewPosition(position_, size_, offset, origin);
  return position_;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // After a seek past the end, resize fills the gap with zero bytes: 3 bytes written at position 5
  // of an empty stream give a size of 8.
  auto end = static_cast<std::size_t>(position_ + count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = NewPosition(position_, Size(), offset, origin);
  return position_;
}

}  // namespace kes::core
