// The devices of a simulated direct-mode line, apart from any transport: what
// each device is (type, version, session key, queued event answers, its
// configured answers and misbehaviour) and how it answers one direct frame.
//
// A front that owns a line (the pseudo-terminal of TSimulator, a datagram
// fake, the devices behind a simulated console) hands every request to
// Handle (a frame as it came off the wire, check byte included) or AnswerPlain
// (a deciphered frame without its check byte) and sends what comes back.
//   status poll (1)     the first queued event answer, else the status answer 2
//   confirmation (3)    removes the first queued event; no answer
//   type query (0x0D)   answer 0 with the type and the version (low, high byte)
//   key set (0x11 k k)  answer 0x12 k k; the device uses key k from then on
//   clock (0x29)        stores the time it carries; answer 0x2A
//   ADC read (27 z 0)   answer 28 [0, value] of zone z (SetZone)
//   zone read (57 z k)  answer 58 [k, zone type] for k = 1, [k, value] else;
//                       for k = 10 the zone's measured text when it has one
//                       (SetZoneText): 58 [10, text...]
//   group query (87 g k ...)  answer 88 [g, 0, kind, n, value...] of the
//                       value set for group g (SetGroupValue); without one
//                       88 [g, 0, k, 0]
//   zone event (25 z 0) answer 26 [z, event code] of zone z
//   card read (0x2B 0x16 r ...)  answer 44; the card event given to
//                       SetCardEvent is queued after it
//   with a memory image (SetMemory):
//   cell read (5 lo mid)        answer 6 [lo, byte] of the image
//   block read (67 a0 a1 a2 n)  answer 68 [n, n bytes] from address a
//                               (the image's end cuts the block short)
//   cell write (9 lo d, 9 lo mid d)  the image keeps d at the cell; answer
//                               6 [lo, d]
//   block write (65 a0 a1 a2 d...)   the image keeps the cells from a;
//                               answer 66 [n] (n cells were in the frame)
//                               Cells past the image's end are not kept.
//   query (63 41 0)             answer 62 [41, version low, high, 0, 0]
//   query (63 40 0)             answer 62 [40, key count low, high]
//   with a key memory (SetKeyMemory):
//   key write (0x25 s lo hi r...)  the memory keeps the record r (the code,
//                               status, group, dates) as key n = lo + 256 hi,
//                               or at the first free place for n = 0xFFFF;
//                               answer 38 [1, n lo, n hi], or 38 [4, ...]
//                               when the memory is full. The key count (the
//                               highest key kept) follows in the query above
//                               and, where the device keeps it in its image,
//                               in the cell pair given (low byte first).
//   key read (29 0 lo hi)       answer 30 [1, record] of key n, 30 [0, 0]
//                               for a place that holds none
//   any other command   the answer byte the session pairs with it, or a
//                       configured answer (SetAnswer), which also wins over
//                       the image's answers
//   broadcast (addr 0)  never answered
//
// Not thread-safe: the front that owns the model guards it with its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "CoreComp/Frame.h"

namespace rs485sim {

using kes::lines::TFrame;

// How a device spoils its answers.
enum class TMisbehaviour {
  None,
  Silent,        // no answer at all
  BadCrc,        // a wrong check byte
  WrongAddress,  // the answer names another address (valid check byte)
  ShortLength,   // the length byte says one byte less than sent
  LongLength,    // the length byte says four bytes more than sent
  Truncated,     // only the first four bytes are sent
  Late,          // the answer comes after the front's late delay
  Garbage,       // random bytes instead of the answer
  GarbageFirst,  // a few random bytes, then the good answer
  FalseAnswer,   // polls answered with answer byte 10: a valid frame, but no status
};

// One request as it arrived.
struct TRequest {
  uint8_t address = 0;  // without the cipher bit
  bool ciphered = false;
  TFrame wire;   // the bytes as received, check byte included (but for a
                 // frame of 255 bytes before it)
  TFrame plain;  // deciphered, without the check byte (salt kept)
  std::chrono::steady_clock::time_point at;
};

struct TClockSetting {
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;  // year - 2000
  bool set = false;
};

// What a device does with one plain request.
struct TDeviceReply {
  bool answered = false;  // false: a confirmation, a broadcast, no such device, silence
  TFrame payload;         // answer byte and data, plain
  TMisbehaviour how = TMisbehaviour::None;  // how the answer is to be spoiled
};

// What a device does with one request off the wire.
struct TWireReply {
  TRequest request;              // for the front's log
  std::optional<TFrame> answer;  // the answer's wire bytes (ciphered, sealed, spoiled)
  bool late = false;             // to be sent after the front's late delay
};

class TDeviceModel {
 public:
  static constexpr uint8_t kMaxAddress = 127;

