#include "core/shell/ShellLink.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>

#include "core/window/CoreMessages.h"
#include "platform/Exception.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using platform::ESocketError;
using platform::Format;
using platform::HWND;
using platform::LPARAM;
using platform::TMessage;
using platform::TPeerCredentials;
using platform::TUnixConnection;
using platform::WM_USER;

namespace {

// Messages of the link's own window, in the main thread.
constexpr platform::UINT kMsgRequest = WM_USER + 1;  // LParam: TShellRequest*
constexpr platform::UINT kMsgHello = WM_USER + 2;    // LParam: TShellClientInfo*
constexpr platform::UINT kMsgLog = WM_USER + 3;      // record: the line
constexpr platform::UINT kMsgClosed = WM_USER + 4;   // WParam: the client

// What one read takes from a connection at most, in bytes.
constexpr std::size_t kReadChunk = 64 * 1024;
// Pause of the accept thread after the system refused a connection (out of
// descriptors), in ms, and its wait between looks for ended connections.
constexpr int kAcceptPauseMs = 100;
constexpr int kAcceptWaitMs = 500;

std::uint16_t ReadU16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void AppendU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

std::string PeerText(const TPeerCredentials& peer) {
  return Format("uid %u pid %d", static_cast<unsigned>(peer.Uid), static_cast<int>(peer.Pid));
}

}  // namespace

// --- Frames ----------------------------------------------------------------------

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t ReadU32(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

std::string EncodeFrame(const TShellFrame& frame) {
  std::string out;
  out.reserve(kFrameHeaderBytes + frame.Payload.size());
  AppendU32(out, static_cast<std::uint32_t>(kMinFrameLength + frame.Payload.size()));
  AppendU16(out, frame.Type);
  AppendU16(out, frame.Flags);
  AppendU32(out, frame.Seq);
  out += frame.Payload;
  return out;
}

void TShellFrameDecoder::Append(std::string_view bytes) {
  // Keep only what is unread, so the buffer holds at most one frame and a
  // chunk.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kReadChunk) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

TShellFrameDecoder::TResult TShellFrameDecoder::Next(TShellFrame& frame) {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < 4) return TResult::NeedMore;
  const std::uint32_t length = ReadU32(rest, 0);
  if (length < kMinFrameLength || length > kMaxFrameLength) {
    badLength_ = length;
    return TResult::BadLength;
  }
  if (rest.size() - 4 < length) return TResult::NeedMore;
  frame.Type = ReadU16(rest, 4);
  frame.Flags = ReadU16(rest, 6);
  frame.Seq = ReadU32(rest, 8);
  frame.Payload.assign(rest.substr(kFrameHeaderBytes, length - kMinFrameLength));
  start_ += 4 + length;
  return TResult::Frame;
}

// --- Peers -------------------------------------------------------------------------

bool ShellPeerAllowed(const TPeerCredentials& peer, uid_t ownUid, gid_t ownGid,
                      const std::function<bool(uid_t, gid_t)>& isMember) {
  if (peer.Uid == static_cast<uid_t>(-1)) return false;  // the kernel did not tell
  if (peer.Uid == 0 || peer.Uid == ownUid) return true;
  if (peer.Gid == ownGid) return true;
  return isMember && isMember(peer.Uid, ownGid);
}

bool UserInGroup(uid_t uid, gid_t group) {
  // Bounds of the system's answers: a passwd entry's text, and the groups of
  // one user (far above what a system gives one user).
  constexpr std::size_t kPasswdBuffer = 16 * 1024;
  constexpr int kMaxGroups = 4096;
  passwd pw{};
  passwd* found = nullptr;
  std::string buffer(kPasswdBuffer, '\0');
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  if (pw.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    int n = count;
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      break;
    }
    if (n <= count || n > kMaxGroups) return false;
    count = n;
  }
  for (gid_t g : groups)
    if (g == group) return true;
  return false;
}

// --- The link ----------------------------------------------------------------------

