// The mail thread: mails that scripts send wait in a FIFO queue and go out
// one at a time, each over its own plain SMTP connection (libcurl does the
// protocol steps: EHLO or HELO, AUTH LOGIN when there is a user name, one
// RCPT TO per recipient, the dot-stuffing). A mail is tried once; whether
// it went or failed it leaves the queue, and a failure is one log line
// without secrets. Connecting, every reply and the whole transfer have
// time-outs, and a stop request aborts the transfer under way, so the
// thread ends within a bounded time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Thread.h"

namespace kes::script {

struct TMailSenderText {
  std::string Host;
  std::string UserName;
  std::string Password;
  std::string From;
  std::string Subject;
  std::string Body;        // line breaks separate the body lines
  std::string Recipients;  // comma-separated; "Name <addr>" takes addr
  int32_t Port = 25;
};

// The addresses of a recipient list: split at commas, the part inside
// <...> when there is one, trimmed, empty parts dropped.
std::vector<std::string> SplitRecipients(const std::string& list);
// The message as it is sent: headers, a blank line, the body in
// quoted-printable with CR LF line ends. `date` and `messageId` are given so
// the text can be checked.
std::string ComposeMail(const TMailSenderText& mail, const std::string& date,
                        const std::string& messageId);

class TMailTread : public platform::TThread {
 public:
  // Mails waiting at once; one more is refused with a log line.
  static constexpr std::size_t kMaxQueuedMails = 1000;
  // The idle poll, in ms (a new mail wakes the thread at once).
  static constexpr int kIdlePollMs = 1000;

  // Limits of one mail's connection.
  int ConnectTimeoutMs = 10000;
  int ReplyTimeoutS = 30;          // each server reply
  int TransferTimeoutMs = 120000;  // the whole mail

  explicit TMailTread(bool CreateSuspended);
  ~TMailTread() override;

  // Any thread: appends a copy; false (and a log line) when the queue is full
  // or an address holds CR or LF.
  bool AddMail(const TMailSenderText& mail);
  // Asks the loop to end and aborts the mail under way.
  void Stop();
  std::size_t QueueLength() const;

  // One line per failure or refusal (no password in it); stderr when unset.
  // Set before the thread runs.
  std::function<void(const std::string&)> OnLog;
  // Told of every mail queued, in the caller's thread.
  std::function<void(const TMailSenderText&)> OnQueued;

 protected:
  void Execute() override;

 private:
  void Send(const TMailSenderText& mail);
  void Log(const std::string& line);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TMailSenderText> queue_;
  std::atomic<bool> stop_{false};
};

}  // namespace kes::script
