/*
 * Serves a control page over HTTP: the request handler gives out the static files and the last
 * published view and accepts changes, while a message window carries the changes out and builds
 * the view from the form. The two sides meet only in TShared and in posted messages, so the
 * handler does not touch the form. A change travels from the POST through a posted copy of its
 * body to RunAction, and its effect is seen in the view published after it. Views are built on the
 * timer only while somebody has asked lately. The key made at construction is needed for the page,
 * the view and each change.
 */
#include "core/web/WebPage.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/shell/ShellCommands.h"
#include "core/shell/ShellLink.h"
#include "core/startup/About.h"
#include "core/web/WebFiles.h"
#include "core/web/WebJson.h"
#include "core/window/KesCore.h"
#include "core/window/ScriptHost.h"
#include "core/window/SettingsTree.h"
#include "core/window/Statistics.h"
#include "platform/Paths.h"
#include "script/OperatorDialogs.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/HttpSide.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using web::JsonText;
using web::JsonUtf8;

namespace {

constexpr platform::UINT WM_WEB_ACTION = platform::WM_USER + 1;
// Asks for a view outside the timer's beat and carries no data; the request handler and the
// dialogs both post it.
constexpr platform::UINT WM_WEB_PUBLISH = platform::WM_USER + 2;
constexpr std::uintptr_t kPublishTimer = 1;
// A change is a handful of members; anything longer is no change of ours.
constexpr std::size_t kMaxActionBytes = 16 * 1024;
// The text view of a logged call shows at most this much of the file.
constexpr std::size_t kMaxLoggedText = 512 * 1024;

// Whole header lines, each with its own line end. Scripts and styles may come only from this
// origin, so inline ones in the page would not run. The referrer rule keeps the key, which stands
// in the page's address, from being sent on to other places, and no-store keeps replies out of
// caches.
constexpr const char* kPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

// The steady clock has no meaningful zero, so only differences of these values count; setting the
// system time does not disturb them.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sixteen random bytes as 32 hex digits, which need no escaping in an address or a header.
std::string MakeSecret() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the rest is fetched until the array is full.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // Throwing here makes the page's construction fail rather than go on with a partly filled key.
    if (n <= 0) throw platform::Exception("no random bytes for the web page's key");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  // Two digits for each byte, so 5 gives "05" and the length stays fixed.
  for (unsigned char b : bytes) hex += platform::Format("%02x", b);
  return hex;
}

// Looks at the full length even after a difference, so the time taken does not tell how many
// leading characters were right. An empty text matches nothing, so a missing key is refused.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of `name` in a query ("a=1&key=..."); no decoding: the key is hex.
std::string QueryValue(std::string_view query, std::string_view name) {
  // In "a=1&key=ab" the first pair spans 0 to 3 and the next starts at 4. After the last pair `at`
  // is one past the size, which ends the loop.
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(at, end - at);
    // The "=" must follow the name directly, so "keys=1" is not taken for "key"; the size test
    // keeps that index inside the pair.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

// Goes through the head line by line and returns the first match. A missing header gives an empty
// text, which SameSecret refuses and the origin test takes as absent. Callers pass the name with
// its colon.
std::string HeadValue(const std::string& head, std::string_view name) {
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string value;
    if (rpc::HeaderValue(head.substr(at, end - at), name, value)) return value;
    at = end + 2;
  }
  return {};
}

// The Host header names this listener: the address it listens on (or the
// one the request came to), or localhost. The port is not looked at: an SSH
// tunnel's near end may have another, and a name of another host is what a
// rebinding page would bring.
bool HostAllowed(const std::string& host, const std::string& address, const rpc::THttpCall& call) {
  std::string name = host;
  // An IPv6 address stands in brackets because it has colons of its own: "[::1]:8080" gives "::1",
  // and "localhost:8080" loses everything from its last colon.
  if (!name.empty() && name[0] == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string::npos) return false;
    name = name.substr(1, close - 1);
  } else if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
    name.erase(colon);
  }
  // The constructor lowers the configured address as well, so those two compare without regard to
  // case.
  name = platform::LowerCase(name);
  return name == "localhost" || name == address || name == call.LocalHost;
}

rpc::THttpReply Text(int status, std::string text) {
  rpc::THttpReply r;
  r.Status = status;
  r.ContentType = "text/plain; charset=utf-8";
  r.Body = std::move(text) + "\r\n";
  r.Headers = kPolicy;
  return r;
}

}  // namespace

