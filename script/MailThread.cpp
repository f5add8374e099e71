// The mail thread: the queue, the message text and the SMTP transfer through
// libcurl, loaded at the first mail: with its TLS, Kerberos and LDAP
// libraries it would be most of the dynamic linking of every program start,
// and most runs send no mail.
#include "script/MailThread.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <ctime>
#include <iostream>

#include "platform/Base64.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace kes::script {

using platform::Format;

namespace {

// The libcurl calls the transfer uses, looked up once.
struct TCurlApi {
  std::string Failure;  // empty when every call was found
  CURL* (*EasyInit)() = nullptr;
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*EasyPerform)(CURL*) = nullptr;
  void (*EasyCleanup)(CURL*) = nullptr;
  const char* (*EasyStrerror)(CURLcode) = nullptr;
  curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
  void (*SlistFreeAll)(curl_slist*) = nullptr;
};

// Stores the symbol's address in call and reports whether it was found. F is deduced from the
// pointer passed in, so that field's declared type alone fixes the signature and has to match
// libcurl's own.
template <typename F>
bool Find(void* library, const char* name, F& call) {
  call = reinterpret_cast<F>(dlsym(library, name));
  return call != nullptr;
}

// Fills the table or its Failure text. The library handle is dropped without dlclose, because the
// pointers in the table lead into the library and must stay valid until the process ends.
TCurlApi LoadCurl() {
  TCurlApi api;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    // dlerror may return null, and building a std::string from null is undefined, hence the fixed
    // text.
    api.Failure = why ? why : "libcurl.so.4 not found";
    return api;
  }
  CURLcode (*globalInit)(long) = nullptr;
  // The chain stops at the first missing symbol. The table then goes back half filled, so callers
  // must test Failure before using a pointer.
  if (!Find(library, "curl_global_init", globalInit) ||
      !Find(library, "curl_easy_init", api.EasyInit) ||
      !Find(library, "curl_easy_setopt", api.EasySetopt) ||
      !Find(library, "curl_easy_perform", api.EasyPerform) ||
      !Find(library, "curl_easy_cleanup", api.EasyCleanup) ||
      !Find(library, "curl_easy_strerror", api.EasyStrerror) ||
      !Find(library, "curl_slist_append", api.SlistAppend) ||
      !Find(library, "curl_slist_free_all", api.SlistFreeAll)) {
    api.Failure = "libcurl.so.4 lacks a call the transfer needs";
    return api;
  }
  // Has to run before the first easy handle is created, and by this point every symbol has been
  // found.
  globalInit(CURL_GLOBAL_DEFAULT);
  return api;
}

// Loaded by the first caller, once (the library's global set-up is not
// thread-safe, the static's initialisation is).
const TCurlApi& Curl() {
  // A failed load is kept too: later mails see the same Failure and are dropped without another
  // dlopen.
  static const TCurlApi api = LoadCurl();
  return api;
}

// AddMail uses this for values that become header lines, SMTP commands or the URL, where a CR or
// LF would begin a line of its own.
bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// Quoted-printable lines stay within this length (RFC 2045).
constexpr std::size_t kQpLineChars = 76;
// Bytes per RFC 2047 encoded word, so each word stays within 75 characters.
constexpr std::size_t kEncodedWordBytes = 45;

// Encodes one body line that holds no line breaks. Each piece is a single character or a whole =XX
// group, so a soft break never splits a group.
std::string QuotedPrintableLine(const std::string& line) {
  std::string out, current;
  auto put = [&](const std::string& piece) {
    // One column is kept for the "=" of the soft break. With 74 characters in current, a
    // three-character "=E0" would make 77, over 75, so the 74 go out with "=" and "=E0" starts the
    // next line.
    if (current.size() + piece.size() > kQpLineChars - 1) {
      out += current + "=\r\n";
      current.clear();
    }
    current += piece;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    // A space or tab at the end of a line is written as =20 or =09, since mail systems may strip
    // trailing white space. "=" itself becomes =3D, because it introduces the groups.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
      put(std::string(1, static_cast<char>(c)));
    else
      put(Format("=%02X", c));
  }
  return out + current;
}