struct TShellLink::TConnection {
  TUnixConnection Sock;
  TPeerCredentials Peer;
  // Under the link's lock: 0 until HELLO.
  int Client = 0;
  std::uint32_t Roles = 0;
  // Under M: the send queue.
  std::mutex M;
  std::condition_variable Cv;
  std::deque<std::string> Queue;
  std::size_t QueuedBytes = 0;
  bool Closing = false;   // nothing more is sent; the queue is dropped
  bool Draining = false;  // the peer has ended its side: send what is queued, then end
  std::thread Reader;
  std::thread Writer;
  std::atomic<int> Running{0};
  // When it was accepted: the oldest connection not past HELLO makes room.
  std::chrono::steady_clock::time_point Since = std::chrono::steady_clock::now();
  // The link's bounds when it was accepted (set before its threads start).
  TShellLimits Limits;
};

TShellLink::TShellLink(TLog log)
    : log_(std::move(log)),
      wnd_([this](TMessage& msg) { WndProc(msg); }),
      wndHandle_(wnd_.Handle()),
      ownUid_(::geteuid()),
      ownGid_(::getegid()) {}

TShellLink::~TShellLink() {
  DisconnectComClients();
}

std::string TShellLink::SocketPath() {
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists("ShellSocket")) {
      std::string path = reg.ReadString("ShellSocket");
      if (!path.empty()) return path;
    }
  } catch (const platform::Exception&) {
    // A value of another type: the default path serves.
  }
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  if (runtime != nullptr && *runtime != '\0') {
    // systemd may name several folders, separated by colons: the first.
    std::string folder(runtime);
    folder = folder.substr(0, folder.find(':'));
    // A list that begins with a colon names no first folder: the next
    // place serves.
    if (!folder.empty()) {
      if (folder.back() != '/') folder += '/';
      return folder + "shell.sock";
    }
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return platform::TNamedMutex::LockFolder() + kFallbackName;
  return PrivateSocketFolder() + "/" + kFallbackName;
}

std::string TShellLink::PrivateSocketFolder() {
  std::error_code ec;
  std::string temp = std::filesystem::temp_directory_path(ec).string();
  if (ec || temp.empty()) temp = "/tmp";
  if (temp.back() != '/') temp += '/';
  return temp + "kescore-" + std::to_string(::geteuid());
}

bool TShellLink::Open(const std::string& path) {
  using platform::TSocketPathState;
  // In the shared temporary folder only a folder of the core's user alone
  // keeps another user from taking the path first or serving in its place.
  if (const std::string folder = PrivateSocketFolder();
      path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos) {
    // The core's group may still reach the socket (its own mode lets the
    // group in), but nobody else may put or remove a name there.
    constexpr mode_t kPrivateFolderMode = 0750;
    platform::MakePrivateFolder(folder, kPrivateFolderMode);
  }
  switch (platform::ProbeSocketPath(path, kProbeMs)) {
    case TSocketPathState::Serving:
      return false;
    case TSocketPathState::Stale:
      // Left by a core that ended without closing: nothing answers there.
      ::unlink(path.c_str());
      break;
    default:
      break;
  }
  // The core's group may use the link, nobody else.
  constexpr mode_t kSocketMode = 0660;
  try {
    listener_ = std::make_unique<platform::TUnixListener>(path, kSocketMode);
  } catch (const ESocketError& e) {
    // Another core that came up between the probe and the bind.
    if (e.Kind() == platform::TSocketErrorKind::AddressInUse &&
        platform::ProbeSocketPath(path, kProbeMs) == TSocketPathState::Serving)
      return false;
    throw;
  }
  path_ = path;
  stopping_ = false;
  acceptDone_ = false;
  acceptThread_ = std::thread([this] {
    AcceptLoop();
    acceptDone_ = true;
  });
  return true;
}

void TShellLink::SetLimits(const TShellLimits& limits) {
  std::lock_guard<std::mutex> lock(m_);
  limits_ = limits;
}