// The state the request handler and the page have in common. The listener's callback owns a share
// of it, so a request still running when the page is destroyed keeps valid memory. The secret and
// the address are set before the listener exists and do not change afterwards, so they are read
// without the lock.
struct TWebPage::TShared {
  std::string secret;
  std::string address;
  // Zero before the window exists and again once the page is closing; a change is then answered
  // with 503.
  std::atomic<platform::HWND> window{0};
  // Starts a million seconds back, so that the first ask counts as one after a quiet while.
  std::atomic<std::int64_t> lastAsk{-1'000'000};  // steady seconds
  std::mutex lock;
  std::string view = "{}";  // under lock
};

// Tests the host before anything else, then picks by path and tests method and key before doing
// any work. Whatever needs the form is posted to the window, so a reply does not wait for the main
// thread.
rpc::THttpReply AnswerWebRequest(TWebPage::TShared& shared, const rpc::THttpCall& call) {
  if (!HostAllowed(call.Host, shared.address, call))
    return Text(421, "this page answers only to its own address or localhost");
  const bool get = call.Method == "GET" || call.Method == "HEAD";
  const bool post = call.Method == "POST";
  // Given without the key: both are constants of the program and hold none of the core's state.
  if (call.Path == "/app.js" || call.Path == "/app.css") {
    if (!get) return Text(405, "method not allowed");
    rpc::THttpReply r;
    r.Headers = kPolicy;
    r.ContentType = call.Path == "/app.js" ? "text/javascript; charset=utf-8"
                                          : "text/css; charset=utf-8";
    r.Body = std::string(call.Path == "/app.js" ? web::kAppJs : web::kAppCss);
    return r;
  }
  if (call.Path == "/") {
    if (!get) return Text(405, "method not allowed");
    if (!SameSecret(QueryValue(call.Query, "key"), shared.secret))
      return Text(403,
                  "this page opens only with its key: its whole address is in the file "
                  "web-page.url in the core's runtime folder");
    rpc::THttpReply r;
    r.Headers = kPolicy;
    r.ContentType = "text/html; charset=utf-8";
    r.Body = std::string(web::kIndexHtml);
    return r;
  }
  if (call.Path == "/view") {
    if (!get) return Text(405, "method not allowed");
    if (!SameSecret(HeadValue(call.Head, "X-Kescore-Key:"), shared.secret))
      return Text(403, "no key");
    // A page that comes after a quiet while gets a fresh view at once
    // rather than at the next publication.
    const std::int64_t now = NowSeconds();
    // The exchange stores the new time and yields the old one in a single step, so of two asks
    // arriving together after a pause only one posts. This reply still carries the view as it
    // stands; the fresh one reaches a later ask.
    if (now - shared.lastAsk.exchange(now) > TWebPage::kWatchSeconds)
      platform::PostMessage(shared.window.load(), WM_WEB_PUBLISH);
    rpc::THttpReply r;
    r.Headers = kPolicy;
    r.ContentType = "application/json; charset=utf-8";
    std::lock_guard<std::mutex> lock(shared.lock);
    r.Body = shared.view;
    return r;
  }
  if (call.Path == "/action") {
    // A change never comes by GET, a form or a link: only a script of this
    // page sends a JSON POST with the key in its own header, which another
    // origin cannot send without a preflight this listener never answers.
    if (!post) return Text(405, "a change is a POST");
    if (!SameSecret(HeadValue(call.Head, "X-Kescore-Key:"), shared.secret))
      return Text(403, "no key");
    const std::string origin = HeadValue(call.Head, "Origin:");
    if (!origin.empty() && origin != "http://" + call.Host)
      return Text(403, "a change from another origin");
    const std::string type = platform::LowerCase(HeadValue(call.Head, "Content-Type:"));
    // Only the beginning is compared, so "application/json; charset=utf-8" is accepted too.
    if (type.rfind("application/json", 0) != 0) return Text(415, "a change is JSON");
    if (call.Body.size() > kMaxActionBytes) return Text(413, "change too long");
    // The parsed members are dropped: this pass only lets a malformed body be answered with 400.
    // RunAction gets the text and parses it again.
    if (!web::ParseFlatJson(call.Body)) return Text(400, "malformed change");
    const platform::HWND wnd = shared.window.load();
    // The record is a copy of the body, since the call may be gone by the time the window handles
    // the message.
    if (wnd == 0 ||
        !platform::PostRecord(wnd, WM_WEB_ACTION, 0, std::make_unique<std::string>(call.Body)))
      return Text(503, "the core is closing");
    // A change counts as an ask, so the timer goes on publishing after it.
    shared.lastAsk = NowSeconds();
    rpc::THttpReply r;
    // Accepted, not done: the change is still in the window's queue, and its outcome shows only in
    // a later view.
    r.Status = 202;
    r.Headers = kPolicy;
    r.ContentType = "application/json; charset=utf-8";
    r.Body = "{\"accepted\":true}";
    return r;
  }
  return Text(404, "no such page");
}

