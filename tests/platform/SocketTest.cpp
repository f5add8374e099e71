/*
 * Exercises the TCP and UDP sockets over loopback, with both ends in one process. Most TCP tests
 * start from a Pair, write on one end and check what the other end reads, while failures are run
 * through KindOf, which turns the thrown error into a kind to compare. Listeners bind port 0 and
 * are then asked which port they got, so tests do not depend on fixed port numbers. The remaining
 * tests cover time-outs, resets, interruption of a waiting accept and datagrams.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <sys/socket.h>

using namespace kes::platform;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper limit for steps that should succeed quickly: a broken one ends in a failure rather than a
// hang.
constexpr int kGuardMs = 10000;

// A listener on an ephemeral loopback port and one accepted connection.
struct Pair {
  // Declared first, so it is already bound and its port known when the constructor body connects.
  TTcpListener listener{"127.0.0.1", 0};
  TTcpConnection client;
  TTcpConnection server;
  Pair() {
    // Connecting before accepting works on a single thread because the system completes the
    // handshake while the connection waits in the listen queue.
    client = TTcpConnection::Connect("127.0.0.1", listener.Port(), kGuardMs);
    auto accepted = listener.Accept(kGuardMs);
    // ASSERT macros return from the function, which a constructor does not allow, so a failure is
    // recorded and server stays unconnected.
    EXPECT_TRUE(accepted.has_value());
    if (accepted) server = std::move(*accepted);
  }
};

// Runs f and gives the kind of the ESocketError it throws. If nothing is thrown the test is marked
// failed, so the Other returned then cannot pass for a real result. Exceptions of other types go
// through to the caller.
TSocketErrorKind KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESocketError& e) {
    return e.Kind();
  }
  ADD_FAILURE() << "no ESocketError";
  return TSocketErrorKind::Other;
}

TEST(Socket, ListenerOnPortZeroReportsItsPortAndAddresses) {
  Pair p;
  EXPECT_NE(p.listener.Port(), 0);
  EXPECT_EQ(p.client.Peer().Port, p.listener.Port());
  EXPECT_EQ(p.client.Peer().Host, "127.0.0.1");
  EXPECT_EQ(p.server.Peer().Port, p.client.Local().Port);
}

TEST(Socket, AConnectionComesFromTheSourceAddressItWasGiven) {
  TTcpListener listener("127.0.0.1", 0);
  const struct {
    const char* source;
    const char* seen;
  } cases[] = {{"127.0.0.77", "127.0.0.77"}, {"", "127.0.0.1"}};
  for (const auto& c : cases) {
    TTcpConnection client =
        TTcpConnection::Connect("127.0.0.1", listener.Port(), kGuardMs, c.source);
    auto accepted = listener.Accept(kGuardMs);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->Peer().Host, c.seen);
    EXPECT_EQ(client.Local().Host, c.seen);
  }
  // A source address this machine does not have is refused before any packet goes out.
  EXPECT_EQ(
      KindOf([&] { TTcpConnection::Connect("127.0.0.1", listener.Port(), kGuardMs, "192.0.2.1"); }),
      TSocketErrorKind::AddressInUse);
}

TEST(Socket, LinesAndCountsAsAnHttpServerReadsThem) {
  Pair p;
  p.client.Write("POST /xml-rpc HTTP/1.1\r\nContent-Length: 5\nX: y\r\n\r\nhello");
  p.client.Write("tail without end");
  // Ends the stream after the tail. The last line has no line end, so only the end of the stream
  // lets ReadLine return it; the call after that finds nothing left and reports Closed.
  p.client.ShutdownWrite();
  EXPECT_EQ(p.server.ReadLine(), "POST /xml-rpc HTTP/1.1");
  EXPECT_EQ(p.server.ReadLine(), "Content-Length: 5");
  EXPECT_EQ(p.server.ReadLine(), "X: y");
  EXPECT_EQ(p.server.ReadLine(), "");
  EXPECT_EQ(p.server.ReadExact(5), "hello");
  EXPECT_TRUE(p.server.WaitReadable(kGuardMs));
  EXPECT_EQ(p.server.ReadLine(), "tail without end");
  EXPECT_EQ(KindOf([&] { p.server.ReadLine(); }), TSocketErrorKind::Closed);
}

TEST(Socket, ReadErrorsHaveTheirKinds) {
  {
    Pair p;
    p.client.Write(std::string(100, 'a') + "\r\n");
    // The limit counts the text without its line end: 100 characters fail at 99, and in the next
    // block the same 102 bytes pass at 100.
    EXPECT_EQ(KindOf([&] { p.server.ReadLine(99); }), TSocketErrorKind::TooLong);
  }
  {
    Pair p;
    p.client.Write(std::string(100, 'a') + "\r\n");
    EXPECT_EQ(p.server.ReadLine(100).size(), 100u) << "exactly the limit is allowed";
  }
  {
    Pair p;
    p.server.SetReadTimeout(50);
    EXPECT_EQ(KindOf([&] { p.server.ReadLine(); }), TSocketErrorKind::Timeout);
    // The time-out before has not broken the connection: waiting again simply finds nothing to
    // read.
    EXPECT_FALSE(p.server.WaitReadable(10));
  }
  {
    Pair p;
    p.client.Write("abc");
    p.client.Close();
    // Three of four bytes arrived before the close; the short piece is not returned as if it were
    // complete.
    EXPECT_EQ(KindOf([&] { p.server.ReadExact(4); }), TSocketErrorKind::Closed);
  }
}

// A port where nothing listens: bound once, then released.
std::uint16_t ClosedPort() {
  TTcpListener l("127.0.0.1", 0);
  return l.Port();
}

TEST(Socket, ConnectToAClosedPortFailsWithinItsTimeOut) {
  const std::uint16_t port = ClosedPort();
  const auto start = Clock::now();
  EXPECT_EQ(KindOf([&] { TTcpConnection::Connect("127.0.0.1", port, 2000); }),
            TSocketErrorKind::Refused);
  EXPECT_LT(Clock::now() - start, 2000ms + 5s) << "waited past its time-out";
}

TEST(Socket, ConnectThatGetsNoAnswerEndsAtItsTimeOut) {
  // A listener whose queue is full drops new handshakes, so a further connect
  // gets no answer at all.
  TTcpListener full("127.0.0.1", 0, 0);
  // Holds the connections open, so that they go on filling the queue nobody accepts from.
  std::vector<TTcpConnection> queued;
  for (int i = 0; i < 32; ++i) {
    try {
      queued.push_back(TTcpConnection::Connect("127.0.0.1", full.Port(), 300));
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Kind(), TSocketErrorKind::Timeout) << e.what();
      // The first connect to time out proves the case. Only if all 32 succeed is the test skipped.
      return;
    }
  }
  GTEST_SKIP() << "this system's listen queue never filled";
}

TEST(Socket, PeerResetDuringAWriteIsAnErrorNotASignal) {
  Pair p;
  linger abort{1, 0};  // close with a reset instead of an orderly end
  ASSERT_EQ(::setsockopt(p.server.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  p.server.Close();
  const std::string chunk(64 * 1024, 'x');
  const auto kind = KindOf([&] {
    // The reset may not be noticed by the first write, hence the repetition. A SIGPIPE would by
    // default kill the test process, so reaching the comparison shows that none was delivered.
    for (int i = 0; i < 1000; ++i) p.client.Write(chunk);
  });
  EXPECT_EQ(kind, TSocketErrorKind::Reset);
}

TEST(Socket, WriteToAPeerThatStopsReadingTimesOut) {
  Pair p;
  p.client.SetWriteTimeout(100);
  // Up to 1000 writes of 1 MiB far exceed what the socket buffers hold, so with no reader one of
  // them must block and run into the 100 ms limit.
  const std::string chunk(1024 * 1024, 'x');
  EXPECT_EQ(KindOf([&] {
              for (int i = 0; i < 1000; ++i) p.client.Write(chunk);
            }),
            TSocketErrorKind::Timeout);
}

TEST(Socket, InterruptWakesAWaitingAccept) {
  TTcpListener l("127.0.0.1", 0);
  auto accepted = std::async(std::launch::async, [&] { return l.Accept(-1).has_value(); });
  // Gives the other thread time to enter its unlimited wait, so that Interrupt has something to
  // wake.
  std::this_thread::sleep_for(20ms);
  l.Interrupt();
  ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(kGuardMs)), std::future_status::ready);
  EXPECT_FALSE(accepted.get());
  EXPECT_FALSE(l.Accept(kGuardMs).has_value()) << "later accepts end at once too";
  // An empty result stands for a plain time-out as well as for an interrupt.
  EXPECT_FALSE(TTcpListener("127.0.0.1", 0).Accept(10).has_value()) << "time-out";
}

TEST(Socket, BindingAnAddressThatIsNotFreeFails) {
  TTcpListener l("127.0.0.1", 0);
  // The same kind covers a port already taken and an address that cannot be bound.
  EXPECT_EQ(KindOf([&] { TTcpListener("127.0.0.1", l.Port()); }), TSocketErrorKind::AddressInUse);
  // An address of no interface of this machine (a documentation network).
  EXPECT_EQ(KindOf([&] { TTcpListener("192.0.2.1", 0); }), TSocketErrorKind::AddressInUse);
}

TEST(Socket, UdpDatagramsBothWays) {
  TUdpSocket a("127.0.0.1", 0), b("127.0.0.1", 0);
  ASSERT_NE(a.LocalPort(), 0);
  EXPECT_FALSE(a.ReceiveFrom(20).has_value());
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  b.SendTo("127.0.0.1", a.LocalPort(), std::string("\x00\x01frame", 7));
  TSocketAddress from;
  auto got = a.ReceiveFrom(kGuardMs, &from);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string("\x00\x01frame", 7));
  EXPECT_EQ(from.Port, b.LocalPort());
  a.SendTo(from.Host, from.Port, "answer");
  // A time-out becomes an empty string here and shows up as an ordinary mismatch.
  EXPECT_EQ(b.ReceiveFrom(kGuardMs).value_or(""), "answer");
}

}  // namespace
