/*
 * Serves newline-ended requests on a UNIX stream socket from one background thread. Run accepts
 * connections, cuts the received bytes into lines and sends back one line for each, which Answer
 * takes from the scripted queue or else from the simulated devices. Calling threads share the
 * request log, the script and the connection count with that thread under mu_, while stop_ ends
 * its loop.
 */
#include "tools/linefakes/EmulatorFake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "CoreComp/Crc8.h"
#include "platform/Exception.h"

namespace linefakes {

using kes::lines::Crc8Direct;
using kes::lines::TFrame;
using Clock = std::chrono::steady_clock;

TEmulatorFake::TEmulatorFake(rs485sim::TSimulator& devices) : devices_(devices) {}

TEmulatorFake::~TEmulatorFake() {
  Stop();
}

void TEmulatorFake::Start(const std::string& path) {
  Stop();
  // The length check leaves room for the terminating zero that the copy includes. A leftover
  // socket file has to go first, since bind refuses a path that exists.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw kes::platform::Exception("path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    throw kes::platform::Exception("cannot listen at " + path + ": " + why);
  }
  path_ = path;
  // Stop has left this true, and Run would return at once if it stayed so.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void TEmulatorFake::Stop() {
  stop_ = true;
  // The thread polls listener_, so it must have ended before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  listener_ = -1;
}

void TEmulatorFake::AnswerWith(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> lock(mu_);
  scripted_.insert(scripted_.end(), lines.begin(), lines.end());
}

std::vector<std::string> TEmulatorFake::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void TEmulatorFake::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

int TEmulatorFake::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool TEmulatorFake::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // mu_ is not held here, so pred may call Requests or Connections, which lock it.
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string TEmulatorFake::Answer(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    // A scripted answer is used up by any line, even one that is no valid frame.
    if (!scripted_.empty()) {
      const std::string s = scripted_.front();
      scripted_.erase(scripted_.begin());
      return s;
    }
  }
  TFrame wire;
  std::istringstream in(line);
  for (int v; in >> v;) wire.Append(static_cast<uint8_t>(v));
  if (wire.Length() < 6) return "";
  const bool ciphered = wire[0] & 0x80;
  const uint8_t address = wire[0] & 0x7F;
  // The devices hear the request plain.
  TFrame plain = wire;
  plain.Set(0, address);
  // The check byte covers the address, so clearing bit 7 calls for a new one: 133 becomes 5.
  plain.Set(plain.Length() - 1, Crc8Direct(plain.Data(), plain.Length() - 1));
  const TFrame reply = devices_.Respond(plain).bytes;
  if (reply.Length() < 4) return "";
  TFrame out = reply;
  if (ciphered) {
    const uint8_t key = devices_.Key(address) ^ wire[2];
    out.Set(0, out[0] | 0x80);
    // Address, length and check byte stay plain; in a six-byte answer bytes 2 to 4 are XORed. The
    // check is computed last, over the ciphered bytes.
    for (std::size_t i = 2; i + 1 < out.Length(); ++i) out.Set(i, out[i] ^ key);
    out.Set(out.Length() - 1, Crc8Direct(out.Data(), out.Length() - 1));
  }
  std::string text;
  for (std::size_t i = 0; i < out.Length(); ++i) text += (i ? " " : "") + std::to_string(out[i]);
  return text;
}

void TEmulatorFake::Run() {
  struct TConn {
    int fd;
    std::string in;
  };
  std::vector<TConn> conns;
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    // The 10 ms limit lets an idle loop notice stop_.
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.push_back({fd, {}});
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
      }
    }
    // fds was built before the accept, so a new connection waits for the next round.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      TConn& c = conns[i - 1];
      char buf[1024];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c.fd);
        // Only marked here, because erasing now would break the pairing of fds[i] with conns[i -
        // 1].
        c.fd = -1;
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      // One read may hold several lines or part of one: after "1 2\n3", "1 2" is answered and "3"
      // waits.
      for (std::size_t lf; (lf = c.in.find('\n')) != std::string::npos;) {
        const std::string answer = Answer(c.in.substr(0, lf)) + "\n";
        c.in.erase(0, lf + 1);
        (void)!::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    std::erase_if(conns, [](const TConn& c) { return c.fd < 0; });
  }
  for (const auto& c : conns) ::close(c.fd);
}

}  // namespace linefakes
