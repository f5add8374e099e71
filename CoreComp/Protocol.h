// The words of the direct line protocol: where each byte of a frame stands,
// the command and answer codes, the event codes the line code itself looks
// at, and the builders of the fixed frames the sessions send. The rest of
// CoreComp/ spells none of these as a number.
//
// A direct request: [address, length, salt, command, data..., check byte]; an
// answer: [address, length, answer code, data..., check byte]. The length
// byte counts the bytes after the address, the check byte included. Answers
// are kept with their check byte; a kept answer is either empty or at least
// kMinAnswer bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CoreComp/Frame.h"
#include "platform/DateTime.h"

namespace kes::lines::proto {

// --- Byte places ------------------------------------------------------------
inline constexpr std::size_t kAddressAt = 0;
inline constexpr std::size_t kLengthAt = 1;
inline constexpr std::size_t kSaltAt = 2;     // of a request
inline constexpr std::size_t kCommandAt = 3;  // of a request
inline constexpr std::size_t kDataAt = 4;     // a request's first data byte
inline constexpr std::size_t kAnswerAt = 2;   // the answer code of an answer
inline constexpr std::size_t kEventAt = 3;    // the event code of an event answer
inline constexpr std::size_t kElementAt = 4;  // the element of an event answer
// A type answer: [address, length, 0, type, version low, version high, check];
// a six-byte one carries the low byte only.
inline constexpr std::size_t kTypeAt = 3;
inline constexpr std::size_t kVersionAt = 4;
inline constexpr std::size_t kVersionHighAt = 5;
inline constexpr std::size_t kShortTypeAnswer = 6;
inline constexpr std::size_t kKeyAt = 4;      // the key of a key set (twice: 4 and 5)
inline constexpr std::size_t kKeyEchoAt = 3;  // the key in its answer

// --- Lengths and address bits -------------------------------------------------
inline constexpr std::size_t kMinRequest = 5;     // shorter is refused, nothing sent
inline constexpr std::size_t kMinCommand = 4;     // command entry: address to command
inline constexpr std::size_t kMinCiphered = 6;    // shorter frames travel plain
inline constexpr std::size_t kMinAnswer = 6;      // with its check byte
inline constexpr std::size_t kMaxReceived = 256;  // an answer with its check byte
inline constexpr uint8_t kBroadcast = 0;          // the address of every device
inline constexpr uint8_t kCipherBit = 0x80;       // in the address byte: ciphered
inline constexpr uint8_t kAddressBits = 0x7F;
inline constexpr uint8_t kPlainSalt = 0;
inline constexpr uint8_t kMinSalt = 1, kMaxSalt = 254;
inline constexpr uint8_t kMinRenewedKey = 1, kMaxRenewedKey = 254;  // a key the session draws

// --- Commands -------------------------------------------------------------------
inline constexpr uint8_t kStatusPoll = 0x01;
inline constexpr uint8_t kConfirm = 0x03;
inline constexpr uint8_t kTypeQuery = 0x0D;
inline constexpr uint8_t kAnyAddressCommand = 0x0F;  // answered from another address
inline constexpr uint8_t kKeySet = 0x11;
inline constexpr uint8_t kCodeQuery = 0x1D;  // the card record of a short event
inline constexpr uint8_t kKeyZone = 0x20;    // a key-zone frame to every device
inline constexpr uint8_t kClock = 0x29;
inline constexpr uint8_t kRelay = 0x2B;  // a relayed passage to every device
inline constexpr uint8_t kEeprom = 0x41;

// --- Answer codes ---------------------------------------------------------------
inline constexpr uint8_t kTypeAnswer = 0x00;
inline constexpr uint8_t kStatusAnswer = 0x02;  // nothing to report
inline constexpr uint8_t kEvent = 0x04;         // an event without its time
inline constexpr uint8_t kTimedEvent = 0x0C;    // an event with its time
inline constexpr uint8_t kEvent14 = 0x0E;       // an event of the third layout
inline constexpr uint8_t kFitsAll = 0x0A;       // fits every command
inline constexpr uint8_t kKeySetAnswer = 0x12;
inline constexpr uint8_t kCodeAnswer = 0x1E;

// Answer codes 4, 12 and 14 carry a device event, which is confirmed.
constexpr bool IsEventAnswer(uint8_t answer) {
  return answer == kEvent || answer == kTimedEvent || answer == kEvent14;
}
// A status poll is answered by a status or an event answer.
constexpr bool IsStatusAnswer(uint8_t answer) {
  return answer == kStatusAnswer || IsEventAnswer(answer);
}
// Whether the answer code fits the command (a code that fits no command is no
// answer to it).
constexpr bool AnswerFitsCommand(uint8_t command, uint8_t answer) {
  if (answer == kFitsAll) return true;
  switch (command) {
    case 1:
      return IsStatusAnswer(answer);
    case 4:
    case 12:
    case 14:
      return answer == 3;
    case 5:
    case 9:
      return answer == 6;
    case 7:
    case 11:
      return answer == 8;
    case 13:
      return answer == 0;
    case 15:
      return answer == 16;
    case 55:
      return answer == 54;
    case 57:
      return answer == 58;
    case 61:
    case 63:
      return answer == 62;
    case 65:
      return answer == 66;
    case 67:
      return answer == 68;
    default:
      break;
  }
  // The odd commands 19..53 are answered by the next code.
  if (command >= 19 && command <= 53 && (command & 1)) return answer == command + 1;
  return true;
}

// --- Event codes ----------------------------------------------------------------
inline constexpr uint8_t kEventCard1A = 0x1A;
inline constexpr uint8_t kPassageWithGrant = 0x1C;  // 28
inline constexpr uint8_t kEventCard1D = 0x1D;
inline constexpr uint8_t kPassage = 0x20;  // 32
inline constexpr uint8_t kEventCard22 = 0x22;
inline constexpr uint8_t kEventCard54 = 0x54;
inline constexpr uint8_t kEventState = 0x0E;
inline constexpr uint8_t kTimeRequest = 203;  // the device asks for the time
// The type-14 firmware up to this version leaves the element out of its
// event 0x1A answer.
inline constexpr uint16_t kElementlessType = 14;
inline constexpr uint32_t kElementlessVersion = 102;

// --- Event answers brought to their long layout -------------------------------------
// A short event answer is shorter than this.
inline constexpr std::size_t kLongEvent = 10;
// The card events whose record the device is asked for (when the answer names
// one, its byte 4 not 0) and those completed from the answer alone.
constexpr bool IsCodeQueryEvent(uint8_t e) {
  return e == kPassageWithGrant || e == kEventCard1D || e == kEventCard22;
}
constexpr bool IsSelfContainedCardEvent(uint8_t e) {
  return e == kEventCard1A || e == kEventCard54;
}
// The events whose element stands right after the code.
constexpr bool HasElementAfterCode(uint8_t e) {
  return e == kEventCard1A || e == kPassageWithGrant || e == kEventCard1D || e == kPassage ||
         e == kEventCard22;
}
// Where the data of a short event starts (1A, 54; 1C, 1D, 22), and where the
// answer names the card record to ask for.
inline constexpr std::size_t kShortCardDataAt = 5, kShortCodeDataAt = 6;
inline constexpr std::size_t kRecordLowAt = 4, kRecordHighAt = 5;
// The long layout: [address, length, answer code, event, source, (record...),
// 0xFF, 0xFF, six time or data bytes, 0 for the check byte].
inline constexpr uint8_t kSourceFromAnswer = 3;  // completed from the answer alone
inline constexpr uint8_t kSourceFromRecord = 1;  // from the device's card record
inline constexpr uint8_t kLongEventMark = 0xFF;  // twice, before the time
inline constexpr std::size_t kTimeBytes = 6;     // hour minute second day month year
inline constexpr std::size_t kHalfTimeBytes = 3;
// The card record answer: its layout byte, and where its eight code bytes
// stand in each layout.
inline constexpr std::size_t kRecordLayoutAt = 3;
inline constexpr uint8_t kRecordLayoutA = 0x0A, kRecordLayoutC = 0x0C;
inline constexpr std::size_t kRecordAFrom = 5, kRecordATo = 12, kRecordAMin = 14;
inline constexpr std::size_t kRecordCFrom = 4, kRecordCTo = 11, kRecordCMin = 13;

// Whether the last two bytes before the check byte are both kLongEventMark.
inline bool EndsInMarks(const TFrame& e) {
  const std::size_t L = e.Length();
  return L >= 3 && e[L - 3] == kLongEventMark && e[L - 2] == kLongEventMark;
}

// --- Relays ---------------------------------------------------------------------
// A relayed passage: [0, length, relay number, 0x2B, kind, source address,
// element, zone, the event's bytes from 6 on..., its time when it had none].
inline constexpr uint8_t kRelayLength = 0x18;  // the usual: an eight-byte card code
inline constexpr uint8_t kRelayOfGrant = 20, kRelayOfPassage = 19;
inline constexpr std::size_t kRelayNumberAt = 2;  // the salt place of a request
inline constexpr std::size_t kRelayKindAt = 4;
inline constexpr std::size_t kRelaySourceAt = 5;
inline constexpr std::size_t kEventZoneAt = 5;
inline constexpr std::size_t kEventBodyAt = 6;  // the event's card code and the rest
inline constexpr std::size_t kMinRelayedEvent = 9;
// The time an event frame carries: six bytes right before its check byte.
inline constexpr std::size_t kTimeBeforeEnd = 7;
// The minimum lengths of a passage (kind 12, kind 4 after completion) and of
// another timed event (kind 12) whose own time is taken.
inline constexpr std::size_t kTimedPassage = 15, kCompletedPassage = 22, kTimedOther = 12;
// An event record shorter than this carries no event.
inline constexpr std::size_t kMinEventRecord = 5;
// The time an event frame carries in the six bytes before its check byte:
// hour, minute, second, day, month, year - 2000, the order of every frame of
// the protocol. False when they make no valid date and time.
bool FrameTime(const TFrame& f, platform::TDateTime& out);
// The key-zone record the key-zone broadcast is built from: [0, 0x18, 12,
// 0x20, 1, code, key bytes..., zone low, zone high, time..., 1].
TFrame KeyZoneRecord(const std::string& keyBytes, int zone, platform::TDateTime time, uint8_t code);

// Where the eight bytes of a card code stand: in an event answer (and a
// key-zone record), in a relayed passage, and in a relay in console form.
inline constexpr std::size_t kEventCodeFrom = 6, kEventCodeTo = 13;
inline constexpr std::size_t kRelayCodeFrom = 8, kRelayCodeTo = 15;
inline constexpr std::size_t kConsoleRelayCodeFrom = 6, kConsoleRelayCodeTo = 13;
// Event codes whose answers carry the code of a card or key presented at a
// reader (bytes 6..13).
constexpr bool CarriesCardCode(uint8_t kind, uint8_t code) {
  if (!IsEventAnswer(kind)) return false;
  if (code == 14 || code == 26 || code == 28 || code == 29 || code == 32 || code == 34) return true;
  return kind == kEvent14 && code == 4;
}
constexpr bool IsRelayKind(uint8_t kind) {
  return kind == kRelayOfGrant || kind == kRelayOfPassage;
}

// --- Device types the line code treats apart ------------------------------------------
inline constexpr uint16_t kTypeNoClock = 1;   // takes no clock frame
inline constexpr uint16_t kTypeOldClock = 2;  // takes one from this version on
inline constexpr uint32_t kClockFromVersion = 159;
inline constexpr uint16_t kTypeRelayPanel = 16;     // the panel whose passages are relayed
inline constexpr uint32_t kRelayFromVersion = 104;  // 1.04: from this version its code 28 too

// --- Console words ------------------------------------------------------------------
// The console word of command entry: [console address, console kind].
inline constexpr std::size_t kConsoleWordAddressAt = 0, kConsoleWordKindAt = 1;
inline constexpr uint8_t kConsoleRelayKind = 9;  // relays a frame to its devices
// A frame in console form: [device address, command, data...].
inline constexpr std::size_t kConsoleCommandAt = 1, kConsoleDataAt = 2;
// A console request: [console, ., ., ., body length, body kind, request
// number, body...].
inline constexpr std::size_t kConsoleBodyLengthAt = 4, kConsoleBodyKindAt = 5, kConsoleBodyAt = 7;
inline constexpr uint8_t kConsoleBodyRelay = 9, kConsoleBodyRequest = 7;
inline constexpr uint8_t kConsoleClockRequest = 4;  // first body byte of a clock request
inline constexpr std::size_t kConsoleRelayedCommandAt = 8;

// --- The console link -------------------------------------------------------------
// A console frame: [address, message number, kind, header check] and, in a
// request of kind 7 or an answer of kind 4, [body length L, body (L bytes,
// the first the body code), body check low, body check high]. The header
// check is CRC-8/MAXIM over bytes 0..2 (bit 7 of the address as sent); the
// body check CRC-16/ARC over the length byte and the body, both on the plain
// bytes.
inline constexpr std::size_t kConsoleNumberAt = 1, kConsoleKindAt = 2, kConsoleCheckAt = 3;
inline constexpr std::size_t kConsoleHeader = 4;
inline constexpr std::size_t kConsoleRequestNumberAt = 6;   // the second body byte
inline constexpr std::size_t kConsoleRelayedAddressAt = 7;  // of a relayed frame
inline constexpr std::size_t kConsoleRelayArgumentAt = 12;  // sizes a relayed 0x43
inline constexpr std::size_t kConsoleBodyCheck = 2;         // bytes behind the body
inline constexpr std::size_t kConsoleMaxBody = 255;         // the length byte cannot say more
// A request buffer: header, length byte, the longest body and its check.
inline constexpr std::size_t kConsoleRequestBuffer = kConsoleBodyKindAt + kConsoleMaxBody + 3;
// Exchange kinds (byte 2 of a request).
inline constexpr uint8_t kConsolePoll = 1, kConsoleAcknowledge = 5, kConsoleRequest = 7;
// Answer kinds (bits 0..3 of byte 2 of an answer); bit 7: not ready for requests.
inline constexpr uint8_t kConsoleKindBits = 0x0F, kConsoleNotReady = 0x80;
inline constexpr uint8_t kConsoleIdle = 2;     // nothing to report
inline constexpr uint8_t kConsoleMessage = 4;  // one message, with a body
inline constexpr uint8_t kConsoleHeaderOnly = 6;
inline constexpr uint8_t kConsoleTaken = 8;      // a request taken, answered later
inline constexpr uint8_t kConsoleNotTaken = 10;  // a request not taken now
// Body codes of a message.
inline constexpr uint8_t kConsoleEventDevice = 2, kConsoleEvent4 = 4, kConsoleEvent6 = 6;
inline constexpr uint8_t kConsoleRequestAnswer = 8, kConsoleRequestAnswer10 = 10;
inline constexpr uint8_t kConsoleRelayAnswer = 12;
inline constexpr std::size_t kConsoleRelayOutcomeAt = 2;  // body byte of a relay answer
// In a body: the kind of a request to the console itself (1: agree a key,
// the key behind it), and where a relayed frame begins.
inline constexpr std::size_t kConsoleRequestKindAt = 2, kConsoleRelayedFrameAt = 2;
inline constexpr uint8_t kConsoleKeyRequest = 1;
// Byte stuffing of the frames the session writes: a start byte, then 0xFF
// sent as FE 01 and 0xFE as FE 02. Answers come without a start byte.
inline constexpr uint8_t kConsoleStart = 0xFF, kConsoleEscape = 0xFE;
inline constexpr uint8_t kEscapedStart = 0x01, kEscapedEscape = 0x02;
inline constexpr std::size_t kConsoleMaxPlain = 301;    // a frame unstuffed
inline constexpr std::size_t kConsoleMaxStuffed = 601;  // and with every byte doubled
// Message numbers: after 255 comes 1; 0 only after a clear.
inline constexpr uint8_t kConsoleLastNumber = 255, kConsoleFirstNumber = 1;

// Result codes of one console exchange.
inline constexpr uint8_t kConsoleOk = 0;
inline constexpr uint8_t kConsoleWrongAddress = 101;
inline constexpr uint8_t kConsoleShort = 102;     // fewer bytes than announced
inline constexpr uint8_t kConsoleBadCheck = 103;  // header or body check
inline constexpr uint8_t kConsoleException = 104;
inline constexpr uint8_t kConsoleNotWritten = 110;
inline constexpr uint8_t kConsoleTimeout = 111;   // silence or a bad escape pair
inline constexpr uint8_t kConsoleLineDown = 112;  // closed and not reopened, or line errors
inline constexpr uint8_t kConsoleNotSent = 152;   // the request cannot be made
inline constexpr uint8_t kConsoleUnknownKind = 153;
// Set by the console layer above the exchange.
inline constexpr uint8_t kConsoleAborted = 6;      // a queued record aborted
inline constexpr uint8_t kConsoleCancelled = 150;   // cancelled, failed, or no console polled
inline constexpr uint8_t kConsoleNeverReady = 151;  // the consoles did not become ready
inline constexpr uint8_t kConsoleBusy = 160;        // the console takes no requests now
// The last byte of a console answer block [console, 0, type, result, 0, 12].
inline constexpr uint8_t kConsoleBlockEnd = 12;

// Event codes of the devices behind a console.
inline constexpr uint8_t kConsoleEventClockWanted = 203;
inline constexpr uint8_t kConsoleEventDeviceLost = 250;
inline constexpr uint8_t kConsoleEventDeviceFound = 251;
// Request kinds to the console itself (the first byte of a body-7 request).
// (1 is kConsoleKeyRequest, 4 kConsoleClockRequest.)
inline constexpr uint8_t kConsoleAskIdentity = 3, kConsoleAskLists = 6, kConsoleAskDevice = 7;

// The relay length rule: the firmware versions of consoles that expect some
// relayed commands longer than they are given, and by how much (the added
// bytes zero). `argument` is request byte 12, which sizes a 0x43.
constexpr bool ConsoleNeedsLongerRelays(uint8_t version) {
  return (version >= 120 && version <= 123) || version == 200 || version == 201;
}
constexpr int ConsoleRelayGrowth(uint8_t command, uint8_t argument) {
  switch (command) {
    case 0x35:
    case 0x36:
      return 1;
    case 0x2D:
      return 7;
    case 0x46:
      return 11;
    case 0x1D:
      return 14;
    case 0x43:
      return argument >= 4 ? argument : 0;
    default:
      return 0;
  }
}

// --- Fixed frames -----------------------------------------------------------------
inline constexpr uint8_t kFixedLength = 6;   // the status poll, confirmation, type query
inline constexpr uint8_t kClockLength = 10;  // a clock frame
inline constexpr uint8_t kClockSalt = 0x0A;  // the salt place of a clock frame
inline constexpr int kYearBase = 2000;
inline constexpr std::size_t kClockTimeAt = 4;  // hour minute second day month year

inline TFrame StatusPoll(uint8_t a) {
  return TFrame{a, kFixedLength, kPlainSalt, kStatusPoll, 0, 1};
}
inline TFrame Confirmation(uint8_t a) {
  return TFrame{a, kFixedLength, kPlainSalt, kConfirm, 0, 1};
}
inline TFrame TypeQuery(uint8_t a) {
  return TFrame{a, kFixedLength, kPlainSalt, kTypeQuery, 0, 0};
}
// The search step's second frame: a type query whose last byte is 1.
inline TFrame SearchTypeQuery(uint8_t a) {
  return TFrame{a, kFixedLength, kPlainSalt, kTypeQuery, 0, 1};
}
inline TFrame KeySet(uint8_t a, uint8_t key) {
  return TFrame{a, kFixedLength, kPlainSalt, kKeySet, key, key};
}
// The card record of a short event (its two record bytes).
inline TFrame CodeQuery(uint8_t a, uint8_t low, uint8_t high) {
  return TFrame{a, 7, kPlainSalt, kCodeQuery, 0, low, high};
}
// A clock frame with the given local time; `length` is the length byte it
// carries, `salt` its salt place (0 as queued, kClockSalt as sent).
TFrame ClockFrame(uint8_t a, platform::TDateTime time, uint8_t length, uint8_t salt);
// Whether the frame is a clock frame that StampTime fills.
inline bool IsClockFrame(const TFrame& f) {
  return f.Length() >= kMinCiphered && f[kCommandAt] == kClock;
}
// The data bytes of an EEPROM frame that must both be 0 for the EEPROM log.
inline constexpr std::size_t kEepromLogAt1 = 5, kEepromLogAt2 = 6;

}  // namespace kes::lines::proto

namespace kes::lines {

// --- Values of the address table and the schedule ----------------------------------
// Each meaning of 128 (and of 255) has its own name.
inline constexpr uint8_t kWeightUnknown = 128;      // not known: the search polls it
inline constexpr uint8_t kWeightNeverPolled = 129;  // takes no commands from the port
inline constexpr uint8_t kWeightLost = 255;         // lost or false: polled once a cycle
inline constexpr uint8_t kMaxPolledWeight = 16;     // above: not a weight the schedule spreads
inline constexpr uint16_t kTypeUnknown = 128;       // no type answer yet
// A type of 256 or above is no device type: such an address gets no query.
inline constexpr uint16_t kTypeLimit = 256;
inline constexpr uint32_t kVersionReset = 128;       // set by a reset of the address
inline constexpr uint32_t kVersionSearchMark = 255;  // background search: silent = unknown
// The schedule's search entry stands after the last address.
inline constexpr int kSearchSlot = 128;

}  // namespace kes::lines
