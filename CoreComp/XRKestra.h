// TXRKestra: the transport of a line handed to a remote line driver (the
// line kind "ObmenXMLRPC"). Each request frame the session writes is relayed
// through the link TfrRPC without the session cipher and without its check
// byte; the answer is served to the session ciphered again with the same key
// and with a fresh check byte, as the line itself would have carried it.
//
// A status poll is answered from the link's event queue: its SendData answers
// false after taking the answer, so WriteFile then reports 0 bytes written
// but returns true, and the exchange still reads that answer.
//
// Threads: the line's user only (see CommKestra.h); the link shares its
// state with the call-back thread under its own lock.
#pragma once

#include <memory>

#include "CoreComp/CommKestra.h"
#include "CoreComp/Frame.h"
#include "CoreComp/UfrRPC.h"

namespace kes::lines {

class TXRKestra : public TNetworkKestra {
 public:
  explicit TXRKestra(TRSSession* owner);
  ~TXRKestra() override;

  void FlushWrite() override {}
  void FetchRead() override {}
  void Close() override;
  bool IsClosed() override { return !link_->IsConnected(); }
  // The name is ignored: the driver and the line come from the settings.
  intptr_t Open(const std::string& fileName) override;
  bool WriteFile(const void* data, uint32_t count, uint32_t& written) override;
  bool ReadFile(void* data, uint32_t count, uint32_t& read) override;

  TfrRPC& Link() { return *link_; }

 private:
  std::unique_ptr<TfrRPC> link_;
  TFrame in_;            // the answer being served
  bool served_ = false;  // the answer of the last relayed frame has been taken
  uint8_t key_ = 0;      // the cipher key of the last relayed frame
};

}  // namespace kes::lines