// Line breaks become spaces so the subject cannot end its header early. Pure ASCII goes out as it
// is; anything else becomes base64 words on folded lines, 100 bytes giving words of 45, 45 and 10
// bytes. The character set has one byte per character, so no cut splits a character.
std::string EncodeSubject(std::string subject) {
  for (char& c : subject)
    if (c == '\r' || c == '\n') c = ' ';
  bool ascii = true;
  for (unsigned char c : subject) ascii = ascii && c < 0x80;
  if (ascii) return subject;
  std::string out;
  for (std::size_t at = 0; at < subject.size(); at += kEncodedWordBytes) {
    if (!out.empty()) out += "\r\n ";
    out += "=?windows-1251?B?" +
           platform::EncodeBase64(subject.substr(at, kEncodedWordBytes), false) + "?=";
  }
  return out;
}

// The read position in a message. The text is borrowed from Send, which keeps it alive until the
// transfer returns.
struct TUpload {
  const std::string* text;
  std::size_t at = 0;
};

// libcurl calls this repeatedly for the next piece. With 40000 bytes of text and a 16384-byte
// buffer it returns 16384, 16384, 7232 and then 0, which means end of data.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  TUpload& u = *static_cast<TUpload*>(user);
  const std::size_t n = std::min(size * count, u.text->size() - u.at);
  std::copy_n(u.text->data() + u.at, n, buffer);
  u.at += n;
  return n;
}

// A non-zero result makes libcurl abort the transfer; user is the thread's stop_ flag.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The time is UTC, so the offset is a constant +0000. Day and month names come from fixed tables
// and do not follow the process locale.
std::string RfcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return Format("%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::vector<std::string> SplitRecipients(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The last part has no comma, so comma is set to the list's size and at ends up one past it,
  // which stops the loop. "N <a>, b," yields "a" and "b"; the empty part after the last comma is
  // dropped.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string part = list.substr(at, comma - at);
    const std::size_t open = part.find('<');
    if (open != std::string::npos) {
      const std::size_t close = part.find('>', open);
      // Without a closing ">" everything after "<" is taken.
      part =
          part.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    part = platform::Trim(part);
    if (!part.empty()) out.push_back(part);
    at = comma + 1;
  }
  return out;
}