TShellLimits TShellLink::Limits() const {
  std::lock_guard<std::mutex> lock(m_);
  return limits_;
}

void TShellLink::SetFrameHandler(std::uint16_t type, TFrameHandler handler) {
  if (handler)
    handlers_[type] = std::move(handler);
  else
    handlers_.erase(type);
}

void TShellLink::ForwardTransferFrames(HWND mainWindow) {
  SetFrameHandler(kFrameCopyData, [mainWindow](TShellRequest& req) {
    if (req.Frame.Payload.size() < 4) return req.Refuse("COPYDATA without its code");
    const std::string_view data = std::string_view(req.Frame.Payload).substr(4);
    TCopyDataStruct cds;
    cds.dwData = ReadU32(req.Frame.Payload, 0);
    cds.cbData = static_cast<std::uint32_t>(data.size());
    cds.lpData = data.empty() ? nullptr : data.data();
    platform::SendMessage(mainWindow, WM_COPYDATA, mainWindow, reinterpret_cast<LPARAM>(&cds));
  });
  SetFrameHandler(kFrameEndTransfer, [mainWindow](TShellRequest&) {
    platform::SendMessage(mainWindow, WM_TRANSFER_END);
  });
}

void TShellLink::AcceptLoop() {
  while (!stopping_) {
    std::optional<TUnixConnection> conn;
    try {
      conn = listener_->Accept(kAcceptWaitMs);
    } catch (const ESocketError& e) {
      Log(Format("shell link: accept failed: %s", e.what()));
      ::usleep(kAcceptPauseMs * 1000);
    }
    ReapFinished();
    if (conn) Accepted(std::move(*conn));
  }
}

void TShellLink::Accepted(TUnixConnection conn) {
  const TPeerCredentials peer = conn.PeerCredentials();
  if (!ShellPeerAllowed(peer, ownUid_, ownGid_, &UserInGroup)) {
    Log(Format("shell link: refused a peer of %s: not the core's user or group",
               PeerText(peer).c_str()));
    return;
  }
  auto c = std::make_shared<TConnection>();
  c->Sock = std::move(conn);
  c->Peer = peer;
  // The reader waits for the next request for as long as the client stays;
  // the close shuts the socket down, which ends that wait.
  c->Sock.SetReadTimeout(-1);
  std::lock_guard<std::mutex> lock(m_);
  if (stopping_) return;
  c->Limits = limits_;
  if (static_cast<int>(connections_.size()) >= limits_.MaxClients + limits_.MaxShellClients) {
    // A connection that has not said who it is yet gives way: silent
    // connections cannot keep the shell out.
    std::shared_ptr<TConnection> oldest;
    for (const auto& other : connections_)
      if (other->Client == 0 && other->Running != 0 && (!oldest || other->Since < oldest->Since))
        oldest = other;
    if (!oldest) {
      Log(Format("shell link: more than %d connections; %s closed",
                 limits_.MaxClients + limits_.MaxShellClients, PeerText(peer).c_str()));
      return;
    }
    Log(Format("shell link: every place is taken; %s, silent since it connected, closed for %s",
               PeerText(oldest->Peer).c_str(), PeerText(peer).c_str()));
    CloseConnection(*oldest);
  }
  c->Running = 2;
  connections_.push_back(c);
  c->Reader = std::thread([this, c] {
    ReaderLoop(c);
    --c->Running;
  });
  c->Writer = std::thread([this, c] {
    WriterLoop(c);
    --c->Running;
  });
}

