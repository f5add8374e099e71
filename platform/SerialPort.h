// Serial ports on termios, with the line settings, read time-outs, purge and
// error word of the serial interface that the line sessions are written for.
//
// The records keep the names and meanings of that interface (DCB,
// COMMTIMEOUTS, COMSTAT), so the transport above passes them through
// unchanged. What a Linux tty cannot do (line direction on a pseudo-terminal,
// abort of a transfer in progress) fails or does nothing, without side effects.
//
// A TSerialPort is not locked by itself: one thread at a time uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kes::platform {

// Line settings. Only the fields a tty has are applied: baud, data bits,
// parity, stop bits, RTS/CTS and XON/XOFF flow control; the rest is kept so
// that reading the settings back gives what was written.
struct DCB {
  uint32_t DCBlength = 28;
  uint32_t BaudRate = 9600;
  bool fBinary = true;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  uint8_t fDtrControl = 0;  // 0 disabled, 1 enabled, 2 handshake
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  bool fErrorChar = false;
  bool fNull = false;
  uint8_t fRtsControl = 0;  // 0 disabled, 1 enabled, 2 handshake, 3 toggle
  bool fAbortOnError = false;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
};

// Read and write time-outs in milliseconds. A read waits at most
// ReadTotalTimeoutMultiplier x count + ReadTotalTimeoutConstant (when either is
// not 0) and, once a byte has come, at most ReadIntervalTimeout between two
// bytes (when not 0); it then returns with the bytes it has. Interval
// kMaxTimeout with both totals 0 returns at once with what is waiting.
struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
  uint32_t cbInQue = 0;   // bytes received and not yet read
  uint32_t cbOutQue = 0;  // bytes written and not yet sent
};

inline constexpr uint32_t kMaxTimeout = 0xFFFFFFFFu;

// Line direction and modem lines (EscapeFunction).
inline constexpr uint32_t SETRTS = 3;
inline constexpr uint32_t CLRRTS = 4;
inline constexpr uint32_t SETDTR = 5;
inline constexpr uint32_t CLRDTR = 6;

// Purge flags.
inline constexpr uint32_t PURGE_TXABORT = 0x1;
inline constexpr uint32_t PURGE_RXABORT = 0x2;
inline constexpr uint32_t PURGE_TXCLEAR = 0x4;
inline constexpr uint32_t PURGE_RXCLEAR = 0x8;

// Error word bits (ClearError).
inline constexpr uint32_t CE_RXOVER = 0x0001;
inline constexpr uint32_t CE_OVERRUN = 0x0002;
inline constexpr uint32_t CE_RXPARITY = 0x0004;
inline constexpr uint32_t CE_FRAME = 0x0008;
inline constexpr uint32_t CE_BREAK = 0x0010;
inline constexpr uint32_t CE_IOE = 0x0400;  // the device failed or went away

// Last-error codes of the serial calls, per thread (GetLastCommError).
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// The error of the last failed serial call of the calling thread.
uint32_t GetLastCommError();
void SetLastCommError(uint32_t error);

// A read or write whose time-outs are all 0 would wait without end on the
// interface this layer stands in for; here it waits at most this long (ms),
// so a silent line can never hang its thread.
inline constexpr uint32_t kUnboundedSerialWaitMs = 60000;

class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort() { Close(); }
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens a tty (a serial device or a pseudo-terminal) in raw mode, 9600 8N1,
  // no flow control. False, with the last error set, when it cannot be opened
  // or is no tty.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool GetState(DCB& dcb) const;
  // False (and nothing changed) for a baud rate the tty has no speed for.
  bool SetState(const DCB& dcb);
  bool GetTimeouts(COMMTIMEOUTS& t) const;
  bool SetTimeouts(const COMMTIMEOUTS& t);
  // The kernel's queues have fixed sizes; accepted and ignored.
  bool SetupQueues(uint32_t inQueue, uint32_t outQueue);
  // SETRTS/CLRRTS/SETDTR/CLRDTR through the modem-line ioctls. On a tty
  // without modem lines (a pseudo-terminal) it fails and changes nothing else.
  bool EscapeFunction(uint32_t code);
  // The modem lines as last asked for (RTS bit 0, DTR bit 1), kept even where
  // the tty has no such lines.
  uint32_t RequestedLines() const { return lines_; }
  // PURGE_TXCLEAR discards only what the output queue still holds: on a
  // pseudo-terminal, where the queue always reads empty, the bytes already
  // handed to the other end are kept.
  bool Purge(uint32_t flags);
  // Waits until the output queue is empty, for at most the wire time of what
  // it holds plus kDrainMarginMs; true when it emptied. Bounded so that a line
  // stopped by flow control, or a driver that never sends, cannot hold the
  // line's thread.
  bool DrainOutput();
  // Writes within the write time-out; true with a short count when it runs
  // out. False with the last error set when the device failed or went away.
  bool Write(const void* data, uint32_t count, uint32_t& written);
  // Reads at most count bytes within the read time-outs; true with a short
  // count when they run out. False with the last error set when the device
  // failed or went away (the error word then holds CE_IOE).
  bool Read(void* data, uint32_t count, uint32_t& read);
  // The error word gathered since the last call (CE_IOE also while the device
  // has hung up), and the queue counts; the word is cleared.
  bool ClearError(uint32_t& errors, COMSTAT* stat);

 private:
  static bool Fail(uint32_t error);
  int fd_ = -1;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  uint32_t lines_ = 0;
  uint32_t errors_ = 0;
};

// The device path of COM port n: the string value "COM<n>" of the registry key
// "\Software\kescore\Ports" when there is one, else /dev/ttyS<n-1>.
std::string ComPortPath(int n);

}  // namespace kes::platform
