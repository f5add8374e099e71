/*
 * Keeps each connection's entry in step with two age-ordered lists and a count per address. State
 * changes go through Move, which appends at a list's tail, so Victim reads the oldest from the
 * front without searching.
 */
#include "xmlrpc/HttpSlots.h"

#include "platform/HostList.h"

namespace kes::rpc {

bool THttpSlots::MayAccept(const std::string& ip) const {
  if (platform::IsLoopbackAddress(ip)) return true;
  const auto it = perIp_.find(platform::CanonicalAddress(ip));
  // With a bound of 16, a count of 15 admits one more and 16 refuses.
  return it == perIp_.end() || it->second < perAddress_;
}

void THttpSlots::Add(std::uint64_t id, const std::string& ip) {
  TEntry& e = entries_[id];
  e.counted = !platform::IsLoopbackAddress(ip);
  e.ip = platform::CanonicalAddress(ip);
  if (e.counted) ++perIp_[e.ip];
  // Busy stands in neither list, so Move has nothing to unlink and does not return early.
  e.kind = TKind::Busy;
  Move(id, TKind::Idle);
}

void THttpSlots::Remove(std::uint64_t id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Unlist(it->second);
  if (it->second.counted) {
    const auto n = perIp_.find(it->second.ip);
    // Dropping a zero count keeps perIp_ from growing with every address ever seen.
    if (n != perIp_.end() && --n->second == 0) perIp_.erase(n);
  }
  entries_.erase(it);
}

void THttpSlots::SetIdle(std::uint64_t id) {
  Move(id, TKind::Idle);
}

void THttpSlots::SetInHead(std::uint64_t id) {
  Move(id, TKind::Head);
}

void THttpSlots::SetBusy(std::uint64_t id) {
  Move(id, TKind::Busy);
}

// Only names the connection; its entry stays until Remove. Id 0 must stay unused, as it means
// none.
std::uint64_t THttpSlots::Victim() const {
  if (!heads_.empty()) return heads_.front();
  if (!idle_.empty()) return idle_.front();
  return 0;
}

void THttpSlots::Clear() {
  entries_.clear();
  idle_.clear();
  heads_.clear();
  perIp_.clear();
}

void THttpSlots::Unlist(TEntry& e) {
  if (e.kind == TKind::Idle) idle_.erase(e.pos);
  if (e.kind == TKind::Head) heads_.erase(e.pos);
  // pos is stale after the erase; Busy keeps it from being erased again.
  e.kind = TKind::Busy;
}

void THttpSlots::Move(std::uint64_t id, TKind kind) {
  const auto it = entries_.find(id);
  // A repeated state keeps its place: further bytes of a head do not make it younger.
  if (it == entries_.end() || it->second.kind == kind) return;
  TEntry& e = it->second;
  Unlist(e);
  e.kind = kind;
  if (kind == TKind::Idle) e.pos = idle_.insert(idle_.end(), id);
  if (kind == TKind::Head) e.pos = heads_.insert(heads_.end(), id);
}

}  // namespace kes::rpc