// Each field keeps its default until its own read succeeds, so a WebAddress of another type leaves
// a port that was already read in place.
TWebSettings ReadWebSettings() {
  TWebSettings s;
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(rpc::kCoreRegistryKey)) return s;
    if (reg.ValueExists("WebPort")) s.Port = reg.ReadInteger("WebPort");
    if (reg.ValueExists("WebAddress")) s.Address = reg.ReadString("WebAddress");
  } catch (const std::exception&) {
    // A value of another type: the defaults.
  }
  return s;
}

// What the main thread keeps for the view between publications.
struct TWebPage::TView {
  // Raised before each view is written, so the first published view carries 1.
  std::uint64_t version = 0;
  // The logged call opened from the network log.
  bool loggedShown = false;
  // The caption, tree and text are filled together when a call is opened and are published only
  // while loggedShown is set; hiding the panel leaves them as they are.
  std::string loggedCaption;
  std::vector<std::string> loggedTree;
  std::string loggedText;
  // Why the last "Загрузить" loaded nothing (UTF-8); empty after one that did.
  std::string loadFault;
};

// The open dialogs of the scripts as the page shows them: which are open
// and the countdown text each shows now; the rest is read from the dialogs.
class TWebPage::TDialogs final : public script::IOperatorDialogs {
 public:
  explicit TDialogs(platform::HWND page) : page_(page) {}
  void Opened(const script::TDialogInfo& info) override {
    // Listed with an empty countdown, which stays until CountdownShown brings a text.
    open_[info.Id] = std::string();
    platform::PostMessage(page_, WM_WEB_PUBLISH);
  }
  void CountdownShown(int id, const std::string& text) override {
    // An id that is not open is ignored. Nothing is posted here, so the new text waits for the
    // next publication, unlike an opening or a closing.
    if (auto it = open_.find(id); it != open_.end()) it->second = text;
  }
  void Closed(int id, script::TDialogClose) override {
    open_.erase(id);
    platform::PostMessage(page_, WM_WEB_PUBLISH);
  }
  const std::map<int, std::string>& Open() const { return open_; }

 private:
  platform::HWND page_;
  std::map<int, std::string> open_;
};

TWebPage::TWebPage(TfrmKesCore& form, const TWebSettings& settings)
    : form_(form),
      address_(settings.Address),
      shared_(std::make_shared<TShared>()),
      view_(std::make_unique<TView>()) {
  // The secret and the address must be in place before the listener is made, because its callback
  // reads both.
  shared_->secret = MakeSecret();
  shared_->address = platform::LowerCase(settings.Address);
  // The callback captures this pointer and not the page, so it does not depend on the page's
  // lifetime.
  std::shared_ptr<TShared> shared = shared_;
  // A negative port is passed on as 0; Url takes the port from the listener and not from the
  // settings.
  listener_ = std::make_shared<rpc::THttpSideListener>(
      settings.Address, settings.Port < 0 ? 0 : settings.Port,
      [shared](const rpc::THttpCall& call) { return AnswerWebRequest(*shared, call); });
  wnd_ = platform::TMessageWindow([this](platform::TMessage& msg) { WndProc(msg); });
  // From here on the handler has somewhere to post.
  shared_->window = wnd_.Handle();
  platform::SetTimer(wnd_.Handle(), kPublishTimer, kPublishMs);
  dialogs_ = std::make_unique<TDialogs>(wnd_.Handle());
  // The script host is handed a plain pointer while the page keeps ownership, so the destructor
  // has to withdraw it before dialogs_ is freed.
  if (form_.ScriptHost() != nullptr) form_.ScriptHost()->SetDialogPresenter(dialogs_.get());
  // Last, when the window, the timer and the dialogs that a request can lead to all exist.
  form_.RpcServer()->AddSideListener(listener_);
}

TWebPage::~TWebPage() {
  // First of all, so that later requests find no window and a change is refused instead of being
  // posted to a window about to go.
  shared_->window = 0;
  if (form_.ScriptHost() != nullptr) form_.ScriptHost()->SetDialogPresenter(nullptr);
  if (form_.RpcServer() != nullptr) form_.RpcServer()->RemoveSideListener(listener_.get());
  const std::string file = UrlFolder() + "/" + kUrlFileName;
  std::string text;
  // Only our own address goes with us: a later core may have written its own.
  if (platform::ReadPlainFile(file, text, 4096) == 0 && text.find(shared_->secret) != std::string::npos)
    ::unlink(file.c_str());
}

