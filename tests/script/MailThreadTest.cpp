// The mail thread against a small fake SMTP server on a loopback ephemeral
// port: order, connections, AUTH LOGIN, recipients, the message text, an
// unreachable and a stalled server, line breaks in headers, the queue's
// bound, and no password in the log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Base64.h"
#include "platform/Text.h"
#include "script/MailThread.h"

using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// Serves one connection at a time; every line the client sent, per
// connection. A stalling server accepts and never answers.
class FakeSmtp {
 public:
  // The address is zeroed, so the port asked for is 0 and the system picks a free one, which
  // getsockname reads back. The socket listens before the constructor returns, so a client may
  // connect at once. The thread starts in the body, when all members it uses exist, including
  // those declared after it.
  explicit FakeSmtp(bool stall = false) : stall_(stall) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSmtp() {
    // Set before the shutdown that wakes a blocked accept, so the loop finds the flag when it
    // looks. The join still waits for a connection being served, which ends when its client hangs
    // up: the shutdown touches the listening socket alone.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  // Answers a copy made under the lock, since the server thread may be adding lines while the test
  // reads.
  std::vector<std::vector<std::string>> Sessions() {
    std::lock_guard<std::mutex> g(lock_);
    return sessions_;
  }
  // Connections whose QUIT (or end) was seen.
  std::size_t Ended() {
    std::lock_guard<std::mutex> g(lock_);
    return ended_;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      // This is how the loop ends while it waits for a client: the destructor's shutdown makes
      // accept fail.
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> g(lock_);
        // The session is entered before a byte is exchanged, so a connection to a stalling server
        // is counted as well.
        sessions_.emplace_back();
      }
      if (stall_) {
        char b[256];
        // What a stalled client sends is thrown away, so its session stays empty. The loop ends
        // once the client closes.
        while (!stop_ && ::recv(c, b, sizeof b, 0) > 0) {
        }
      } else {
        Talk(c);
      }
      ::close(c);
      std::lock_guard<std::mutex> g(lock_);
      // Counted after the last line was recorded: a test that waits for Ended can then read
      // complete sessions.
      ++ended_;
    }
  }
  // MSG_NOSIGNAL turns a write to a client that has hung up into an error; the default SIGPIPE
  // would end the test process.
  void Send(int c, const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); }
  void Talk(int c) {
    Send(c, "220 fake ready\r\n");
    std::string buf;
    bool data = false;
    // 0: no login under way, 1: the next line is the user name, 2: the next line is the password.
    int auth = 0;
    char b[4096];
    for (;;) {
      std::size_t eol;
      // TCP keeps no line bounds: one recv may bring half a line or several, so the rest stays in
      // buf for the next round.
      while ((eol = buf.find("\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) return;
        buf.append(b, static_cast<std::size_t>(n));
      }
      const std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 2);
      {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the line is interpreted, so login answers and message text can be
        // checked like commands.
        sessions_.back().push_back(line);
      }
      // Tested before the verbs: within the message a line such as "QUIT" is text, and a lone dot
      // ends it.
      if (data) {
        if (line == ".") {
          data = false;
          Send(c, "250 queued\r\n");
        }
        continue;
      }
      if (auth == 1) {
        auth = 2;
        Send(c, "334 UGFzc3dvcmQ6\r\n");
        continue;
      }
      if (auth == 2) {
        auth = 0;
        Send(c, "235 ok\r\n");
        continue;
      }
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO")
        Send(c, "250-fake\r\n250-AUTH LOGIN\r\n250 OK\r\n");
      else if (verb == "HELO")
        Send(c, "250 fake\r\n");
      else if (line == "AUTH LOGIN") {
        auth = 1;
        Send(c, "334 VXNlcm5hbWU6\r\n");
      } else if (verb == "DATA") {
        data = true;
        Send(c, "354 go on\r\n");
      } else if (verb == "QUIT") {
        Send(c, "221 bye\r\n");
        return;
      } else
        Send(c, "250 ok\r\n");
    }
  }

  bool stall_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::vector<std::string>> sessions_;
  std::size_t ended_ = 0;
};

// A mail without user name or password; tests that need a login add them.
TMailSenderText Mail(int port, const std::string& subject, const std::string& body = "b") {
  TMailSenderText m;
  m.Host = "127.0.0.1";
  m.Port = port;
  m.From = "core@site";
  m.Subject = subject;
  m.Body = body;
  m.Recipients = "ops@site";
  return m;
}