void TShellLink::ReaderLoop(const std::shared_ptr<TConnection>& c) {
  using Clock = std::chrono::steady_clock;
  TShellFrameDecoder decoder;
  // What this connection adds to heldBytes_.
  std::size_t held = 0;
  // The start of the frame under way (the connect until HELLO is whole);
  // none between frames.
  bool inFrame = true;
  Clock::time_point frameStart = c->Since;
  auto run = [&] {
    for (;;) {
      if (inFrame) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              frameStart + std::chrono::milliseconds(c->Limits.FrameDeadlineMs) -
                              Clock::now())
                              .count();
        c->Sock.SetReadTimeout(static_cast<int>(std::max<long long>(left, 1)));
      } else {
        // Between frames a client may stay as long as it likes.
        c->Sock.SetReadTimeout(-1);
      }
      std::string chunk;
      try {
        chunk = c->Sock.ReadSome(kReadChunk);
      } catch (const ESocketError& e) {
        if (e.Kind() == platform::TSocketErrorKind::Timeout) {
          Log(Format("shell link: no whole frame from %s within %d ms; connection closed",
                     PeerText(c->Peer).c_str(), c->Limits.FrameDeadlineMs));
          return false;
        }
        // The peer has gone (or the close shut the socket down): what is
        // queued for it still goes out.
        return true;
      }
      if (heldBytes_.load() + chunk.size() > c->Limits.MaxHeldBytes) {
        Log(Format("shell link: unfinished frames would hold more than %zu bytes; %s closed",
                   c->Limits.MaxHeldBytes, PeerText(c->Peer).c_str()));
        return false;
      }
      heldBytes_ += chunk.size();
      held += chunk.size();
      decoder.Append(chunk);
      const auto account = [&] {
        const std::size_t now = decoder.Buffered();
        heldBytes_ -= held - now;
        held = now;
        if (now == 0) {
          inFrame = false;
        } else if (!inFrame) {
          inFrame = true;
          frameStart = Clock::now();
        }
      };
      for (;;) {
        TShellFrame frame;
        const auto result = decoder.Next(frame);
        if (result == TShellFrameDecoder::TResult::NeedMore) break;
        if (result == TShellFrameDecoder::TResult::BadLength) {
          Log(Format("shell link: a frame length of %u from %s; connection closed",
                     decoder.BadLengthWord(), PeerText(c->Peer).c_str()));
          return false;
        }
        // The next frame's deadline runs from its own first byte.
        inFrame = false;
        account();
        if (!HandleFrame(*c, std::move(frame))) return false;
      }
      account();
    }
  };
  const bool drain = run();
  heldBytes_ -= held;
  if (drain) {
    std::lock_guard<std::mutex> lock(c->M);
    c->Draining = true;
    c->Cv.notify_all();
  } else {
    CloseConnection(*c);
  }
  int client;
  {
    std::lock_guard<std::mutex> lock(m_);
    client = c->Client;
  }
  if (client != 0)
    platform::PostMessage(wndHandle_, kMsgClosed, static_cast<platform::WPARAM>(client));
}