int TWebPage::Port() const {
  return listener_->Port();
}

std::string TWebPage::Url() const {
  std::string host = address_;
  // A wildcard address is for listening, not for connecting, so the link names the loopback
  // address instead.
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  // A colon in the host marks an IPv6 address, which a URL needs in brackets: "::1" becomes
  // "[::1]".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(Port()) + "/?key=" + shared_->secret;
}

// The address file lies in the folder of the shell link's socket.
std::string TWebPage::UrlFolder() {
  return std::filesystem::path(TShellLink::SocketPath()).parent_path().string();
}

// Writes a temporary file and renames it over the real name, so a reader meets either the old
// address or the whole new one. Returns the file's path, or an empty text when any step fails.
std::string TWebPage::WriteUrlFile() const {
  const std::string file = UrlFolder() + "/" + kUrlFileName;
  const std::string temp = file + ".tmp";
  ::unlink(temp.c_str());
  // The name was just cleared, and O_EXCL makes the open fail if something has appeared there
  // since, a link included. The mode is for the owner alone because the address contains the key.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  const std::string text = Url() + "\n";
  // A short write counts as a failure. fchmod sets the exact mode, whatever the process's umask
  // took away at creation.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fchmod(fd, 0600) == 0;
  ::close(fd);
  // On failure the temporary file is removed, and an address file already there stays as it was.
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return {};
  }
  return file;
}

// The page's way into the form: the timer, requests for a view and changes arrive here one after
// another, so an action and a publication do not overlap.
void TWebPage::WndProc(platform::TMessage& msg) {
  if (msg.Msg == platform::WM_TIMER && msg.WParam == kPublishTimer) {
    // With no page asking, the timer goes on ticking but no view is built.
    if (NowSeconds() - shared_->lastAsk.load() <= kWatchSeconds) Publish();
    return;
  }
  if (msg.Msg == WM_WEB_PUBLISH) {
    Publish();
    return;
  }
  if (msg.Msg == WM_WEB_ACTION) {
    if (const auto* body = msg.Record<std::string>()) {
      try {
        RunAction(*body);
      } catch (const std::exception& e) {
        // An action that throws ends here with a line in the log, so the window goes on handling
        // messages.
        form_.AddToLog(std::string("web page: ") + e.what());
      }
      // Also after a failed action, so the page sees the state as it now is without waiting for
      // the timer.
      Publish();
    }
    return;
  }
}

namespace {

// The node of a path "1/0/2" (root, then child positions); nullptr.
TTreeNode* NodeAt(TSettingsTree& tree, const std::string& path) {
  TTreeNode* node = nullptr;
  std::size_t at = 0;
  bool first = true;
  // "1/0" takes the ports node and then its first child. An empty path or a trailing slash yields
  // an empty part and so nullptr.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    // Digits only and at most four of them, so stoul neither throws nor overflows.
    if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") != std::string::npos)
      return nullptr;
    const std::size_t i = std::stoul(part);
    if (first) {
      if (i > 1) return nullptr;
      node = i == 0 ? &tree.CoreNode() : &tree.PortsNode();
      first = false;
    } else {
      // Positions come from an earlier view; one past the present children finds nothing.
      if (i >= node->Children.size()) return nullptr;
      node = node->Children[i].get();
    }
    at = end + 1;
  }
  return node;
}

// A missing member, a text without a leading number and a number too large for int all give the
// fallback. stoi stops at the first character that does not fit, so "12.5" gives 12.
int IntOf(const web::TJsonFlat& a, const std::string& name, int fallback = 0) {
  const auto it = a.find(name);
  if (it == a.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (const std::exception&) {
    return fallback;
  }
}

bool BoolOf(const web::TJsonFlat& a, const std::string& name) {
  const auto it = a.find(name);
  // Only the exact spelling counts: "1", "True" and a missing member are all off.
  return it != a.end() && it->second == "true";
}

std::string TextOf(const web::TJsonFlat& a, const std::string& name) {
  const auto it = a.find(name);
  return it == a.end() ? std::string() : it->second;
}

}  // namespace

