/*
 * Models the devices of a direct line: takes a request frame and returns the frame a device would
 * send, with no input or output of its own. Handle deciphers the request, AnswerPlain picks the
 * payload and updates the device, and Handle then frames, enciphers and checks the answer and
 * spoils it if asked. The setters prepare the per-device state that AnswerPlain reads, and
 * requests change it too: events are confirmed, keys set, memory written. The code takes no lock,
 * so calls from several threads must be kept apart by the caller.
 */
#include "tools/rs485sim/DeviceModel.h"

#include <algorithm>

#include "CoreComp/Crc8.h"

namespace rs485sim {

using kes::lines::Crc8Direct;

namespace {
// Noise bytes in front of a GarbageFirst answer: as a line that picks up a
// burst just before the device starts.
constexpr std::size_t kGarbageFirstBytes = 5;
// The zone and card commands the model answers from its own tables.
constexpr uint8_t kAdcRead = 27, kZoneRead = 57, kZoneEvent = 25;
constexpr uint8_t kZoneReadType = 1;   // second data byte of a zone read: the zone type
constexpr uint8_t kZoneReadText = 10;  // ... the zone's measured text
constexpr uint8_t kGroupQuery = 87;
constexpr uint8_t kCardRelay = 0x2B, kCardRead = 0x16;
// The key memory: write (answer 38) and read (answer 30) of one key; a
// write numbered 0xFFFF takes the first free place; body byte 1 of a
// write answer is 1 (kept) or 4 (the memory is full).
constexpr uint8_t kKeyWrite = 0x25, kKeyWriteAnswer = 38, kKeyRead = 29, kKeyReadAnswer = 30;
constexpr uint16_t kNewKey = 0xFFFF;
constexpr uint8_t kMemoryFull = 4;
}  // namespace

// Null for an unknown address. The setters then do nothing and the getters return an empty or zero
// value, so a wrong address in a test raises no error.
TDeviceModel::TDevice* TDeviceModel::Find(uint8_t address) {
  auto it = devices_.find(address);
  return it == devices_.end() ? nullptr : &it->second;
}

const TDeviceModel::TDevice* TDeviceModel::Find(uint8_t address) const {
  auto it = devices_.find(address);
  return it == devices_.end() ? nullptr : &it->second;
}

void TDeviceModel::AddDevice(uint8_t address, uint16_t type, uint32_t version) {
  if (address < 1 || address > kMaxAddress) return;
  TDevice d;
  d.type = type;
  d.version = version;
  // Replaces the whole device: queued events, set answers, key and memory of an earlier one at
  // this address are gone.
  devices_[address] = d;
}

void TDeviceModel::RemoveDevice(uint8_t address) {
  devices_.erase(address);
}

bool TDeviceModel::HasDevice(uint8_t address) const {
  return Find(address) != nullptr;
}

// The event is the answer to a poll (command 1) and stays first in the queue until a confirmation
// (command 3) removes it, so an unconfirmed event is repeated.
void TDeviceModel::QueueEvent(uint8_t address, uint8_t answerByte,
                              const std::vector<uint8_t>& data) {
  TDevice* d = Find(address);
  if (!d) return;
  TFrame e{answerByte};
  for (uint8_t b : data) e.Append(b);
  d->events.push_back(e);
}

std::size_t TDeviceModel::PendingEvents(uint8_t address) const {
  const TDevice* d = Find(address);
  return d ? d->events.size() : 0;
}

// A set answer goes before the model's own, and what the model would do with the command is
// skipped as well: a set answer to 0x11 leaves the key unchanged, and one to a memory write stores
// nothing. Only the clock of command 0x29 is still taken.
void TDeviceModel::SetAnswer(uint8_t address, uint8_t command, uint8_t answerByte,
                             const std::vector<uint8_t>& data) {
  TDevice* d = Find(address);
  if (!d) return;
  TFrame a{answerByte};
  for (uint8_t b : data) a.Append(b);
  d->answers[command] = a;
}

void TDeviceModel::Misbehave(uint8_t address, TMisbehaviour how, int count) {
  TDevice* d = Find(address);
  if (!d) return;
  d->how = how;
  // Only a positive count runs down in AnswerPlain, so 0 or a negative count with a real
  // misbehaviour lasts until the next call.
  d->howCount = how == TMisbehaviour::None ? 0 : count;
}

uint8_t TDeviceModel::Key(uint8_t address) const {
  const TDevice* d = Find(address);
  return d ? d->key : 0;
}

void TDeviceModel::SetKey(uint8_t address, uint8_t key) {
  if (TDevice* d = Find(address)) d->key = key;
}

TClockSetting TDeviceModel::Clock(uint8_t address) const {
  const TDevice* d = Find(address);
  return d ? d->clock : TClockSetting{};
}

int TDeviceModel::Confirmations(uint8_t address) const {
  const TDevice* d = Find(address);
  return d ? d->confirmations : 0;
}

void TDeviceModel::SetZone(uint8_t address, uint8_t zone, uint8_t adc, uint8_t zoneType,
                           uint8_t eventCode) {
  if (TDevice* d = Find(address)) d->zones[zone] = {adc, zoneType, eventCode};
}

// Only stored here. It joins the event queue each time the device answers a card read, and the
// following polls then deliver it.
void TDeviceModel::SetCardEvent(uint8_t address, uint8_t answerByte,
                                const std::vector<uint8_t>& data) {
  TDevice* d = Find(address);
  if (!d) return;
  d->cardEvent = TFrame{answerByte};
  for (uint8_t b : data) d->cardEvent.Append(b);
}

void TDeviceModel::SetZoneText(uint8_t address, uint8_t zone, const std::vector<uint8_t>& text) {
  TDevice* d = Find(address);
  if (!d) return;
  TFrame t;
  for (uint8_t b : text) t.Append(b);
  d->zoneTexts[zone] = t;
}

void TDeviceModel::SetGroupValue(uint8_t address, uint8_t group, uint8_t kind,
                                 const std::vector<uint8_t>& value) {
  TDevice* d = Find(address);
  if (!d) return;
  TDevice::TGroupValue g;
  g.kind = kind;
  for (uint8_t b : value) g.value.Append(b);
  d->groups[group] = g;
}

// A linear congruential generator: the same seed gives the same noise, so a failing run can be
// repeated. The byte comes from bits 16 to 23, as the lowest bits of such a generator repeat after
// a few steps.
uint8_t TDeviceModel::NextNoise() {
  seed_ = seed_ * 1103515245u + 12345u;
  return static_cast<uint8_t>(seed_ >> 16);
}

TFrame TDeviceModel::Noise(std::size_t count) {
  TFrame noise;
  for (std::size_t i = 0; i < count && i < TFrame::kMaxLength; ++i) noise.Append(NextNoise());
  return noise;
}

// Gives the answer byte that belongs to a command. The switch holds the pairs that do not follow
// the rule below it, where an odd command from 19 to 53 is answered by the next number: 27 gives
// 28 and 43 gives 44.
uint8_t TDeviceModel::PairedAnswer(uint8_t c) {
  switch (c) {
    case 1:
      return 2;
    case 4:
    case 12:
    case 14:
      return 3;
    case 5:
    case 9:
      return 6;
    case 7:
    case 11:
      return 8;
    case 13:
      return 0;
    case 15:
      return 16;
    case 55:
      return 54;
    case 57:
      return 58;
    case 61:
    case 63:
      return 62;
    case 65:
      return 66;
    case 67:
      return 68;
    case kGroupQuery:
      return 88;
    default:
      break;
  }
  if (c >= 19 && c <= 53 && (c & 1)) return static_cast<uint8_t>(c + 1);
  return 10;  // accepted as an answer to every command
}

// Gives the device a memory image, whose size sets the range of cells that can be read and
// written. From then on MemoryAnswer serves the memory commands, and keyCount is what query 40
// reports until a key is stored.
void TDeviceModel::SetMemory(uint8_t address, const std::vector<uint8_t>& image,
                             uint16_t keyCount) {
  TDevice* d = Find(address);
  if (!d) return;
  d->memory = image;
  d->keyCount = keyCount;
}

// Returns a copy. An empty one means no device, no image or an image without cells.
std::vector<uint8_t> TDeviceModel::Memory(uint8_t address) const {
  const TDevice* d = Find(address);
  return d && d->memory ? *d->memory : std::vector<uint8_t>{};
}

// Starts with no keys, dropping those stored before. A negative countCell means that the key count
// is not copied into the memory image.
void TDeviceModel::SetKeyMemory(uint8_t address, uint16_t capacity, int countCell) {
  TDevice* d = Find(address);
  if (!d) return;
  d->keyMemory = TDevice::TKeyMemory{capacity, countCell, {}};
}

std::map<uint16_t, std::vector<uint8_t>> TDeviceModel::Keys(uint8_t address) const {
  const TDevice* d = Find(address);
  return d && d->keyMemory ? d->keyMemory->records : std::map<uint16_t, std::vector<uint8_t>>{};
}

// Answers key reads and writes, with the key's number in bytes 5 and 6, low byte first, and the
// record from byte 7 on. No value means that the command is not for the key memory, and
// AnswerPlain looks further.
std::optional<TFrame> TDeviceModel::KeyAnswer(TDevice& d, const TFrame& plain) {
  if (!d.keyMemory || plain.Length() < 7) return std::nullopt;
  TDevice::TKeyMemory& keys = *d.keyMemory;
  uint16_t number = static_cast<uint16_t>(plain[5] | (plain[6] << 8));
  if (plain[3] == kKeyRead) {
    const auto k = keys.records.find(number);
    // The second byte tells whether the key exists: 0 here, 1 when the record follows.
    if (k == keys.records.end()) return TFrame{kKeyReadAnswer, 0, 0};
    TFrame answer{kKeyReadAnswer, 1};
    for (uint8_t b : k->second) answer.Append(b);
    return answer;
  }
  if (plain[3] != kKeyWrite) return std::nullopt;
  if (number == kNewKey) {
    // Takes the lowest free number: with keys 1, 2 and 4 stored it is 3. If none is free the
    // number stays 0, which StoreKey refuses, and the answer says that the memory is full.
    number = 0;
    for (uint16_t n = 1; n <= keys.capacity && number == 0; ++n)
      if (keys.records.count(n) == 0) number = n;
  }
  const auto lo = static_cast<uint8_t>(number & 0xFF), hi = static_cast<uint8_t>(number >> 8);
  if (!StoreKey(d, number,
                std::vector<uint8_t>(plain.Data() + 7, plain.Data() + plain.Length())))
    return TFrame{kKeyWriteAnswer, kMemoryFull, lo, hi};
  return TFrame{kKeyWriteAnswer, 1, lo, hi};
}

// Stores or replaces one record, for both KeyAnswer and PutKey. The caller must have made sure
// that the device has a key memory.
bool TDeviceModel::StoreKey(TDevice& d, uint16_t number, std::vector<uint8_t> record) {
  TDevice::TKeyMemory& keys = *d.keyMemory;
  if (number == 0 || number > keys.capacity) return false;
  keys.records[number] = std::move(record);
  // The count is the highest number in use, not how many records there are: keys 1 and 7 give 7.
  d.keyCount = keys.records.rbegin()->first;
  // Keeps the image in step, so a cell read shows the same count as query 40. It takes two cells,
  // low byte first (300 is stored as 0x2C, 0x01), and is left out unless both lie inside the
  // image.
  if (d.memory && keys.countCell >= 0 &&
      static_cast<std::size_t>(keys.countCell) + 1 < d.memory->size()) {
    (*d.memory)[static_cast<std::size_t>(keys.countCell)] = static_cast<uint8_t>(d.keyCount & 0xFF);
    (*d.memory)[static_cast<std::size_t>(keys.countCell) + 1] = static_cast<uint8_t>(d.keyCount >> 8);
  }
  return true;
}

// Stores a key directly, without a request. 0xFFFF does not search for a free place here; it is a
// number like others and is refused when above the capacity.
bool TDeviceModel::PutKey(uint8_t address, uint16_t number, const std::vector<uint8_t>& record) {
  TDevice* d = Find(address);
  return d && d->keyMemory && StoreKey(*d, number, record);
}

// Serves cell and block access and two queries from the image. No value means no image, a write
// that is too short or another command, and AnswerPlain then falls back on its general answers.
std::optional<TFrame> TDeviceModel::MemoryAnswer(TDevice& d, const TFrame& plain) {
  if (!d.memory) return std::nullopt;
  std::vector<uint8_t>& image = *d.memory;
  // Writes outside the image are dropped, so a request cannot make it grow; byteAt likewise reads
  // 0 there.
  const auto keep = [&image](std::size_t a, uint8_t value) {
    if (a < image.size()) image[a] = value;
  };
  const auto byteAt = [&image](std::size_t a) -> uint8_t {
    return a < image.size() ? image[a] : 0;
  };
  switch (plain[3]) {
    case 5: {  // cell read
      const std::size_t a = plain[4] | (std::size_t{plain[5]} << 8);
      return TFrame{6, plain[4], byteAt(a)};
    }
    case 67: {  // block read
      const std::size_t a = plain[4] | (std::size_t{plain[5]} << 8) | (std::size_t{plain[6]} << 16);
      // Reading 100 cells from 4090 in an image of 4096 gives 6, and a start past the end gives 0.
      const std::size_t left = a < image.size() ? image.size() - a : 0;
      // The answer frame holds at most its 255 bytes: the answer byte, the
      // count and the cells.
      const std::size_t n = std::min<std::size_t>({plain[7], left, TFrame::kMaxLength - 5});
      // The count tells how many cells really follow, which may be fewer than asked. The five
      // bytes kept free above are address, length, answer byte, count and check.
      TFrame block{68, static_cast<uint8_t>(n)};
      for (std::size_t i = 0; i < n; ++i) block.Append(image[a + i]);
      return block;
    }
    case 9: {  // cell write: [lo, d] for the first 256 cells, else [lo, mid, d]
      if (plain.Length() < 6) return std::nullopt;
      // The frame length tells the two forms apart. With three data bytes 0x10, 0x02, 7 the value
      // 7 goes to cell 0x0210; with two, 0x10, 7, it goes to cell 0x10.
      const bool wide = plain.Length() >= 7;
      const std::size_t a = plain[4] | (wide ? std::size_t{plain[5]} << 8 : 0);
      const uint8_t value = plain[wide ? 6 : 5];
      keep(a, value);
      return TFrame{6, plain[4], value};
    }
    case 65: {  // block write: the cells follow the three address bytes
      if (plain.Length() < 8) return std::nullopt;
      const std::size_t a = plain[4] | (std::size_t{plain[5]} << 8) | (std::size_t{plain[6]} << 16);
      // Seven bytes come before the cells, so a frame of 10 bytes writes 3. The answer reports
      // this number even if some cells lie outside the image.
      const std::size_t n = plain.Length() - 7;
      for (std::size_t i = 0; i < n; ++i) keep(a + i, plain[7 + i]);
      return TFrame{66, static_cast<uint8_t>(n)};
    }
    case 63:  // query
      if (plain[4] == 41)
        return TFrame{62,
                      41,
                      static_cast<uint8_t>(d.version & 0xFF),
                      static_cast<uint8_t>((d.version >> 8) & 0xFF),
                      0,
                      0};
      if (plain[4] == 40)
        return TFrame{62, 40, static_cast<uint8_t>(d.keyCount & 0xFF),
                      static_cast<uint8_t>(d.keyCount >> 8)};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Picks the answer in a fixed order: a false poll answer, an answer set by the test, the key
// memory, the memory image, then the model's own rules. The reply stays unanswered for address 0,
// an unknown device, a confirmation and a silent device. Payloads under three bytes are filled up
// with zeros, so {66, n} becomes {66, n, 0}.
TDeviceReply TDeviceModel::AnswerPlain(const TFrame& plain) {
  TDeviceReply reply;
  const uint8_t address = plain[0] & 0x7F;
  TDevice* dev = address == 0 ? nullptr : Find(address);
  if (!dev) return reply;
  TDevice& d = *dev;
  const uint8_t command = plain[3];
  // Handled before the misbehaviour, so a confirmation does not use up its count. It is counted
  // even when no event is waiting.
  if (command == 3) {
    if (!d.events.empty()) d.events.pop_front();
    ++d.confirmations;
    return reply;
  }
  // Copied before the count runs down, so the last counted answer is still spoiled: with a count
  // of 1 this answer is and the next is not.
  reply.how = d.how;
  if (d.howCount > 0 && --d.howCount == 0) d.how = TMisbehaviour::None;
  if (reply.how == TMisbehaviour::Silent) return reply;

  auto answer = d.answers.find(command);
  std::optional<TFrame> fromMemory = std::nullopt;
  // These two calls may write to the device's memory, so they run only when no set answer takes
  // their place.
  if (answer == d.answers.end()) {
    fromMemory = KeyAnswer(d, plain);
    if (!fromMemory) fromMemory = MemoryAnswer(d, plain);
  }
  if (command == 1 && reply.how == TMisbehaviour::FalseAnswer) {
    reply.payload = {10, 0, 0};
  } else if (answer != d.answers.end()) {
    reply.payload = answer->second;
  } else if (fromMemory) {
    reply.payload = *fromMemory;
  } else if (command == 1) {
    // The event is only read here. Removing it now would lose it if the answer were spoiled on the
    // way.
    reply.payload = d.events.empty() ? TFrame{2, 0, 0} : d.events.front();
  } else if (command == 0x0D) {
    reply.payload = {0, static_cast<uint8_t>(d.type), static_cast<uint8_t>(d.version & 0xFF),
                     static_cast<uint8_t>((d.version >> 8) & 0xFF)};
  } else if (command == kZoneRead && plain[5] == kZoneReadText &&
             d.zoneTexts.count(plain[4]) != 0) {
    // Only for a zone whose text has been set; without one the request goes on to the zone branch
    // below and gets the ADC value.
    reply.payload = {PairedAnswer(command), kZoneReadText};
    reply.payload.Append(d.zoneTexts[plain[4]]);
  } else if (command == kGroupQuery) {
    const auto g = d.groups.find(plain[4]);
    if (g == d.groups.end()) {
      // An unknown group gets a zero length and the kind that was asked for; a known one reports
      // its own kind.
      reply.payload = {PairedAnswer(command), plain[4], 0, plain[5], 0};
    } else {
      reply.payload = {PairedAnswer(command), plain[4], 0, g->second.kind,
                       static_cast<uint8_t>(g->second.value.Length())};
      reply.payload.Append(g->second.value);
    }
  } else if (command == kAdcRead || command == kZoneRead || command == kZoneEvent) {
    const auto z = d.zones.find(plain[4]);
    // A zone that was never set answers with the default values of TZone rather than with an
    // error.
    const TDevice::TZone zone = z == d.zones.end() ? TDevice::TZone{} : z->second;
    if (command == kAdcRead)
      reply.payload = {PairedAnswer(command), 0, zone.adc};
    else if (command == kZoneRead)
      reply.payload = {PairedAnswer(command), plain[5],
                       plain[5] == kZoneReadType ? zone.zoneType : zone.adc};
    else
      reply.payload = {PairedAnswer(command), plain[4], zone.eventCode};
  } else if (command == kCardRelay && plain[4] == kCardRead) {
    reply.payload = {PairedAnswer(command), 0, 0};
    // The relay command itself is only accepted; the card data comes as an event behind those
    // already queued.
    if (!d.cardEvent.Empty()) d.events.push_back(d.cardEvent);
  } else if (command == 0x11) {
    reply.payload = {0x12, plain[4], plain[5]};
    // Counts from the next request on. A key of 0 leaves the device unable to read ciphered
    // frames, which Handle then does not answer.
    d.key = plain[4];
  } else {
    reply.payload = {PairedAnswer(command), 0, 0};
  }
  // Stands outside the chain above, so the clock is stored whichever branch gave the answer.
  if (command == 0x29) d.clock = {plain[4], plain[5], plain[6], plain[7], plain[8], plain[9], true};
  while (reply.payload.Length() < 3) reply.payload.Append(0);
  reply.answered = true;
  return reply;
}

// For a frame that still carries its check as the last byte; it must not be empty.
TWireReply TDeviceModel::Handle(const TFrame& wire) {
  TFrame body = wire;
  body.Resize(wire.Length() - 1);
  return Handle(body, wire[wire.Length() - 1]);
}

// Does the work for both forms. The check byte is only recorded in the request and not compared
// here. The request is filled in even when there is no answer, so the caller can log it.
TWireReply TDeviceModel::Handle(const TFrame& body, uint8_t check) {
  TWireReply out;
  const TFrame& wire = body;
  const std::size_t n = body.Length();
  TRequest& req = out.request;
  req.address = wire[0] & 0x7F;
  req.wire = body;
  req.wire.Append(check);  // not kept by a frame of 255 bytes before it
  req.plain = body;
  const TDevice* dev = Find(req.address);
  uint8_t cipher = 0;
  if ((wire[0] & 0x80) && wire[2] != 0) {
    // Set before the key is looked at. When the device cannot read the frame, the request is
    // returned marked as ciphered, with its plain bytes still as received.
    req.ciphered = true;
    // A ciphered frame this device has no key for: it cannot read it.
    if (!dev || dev->key == 0) return out;
    // The cipher byte is the device's key combined with the request's third byte: 0x5A and 0x0F
    // give 0x55. Address, length and that third byte are in the clear, so deciphering starts at
    // index 3.
    cipher = dev->key ^ wire[2];
    for (std::size_t i = 3; i < n; ++i) req.plain.Set(i, req.plain[i] ^ cipher);
  }
  req.plain.Set(0, req.address);
  // The answer goes out under the key the request came with, even a key set's.
  const TDeviceReply reply = AnswerPlain(req.plain);
  if (!reply.answered) return out;

  // The length byte counts address, length and payload but not the check: a payload of 3 gives 5,
  // and 6 bytes go onto the wire.
  TFrame a{static_cast<uint8_t>(req.address | (req.ciphered ? 0x80 : 0)),
           static_cast<uint8_t>(reply.payload.Length() + 2)};
  a.Append(reply.payload);
  // The answer has no byte like the request's third one, so everything after the length is
  // enciphered. For a request in the clear the cipher is 0 and changes nothing.
  for (std::size_t i = 2; i < a.Length(); ++i) a.Set(i, a[i] ^ cipher);
  a.Resize(a[1]);
  // Taken over the enciphered bytes, so the receiver can check the frame before deciphering it.
  a.Append(Crc8Direct(a.Data(), a.Length()));

  switch (reply.how) {
    case TMisbehaviour::BadCrc:
      a.Set(a.Length() - 1, a[a.Length() - 1] ^ 0x55);
      break;
    case TMisbehaviour::WrongAddress:
      // Keeps the cipher bit and names the next address, with 127 going to 1. The check is made
      // anew so that the address is the only thing wrong.
      a.Set(0, static_cast<uint8_t>((a[0] & 0x80) | (req.address % 127 + 1)));
      a.Resize(a.Length() - 1);
      a.Append(Crc8Direct(a.Data(), a.Length()));
      break;
    case TMisbehaviour::ShortLength:
    case TMisbehaviour::LongLength: {
      // Changes only the length byte, 5 to 4 or 9 for example, and sends the same bytes. The check
      // is made anew to match, so the receiver has to notice the length itself.
      const uint8_t len = a[1];
      a.Resize(len);
      a.Set(1, static_cast<uint8_t>(reply.how == TMisbehaviour::ShortLength ? len - 1 : len + 4));
      a.Append(Crc8Direct(a.Data(), a.Length()));
      break;
    }
    case TMisbehaviour::Truncated:
      // The payload has at least three bytes, so a whole answer has at least 6 and four are always
      // too few.
      a.Resize(4);
      break;
    case TMisbehaviour::Garbage:
      // Replaces each byte, check included, but keeps the number of bytes.
      for (std::size_t i = 0; i < a.Length(); ++i) a.Set(i, NextNoise());
      break;
    case TMisbehaviour::GarbageFirst: {
      TFrame noisy = Noise(kGarbageFirstBytes);
      noisy.Append(a);
      a = noisy;
      break;
    }
    // A late or false answer keeps its bytes: the false one was chosen in AnswerPlain, and
    // lateness is only passed on in out.late for the caller to act on.
    default:
      break;
  }
  out.answer = a;
  out.late = reply.how == TMisbehaviour::Late;
  return out;
}

}  // namespace rs485sim
