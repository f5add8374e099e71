// The link of a line to a remote line driver.
#include "CoreComp/UfrRPC.h"

#include <algorithm>
#include <cctype>

#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "platform/Exception.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcParser.h"

namespace kes::lines {

using platform::DecodeDateTime;
using platform::Format;
using platform::GetTickCount64;
using platform::Now;
using platform::TRegDataType;
using platform::TRegistry;
using platform::UpperCase;
using platform::WaitServingSends;
using rpc::IRpcResult;
using rpc::TRpcClient;
using rpc::TRpcFunction;
using rpc::TRpcServer;
using rpc::TRpcServerParser;

namespace {

// Packet layout (offsets in bytes).
constexpr std::size_t kComHeader = 4;   // length, kind, sequence low, high
// An Ethernet packet starts with the same four bytes as a COM packet; the payload begins right
// after the header on either kind of line.
constexpr std::size_t kEthHeader = 10;  // ... device address, five reserved bytes
constexpr uint8_t kComRequest = 3, kEthRequest = 7;
constexpr uint8_t kComAnswer = 4, kEthAnswer = 8;
// Compared with byte 3 of a frame, the command. SendData answers this command itself instead of
// passing it to the driver.
constexpr uint8_t kStatusPoll = 1;
// A call-back body is one short call; larger ones are refused unread.
constexpr std::int64_t kMaxCallBackBody = 64 * 1024;
constexpr int kMaxCallBackConnections = 16;

bool IsHex(char c) {
  // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsDeviceId(const std::string& id) {
  // MarkDevice and DeviceNumber match devices only by ids of this form; an id of another form can
  // hold a place in the list but is never found again.
  return id.size() == 12 && std::all_of(id.begin(), id.end(), IsHex);
}

// "Time:" with the seconds and milliseconds of a time (or of a span).
std::string TimeValue(TDateTime t) {
  int year, month, day, hour, minute, second, ms;
  // DecodeDateTime gets the absolute value, so a negative span prints like a positive one. Minutes
  // and above are dropped: a span of 75 seconds shows 15 as its seconds.
  DecodeDateTime(t < 0 ? -t : t, year, month, day, hour, minute, second, ms);
  return Format("Time:%d:%d", second, ms);
}

std::string ErrorText(int code, const std::string& error) {
  // Codes 9 and 10 belong to the "Devices" call, whose error text follows the code on the same log
  // line; other texts start a new line.
  return code == 9 || code == 10 ? error : "\r\n" + error;
}

}  // namespace

TfrRPC::TfrRPC() : client_(std::make_unique<TRpcClient>()) {
  // Failures may now arrive as exceptions, which is why Call wraps Execute in a try block and
  // gives them a code of their own.
  client_->SetRaiseExceptions(true);
}

TfrRPC::~TfrRPC() {
  StopServer();
}

std::string TfrRPC::PacketHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Two digits per byte, high half first (10 gives "0A"). PacketText relies on this fixed width
  // when it cuts byte i out at position 2 * i.
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool TfrRPC::PacketBytes(const std::string& text, std::vector<uint8_t>& out) {
  // The size limit is in digits, two for each byte of the longest frame. Empty text passes and
  // gives an empty packet, so the caller has to check the size itself.
  if (text.size() % 2 != 0 || text.size() > 2 * TFrame::kMaxLength) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Both digits are checked before std::stoi sees them, so it cannot throw here. On a bad pair,
    // out keeps the bytes converted so far.
    if (!IsHex(text[i]) || !IsHex(text[i + 1])) return false;
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// --- Settings ------------------------------------------------------------------

void TfrRPC::SplitAddress(const std::string& text, std::string& host, uint16_t& port) {
  const std::size_t colon = text.find(':');
  host = colon == std::string::npos ? text : text.substr(0, colon);
  // Without a colon the whole text serves as host and as port. "6001" thus gives port 6001, which
  // is how LoadSettings reads plain numbers, while a bare host name gives port 0.
  const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
  uint32_t v = 0;
  // At most five digits are accepted, so v reaches 99999 at most and cannot overflow. A larger
  // number than 65535, an empty text or any other character gives port 0.
  bool ok = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    if (ok) v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  port = ok && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

std::string TfrRPC::DeviceIdOf(const std::string& mac) {
  std::string id;
  // Separators are dropped, letters made upper case and a short id filled with zeros on the right:
  // "00-1a-2B" becomes "001A2B000000". An id with more than 12 digits is not shortened.
  for (char c : mac)
    if (IsHex(c)) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (id.size() < 12) id += '0';
  return id;
}

void TfrRPC::LoadSettings() {
  // Values are gathered in a fresh object and copied to settings_ at the end, so the early return
  // leaves the old settings whole. A missing key gives the defaults; after an exception, what was
  // read before it is applied along with defaults for the rest.
  TSettings s;
  try {
    TRegistry reg;
    if (reg.KeyExists(kSettingsKey)) {
      if (!reg.OpenKeyReadOnly(kSettingsKey)) return;  // the previous values stay
      auto text = [&reg](const char* name, std::string& value) {
        // A value that is not a string is passed over, and the setting keeps what it had in s.
        if (reg.GetDataType(name) != TRegDataType::rdString) return false;
        value = reg.ReadString(name);
        return true;
      };
      std::string v;
      if (text("ClientIP", v)) SplitAddress(v, s.ClientHost, s.ClientPort);
      if (text("DriverIP", v)) SplitAddress(v, s.DriverHost, s.DriverPort);
      if (text("EthernetIP", v)) SplitAddress(v, s.EthernetHost, s.EthernetPort);
      if (text("LinePort", v)) {
        // Only the number is wanted here, so the host part is thrown away.
        std::string host;
        SplitAddress(v, host, s.LinePort);
      }
      s.DeviceId = text("MAC", v) ? DeviceIdOf(v) : "000000000000";
      // The line counts as an Ethernet line unless DriverCOMPort proves to be a valid COM name
      // below.
      s.ComLine = false;
      s.ComNumber = 0;
      if (text("DriverCOMPort", v)) {
        const std::string upper = UpperCase(v);
        uint16_t number = 0;
        std::string host;
        if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0) {
          // "com3" becomes "COM3", and its tail "3" is read as number 3. A tail with a colon, or
          // one that gives 0, leaves the line an Ethernet line.
          SplitAddress(upper.substr(3), host, number);
          if (upper.substr(3).find(':') == std::string::npos && number >= 1) {
            s.ComLine = true;
            s.ComNumber = number;
          }
        }
      }
    }
  } catch (const platform::Exception& e) {
    LineLog(std::string("remote line driver settings: ") + e.what());
  }
  settings_ = s;
  // CallerAllowed compares call-backs with this address. It is resolved only here, so a driver
  // host that changes its address is recognised after the next load.
  driverAddress_ = platform::ResolveIPv4(s.DriverHost);
  client_->SetHostName(s.DriverHost);
  client_->SetHostPort(s.DriverPort);
  client_->ConnectTimeoutMs = callTimeoutMs_;
  client_->ReadTimeoutMs = callTimeoutMs_;
  client_->ExchangeTimeoutMs = callTimeoutMs_;
}

void TfrRPC::SetWaits(int answerMs, int connectMs, int disconnectMs) {
  // The connect and disconnect waits are divided into whole steps of kWaitStepMs; a value below
  // one step means no polling round at all.
  answerWaitMs_ = answerMs;
  connectWaitMs_ = connectMs;
  disconnectWaitMs_ = disconnectMs;
}

void TfrRPC::SetSendSequence(uint16_t sequence) {
  std::lock_guard<std::mutex> lock(lock_);
  sendSequence_ = sequence;
}

uint16_t TfrRPC::SendSequence() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sendSequence_;
}

int TfrRPC::CallbackPort() const {
  return server_ ? server_->BoundPort() : 0;
}

// --- Calls and waits --------------------------------------------------------------

int TfrRPC::Call(TRpcFunction& call, int faultCode, int errorCode, IRpcResult* result) {
  // Returns 0 on success, faultCode when there is no reply or the driver answers with an error,
  // and errorCode when the call throws. Each caller passes its own pair, so a logged number tells
  // which call failed and how: AddLine gives 3 or 4. result is written only on success. lastError_
  // belongs to the latest call and has to be read before the next one.
  lastError_.clear();
  const std::string method = call.GetObjectMethod();
  try {
    IRpcResult r = client_->Execute(&call, false, settings_.DriverHost, settings_.DriverPort);
    if (!r || r->IsError()) {
      lastError_ = r ? r->GetErrorMsg() : "no answer to " + method;
      return faultCode;
    }
    if (result) *result = r;
    return 0;
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return errorCode;
  }
}

bool TfrRPC::CallConnected(const std::string& id) {
  // False stands for "not connected" as well as for a failed call or a reply that is not a
  // Boolean; callers cannot tell these apart.
  TRpcFunction f;
  f.SetObjectMethod("Connected");
  f.AddItemString(id);
  IRpcResult r;
  if (Call(f, 1, 2, &r) != 0) return false;
  try {
    return r->GetAsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

void TfrRPC::Pause(int ms) {
  // The condition never holds, so only the time limit ends this wait.
  WaitServingSends([] { return false; }, ms);
}

bool TfrRPC::WaitAnswer() {
  // OnMessage clears busy_ when the awaited answer comes, and that ends the wait. The condition
  // takes lock_ for each look, so the caller must not hold it, and OnMessage can get it in
  // between.
  return WaitServingSends(
      [this] {
        std::lock_guard<std::mutex> lock(lock_);
        return !busy_;
      },
      answerWaitMs_);
}

void TfrRPC::StopServer() {
  // May be called when no server exists, so error paths and the destructor need no check of their
  // own.
  if (!server_) return;
  server_->SetActive(false);
  server_.reset();
}

void TfrRPC::Log(const std::string& text) {
  // Only texts that start with "InitXRError" are held back when repeated, since a failing open may
  // be tried again and again. A suppressed repeat does not renew the time, so a lasting error is
  // still logged once per interval. A different error text is written at once and becomes the one
  // compared with.
  if (text.rfind("InitXRError", 0) == 0) {
    std::lock_guard<std::mutex> lock(logLock_);
    const uint64_t now = GetTickCount64();
    if (text == lastInitError_ && now - lastInitErrorAt_ < kRepeatLogIntervalMs) return;
    lastInitError_ = text;
    lastInitErrorAt_ = now;
  }
  TLogFile::WriteLine(kLogFile, LogTime(Now()) + "  " + text);
}

std::string TfrRPC::PacketText(const std::vector<uint8_t>& packet, bool request) const {
  // The packet's frame as the line would carry it, to find its secret bytes:
  // a request [address, length, salt, command, data...], an answer
  // [address, length, answer byte, data..., check].
  const std::size_t header = settings_.ComLine ? kComHeader : kEthHeader;
  std::vector<uint8_t> frame = {0, 0};
  if (request) frame.push_back(0);
  // Maps packet positions to frame positions. In a COM request the header has 4 bytes and the
  // frame 3 before the command, so shift is 1 and packet byte 4 is frame byte 3. In an Ethernet
  // answer it is 10 - 2 = 8, and packet byte 10 is frame byte 2.
  const std::size_t shift = header - frame.size();
  for (std::size_t i = header; i < packet.size(); ++i) frame.push_back(packet[i]);
  // Stands in for the check byte, which a packet does not carry, so that the frame has its full
  // length when IsSecretByte looks at it.
  if (!request) frame.push_back(0);
  const std::string hex = PacketHex(packet);
  std::string out;
  for (std::size_t i = 0; i < packet.size(); ++i) {
    // Header bytes are always shown. Testing i against header first also keeps i - shift from
    // going below zero.
    const bool secret =
        i >= header &&
        IsSecretByte(frame, i - shift, request ? TLogFrameForm::Request : TLogFrameForm::Answer);
    out += secret ? std::string("**") : hex.substr(2 * i, 2);
  }
  return out;
}

// --- The link ---------------------------------------------------------------------

int TfrRPC::InitXRSession() {
  // A return of 0 does not by itself mean that the session is up: an already open session, a
  // server that cannot listen, a refused subscription and a device that does not connect in time
  // all return 0. active_ is set only at the end.
  if (active_) return 0;
  LoadSettings();
  {
    std::lock_guard<std::mutex> lock(lock_);
    sendSequence_ = 0;
    awaitedSequence_ = 0;
    answer_.Clear();
    busy_ = false;
    reported_.reset();
  }
  // The call-back server listens before the driver is told where it is, so
  // the driver is never given an address nobody serves.
  StopServer();
  server_ = std::make_unique<TRpcServer>();
  server_->BindAddress = settings_.ClientHost;
  server_->SetListenPort(settings_.ClientPort);
  // The limits and the handler are set before SetActive, because call-backs may arrive as soon as
  // the server listens.
  server_->Limits.MaxContentLength = kMaxCallBackBody;
  server_->Limits.MaxConnections = kMaxCallBackConnections;
  server_->Direct.ReplyServer = "FastXMLRPC/0.1.0-WinNT";
  server_->Direct.HelpServer = "TarvelXMLRPC/0.1 (Windows NT)";
  // The handler captures this, so the server must not outlive the object; the destructor stops it
  // first.
  server_->Direct.Handler = [this](const std::string& body, const std::string& ip, int) {
    return HandleCallBack(body, ip);
  };
  try {
    server_->SetActive(true);
  } catch (const std::exception& e) {
    server_.reset();
    const std::string text =
        Format("ClientIP %s:%u cannot be served (%s); set ClientIP (host:port) under %s",
               settings_.ClientHost.c_str(), static_cast<unsigned>(settings_.ClientPort), e.what(),
               kSettingsKey);
    Log("InitXRError= " + text);
    LineLog("remote line driver: " + text);
    return 0;
  }
  const std::string clientHost = settings_.ClientHost;
  const int clientPort = settings_.ClientPort;

  TRpcFunction subscribe;
  subscribe.SetObjectMethod("AddMessageSubscriber");
  subscribe.AddItemString(clientHost);
  subscribe.AddItemInteger(clientPort);
  subscribe.AddItemString("OnMessage");
  // Without the subscription no answer could come back, so this failure ends the open. announced_
  // is still false, and CloseXRSession then has nothing to undo.
  if (int code = Call(subscribe, 1, 2); code != 0) {
    active_ = false;
    StopServer();
    Log(Format("InitXRError= %d", code) + ErrorText(code, lastError_));
    return 0;
  }
  // Set as soon as the driver knows of this client. If an Ethernet device later fails to connect
  // in time, active_ stays false, but CloseXRSession still sees that there are registrations to
  // remove.
  announced_ = true;

  if (settings_.ComLine) {
    TRpcFunction devSub;
    devSub.SetObjectMethod("AddDeviceSubscriber");
    devSub.AddItemString(clientHost);
    devSub.AddItemInteger(clientPort);
    devSub.AddItemString("OnDeviceState");
    // Failures from here on are logged and the open goes on.
    if (int code = Call(devSub, 7, 8); code != 0)
      Log(Format("InitXRError= %d", code) + ErrorText(code, lastError_));
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The position in this list plus one is a device's line address, so it is built anew in the
      // driver's order.
      devices_.clear();
    }
    TRpcFunction list;
    list.SetObjectMethod("Devices");
    list.AddItemInteger(lineNumber_);
    IRpcResult r;
    if (int code = Call(list, 9, 10, &r); code != 0) {
      Log(Format("InitXRError= %d", code) + ErrorText(code, lastError_));
    } else if (r->IsArray()) {
      const auto ids = r->GetAsArray();
      for (int i = 0; i < ids->GetCount(); ++i) {
        if (!ids->GetItem(i).IsString()) continue;
        std::string id;
        // Starts as true so that an index without an entry is skipped below instead of being asked
        // about.
        bool present = true;
        {
          std::lock_guard<std::mutex> lock(lock_);
          // Devices enter as absent. The id is copied out and lock_ released before CallConnected,
          // because a device state call-back needs the same lock while that call runs; the index
          // is checked again afterwards since the list may have changed.
          MarkDevice(ids->GetItem(i).GetAsString(), false);
          if (static_cast<std::size_t>(i) < devices_.size()) {
            id = devices_[static_cast<std::size_t>(i)].id;
            present = devices_[static_cast<std::size_t>(i)].present;
          }
        }
        if (present) continue;
        if (CallConnected(id)) {
          std::lock_guard<std::mutex> lock(lock_);
          if (static_cast<std::size_t>(i) < devices_.size())
            devices_[static_cast<std::size_t>(i)].present = true;
        }
      }
    }
  }

  TRpcFunction addLine;
  addLine.SetObjectMethod("AddLine");
  if (settings_.ComLine) {
    addLine.AddItemString("RS232");
    addLine.AddItemInteger(settings_.ComNumber);
    addLine.AddItemBoolean(true);
    addLine.AddItemInteger(13);
  } else {
    addLine.AddItemString("ETHERNET");
    addLine.AddItemInteger(settings_.LinePort);
    addLine.AddItemBoolean(true);
  }
  IRpcResult line;
  int last = Call(addLine, 3, 4, &line);
  if (last != 0) {
    Log(Format("InitXRError=%d", last) + ErrorText(last, lastError_));
  } else {
    try {
      lineNumber_ = line->GetAsInteger();
    } catch (const std::exception& e) {
      // A reply that is not an integer is treated like a fault of AddLine, and lineNumber_ keeps
      // its former value.
      last = 3;
      Log(Format("InitXRError=%d", last) + ErrorText(last, e.what()));
    }
  }
  if (!settings_.ComLine) {
    TRpcFunction addDevice;
    addDevice.SetObjectMethod("AddDevice");
    addDevice.AddItemInteger(lineNumber_);
    addDevice.AddItemString(settings_.DeviceId);
    addDevice.AddItemString(settings_.EthernetHost);
    addDevice.AddItemInteger(settings_.EthernetPort);
    addDevice.AddItemBoolean(true);
    // On an Ethernet line this code replaces the one from AddLine, whose failure then shows only
    // in the log.
    last = Call(addDevice, 5, 6);
    if (last != 0) Log(Format("InitXRError=%d", last) + ErrorText(last, lastError_));
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Call-backs have been possible since the subscription; events that came in during the set-up
    // are discarded.
    for (auto& q : queues_) q.clear();
  }
  Log("InitXRSessTime1=" + LogTime(Now()));
  const uint64_t start = GetTickCount64();
  // The number of rounds bounds the pauses, and the clock bounds the total, since each Connected
  // call takes time too. An Ethernet line leaves the loop once its device is connected and gives
  // up when the clock runs over. A COM line asks nothing and lets the time pass, during which
  // device states can come in.
  const int rounds = connectWaitMs_ / kWaitStepMs;
  for (int i = 0; i < rounds; ++i) {
    if (!settings_.ComLine) {
      if (CallConnected(settings_.DeviceId)) break;
      if (GetTickCount64() - start > static_cast<uint64_t>(connectWaitMs_)) {
        StopServer();
        return 0;
      }
    } else if (GetTickCount64() - start >= static_cast<uint64_t>(connectWaitMs_)) {
      break;
    }
    Pause(kWaitStepMs);
  }
  active_ = true;
  Log("InitXRSessTime2=" + LogTime(Now()));
  return last;
}

void TfrRPC::CloseXRSession() {
  // Once a COM line has been announced, the open always runs through to active_, so active_ alone
  // decides here. An Ethernet line can be announced but not active.
  if (settings_.ComLine && !active_) return;
  // Nothing was announced to the driver: nothing to take down.
  if (!announced_ && !active_) return;
  bool busy;
  {
    std::lock_guard<std::mutex> lock(lock_);
    busy = busy_;
  }
  // Lets an exchange in progress get its answer, for at most the answer wait, before the link is
  // taken down.
  if (busy) WaitAnswer();
  // Takes lock_ itself, so it must not be called with the lock held; the end of the method calls
  // it before locking for the queues.
  auto down = [this] {
    active_ = false;
    announced_ = false;
    std::lock_guard<std::mutex> lock(lock_);
    busy_ = false;
    answer_.Clear();
  };
  if (!settings_.ComLine) {
    TRpcFunction f;
    f.SetObjectMethod("DeleteDevice");
    f.AddItemString(settings_.DeviceId);
    // If the device cannot be deleted, the remaining calls to the driver are skipped. The server
    // is still stopped and the flags reset, so a later InitXRSession starts anew.
    if (int code = Call(f, 1, 2); code != 0) {
      Log(Format("CloseXRError= %d", code));
      Log("CloseXRError= " + lastError_);
      StopServer();
      down();
      return;
    }
  }
  TRpcFunction delLine;
  delLine.SetObjectMethod("DeleteLine");
  delLine.AddItemInteger(lineNumber_);
  if (int code = Call(delLine, 7, 8); code != 0) {
    Log(Format("CloseXRError= %d", code));
    Log("CloseXRError= " + lastError_);
  }
  // The server stops before the subscriptions are deleted; those calls need only the host and port
  // from settings_.
  StopServer();
  TRpcFunction delSub;
  delSub.SetObjectMethod("DeleteMessageSubscriber");
  delSub.AddItemString(settings_.ClientHost);
  delSub.AddItemInteger(settings_.ClientPort);
  if (int code = Call(delSub, 3, 4); code != 0)
    Log(Format("CloseXRError=%d", code) + ErrorText(code, lastError_));
  if (settings_.ComLine) {
    TRpcFunction delDev;
    delDev.SetObjectMethod("DeleteDeviceSubscriber");
    delDev.AddItemString(settings_.ClientHost);
    delDev.AddItemInteger(settings_.ClientPort);
    if (int code = Call(delDev, 5, 6); code != 0)
      Log(Format("CloseXRError=%d", code) + ErrorText(code, lastError_));
  } else {
    const uint64_t start = GetTickCount64();
    const int rounds = disconnectWaitMs_ / kWaitStepMs;
    // Waits until the driver reports the device as gone. A failed call counts as not connected, so
    // an unreachable driver ends the wait at once.
    for (int i = 0; i < rounds && CallConnected(settings_.DeviceId); ++i) {
      if (GetTickCount64() - start > static_cast<uint64_t>(disconnectWaitMs_)) break;
      Pause(kWaitStepMs);
    }
  }
  Log("CloseXRSess");
  down();
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& q : queues_) q.clear();
  if (settings_.ComLine) devices_.clear();
}

bool TfrRPC::IsConnected() {
  if (!active_) return false;
  // A COM line is connected while its session is active. An Ethernet line asks the driver on every
  // call, which can block for up to the call time-out and overwrites lastError_.
  if (settings_.ComLine) return true;
  return CallConnected(settings_.DeviceId);
}

bool TfrRPC::IsBusy() const {
  std::lock_guard<std::mutex> lock(lock_);
  return busy_;
}

bool TfrRPC::HasAnswer() const {
  std::lock_guard<std::mutex> lock(lock_);
  return !answer_.Empty();
}

TFrame TfrRPC::GetAnswer() const {
  // The copy is made under the lock, as a call-back may replace answer_ at any moment.
  std::lock_guard<std::mutex> lock(lock_);
  return answer_;
}

// Sends one frame and waits for its answer. True means that the answer came, or that a COM line
// has no present device at the address, in which case no answer exists. False covers an inactive
// link, an exchange in progress, a bad length, a failed call, a time-out and also a status poll,
// whose answer may nevertheless be ready. Callers therefore need HasAnswer to know whether
// GetAnswer has something.
bool TfrRPC::SendData(const TFrame& f) {
  if (!active_) return false;
  const uint8_t a = f[0] & 0x7F, L = f[1], c = f[3];
  std::vector<uint8_t> packet;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Test and claim happen under one lock, so two callers cannot both start an exchange. Every
    // way out after this has to clear busy_ again, or later sends would be refused.
    if (busy_) return false;
    busy_ = true;
    answer_.Clear();
    // The smallest frame has address, length, salt and command, hence 4. With L = 4, n is 1 and
    // the packet's length byte is 5 on a COM line and 11 on an Ethernet line.
    if (L < 4 || L > f.Length()) {
      busy_ = false;
      return false;
    }
    const std::size_t n = L - 3u;  // command and data bytes
    if (settings_.ComLine) {
      // Addresses count from 1 and list positions from 0.
      if (a == 0 || devices_.size() < a || !devices_[a - 1u].present) {
        busy_ = false;  // nobody to relay to: no answer follows
        return true;
      }
      id = devices_[a - 1u].id;
      packet = {static_cast<uint8_t>(n + 4), kComRequest, static_cast<uint8_t>(sendSequence_),
                static_cast<uint8_t>(sendSequence_ >> 8)};
    } else {
      id = settings_.DeviceId;
      packet = {static_cast<uint8_t>(n + 10),
                kEthRequest,
                static_cast<uint8_t>(sendSequence_),
                static_cast<uint8_t>(sendSequence_ >> 8),
                a,
                0,
                0,
                0,
                0,
                0};
    }
    // Starts at the command: address and length are carried by the packet header or the device id,
    // and the salt is not sent.
    for (std::size_t i = 3; i < L; ++i) packet.push_back(f[i]);
  }
  if (settings_.ComLine) Log("SendData: " + PacketText(packet, true));
  if (c == kStatusPoll) {
    std::string line;
    {
      std::lock_guard<std::mutex> lock(lock_);
      lastSend_ = Now();
      auto& queue = queues_[a];
      // A status poll is answered here, oldest queued event first, without a call to the driver.
      // inService_ below runs with lock_ held, so it must not call a method of this object that
      // takes the lock.
      if (!queue.empty()) {
        answer_ = queue.front();
        queue.pop_front();
        line = "Events1: " + TimeValue(lastSend_);
      } else if (settings_.ComLine || reported_[a] || !inService_ || inService_(a)) {
        // With no event waiting, a fixed frame is given for a COM line, for an address that has
        // reported in this session, or when inService_ is not set or accepts the address.
        // Otherwise answer_ stays empty, as if the device were silent.
        answer_ = TFrame{a, 5, 2, 0, 0};
        line = "Events2: " + TimeValue(lastSend_);
      }
      busy_ = false;
    }
    if (!line.empty()) Log(line);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Has to be set before the call: the answer may come in through OnMessage before SendData has
    // returned from the driver.
    awaitedSequence_ = sendSequence_;
  }
  TRpcFunction call;
  call.SetObjectMethod("SendData");
  call.AddItemString(id);
  call.AddItemString(PacketHex(packet));
  const int code = Call(call, 1, 2);
  bool answered = false;
  // If the answer already arrived during the call, busy_ is clear and this returns without
  // waiting.
  if (code == 0) answered = WaitAnswer();
  {
    std::lock_guard<std::mutex> lock(lock_);
    lastSend_ = Now();
    // Needed after a time-out or a failed call. OnMessage takes an answer only while busy_ is set,
    // so one that arrives after this and before the next send is dropped.
    busy_ = false;
  }
  if (code != 0) {
    Log("SendDataError: " + lastError_);
    return false;
  }
  return answered;
}