void TWebPage::LoadNetLog(const std::string& folder) {
  // The design's folder chooser would open any folder of the server to
  // whoever has the page; here it is a folder under XMLLOGS, named from
  // there.
  std::string fault;
  // Both the folder name and the fault are UTF-8 here, as the view publishes them.
  const std::string path = XmlLogsPath(folder, fault);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(path, ec)) {
    // A refusal that brought no reason of its own gets this one.
    if (fault.empty()) fault = "not a folder";
    view_->loadFault = "\"" + folder + "\": " + fault;
    // The log takes ANSI text, so the UTF-8 message is converted as a whole; further down only the
    // literal is, because the exception's text is ANSI already.
    form_.AddToLog(platform::Utf8ToAnsi("web page: Загрузить: " + view_->loadFault));
    return;
  }
  // Collected apart from the shown list, which is replaced only after the scan has come through.
  std::vector<TLogRecord> records;
  try {
    ScanLogFolder(path, std::filesystem::path(path).filename().string(), records);
  } catch (const std::exception& e) {
    // A file name that is no number stops the load, as in the design,
    // with the list left as it was.
    view_->loadFault = "\"" + folder + "\": " + platform::AnsiToUtf8(e.what());
    form_.AddToLog(platform::Utf8ToAnsi("web page: Загрузить: ") + e.what());
    return;
  }
  // Success clears the earlier fault and hides the opened call, which belonged to the list now
  // being replaced.
  view_->loadFault.clear();
  view_->loggedShown = false;
  form_.NetLog().Load(std::move(records));
}