bool TShellLink::HandleFrame(TConnection& c, TShellFrame frame) {
  int client;
  std::uint32_t roles;
  {
    std::lock_guard<std::mutex> lock(m_);
    client = c.Client;
    roles = c.Roles;
  }
  TShellFrame reply;
  reply.Type = static_cast<std::uint16_t>(frame.Type | kFrameReply);
  reply.Seq = frame.Seq;
  auto refuse = [&reply](std::string reason) {
    reply.Flags = kFlagRefused;
    reply.Payload = std::move(reason);
  };
  if (client == 0 && frame.Type != kFrameHello) {
    Log(Format("shell link: frame 0x%04X before HELLO from %s; connection closed", frame.Type,
               PeerText(c.Peer).c_str()));
    return false;
  }
  if (frame.Type == kFrameHello) {
    if (client != 0) {
      refuse("HELLO was given already");
    } else if (frame.Payload.size() < 8) {
      refuse("HELLO without its version and roles");
    } else if (const std::uint32_t version = ReadU32(frame.Payload, 0);
               version != kShellLinkVersion) {
      refuse(Format("link version %u is not served (version %u is)", version, kShellLinkVersion));
    } else {
      TShellClientInfo info;
      info.Roles = ReadU32(frame.Payload, 4);
      info.Peer = c.Peer;
      {
        std::lock_guard<std::mutex> lock(m_);
        const bool shell = (info.Roles & kRoleAccumulator) != 0;
        int sameKind = 0;
        for (const auto& other : connections_)
          if (other->Client != 0 && ((other->Roles & kRoleAccumulator) != 0) == shell) ++sameKind;
        const int bound = shell ? limits_.MaxShellClients : limits_.MaxClients;
        if (sameKind >= bound) {
          Log(Format("shell link: more than %d %s; %s closed", bound,
                     shell ? "operator shells (ACCUMULATOR)" : "automation clients",
                     PeerText(c.Peer).c_str()));
          return false;
        }
        info.Client = c.Client = ++lastClient_;
        c.Roles = info.Roles;
        if (info.Roles & kRoleAccumulator) accumulator_ = info.Client;
      }
      AppendU32(reply.Payload, static_cast<std::uint32_t>(info.Client));
      if (!Enqueue(c, EncodeFrame(reply))) return false;
      platform::SendMessage(wndHandle_, kMsgHello, 0, reinterpret_cast<LPARAM>(&info));
      return true;
    }
    return Enqueue(c, EncodeFrame(reply));
  }
  TShellRequest req;
  req.Client = client;
  req.Roles = roles;
  req.Frame = std::move(frame);
  // 0: the link is closing and its window gone.
  if (platform::SendMessage(wndHandle_, kMsgRequest, 0, reinterpret_cast<LPARAM>(&req)) == 0)
    return false;
  if (req.Refused)
    refuse(std::move(req.Reason));
  else
    reply.Payload = std::move(req.Reply);
  if (reply.Payload.size() > kMaxSentPayload) refuse("reply too long");
  return Enqueue(c, EncodeFrame(reply));
}

void TShellLink::WriterLoop(const std::shared_ptr<TConnection>& c) {
  for (;;) {
    std::string bytes;
    {
      std::unique_lock<std::mutex> lock(c->M);
      c->Cv.wait(lock, [&] { return c->Closing || c->Draining || !c->Queue.empty(); });
      if (c->Closing || c->Queue.empty()) break;
      bytes = std::move(c->Queue.front());
      c->Queue.pop_front();
      c->QueuedBytes -= bytes.size();
    }
    try {
      c->Sock.Write(bytes);
    } catch (const ESocketError& e) {
      // A write cut short by the close itself is no news.
      bool closing;
      {
        std::lock_guard<std::mutex> lock(c->M);
        closing = c->Closing;
      }
      if (!closing)
        Log(Format("shell link: write to %s failed: %s", PeerText(c->Peer).c_str(), e.what()));
      break;
    }
  }
  CloseConnection(*c);
}

bool TShellLink::Enqueue(TConnection& c, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(c.M);
    if (c.Closing || c.Draining) return false;
    if (c.Queue.size() < kMaxQueuedFrames && c.QueuedBytes + bytes.size() <= kMaxQueuedBytes) {
      c.QueuedBytes += bytes.size();
      c.Queue.push_back(std::move(bytes));
      c.Cv.notify_all();
      return true;
    }
    Log(Format("shell link: send queue of %s full (%zu frames, %zu bytes); connection closed",
               PeerText(c.Peer).c_str(), c.Queue.size(), c.QueuedBytes));
  }
  CloseConnection(c);
  return false;
}

void TShellLink::CloseConnection(TConnection& c) {
  {
    std::lock_guard<std::mutex> lock(c.M);
    c.Closing = true;
    c.Queue.clear();
    c.QueuedBytes = 0;
    c.Cv.notify_all();
  }
  // Wakes the reader and a write that waits for room; the descriptor stays
  // open until both threads have ended.
  c.Sock.Shutdown();
}

void TShellLink::ReapFinished() {
  std::vector<std::shared_ptr<TConnection>> ended;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->Running == 0) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) {
    c->Reader.join();
    c->Writer.join();
  }
}

std::shared_ptr<TShellLink::TConnection> TShellLink::FindClient(int client) const {
  if (client <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& c : connections_)
    if (c->Client == client) return c;
  return nullptr;
}