template <class Pred>
void WaitUntil(Pred pred) {
  // Gives up after 3000 waits of 10 ms, about 30 s, without telling the caller, so the checks
  // after it must show whether the condition was met.
  for (int i = 0; i < 3000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Compares whole lines, not parts: text within a longer header does not count as a line of its
// own.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MailThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    // A refused AddMail logs on the test's thread and a failed delivery on the mail thread, hence
    // the lock.
    mail_.OnLog = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(logLock_);
      log_.push_back(l);
    };
    mail_.ConnectTimeoutMs = 2000;
    // Short limits, so that a silent server is given up well within the 30 s of WaitUntil.
    mail_.ReplyTimeoutS = 1;
    mail_.TransferTimeoutMs = 3000;
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(logLock_);
    return log_;
  }
  // Created suspended: mails can be queued in a known order before Resume starts the sending.
  TMailTread mail_{true};
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(MailThreadTest, MailsGoInOrderEachOverItsOwnConnection) {
  FakeSmtp smtp;
  // The lone dot in the body would end the message early; it must arrive doubled, as the ".."
  // checked below.
  TMailSenderText first = Mail(smtp.Port(), std::string("Тема"_w), "line one\r\n.\r\nline three");
  first.UserName = "user";
  first.Password = "s3cret";
  first.Recipients = "A <a@x>, b@y";
  ASSERT_TRUE(mail_.AddMail(first));
  ASSERT_TRUE(mail_.AddMail(Mail(smtp.Port(), "second")));
  ASSERT_TRUE(mail_.AddMail(Mail(smtp.Port(), "third")));
  mail_.Resume();
  WaitUntil([&] { return smtp.Ended() >= 3; });
  const auto s = smtp.Sessions();
  // Three sessions for three mails: the connection is not reused.
  ASSERT_EQ(s.size(), 3u);
  const auto& one = s[0];
  EXPECT_TRUE(Has(one, "AUTH LOGIN"));
  EXPECT_TRUE(Has(one, kes::platform::EncodeBase64("user", false)));
  EXPECT_TRUE(Has(one, kes::platform::EncodeBase64("s3cret", false)));
  EXPECT_TRUE(Has(one, "MAIL FROM:<core@site>"));
  EXPECT_TRUE(Has(one, "RCPT TO:<a@x>"));
  EXPECT_TRUE(Has(one, "RCPT TO:<b@y>"));
  EXPECT_TRUE(Has(one, "Content-Type: text/plain; charset=windows-1251"));
  EXPECT_TRUE(
      Has(one, "Subject: =?windows-1251?B?" + kes::platform::EncodeBase64("Тема"_w, false) + "?="));
  EXPECT_TRUE(Has(one, "line one"));
  EXPECT_TRUE(Has(one, ".."));
  EXPECT_TRUE(Has(one, "line three"));
  EXPECT_TRUE(Has(s[1], "Subject: second"));
  EXPECT_FALSE(Has(s[1], "AUTH LOGIN"));  // no user name, no authentication
  EXPECT_TRUE(Has(s[2], "Subject: third"));
  for (const std::string& l : Log()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(MailThreadTest, AnUnreachableOrStalledServerDoesNotStopTheNextMail) {
  int closedPort;
  {
    // Taking a port and giving it up again yields one where nobody listens, so the connection is
    // refused.
    FakeSmtp gone;
    closedPort = gone.Port();
  }
  FakeSmtp stalled(true);
  FakeSmtp smtp;
  TMailSenderText secret = Mail(closedPort, "lost");
  secret.UserName = "u";
  secret.Password = "s3cret";
  mail_.AddMail(secret);
  mail_.AddMail(Mail(stalled.Port(), "stalled"));
  mail_.AddMail(Mail(smtp.Port(), "arrives"));
  mail_.Resume();
  WaitUntil([&] { return smtp.Ended() >= 1; });
  ASSERT_EQ(smtp.Sessions().size(), 1u);
  EXPECT_TRUE(Has(smtp.Sessions()[0], "Subject: arrives"));
  // One connection means that the stalled mail was not tried again.
  EXPECT_EQ(stalled.Sessions().size(), 1u);
  const auto log = Log();
  // One line for each failed mail, none for the one that arrived.
  EXPECT_EQ(log.size(), 2u);
  for (const std::string& l : log) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(MailThreadStopTest, AStopAbortsTheMailUnderWay) {
  FakeSmtp stalled(true);
  auto mail = std::make_unique<TMailTread>(true);
  std::vector<std::string> log;
  // Needs no lock: the test reads the log after WaitFor, when the mail thread has ended.
  mail->OnLog = [&](const std::string& l) { log.push_back(l); };
  mail->AddMail(Mail(stalled.Port(), "never"));
  mail->AddMail(Mail(stalled.Port(), "dropped"));
  mail->Resume();  // time-outs at their defaults: far longer than this test
  // Makes sure the first mail is already connected, so that Stop meets a delivery under way and
  // not just a queue.
  WaitUntil([&] { return stalled.Sessions().size() == 1; });
  mail->Stop();
  mail->WaitFor();
  EXPECT_TRUE(mail->Finished());
  EXPECT_EQ(mail->QueueLength(), 0u);
  // The second mail was dropped from the queue without a connection of its own.
  EXPECT_EQ(stalled.Sessions().size(), 1u);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(MailThreadTest, LineBreaksNeverReachHeadersOrCommands) {
  FakeSmtp smtp;
  TMailSenderText bad = Mail(smtp.Port(), "x");
  // Sent as it stands, this would put a second RCPT command on the wire. AddMail refuses such
  // recipients and senders, and logs one line for each.
  bad.Recipients = "a@x\r\nRCPT TO:<evil@x>";
  EXPECT_FALSE(mail_.AddMail(bad));
  bad = Mail(smtp.Port(), "x");
  bad.From = "a@x\r\nDATA";
  EXPECT_FALSE(mail_.AddMail(bad));
  EXPECT_EQ(mail_.QueueLength(), 0u);
  EXPECT_EQ(Log().size(), 2u);
  // A subject is not refused but changed: CR and LF each become a blank, which gives the two
  // blanks expected below.
  mail_.AddMail(Mail(smtp.Port(), "one\r\nBcc: evil@x"));
  mail_.Resume();
  WaitUntil([&] { return smtp.Ended() >= 1; });
  ASSERT_EQ(smtp.Sessions().size(), 1u);
  EXPECT_TRUE(Has(smtp.Sessions()[0], "Subject: one  Bcc: evil@x"));
  EXPECT_FALSE(Has(smtp.Sessions()[0], "Bcc: evil@x"));
}

TEST_F(MailThreadTest, TheQueueIsBounded) {
  // The thread is never resumed, so nothing leaves the queue and port 1 is not contacted.
  for (std::size_t i = 0; i < TMailTread::kMaxQueuedMails; ++i)
    ASSERT_TRUE(mail_.AddMail(Mail(1, "q")));
  EXPECT_FALSE(mail_.AddMail(Mail(1, "q")));
  EXPECT_EQ(mail_.QueueLength(), TMailTread::kMaxQueuedMails);
  EXPECT_EQ(Log().size(), 1u);
}

TEST(MailTextTest, RecipientsAndQuotedPrintable) {
  // Blanks are trimmed, the empty entry between the commas is dropped, and of a name with an
  // address in angle brackets the address remains.
  EXPECT_EQ(SplitRecipients(" Ann <a@x> , b@y,,<c@z>"),
            (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  TMailSenderText m;
  m.From = "f@x";
  m.Recipients = "a@x,b@y";
  m.Subject = "s";
  m.Body = std::string("Привет = ok \nsecond"_w);
  // Date and message id are parameters, so the composed text can be predicted.
  const std::string text = ComposeMail(m, "Sat, 26 Dec 2026 21:00:00 +0000", "id@kescore");
  EXPECT_NE(text.find("To: a@x, b@y\r\n"), std::string::npos);
  EXPECT_NE(text.find("Message-ID: <id@kescore>\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // The blank line that ends the headers, then the body: each Cyrillic letter is one windows-1251
  // byte, "=" becomes =3D, the blank before a line break =20, and the lone LF a CR LF.
  EXPECT_NE(text.find("\r\n\r\n=CF=F0=E8=E2=E5=F2 =3D ok=20\r\nsecond\r\n"), std::string::npos)
      << text;
}

}  // namespace