// Picks the action by the "do" member and passes the other members to the form as its own controls
// would. An unknown name does nothing. Exceptions are left to WndProc, which logs them and
// publishes all the same.
void TWebPage::RunAction(const std::string& body) {
  const auto parsed = web::ParseFlatJson(body);
  if (!parsed) return;
  const web::TJsonFlat& a = *parsed;
  const std::string what = TextOf(a, "do");
  TSettingsTree& tree = form_.SettingsTree();
  if (what == "select") {
    // A path that leads to no node leaves the selection alone.
    if (TTreeNode* node = NodeAt(tree, TextOf(a, "node"))) tree.Select(node);
  } else if (what == "portcheck") {
    // A missing or unreadable position is passed on as -1, which is no list position.
    tree.clbPortsClickCheck(IntOf(a, "position", -1), BoolOf(a, "on"));
  } else if (what == "active") {
    tree.cbActiveClick(BoolOf(a, "on"));
  } else if (what == "typepi") {
    tree.cbTypePiChange(IntOf(a, "position", -1));
  } else if (what == "looprs") {
    tree.cbLoopRSChange(IntOf(a, "position", -1));
  } else if (what == "priority") {
    tree.cbPriorityChange(IntOf(a, "position", -1));
  } else if (what == "timing") {
    tree.jvMaskLoopEnter(IntOf(a, "tag", -1), TextOf(a, "value"));
  } else if (what == "countports") {
    tree.edCountPortsEnter(TextOf(a, "value"));
  } else if (what == "statsclear") {
    tree.nStatisticClearClick();
  } else if (what == "search") {
    tree.btnSearchDeviClick();
  } else if (what == "cancelsearch") {
    tree.btnCancelSearchClick();
  } else if (what == "readconf") {
    form_.SetReadConfChecked(BoolOf(a, "on"));
  } else if (what == "netlogclear") {
    form_.NetLog().Clear();
    view_->loggedShown = false;
  } else if (what == "netlogload") {
    // The parser delivers ANSI values, while LoadNetLog works in UTF-8.
    LoadNetLog(platform::AnsiToUtf8(TextOf(a, "folder")));
  } else if (what == "netlogopen") {
    const int index = IntOf(a, "index", -1);
    const auto& lines = form_.NetLog().Lines();
    // The index was taken from an earlier view, and the list may have been cleared or reloaded
    // since.
    if (index < 0 || index >= static_cast<int>(lines.size())) return;
    const TNetLogLine& line = lines[static_cast<std::size_t>(index)];
    if (view_->loggedShown && view_->loggedCaption == line.Caption) {
      // A second open of the same line hides the panel, as the double
      // click does.
      view_->loggedShown = false;
      return;
    }
    std::string file, text;
    if (!line.File.empty()) {
      // A loaded line's file, as long as it still lies where it was found:
      // no link has taken the place of the file or of a folder on its way.
      std::string fault;
      const std::filesystem::path found(line.File);
      const std::filesystem::path root =
          std::filesystem::path(platform::ProgramFolder()) / "XMLLOGS";
      // The path is first made relative to XMLLOGS, as for a folder typed in the page:
      // "XMLLOGS/a/5.xml" under the program folder gives "a/5.xml".
      file = XmlLogsPath(found.lexically_relative(root).string(), fault);
      std::error_code ec;
      if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return;
      std::ifstream in(file, std::ios::binary);
      // The text is made as large as the limit and then cut to what was read; gcount holds that
      // number even when a shorter file ends the read early.
      text.resize(kMaxLoggedText);
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    } else {
      // A line without a file has its call number before the colon, so a caption starting "57:"
      // leads to call 57; the line's image tells the direction.
      const std::size_t colon = line.Caption.find(':');
      if (colon == std::string::npos) return;
      std::int32_t number = 0;
      try {
        number = std::stoi(line.Caption.substr(0, colon));
      } catch (const std::exception&) {
        return;
      }
      const bool incoming = line.Image == TNetLog::kIncoming;
      file = XmlLogFile(incoming, number);
      // A call still waiting for the network log's writer is read where it waits.
      if (!ReadXmlLog(incoming, number, text)) return;
    }
    if (text.size() > kMaxLoggedText) text.resize(kMaxLoggedText);
    // Set only after every early return above, so a call that cannot be read leaves the panel as
    // it was.
    view_->loggedShown = true;
    view_->loggedCaption = line.Caption;
    view_->loggedTree = ShowLoggedCall(file, "", 0);
    view_->loggedText = std::move(text);
  } else if (what == "osiclear") {
    if (form_.ScriptHost() != nullptr) form_.ScriptHost()->ClearScriptLog();
  } else if (what == "show") {
    BoolOf(a, "on") ? form_.Show() : form_.Hide();
  } else if (what == "command") {
    // The manual command row's button: a field that is not what it must be
    // stops the command with its reason on the monitor.
    const TShellCommandRecord record = BuildManualCommand(
        TextOf(a, "address"), TextOf(a, "command"), TextOf(a, "param"), TextOf(a, "number"));
    TShellAnswer answer{};
    form_.ExecuteShellCommand(0, record.Write(), answer);
  } else if (what == "dialog") {
    script::TOperatorDialogs* dialogs =
        form_.ScriptHost() != nullptr ? form_.ScriptHost()->Dialogs() : nullptr;
    const int id = IntOf(a, "id", -1);
    // The dialog may have closed since the page drew it; the button then does nothing.
    const script::TDialogInfo* info = dialogs != nullptr ? dialogs->Info(id) : nullptr;
    if (info == nullptr) return;
    const std::string button = TextOf(a, "button");
    // As the window's controls do: the choice or the text first, then the button.
    if (info->Kind == script::TDialogKind::dkChoice && button == "ok")
      dialogs->Select(id, IntOf(a, "option", 0));
    if (info->Kind == script::TDialogKind::dkInput && button == "ok")
      dialogs->SetText(id, TextOf(a, "text"));
    // `button` holds one text, so at most one of these four runs, and `info` is not used after any
    // of them.
    if (button == "yes") dialogs->Press(id, script::TDialogButton::dbYes);
    if (button == "no") dialogs->Press(id, script::TDialogButton::dbNo);
    if (button == "ok") dialogs->Press(id, script::TDialogButton::dbOk);
    if (button == "cancel") dialogs->Press(id, script::TDialogButton::dbCancel);
  } else if (what == "close") {
    // Without "confirmed" set to true the request is dropped without a trace in the log.
    if (BoolOf(a, "confirmed")) {
      form_.AddToLog("web page: close asked");
      form_.Close();
    }
  }
}

namespace {

void AppendLines(std::string& out, const std::deque<std::string>& lines, std::size_t shown) {
  out += "{\"total\":" + std::to_string(lines.size()) + ",\"lines\":[";
  const std::size_t from = lines.size() > shown ? lines.size() - shown : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i != from) out += ',';
    const std::string& l = lines[i];
    // The cut is made before the conversion to UTF-8, while a character is still one byte, so it
    // cannot split one.
    out += JsonText(l.size() > TWebPage::kMaxLineBytes ? std::string_view(l).substr(0, TWebPage::kMaxLineBytes)
                                                       : std::string_view(l));
  }
  out += "]}";
}

template <class Options>
void AppendOptionNames(std::string& out, const Options& options) {
  out += '[';
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i) out += ',';
    // Names go out in table order, so a name's place in the array is its index in the options.
    out += JsonText(options[i].Name);
  }
  out += ']';
}