// From is inserted as given and relies on AddMail having refused line breaks. The To header is
// rebuilt from the split addresses, so display names do not appear in it.
std::string ComposeMail(const TMailSenderText& mail, const std::string& date,
                        const std::string& messageId) {
  std::string to;
  for (const std::string& r : SplitRecipients(mail.Recipients)) to += (to.empty() ? "" : ", ") + r;
  std::string text = "From: " + mail.From + "\r\nTo: " + to +
                     "\r\nSubject: " + EncodeSubject(mail.Subject) + "\r\nDate: " + date +
                     "\r\nMessage-ID: <" + messageId +
                     ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1251"
                     "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  std::size_t at = 0;
  const std::string& body = mail.Body;
  while (at < body.size()) {
    std::size_t end = body.find_first_of("\r\n", at);
    if (end == std::string::npos) end = body.size();
    text += QuotedPrintableLine(body.substr(at, end - at)) + "\r\n";
    // CR LF counts as one break. Without this step "a\r\nb" would gain an empty line between a and
    // b; a lone CR or LF also ends a line.
    if (end < body.size() && body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n')
      ++end;
    at = end + 1;
  }
  return text;
}

// With false the thread runs before the caller can set OnLog or OnQueued, so an owner that wants
// them creates it suspended.
TMailTread::TMailTread(bool CreateSuspended) {
  if (!CreateSuspended) Resume();
}

// The stop request has to come before the wait, and both before the members go, because Execute
// uses the queue, the lock and the condition until it returns.
TMailTread::~TMailTread() {
  Stop();
  WaitFor();
}

// Runs in the mail thread and in the threads that call AddMail. The full-queue refusal logs with
// lock_ held, so a handler must not call AddMail or QueueLength.
void TMailTread::Log(const std::string& line) {
  if (OnLog)
    OnLog(line);
  else
    std::cerr << platform::AnsiToUtf8(line) << "\n";
}

bool TMailTread::AddMail(const TMailSenderText& mail) {
  if (HasLineBreak(mail.From) || HasLineBreak(mail.Recipients) || HasLineBreak(mail.Host)) {
    Log("mail: an address holds a line break; the mail to " + mail.Host + " is dropped");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The mail being sent still counts, because Execute removes it after Send returns.
    if (queue_.size() >= kMaxQueuedMails) {
      Log(Format("mail: %zu mails wait already; the mail to %s is refused", queue_.size(),
                 mail.Host.c_str()));
      return false;
    }
    queue_.push_back(mail);
  }
  // Called after the lock is released, so the handler may use the queue; the mail may already be
  // on its way.
  if (OnQueued) OnQueued(mail);
  wake_.notify_one();
  return true;
}

// Terminate ends the loop between mails, stop_ aborts a running transfer through Progress, and the
// notification ends an idle wait.
void TMailTread::Stop() {
  Terminate();
  stop_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  wake_.notify_all();
}

std::size_t TMailTread::QueueLength() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

void TMailTread::Execute() {
  while (!Terminated()) {
    TMailSenderText mail;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (queue_.empty()) {
        // A stop request that falls between the Terminated test and this wait misses its
        // notification; the time-out then limits the delay to kIdlePollMs. Any wake-up simply goes
        // round the loop again.
        wake_.wait_for(guard, std::chrono::milliseconds(kIdlePollMs));
        continue;
      }
      // The mail is copied and left in place so that the lock is free during the transfer. AddMail
      // appends at the back and only this thread removes, so pop_front below hits the same mail.
      mail = queue_.front();
    }
    try {
      Send(mail);
    } catch (const std::exception& e) {
      // One mail's exception must not end the thread; the mail is removed below all the same.
      Log(std::string("mail: ") + e.what());
    }
    std::lock_guard<std::mutex> guard(lock_);
    queue_.pop_front();
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Mails still waiting at the stop are discarded unsent.
  queue_.clear();
}

// Makes the one attempt for a mail. Recipients are checked before Curl is called, so a mail
// without any does not load the library.
void TMailTread::Send(const TMailSenderText& mail) {
  const std::vector<std::string> recipients = SplitRecipients(mail.Recipients);
  const std::string where = Format("%s:%d", mail.Host.c_str(), mail.Port);
  if (recipients.empty()) {
    Log("mail: no recipient; the mail to " + where + " is dropped");
    return;
  }
  const std::string text = ComposeMail(mail, RfcDate(), platform::CreateGuidString() + "@kescore");
  const TCurlApi& api = Curl();
  if (!api.Failure.empty()) {
    Log("mail: no SMTP client (" + api.Failure + "); the mail to " + where + " is dropped");
    return;
  }
  CURL* curl = api.EasyInit();
  if (!curl) {
    Log("mail: no SMTP client; the mail to " + where + " is dropped");
    return;
  }
  curl_slist* rcpt = nullptr;
  for (const std::string& r : recipients) rcpt = api.SlistAppend(rcpt, ("<" + r + ">").c_str());
  TUpload upload{&text};
  const std::string url = "smtp://" + mail.Host + Format(":%d", mail.Port);
  const std::string from = "<" + mail.From + ">";
  // The option call is variadic and converts nothing, so numbers must be passed exactly as long or
  // curl_off_t; hence the casts and the L suffixes.
  api.EasySetopt(curl, CURLOPT_URL, url.c_str());
  api.EasySetopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  if (!mail.UserName.empty()) {
    api.EasySetopt(curl, CURLOPT_USERNAME, mail.UserName.c_str());
    api.EasySetopt(curl, CURLOPT_PASSWORD, mail.Password.c_str());
    api.EasySetopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  api.EasySetopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  api.EasySetopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  api.EasySetopt(curl, CURLOPT_UPLOAD, 1L);
  api.EasySetopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  api.EasySetopt(curl, CURLOPT_READDATA, &upload);
  api.EasySetopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  api.EasySetopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(ReplyTimeoutS));
  api.EasySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(TransferTimeoutMs));
  // Keeps libcurl from using signals for its time-outs, which would be process-wide in a program
  // with threads.
  api.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Progress reporting is off by default; without this line Progress would not be called and Stop
  // could not interrupt a transfer.
  api.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  api.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  api.EasySetopt(curl, CURLOPT_XFERINFODATA, &stop_);
  const CURLcode rc = api.EasyPerform(curl);
  if (rc != CURLE_OK) Log("mail: sending to " + where + " failed: " + api.EasyStrerror(rc));
  // libcurl does not copy the recipient list, so it can be freed only after the transfer.
  api.SlistFreeAll(rcpt);
  api.EasyCleanup(curl);
}

}  // namespace kes::script
