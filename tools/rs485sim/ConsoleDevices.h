// The devices behind simulated consoles: answers a console gives later, as
// messages, to the requests about itself (its type and version, a key, its
// clock, its device lists, a device's type and version) and to the device
// frames it relays (answered at once, or later with the device's answer).
//
// A device added with AddModelDevice answers the frames relayed to it (relay
// Later) as a device of the direct line does (DeviceModel.h: ADC, zone, zone
// event and card reads, type queries), in console form: the body-12 message
// [12, number, device, answer byte, data...].
//
// Attach it to a TConsoleSimulator before Start: it becomes the simulator's
// request handler and queues the simulator's messages itself.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "CoreComp/Frame.h"
#include "CoreComp/Protocol.h"
#include "tools/rs485sim/ConsoleSim.h"
#include "tools/rs485sim/DeviceModel.h"

namespace rs485sim {

class TConsoleDevices {
 public:
  // How a console treats the device frames it relays.
  enum class TRelay {
    AtOnce,  // answer kind 6, no message
    Later,   // answer kind 8, then a body-12 message with the device's answer
    Lost,    // answer kind 8, and the answer never comes (lost behind the console)
  };
  struct TDevice {
    uint8_t type = 0;
    uint16_t version = 0;
    uint8_t lists = 1;        // bit 0 the first device list, bit 1 the second
    bool longVersion = true;  // the type answer carries two version bytes
  };

  void Attach(TConsoleSimulator& sim) {
    sim_ = &sim;
    sim.RequestHandler = [this](uint8_t a, const std::vector<uint8_t>& body) {
      return Take(a, body);
    };
  }
  void AddConsole(uint8_t console, uint8_t type, uint8_t version) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].type = type;
    consoles_[console].version = version;
  }
  void AddDevice(uint8_t console, uint8_t address, const TDevice& d) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].devices[address] = d;
  }
  // A device behind the console that answers its relayed frames itself.
  void AddModelDevice(uint8_t console, uint8_t address, uint16_t type, uint32_t version = 1) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].model.AddDevice(address, type, version);
  }
  void SetZone(uint8_t console, uint8_t address, uint8_t zone, uint8_t adc, uint8_t zoneType = 0,
               uint8_t eventCode = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].model.SetZone(address, zone, adc, zoneType, eventCode);
  }
  void SetRelay(uint8_t console, TRelay relay) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].relay = relay;
  }
  // Body byte 2 of the body-12 message (the console's outcome; 0 = done).
  void SetRelayOutcome(uint8_t console, uint8_t outcome) {
    std::lock_guard<std::mutex> lock(mu_);
    consoles_[console].outcome = outcome;
  }
  void ClearRequests(uint8_t console) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = consoles_.find(console);
    if (it != consoles_.end()) it->second.requests.clear();
  }
  // The request bodies each console got, in order.
  std::vector<std::vector<uint8_t>> Requests(uint8_t console) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = consoles_.find(console);
    return it == consoles_.end() ? std::vector<std::vector<uint8_t>>{} : it->second.requests;
  }

 private:
  struct TConsole {
    uint8_t type = 0, version = 0;
    std::map<uint8_t, TDevice> devices;
    TRelay relay = TRelay::AtOnce;
    uint8_t outcome = 0;
    std::vector<std::vector<uint8_t>> requests;
    TDeviceModel model;
  };

  // The answer of a model device to a relayed frame [9, number, device,
  // command, data...]: the body-12 message, or empty when it gives none.
  static std::vector<uint8_t> ModelAnswer(TConsole& c, const std::vector<uint8_t>& body) {
    using kes::lines::TFrame;
    if (body.size() < 4 || !c.model.HasDevice(body[2])) return {};
    // The frame as the device takes it on its own line: [address, length, salt,
    // command, data...], the length counting the bytes before the check.
    TFrame plain{body[2], static_cast<uint8_t>(body.size()), 0, body[3]};
    for (std::size_t i = 4; i < body.size(); ++i) plain.Append(body[i]);
    const TDeviceReply reply = c.model.AnswerPlain(plain);
    if (!reply.answered) return {};
    std::vector<uint8_t> m{kes::lines::proto::kConsoleRelayAnswer, body[1], body[2]};
    for (std::size_t i = 0; i < reply.payload.Length(); ++i) m.push_back(reply.payload[i]);
    return m;
  }

  // body: [code, number, data...]; returns the answer kind.
  uint8_t Take(uint8_t a, const std::vector<uint8_t>& body) {
    using namespace kes::lines::proto;
    std::vector<uint8_t> message;
    uint8_t kind = kConsoleTaken;
    uint8_t key = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = consoles_.find(a);
      // A console without a model answers as the simulator is set to.
      if (it == consoles_.end()) return 0;
      if (body.size() < 3) return kConsoleHeaderOnly;
      TConsole& c = it->second;
      c.requests.push_back(body);
      const uint8_t code = body[0], number = body[1];
      if (code == kConsoleBodyRelay) {
        if (c.relay == TRelay::AtOnce) return kConsoleHeaderOnly;
        if (c.relay == TRelay::Lost) return kConsoleTaken;
        message = ModelAnswer(c, body);
        // Without a model device: its address and the command with bit 7,
        // as a plain acknowledgement of the frame.
        if (message.empty())
          message = {kConsoleRelayAnswer, number, c.outcome, body[2],
                     static_cast<uint8_t>(body.size() > 3 ? body[3] | 0x80 : 0)};
      } else if (code == kConsoleBodyRequest) {
        const uint8_t ask = body[2];
        message = {kConsoleRequestAnswer, number, ask};
        switch (ask) {
          case kConsoleKeyRequest:
            key = body.size() > 3 ? body[3] : 0;
            message.push_back(key);
            break;
          case kConsoleAskIdentity:
            message.push_back(c.type);
            message.push_back(c.version);
            break;
          case kConsoleAskLists: {
            std::vector<uint8_t> lists(32, 0);
            for (const auto& [d, dev] : c.devices)
              for (int l = 0; l < 2; ++l)
                if (dev.lists & (1 << l))
                  lists[l * 16 + d / 8] |= static_cast<uint8_t>(1 << (d % 8));
            message.insert(message.end(), lists.begin(), lists.end());
            break;
          }
          case kConsoleAskDevice: {
            const uint8_t d = body.size() > 3 ? body[3] : 0;
            auto dev = c.devices.find(d);
            if (dev == c.devices.end()) return kConsoleHeaderOnly;
            message.push_back(d);
            message.push_back(dev->second.type);
            message.push_back(static_cast<uint8_t>(dev->second.version));
            if (dev->second.longVersion)
              message.push_back(static_cast<uint8_t>(dev->second.version >> 8));
            break;
          }
          default:
            break;  // the clock and the others: taken, answered empty
        }
      } else {
        return kConsoleHeaderOnly;
      }
    }
    // The console ciphers with the new key from its answer on.
    if (key != 0) sim_->SetKey(a, key);
    sim_->QueueMessage(a, message);
    return kind;
  }

  TConsoleSimulator* sim_ = nullptr;
  mutable std::mutex mu_;
  std::map<uint8_t, TConsole> consoles_;
};

}  // namespace rs485sim