// Writes the node and then its children as one flat list, parents first, with the depth telling
// the nesting. The ids are the paths NodeAt reads: the first child under the second root is "1/0"
// at depth 1. They are positions, so they shift when children are added or removed. `first` is
// shared by the calls for both roots, which keeps the commas right across them.
void AppendTree(std::string& out, const TTreeNode& node, const std::string& id, int depth,
                const TTreeNode* selected, std::string& selectedId, bool& first) {
  if (!first) out += ',';
  first = false;
  if (&node == selected) selectedId = id;
  out += "{\"id\":" + JsonUtf8(id) + ",\"text\":" + JsonText(node.Text) +
         ",\"depth\":" + std::to_string(depth) +
         ",\"kind\":" + std::to_string(node.Data ? node.Data->Kind : -1) + "}";
  for (std::size_t i = 0; i < node.Children.size(); ++i)
    AppendTree(out, *node.Children[i], id + "/" + std::to_string(i), depth + 1, selected,
               selectedId, first);
}

const char* PageName(TSettingsPage page) {
  switch (page) {
    case TSettingsPage::tsComp: return "tsComp";
    case TSettingsPage::tsAllPorts: return "tsAllPorts";
    case TSettingsPage::tsPorts: return "tsPorts";
    case TSettingsPage::tsConfPi: return "tsConfPi";
    case TSettingsPage::tsDevices: return "tsDevices";
    case TSettingsPage::None: break;
  }
  // None gives an empty page name.
  return "";
}

}  // namespace

