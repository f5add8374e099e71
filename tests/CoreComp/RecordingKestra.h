// TRecordingKestra: a fake line transport for the tests that records every
// call the session makes on it, in order, and keeps what was written; the
// "line" answers with the bytes of `answer` once the session has turned the
// line round (at FlushWrite).
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreComp/CommKestra.h"
#include "CoreComp/Frame.h"
#include "platform/SerialPort.h"

namespace kes::lines::fake {

class TRecordingKestra : public TCommKestraAbstract {
 public:
  using TCommKestraAbstract::TCommKestraAbstract;
  std::vector<std::string> calls;
  TFrame answer;
  TFrame written;
  uint32_t errorWord = 0;
  // Faults of the line: reads that throw, writes that write nothing, and
  // reads that deliver at most this many bytes each (0: all there are).
  bool throwOnRead = false;
  bool refuseWrites = false;
  uint32_t readChunk = 0;

  void FlushWrite() override {
    calls.push_back("FlushWrite");
    for (std::size_t i = 0; i < answer.Length(); ++i) input_.push_back(answer[i]);
  }
  void FetchRead() override { calls.push_back("FetchRead"); }
  void Close() override {
    calls.push_back("Close");
    Handle = -1;
  }
  bool IsClosed() override {
    calls.push_back("IsClosed");
    return Handle == -1;
  }
  intptr_t Open(const std::string& name) override {
    calls.push_back("Open " + name);
    Handle = 7;
    return Handle;
  }
  bool GetCommState(DCB& d) override {
    calls.push_back("GetCommState");
    d = dcb;
    return true;
  }
  bool SetCommState(const DCB& d) override {
    calls.push_back("SetCommState");
    dcb = d;
    return true;
  }
  bool GetCommTimeouts(COMMTIMEOUTS& t) override {
    calls.push_back("GetCommTimeouts");
    t = timeouts;
    return true;
  }
  bool SetCommTimeouts(const COMMTIMEOUTS& t) override {
    calls.push_back("SetCommTimeouts");
    timeouts = t;
    return true;
  }
  bool SetupComm(uint32_t in, uint32_t out) override {
    calls.push_back("SetupComm " + std::to_string(in) + " " + std::to_string(out));
    return true;
  }
  bool EscapeCommFunction(uint32_t code) override {
    calls.push_back("Escape " + std::to_string(code));
    return true;
  }
  void DrainWrite() override { calls.push_back("DrainWrite"); }
  bool PurgeComm(uint32_t flags) override {
    calls.push_back("Purge " + std::to_string(flags));
    if (flags & platform::PURGE_RXCLEAR) input_.clear();
    return true;
  }
  bool WriteFile(const void* data, uint32_t count, uint32_t& n) override {
    calls.push_back("Write " + std::to_string(count));
    if (refuseWrites) {
      n = 0;
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) written.Append(static_cast<const uint8_t*>(data)[i]);
    n = count;
    return true;
  }
  bool ReadFile(void* data, uint32_t count, uint32_t& n) override {
    calls.push_back("Read " + std::to_string(count));
    if (throwOnRead) throw std::runtime_error("read failed");
    n = 0;
    if (readChunk != 0 && count > readChunk) count = readChunk;
    auto* p = static_cast<uint8_t*>(data);
    while (n < count && !input_.empty()) {
      p[n++] = input_.front();
      input_.pop_front();
    }
    return true;
  }
  bool ClearCommError(uint32_t& errors, COMSTAT*) override {
    calls.push_back("ClearCommError");
    errors = errorWord;
    errorWord = 0;
    return true;
  }

  DCB dcb;
  COMMTIMEOUTS timeouts;

 private:
  std::deque<uint8_t> input_;
};

}  // namespace kes::lines::fake