// --- Call-backs -----------------------------------------------------------------

bool TfrRPC::CallerAllowed(const std::string& ip) const {
  return ip == "127.0.0.1" || ip == driverAddress_;
}

void TfrRPC::MarkDevice(const std::string& id, bool present) {
  // The caller holds lock_. An Ethernet line has one configured device and keeps no list.
  if (!settings_.ComLine) return;
  if (IsDeviceId(id)) {
    for (TDevice& d : devices_)
      if (platform::SameText(d.id, id)) {
        // A known device is changed in place and never moved or removed, because its position is
        // its address.
        d.present = present;
        return;
      }
  }
  if (devices_.size() >= kMaxDevices) {
    LineLog("remote line driver: more than 127 devices reported; " + id + " ignored");
    return;
  }
  // An id that is not 12 hexadecimal digits is appended each time it is reported; it takes up a
  // place but cannot be looked up.
  devices_.push_back(TDevice{id, present});
}

int TfrRPC::DeviceNumber(const std::string& id) const {
  // The caller holds lock_. Returns the address counted from 1, or 0 for an unknown id; OnMessage
  // refuses a pushed frame with address 0.
  if (!IsDeviceId(id)) return 0;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (platform::SameText(devices_[i].id, id)) return static_cast<int>(i + 1);
  return 0;
}

