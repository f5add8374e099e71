// The shell link: how the operator shell and the other local programs of the
// installation talk to the core, over one Unix stream socket.
//
// Socket: the registry string ShellSocket under
// "\Software\TARVEL\KESTRA_PRO\KESCORE", else "shell.sock" in
// $RUNTIME_DIRECTORY, else "kescore-shell.sock" in $XDG_RUNTIME_DIR, else
// "kescore-shell.sock" in the core user's own folder of the temporary folder
// (PrivateSocketFolder: made 0750; one that is a symbolic link, another
// user's or writable by others ends the start with a line that says so).
// Mode 0660, the core's group. A path where a program accepts connections
// means another core serves (this one ends); a socket file that refuses is
// stale and is replaced.
//
// Peers: accepted when their uid is 0 or the core's own, or when their user
// is a member of the core's group; any other is closed at once, with a log
// line. Bounds (TShellLimits): clients by role, so that automation clients
// can never lock the operator shell out (the shell, HELLO with ACCUMULATOR,
// has places of its own); connections not yet past HELLO take a place of
// either until they are, and when every place is taken the oldest of them
// makes room for a new one; a frame (HELLO from the connect on) must arrive
// whole within a deadline; the unfinished frames of all connections
// together hold at most a bound of bytes. A connection past a bound is
// closed with a log line; the others go on.
//
// Frames, little-endian:
//   u32 length of the rest (8 .. 64 MiB), u16 type, u16 flags, u32 seq, payload
// - Every request gets one reply of type | 0x8000 with the request's seq.
//   Flags bit 0 marks a refusal; its payload is the reason (Windows-1251).
// - An unknown type is refused. A length out of range closes the connection
//   (a log line names it); the other connections go on.
// - Frames the core sends on its own carry seq 0.
// - HELLO comes first: any other first frame closes the connection.
//
//   type    frame         payload -> reply payload
//   0x0001  HELLO         u32 version (1), u32 roles -> u32 client number
//                         (counted from 1); another version is refused
//   0x0010  COPYDATA      u32 code, data -> empty, once the main window's
//                         WM_COPYDATA handler has run
//   0x0011  END_TRANSFER  -> empty, once the end of the transfer is handled
//   0x0101  ACK1646       (core to client) u32 the main window's handle: a
//                         transfer record was taken, to the last client that
//                         said HELLO with ACCUMULATOR
// Roles: bit 0 ACCUMULATOR (the shell that sends the configuration), bit 1
// EVENTS (core events and script requests), bit 2 MONITOR (monitor lines).
// Further frame numbers are the automation clients' (0x0012, 0x0020 to
// 0x0022, 0x0030, 0x0031, 0x0102 to 0x0104, core/shell/AutomationClients.h) and
// the statistics page's (0x0032, core/window/Statistics.h).
//
// Threads: one accept thread; per connection a reader, which hands each
// request to the main thread by SendMessage and queues its reply, and a
// writer, which sends the connection's queue in order (so the ACK1646 that a
// COPYDATA's handler queued leaves before that COPYDATA's reply). The queue
// is bounded (kMaxQueuedFrames frames or kMaxQueuedBytes bytes); a frame that
// does not fit is a log line and closes that connection. Frames the core
// sends carry at most kMaxSentPayload bytes, so one always fits an empty
// queue.
//
// Seam for the automation clients:
// - SetFrameHandler(type, handler): the handler runs in the main thread with
//   the request; it fills the reply, or refuses (Refuse, or by throwing a
//   platform::Exception, whose message becomes the reason).
// - OnClientHello / OnClientClosed: main-thread hooks when a client has said
//   HELLO (its number, roles and process) and when its connection has gone.
// - Send(client, type, payload) and Broadcast(roles, type, payload): frames
//   the core sends on its own, from any thread; the writer of each
//   connection is also its delivery thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "platform/UnixSocket.h"

