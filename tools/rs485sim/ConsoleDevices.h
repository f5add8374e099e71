// The devices behind simulated consoles: answers a console gives later, as
// messages, to the requests about itself (its type and version, a key, its
// clock, its device lists, a device's type and version) and to the device
// frames it relays (answered at once, or later with the device's answer).
//
// Attach it to a TConsoleSimulator before Start: it becomes the simulator's
// request handler and queues the simulator's messages itself.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "CoreComp/Protocol.h"
#include "tools/rs485sim/ConsoleSim.h"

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
  };

  // body: [code, number, data...]; returns the answer kind.
  uint8_t Take(uint8_t a, const std::vector<uint8_t>& body) {
    using namespace kes::lines::proto;
    std::vector<uint8_t> message;
    uint8_t kind = kConsoleTaken;
    uint8_t key = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = consoles_.find(a);
      if (it == consoles_.end() || body.size() < 3) return kConsoleHeaderOnly;
      TConsole& c = it->second;
      c.requests.push_back(body);
      const uint8_t code = body[0], number = body[1];
      if (code == kConsoleBodyRelay) {
        if (c.relay == TRelay::AtOnce) return kConsoleHeaderOnly;
        if (c.relay == TRelay::Lost) return kConsoleTaken;
        // The device's answer in console form: its address and the command
        // with bit 7, as a plain acknowledgement of the frame.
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
