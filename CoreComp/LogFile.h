// The traffic logs of the lines: plain text files in the current folder, one
// entry a line, ended by CR LF, Windows-1251. The sessions write them while
// the line setting LogCommand is on; callers test that switch themselves.
//
// Every line is appended through one writer per file for the whole process
// (several lines may share "LogCommand.txt"), and nothing is kept open
// between lines. A file that cannot be opened or written loses its line and
// nothing else happens: the line's traffic never depends on its log.
//
// Logs never hold secrets in the clear; written as "*" are: the key bytes of
// the key agreement (command 0x11 and its answer 0x12), card codes (in event
// answers and in the relays and key-zone frames that carry them), the codes
// of the access command (0x23, after command, element and violations), the
// key-memory records of the controllers (writes 0x25, deletions 0x2F, tagged
// records 0x63, after their kind byte) and the answers that carry key records
// (0x1E, 0x26, 0x30, 0x62, 0x64: all their data). The remote line driver's
// log masks its packets by the same rule.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "CoreComp/Frame.h"
#include "platform/DateTime.h"

namespace kes::lines {

using platform::TDateTime;

class TLogFile {
 public:
  // Appends the text as one line; an empty text writes nothing.
  static void WriteLine(std::string_view fileName, std::string_view text);
};

// "LogCommand3.txt": a per-port log file name.
std::string LogFileName(std::string_view prefix, int port);
inline constexpr const char* kAsyncCommandLog = "LogCommand.txt";
inline constexpr const char* kCommandBufferLog = "logCmd.txt";

// The date, the time of day and both ("dd.mm.yyyy", "hh:nn:ss", joined by a
// blank).
std::string LogDate(TDateTime t);
std::string LogTime(TDateTime t);
std::string LogDateTime(TDateTime t);

// How the bytes of a logged frame are to be read.
enum class TLogFrameForm {
  Request,  // [address, length, salt, command, data...]
  Answer,   // [address, length, answer byte, data..., check]
  Console,  // a frame in console form: [device address, command, data...]
  // The body of a console request or message: [body code, number, ...]; a
  // relay (9) carries a frame in console form from byte 2.
  ConsoleBody,
};

// Whether byte i of the frame is a secret that the logs must not show (key
// bytes, card codes), for logs that write frames in a form of their own.
bool IsSecretByte(std::span<const uint8_t> frame, std::size_t i, TLogFrameForm form);

// The byte list of a frame: for every byte `mark` and its value in decimal
// ("-1-6-0-1-0-1"), secret bytes as `mark` and "*".
std::string LogByteList(const TFrame& frame, TLogFrameForm form, std::string_view mark = "-");
std::string LogByteList(std::span<const uint8_t> bytes, TLogFrameForm form,
                        std::string_view mark = "-");

// The lines of the direct-mode exchange ("LogCommand<port>.txt",
// "eeprom<port>.txt").
void LogExchangeRequest(int port, const TFrame& frame);
// The answer when it holds more than 3 bytes, else ":нет ответа".
void LogExchangeAnswer(int port, const TFrame& answer);
void LogPollEvent(int port, const TFrame& answer);
// Time since the device last answered, in days.
void LogWaitTime(int port, double elapsedDays);
// An EEPROM frame as prepared for the wire (without its check byte).
void LogEepromFrame(int port, const TFrame& frame);
// Whether a frame at the start of its transmission is one for the EEPROM log
// (command 0x41 with bytes 5 and 6 zero).
bool IsEepromLogFrame(const TFrame& frame);

// The preparation of a console request before each exchange: the console's
// clock requests and the clock frames it relays get the time of day one
// second ahead of now (the date moving with it at midnight); a broadcast
// relayed by a console is logged to "comport<port>.txt" when `logOn`.
// request: [console, ., ., ., body length, body code, request number, body...]
void PrepareConsoleMessage(std::span<uint8_t> request, int exchangeKind, int port, bool logOn);

}  // namespace kes::lines