namespace kes::core {

// Frame types.
inline constexpr std::uint16_t kFrameHello = 0x0001;
inline constexpr std::uint16_t kFrameCopyData = 0x0010;
inline constexpr std::uint16_t kFrameEndTransfer = 0x0011;
inline constexpr std::uint16_t kFrameZoneToShell = 0x0012;
inline constexpr std::uint16_t kFrameCommCore = 0x0020;
inline constexpr std::uint16_t kFrameSendScript = 0x0021;
inline constexpr std::uint16_t kFrameLoadBase = 0x0022;
inline constexpr std::uint16_t kFrameManualCmd = 0x0030;
inline constexpr std::uint16_t kFrameStatus = 0x0031;
inline constexpr std::uint16_t kFrameStats = 0x0032;
inline constexpr std::uint16_t kFrameAck1646 = 0x0101;
inline constexpr std::uint16_t kFrameCoreEvent = 0x0102;
inline constexpr std::uint16_t kFrameScriptEvent = 0x0103;
inline constexpr std::uint16_t kFrameMonitor = 0x0104;
// Type bit of a reply; flag bit of a refusal.
inline constexpr std::uint16_t kFrameReply = 0x8000;
inline constexpr std::uint16_t kFlagRefused = 0x0001;

// Roles of HELLO.
inline constexpr std::uint32_t kRoleAccumulator = 1;
inline constexpr std::uint32_t kRoleEvents = 2;
inline constexpr std::uint32_t kRoleMonitor = 4;
// The one version of the link.
inline constexpr std::uint32_t kShellLinkVersion = 1;

// Bounds of the length word: at least the type, flags and seq; at most 64
// MiB, far above the largest record (a configuration base as one document).
inline constexpr std::uint32_t kMinFrameLength = 8;
inline constexpr std::uint32_t kMaxFrameLength = 64u * 1024 * 1024;
// A frame's bytes before its payload: the length word, type, flags and seq.
inline constexpr std::size_t kFrameHeaderBytes = 4 + kMinFrameLength;

struct TShellFrame {
  std::uint16_t Type = 0;
  std::uint16_t Flags = 0;
  std::uint32_t Seq = 0;
  std::string Payload;
};

// The bytes of a frame on the wire. The payload must keep the length within
// kMaxFrameLength (the caller's bound).
std::string EncodeFrame(const TShellFrame& frame);

// Little-endian words of a payload.
void AppendU32(std::string& out, std::uint32_t value);
// The word at `offset`; 0 where the payload is too short.
std::uint32_t ReadU32(std::string_view bytes, std::size_t offset);

// Cuts a byte stream into frames.
class TShellFrameDecoder {
 public:
  enum class TResult { Frame, NeedMore, BadLength };
  void Append(std::string_view bytes);
  // The next whole frame; BadLength for a length word out of range (the
  // stream cannot be followed past it: the caller closes it).
  TResult Next(TShellFrame& frame);
  // The length word that was out of range.
  std::uint32_t BadLengthWord() const { return badLength_; }
  std::size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::uint32_t badLength_ = 0;
};

// A request as its handler sees it, in the main thread.
struct TShellRequest {
  int Client = 0;
  std::uint32_t Roles = 0;
  TShellFrame Frame;
  // The reply's payload.
  std::string Reply;
  bool Refused = false;
  // Windows-1251.
  std::string Reason;
  void Refuse(std::string reason) {
    Refused = true;
    Reason = std::move(reason);
  }
};

struct TShellClientInfo {
  int Client = 0;
  std::uint32_t Roles = 0;
  platform::TPeerCredentials Peer;
};

// Whether a peer may use the link: uid 0, the core's own uid, or a user in
// the core's group (the peer's group, or the user's groups as `isMember`
// tells).
bool ShellPeerAllowed(const platform::TPeerCredentials& peer, uid_t ownUid, gid_t ownGid,
                      const std::function<bool(uid_t, gid_t)>& isMember);
// The system's answer: `group` is among the groups of the user `uid`.
bool UserInGroup(uid_t uid, gid_t group);

// The link's bounds; the tests make them smaller.
struct TShellLimits {
  // Clients past HELLO without ACCUMULATOR (automation clients, monitors).
  int MaxClients = 16;
  // Clients past HELLO with ACCUMULATOR: the operator shell, with a
  // reconnect or two beside a connection not yet seen to end.
  int MaxShellClients = 4;
  // From a frame's first byte (from the connect for HELLO) until it is
  // whole, in ms; a 64 MiB frame takes well under a second on this socket.
  int FrameDeadlineMs = 30000;
  // Bytes of unfinished frames held for all connections: two of the largest
  // frames, so a configuration base always fits beside another.
  std::size_t MaxHeldBytes = 2 * std::size_t{kMaxFrameLength};
};

class TShellLink {
 public:
  static constexpr int kMaxConnections = TShellLimits{}.MaxClients;
  // Bound of a connection's send queue: frames, and bytes of frames.
  static constexpr std::size_t kMaxQueuedFrames = 20000;
  static constexpr std::size_t kMaxQueuedBytes = 32u * 1024 * 1024;
  // The largest payload the core sends: its frame must fit an empty send
  // queue, or it could never leave. A reply past it is refused as too long
  // and the connection kept; Send and Broadcast refuse it.
  static constexpr std::size_t kMaxSentPayload = kMaxQueuedBytes - kFrameHeaderBytes;
  static_assert(kMaxSentPayload <= kMaxFrameLength - kMinFrameLength);
  // Bound of a wait of the close for the link's threads, in ms; the sockets
  // are shut down first, so the threads end at once.
  static constexpr int kCloseWaitMs = 5000;
  // Bound of the probe of the socket path at start, in ms.
  static constexpr int kProbeMs = 1000;

