// THttpSlots: the connection accounting of an HTTP listener open to peers
// it does not know (the XML-RPC server, its side listeners): how many
// connections each remote address holds, and which connection makes room
// when every slot is taken. Without it, a host that opens connections and
// sends a byte of a head now and then would keep every slot, and so every
// other client out.
//
// When slots run short, a connection that has begun a head and not ended it
// goes first (the one begun longest ago: a client's call sends its head at
// once, so it is never the oldest), then the one idle longest between
// requests; connections whose request is being read on, handled or answered
// never go. A remote address other than loopback holds at most a bounded
// number of connections; more are turned away at accept.
//
// One thread (the listener's I/O thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace kes::rpc {

class THttpSlots {
 public:
  // `perAddress`: connections one remote address other than loopback may hold.
  explicit THttpSlots(std::size_t perAddress) : perAddress_(perAddress) {}

  // Whether a new connection from `ip` may be taken.
  bool MayAccept(const std::string& ip) const;
  // A new connection, idle until its first byte.
  void Add(std::uint64_t id, const std::string& ip);
  void Remove(std::uint64_t id);
  // Waiting for a request.
  void SetIdle(std::uint64_t id);
  // A head has begun and not ended.
  void SetInHead(std::uint64_t id);
  // The head is whole: the request is read on, handled or answered.
  void SetBusy(std::uint64_t id);
  // The connection to close for a new one; 0 when none may go.
  std::uint64_t Victim() const;
  void Clear();
  std::size_t Count() const { return entries_.size(); }

 private:
  enum class TKind { Idle, Head, Busy };
  struct TEntry {
    std::string ip;
    bool counted = false;  // counts against its address's bound
    TKind kind = TKind::Busy;
    std::list<std::uint64_t>::iterator pos;
  };
  void Unlist(TEntry& e);
  void Move(std::uint64_t id, TKind kind);

  std::size_t perAddress_;
  std::unordered_map<std::uint64_t, TEntry> entries_;
  std::list<std::uint64_t> idle_, heads_;  // oldest first
  std::unordered_map<std::string, std::size_t> perIp_;
};

}  // namespace kes::rpc