std::string TfrRPC::HandleCallBack(const std::string& body, const std::string& ip) {
  TRpcFunction reply;
  // The sender is checked before the body is parsed, so nothing from another host reaches
  // OnMessage or OnDeviceState.
  if (!CallerAllowed(ip)) {
    reply.SetError(rpc::kFaultException,
                   "Call-back refused: " + ip + " is not the line driver's host");
    return reply.GetResponseXML();
  }
  std::string method;
  try {
    TRpcServerParser parser;
    parser.Parse(body);
    method = parser.MethodName();
    rpc::TRpcParamList params = parser.GetParameters();
    // Calls with other method names or unfitting parameters change nothing and get the ordinary
    // reply, not an error.
    if (method == "OnMessage") {
      if (params.size() >= 2 && params[0]->IsString() && params[1]->IsString())
        OnMessage(params[0]->GetAsString(), params[1]->GetAsString());
    } else if (method == "OnDeviceState") {
      if (params.size() >= 3 && params[0]->IsInteger() && params[1]->IsInteger() &&
          params[2]->IsString())
        OnDeviceState(params[0]->GetAsInteger(), params[2]->GetAsString());
    }
  } catch (const std::exception& e) {
    // Failures in parsing or in OnMessage end here and become a fault in the reply, so the driver
    // learns that its packet was refused.
    Log("WMRPCExecute=" + method + " " + e.what());
    reply.SetError(rpc::kFaultException, e.what());
  }
  return reply.GetResponseXML();
}