  // The bounds; a connection keeps those of its accept.
  void SetLimits(const TShellLimits& limits);
  TShellLimits Limits() const;
  // Bytes of unfinished frames held now for all connections; any thread.
  std::size_t HeldBytes() const { return heldBytes_.load(); }

  using TFrameHandler = std::function<void(TShellRequest&)>;
  using TLog = std::function<void(const std::string&)>;

  // Main thread. `log` runs in the main thread, one line a call.
  explicit TShellLink(TLog log);
  ~TShellLink();
  TShellLink(const TShellLink&) = delete;
  TShellLink& operator=(const TShellLink&) = delete;

  // The path of the core's socket (see the top of this file).
  static std::string SocketPath();
  // The folder of the socket when no runtime folder is given: "kescore-"
  // and the effective uid in the temporary folder ($TMPDIR, else /tmp).
  static std::string PrivateSocketFolder();
  static constexpr const char* kFallbackName = "kescore-shell.sock";

  // Main thread: listens at `path`. False, with nothing made, when another
  // program serves there; a stale socket file is replaced. Raises
  // ESocketError when the path cannot be listened on.
  bool Open(const std::string& path);
  const std::string& Path() const { return path_; }

  // Main thread: the handler of a frame type (an empty one removes it).
  void SetFrameHandler(std::uint16_t type, TFrameHandler handler);
  // Main thread: COPYDATA becomes WM_COPYDATA and END_TRANSFER the end of
  // the transfer, both sent to `mainWindow`.
  void ForwardTransferFrames(platform::HWND mainWindow);

  // Main-thread hooks; set before Open.
  std::function<void(const TShellClientInfo&)> OnClientHello;
  std::function<void(int client)> OnClientClosed;

  // Any thread: queues a frame of the core's own (seq 0) to the client.
  // False when there is no such client, or its queue overflowed (the
  // connection is then closed).
  bool Send(int client, std::uint16_t type, std::string_view payload);
  // Any thread: the same to every client whose roles share a bit with
  // `roles`; the number of clients it was queued to.
  int Broadcast(std::uint32_t roles, std::uint16_t type, std::string_view payload);
  // The last client that said HELLO with ACCUMULATOR and is connected; 0
  // when there is none.
  int Accumulator() const;
  // The clients that have said HELLO, by number.
  std::vector<TShellClientInfo> Clients() const;

  // Main thread (the second close phase): closes every connection and the
  // listener; the socket file goes. The waits are bounded and serve sends.
  void DisconnectComClients();

 private:
  struct TConnection;
  struct TLinkMessage;

  void AcceptLoop();
  void Accepted(platform::TUnixConnection conn);
  void ReaderLoop(const std::shared_ptr<TConnection>& c);
  void WriterLoop(const std::shared_ptr<TConnection>& c);
  // Reader thread: one frame; false when the connection is to close.
  bool HandleFrame(TConnection& c, TShellFrame frame);
  bool Enqueue(TConnection& c, std::string bytes);
  void CloseConnection(TConnection& c);
  void ReapFinished();
  // Any thread: a log line, handled in the main thread.
  void Log(std::string line);
  void WndProc(platform::TMessage& msg);
  std::shared_ptr<TConnection> FindClient(int client) const;

  TLog log_;
  platform::TMessageWindow wnd_;
  // The window's handle for the link's threads; 0 once the close has begun.
  std::atomic<platform::HWND> wndHandle_{0};
  bool closed_ = false;
  std::map<std::uint16_t, TFrameHandler> handlers_;
  std::string path_;
  std::unique_ptr<platform::TUnixListener> listener_;
  std::thread acceptThread_;
  std::atomic<bool> acceptDone_{true};
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::vector<std::shared_ptr<TConnection>> connections_;
  int lastClient_ = 0;
  int accumulator_ = 0;
  // Under m_.
  TShellLimits limits_;
  // Bytes of unfinished frames in the readers' buffers.
  std::atomic<std::size_t> heldBytes_{0};
  uid_t ownUid_;
  gid_t ownGid_;
};

}  // namespace kes::core
