// Line transports. A line session drives its RS-485 line only through the
// sixteen operations of TCommKestraAbstract, which keep the meanings of the
// serial interface the session was written for (records and codes in
// platform/SerialPort.h). The session relies on this calling order:
//  1. Opening: Close, Open, IsClosed (false = open); then, except on a
//     converter line, GetCommState, SetCommState, GetCommState, SetupComm,
//     GetCommTimeouts, SetCommTimeouts.
//  2. One exchange on a COM-port or remote-driver line: GetCommTimeouts,
//     SetCommTimeouts; unless SmartPI, EscapeCommFunction CLRDTR, SETRTS,
//     DrainWrite and PurgeComm 4, 1, 8, 2; one or two WriteFile calls
//     (frame, check byte); unless SmartPI, PurgeComm 8, 2 and
//     EscapeCommFunction CLRRTS, SETDTR; FlushWrite; when an answer is awaited ClearCommError,
//     FetchRead, ReadFile of 6 bytes, ReadFile of the rest; unless SmartPI, EscapeCommFunction
//     CLRDTR, SETRTS. A broadcast ends after the writing.
//  3. One exchange on a converter line: IsClosed (reopen when true), one
//     WriteFile of the whole frame, FlushWrite, then the same reading steps.
//  4. Closing: Close.
// All calls for one session come from one thread at a time; a transport
// has no lock of its own. Failures surface as false or short counts only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SerialPort.h"

namespace kes::lines {

using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::TSerialPort;

class TRSSession;

class TCommKestraAbstract {
 public:
  explicit TCommKestraAbstract(TRSSession* owner) : Owner(owner) {}
  virtual ~TCommKestraAbstract() = default;
  TCommKestraAbstract(const TCommKestraAbstract&) = delete;
  TCommKestraAbstract& operator=(const TCommKestraAbstract&) = delete;

  // After the frame has been written: a datagram transport sends here.
  virtual void FlushWrite() = 0;
  // Before the answer is read: a datagram transport fetches it here.
  virtual void FetchRead() = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  // Opens "COM<n>" or "\\.\COM<n>" (or a device path); the result is the
  // handle, -1 on failure. Callers judge success by IsClosed.
  virtual intptr_t Open(const std::string& fileName) = 0;
  virtual bool GetCommState(DCB& dcb) = 0;
  virtual bool SetCommState(const DCB& dcb) = 0;
  virtual bool GetCommTimeouts(COMMTIMEOUTS& t) = 0;
  virtual bool SetCommTimeouts(const COMMTIMEOUTS& t) = 0;
  virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;
  virtual bool EscapeCommFunction(uint32_t code) = 0;
  virtual bool PurgeComm(uint32_t flags) = 0;
  // Before the output is purged: waits, bounded, until what was written has
  // left, so that a frame wanting no answer is not discarded unsent.
  virtual void DrainWrite() {}
  virtual bool WriteFile(const void* data, uint32_t count, uint32_t& written) = 0;
  virtual bool ReadFile(void* data, uint32_t count, uint32_t& read) = 0;
  virtual bool ClearCommError(uint32_t& errors, COMSTAT* stat) = 0;

  TRSSession* const Owner;
  // Handle of the open port; -1 while closed.
  intptr_t Handle = -1;
};

// COM port n: "COM<n>" / "\\.\COM<n>" open the device that ComPortPath(n)
// names; any other name is taken as a device path.
class TComKestra : public TCommKestraAbstract {
 public:
  using TCommKestraAbstract::TCommKestraAbstract;
  ~TComKestra() override { Close(); }

  void FlushWrite() override {}
  void FetchRead() override {}
  void Close() override;
  bool IsClosed() override { return Handle == -1; }
  intptr_t Open(const std::string& fileName) override;
  bool GetCommState(DCB& dcb) override { return port_.GetState(dcb); }
  bool SetCommState(const DCB& dcb) override { return port_.SetState(dcb); }
  bool GetCommTimeouts(COMMTIMEOUTS& t) override { return port_.GetTimeouts(t); }
  bool SetCommTimeouts(const COMMTIMEOUTS& t) override { return port_.SetTimeouts(t); }
  bool SetupComm(uint32_t in, uint32_t out) override { return port_.SetupQueues(in, out); }
  bool EscapeCommFunction(uint32_t code) override { return port_.EscapeFunction(code); }
  bool PurgeComm(uint32_t flags) override { return port_.Purge(flags); }
  void DrainWrite() override { port_.DrainOutput(); }
  bool WriteFile(const void* data, uint32_t count, uint32_t& written) override {
    return port_.Write(data, count, written);
  }
  bool ReadFile(void* data, uint32_t count, uint32_t& read) override {
    return port_.Read(data, count, read);
  }
  bool ClearCommError(uint32_t& errors, COMSTAT* stat) override {
    return port_.ClearError(errors, stat);
  }

  // The device path a port name stands for.
  static std::string DevicePath(const std::string& fileName);

 private:
  TSerialPort port_;
};

// The base of the transports that have no serial port under them (a
// converter over UDP, a remote line driver): the control block, the
// time-outs, the queues, the line signals and the purges have nothing to do
// and report success, and the line reports no error.
class TNetworkKestra : public TCommKestraAbstract {
 public:
  using TCommKestraAbstract::TCommKestraAbstract;
  bool GetCommState(DCB&) override { return true; }
  bool SetCommState(const DCB&) override { return true; }
  bool GetCommTimeouts(COMMTIMEOUTS&) override { return true; }
  bool SetCommTimeouts(const COMMTIMEOUTS&) override { return true; }
  bool SetupComm(uint32_t, uint32_t) override { return true; }
  bool EscapeCommFunction(uint32_t) override { return true; }
  bool PurgeComm(uint32_t) override { return true; }
  bool ClearCommError(uint32_t& errors, COMSTAT* stat) override {
    errors = 0;
    if (stat) *stat = COMSTAT{};
    return true;
  }
};

}  // namespace kes::lines