bool TShellLink::Send(int client, std::uint16_t type, std::string_view payload) {
  auto c = FindClient(client);
  if (!c || payload.size() > kMaxSentPayload) return false;
  TShellFrame frame;
  frame.Type = type;
  frame.Payload.assign(payload);
  return Enqueue(*c, EncodeFrame(frame));
}

int TShellLink::Broadcast(std::uint32_t roles, std::uint16_t type, std::string_view payload) {
  if (payload.size() > kMaxSentPayload) return 0;
  std::vector<std::shared_ptr<TConnection>> targets;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : connections_)
      if (c->Client != 0 && (c->Roles & roles) != 0) targets.push_back(c);
  }
  TShellFrame frame;
  frame.Type = type;
  frame.Payload.assign(payload);
  const std::string bytes = EncodeFrame(frame);
  int count = 0;
  for (const auto& c : targets)
    if (Enqueue(*c, bytes)) ++count;
  return count;
}

int TShellLink::Accumulator() const {
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& c : connections_) {
    if (c->Client != accumulator_ || accumulator_ == 0) continue;
    std::lock_guard<std::mutex> cl(c->M);
    return c->Closing || c->Draining ? 0 : accumulator_;
  }
  return 0;
}

std::vector<TShellClientInfo> TShellLink::Clients() const {
  std::vector<TShellClientInfo> out;
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& c : connections_)
    if (c->Client != 0) out.push_back({c->Client, c->Roles, c->Peer});
  std::sort(out.begin(), out.end(), [](const TShellClientInfo& a, const TShellClientInfo& b) {
    return a.Client < b.Client;
  });
  return out;
}

void TShellLink::DisconnectComClients() {
  if (closed_) return;
  closed_ = true;
  stopping_ = true;
  // From here no request reaches a handler: a reader waiting in its send is
  // answered 0 at once and ends.
  wndHandle_ = 0;
  wnd_.Reset();
  if (listener_) listener_->Interrupt();
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : connections_) CloseConnection(*c);
  }
  auto allEnded = [this] {
    if (!acceptDone_) return false;
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : connections_)
      if (c->Running != 0) return false;
    return true;
  };
  if (!platform::WaitServingSends(allEnded, kCloseWaitMs))
    std::fprintf(stderr, "kescore: shell link: its threads outlast the close; waiting on\n");
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::shared_ptr<TConnection>> all;
  {
    std::lock_guard<std::mutex> lock(m_);
    all.swap(connections_);
  }
  for (auto& c : all) {
    if (c->Reader.joinable()) c->Reader.join();
    if (c->Writer.joinable()) c->Writer.join();
  }
  listener_.reset();
}

void TShellLink::Log(std::string line) {
  if (!platform::PostRecord(wndHandle_, kMsgLog, 0, std::make_unique<std::string>(line)))
    std::fprintf(stderr, "kescore: %s\n", platform::AnsiToUtf8(line).c_str());
}

void TShellLink::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case kMsgRequest: {
      auto& req = *reinterpret_cast<TShellRequest*>(msg.LParam);
      msg.Result = 1;
      auto it = handlers_.find(req.Frame.Type);
      if (it == handlers_.end())
        return req.Refuse(Format("unknown frame type 0x%04X", req.Frame.Type));
      // A copy: the handler may replace its own entry.
      TFrameHandler handler = it->second;
      try {
        handler(req);
      } catch (const std::exception& e) {
        req.Refuse(e.what());
      }
      return;
    }
    case kMsgHello:
      if (OnClientHello) OnClientHello(*reinterpret_cast<TShellClientInfo*>(msg.LParam));
      return;
    case kMsgLog:
      if (auto* line = msg.Record<std::string>(); line && log_) log_(*line);
      return;
    case kMsgClosed:
      if (OnClientClosed) OnClientClosed(static_cast<int>(msg.WParam));
      return;
    default:
      return;
  }
}

}  // namespace kes::core