void TfrRPC::OnMessage(const std::string& id, const std::string& text) {
  std::vector<uint8_t> p;
  const std::size_t header = settings_.ComLine ? kComHeader : kEthHeader;
  // Always throws, so each check below may rely on the ones before it.
  auto fail = [&](const std::string& why) {
    Log("OnMessage= " + why);
    // What cannot be read is not shown beyond its head: it may hold a key.
    Log("OnMessage= " + text.substr(0, 2 * header) + (text.size() > 2 * header ? "..." : ""));
    throw platform::Exception("OnMessage: " + why);
  };
  if (!PacketBytes(text, p)) fail("the packet is not whole pairs of hexadecimal digits");
  if (p.size() < 2) fail("the packet is shorter than its head");
  // Other kinds are ignored without an error, before their length is looked at.
  const uint8_t kind = p[1];
  if (kind != kComRequest && kind != kComAnswer && kind != kEthRequest && kind != kEthAnswer)
    return;
  if (p.size() < header || p[0] < header || p[0] > p.size())
    fail(Format("the length byte %u does not fit the %zu bytes received", p[0], p.size()));
  // The length byte counts the whole packet with its header; bytes beyond it are cut off. A COM
  // packet with length 7 has 3 payload bytes and becomes a frame with length byte 5.
  p.resize(p[0]);
  // Low byte first, as SendData writes it: bytes 2 and 1 give 258.
  const uint16_t sequence = static_cast<uint16_t>(p[2] | p[3] << 8);
  const std::size_t m = p.size() - header;
  if (m + 2 > TFrame::kMaxLength) fail("the payload is too long for a frame");
  TDateTime received = Now(), sent;
  bool isAnswer = false;
  std::string queued;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // COM packets carry no address, so it follows from the device's place in the list; Ethernet
    // packets have it in byte 4.
    const int address = settings_.ComLine ? DeviceNumber(id) : p[4];
    TFrame frame{static_cast<uint8_t>(address), static_cast<uint8_t>(m + 2)};
    for (std::size_t i = header; i < p.size(); ++i) frame.Append(p[i]);
    lastReceive_ = received;
    sent = lastSend_;
    if (!settings_.ComLine && address >= 1 && address <= 127)
      reported_.set(static_cast<std::size_t>(address));
    // The sequence number decides, not the kind: a packet of any accepted kind with the awaited
    // number ends the wait.
    if (busy_ && sequence == awaitedSequence_) {
      answer_ = frame;
      busy_ = false;
      isAnswer = true;
      // The number moves on only with an answer: a packet that got none
      // leaves its number to the next one.
      sendSequence_ = sendSequence_ == 65535 ? 0 : static_cast<uint16_t>(sendSequence_ + 1);
    } else if (kind == kComRequest || kind == kEthRequest) {
      // Pushed by a device on its own; a wait in progress goes on.
      if (address < 1 || address > 127)
        queued = Format("a pushed frame for address %d, which the line has not", address);
      else if (queues_[static_cast<std::size_t>(address)].size() >= kMaxQueuedEvents)
        queued = Format("the event queue of address %d is full", address);
      else
        queues_[static_cast<std::size_t>(address)].push_back(frame);
    } else {
      // Leaves without a log entry and without an error to the driver.
      return;  // an answer nobody waits for any more
    }
  }
  // The log is written after lock_ is released, so file output does not hold up SendData. The
  // refusal of a pushed frame is also raised only here, through the text kept in queued.
  const std::string shown = PacketText(p, false);
  Log("RecvData: " + TimeValue(received - sent) + " " + shown);
  if (isAnswer) return;
  if (!queued.empty()) fail(queued);
  Log("RecvEvent: " + TimeValue(received) + " " + shown);
}

void TfrRPC::OnDeviceState(int state, const std::string& id) {
  Log(Format("DevState=%d", state));
  // 1 marks the device present and 0 absent; any other state is logged only. SendData relays on a
  // COM line only to devices marked present.
  if (state != 0 && state != 1) return;
  std::lock_guard<std::mutex> lock(lock_);
  MarkDevice(id, state == 1);
}

}  // namespace kes::lines
