/*
 * Plays the driver's side of the XML-RPC link for a test: it serves the driver's methods and calls
 * the subscribers back. One thread, Run, owns the server and the client; it registers the
 * handlers, hands the bound port to Start, then loops over messages and due call-backs. SendData
 * carries a packet to the simulator as an RS-485 frame and queues the reply, and the Push methods
 * feed the same queue. mu_ guards the call log, failures, subscribers, line state and queue.
 */
#include "tools/linefakes/DriverFake.h"

#include <future>

#include "CoreComp/Crc8.h"
#include "CoreComp/UfrRPC.h"
#include "platform/Exception.h"
#include "platform/Messages.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"

namespace linefakes {

using kes::lines::Crc8Direct;
using kes::lines::TFrame;
using kes::lines::TfrRPC;
using kes::platform::Format;
using kes::rpc::IRpcResult;
using kes::rpc::PRpcArray;
using kes::rpc::TRpcArray;
using kes::rpc::TRpcClient;
using kes::rpc::TRpcFunction;
using kes::rpc::TRpcParamList;
using kes::rpc::TRpcServer;
using kes::rpc::TRpcStruct;
using Clock = std::chrono::steady_clock;

namespace {

// Both packet forms begin with total length, kind, and sequence low and high. The Ethernet form
// adds six bytes, the first being the device address; the COM form leaves the address to the
// device id.
constexpr std::size_t kComHeader = 4, kEthHeader = 10;

// Parameters are logged as text whatever their type, so a test compares integer 5 with "5" and a
// boolean with "true" or "false".
std::string Text(const kes::rpc::TRpcResult& v) {
  if (v.IsInteger()) return std::to_string(v.GetAsInteger());
  if (v.IsBoolean()) return v.GetAsBoolean() ? "true" : "false";
  return v.GetAsString();
}

}  // namespace

TDriverFake::TDriverFake(rs485sim::TSimulator& devices, TDriverOptions options)
    : devices_(devices),
      options_(std::move(options)),
      ethernetConnected_(options_.ethernetConnected) {}

TDriverFake::~TDriverFake() {
  Stop();
}

// Twelve hexadecimal digits padded with zeros: address 10 becomes 00000000000A. The handlers find
// an address again by building these ids and comparing.
std::string TDriverFake::ComDeviceId(int address) {
  return Format("%012X", address);
}

void TDriverFake::Start() {
  Stop();
  stop_ = false;
  std::promise<int> ready;
  auto port = ready.get_future();
  thread_ = std::thread([this, &ready] { Run(ready); });
  try {
    // Blocks until Run is listening or has failed. A failure is rethrown here, after the join,
    // because a std::thread must not be destroyed or reassigned while joinable.
    port_ = port.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

void TDriverFake::Stop() {
  stop_ = true;
  // Run finishes the call-backs it has already picked up before it looks at stop_. Queued ones,
  // subscribers and the call log outlive a restart.
  if (thread_.joinable()) thread_.join();
}

void TDriverFake::SetFailure(const std::string& method, TCallFailure how) {
  std::lock_guard<std::mutex> lock(mu_);
  // The setting stays in force for every later call of the method until it is set again.
  failures_[method] = how;
}

void TDriverFake::SetEthernetConnected(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  ethernetConnected_ = on;
}

std::vector<TDriverCall> TDriverFake::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> TDriverFake::Methods() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

void TDriverFake::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

int TDriverFake::FailedCallBacks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failedCallBacks_;
}

bool TDriverFake::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The predicate is called without mu_, so it may use Calls() or the other locking getters.
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TDriverFake::Queue(TCallBack c) {
  // Takes mu_ itself, and the mutex is not recursive: a caller must have released it first, which
  // is why PushEvent and SendData close their locked blocks before queuing.
  std::lock_guard<std::mutex> lock(mu_);
  due_.push_back(std::move(c));
}

void TDriverFake::PushEvent(uint8_t address, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const uint16_t seq = pushSequence_++;
    const std::size_t header = ethernet_ ? kEthHeader : kComHeader;
    // The length byte counts the header too: three payload bytes make 7 on a COM line and 13 on
    // Ethernet. The sequence goes low byte first, unlike in the converter's datagrams.
    p = {static_cast<uint8_t>(header + payload.size()), static_cast<uint8_t>(ethernet_ ? 7 : 3),
         static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
    if (ethernet_) p.insert(p.end(), {address, 0, 0, 0, 0, 0});
    p.insert(p.end(), payload.begin(), payload.end());
    id = ethernet_ ? ethernetId_ : ComDeviceId(address);
  }
  Queue({Clock::now(), "OnMessage", id, TfrRPC::PacketHex(p), 0});
}

void TDriverFake::PushPacket(const std::string& deviceId, const std::string& hex) {
  // The text is sent as given, with no check, so a test can deliver a malformed packet.
  Queue({Clock::now(), "OnMessage", deviceId, hex, 0});
}

void TDriverFake::PushDeviceState(int state, const std::string& deviceId) {
  Queue({Clock::now(), "OnDeviceState", deviceId, "", state});
}

void TDriverFake::Run(std::promise<int>& ready) {
  std::unique_ptr<TRpcServer> server;
  std::unique_ptr<TRpcClient> client;
  try {
    server = std::make_unique<TRpcServer>();
    client = std::make_unique<TRpcClient>();
    // With exceptions off, the loop below judges a call-back by its result: an empty or error
    // result counts as failed.
    client->SetRaiseExceptions(false);
    client->ConnectTimeoutMs = 2000;
    client->ReadTimeoutMs = 5000;
    client->ExchangeTimeoutMs = 5000;
    server->BindAddress = options_.host;
    // Port 0 lets the system pick a free port, which BoundPort reports once the server is active.
    server->SetListenPort(0);
    // Every call is logged, may be made to fail, and is then handled.
    auto add = [&](const std::string& name,
                   std::function<void(TRpcParamList&, TRpcFunction&, const std::string&)> body) {
      auto& m = server->Methods.Add();
      m.MethodName = name;
      m.OnExecute = [this, name, body](const std::string&, TRpcParamList& params, TRpcFunction& ret,
                                       TRpcStruct& caller) {
        TDriverCall call{name, {}, caller.GetItemByName("IP").GetAsString()};
        for (const auto& p : params) call.params.push_back(Text(*p));
        TCallFailure how;
        {
          std::lock_guard<std::mutex> lock(mu_);
          // Logged before the work is done, so a test that waits for a call to appear may still be
          // ahead of its effects.
          calls_.push_back(call);
          how = failures_[name];
        }
        // The driver does the work either way: only its answer fails.
        if (how == TCallFailure::Error)
          std::this_thread::sleep_for(std::chrono::milliseconds(options_.errorDelayMs));
        // Error has only delayed the call by now, and the normal answer follows. Fault runs the
        // body into a scratch result, so its effects remain while the caller receives error 1001.
        if (how != TCallFailure::Fault) return body(params, ret, call.ip);
        TRpcFunction scratch;
        body(params, scratch, call.ip);
        ret.SetError(1001, name + " refused by the driver");
      };
    };
    auto str = [](TRpcParamList& p, std::size_t i) {
      return i < p.size() ? p[i]->GetAsString() : std::string();
    };
    // A missing or non-integer parameter reads as 0. For a subscriber's port that means no
    // call-back can be delivered.
    auto num = [](TRpcParamList& p, std::size_t i) {
      return i < p.size() && p[i]->IsInteger() ? p[i]->GetAsInteger() : 0;
    };
    add("AddMessageSubscriber", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      messageHost_ = str(p, 0);
      messagePort_ = num(p, 1);
      r.AddItemBoolean(true);
    });
    add("AddDeviceSubscriber", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      deviceHost_ = str(p, 0);
      devicePort_ = num(p, 1);
      r.AddItemBoolean(true);
    });
    add("Devices", [this](TRpcParamList&, TRpcFunction& r, const std::string&) {
      auto ids = std::make_shared<TRpcArray>();
      // Lists an id for each address up to comDevices, whether or not the simulator has that
      // device; Connected tells them apart.
      for (int a = 1; a <= options_.comDevices; ++a) ids->AddItemString(ComDeviceId(a));
      r.AddItemArray(ids);
    });
    add("AddLine", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      // The latest AddLine decides the packet form for the whole fake, pushed events included.
      ethernet_ = str(p, 0) == "ETHERNET";
      r.AddItemInteger(++lines_);
    });
    add("AddDevice", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      ethernetId_ = str(p, 1);
      r.AddItemBoolean(true);
    });
    add("Connected", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      const std::string id = str(p, 0);
      bool on = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Ethernet needs both the switch and the id from the latest AddDevice; otherwise the id is
        // still tried as a COM one.
        if (ethernet_) on = ethernetConnected_ && id == ethernetId_;
      }
      if (!on)
        for (int a = 1; a <= options_.comDevices; ++a)
          if (id == ComDeviceId(a)) on = devices_.HasDevice(static_cast<uint8_t>(a));
      r.AddItemBoolean(on);
    });
    add("SendData", [&, this](TRpcParamList& p, TRpcFunction& r, const std::string&) {
      const std::string id = str(p, 0);
      std::vector<uint8_t> packet;
      TfrRPC::PacketBytes(str(p, 1), packet);
      bool ethernet;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ethernet = ethernet_;
      }
      const std::size_t header = ethernet ? kEthHeader : kComHeader;
      // The size is tested first, so an empty packet is refused before its length byte is read.
      // Bytes beyond the stated length are ignored.
      if (packet.size() < header + 1 || packet[0] > packet.size()) {
        r.SetError(1001, "SendData: a broken packet");
        return;
      }
      // A COM id that matches no address leaves 0, and the frame still goes out with that address.
      int address = 0;
      if (ethernet)
        address = packet[4];
      else
        for (int a = 1; a <= options_.comDevices; ++a)
          if (id == ComDeviceId(a)) address = a;
      // The frame onto the RS-485 line: address, length, salt 0, command, data.
      TFrame frame{static_cast<uint8_t>(address), 0, 0};
      for (std::size_t i = header; i < packet[0]; ++i) frame.Append(packet[i]);
      // The length is set before the CRC is added and so leaves it out: address 3 with the lone
      // command 0x0A gives 03 04 00 0A, then the CRC as fifth byte.
      frame.Set(1, static_cast<uint8_t>(frame.Length()));
      frame.Append(Crc8Direct(frame.Data(), frame.Length()));
      const rs485sim::TSimulator::TReply reply = devices_.Respond(frame);
      const TFrame& a = reply.bytes;
      const bool whole = a.Length() >= 4 && a[1] + 1u == a.Length() &&
                         Crc8Direct(a.Data(), a.Length() - 1) == a[a.Length() - 1];
      const uint8_t command = frame[3];
      // True means that the packet was taken, not that the device answered. A lost or spoiled
      // reply shows as no OnMessage, except that an empty reply to command 3 or address 0 yields
      // one with just the header.
      r.AddItemBoolean(true);
      // A spoiled answer is the line's: the driver passes none on.
      if (!whole && !(a.Empty() && (command == 3 || address == 0))) return;
      std::vector<uint8_t> out = {0, static_cast<uint8_t>(ethernet ? 8 : 4), packet[2], packet[3]};
      if (ethernet) out.insert(out.end(), {static_cast<uint8_t>(address), 0, 0, 0, 0, 0});
      // Drops the reply's address, length and CRC: 03 04 0A 01 CRC leaves 0A 01, so a COM packet
      // is six bytes long. The copied sequence bytes tie it to its request.
      for (std::size_t i = 2; whole && i + 1 < a.Length(); ++i) out.push_back(a[i]);
      out[0] = static_cast<uint8_t>(out.size());
      // The device's delay is spent in the queue, so SendData returns without waiting for it.
      Queue({Clock::now() + reply.after, "OnMessage", id, TfrRPC::PacketHex(out), 0});
    });
    // These answer true and change nothing: subscribers and the line kind stay as they were.
    for (const char* name :
         {"DeleteDevice", "DeleteLine", "DeleteMessageSubscriber", "DeleteDeviceSubscriber"})
      add(name,
          [](TRpcParamList&, TRpcFunction& r, const std::string&) { r.AddItemBoolean(true); });
    server->SetActive(true);
    ready.set_value(server->BoundPort());
  } catch (...) {
    // Start is waiting on the promise, so the exception has to travel through it to reach the
    // caller.
    ready.set_exception(std::current_exception());
    return;
  }
  while (!stop_) {
    kes::platform::ProcessMessages(5);
    std::vector<TCallBack> now;
    std::string host;
    int port = 0;
    {
      // Due entries are moved out under the lock and sent after it is released, because the
      // subscriber may call a method here that needs mu_ before it answers. Entries due in the
      // same pass go in queue order, not by time.
      std::lock_guard<std::mutex> lock(mu_);
      const auto t = Clock::now();
      for (auto it = due_.begin(); it != due_.end();) {
        if (it->at <= t) {
          now.push_back(*it);
          it = due_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const TCallBack& c : now) {
      TRpcFunction f;
      f.SetObjectMethod(c.method);
      {
        std::lock_guard<std::mutex> lock(mu_);
        host = c.method == "OnMessage" ? messageHost_ : deviceHost_;
        port = c.method == "OnMessage" ? messagePort_ : devicePort_;
      }
      if (c.method == "OnMessage") {
        f.AddItemString(c.id);
        f.AddItemString(c.text);
      } else {
        f.AddItemInteger(c.state);
        f.AddItemInteger(0);
        f.AddItemString(c.id);
      }
      bool ok = false;
      // Without a subscriber nothing is sent, and the call-back counts as failed. A failed one is
      // not repeated.
      if (port != 0) {
        IRpcResult r = client->Execute(&f, false, host, port);
        ok = r && !r->IsError();
      }
      if (!ok) {
        std::lock_guard<std::mutex> lock(mu_);
        ++failedCallBacks_;
      }
    }
  }
  server->SetActive(false);
}

}  // namespace linefakes