// Builds the whole view as one JSON text from the form's present state, in a local string, and
// puts it in place at the end. An exception on the way leaves the former view standing.
void TWebPage::Publish() {
  std::string out;
  out.reserve(64 * 1024);
  out += "{\"v\":" + std::to_string(++view_->version);
  out += ",\"caption\":" + JsonText(form_.Caption());
  out += ",\"visible\":" + std::string(form_.Visible() ? "true" : "false");
  out += ",\"readConf\":" + std::string(form_.ReadConfChecked() ? "true" : "false");
  const TAboutTexts about = AboutTexts();
  out += ",\"about\":{\"caption\":" + JsonText(about.Caption) +
         ",\"program\":" + JsonText(about.ProgramName) + ",\"version\":" + JsonText(about.Version) +
         ",\"product\":" + JsonText(about.Product) +
         ",\"productVersion\":" + JsonText(about.ProductVersion) + "}";
  out += ",\"monitor\":";
  AppendLines(out, form_.MonitorPage().Lines(), kShownLines);
  out += ",\"rs\":";
  AppendLines(out, form_.RSMonitorPage().Lines(), kShownLines);

  out += ",\"osi\":[";
  if (form_.ScriptHost() != nullptr) {
    const auto& log = form_.ScriptHost()->ScriptLog();
    // Only the last kShownLines entries are sent, the same tail rule as in AppendLines.
    const std::size_t from = log.size() > kShownLines ? log.size() - kShownLines : 0;
    for (std::size_t i = from; i < log.size(); ++i) {
      if (i != from) out += ',';
      out += '[' + JsonText(log[i].Caption);
      for (const auto& s : log[i].SubItems) out += ',' + JsonText(s);
      out += ']';
    }
  }
  out += ']';

  out += ",\"netlog\":[";
  bool first = true;
  for (const TNetLogLine& l : form_.NetLog().Lines()) {
    if (!first) out += ',';
    first = false;
    out += '[' + JsonText(l.Caption) + ',' + JsonText(l.Time) + ',' + JsonText(l.Ip) + ',' +
           JsonText(l.Port) + ',' + std::to_string(l.Image) + ']';
  }
  out += ']';
  out += ",\"netlogFault\":" + web::JsonUtf8(view_->loadFault);
  out += ",\"logged\":";
  if (view_->loggedShown) {
    out += "{\"caption\":" + JsonText(view_->loggedCaption) + ",\"tree\":[";
    for (std::size_t i = 0; i < view_->loggedTree.size(); ++i)
      out += (i ? "," : "") + JsonText(view_->loggedTree[i]);
    out += "],\"text\":" + JsonText(view_->loggedText) + "}";
  } else {
    out += "null";
  }

  TSettingsTree& tree = form_.SettingsTree();
  out += ",\"checks\":[";
  first = true;
  for (const TPortCheckItem& item : tree.PortChecks()) {
    if (!first) out += ',';
    first = false;
    out += '[' + JsonText(item.Text) + ',' + (item.Checked ? "true" : "false") + ']';
  }
  out += ']';
  // Without an mRSS object the count is given as 0.
  out += ",\"countPorts\":" + std::to_string(form_.mRSS() ? form_.mRSS()->CountCollectPorts() : 0);
  out += ",\"tree\":[";
  std::string selectedId;
  first = true;
  // The ids "0" and "1" must stay as NodeAt reads them, or a click would select in the wrong
  // branch.
  AppendTree(out, tree.CoreNode(), "0", 0, tree.Selected(), selectedId, first);
  AppendTree(out, tree.PortsNode(), "1", 0, tree.Selected(), selectedId, first);
  // Filled by AppendTree on its way; it stays empty when no node of either branch is selected.
  out += "],\"selected\":" + JsonUtf8(selectedId);
  out += ",\"page\":" + JsonUtf8(PageName(tree.ActivePage()));
  const TPortPage& pp = tree.PortPage();
  out += ",\"portPage\":{\"priority\":" + std::to_string(pp.Priority) +
         ",\"active\":" + (pp.Active ? "true" : "false") +
         ",\"search\":" + std::to_string(pp.SearchProgress) +
         ",\"searching\":" + (tree.StoredSearchAddress() != -1 ? "true" : "false") +
         ",\"loop\":" + JsonText(pp.LoopTimeout) + ",\"command\":" + JsonText(pp.CommandTimeout) +
         ",\"between\":" + JsonText(pp.BetweenTimeout) + "}";
  const TInterfacePage& ip = tree.InterfacePage();
  out += ",\"ifPage\":{\"typePi\":" + std::to_string(ip.TypePi) +
         ",\"loopRS\":" + std::to_string(ip.LoopRS) + "}";
  const TDevicePage& dp = tree.DevicePage();
  out += ",\"devPage\":{\"configuration\":" + JsonText(dp.ConfigurationStatus) +
         ",\"progressText\":" + JsonText(dp.ProgressStatus) + ",\"info\":" + JsonText(dp.DeviceInfo) +
         ",\"state\":" + JsonText(dp.StatusDev) + ",\"progress\":" + std::to_string(dp.Progress) +
         "}";
  out += ",\"options\":{\"typePi\":";
  AppendOptionNames(out, TSettingsTree::InterfaceTypes());
  out += ",\"loopRS\":";
  AppendOptionNames(out, TSettingsTree::LoopInterfaces());
  out += ",\"priority\":";
  AppendOptionNames(out, TSettingsTree::Priorities());
  out += '}';
  out += ",\"stats\":[";
  // Statistics are gathered only while their page is the active one and a port is selected;
  // otherwise the array is empty.
  if (tree.ActivePage() == TSettingsPage::tsConfPi) {
    if (lines::TComPortProperty* port = tree.SelectedPortOptions()) {
      first = true;
      for (const TStatisticRow& row : PortStatisticRows(*port)) {
        if (!first) out += ',';
        first = false;
        out += '[' + JsonText(row.Title);
        for (const auto& c : row.Cells) out += ',' + JsonText(c);
        out += ']';
      }
    }
  }
  out += ']';
  out += ",\"dialogs\":[";
  script::TOperatorDialogs* dialogs =
      form_.ScriptHost() != nullptr ? form_.ScriptHost()->Dialogs() : nullptr;
  first = true;
  for (const auto& [id, countdown] : dialogs_->Open()) {
    const script::TDialogInfo* info = dialogs != nullptr ? dialogs->Info(id) : nullptr;
    // An id that the script host no longer knows is left out, as is each one when there is no
    // host.
    if (info == nullptr) continue;
    if (!first) out += ',';
    first = false;
    // Indexed by the number of the dialog's kind, so the order must follow that enumeration, and a
    // new kind needs its name here.
    static constexpr const char* kKinds[] = {"message", "question", "choice", "input", "pause"};
    out += "{\"id\":" + std::to_string(id) + ",\"kind\":\"" + kKinds[static_cast<int>(info->Kind)] +
           "\",\"caption\":" + JsonText(info->Caption) + ",\"text\":" + JsonText(info->Text) +
           ",\"selected\":" + std::to_string(info->Preselected) +
           ",\"countdown\":" + JsonText(countdown) + ",\"options\":[";
    for (std::size_t i = 0; i < info->Options.size(); ++i)
      out += (i ? "," : "") + JsonText(info->Options[i]);
    out += "]}";
  }
  out += ']';
  out += '}';
  // The lock covers just the swap, so a request for the view does not wait while one is built. It
  // is declared after `out` and so released first; the former view is freed outside it.
  std::lock_guard<std::mutex> lock(shared_->lock);
  shared_->view.swap(out);
}

}  // namespace kes::core