  // AddDevice replaces a device at the same address; other addresses than
  // 1..127 are ignored.
  void AddDevice(uint8_t address, uint16_t type, uint32_t version = 1);
  void RemoveDevice(uint8_t address);
  bool HasDevice(uint8_t address) const;
  // Queues an event answer: answer byte (4, 12 or 14) and its data bytes
  // (event code, zone, ...). It is answered to every poll until confirmed.
  void QueueEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data);
  std::size_t PendingEvents(uint8_t address) const;
  // A zone (loop) of the device: its ADC value, its zone type and the event
  // code its zone event request answers.
  void SetZone(uint8_t address, uint8_t zone, uint8_t adc, uint8_t zoneType = 0,
               uint8_t eventCode = 0);
  // The measured text of a zone, as a power supply gives its voltages
  // (bytes in the device's own code page).
  void SetZoneText(uint8_t address, uint8_t zone, const std::vector<uint8_t>& text);
  // The value a group query of group `g` answers: its kind (5 a text) and
  // its bytes.
  void SetGroupValue(uint8_t address, uint8_t group, uint8_t kind,
                     const std::vector<uint8_t>& value);
  // The event answer (answer byte and data) queued after each card read.
  void SetCardEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data);
  // Answer of a command: answer byte and data bytes (the frame around them
  // is built). Replaces the paired default answer.
  void SetAnswer(uint8_t address, uint8_t command, uint8_t answerByte,
                 const std::vector<uint8_t>& data);
  // The configuration memory the device's cell and block reads answer from,
  // and the number of keys its key memory reports.
  void SetMemory(uint8_t address, const std::vector<uint8_t>& image, uint16_t keyCount = 0);
  // The device's memory as the writes left it (empty when it has none).
  std::vector<uint8_t> Memory(uint8_t address) const;
  // A key memory of `capacity` places; `countCell` is the first of the two
  // image cells where the device keeps its key count (-1: none). Needs a
  // memory image for the count query.
  void SetKeyMemory(uint8_t address, uint16_t capacity, int countCell = -1);
  // The keys the memory holds now, by number (records as written).
  std::map<uint16_t, std::vector<uint8_t>> Keys(uint8_t address) const;
  // Keeps `record` as key `number` as a key write would, as if someone had
  // stored it at the device itself; false without a key memory or a place.
  bool PutKey(uint8_t address, uint16_t number, const std::vector<uint8_t>& record);
  // Misbehave for the next `count` requests to the device (-1: until told
  // otherwise; Misbehave(a, None) ends it).
  void Misbehave(uint8_t address, TMisbehaviour how, int count = -1);
  uint8_t Key(uint8_t address) const;
  void SetKey(uint8_t address, uint8_t key);
  TClockSetting Clock(uint8_t address) const;
  int Confirmations(uint8_t address) const;

  // One plain request [address, length, salt, command, data...] without its
  // check byte, as the addressed device takes it.
  TDeviceReply AnswerPlain(const TFrame& plain);
  // One request as received, check byte included and already found right:
  // deciphered with the device's key when it is marked, answered, and the
  // answer ciphered back, sealed with its check byte and spoiled as the
  // device misbehaves. A ciphered request the device has no key for is not
  // answered.
  TWireReply Handle(const TFrame& wire);
  // The same for a frame given without its check byte, which is beside it:
  // the longest request (255 bytes and the check byte) does not fit a
  // TFrame whole.
  TWireReply Handle(const TFrame& body, uint8_t check);

  // The answer byte a direct-mode session pairs with a command (10 fits
  // every command).
  static uint8_t PairedAnswer(uint8_t command);
  // Pseudo-random noise bytes, from the model's own sequence.
  TFrame Noise(std::size_t count);

 private:
  struct TDevice {
    uint16_t type = 0;
    uint32_t version = 0;
    uint8_t key = 0;
    std::deque<TFrame> events;  // answer byte + data, without address/length/check
    std::map<uint8_t, TFrame> answers;
    TMisbehaviour how = TMisbehaviour::None;
    int howCount = 0;
    int confirmations = 0;
    TClockSetting clock;
    struct TZone {
      uint8_t adc = 0, zoneType = 0, eventCode = 0;
    };
    std::map<uint8_t, TZone> zones;
    std::map<uint8_t, TFrame> zoneTexts;
    struct TGroupValue {
      uint8_t kind = 0;
      TFrame value;
    };
    std::map<uint8_t, TGroupValue> groups;
    TFrame cardEvent;
    std::optional<std::vector<uint8_t>> memory;
    uint16_t keyCount = 0;
    struct TKeyMemory {
      uint16_t capacity = 0;
      int countCell = -1;
      std::map<uint16_t, std::vector<uint8_t>> records;
    };
    std::optional<TKeyMemory> keyMemory;
  };
  // The key memory's answer to a key write or read, when the device has one.
  static std::optional<TFrame> KeyAnswer(TDevice& d, const TFrame& plain);
  // Keeps a record as key `number` and the count where the device shows it.
  static bool StoreKey(TDevice& d, uint16_t number, std::vector<uint8_t> record);
  // The image's answer to the request, when the device has an image and
  // the command is one it answers.
  // Writes change the image.
  static std::optional<TFrame> MemoryAnswer(TDevice& d, const TFrame& plain);
  TDevice* Find(uint8_t address);
  const TDevice* Find(uint8_t address) const;
  uint8_t NextNoise();

  std::map<uint8_t, TDevice> devices_;
  uint32_t seed_ = 0x12345678;
};

}  // namespace rs485sim
